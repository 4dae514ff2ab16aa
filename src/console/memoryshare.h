#ifndef MEMORYSHARE_H
#define MEMORYSHARE_H

#include "console/scrollback.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <vector>

class Console;

// One memory budget for the text of all the consoles, however many devices there are: the newest
// text is kept, whichever console it is in, and each console keeps at least a floor of its own,
// so that a quiet device's last words are not pushed out by a chatty one. A console alone has the
// whole budget, as it would without the others.
class MemoryShare : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 defaultFloor = qint64(16) * 1024 * 1024;

    explicit MemoryShare(qint64 total = Scrollback::defaultBudget, qint64 floor = defaultFloor,
            QObject *parent = nullptr);

    // The console's text counts against the budget from now on, until the console goes.
    void add(Console *console);
    qint64 total() const { return budget; }
    // What all the consoles' text takes now.
    qint64 bytesUsed() const;

private:
    // When each stretch of a console's lines came: from `line` on, at `stamp` or later.
    struct Arrival
    {
        qint64 line;
        qint64 stamp;
    };
    struct Held
    {
        Console *console;
        std::deque<Arrival> arrivals;
    };

    void grew(Console *console);
    qint64 oldestStamp(Held &held) const;
    void dropOldestText();

    const qint64 budget;
    const qint64 floor;
    std::vector<Held> consoles;
    QElapsedTimer clock;
};

#endif // MEMORYSHARE_H
