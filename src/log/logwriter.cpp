#include "log/logwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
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

// 1234567 as "1,234,567".
QString withGroups(qint64 number)
{
    QString digits = QString::number(number);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QByteArray dropNote(qint64 bytes)
{
    const QString what = bytes == 1
            ? QStringLiteral("1 byte of the device's text was")
            : withGroups(bytes) + QStringLiteral(" bytes of the device's text were");
    return QStringLiteral("[vesk-debug: %1 not logged here: the disk did not keep up]\n")
            .arg(what)
            .toUtf8();
}

} // namespace

QString logFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.startsWith(QLatin1Char('/')))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state + QStringLiteral("/vesk-debug/logs"));
}

// One link's log as the writer thread writes it: the file, where its finished lines end (the
// unfinished line stands after them and is rewritten in place), and which part it is.
class LogFile
{
public:
    using Report = std::function<void(const QString &)>;

    LogFile(const QString &folder, const LogLimits &limits, Report problem, Report logging)
        : folder(QFile::encodeName(QDir::cleanPath(folder)))
        , limits(limits)
        , reportProblem(std::move(problem))
        , reportLogging(std::move(logging))
    { }
    ~LogFile() { close(); }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    void start(const QDateTime &start);
    void close();
    void writeLines(const QByteArray &lines);
    void writeUnfinishedLine(const QByteArray &line);

private:
    bool makeFolders();
    bool openPart();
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
    // user named like a log ("vesk-debug-notes.log") is never lost.
    const QRegularExpression logName{
            QStringLiteral("^vesk-debug-\\d{8}-\\d{6}(-\\d+)?(-part\\d+(-\\d+)?)?\\.log$")};

    int fd = -1;
    QByteArray path; // of the part being written
    QByteArray stem; // the name without ".log" or part, e.g. "vesk-debug-20261217-031500-2"
    int part = 1;
    qint64 finishedEnd = 0;
    qint64 fileEnd = 0;
};

void LogFile::start(const QDateTime &start)
{
    close();
    const QDateTime named = start.isValid() ? start : QDateTime::currentDateTime();
    stem = "vesk-debug-"
            + named.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toLatin1();
    part = 1;
    if (makeFolders())
        openPart();
    // Also when the file could not be made: making room may be what lets the next one be.
    removeOldLogs();
}

void LogFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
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

bool LogFile::startNextPart()
{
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
        data += written;
        size -= written;
        at += written;
    }
    return true;
}

bool LogFile::cutAt(qint64 length)
{
    if (ftruncate(fd, off_t(length)) == 0)
        return true;
    const int error = errno;
    fail(path, QStringLiteral("Cannot write the log file"), error);
    return false;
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

// What the caller hands over, in order, for the writer thread.
struct LogWriter::Item
{
    enum Kind { Lines, UnfinishedLine, DropNote, StartLink, EndLink };

    explicit Item(Kind kind, QByteArray text = {}, qint64 dropped = 0, QDateTime start = {})
        : kind(kind)
        , text(std::move(text))
        , dropped(dropped)
        , start(std::move(start))
    { }

    Kind kind;
    QByteArray text; // of Lines and UnfinishedLine
    qint64 dropped = 0; // of DropNote
    QDateTime start; // of StartLink
};

// Locking: everything here is shared by the caller's thread and the writer thread, and is only
// touched under the mutex. Neither thread does file work or waits for anything while it holds
// it: the caller adds to the items, the writer swaps them all out and writes them after letting
// go. The caller's own state (enabled, linkOpen, unfinishedDropped) is the caller's thread's
// alone, and the LogFile the writer thread's alone.
struct LogWriter::Queue
{
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Item> items;
    qint64 queuedBytes = 0; // text in items
    qint64 writingBytes = 0; // text the writer took and has not finished writing
    qint64 droppedBytes = 0; // dropped since the last note of it
    std::chrono::steady_clock::time_point since; // when the oldest text in items was queued
    bool urgent = false; // write now rather than at the end of the flush interval
    bool stopping = false;
};

LogWriter::LogWriter(const QString &folder, LogLimits limits, QObject *parent)
    : QObject(parent)
    , limits(std::move(limits))
    , queue(std::make_unique<Queue>())
{
    // The writer thread's reports are emitted in this object's thread, so that receivers need no
    // locking of their own.
    const LogFile::Report reportProblem = [this](const QString &reason) {
        QMetaObject::invokeMethod(
                this, [this, reason] { emit problem(reason); }, Qt::QueuedConnection);
    };
    const LogFile::Report reportLogging = [this](const QString &path) {
        QMetaObject::invokeMethod(
                this, [this, path] { emit logging(path); }, Qt::QueuedConnection);
    };
    file = std::make_unique<LogFile>(folder, this->limits, reportProblem, reportLogging);
    try {
        writer = std::thread(&LogWriter::writeLoop, this);
    } catch (const std::system_error &error) {
        reportProblem(QStringLiteral("Cannot keep logs in %1: %2")
                              .arg(folder, QString::fromLocal8Bit(error.what())));
    }
}

LogWriter::~LogWriter()
{
    if (!writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->droppedBytes += std::exchange(unfinishedDropped, 0);
        queueDropNote();
        queue->items.emplace_back(Item::EndLink);
        queue->stopping = true;
    }
    queue->wake.notify_one();
    writer.join();
}

void LogWriter::startLink(const QDateTime &start)
{
    if (!enabled || !writer.joinable())
        return;
    queueCommand(Item(Item::StartLink, {}, 0, start));
    linkOpen = true;
}

void LogWriter::endLink()
{
    if (!linkOpen)
        return;
    queueCommand(Item(Item::EndLink));
    linkOpen = false;
}

void LogWriter::setEnabled(bool on)
{
    if (!on)
        endLink();
    enabled = on;
}

// With the queue locked: what comes takes the place of the unfinished line still waiting. Whether
// the writer was idle, and so is to be woken for it.
bool LogWriter::startHandOver()
{
    std::vector<Item> &items = queue->items;
    const bool idle = items.empty() && queue->droppedBytes == 0;
    if (idle)
        queue->since = std::chrono::steady_clock::now();
    if (!items.empty() && items.back().kind == Item::UnfinishedLine) {
        queue->queuedBytes -= items.back().text.size();
        items.pop_back();
    }
    return idle;
}

void LogWriter::appendLines(const QString &lines)
{
    if (!linkOpen || lines.isEmpty())
        return;
    QByteArray bytes = lines.toUtf8();
    // The finished lines hold the unfinished line, whether that was dropped or not.
    unfinishedDropped = 0;
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        std::vector<Item> &items = queue->items;
        wakeWriter = startHandOver();
        if (!hasRoomFor(bytes.size())) {
            queue->droppedBytes += bytes.size();
            // The note of the drop may be all that the writer has to write.
            if (wakeWriter)
                queue->wake.notify_one();
            return;
        }
        queueDropNote();
        queue->queuedBytes += bytes.size();
        if (!items.empty() && items.back().kind == Item::Lines)
            items.back().text += bytes;
        else
            items.emplace_back(Item::Lines, std::move(bytes));
        if (hurry())
            wakeWriter = true;
    }
    if (wakeWriter)
        queue->wake.notify_one();
}

