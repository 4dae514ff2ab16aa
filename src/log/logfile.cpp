#include "log/logfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Enough to step past every name a person could have left in the way; past it something is
// wrong with the folder.
constexpr int maxNameTries = 100000;

QString errorText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// The call, made again while a signal cuts it short.
int retried(const std::function<int(int)> &call, int fd)
{
    int result = 0;
    do
        result = call(fd);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

LogFile::LogFile(const QString &folder, const LogLimits &limits, Report problem, Report logging)
    : folder(QFile::encodeName(QDir::cleanPath(folder)))
    , limits(limits)
    , reportProblem(std::move(problem))
    , reportLogging(std::move(logging))
{ }

LogFile::~LogFile()
{
    close();
}

void LogFile::start(const QDateTime &start, const QByteArray &nameTail)
{
    finish();
    const QDateTime named = start.isValid() ? start : QDateTime::currentDateTime();
    stem = "vesk-debug-"
            + named.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1();
    // Only a tail of the form the old logs are recognised by: anything else could reach out of
    // the folder, or make a file that is never counted against the cap.
    static const QRegularExpression safeTail(
            QStringLiteral("^[A-Za-z0-9]{1,32}(-[A-Za-z0-9]{1,32})?$"));
    if (safeTail.match(QLatin1String(nameTail)).hasMatch())
        stem += '-' + nameTail;
    part = 1;
    if (makeFolders())
        openPart();
    // Also when the file could not be made: making room may be what lets the next one be.
    removeOldLogs();
}

void LogFile::finish()
{
    sync();
    close();
}

void LogFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    unsynced = false;
}

// Lines go into the current part until it reaches partBytes, then into the next one, so that
// each part ends with a whole line.
void LogFile::writeLines(const QByteArray &lines)
{
    qint64 from = 0;
    while (fd >= 0 && from < lines.size()) {
        if (finishedEnd >= limits.partBytes && !startNextPart())
            return;
        const qint64 markLine = from + limits.partBytes - finishedEnd - 1;
        qint64 end = lines.size();
        if (markLine < lines.size()) {
            const qint64 lineEnd = lines.indexOf('\n', int(markLine));
            if (lineEnd >= 0)
                end = lineEnd + 1;
        }
        if (!put(lines.constData() + from, end - from, finishedEnd))
            return;
        finishedEnd += end - from;
        from = end;
        // What is left of an unfinished line that was longer than the lines that replace it.
        if (fileEnd > finishedEnd && !cutAt(finishedEnd))
            return;
        fileEnd = finishedEnd;
    }
}

void LogFile::writeUnfinishedLine(const QByteArray &line)
{
    if (fd < 0)
        return;
    if (finishedEnd >= limits.partBytes && !line.isEmpty() && !startNextPart())
        return;
    if (!put(line.constData(), line.size(), finishedEnd))
        return;
    const qint64 end = finishedEnd + line.size();
    if (fileEnd > end && !cutAt(end))
        return;
    fileEnd = end;
}

int makeLogFolders(const QByteArray &folder, QByteArray *failedAt)
{
    for (int slash = folder.indexOf('/', 1);; slash = folder.indexOf('/', slash + 1)) {
        const QByteArray path = slash < 0 ? folder : folder.left(slash);
        if (!path.isEmpty() && mkdir(path.constData(), 0700) != 0) {
            int error = errno;
            struct stat status = {};
            if (error == EEXIST)
                error = stat(path.constData(), &status) != 0 ? errno
                        : S_ISDIR(status.st_mode)            ? 0
                                                             : ENOTDIR;
            if (error != 0) {
                *failedAt = path;
                return error;
            }
        }
        if (slash < 0)
            return 0;
    }
}

// Makes each missing folder on the way to the logs, for the owner alone.
bool LogFile::makeFolders()
{
    QByteArray failedAt;
    const int error = makeLogFolders(folder, &failedAt);
    if (error != 0)
        fail(failedAt, QStringLiteral("Cannot make the log folder"), error);
    return error == 0;
}

// Opens the part's file under the first free name. O_EXCL makes sure that no file is ever
// overwritten, and that a symbolic link in the way is not followed.
bool LogFile::openPart()
{
    QByteArray base = stem;
    if (part > 1)
        base += "-part" + QByteArray::number(part);
    for (int n = 1; n <= maxNameTries; ++n) {
        path = folder + '/' + base + (n > 1 ? '-' + QByteArray::number(n) : QByteArray()) + ".log";
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
        if (fd >= 0 && holdPart())
            break;
    }
    if (fd < 0) {
        const int error = errno;
        fail(path, QStringLiteral("Cannot make the log file"), error);
        return false;
    }
    if (!syncFolderEntry())
        return false;
    // The parts that follow are named after the name the first part got.
    if (part == 1)
        stem = path.mid(folder.size() + 1).chopped(4);
    finishedEnd = 0;
    fileEnd = 0;
    reportLogging(QFile::decodeName(path));
    return true;
}

