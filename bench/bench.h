#ifndef BENCH_H
#define BENCH_H

#include "linkedwindow.h"

#include <QByteArray>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// What the benchmark's runs share: a window linked to a pseudo-terminal device, a meter of the
// event loop's stalls, and the figures of the process.

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double residentMB();
// The process's peak resident memory (VmHWM).
double peakResidentMB();
double percentile(std::vector<double> v, double p);

// 80-column lines of random printable characters, 79 and a line feed, cut off at `bytes`.
QByteArray eightyColumnLines(qsizetype bytes, int variant);

// Notes how late a 5 ms timer fires: the longest time the event loop did not turn, and, while
// keepEach is set, how late it fired each time.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this] {
            const double late = msSince(last) - 5.0;
            worst = std::max(worst, late);
            if (keepEach)
                lateness.push_back(late);
            last = Clock::now();
        });
        reset();
        timer.start();
    }
    void reset()
    {
        worst = 0;
        lateness.clear();
        last = Clock::now();
    }
    double worst = 0;
    bool keepEach = false;
    std::vector<double> lateness;

private:
    QTimer timer;
    Clock::time_point last;
};

// Types a key into the window every 20 ms for `seconds`, as a user does while the device
// talks; returns when each key was posted.
std::vector<Clock::time_point> typeForSeconds(QWidget *window, int seconds);

// Notes when each byte the program writes to the device arrives at the device's master side,
// from a thread of its own: what a key's latency is timed to.
class Arrivals
{
public:
    explicit Arrivals(int fd);
    ~Arrivals();
    Arrivals(const Arrivals &) = delete;
    Arrivals &operator=(const Arrivals &) = delete;

    std::vector<Clock::time_point> sofar();
    std::size_t count();

private:
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<Clock::time_point> times;
    std::thread thread; // last: it starts once the rest is there
};

// Runs the event loop until the condition holds, checking it every millisecond.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

struct Bench
{
    LinkedWindow linked;
    PtyDevice &device = linked.device;
    FakePortList &ports = linked.ports;
    MainWindow &window = linked.window;
    StallMeter stalls;
    int cap;
    int markers = 0;

    explicit Bench(int capSeconds);

    QString status() { return statusText(window); }
    void clear() { clrButton(window)->click(); }

    template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
    {
        return ::waitUntil(condition, timeoutMs);
    }

    struct Run
    {
        bool finished;
        double ms;
        double cpuMs;
        double stallMs;
        double megabytes;
    };

    // Streams the data followed by a marker line and waits until the marker shows.
    Run stream(const QByteArray &data);
    // Whether the console's text ends with the given line and a line feed.
    bool showsLastLine(const QString &line);
};

#endif // BENCH_H
