// The log of every link, written for real into a temporary folder by the writer's own thread,
// with small limits so that parts, removal of old logs and dropped text show quickly.
#include "log/logwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The name the link that starts at linkStart() gets.
const QString stem = QStringLiteral("vesk-debug-20261217-031500");

// The date and time carry no zone, so Qt takes them as local time, the zone initTestCase() sets.
// The seconds go into the log's name: linkStart(5) gives a file ending in 031505.log, and
// linkStart() twice gives two links that want the same name.
QDateTime linkStart(int secondsLater = 0)
{
    return QDateTime(QDate(2026, 12, 17), QTime(3, 15, 0)).addSecs(secondsLater);
}

// Written at once rather than after a second, so that the tests do not wait.
LogLimits quickLimits()
{
    // Starts from the program's own limits and changes the interval alone, so sizes and counts
    // stay at their defaults unless a test sets them.
    LogLimits limits;
    limits.flushIntervalMs = 20;
    return limits;
}

// Written only when a link ends or something else makes it urgent.
LogLimits slowLimits()
{
    LogLimits limits;
    // An hour is far beyond the wait of any QTRY check here, so text that reaches a file under
    // these limits was written for another reason than the interval.
    limits.flushIntervalMs = 60 * 60 * 1000;
    return limits;
}

// A missing file gives a marker rather than nothing, so that a check for an empty file passes only
// once the file is really there. Tests poll this until the writer's thread has made the file.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<no such file>");
    return file.readAll();
}

// The parts that are there, one after the other.
QByteArray allParts(const QString &folder, const QStringList &names)
{
    QByteArray all;
    // A part that is not there yet is skipped, so this can be polled while the writer is still
    // moving from one part to the next. The text comes in the order of the names given, not in the
    // folder's order.
    for (const QString &name : names) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

// QVERIFY and QCOMPARE leave just this helper when they fail; the test is marked as failed but its
// caller runs on. The file is closed on return, so a time given to it afterwards by setModified()
// is not changed by a late write.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

// Everything in the folder whose name starts as a log's does, sorted.
QStringList logNamesIn(const QString &folder)
{
    // QDir::System is needed to list symbolic links that lead nowhere, which one test puts in the
    // way of a log. Names sort by character, and '-' comes before '.', so a "-2.log" is listed
    // ahead of the plain ".log"; tests sort their expected names for this reason.
    return QDir(folder).entryList({QStringLiteral("vesk-debug-*")},
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Gives the file type together with the permission bits, so callers compare with S_IFDIR or
// S_IFREG added. A symbolic link is looked at itself, and a failure gives 0, which has no file
// type and so matches no expected mode.
mode_t modeOf(const QString &path)
{
    struct stat status = {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode;
}

// Whether this process has the file open.
bool isOpenHere(const QString &path)
{
    // The links in /proc/self/fd show paths with every symbolic link resolved. The path is
    // resolved the same way, or a temporary folder reached through a link would never match.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const auto entries = descriptors.entryInfoList(QDir::AllEntries | QDir::System);
    for (const QFileInfo &descriptor : entries) {
        if (descriptor.symLinkTarget() == target)
            return true;
    }
    return false;
}

// Sets the time a file (or a symbolic link itself) was last modified, in whole seconds.
void setModified(const QString &path, time_t seconds)
{
    // The first entry is the access time and the second the modification time; both get the same
    // value. The nanoseconds stay zero, so two files given the same second have exactly equal
    // ages, which the rows about logs of the same age need.
    timespec times[2] = {};
    times[0].tv_sec = seconds;
    times[1] = times[0];
    // Without AT_SYMLINK_NOFOLLOW the time would go to the file a link points to, and the link
    // itself would keep the time it was made.
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW),
            0);
}

// The calls the console makes: text that ends with a line feed is handed over as finished lines,
// anything else as the unfinished line.
void hand(LogWriter &writer, const QString &text)
{
    // Empty text does not end with a line feed, so it is handed over as an empty unfinished line,
    // which adds nothing to the file.
    if (text.endsWith(QLatin1Char('\n')))
        writer.appendLines(text);
    else
        writer.setUnfinishedLine(text);
}

// What a file holds after the calls: the finished lines, then the unfinished line last set
// unless finished lines came after it.
QByteArray fileAfter(const QStringList &calls)
{
    // Models the file by its rule rather than by reading it. For the calls "a\n", "hal", "half"
    // the result is "a\nhalf"; a further "half\n" clears the unfinished text and gives
    // "a\nhalf\n", not the word twice.
    QString finished;
    QString unfinished;
    for (const QString &text : calls) {
        if (text.endsWith(QLatin1Char('\n'))) {
            finished += text;
            unfinished.clear();
        } else {
            unfinished = text;
        }
    }
    return (finished + unfinished).toUtf8();
}

// The file with each note of dropped text written as "{dropped 1,234}", a line of its own.
QByteArray withNotesShort(const QByteArray &content)
{
    // The number is kept with its commas and the reason after the colon is thrown away, so tests
    // check how much was dropped without being tied to how the reason is worded. The line feed is
    // part of the match, so a note that did not end its line would stay unshortened and fail the
    // comparison.
    static const QRegularExpression note(QStringLiteral(
            "\\[vesk-debug: ([\\d,]+) bytes? of the device's text (were|was) not logged here: "
            "[^\\n\\]]+\\]\\n"));
    return QString::fromUtf8(content).replace(note, QStringLiteral("{dropped \\1}\n")).toUtf8();
}

// Holds the writer thread back before it writes, as a disk that does not keep up would.
class WriterGate
{
public:
    // The returned function keeps a pointer to this gate and runs in the writer's thread, so the
    // gate must outlive the writer. Tests declare the gate first, which destroys it last.
    std::function<void()> hook()
    {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!held)
                return;
            // Tells waitUntilHolding() that the writer has really stopped here. Setting held alone
            // does not show that, as the writer may be idle or in the middle of a round that
            // passed the gate before.
            holding = true;
            changed.notify_all();
            // Waiting gives up the mutex, so release() can take it while the writer stands here.
            // The condition is checked again at each wake-up, since the same variable also wakes
            // the test's side.
            changed.wait(lock, [this] { return !held; });
            holding = false;
        };
    }
    // Stops nothing by itself: the writer stops the next time it calls the hook. A test therefore
    // calls this, gives the writer something to do, and then waits with waitUntilHolding().
    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
    // Gives false after 30 seconds instead of waiting for ever, so a writer that never comes to
    // the gate fails the test rather than hanging it.
    bool waitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return holding; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // What the test asks for, while holding below is what the writer's thread has done about it.
    // Both are read and written under the mutex.
    bool held = false;
    bool holding = false;
};

// What a sync of a log file found: the file's name and length, and when it came.
struct FileSync
{
    QString name;
    qint64 size;
    // Taken from the steady clock, so a change of the system's time cannot make two syncs look
    // closer together or further apart than they were.
    Clock::time_point at;
};

// Takes the place of the system's syncs, in the writer thread: notes each one and makes it, or
// fails it as a failing disk would.
class SyncRecorder
{
public:
    // Takes the limits by value and gives them back with both syncs replaced, leaving the other
    // limits as they were. The replacements point to this recorder, so it has to be declared
    // before the writer that uses them.
    LogLimits limits(LogLimits limits)
    {
        limits.syncData = [this](int fd) { return syncFile(fd); };
        limits.syncFolder = [this](int fd) { return syncFolder(fd); };
        return limits;
    }
    std::vector<FileSync> fileSyncs() const
    {
        // Returns a copy made under the lock, as the writer's thread may add to the list while the
        // test goes through what it got.
        std::lock_guard<std::mutex> lock(mutex);
        return files;
    }
    // The length of the file when it was last synced; -1 before any sync.
    qint64 lastSyncedSize() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        // No file has a length of -1, so a test that polls for a length cannot take the time
        // before the first sync for a match.
        return files.empty() ? -1 : files.back().size;
    }
    // Each sync of a folder as "folder: the logs in it".
    QStringList folderSyncs() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return folders;
    }
    // Syncs of files, or of folders, fail with this error from now on; 0 for none.
    void failFileSyncs(int error)
    {
        // Takes effect at the next sync in the writer's thread. Setting it before the writer is
        // made fails its first sync too, and setting 0 later makes syncs work again.
        std::lock_guard<std::mutex> lock(mutex);
        fileFailure = error;
    }
    void failFolderSyncs(int error)
    {
        std::lock_guard<std::mutex> lock(mutex);
        folderFailure = error;
    }