// The lock tells other instances of the program sharing the folder that the part is being
// written, so that they never remove it as an old log. Whether the part is still there once held:
// another instance may have removed it in the moment between its making and its lock.
bool LogFile::holdPart()
{
    int locked = 0;
    do
        locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    // Where the file system has no locks, the part is written all the same.
    struct stat status = {};
    if (locked != 0 || fstat(fd, &status) != 0 || status.st_nlink > 0)
        return true;
    close();
    errno = EEXIST;
    return false;
}

// Syncing a file does not sync its name in the folder: without this, a power cut could lose the
// whole file, however often it was synced.
bool LogFile::syncFolderEntry()
{
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int synced = folderFd < 0 ? -1 : retried(limits.syncFolder, folderFd);
    const int error = errno;
    if (folderFd >= 0)
        ::close(folderFd);
    if (synced == 0)
        return true;
    fail(path, QStringLiteral("Cannot make the log file"), error);
    return false;
}

bool LogFile::startNextPart()
{
    if (!sync())
        return false;
    close();
    ++part;
    const bool opened = openPart();
    removeOldLogs();
    return opened;
}

bool LogFile::put(const char *data, qint64 size, qint64 at)
{
    while (size > 0) {
        const ssize_t written = pwrite(fd, data, size_t(size), off_t(at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            fail(path, QStringLiteral("Cannot write the log file"), error);
            return false;
        }
        unsynced = true;
        data += written;
        size -= written;
        at += written;
    }
    return true;
}

bool LogFile::cutAt(qint64 length)
{
    unsynced = true;
    if (ftruncate(fd, off_t(length)) == 0)
        return true;
    const int error = errno;
    fail(path, QStringLiteral("Cannot write the log file"), error);
    return false;
}

void LogFile::syncIfDue()
{
    const std::optional<Clock::time_point> due = syncDue();
    if (due && Clock::now() >= *due)
        sync();
}

std::optional<LogFile::Clock::time_point> LogFile::syncDue() const
{
    if (fd < 0 || !unsynced)
        return std::nullopt;
    return lastSync + syncInterval;
}

// Whether what was written is on the disk. A failed sync may have lost text that was written, and
// the disk may not say so again, so nothing more is written.
bool LogFile::sync()
{
    if (fd < 0 || !unsynced)
        return true;
    if (retried(limits.syncData, fd) != 0) {
        const int error = errno;
        fail(path, QStringLiteral("Cannot write the log file"), error);
        return false;
    }
    unsynced = false;
    // Taken once the sync is done, so that the next one comes a whole interval after it.
    lastSync = Clock::now();
    return true;
}

// Nothing more is written until the next link, which tries afresh.
void LogFile::fail(const QByteArray &path, const QString &what, int error)
{
    close();
    reportProblem(QStringLiteral("%1 %2: %3").arg(what, QFile::decodeName(path), errorText(error)));
}

// The oldest logs go once all of them together pass totalBytes or maxFiles. Only regular files
// with the writer's own names count: never a folder, never what a symbolic link points to, and
// never a part being written, by this writer or by another instance of the program.
void LogFile::removeOldLogs()
{
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return;
    DIR *entries = fdopendir(folderFd);
    if (!entries) {
        ::close(folderFd);
        return;
    }
    struct stat current = {};
    const bool writing = fd >= 0 && fstat(fd, &current) == 0;
    struct Log
    {
        QByteArray name;
        timespec modified;
        qint64 size;
        dev_t device;
        ino_t inode;
    };
    std::vector<Log> logs;
    qint64 total = 0;
    qint64 count = 0;
    while (const dirent *entry = readdir(entries)) {
        struct stat status = {};
        if (!logName.match(QLatin1String(entry->d_name)).hasMatch()
                || fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(status.st_mode))
            continue;
        total += status.st_size;
        ++count;
        if (!writing || status.st_dev != current.st_dev || status.st_ino != current.st_ino)
            logs.push_back({QByteArray(entry->d_name), status.st_mtim, status.st_size,
                    status.st_dev, status.st_ino});
    }
    std::sort(logs.begin(), logs.end(), [](const Log &a, const Log &b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        // Without ".log", so that a link's first part comes before its second.
        return a.name.chopped(4) < b.name.chopped(4);
    });
    for (const Log &log : logs) {
        if (total <= limits.totalBytes && count <= limits.maxFiles)
            break;
        if (removeUnlessInUse(folderFd, log.name, log.device, log.inode)) {
            total -= log.size;
            --count;
        }
    }
    closedir(entries);
}

// Removes the log unless another instance holds the lock of a part it is writing. Whether the
// log is gone.
bool LogFile::removeUnlessInUse(int folderFd, const QByteArray &name, dev_t device, ino_t inode)
{
    // O_NONBLOCK, so that a fifo put in the log's place cannot hold the writer up.
    const int logFd
            = openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (logFd < 0)
        return errno == ENOENT;
    struct stat status = {};
    // Only the file that was listed, not one put in its place since.
    bool remove = fstat(logFd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
    if (remove && flock(logFd, LOCK_EX | LOCK_NB) != 0)
        remove = errno != EWOULDBLOCK;
    const bool removed = remove && unlinkat(folderFd, name.constData(), 0) == 0;
    ::close(logFd);
    return removed;
}
