#ifndef READTURNS_H
#define READTURNS_H

#include <QObject>

#include <vector>

class DeviceLink;

// Shares the reading among the links: at each turn of the event loop the links with bytes
// waiting are read in turn, a read of each at a time, within one budget for all of them, so
// that however many devices flood at once the window still turns often enough for the user's
// keys and the screen. What each link read then goes into its console at once, one insert per
// link and turn; the next turn begins with the link after the last one read.
class ReadTurns : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 budgetBytes = qint64(64) * 1024;
    static constexpr qint64 budgetMs = 4;
    // A read of less than a kilobyte found the tty drained (a tty hands out about 4 KB at once
    // when it has them): what trickles in after it waits for the next turn, so that a device that
    // sends steadily, but slower than the window reads, does not hold every turn for the whole
    // budget while the user's keys wait.
    static constexpr qint64 fullRead = 1024;

    using QObject::QObject;

    void add(DeviceLink *link);
    void remove(DeviceLink *link);
    // The link has bytes to read: it is read at the next turn.
    void wantsReading(DeviceLink *link);
    // A read of the link went wrong: it is read again at the next turn, also when this one read
    // it already, so that it is seen whether the tty is gone.
    void readAgain(DeviceLink *link);
    // Reads the link now, within the budget of one turn: what waited when it was opened.
    void readNow(DeviceLink *link);

private:
    void takeTurn();
    void read(const std::vector<DeviceLink *> &order);
    void askForTurn();

    std::vector<DeviceLink *> links;
    std::size_t next = 0; // the link the next turn begins with
    bool reading = false;
    bool turnAsked = false;
};

#endif // READTURNS_H