private:
    int syncFile(int fd)
    {
        // The length is read from the descriptor at the moment of the sync. It tells how much text
        // this sync covers, even if the file grows right after.
        struct stat status = {};
        fstat(fd, &status);
        // The writer hands over a bare descriptor; its link in /proc/self/fd gives back the path,
        // and so the name the tests compare.
        const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Noted before the sync is made and whatever comes of it, so failed syncs are in the
            // list as well and the time is that of the start of the sync.
            files.push_back({QFileInfo(path).fileName(), qint64(status.st_size), Clock::now()});
            // Copied while the lock is held, so that the sync below runs without it and a slow
            // disk does not keep the test waiting in fileSyncs() or lastSyncedSize().
            error = fileFailure;
        }
        if (error == 0)
            return fdatasync(fd);
        // Set last, after the lock is gone, so that nothing in between can change it. Together
        // with the -1 this looks to the writer just like a system call that failed, and the
        // error's text turns up in the problem it reports.
        errno = error;
        return -1;
    }
    int syncFolder(int fd)
    {
        const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        // Lists the logs at the time of the sync, not when the test asks. A folder synced before
        // its new file was made would show up by the missing name.
        const QString seen = path + QStringLiteral(": ") + logNamesIn(path).join(QLatin1Char(' '));
        int error = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            folders << seen;
            error = folderFailure;
        }
        if (error == 0)
            return fsync(fd);
        errno = error;
        return -1;
    }

    // Mutable so that the const readers can lock it too. It guards the lists and the failures
    // below, which the test's thread and the writer's thread share.
    mutable std::mutex mutex;
    std::vector<FileSync> files;
    QStringList folders;
    int fileFailure = 0;
    int folderFailure = 0;
};

// Whether consecutive syncs came at least a second apart.
bool aSecondApart(const std::vector<FileSync> &syncs)
{
    // With no sync or a single one there is no pair to compare and the answer is true, so callers
    // check the number of syncs as well.
    for (size_t i = 1; i < syncs.size(); ++i) {
        if (syncs[i].at - syncs[i - 1].at < std::chrono::seconds(1))
            return false;
    }
    return true;
}

// A log to put in the folder before the writer starts. The size is in bytes, and the age is taken
// off the current time, so an age of -1000 gives a file changed 1000 seconds from now.
struct OldLog
{
    QString name;
    int size;
    qint64 ageSeconds; // below zero: in the future, as after the clock was set back
};

} // namespace

// Lets a list of these be a column of test data. The macro specialises a Qt template and so has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<OldLog>)

class LogWriterTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared here, with this one once
    // before the tests. A slot whose name ends in _data fills the rows for the test of the same
    // name without that ending, which then runs once for each row.
    void initTestCase();
    void logFolderFollowsXdgStateHome_data();
    void logFolderFollowsXdgStateHome();
    void linesArriveAndTheUnfinishedLineIsRewrittenInPlace();
    void textIsWrittenWithoutWaitingForMore();
    void filesAndFoldersAreTheUsersAlone();
    void fileIsNamedByTheLinksLocalStartTime_data();
    void fileIsNamedByTheLinksLocalStartTime();
    void takenNamesAreNeverOverwritten_data();
    void takenNamesAreNeverOverwritten();
    void eachLinkHasAFileOfItsOwn_data();
    void eachLinkHasAFileOfItsOwn();
    void disablingClosesTheFileAtOnce();
    void destructionWritesWhatIsWaiting();
    void unusableFolderIsReportedAndTriedAgainAtTheNextLink_data();
    void unusableFolderIsReportedAndTriedAgainAtTheNextLink();
    void failedWriteStopsTheLogUntilTheNextLink();
    void partsGoOnAtLineBoundaries_data();
    void partsGoOnAtLineBoundaries();
    void oldestLogsGoPastTheLimits_data();
    void oldestLogsGoPastTheLimits();
    void aLogAnotherWriterHasOpenIsNeverRemoved();
    void aBacklogIsWrittenBeforeTheIntervalEnds();
    void waitingTextIsBoundedAndTheDropIsNoted_data();
    void waitingTextIsBoundedAndTheDropIsNoted();
    void aDropIsNotedWhenNothingFollowsIt();
    void eachRoundThatWritesIsSynced_data();
    void eachRoundThatWritesIsSynced();
    void syncsComeAtMostOnceASecondWhileTextStreams();
    void endsOfLinksAndPartsAreSynced_data();
    void endsOfLinksAndPartsAreSynced();
    void eachNewFileHasItsFolderSyncedOnce();
    void aFailedSyncStopsTheLogUntilTheNextLink_data();
    void aFailedSyncStopsTheLogUntilTheNextLink();
    void devicesShareTheWriterEachInAFileOfItsOwn();
    void aDropIsNotedInTheLogOfTheDeviceThatLostText();
};

// The sign in a TZ value counts westwards, so -2 is two hours ahead of UTC: 01:15 UTC is 03:15
// here, the time in the stem.
void LogWriterTest::initTestCase()
{
    // Two hours east of UTC, without daylight saving time, so that start times given in UTC have
    // a known local time.
    qputenv("TZ", "XYZ-2");
    // Makes the C library read TZ again, so conversions from here on use the new zone whatever was
    // set when the process started.
    tzset();
}

void LogWriterTest::logFolderFollowsXdgStateHome_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expected");

    const QString underHome = QStringLiteral("/home/tester/.local/state/vesk-debug/logs");
    QTest::newRow("absolute") << true << QByteArray("/var/state")
                              << QStringLiteral("/var/state/vesk-debug/logs");
    QTest::newRow("absolute, trailing slash")
            << true << QByteArray("/var/state/") << QStringLiteral("/var/state/vesk-debug/logs");
    // Unset and empty are separate rows because the environment tells them apart: one has no
    // variable, the other has it with no value. Both must fall back to the folder under HOME, as
    // must a relative path.
    QTest::newRow("unset") << false << QByteArray() << underHome;
    QTest::newRow("empty") << true << QByteArray() << underHome;
    QTest::newRow("relative") << true << QByteArray("state") << underHome;
}

void LogWriterTest::logFolderFollowsXdgStateHome()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expected);

    const QByteArray oldHome = qgetenv("HOME");
    // Remembered apart from the value, because putting back an empty value would leave the
    // variable set where there was none before.
    const bool hadStateHome = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QByteArray oldStateHome = qgetenv("XDG_STATE_HOME");
    // Runs however the test is left, a failed comparison included, so the changed environment does
    // not reach the next row or the later tests.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        if (hadStateHome)
            qputenv("XDG_STATE_HOME", oldStateHome);
        else
            qunsetenv("XDG_STATE_HOME");
    });
    qputenv("HOME", "/home/tester");
    if (set)
        qputenv("XDG_STATE_HOME", stateHome);
    else
        qunsetenv("XDG_STATE_HOME");

    QCOMPARE(logFolder(), expected);
}

void LogWriterTest::linesArriveAndTheUnfinishedLineIsRewrittenInPlace()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The writer starts without a link, so nothing is written to the folder until startLink().
    LogWriter writer(dir.path(), quickLimits());
    QSignalSpy logging(&writer, &LogWriter::logging);
    QVERIFY(logging.isValid());
    const QString path = dir.filePath(stem + QStringLiteral(".log"));

    writer.startLink(linkStart());
    // Polling runs this thread's event loop, and the report is delivered through it; a plain
    // comparison right after startLink() would find nothing.
    QTRY_COMPARE(logging.count(), 1);
    QCOMPARE(logging.at(0).at(0).toString(), path);

    // "grüße µ" in UTF-8.
    const QByteArray finished("first line\nsecond: gr\xc3\xbc\xc3\x9f"
                              "e \xc2\xb5\n");
    writer.appendLines(QString::fromUtf8(finished));
    // Two characters in this text and the µ take two bytes each in UTF-8. Comparing bytes shows a
    // wrong encoding, which comparing decoded text could hide.
    QTRY_COMPARE(contentOf(path), finished);

    writer.setUnfinishedLine(QStringLiteral("thi"));
    QTRY_COMPARE(contentOf(path), finished + "thi");
    // Each text given is the whole unfinished line so far, not an addition: after "thi" and then
    // "third, ..." the file must not hold "thithird".
    writer.setUnfinishedLine(QStringLiteral("third, \x1b[3"));
    QTRY_COMPARE(contentOf(path), finished + "third, \x1b[3");
    // Shorter than before, as when an escape sequence turns out whole and is hidden.
    writer.setUnfinishedLine(QStringLiteral("third, "));
    // The line goes from ten bytes to seven. Writing over the old text is not enough here; the
    // file must also be cut, or the last three bytes would stay behind.
    QTRY_COMPARE(contentOf(path), finished + "third, ");
    // An empty unfinished line takes the last one away altogether, and the file ends with the
    // finished lines again.
    writer.setUnfinishedLine(QString());
    QTRY_COMPARE(contentOf(path), finished);
    writer.setUnfinishedLine(QStringLiteral("third"));
    QTRY_COMPARE(contentOf(path), finished + "third");

    // The finished line takes the place of the unfinished "third" instead of following it, and
    // "fo" starts after it.
    writer.appendLines(QStringLiteral("third\n"));
    writer.setUnfinishedLine(QStringLiteral("fo"));
    QTRY_COMPARE(contentOf(path), finished + "third\nfo");

    writer.endLink();
    QTRY_VERIFY(!isOpenHere(path));
    // Ending the link keeps the unfinished line in the file, as no more text can come to finish
    // it.
    QCOMPARE(contentOf(path), finished + "third\nfo");
    QCOMPARE(logNamesIn(dir.path()), QStringList{stem + QStringLiteral(".log")});
}