void LogWriter::setUnfinishedLine(const QString &line)
{
    if (!linkOpen)
        return;
    QByteArray bytes = line.toUtf8();
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        std::vector<Item> &items = queue->items;
        wakeWriter = startHandOver();
        // A dropped unfinished line is only lost if nothing takes its place before the link ends.
        if (!hasRoomFor(bytes.size())) {
            unfinishedDropped = bytes.size();
            return;
        }
        unfinishedDropped = 0;
        queueDropNote();
        queue->queuedBytes += bytes.size();
        items.emplace_back(Item::UnfinishedLine, std::move(bytes));
        if (hurry())
            wakeWriter = true;
    }
    if (wakeWriter)
        queue->wake.notify_one();
}

// Called with the mutex held.
bool LogWriter::hasRoomFor(qint64 bytes) const
{
    return queue->queuedBytes + queue->writingBytes + bytes <= limits.waitingBytes;
}

// Called with the mutex held. Whether the writer is to be woken early, so that a fast device does
// not fill the queue within one flush interval.
bool LogWriter::hurry()
{
    if (queue->urgent || queue->queuedBytes < limits.waitingBytes / 4)
        return false;
    queue->urgent = true;
    return true;
}

// Called with the mutex held. The note of dropped text goes where the text would have been.
void LogWriter::queueDropNote()
{
    if (queue->droppedBytes > 0)
        queue->items.emplace_back(
                Item::DropNote, QByteArray(), std::exchange(queue->droppedBytes, 0));
}

void LogWriter::queueCommand(Item command)
{
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->droppedBytes += std::exchange(unfinishedDropped, 0);
        queueDropNote();
        queue->items.push_back(std::move(command));
        queue->urgent = true;
    }
    queue->wake.notify_one();
}

// Waits for text, lets it gather for up to a flush interval, then writes all that came.
void LogWriter::writeLoop()
{
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        queue->wake.wait(lock, [this] {
            return queue->stopping || queue->urgent || !queue->items.empty()
                    || queue->droppedBytes > 0;
        });
        const auto due = queue->since + std::chrono::milliseconds(limits.flushIntervalMs);
        queue->wake.wait_until(lock, due, [this] { return queue->stopping || queue->urgent; });

        std::vector<Item> batch;
        batch.swap(queue->items);
        queue->writingBytes = std::exchange(queue->queuedBytes, 0);
        // Nothing was queued since the drop, so the note goes after all that was.
        if (queue->droppedBytes > 0)
            batch.emplace_back(Item::DropNote, QByteArray(), std::exchange(queue->droppedBytes, 0));
        queue->urgent = false;
        const bool last = queue->stopping;
        lock.unlock();

        if (limits.beforeWriting)
            limits.beforeWriting();
        for (const Item &item : batch)
            writeItem(item);
        batch.clear();

        lock.lock();
        queue->writingBytes = 0;
        if (last)
            return;
    }
}

void LogWriter::writeItem(const Item &item)
{
    switch (item.kind) {
    case Item::Lines:
        file->writeLines(item.text);
        break;
    case Item::UnfinishedLine:
        file->writeUnfinishedLine(item.text);
        break;
    case Item::DropNote:
        file->writeLines(dropNote(item.dropped));
        break;
    case Item::StartLink:
        file->start(item.start);
        break;
    case Item::EndLink:
        file->close();
        break;
    }
}
