/*
 * Runs one window against several pty devices at once and prints what it measures as text. In the
 * flood run a thread per device pushes lines into its pty master while the main thread turns the
 * event loop, which reads, shows and takes typed keys. Once the threads are stopped and joined, a
 * numbered marker line goes to each device, and its appearance as a console's last line dates the
 * end of that device's data. The plug-in run instead swaps the port list between empty and three
 * entries, and polls the devices' slave sides to see when the window has opened them.
 */
#include "devicesbench.h"

#include "bench.h"
#include "stress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <random>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int deviceCount = 8;

// Writes the lines to the device's master side round and round, as fast as the tty takes them,
// from a thread of its own until `stop` is set.
class Flood
{
public:
    // The thread keeps the descriptor by value and `stop` by reference, so both the device and the
    // flag must outlive it. The parameter is moved from, which is why the thread reads
    // `this->lines`. The lines must not be empty, since the position wraps by their size.
    Flood(const PtyDevice &device, QByteArray lines, const std::atomic<bool> &stop)
        : lines(std::move(lines))
        , thread([this, fd = device.masterDescriptor(), &stop] {
            // With 1,048,560 bytes of lines, a round is 15 chunks of 65,536 bytes and a last one
            // of 65,520, after which the position is back at 0.
            for (qsizetype at = 0; !stop;) {
                const auto chunk = size_t(std::min<qsizetype>(64 * 1024, this->lines.size() - at));
                // Counts the bytes the tty accepted, not the chunk's size: a write cut short by
                // `stop` adds its part alone.
                written += qint64(writeToMaster(fd, this->lines.constData() + at, chunk, stop));
                at = (at + qsizetype(chunk)) % this->lines.size();
            }
        })
    { }
    // Does not set `stop` itself: unless the flag is set first, this waits on a thread that goes
    // on writing.
    ~Flood() { join(); }
    // The thread holds `this`, so the object must stay where it was built; the vector of floods
    // therefore holds pointers.
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

    // Waits until the thread has seen `stop`.
    void join()
    {
        // Lets the destructor join again after an explicit join().
        if (thread.joinable())
            thread.join();
    }
    // What the tty took.
    long long bytes() const { return written; }

private:
    const QByteArray lines;
    std::atomic<long long> written{0};
    std::thread thread; // last: it starts once the rest is there
};

// The eight devices, each with a serial number of its own, listed at once to one shown window.
struct EightDevices
{
    EightDevices()
        : window(&ports)
    {
        for (int i = 0; i < deviceCount; ++i) {
            // The number is padded to four digits: i = 0 gives SN0001, i = 7 gives SN0008.
            ports.ports.append(devices[i].entry(QStringLiteral("Vesk Virtual Com Port"),
                    QStringLiteral("SN%1").arg(i + 1, 4, 10, QLatin1Char('0'))));
        }
        window.show();
    }
    // A device counts as linked while its slave side is open.
    int linked() const
    {
        return int(std::count_if(std::begin(devices), std::end(devices),
                [](const PtyDevice &device) { return device.slaveOpen(); }));
    }
    // The device's console, found by its tab's title, which starts with the device's port.
    Console *consoleOf(int i) { return consoleFor(window, devices[i].entry().portName); }
    // Whether the device's console shows the line as its last, the line after it empty.
    bool showsLastLine(int i, const QString &line)
    {
        // The newline in front ties the match to a line's start, so text that merely ends in the
        // same words does not count.
        return consoleEndsWith(consoleOf(i), QLatin1Char('\n') + line + QLatin1Char('\n'));
    }

    // The order matters: the window is given a pointer to the list, so it is built last and
    // destroyed first, while list and devices still exist.
    PtyDevice devices[deviceCount];
    FakePortList ports;
    MainWindow window;
};

} // namespace