// With the program's own limits: the link goes on and the device says no more, as before a crash
// of the program, and what it said is written all the same, after a flush interval. The wait is
// long, so that a busy machine cannot fail the test; a writer that waited for more text or for
// the end of the link would.
void LogWriterTest::textIsWrittenWithoutWaitingForMore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogWriter writer(dir.path());
    const QString path = dir.filePath(stem + QStringLiteral(".log"));
    writer.startLink(linkStart());
    // The start of a link is written at once. Waiting for the file first puts the text in a later
    // round, where it has to be written by the interval and not along with the start.
    QTRY_VERIFY(QFile::exists(path));

    writer.appendLines(QStringLiteral("said just before a crash\n"));
    writer.setUnfinishedLine(QStringLiteral("and half of this"));
    QTRY_COMPARE_WITH_TIMEOUT(
            contentOf(path), QByteArray("said just before a crash\nand half of this"), 10000);
}

void LogWriterTest::filesAndFoldersAreTheUsersAlone()
{
    // With nothing masked, the modes are what the writer asks for.
    const mode_t oldMask = umask(0);
    // The mask belongs to the whole process, so it is put back even when a check below fails.
    const auto restore = qScopeGuard([oldMask] { umask(oldMask); });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString shared = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    // Set outright, so that the check at the end compares with a known mode and not with whatever
    // mkdir gives a new folder.
    QCOMPARE(chmod(QFile::encodeName(shared).constData(), 0755), 0);
    const QString made = shared + QStringLiteral("/state");
    const QString folder = made + QStringLiteral("/vesk-debug/logs");

    LogWriter writer(folder, quickLimits());
    writer.startLink(linkStart());
    writer.appendLines(QStringLiteral("password: hunter2\n"));
    const QString path = folder + QLatin1Char('/') + stem + QStringLiteral(".log");
    // The folders and the file are made by the writer's thread; once the text is there they all
    // exist, and the modes can be checked without polling.
    QTRY_COMPARE(contentOf(path), QByteArray("password: hunter2\n"));

    // Three folders are missing when the link starts, and each of them has to be made for the user
    // alone, not just the innermost one.
    for (const QString &madeFolder : {made, made + QStringLiteral("/vesk-debug"), folder})
        QCOMPARE(modeOf(madeFolder), mode_t(S_IFDIR | 0700));
    QCOMPARE(modeOf(path), mode_t(S_IFREG | 0600));
    // A folder that was there already is left as it was.
    QCOMPARE(modeOf(shared), mode_t(S_IFDIR | 0755));
}

void LogWriterTest::fileIsNamedByTheLinksLocalStartTime_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("name");

    QTest::newRow("local time") << QStringLiteral("2026-12-17T03:15:00")
                                << QStringLiteral("vesk-debug-20261217-031500.log");
    QTest::newRow("afternoon, 24-hour clock") << QStringLiteral("2026-12-17T13:05:09")
                                              << QStringLiteral("vesk-debug-20261217-130509.log");
    QTest::newRow("single digits padded") << QStringLiteral("2027-01-02T04:05:06")
                                          << QStringLiteral("vesk-debug-20270102-040506.log");
    // A time that ends in Z is read as UTC, one without it as local time. Two hours are added
    // here, so 01:15 gives the name for 03:15.
    QTest::newRow("UTC start") << QStringLiteral("2026-12-17T01:15:00Z")
                               << QStringLiteral("vesk-debug-20261217-031500.log");
    // The date has to follow the conversion too: 23:30 on 31 December plus two hours is 01:30 on 1
    // January of the next year.
    QTest::newRow("UTC start, next day here") << QStringLiteral("2026-12-31T23:30:00Z")
                                              << QStringLiteral("vesk-debug-20270101-013000.log");
}

void LogWriterTest::fileIsNamedByTheLinksLocalStartTime()
{
    QFETCH(QString, start);
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogWriter writer(dir.path(), quickLimits());
    const QDateTime startTime = QDateTime::fromString(start, Qt::ISODate);
    QVERIFY(startTime.isValid());
    writer.startLink(startTime);
    writer.appendLines(QStringLiteral("hello\n"));

    QTRY_COMPARE(contentOf(dir.filePath(name)), QByteArray("hello\n"));
    QCOMPARE(logNamesIn(dir.path()), QStringList{name});
}

void LogWriterTest::takenNamesAreNeverOverwritten_data()
{
    // The columns are what stands in the way, the names it has, the size of a part, and the new
    // files expected with the text of each at the same position.
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<qint64>("partBytes");
    QTest::addColumn<QStringList>("newFiles");
    QTest::addColumn<QStringList>("contents");

    const QString log = stem + QStringLiteral(".log");
    const QString text = QStringLiteral("0123456789\nnext\n");
    const qint64 onePart = LogLimits().partBytes;
    QTest::newRow("name taken") << "file" << QStringList{log} << onePart
                                << QStringList{stem + "-2.log"} << QStringList{text};
    QTest::newRow("name and -2 taken") << "file" << QStringList{log, stem + "-2.log"} << onePart
                                       << QStringList{stem + "-3.log"} << QStringList{text};
    QTest::newRow("a folder in the way") << "folder" << QStringList{log} << onePart
                                         << QStringList{stem + "-2.log"} << QStringList{text};
    QTest::newRow("a symbolic link in the way")
            << "link" << QStringList{log} << onePart << QStringList{stem + "-2.log"}
            << QStringList{text};
    // The first line is 11 bytes and fills a part of 10, so "next" goes to a second part. Its name
    // is taken, and the number that makes it free goes after the part's: "-part2-2".
    QTest::newRow("part name taken")
            << "file" << QStringList{stem + "-part2.log"} << qint64(10)
            << QStringList{log, stem + "-part2-2.log"}
            << QStringList{QStringLiteral("0123456789\n"), QStringLiteral("next\n")};
    // Here the number belongs to the link, whose first name was taken, so it stands before the
    // part's number in the names that follow: "-2-part2".
    QTest::newRow("parts named after a -2 name")
            << "file" << QStringList{log} << qint64(10)
            << QStringList{stem + "-2.log", stem + "-2-part2.log"}
            << QStringList{QStringLiteral("0123456789\n"), QStringLiteral("next\n")};
}

