#ifndef LOGWRITER_H
#define LOGWRITER_H

#include "log/logfile.h"

#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <thread>

class QDateTime;

// Where the logs go: $XDG_STATE_HOME/vesk-debug/logs, or ~/.local/state/vesk-debug/logs where
// that variable is empty or not an absolute path.
QString logFolder();

// Keeps a log file of every link to the device, so that what the device said outlives a crash of
// the program. The calls only queue the text and return; a thread of the writer's own does all
// file work (LogFile), so that a slow or full disk never holds up the caller.
class LogWriter : public QObject
{
    Q_OBJECT

public:
    explicit LogWriter(
            const QString &folder = logFolder(), LogLimits limits = {}, QObject *parent = nullptr);
    // Writes what is still waiting, then returns.
    ~LogWriter() override;
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // A link started at the given time: a new file, the last one closed.
    void startLink(const QDateTime &start);
    // Finished lines, each ending with '\n'. They take the place of the unfinished line.
    void appendLines(const QString &lines);
    // The line the device is in the middle of, without '\n'; it stands after the finished lines
    // until it is set again or finished lines come.
    void setUnfinishedLine(const QString &line);
    // The file is closed; the unfinished line stays its last line.
    void endLink();
    // Off closes the file as endLink() does, and text is ignored until the next link after
    // logging is back on.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled; }

signals:
    // The log cannot be written; it is not written until the next link.
    void problem(const QString &reason);
    // The log is being written to this file, from the start of a link or of a new part on.
    void logging(const QString &path);

private:
    struct Item;
    struct Queue;

    bool startHandOver();
    bool hasRoomFor(qint64 bytes) const;
    bool hurry();
    void queueDropNote();
    void queueCommand(Item command);
    void writeLoop();
    bool writeRound(std::unique_lock<std::mutex> &lock);
    void writeItem(const Item &item);

    const LogLimits limits;
    bool enabled = true;
    bool linkOpen = false;
    qint64 unfinishedDropped = 0; // the last unfinished line, if it was dropped
    std::unique_ptr<Queue> queue;
    std::unique_ptr<LogFile> file; // used by the writer thread alone
    std::thread writer;
};

#endif // LOGWRITER_H