// The cap applies to the warm-up and to the wait for the markers, each on its own, not to the
// flood. Success means that every marker was shown; whether the consoles still follow their end is
// reported but does not change the result.
bool runEightFlood(int capSeconds, int seconds)
{
    std::printf("\nEight devices at once: each floods 80-column lines into its tab as fast as its "
                "tty takes them for %d s, a key typed every 20 ms into the shown one\n\n",
            seconds);
    EightDevices eight;
    if (!waitUntil([&] { return eight.linked() == deviceCount; }, 10000)) {
        std::printf("only %d of %d devices linked within 10 s\n", eight.linked(), deviceCount);
        return false;
    }
    // The first text shown loads the consoles' font; that start-up cost is not measured.
    for (int i = 0; i < deviceCount; ++i)
        eight.devices[i].write("warming up\n");
    const auto warm = [&] {
        for (int i = 0; i < deviceCount; ++i) {
            if (!eight.showsLastLine(i, QStringLiteral("warming up")))
                return false;
        }
        return true;
    };
    if (!waitUntil(warm, capSeconds * 1000)) {
        std::printf("the devices' first line did not show within the cap\n");
        return false;
    }
    // Paints the whole window now, so that the memory this takes is already in the figure read
    // next.
    eight.window.grab();
    const double residentBefore = residentMB();

    // Whole lines, so that every round of them starts a line; 1 MB a device, so that the
    // benchmark's own bytes weigh little in the process's memory.
    std::vector<QByteArray> lines;
    // 13,107 is the number of whole 80-byte lines that fit in 1,048,576 bytes. A seed for each
    // device gives each its own text.
    for (int i = 0; i < deviceCount; ++i)
        lines.push_back(eightyColumnLines(80 * 13107, 3000 + i));
    // Listens on the same master that the first flood writes to; keys typed into the window have
    // to come out at this device to be counted.
    Arrivals keys(eight.devices[0].masterDescriptor());
    StallMeter stalls;
    // Declared before the floods, so it is still there when their destructors join threads that
    // refer to it.
    std::atomic<bool> stopFloods{false};
    std::vector<std::unique_ptr<Flood>> floods;
    // Taken before any thread starts: every device's time counts from this one moment, including
    // those started last.
    const auto t0 = Clock::now();
    for (int i = 0; i < deviceCount; ++i)
        floods.push_back(std::make_unique<Flood>(eight.devices[i], lines[size_t(i)], stopFloods));

    // Drops what was noted while the threads were being started; single values are then kept
    // during the typing alone, so the later draining does not enter the lateness figures.
    stalls.reset();
    stalls.keepEach = true;
    // This call sets the flood's length: the floods run until it returns.
    const std::vector<Clock::time_point> posted = typeForSeconds(&eight.window, seconds);
    stalls.keepEach = false;
    const std::vector<double> lateness = stalls.lateness;
    // All stop at once: each may be waiting for room in its tty.
    stopFloods = true;
    // After the joins the byte counts are final and no flood line can land behind a marker.
    for (auto &flood : floods)
        flood->join();
    const double floodMs = msSince(t0);

    // What each tty still holds goes in before its marker.
    std::vector<double> shownMs(deviceCount, -1);
    {
        // The writers live until the block ends, so they outlast the wait below.
        std::vector<std::unique_ptr<PtyWriter>> markers;
        for (int i = 0; i < deviceCount; ++i) {
            // The leading newline closes a line that the stop may have cut in the middle; without
            // it the marker would not begin a line and showsLastLine() would miss it.
            markers.push_back(std::make_unique<PtyWriter>(
                    eight.devices[i], "\nEND-OF-FLOOD " + QByteArray::number(i + 1) + '\n'));
        }
        waitUntil(
                [&] {
                    // Every check looks at all devices and stamps each the first time its marker
                    // is seen, so a slow device does not delay the times of the others. A device
                    // that never shows it keeps -1.
                    for (int i = 0; i < deviceCount; ++i) {
                        if (shownMs[size_t(i)] < 0
                                && eight.showsLastLine(
                                        i, QStringLiteral("END-OF-FLOOD %1").arg(i + 1)))
                            shownMs[size_t(i)] = msSince(t0);
                    }
                    return std::none_of(
                            shownMs.begin(), shownMs.end(), [](double t) { return t < 0; });
                },
                capSeconds * 1000);
    }
    const double ms = msSince(t0);
    // Late keys get up to 5 s more; this comes after the total time is taken, so it does not lower
    // the rates.
    waitUntil([&] { return keys.sofar().size() >= posted.size(); }, 5000);
    const std::vector<Clock::time_point> arrivals = keys.sofar();

    std::printf("| device | %8s | %11s | %8s | %10s | %7s |\n", "MB", "s to marker", "MB/s",
            "lines kept", "follows");
    std::printf("|--------|----------|-------------|----------|------------|---------|\n");
    // 16 bytes, the same for each device as long as the numbers have one digit.
    const qsizetype markerBytes = qstrlen("\nEND-OF-FLOOD 1\n");
    double totalMB = 0;
    std::vector<double> rates;
    int shown = 0;
    int following = 0;
    for (int i = 0; i < deviceCount; ++i) {
        // For example, 104,857,584 flood bytes and the 16 of the marker are 100 MB; shown after
        // 20,000 ms, that is 5.00 MB/s.
        const double mb = double(floods[size_t(i)]->bytes() + markerBytes) / 1048576.0;
        // The -1 of a marker not shown becomes -0.001, still negative, so the tests for `s >= 0`
        // below tell the cases apart.
        const double s = shownMs[size_t(i)] / 1000.0;
        Console *view = eight.consoleOf(i);
        const bool follows = view && view->isFollowing();
        totalMB += mb;
        shown += s >= 0;
        following += follows;
        if (s >= 0) {
            // Devices without a marker time have no rate and stay out of the minimum and maximum.
            rates.push_back(mb / s);
            std::printf("| %6d | %8.1f | %11.2f | %8.2f | %10lld | %7s |\n", i + 1, mb, s, mb / s,
                    view ? static_cast<long long>(view->scrollback().lineCount()) : 0LL,
                    follows ? "yes" : "no");
        } else {
            std::printf("| %6d | %8.1f | %11s | %8s | %10lld | %7s |\n", i + 1, mb, "not shown",
                    "-", view ? static_cast<long long>(view->scrollback().lineCount()) : 0LL,
                    follows ? "yes" : "no");
        }
    }
    std::printf("\ndrained %.0f MB from %d devices in %.1f s (flood %.1f s, then %.2f s to show "
                "the rest): %.2f MB/s in all\n",
            totalMB, deviceCount, ms / 1000.0, floodMs / 1000.0, (ms - floodMs) / 1000.0,
            totalMB / (ms / 1000.0));
    // The 0th and 100th percentiles serve as minimum and maximum.
    const double slowest = percentile(rates, 0);
    const double fastest = percentile(rates, 100);
    std::printf("per device: min %.2f MB/s, max %.2f MB/s, max/min %.2f\n", slowest, fastest,
            slowest > 0 ? fastest / slowest : 0.0);
    const auto late20 = std::count_if(
            lateness.begin(), lateness.end(), [](double late) { return late > 20.0; });
    std::printf("event loop, a 5 ms timer over %zu turns: late by max %.1f ms, p99 %.1f ms, p99.9 "
                "%.1f ms; %lld turns over 20 ms late\n",
            lateness.size(), percentile(lateness, 100), percentile(lateness, 99),
            percentile(lateness, 99.9), static_cast<long long>(late20));
    // Keys and arrivals are paired by position, the first with the first; keys without an arrival
    // give no latency.
    std::vector<double> latencies;
    for (size_t i = 0; i < posted.size() && i < arrivals.size(); ++i)
        latencies.push_back(
                std::chrono::duration<double, std::milli>(arrivals[i] - posted[i]).count());
    std::printf("keys to device 1: %zu sent, %zu arrived; latency median %.2f ms, p99 %.2f ms, "
                "max %.2f ms\n",
            posted.size(), arrivals.size(), percentile(latencies, 50), percentile(latencies, 99),
            percentile(latencies, 100));
    std::printf("resident memory: %.0f MB before the flood, peak %.0f MB, at the end %.0f MB\n",
            residentBefore, peakResidentMB(), residentMB());
    std::printf("every console followed: %s (%d of %d showed their marker as their last line "
                "within the cap, %d of %d still follow the end)\n",
            shown == deviceCount && following == deviceCount ? "yes" : "no", shown, deviceCount,
            following, deviceCount);
    return shown == deviceCount;
}