void LogWriterTest::takenNamesAreNeverOverwritten()
{
    QFETCH(QString, obstacle);
    QFETCH(QStringList, taken);
    QFETCH(qint64, partBytes);
    QFETCH(QStringList, newFiles);
    QFETCH(QStringList, contents);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // This file is never made, so the link to it leads nowhere. A writer that opened the taken
    // name through the link would create it, which the last check would show.
    const QString linkTarget = dir.filePath(QStringLiteral("elsewhere.log"));
    const QByteArray theirs("someone else's\n");
    for (const QString &name : taken) {
        const QString path = dir.filePath(name);
        if (obstacle == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else if (obstacle == QLatin1String("link"))
            QVERIFY(QFile::link(linkTarget, path));
        else
            writeFile(path, theirs);
    }

    LogLimits limits = quickLimits();
    limits.partBytes = partBytes;
    {
        // The writer lives in a scope of its own because its destructor writes what is waiting and
        // closes the file. The checks after it can then look once, without polling.
        LogWriter writer(dir.path(), limits);
        writer.startLink(linkStart());
        writer.appendLines(QStringLiteral("0123456789\n"));
        writer.appendLines(QStringLiteral("next\n"));
    }

    QStringList expectedNames = taken + newFiles;
    expectedNames.sort();
    QCOMPARE(logNamesIn(dir.path()), expectedNames);
    for (int i = 0; i < newFiles.size(); ++i)
        QCOMPARE(contentOf(dir.filePath(newFiles.at(i))), contents.at(i).toUtf8());
    // Whatever was in the way must be untouched: the folder still empty, the link still pointing
    // to the same place, the file with its own text.
    for (const QString &name : taken) {
        const QString path = dir.filePath(name);
        if (obstacle == QLatin1String("folder"))
            QVERIFY(QDir(path).isEmpty());
        else if (obstacle == QLatin1String("link"))
            QCOMPARE(QFileInfo(path).symLinkTarget(), linkTarget);
        else
            QCOMPARE(contentOf(path), theirs);
    }
    QVERIFY(!QFile::exists(linkTarget));
}

void LogWriterTest::eachLinkHasAFileOfItsOwn_data()
{
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<QString>("secondName");

    QTest::newRow("a later start") << 5 << QStringLiteral("vesk-debug-20261217-031505.log");
    // Two links that start in the same second want one name, so the second gets "-2" rather than
    // going on in the first one's file.
    QTest::newRow("the same second") << 0 << stem + QStringLiteral("-2.log");
}

void LogWriterTest::eachLinkHasAFileOfItsOwn()
{
    QFETCH(int, secondsLater);
    QFETCH(QString, secondName);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogWriter writer(dir.path(), quickLimits());
    const QString first = dir.filePath(stem + QStringLiteral(".log"));
    const QString second = dir.filePath(secondName);

    writer.startLink(linkStart());
    writer.appendLines(QStringLiteral("first link\n"));
    writer.setUnfinishedLine(QStringLiteral("cut off"));
    // There is no endLink() before this: starting a link has to end the running one, with its
    // unfinished line written to the old file.
    writer.startLink(linkStart(secondsLater));
    writer.appendLines(QStringLiteral("second link\n"));

    QTRY_COMPARE(contentOf(second), QByteArray("second link\n"));
    // No polling is needed: the writer takes things in order, so once the second link's text is
    // written the first file is finished and closed.
    QCOMPARE(contentOf(first), QByteArray("first link\ncut off"));
    QVERIFY(!isOpenHere(first));
    QCOMPARE(logNamesIn(dir.path()).size(), 2);
}

void LogWriterTest::disablingClosesTheFileAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // With an hour between writes, the text can reach the file in time only because turning the
    // log off writes it.
    LogWriter writer(dir.path(), slowLimits());
    const QString first = dir.filePath(stem + QStringLiteral(".log"));
    QVERIFY(writer.isEnabled());

    writer.startLink(linkStart());
    writer.appendLines(QStringLiteral("before\n"));
    writer.setUnfinishedLine(QStringLiteral("cut"));
    QTRY_VERIFY(isOpenHere(first));

    writer.setEnabled(false);
    QVERIFY(!writer.isEnabled());
    // Text that comes while the log is off must go nowhere, neither into the file being closed nor
    // into a queue that is written later.
    writer.appendLines(QStringLiteral("after\n"));
    writer.setUnfinishedLine(QStringLiteral("ignored"));
    QTRY_VERIFY(!isOpenHere(first));
    QCOMPARE(contentOf(first), QByteArray("before\ncut"));

    // On again: nothing until the next link.
    writer.setEnabled(true);
    // Turning the log on again does not reopen the old file. There is no link at this point, so
    // this line belongs to no file and is dropped.
    writer.appendLines(QStringLiteral("still ignored\n"));
    writer.startLink(linkStart(1));
    writer.appendLines(QStringLiteral("next link\n"));
    // Needed because of the hour's interval: ending the link makes the writer write the text now.
    writer.endLink();
    const QString second = dir.filePath(QStringLiteral("vesk-debug-20261217-031501.log"));
    QTRY_COMPARE(contentOf(second), QByteArray("next link\n"));
    QCOMPARE(contentOf(first), QByteArray("before\ncut"));
    QCOMPARE(logNamesIn(dir.path()).size(), 2);
}

void LogWriterTest::destructionWritesWhatIsWaiting()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto writer = std::make_unique<LogWriter>(dir.path(), slowLimits());
    writer->startLink(linkStart());
    writer->appendLines(QStringLiteral("last words\n"));
    writer->setUnfinishedLine(QStringLiteral("and a half"));

    // The destructor returns after the writer's thread has written the waiting text and closed the
    // file, which is why the plain comparisons below are enough.
    writer.reset();
    const QString path = dir.filePath(stem + QStringLiteral(".log"));
    QCOMPARE(contentOf(path), QByteArray("last words\nand a half"));
    QVERIFY(!isOpenHere(path));
}

void LogWriterTest::unusableFolderIsReportedAndTriedAgainAtTheNextLink_data()
{
    // The obstacle is what the test puts in the temporary folder, and the folder is where the
    // writer is told to log, both relative to it. The error is the system's own text for the
    // failure.
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("error");

    QTest::newRow("a file where the log folder should be")
            << "logs" << false << "logs" << QStringLiteral("Not a directory");
    QTest::newRow("a file where a folder above it should be")
            << "state" << false << "state/vesk-debug/logs" << QStringLiteral("Not a directory");
    QTest::newRow("a folder that cannot be written")
            << "locked" << true << "locked/logs" << QStringLiteral("Permission denied");
}

void LogWriterTest::unusableFolderIsReportedAndTriedAgainAtTheNextLink()
{
    QFETCH(QString, obstacle);
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    // Permissions do not stop root, so the folder would be made after all and there would be no
    // problem to report.
    if (readOnlyFolder && geteuid() == 0) {
        // QSKIP itself, given no more than the message, trips clang's -Wpedantic.
        QTest::qSkip("root may write into any folder", __FILE__, __LINE__);
        // qSkip() only records the skip and comes back, so the test has to leave by itself.
        return;
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString obstaclePath = dir.filePath(obstacle);
    const QByteArray obstacleName = QFile::encodeName(obstaclePath);
    if (readOnlyFolder) {
        QVERIFY(QDir().mkdir(obstaclePath));
        // Mode 0500 lets the user enter and list the folder but make nothing in it, so making
        // "logs" inside it fails.
        QCOMPARE(chmod(obstacleName.constData(), 0500), 0);
    } else {
        writeFile(obstaclePath, "in the way\n");
    }
    const QString logs = dir.filePath(folder);

    LogWriter writer(logs, quickLimits());
    QSignalSpy problems(&writer, &LogWriter::problem);
    QSignalSpy logging(&writer, &LogWriter::logging);
    QVERIFY(problems.isValid());
    QVERIFY(logging.isValid());
    // Directly, so that the thread the signal is emitted in shows.
    QThread *reportedIn = nullptr;
    // A direct connection runs the function in the thread that emits the signal. That the thread
    // is this one shows the writer passes its report over here before emitting, so receivers need
    // not be ready for calls from its thread.
    connect(
            &writer, &LogWriter::problem, this,
            [&reportedIn] { reportedIn = QThread::currentThread(); }, Qt::DirectConnection);

    writer.startLink(linkStart());
    writer.appendLines(QStringLiteral("lost\n"));
    writer.setUnfinishedLine(QStringLiteral("also lost"));
    QTRY_COMPARE_WITH_TIMEOUT(problems.count(), 1, 10000);
    const QString reason = problems.at(0).at(0).toString();
    // The report names what to put right: the folder that could not be made where permission is
    // missing, or the file standing in the path.
    QVERIFY2(reason.contains(readOnlyFolder ? logs : obstaclePath), qPrintable(reason));
    QVERIFY2(reason.contains(error), qPrintable(reason));
    QCOMPARE(reportedIn, QThread::currentThread());
    writer.endLink();

    if (readOnlyFolder)
        QCOMPARE(chmod(obstacleName.constData(), 0700), 0);
    else
        QVERIFY(QFile::remove(obstaclePath));
    // The obstacle is gone, but nothing is tried again within the failed link; the new link is
    // what makes the writer try the folder once more. Its start is a second later, so its file has
    // a name of its own.
    writer.startLink(linkStart(1));
    writer.appendLines(QStringLiteral("back\n"));
    const QString path = logs + QStringLiteral("/vesk-debug-20261217-031501.log");
    QTRY_COMPARE(contentOf(path), QByteArray("back\n"));
    // The report is queued to this thread, and may come after the text is in the file.
    QTRY_COMPARE(logging.count(), 1);
    QCOMPARE(logging.at(0).at(0).toString(), path);
    // Still one: the failed link reported once although several texts were given to it, and the
    // second link had nothing to report.
    QCOMPARE(problems.count(), 1);
    QCOMPARE(logNamesIn(logs), QStringList{QFileInfo(path).fileName()});
}

void LogWriterTest::failedWriteStopsTheLogUntilTheNextLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(stem + QStringLiteral(".log"));
    const QString second = dir.filePath(QStringLiteral("vesk-debug-20261217-031501.log"));
    // Sixty bytes with the line feed. One line fits under the limit of 100 set below, while the
    // second would take the file to 120.
    const QByteArray line = QByteArray(59, 'a') + '\n';

    LogWriter writer(dir.path(), quickLimits());
    QSignalSpy problems(&writer, &LogWriter::problem);
    QVERIFY(problems.isValid());
    writer.startLink(linkStart());
    writer.appendLines(QString::fromLatin1(line));
    QTRY_COMPARE(contentOf(first), line);

    {
        // Files of this process may not grow past 100 bytes for a while: writing fails as on a
        // full disk, for root too.
        const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
        rlimit oldLimit = {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        // Set up once the old limit is known and before the new one is set, so every way out of
        // this block puts back both the limit and the signal's handling.
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &oldLimit);
            signal(SIGXFSZ, oldSignal);
        });
        rlimit small = oldLimit;
        // Lowering the soft limit alone keeps the hard one, so the process may raise it again
        // without being root. The limit holds for the whole process and so for the writer's
        // thread.
        small.rlim_cur = 100;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

        writer.appendLines(QString::fromLatin1(line));
        QTRY_COMPARE_WITH_TIMEOUT(problems.count(), 1, 10000);
        const QString reason = problems.at(0).at(0).toString();
        QVERIFY2(reason.contains(first), qPrintable(reason));
        QVERIFY2(reason.contains(QLatin1String("File too large")), qPrintable(reason));
    }
    QVERIFY(!isOpenHere(first));
    const QByteArray atFailure = contentOf(first);
    // Up to 40 bytes of the second line may have got in before the limit, so just the first 60
    // bytes are certain.
    QCOMPARE(atFailure.left(line.size()), line);

    // The failed link stays quiet, even once writing would work again.
    writer.appendLines(QStringLiteral("dropped\n"));
    writer.setUnfinishedLine(QStringLiteral("dropped too"));
    writer.startLink(linkStart(1));
    writer.appendLines(QStringLiteral("back\n"));
    QTRY_COMPARE(contentOf(second), QByteArray("back\n"));
    QCOMPARE(contentOf(first), atFailure);
    QCOMPARE(problems.count(), 1);
}

