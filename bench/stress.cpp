#include "stress.h"

#include "bench.h"
#include "consoleaccess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

// The bytes waiting in the slave side's input queue, which every descriptor of the slave shares:
// the program's and the benchmark's own.
int waitingOnSlave(int fd)
{
    int n = 0;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

// The figures of the thread that calls it: read() calls made and bytes they returned.
struct ReadCount
{
    long long calls = 0;
    long long bytes = 0;
};

ReadCount readsOfThisThread()
{
    std::ifstream io("/proc/thread-self/io");
    ReadCount count;
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:")
            count.calls = value;
        else if (key == "rchar:")
            count.bytes = value;
    }
    return count;
}

void idleFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Streams 80-column lines, 1 MB at a time, until the window says that the oldest text went: the
// console is then at its memory budget and drops lines as new ones come.
bool fillPastBudget(Bench &bench)
{
    constexpr int maxMB = 1000;
    const auto t0 = Clock::now();
    for (int mb = 1; mb <= maxMB; ++mb) {
        if (!bench.stream(eightyColumnLines(1 << 20, 1000 + mb)).finished) {
            std::printf("filling the console: cut off after %d MB, did not finish within the cap\n",
                    mb);
            return false;
        }
        if (droppedNoticeShown(bench.window)) {
            std::printf("console full, oldest text dropped, after %d MB of 80-column lines in %.1f "
                        "s; %d lines in the console, %.0f MB resident\n",
                    mb, msSince(t0) / 1000.0, consoleLineCount(bench.window), residentMB());
            std::fflush(stdout);
            return true;
        }
    }
    std::printf("filling the console: no text dropped after %d MB\n", maxMB);
    return false;
}

struct Sample
{
    int lines;
    double ms;
    double residentMB;
};

// Each row with what the lines since the row before cost: their rate and the resident memory
// they added.
void printSamples(const std::vector<Sample> &samples, double residentAtStart)
{
    std::printf("\n| %9s | %7s | %11s | %11s | %14s |\n", "lines", "s", "lines/s", "resident MB",
            "bytes per line");
    std::printf("|-----------|---------|-------------|-------------|----------------|\n");
    Sample before{0, 0, residentAtStart};
    for (const Sample &s : samples) {
        const int lines = s.lines - before.lines;
        std::printf("| %9d | %7.1f | %11.0f | %11.1f | %14.0f |\n", s.lines, s.ms / 1000.0,
                lines / ((s.ms - before.ms) / 1000.0), s.residentMB,
                (s.residentMB - before.residentMB) * 1048576.0 / lines);
        before = s;
    }
}

} // namespace

size_t writeToMaster(int fd, const char *data, size_t size, const std::atomic<bool> &stop)
{
    size_t done = 0;
    while (done < size && !stop) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            std::fprintf(stderr, "writing to the pty master failed: %s\n", std::strerror(errno));
            break;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
    return done;
}

QByteArray trueColoursOnTrueBackgrounds(qsizetype bytes, int variant)
{
    std::mt19937 random(variant);
    const auto rgb = [&] {
        const quint32 colour = random() & 0xFFFFFF;
        return QByteArray::number(colour >> 16) + ';' + QByteArray::number(colour >> 8 & 0xFF) + ';'
                + QByteArray::number(colour & 0xFF);
    };
    QByteArray out;
    out.reserve(bytes + 100);
    for (int column = 0; out.size() < bytes; column = (column + 1) % 80) {
        out += "\x1b[38;2;" + rgb() + ";48;2;" + rgb() + 'm';
        out += column == 79 ? '\n' : char('!' + random() % 94);
    }
    // Whole lines only: a sequence cut off here would take in the marker that follows.
    out.truncate(out.lastIndexOf('\n', bytes - 1) + 1);
    return out;
}