// Each of the two passes builds its own devices, list and window, so nothing carries over from one
// to the other.
void runThreePlugIn()
{
    for (const bool udevRunning : {true, false}) {
        std::printf("\nThree devices listed at once to all three linked (40 plug-ins at random "
                    "moments), %s\n\n",
                udevRunning ? "udev reporting the new ports"
                            : "no udev, the list fetched at every tick");
        PtyDevice devices[3];
        QList<PortEntry> entries;
        for (int i = 0; i < 3; ++i) {
            entries.append(devices[i].entry(
                    QStringLiteral("Vesk Virtual Com Port"), QStringLiteral("P%1").arg(i + 1)));
        }
        FakePortList ports;
        ports.withSystemPorts = true;
        ports.udevRunning = udevRunning;
        MainWindow window(&ports);
        window.show();
        const auto linked = [&] {
            return int(std::count_if(std::begin(devices), std::end(devices),
                    [](const PtyDevice &device) { return device.slaveOpen(); }));
        };
        // Seeded anew in each pass, so both go through the same sequence of waits.
        std::mt19937 random(11);
        std::vector<double> all;
        std::vector<double> first;
        for (int trial = 0; trial < 40; ++trial) {
            // Emptying the list makes the window let go of the devices; waiting for that lets a
            // trial start with none linked.
            ports.set({});
            waitUntil([&] { return linked() == 0; }, 5000);
            // A wait of 0 to 99 ms moves the plug-in to a different point between the window's
            // ticks.
            QTest::qWait(int(random() % 100));
            // Taken before the list changes, so work done inside set() is part of the time.
            const auto listed = Clock::now();
            double firstMs = -1;
            ports.set(entries);
            // The devices' ends are looked at in every turn of the event loop, as a user's
            // desktop would see each device's status change.
            waitUntil(
                    [&] {
                        if (firstMs < 0 && linked() > 0)
                            firstMs = msSince(listed);
                        return linked() == 3;
                    },
                    5000);
            // A trial that runs out of time enters as 5000 ms, so it shows in the maximum instead
            // of dropping out.
            all.push_back(linked() == 3 ? msSince(listed) : 5000.0);
            first.push_back(firstMs);
        }
        std::printf("first linked: median %.1f ms, p99 %.1f ms; all three linked: median %.1f ms, "
                    "p99 %.1f ms, max %.1f ms\n",
                percentile(first, 50), percentile(first, 99), percentile(all, 50),
                percentile(all, 99), percentile(all, 100));
    }
}