void LogWriterTest::partsGoOnAtLineBoundaries_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("oneAtATime");
    QTest::addColumn<QStringList>("parts");

    // Parts of 100 bytes; 30-byte lines.
    QStringList lines;
    // Each line is 29 characters and a line feed. After three lines a part holds 90 bytes and
    // takes a fourth, which brings it to 120; the next line starts a new part. Ten lines give
    // parts of four, four and two.
    for (int i = 0; i < 10; ++i)
        lines << QStringLiteral("line %1").arg(i).leftJustified(29, QLatin1Char('.')) + '\n';
    const QStringList parts{lines.mid(0, 4).join(QString()), lines.mid(4, 4).join(QString()),
            lines.mid(8).join(QString())};
    QTest::newRow("lines in one call") << QStringList{lines.join(QString())} << false << parts;
    QTest::newRow("a call per line, each written") << lines << true << parts;

    const QString longLine = QString(250, QLatin1Char('x')) + '\n';
    // The part holds 6 bytes when the long line comes, so it is not full and takes all 251. A part
    // may run past its size by one line because a line is not split.
    QTest::newRow("a line longer than a part")
            << QStringList{QStringLiteral("short\n"), longLine, QStringLiteral("after\n")} << true
            << QStringList{QStringLiteral("short\n") + longLine, QStringLiteral("after\n")};

    // The unfinished line goes into the next part, where the line it becomes will be.
    QStringList toAFullPart = lines.mid(0, 4);
    // Four lines make 120 bytes, so the first part is full when "unfin" comes. Written there it
    // would be stranded in the old file when the finished line goes to the new one.
    toAFullPart << QStringLiteral("unfin") << QStringLiteral("unfinished\n");
    QTest::newRow("an unfinished line when a part is full")
            << toAFullPart << true
            << QStringList{lines.mid(0, 4).join(QString()), QStringLiteral("unfinished\n")};
}

void LogWriterTest::partsGoOnAtLineBoundaries()
{
    QFETCH(QStringList, calls);
    QFETCH(bool, oneAtATime);
    QFETCH(QStringList, parts);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogLimits limits = quickLimits();
    limits.partBytes = 100;
    LogWriter writer(dir.path(), limits);
    QSignalSpy logging(&writer, &LogWriter::logging);
    QVERIFY(logging.isValid());
    writer.startLink(linkStart());
    // Kept in the order the parts are made, which is not the sorted order: "-part2.log" sorts
    // ahead of ".log". A sorted copy is made further down to compare with the folder.
    QStringList names{stem + QStringLiteral(".log")};
    for (int part = 2; part <= parts.size(); ++part)
        names << stem + QStringLiteral("-part%1.log").arg(part);

    QStringList handed;
    for (const QString &text : calls) {
        hand(writer, text);
        handed << text;
        // Waiting here gives each call a round of its own, so the step to a new part is also
        // tested between rounds and not just within one.
        if (oneAtATime)
            QTRY_COMPARE(allParts(dir.path(), names), fileAfter(handed));
    }
    writer.endLink();

    // Each part is announced when it is made, so there are as many reports as parts, in the same
    // order.
    QTRY_COMPARE(logging.count(), parts.size());
    QTRY_VERIFY(!isOpenHere(dir.filePath(names.last())));
    QStringList sortedNames = names;
    sortedNames.sort();
    QCOMPARE(logNamesIn(dir.path()), sortedNames);
    for (int i = 0; i < parts.size(); ++i) {
        QCOMPARE(logging.at(i).at(0).toString(), dir.filePath(names.at(i)));
        QCOMPARE(contentOf(dir.filePath(names.at(i))), parts.at(i).toUtf8());
    }
}

void LogWriterTest::oldestLogsGoPastTheLimits_data()
{
    QTest::addColumn<QList<OldLog>>("logs");
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("left");

    // The number makes names whose dates sort as the numbers do. It has to be a single digit, or
    // the name would no longer have the length of a log's.
    const auto old = [](int n) { return QStringLiteral("vesk-debug-20250101-00000%1.log").arg(n); };
    const QString current = stem + QStringLiteral(".log");
    const qint64 plenty = LogLimits().totalBytes;

    // The current file counts too: four old logs and the new one make five, so the two oldest go
    // to leave three.
    QTest::newRow("more files than allowed")
            << QList<OldLog>{{old(1), 10, 400}, {old(2), 10, 300}, {old(3), 10, 200},
                       {old(4), 10, 100}}
            << 3 << plenty << QStringList() << QStringList{old(3), old(4), current};
    // The old logs hold 300 bytes and 250 are allowed. Taking away the oldest leaves 200, so the
    // other two stay.
    QTest::newRow("more bytes than allowed")
            << QList<OldLog>{{old(1), 100, 300}, {old(2), 100, 200}, {old(3), 100, 100}} << 1000
            << qint64(250) << QStringList() << QStringList{old(2), old(3), current};
    QTest::newRow("the same age: the name decides")
            << QList<OldLog>{{old(2), 10, 100}, {old(1), 10, 100}} << 2 << plenty << QStringList()
            << QStringList{old(2), current};
    const QString secondPart = QStringLiteral("vesk-debug-20250101-000001-part2.log");
    // Comparing whole names would put "-part2.log" before ".log" and take the second part first;
    // the order has to know about parts.
    QTest::newRow("the same age: a first part goes before the second")
            << QList<OldLog>{{secondPart, 10, 100}, {old(1), 10, 100}} << 2 << plenty
            << QStringList() << QStringList{secondPart, current};
    // Both old logs are dated in the future, which makes the file being written the oldest of the
    // three. It stays all the same, and the older of the others, 1000 seconds ahead instead of
    // 2000, goes.
    QTest::newRow("the file being written is never removed")
            << QList<OldLog>{{old(1), 10, -2000}, {old(2), 10, -1000}} << 2 << plenty
            << QStringList() << QStringList{old(1), current};
    // Exactly at both limits: three files of three and 200 bytes of 200. Logs go when a limit is
    // passed, not when it is reached.
    QTest::newRow("within the limits nothing goes")
            << QList<OldLog>{{old(1), 100, 300}, {old(2), 100, 200}} << 3 << qint64(200)
            << QStringList() << QStringList{old(1), old(2), current};
    // The names devices' logs have: the port, and the serial number where there is one.
    const QString serialLog = QStringLiteral("vesk-debug-20250101-000001-ttyACM0-3A0021.log");
    const QString portLog = QStringLiteral("vesk-debug-20250101-000002-ttyACM1.log");
    const QString partLog = QStringLiteral("vesk-debug-20250101-000003-ttyACM0-3A0021-2-part2.log");
    QTest::newRow("devices' names count too")
            << QList<OldLog>{{serialLog, 10, 400}, {portLog, 10, 300}, {partLog, 10, 200},
                       {old(4), 10, 100}}
            << 3 << plenty << QStringList() << QStringList{partLog, old(4), current};
    // Parts of 10 bytes: the third part pushes out the first.
    const QString line = QStringLiteral("0123456789\n");
    // Every line is 11 bytes and fills a part, so there are three parts with two files allowed.
    // The limits must be kept at each new part and not just when the link starts, even if that
    // takes an earlier part of the same link.
    QTest::newRow("a new part makes room")
            << QList<OldLog>() << 2 << plenty << QStringList{line, line, line}
            << QStringList{
                       stem + QStringLiteral("-part2.log"), stem + QStringLiteral("-part3.log")};
}