// A device that sends a short line at a time, each in a USB packet of its own, hands the program
// one line per read: what each read costs, however little it brings, is what sets the pace here.
bool runLinePerRead(Bench &bench, int lines)
{
    constexpr int lineLength = 20;
    constexpr int sampleEvery = 100000;
    std::printf("\nA line in every read: %d lines of %d bytes, each written when the program has "
                "read the one before\n",
            lines, lineLength);
    bench.clear();

    const int slave = ::open(QFile::encodeName(bench.device.slavePath()).constData(),
            O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        std::printf("cannot open the slave side to watch its queue: %s\n", std::strerror(errno));
        return false;
    }
    const int master = bench.device.masterDescriptor();
    std::atomic<bool> stop{false};
    std::atomic<int> linesRead{0};
    std::vector<Sample> samples;
    int alone = 0; // lines found waiting in the queue, whole and alone
    int readAtOnce = 0; // lines the program had read before the writer looked
    int notAlone = 0; // lines found in the queue with more or fewer bytes than their own
    const double residentAtStart = residentMB();
    const auto t0 = Clock::now();
    std::thread writer([&] {
        // The writer looks again every few microseconds while the program reads.
        prctl(PR_SET_TIMERSLACK, 1000UL);
        char line[32];
        for (int i = 0; i < lines && !stop; ++i) {
            std::snprintf(line, sizeof line, "line %07d %06lld\n", i, i * 7919LL % 1000000);
            if (writeToMaster(master, line, lineLength, stop) < size_t(lineLength))
                break;
            // The master's write reaches the slave's queue through a kernel worker a moment
            // later, so an empty queue right after the write may only mean that the line is not
            // there yet. A poll of the slave side that finds nothing waits for that worker: after
            // it the line is in the queue or already read.
            pollfd p{slave, POLLIN, 0};
            ::poll(&p, 1, 0);
            int waiting = waitingOnSlave(slave);
            alone += waiting == lineLength;
            readAtOnce += waiting == 0;
            notAlone += waiting != 0 && waiting != lineLength;
            while (waiting > 0 && !stop) {
                std::this_thread::sleep_for(std::chrono::microseconds(5));
                waiting = waitingOnSlave(slave);
            }
            linesRead = i + 1;
            if ((i + 1) % sampleEvery == 0)
                samples.push_back({i + 1, msSince(t0), residentMB()});
        }
    });

    bench.stalls.reset();
    const ReadCount reads0 = readsOfThisThread();
    // Cut off only when the program has read nothing for the cap's time.
    int linesBefore = -1;
    auto progress = Clock::now();
    bench.waitUntil(
            [&] {
                if (linesRead != linesBefore) {
                    linesBefore = linesRead;
                    progress = Clock::now();
                }
                return linesRead == lines || msSince(progress) > bench.cap * 1000.0;
            },
            std::numeric_limits<int>::max());
    const QString lastLine = QStringLiteral("line %1 %2")
                                     .arg(lines - 1, 7, 10, QLatin1Char('0'))
                                     .arg((lines - 1) * 7919LL % 1000000, 6, 10, QLatin1Char('0'));
    const bool shown = linesRead == lines
            && bench.waitUntil([&] { return bench.showsLastLine(lastLine); }, bench.cap * 1000);
    const double ms = msSince(t0);
    const ReadCount reads1 = readsOfThisThread();
    const double worstStall = bench.stalls.worst;
    stop = true;
    writer.join();
    ::close(slave);
    if (!shown) {
        std::printf("cut off after %d lines: nothing read or shown for %d s\n", linesRead.load(),
                bench.cap);
        return false;
    }

    std::printf("%d lines in %.1f s: %.0f lines/s, %.2f MB/s; %d lines in the console\n", lines,
            ms / 1000.0, lines / (ms / 1000.0),
            double(lines) * lineLength / 1048576.0 / (ms / 1000.0), consoleLineCount(bench.window));
    std::printf("longest stall %.1f ms\n", worstStall);
    std::printf("resident memory: %.0f MB at the start, peak %.0f MB, at the end %.0f MB\n",
            residentAtStart, peakResidentMB(), residentMB());
    std::printf("one line per read: %d lines found alone in the slave's queue before they were "
                "read, %d read before the writer looked, %d found with other bytes than their "
                "own\n",
            alone, readAtOnce, notAlone);
    const long long calls = reads1.calls - reads0.calls;
    const long long bytes = reads1.bytes - reads0.bytes;
    std::printf("the window's thread meanwhile: %lld read() calls, %lld bytes; besides one call of "
                "%d bytes a line: %lld calls, %lld bytes\n",
            calls, bytes, lineLength, calls - lines, bytes - qint64(lines) * lineLength);
    printSamples(samples, residentAtStart);
    return true;
}

