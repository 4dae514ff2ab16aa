#ifndef LOGFILE_H
#define LOGFILE_H

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <sys/types.h>
#include <unistd.h>

class QDateTime;

// Makes each missing folder on the way to the given one, for the owner alone. 0, or the error
// (errno) and the path at which it came.
int makeLogFolders(const QByteArray &folder, QByteArray *failedAt);

// How much the log may hold and how long text may wait. The defaults are the program's; tests
// make them small.
struct LogLimits
{
    // A file goes on in a new part once it is this long.
    qint64 partBytes = qint64(64) * 1024 * 1024;
    // All logs together; past either, the oldest go.
    qint64 totalBytes = qint64(1024) * 1024 * 1024;
    int maxFiles = 1000;
    // Text not yet written. More is dropped, and the log says so.
    qint64 waitingBytes = qint64(16) * 1024 * 1024;
    // The longest that text waits before it is written.
    int flushIntervalMs = 1000;

    // For tests only: runs in the writer thread before each round of writing, so that a test can
    // hold the writer back as a disk that does not keep up would.
    std::function<void()> beforeWriting;
    // The system's calls that make what was written to a file, and the names made in a folder,
    // reach the disk. Tests count the calls, or make them fail as a failing disk would.
    std::function<int(int)> syncData = ::fdatasync;
    std::function<int(int)> syncFolder = ::fsync;
};

// One link's log as the writer thread writes it: the file, where its finished lines end (the
// unfinished line stands after them and is rewritten in place), and which part it is.
//
// A link's file is named by the link's start time in local time and the device's port and serial
// number, vesk-debug-YYYYMMDD-HHMMSS-PORT-SERIAL.log, and goes on in
// vesk-debug-YYYYMMDD-HHMMSS-PORT-SERIAL-part2.log and so on every partBytes. A name that is taken
// gets -2, -3, …; nothing is ever overwritten. Files and the folders made for them are the user's
// alone, as devices print keys and passwords too. Once something cannot be written, nothing more is
// until the next start.
//
// What is written reaches the disk within about a second, so that a crash of the machine loses no
// more than that: each new file's name in its folder is synced once, and the text at most once a
// syncInterval, so that a device that talks all the time does not keep the disk flushing.
class LogFile
{
public:
    using Report = std::function<void(const QString &)>;
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds syncInterval{1};

    LogFile(const QString &folder, const LogLimits &limits, Report problem, Report logging);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // A new link's file, the last one finished. The name's tail, letters and digits joined by
    // '-', tells one device's files from another's.
    void start(const QDateTime &start, const QByteArray &nameTail = {});
    // The link ends: what was written is synced, then the file closed.
    void finish();
    // Finished lines, each ending with '\n'. They take the place of the unfinished line.
    void writeLines(const QByteArray &lines);
    // The line the device is in the middle of, without '\n', after the finished lines.
    void writeUnfinishedLine(const QByteArray &line);
    // Syncs what was written unless the last sync was less than a syncInterval ago.
    void syncIfDue();
    // When what was written is to be synced; none while everything written is on the disk.
    std::optional<Clock::time_point> syncDue() const;

private:
    void close();
    bool sync();
    bool makeFolders();
    bool openPart();
    bool syncFolderEntry();
    bool holdPart();
    bool startNextPart();
    bool put(const char *data, qint64 size, qint64 at);
    bool cutAt(qint64 length);
    void fail(const QByteArray &path, const QString &what, int error);
    void removeOldLogs();
    bool removeUnlessInUse(int folderFd, const QByteArray &name, dev_t device, ino_t inode);

    const QByteArray folder;
    const LogLimits &limits;
    const Report reportProblem;
    const Report reportLogging;
    // Only names of the form the writer gives are ever counted or removed, so that a file the
    // user named like a log ("vesk-debug-notes.log") is never lost: the time, the port and the
    // serial number (or none, as in the names of older versions), a number where the name was
    // taken, and the part.
    const QRegularExpression logName{QStringLiteral(
            "^vesk-debug-\\d{8}-\\d{6}(-[A-Za-z0-9]{1,32}(-[A-Za-z0-9]{1,32})?)?(-\\d+)?"
            "(-part\\d+(-\\d+)?)?\\.log$")};

    int fd = -1;
    QByteArray path; // of the part being written
    QByteArray stem; // the name without ".log" or part, e.g. "vesk-debug-20261217-031500-2"
    int part = 1;
    qint64 finishedEnd = 0;
    qint64 fileEnd = 0;
    bool unsynced = false; // written since the last sync
    Clock::time_point lastSync = Clock::time_point::min();
};

#endif // LOGFILE_H