void LogWriterTest::oldestLogsGoPastTheLimits()
{
    QFETCH(QList<OldLog>, logs);
    QFETCH(int, maxFiles);
    QFETCH(qint64, totalBytes);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, left);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Read once, so that logs given the same age get exactly the same time.
    const time_t now = time(nullptr);
    for (const OldLog &log : logs) {
        writeFile(dir.filePath(log.name), QByteArray(log.size, 'o'));
        setModified(dir.filePath(log.name), now - log.ageSeconds);
    }
    // Older than every log, and in the folder or named as logs are; none of them is a log, and
    // none counts towards the limits.
    const QString target = dir.filePath(QStringLiteral("elsewhere/big.log"));
    QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("elsewhere"))));
    writeFile(target, QByteArray(1000, 't'));
    const QString subfolder = dir.filePath(QStringLiteral("vesk-debug-20240101-000000.log"));
    QVERIFY(QDir().mkdir(subfolder));
    writeFile(subfolder + QStringLiteral("/vesk-debug-20240101-000000.log"), "inside\n");
    const QStringList foreign{QStringLiteral("notes.txt"),
            QStringLiteral("vesk-debug-20240101-000002.txt"),
            QStringLiteral("vesk-debug-notes.log"),
            QStringLiteral("vesk-debug-20240101-000000.log"),
            QStringLiteral("vesk-debug-20240101-000001.log"),
            // Near the names devices' logs have, but not of their form.
            QStringLiteral("vesk-debug-20240101-000003-tty_ACM0.log"),
            QStringLiteral("vesk-debug-20240101-000004-a-b-c.log"),
            QStringLiteral("vesk-debug-20240101-000005-") + QString(33, QLatin1Char('x'))
                    + QStringLiteral(".log")};
    // Entries 3 and 4 are left out because they are not plain files: the first is the folder made
    // above and the second becomes the link below. The list's order matters to these positions.
    for (const QString &name : foreign.mid(0, 3) + foreign.mid(5))
        writeFile(dir.filePath(name), QByteArray(1000, 'f'));
    // Points to a file of 1000 bytes, so a writer that followed links would count those bytes, or
    // remove the target or the link as the oldest log.
    QVERIFY(QFile::link(target, dir.filePath(foreign.at(4))));
    // Comes after all the files are written, as making a file changes the time of the folder it is
    // in.
    for (const QString &name : foreign)
        setModified(dir.filePath(name), now - 100000);
    // Done apart from the loop, since the time set through the link's name stays with the link.
    setModified(target, now - 100000);

    LogLimits limits = quickLimits();
    limits.maxFiles = maxFiles;
    limits.totalBytes = totalBytes;
    limits.partBytes = 10;
    {
        LogWriter writer(dir.path(), limits);
        writer.startLink(linkStart());
        for (const QString &text : calls)
            hand(writer, text);
    }

    // The first foreign name does not start as a log's does, so logNamesIn() leaves it out and it
    // is checked by itself below.
    QStringList expected = left + foreign.mid(1);
    expected.sort();
    QCOMPARE(logNamesIn(dir.path()), expected);
    QVERIFY(QFile::exists(dir.filePath(foreign.at(0))));
    QCOMPARE(contentOf(target), QByteArray(1000, 't'));
    QCOMPARE(QFileInfo(dir.filePath(foreign.at(4))).symLinkTarget(), target);
    QCOMPARE(contentOf(subfolder + QStringLiteral("/vesk-debug-20240101-000000.log")),
            QByteArray("inside\n"));
}

// Two devices, a program for each, one log folder: the quiet device's log is the oldest, and
// still being written.
void LogWriterTest::aLogAnotherWriterHasOpenIsNeverRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogLimits limits = quickLimits();
    // One file is allowed, which the second writer's own file already uses up, so by the limits
    // alone the quiet log would have to go.
    limits.maxFiles = 1;
    const QString quietPath = dir.filePath(stem + QStringLiteral(".log"));
    const QString otherPath = dir.filePath(QStringLiteral("vesk-debug-20261217-031505.log"));

    LogWriter quiet(dir.path(), limits);
    quiet.startLink(linkStart());
    quiet.appendLines(QStringLiteral("booted\n"));
    QTRY_COMPARE(contentOf(quietPath), QByteArray("booted\n"));
    // Set after the text has arrived, because a later write would make the file new again. An hour
    // back makes it the first choice for removal.
    setModified(quietPath, time(nullptr) - 3600);

    LogWriter other(dir.path(), limits);
    other.startLink(linkStart(5));
    other.appendLines(QStringLiteral("other\n"));
    // Written once the old logs are seen to.
    QTRY_COMPARE(contentOf(otherPath), QByteArray("other\n"));

    quiet.appendLines(QStringLiteral("still here\n"));
    // A removed file could still be written through the open descriptor without an error. Reading
    // by path shows that the name still leads to the file being written.
    QTRY_COMPARE(contentOf(quietPath), QByteArray("booted\nstill here\n"));
    QCOMPARE(logNamesIn(dir.path()),
            (QStringList{QFileInfo(quietPath).fileName(), QFileInfo(otherPath).fileName()}));
}

void LogWriterTest::aBacklogIsWrittenBeforeTheIntervalEnds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogLimits limits = slowLimits();
    limits.waitingBytes = 1000;
    LogWriter writer(dir.path(), limits);
    const QString path = dir.filePath(stem + QStringLiteral(".log"));
    writer.startLink(linkStart());
    // Lets the round that starts the link pass first; otherwise the backlog could be written along
    // with the start and would show nothing about the limit.
    QTRY_VERIFY(QFile::exists(path));

    // A fast device fills what may wait long before the hour is up; a quarter of it is written
    // at once.
    const QString backlog = QString(299, QLatin1Char('b')) + '\n';
    // The backlog is 300 bytes, above a quarter of the 1000 that may wait, which is 250, so it
    // must not wait for the interval.
    writer.appendLines(backlog);
    QTRY_COMPARE_WITH_TIMEOUT(contentOf(path), backlog.toUtf8(), 10000);
}

void LogWriterTest::waitingTextIsBoundedAndTheDropIsNoted_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<bool>("endLink");
    QTest::addColumn<QByteArray>("expected");

    // 100 bytes may wait. The first call while the writer is held is held with it.
    const QString sixty = QString(59, QLatin1Char('6')) + '\n';
    const QString fifty = QString(49, QLatin1Char('5')) + '\n';
    const QString many = QString(1233, QLatin1Char('m')) + '\n';
    const QString twenty = QString(19, QLatin1Char('2')) + '\n';
    const QString half = QString(50, QLatin1Char('h'));

    // The 60 bytes are held, the 1,234 do not fit and are dropped, and the 20 still fit, as 80 is
    // under 100. The note stands where the text is missing, between the two lines.
    QTest::newRow("lines past the limit")
            << QStringList() << QStringList{sixty, many, twenty} << false
            << (sixty + "{dropped 1,234}\n" + twenty).toUtf8();
    // The 50 bytes would fit by themselves. They are dropped because the text the writer has taken
    // but not yet written still counts, and 60 and 50 are over 100.
    QTest::newRow("a drop with nothing after it") << QStringList() << QStringList{sixty, fifty}
                                                  << false << (sixty + "{dropped 50}\n").toUtf8();
    QTest::newRow("a dropped unfinished line the link ends with")
            << QStringList() << QStringList{sixty, half} << true
            << (sixty + "{dropped 50}\n").toUtf8();
    // The unfinished line is dropped first, then the finished one that replaces it. Its 51 bytes
    // include the 50 from before, so the note says 51 and not 101.
    QTest::newRow("a dropped unfinished line counts once when it is finished")
            << QStringList() << QStringList{sixty, half, half + '\n'} << true
            << (sixty + "{dropped 51}\n").toUtf8();
    // The file holds "half" when the note comes.
    QTest::newRow("a drop takes the place of the unfinished line")
            << QStringList{QStringLiteral("kept\n"), QStringLiteral("hal")}
            << QStringList{QStringLiteral("half"), QStringLiteral("half") + many, twenty} << false
            << (QStringLiteral("kept\n{dropped 1,238}\n") + twenty).toUtf8();
}

void LogWriterTest::waitingTextIsBoundedAndTheDropIsNoted()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, held);
    QFETCH(bool, endLink);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(stem + QStringLiteral(".log"));
    WriterGate gate;
    LogLimits limits = quickLimits();
    limits.waitingBytes = 100;
    limits.beforeWriting = gate.hook();
    LogWriter writer(dir.path(), limits);
    // Declared after the writer and so run before its destructor. A failed check would otherwise
    // destroy the writer while its thread is held, and the destructor would wait for it for ever.
    const auto letGo = qScopeGuard([&gate] { gate.release(); });

    writer.startLink(linkStart());
    for (const QString &text : before)
        hand(writer, text);
    // With no calls before, this waits for the file to be there and empty, so the start of the
    // link is out of the way before the gate closes.
    QTRY_COMPARE(contentOf(path), fileAfter(before));

    gate.hold();
    // This text brings the writer to the gate. The others come once it is known to stand there, so
    // what is waiting at each call is the same in every run.
    hand(writer, held.at(0));
    QVERIFY(gate.waitUntilHolding());
    // The writer is let go only after these calls, so a call that waited for it would never
    // return.
    for (const QString &text : held.mid(1))
        hand(writer, text);
    if (endLink)
        writer.endLink();
    gate.release();

    QTRY_COMPARE(withNotesShort(contentOf(path)), expected);
}