// Lines as fast as the tty takes them, for as long as asked, into a console already at its memory
// budget, while a user types.
bool runFlood(Bench &bench, int seconds)
{
    std::printf("\nFlood: 80-column lines as fast as the tty takes them for %d s, into a full "
                "console, a key typed every 20 ms\n\n",
            seconds);
    bench.clear();
    if (!fillPastBudget(bench))
        return false;
    const double residentFull = residentMB();

    const int fd = bench.device.masterDescriptor();
    Arrivals keys(fd);

    // Whole lines, so that every round of them starts a line.
    const QByteArray lines = eightyColumnLines(80 * 100000, 2024);
    std::atomic<long long> flooded{0};
    std::atomic<bool> stopFlood{false};
    const auto t0 = Clock::now();
    std::thread flood([&] {
        for (qsizetype at = 0; !stopFlood;) {
            const size_t chunk = size_t(std::min<qsizetype>(64 * 1024, lines.size() - at));
            flooded += qint64(writeToMaster(fd, lines.constData() + at, chunk, stopFlood));
            at = (at + qsizetype(chunk)) % lines.size();
        }
    });

    bench.stalls.reset();
    bench.stalls.keepEach = true;
    const std::vector<Clock::time_point> posted = typeForSeconds(&bench.window, seconds);
    bench.stalls.keepEach = false;
    const std::vector<double> lateness = bench.stalls.lateness;
    stopFlood = true;
    flood.join();

    // What the tty still holds goes in before the marker.
    const QString marker = QStringLiteral("END-OF-FLOOD");
    const QByteArray end = '\n' + marker.toLatin1() + '\n';
    const double floodMs = msSince(t0);
    bool shown = false;
    {
        PtyWriter writer(bench.device, end);
        shown = bench.waitUntil([&] { return bench.showsLastLine(marker); }, bench.cap * 1000);
    }
    const double ms = msSince(t0);
    bench.waitUntil([&] { return keys.count() >= posted.size(); }, 5000);
    const std::vector<Clock::time_point> arrivals = keys.sofar();

    const double megabytes = double(flooded + end.size()) / 1048576.0;
    std::printf(
            "drained %.0f MB in %.1f s (flood %.1f s, then %.2f s to show the rest): %.2f MB/s%s\n",
            megabytes, ms / 1000.0, floodMs / 1000.0, (ms - floodMs) / 1000.0,
            megabytes / (ms / 1000.0), shown ? "" : "; the end did not show within the cap");
    const auto late20 = std::count_if(
            lateness.begin(), lateness.end(), [](double late) { return late > 20.0; });
    std::printf("event loop, a 5 ms timer over %zu turns: late by max %.1f ms, p99 %.1f ms, p99.9 "
                "%.1f ms; %lld turns over 20 ms late\n",
            lateness.size(), percentile(lateness, 100), percentile(lateness, 99),
            percentile(lateness, 99.9), static_cast<long long>(late20));
    std::vector<double> latencies;
    for (size_t i = 0; i < posted.size() && i < arrivals.size(); ++i)
        latencies.push_back(
                std::chrono::duration<double, std::milli>(arrivals[i] - posted[i]).count());
    std::printf("keys: %zu sent, %zu arrived; latency median %.2f ms, p99 %.2f ms, max %.2f ms\n",
            posted.size(), arrivals.size(), percentile(latencies, 50), percentile(latencies, 99),
            percentile(latencies, 100));
    std::printf("resident memory: %.0f MB once full, %.0f MB at the end, peak %.0f MB; %d lines in "
                "the console\n",
            residentFull, residentMB(), peakResidentMB(), consoleLineCount(bench.window));
    return shown;
}

// Paging through a console at its memory budget, the device silent: each key timed until the
// view has been painted again.
bool runPaging(Bench &bench)
{
    constexpr int pages = 200;
    std::printf("\nPaging through a full console, the device silent\n\n");
    bench.clear();
    if (!fillPastBudget(bench))
        return false;
    idleFor(1000);

    double worstAfter = 0; // the turn of the event loop that follows a key, not in its time
    const auto press = [&](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::ShiftModifier);
        const auto t0 = Clock::now();
        QCoreApplication::sendEvent(&bench.window, &event);
        repaintConsole(bench.window);
        const double ms = msSince(t0);
        // What the view leaves to the next turn is done between keys, as between a user's.
        const auto t1 = Clock::now();
        QCoreApplication::processEvents();
        worstAfter = std::max(worstAfter, msSince(t1));
        return ms;
    };
    const auto report = [](const char *what, const std::vector<double> &ms) {
        std::printf("%-24s median %7.2f ms, p99 %7.2f ms, max %7.2f ms (%zu pages)\n", what,
                percentile(ms, 50), percentile(ms, 99), percentile(ms, 100), ms.size());
    };
    std::vector<double> up;
    std::vector<double> down;
    for (int i = 0; i < pages; ++i)
        up.push_back(press(Qt::Key_PageUp));
    for (int i = 0; i < pages; ++i)
        down.push_back(press(Qt::Key_PageDown));
    report("Shift+PageUp from the end", up);
    report("Shift+PageDown", down);
    for (int round = 1; round <= 3; ++round) {
        const double top = press(Qt::Key_Home);
        const double end = press(Qt::Key_End);
        std::printf("Shift+Home to the top %.2f ms, Shift+End back %.2f ms\n", top, end);
    }
    std::printf("longest turn of the event loop after a key (not in the times above): %.2f ms\n",
            worstAfter);
    std::printf("resident memory: %.0f MB, peak %.0f MB; %d lines in the console\n", residentMB(),
            peakResidentMB(), consoleLineCount(bench.window));
    return true;
}
