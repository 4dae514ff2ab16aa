#ifndef LOGWRITER_H
#define LOGWRITER_H

#include "log/logfile.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QDateTime;

// Where the logs go: $XDG_STATE_HOME/vesk-debug/logs, or ~/.local/state/vesk-debug/logs where
// that variable is empty or not an absolute path.
QString logFolder();

// Keeps a log file of every link to every device, so that what the devices said outlives a crash
// of the program. The calls only queue the text and return; a thread of the writer's own does all
// file work (LogFile), so that a slow or full disk never holds up the caller. One writer, one
// thread and one bounded queue serve all the devices: each device's text goes to a file of its
// own, told apart by the `link` the caller gives it.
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

    // A link started at the given time: a new file, the device's last one closed. The name's
    // tail (the port and serial number, letters and digits, joined by '-') tells the devices'
    // files apart.
    void startLink(const QDateTime &start, const QString &nameTail = {}, int link = 0);
    // Finished lines, each ending with '\n'. They take the place of the unfinished line.
    void appendLines(const QString &lines, int link = 0);
    // The line the device is in the middle of, without '\n'; it stands after the finished lines
    // until it is set again or finished lines come.
    void setUnfinishedLine(const QString &line, int link = 0);
    // The file is closed; the unfinished line stays its last line.
    void endLink(int link = 0);
    // Off closes every file as endLink() does, and text is ignored until each device's next link
    // after logging is back on.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled; }

signals:
    // The link's log cannot be written; it is not written until the device's next link.
    void problem(const QString &reason, int link);
    // The link's log is being written to this file, from the start of a link or a new part on.
    void logging(const QString &path, int link);

private:
    struct Item;
    struct Queue;
    // What the caller knows of each link, in the caller's thread.
    struct CallerLink
    {
        bool open = false;
        qint64 unfinishedDropped = 0; // the last unfinished line, if it was dropped
    };

    bool startHandOver(int link);
    bool hasRoomFor(qint64 bytes) const;
    bool hurry();
    void queueDropNote(int link);
    void queueCommand(Item command);
    void writeLoop();
    std::optional<LogFile::Clock::time_point> syncDue() const;
    void syncIfDue();
    bool writeRound(std::unique_lock<std::mutex> &lock);
    void writeItem(const Item &item);

    const QString folder;
    const LogLimits limits;
    QString startFailure; // why the writer thread could not be started
    bool enabled = true;
    std::map<int, CallerLink> links;
    std::unique_ptr<Queue> queue;
    std::map<int, std::unique_ptr<LogFile>> files; // used by the writer thread alone
    std::thread writer;
};

#endif // LOGWRITER_H