// More than may wait, in one call, while the writer has nothing else to do.
void LogWriterTest::aDropIsNotedWhenNothingFollowsIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(stem + QStringLiteral(".log"));
    LogLimits limits = quickLimits();
    limits.waitingBytes = 100;
    LogWriter writer(dir.path(), limits);
    writer.startLink(linkStart());
    writer.setUnfinishedLine(QStringLiteral("half"));
    QTRY_COMPARE(contentOf(path), QByteArray("half"));

    // The line is 4, 196 and 1 bytes, 201 in all, over the 100 allowed even with an empty queue.
    // It is dropped whole, no part of it is kept, and the note replaces the "half" already in the
    // file.
    writer.appendLines(QStringLiteral("half") + QString(196, QLatin1Char('m')) + '\n');
    QTRY_COMPARE(withNotesShort(contentOf(path)), QByteArray("{dropped 201}\n"));
}

void LogWriterTest::eachRoundThatWritesIsSynced_data()
{
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("finished lines")
            << QStringList{QStringLiteral("first\n"), QStringLiteral("second\n")};
    QTest::newRow("the unfinished line rewritten")
            << QStringList{QStringLiteral("hal"), QStringLiteral("half")};
    QTest::newRow("the unfinished line cut back")
            << QStringList{QStringLiteral("half"), QStringLiteral("ha")};
    // The file shrinks from 22 bytes to 6, so the sync has to come after the cut as well as after
    // the write.
    QTest::newRow("a short line in place of a longer unfinished one")
            << QStringList{QStringLiteral("a long unfinished line"), QStringLiteral("short\n")};
}

// Each call comes once the last was synced, and so within a second of that sync: its own sync is
// held back, and must come by itself once the second is up, as nothing more is written.
void LogWriterTest::eachRoundThatWritesIsSynced()
{
    QFETCH(QStringList, calls);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SyncRecorder syncs;
    LogWriter writer(dir.path(), syncs.limits(quickLimits()));
    writer.startLink(linkStart());

    QStringList handed;
    for (const QString &text : calls) {
        hand(writer, text);
        handed << text;
        // The sync is recognised by the file's length, so two calls in a row in one row of data
        // must leave different lengths; otherwise the earlier sync would pass for the later one.
        QTRY_COMPARE(syncs.lastSyncedSize(), qint64(fileAfter(handed).size()));
    }
    const std::vector<FileSync> synced = syncs.fileSyncs();
    // One sync for each call: the delayed one comes, and nothing is synced again while no text is
    // written.
    QCOMPARE(synced.size(), size_t(calls.size()));
    QCOMPARE(synced.back().name, stem + QStringLiteral(".log"));
    QVERIFY(aSecondApart(synced));
}

// A line every 20 ms for three seconds, written as it comes.
void LogWriterTest::syncsComeAtMostOnceASecondWhileTextStreams()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SyncRecorder syncs;
    LogWriter writer(dir.path(), syncs.limits(quickLimits()));
    const QString path = dir.filePath(stem + QStringLiteral(".log"));
    writer.startLink(linkStart());

    QByteArray all;
    const auto end = Clock::now() + std::chrono::seconds(3);
    for (int i = 0; Clock::now() < end; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + '\n';
        writer.appendLines(QString::fromLatin1(line));
        all += line;
        // Runs the event loop while it waits, and leaves the writer, whose interval is also 20 ms,
        // time to write between the lines.
        QTest::qWait(20);
    }
    // Counted before the wait below, so the last sync, which comes after the text has stopped,
    // does not make up for syncs missing during the stream.
    const size_t whileStreaming = syncs.fileSyncs().size();
    // The stream usually ends within a second of a sync. The lines written since then must still
    // be synced, up to the full length.
    QTRY_COMPARE(syncs.lastSyncedSize(), qint64(all.size()));

    const std::vector<FileSync> synced = syncs.fileSyncs();
    // Three seconds with a sync due about every second leave room for at least two. A writer that
    // put the sync off at every new line would have none.
    QVERIFY2(whileStreaming >= 2, qPrintable(QString::number(whileStreaming)));
    QVERIFY(aSecondApart(synced));
    QCOMPARE(contentOf(path), all);
}

void LogWriterTest::endsOfLinksAndPartsAreSynced_data()
{
    QTest::addColumn<qint64>("partBytes");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("synced"); // the name and length of each file synced, in order

    const QString log = stem + QStringLiteral(".log");
    const qint64 onePart = LogLimits().partBytes;
    const QStringList text{QStringLiteral("line\n"), QStringLiteral("half")};
    // The name of the row is also its ending, which the test compares to choose what to do. The
    // text is 5 and 4 bytes, so the file is synced once, at a length of 9.
    for (const char *ending :
            {"the link ends", "logging is turned off", "the next link starts", "the writer goes"})
        QTest::newRow(ending) << onePart << text << QString::fromLatin1(ending)
                              << QStringList{log + QStringLiteral(" 9")};
    // The first part is synced at 11 bytes as it is left, the second at 5 as the link ends;
    // leaving a part must not wait for the end of the link.
    QTest::newRow("a part is full")
            << qint64(10) << QStringList{QStringLiteral("0123456789\nnext\n")} << "the link ends"
            << QStringList{log + QStringLiteral(" 11"), stem + QStringLiteral("-part2.log 5")};
    // An empty unfinished line changes nothing in the file, so its end needs no sync.
    QTest::newRow("nothing written")
            << onePart << QStringList{QString()} << "the link ends" << QStringList();
}

// Text that waits an hour to be written is written, and synced, only as its file ends.
void LogWriterTest::endsOfLinksAndPartsAreSynced()
{
    QFETCH(qint64, partBytes);
    QFETCH(QStringList, calls);
    QFETCH(QString, ending);
    QFETCH(QStringList, synced);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SyncRecorder syncs;
    WriterGate gate;
    LogLimits limits = slowLimits();
    limits.partBytes = partBytes;
    limits.beforeWriting = gate.hook();
    auto writer = std::make_unique<LogWriter>(dir.path(), syncs.limits(limits));
    const auto letGo = qScopeGuard([&gate] { gate.release(); });
    // The link's start is written at once. The writer is held in that round, which holds the start
    // alone, so that the text comes in a round of its own however the threads are scheduled.
    gate.hold();
    writer->startLink(linkStart());
    QVERIFY(gate.waitUntilHolding());
    for (const QString &text : calls)
        hand(*writer, text);
    // Comes before the ending, because the last choice destroys the writer, which would wait for
    // the held thread.
    gate.release();
    if (ending == QLatin1String("the link ends"))
        writer->endLink();
    else if (ending == QLatin1String("logging is turned off"))
        writer->setEnabled(false);
    else if (ending == QLatin1String("the next link starts"))
        writer->startLink(linkStart(1));
    else
        writer.reset();

    const auto linkFilesClosed = [&dir] {
        const QStringList names = logNamesIn(dir.path());
        // none_of() is true for an empty list, so without this the check would pass before the
        // first file is made.
        return !names.isEmpty()
                && std::none_of(names.begin(), names.end(), [&dir](const QString &name) {
                       // Looks at the first link's files alone. Where the next link is started,
                       // its file stays open and would keep this from ever becoming true.
                       return name.startsWith(stem) && isOpenHere(dir.filePath(name));
                   });
    };
    QTRY_VERIFY(linkFilesClosed());
    QStringList seen;
    for (const FileSync &sync : syncs.fileSyncs())
        seen << QStringLiteral("%1 %2").arg(sync.name).arg(sync.size);
    // Compares the whole list, so a second sync of the same file or a sync of the next link's
    // empty file would fail too.
    QCOMPARE(seen, synced);
}

// Two links, the first in three parts: four new files, each seen in its folder when it is synced.
void LogWriterTest::eachNewFileHasItsFolderSyncedOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SyncRecorder syncs;
    LogLimits limits = quickLimits();
    limits.partBytes = 10;
    LogWriter writer(dir.path(), syncs.limits(limits));
    const QString second = QStringLiteral("vesk-debug-20261217-031501.log");

    writer.startLink(linkStart());
    // The lines are 11, 11 and 5 bytes with parts of 10, so each of the first two fills a part and
    // the third opens the last one.
    writer.appendLines(QStringLiteral("0123456789\n0123456789\nlast\n"));
    writer.startLink(linkStart(1));
    writer.appendLines(QStringLiteral("second\n"));
    writer.endLink();
    QTRY_COMPARE(contentOf(dir.filePath(second)), QByteArray("second\n"));
    QTRY_VERIFY(!isOpenHere(dir.filePath(second)));

    // The recorder reads the folder's path from /proc, where links are resolved, so the expected
    // path is resolved as well.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral(": ");
    QStringList made;
    QStringList expected;
    for (const QString &name : {stem + QStringLiteral(".log"), stem + QStringLiteral("-part2.log"),
                 stem + QStringLiteral("-part3.log"), second}) {
        made << name;
        // Sorted again after each name, as the listing is. After two files the entry reads
        // "-part2.log" before ".log", although the second part was made later.
        made.sort();
        expected << folder + made.join(QLatin1Char(' '));
    }
    QCOMPARE(syncs.folderSyncs(), expected);
}

void LogWriterTest::aFailedSyncStopsTheLogUntilTheNextLink_data()
{
    QTest::addColumn<bool>("ofTheFolder");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QByteArray>("left");

    const QString write = QStringLiteral("Cannot write the log file %1: ");
    const QString make = QStringLiteral("Cannot make the log file %1: ");
    QTest::newRow("the file's, an input/output error")
            << false << EIO << write + QStringLiteral("Input/output error")
            << QByteArray("maybe lost\n");
    QTest::newRow("the file's, a full disk")
            << false << ENOSPC << write + QStringLiteral("No space left on device")
            << QByteArray("maybe lost\n");
    // The folder is synced as part of making the file, before any text goes in. The file is
    // therefore there but empty, which contentOf() tells apart from a missing one.
    QTest::newRow("the folder's, an input/output error")
            << true << EIO << make + QStringLiteral("Input/output error") << QByteArray();
}

void LogWriterTest::aFailedSyncStopsTheLogUntilTheNextLink()
{
    QFETCH(bool, ofTheFolder);
    QFETCH(int, error);
    QFETCH(QString, problem);
    QFETCH(QByteArray, left);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(stem + QStringLiteral(".log"));
    const QString second = dir.filePath(QStringLiteral("vesk-debug-20261217-031501.log"));
    SyncRecorder syncs;
    // Set before the writer is made, so the first sync of that kind is the one that fails.
    if (ofTheFolder)
        syncs.failFolderSyncs(error);
    else
        syncs.failFileSyncs(error);
    LogWriter writer(dir.path(), syncs.limits(quickLimits()));
    QSignalSpy problems(&writer, &LogWriter::problem);
    QVERIFY(problems.isValid());

    writer.startLink(linkStart());
    writer.appendLines(QStringLiteral("maybe lost\n"));
    QTRY_COMPARE(problems.count(), 1);
    // The whole message is compared, with the file's path in place of %1, even where it was the
    // folder's sync that failed.
    QCOMPARE(problems.at(0).at(0).toString(), problem.arg(first));
    QTRY_VERIFY(!isOpenHere(first));

    // The failed link stays quiet, even once syncing would work again.
    syncs.failFileSyncs(0);
    syncs.failFolderSyncs(0);
    writer.appendLines(QStringLiteral("dropped\n"));
    writer.setUnfinishedLine(QStringLiteral("dropped too"));
    writer.startLink(linkStart(1));
    writer.appendLines(QStringLiteral("back\n"));
    // The 5 bytes are "back\n". The failed link's file was 11 bytes long, so an earlier sync
    // cannot be taken for this one.
    QTRY_COMPARE(syncs.lastSyncedSize(), qint64(5));
    QCOMPARE(contentOf(second), QByteArray("back\n"));
    QCOMPARE(contentOf(first), left);
    QCOMPARE(problems.count(), 1);
}

// Devices' links in one writer: while the writer is held back their text waits interleaved in
// one queue, each device's unfinished line taking the place of its own last one, and each file
// gets its own device's text and nothing else.
void LogWriterTest::devicesShareTheWriterEachInAFileOfItsOwn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriterGate gate;
    LogLimits limits = quickLimits();
    limits.beforeWriting = gate.hook();
    LogWriter writer(dir.path(), limits);
    const auto letGo = qScopeGuard([&gate] { gate.release(); });
    const QString first = dir.filePath(stem + QStringLiteral("-ttyACM0-A1.log"));
    const QString second = dir.filePath(stem + QStringLiteral("-ttyACM1.log"));

    // The text goes into the file's name after the start time; the number tells the writer which
    // link later calls are for. Both links start in the same second, and the text keeps their
    // names apart.
    writer.startLink(linkStart(), QStringLiteral("ttyACM0-A1"), 1);
    writer.startLink(linkStart(), QStringLiteral("ttyACM1"), 2);
    writer.appendLines(QStringLiteral("one\n"), 1);
    QTRY_COMPARE(contentOf(first), QByteArray("one\n"));

    gate.hold();
    // Gets the writer to the gate, so that the calls below pile up in the queue instead of being
    // written one by one.
    writer.appendLines(QStringLiteral("two\n"), 1);
    QVERIFY(gate.waitUntilHolding());
    writer.setUnfinishedLine(QStringLiteral("pro"), 2);
    writer.setUnfinishedLine(QStringLiteral("par"), 1);
    // Replaces the "pro" of device 2 although device 1 spoke in between. Looking just at the last
    // entry of the queue would leave both texts waiting.
    writer.setUnfinishedLine(QStringLiteral("progress 50%"), 2);
    // Takes the place of "par" from the same device and leaves the unfinished line of device 2
    // alone, which changes once more below.
    writer.appendLines(QStringLiteral("partial, done\n"), 1);
    writer.setUnfinishedLine(QStringLiteral("progress 90%"), 2);
    writer.setUnfinishedLine(QStringLiteral("three"), 1);
    gate.release();
    QTRY_COMPARE(contentOf(first), QByteArray("one\ntwo\npartial, done\nthree"));
    QTRY_COMPARE(contentOf(second), QByteArray("progress 90%"));

    // One device's link ends; the other's goes on, in its own file.
    // The writer takes the queue in order: once the second device's line is written, the line
    // given to the ended link before it has been dealt with.
    writer.endLink(1);
    writer.appendLines(QStringLiteral("after the end\n"), 1);
    writer.appendLines(QStringLiteral("progress 100%\n"), 2);
    QTRY_COMPARE(contentOf(second), QByteArray("progress 100%\n"));
    // No polling here, as the late line for the ended link was queued ahead of the one just seen
    // in the other file.
    QCOMPARE(contentOf(first), QByteArray("one\ntwo\npartial, done\nthree"));
    QCOMPARE(logNamesIn(dir.path()),
            (QStringList{QFileInfo(first).fileName(), QFileInfo(second).fileName()}));
}

// The queue is one for all devices: what does not fit is dropped, whichever device it is from,
// and the note of it goes into the log of the device that lost it.
void LogWriterTest::aDropIsNotedInTheLogOfTheDeviceThatLostText()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriterGate gate;
    LogLimits limits = quickLimits();
    limits.waitingBytes = 100;
    limits.beforeWriting = gate.hook();
    LogWriter writer(dir.path(), limits);
    const auto letGo = qScopeGuard([&gate] { gate.release(); });
    const QString quiet = dir.filePath(stem + QStringLiteral("-ttyACM0.log"));
    const QString chatty = dir.filePath(stem + QStringLiteral("-ttyACM1.log"));
    writer.startLink(linkStart(), QStringLiteral("ttyACM0"), 1);
    writer.startLink(linkStart(), QStringLiteral("ttyACM1"), 2);
    // Both starts must be dealt with before the gate closes, so that the text is all that waits
    // afterwards.
    QTRY_VERIFY(QFile::exists(quiet) && QFile::exists(chatty));

    gate.hold();
    writer.appendLines(QStringLiteral("quiet\n"), 1);
    QVERIFY(gate.waitUntilHolding());
    // The queue holds 6 bytes for device 1, and these 91 bring it to 97. The 5 bytes that follow
    // would make 102 and the 9 after them 106, so both are dropped, one from each device.
    writer.appendLines(QString(90, QLatin1Char('c')) + QLatin1Char('\n'), 2);
    writer.appendLines(QStringLiteral("lost\n"), 2);
    writer.appendLines(QStringLiteral("lost too\n"), 1);
    gate.release();
    QTRY_COMPARE(withNotesShort(contentOf(chatty)), QByteArray(90, 'c') + "\n{dropped 5}\n");
    // Device 1 had 6 bytes waiting and still lost its 9, because the limit is on the sum. Its own
    // file says so, with its own count and not the 14 bytes of both.
    QTRY_COMPARE(withNotesShort(contentOf(quiet)), QByteArray("quiet\n{dropped 9}\n"));
}

// Needs no display but still gives the tests an event loop, which the queued reports and the
// polling checks depend on. The include after it is there because the test class is declared in a
// source file and not in a header.
QTEST_GUILESS_MAIN(LogWriterTest)
#include "tst_logwriter.moc"
