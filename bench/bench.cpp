// Drives the real window's receive path, link supervision and key handling with a pseudo-terminal
// as the device, and prints what it measured. Timings depend on the machine; see
// docs/performance.md for the latest table.
//
// Usage: vesk-bench [--only NAME] [--cap SECONDS] [--seconds N] [--lines N]
//   NAME: lines, crlflines, colourlines, backspaces, twocolours, truecolours, blackswitch,
//         longlines, latency, plugin, idle, find (default: all); and, only when named, long80
//         (1 GB of 80-column lines), long8 (200 MB of 8-column lines), longcolours (50 MB, a
//         colour per character), longbgcolours (50 MB, a colour and a background colour per
//         character), lineperread (1.5 million lines unless --lines N, one per read), flood
//         (80-column lines as fast as the tty takes them into a full console, for --seconds N,
//         300 unless given), paging (paging through a full console), eightflood (eight
//         devices at once, each flooding its tab with 80-column lines as fast as its tty takes
//         them, for --seconds N, 120 unless given), threeplugin (three devices listed at once,
//         to all three linked)
//   --scan-only N: run N port scans and exit (for counting system calls under strace)
#include "bench.h"
#include "consoleaccess.h"
#include "devicesbench.h"
#include "findbench.h"
#include "stress.h"
#include "testmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

} // namespace

Arrivals::Arrivals(int fd)
    : thread([this, fd] {
        char buf[256];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            const auto now = Clock::now();
            std::lock_guard<std::mutex> guard(lock);
            for (ssize_t i = 0; i < n; ++i)
                times.push_back(now);
        }
    })
{ }

Arrivals::~Arrivals()
{
    stop = true;
    thread.join();
}

std::vector<Clock::time_point> Arrivals::sofar()
{
    std::lock_guard<std::mutex> guard(lock);
    return times;
}

std::size_t Arrivals::count()
{
    std::lock_guard<std::mutex> guard(lock);
    return times.size();
}

std::vector<Clock::time_point> typeForSeconds(QWidget *window, int seconds)
{
    std::vector<Clock::time_point> posted;
    QEventLoop loop;
    QTimer typist;
    typist.setTimerType(Qt::PreciseTimer);
    QObject::connect(&typist, &QTimer::timeout, &loop, [&] {
        const QString text(QChar('a' + int(posted.size() % 26)));
        posted.push_back(Clock::now());
        QCoreApplication::postEvent(
                window, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text));
    });
    typist.start(20);
    // A precise timer: a coarse one may end a long run seconds early.
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return posted;
}

double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
    return v[i];
}

double peakResidentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

Bench::Bench(int capSeconds)
    : cap(capSeconds)
{
    waitUntil([this] { return linked.isLinked(); }, 5000);
    // The first text shown loads the console's font; that start-up cost is not measured.
    stream("warming up\n");
    window.grab();
}

bool Bench::showsLastLine(const QString &line)
{
    const QStringList last = consoleLastLines(window, 2);
    if (last.size() < 2 || !last.constLast().isEmpty())
        return false;
    if (last.constFirst() == line)
        return true;
    // A read that comes after a stall gets a separator even in the middle of the line.
    return withoutSeparators(
            QLatin1Char('\n') + consoleLastLines(window, 8).join(QLatin1Char('\n')))
            .endsWith(QLatin1Char('\n') + line + QLatin1Char('\n'));
}

Bench::Run Bench::stream(const QByteArray &data)
{
    const QString marker = QStringLiteral("END-OF-RUN %1").arg(++markers);
    QByteArray bytes = data;
    bytes += '\n' + marker.toLatin1() + '\n';
    stalls.reset();
    const double cpu0 = threadCpuMs();
    const auto t0 = Clock::now();
    PtyWriter writer(device, bytes);
    const bool done = waitUntil([&] { return showsLastLine(marker); }, cap * 1000);
    const double ms = msSince(t0);
    const double cpu = threadCpuMs() - cpu0;
    if (!done)
        return {false, ms, cpu, stalls.worst, double(consoleCharacterCount(window)) / 1048576.0};
    return {true, ms, cpu, stalls.worst, double(bytes.size()) / 1048576.0};
}

QByteArray eightyColumnLines(qsizetype bytes, int variant)
{
    std::mt19937 random(variant);
    QByteArray out;
    out.reserve(bytes + 81);
    while (out.size() < bytes) {
        for (int i = 0; i < 79; ++i)
            out += char(' ' + random() % 95);
        out += '\n';
    }
    out.truncate(bytes);
    return out;
}

namespace {

// Lines as most firmware ends them, with CR LF: the carriage return must not cost the drain rate.
QByteArray eightyColumnCrLfLines(qsizetype bytes, int variant)
{
    std::mt19937 random(variant);
    QByteArray out;
    out.reserve(bytes + 82);
    while (out.size() < bytes) {
        for (int i = 0; i < 78; ++i)
            out += char(' ' + random() % 95);
        out += "\r\n";
    }
    // Whole lines only: a CR cut off from its LF here would end a line the marker then continues.
    out.truncate(out.lastIndexOf('\n', bytes - 1) + 1);
    return out;
}

void printTableHead(const char *what)
{
    std::printf("| %-34s | %8s | %8s | %8s |\n", what, "MB/s", "CPU ms/MB", "stall ms");
    std::printf("|%s|%s|%s|%s|\n", "------------------------------------", "----------",
            "----------", "----------");
}

void printRun(const char *what, const Bench::Run &run)
{
    std::printf("| %-34s | %8.2f | %8.0f | %8.1f |%s\n", what, run.megabytes / (run.ms / 1000.0),
            run.cpuMs / run.megabytes, run.stallMs,
            run.finished ? ""
                         : " cut off: did not finish within the cap; rate from what was shown");
    std::fflush(stdout);
}

// Lines as a firmware's log writes them: each coloured by its level, 80 columns of text between
// the escape sequences that set and reset the colour.
QByteArray colouredLines(qsizetype bytes, int variant)
{
    static const char *const levels[] = {"\x1b[0;32mI", "\x1b[0;33mW", "\x1b[0;31mE"};
    std::mt19937 random(variant);
    QByteArray out;
    out.reserve(bytes + 100);
    while (out.size() < bytes) {
        out += levels[random() % 3];
        for (int i = 1; i < 79; ++i)
            out += char(' ' + random() % 95);
        out += "\x1b[0m\n";
    }
    // Whole lines only: a sequence cut off here would take in the marker that follows.
    out.truncate(out.lastIndexOf('\n', bytes - 1) + 1);
    return out;
}

// A colour change before every character, as a hostile or playful device might send: white and
// green in turn (white is drawn again when Black is switched), or a true colour of its own for
// each character.
QByteArray colourEveryCharacter(qsizetype bytes, int variant, bool trueColours)
{
    std::mt19937 random(variant);
    QByteArray out;
    out.reserve(bytes + 100);
    for (int column = 0; out.size() < bytes; column = (column + 1) % 80) {
        if (trueColours) {
            const quint32 rgb = random() & 0xFFFFFF;
            out += "\x1b[38;2;" + QByteArray::number(rgb >> 16) + ';'
                    + QByteArray::number(rgb >> 8 & 0xFF) + ';' + QByteArray::number(rgb & 0xFF)
                    + 'm';
        } else {
            out += column % 2 == 0 ? "\x1b[97m" : "\x1b[32m";
        }
        out += column == 79 ? '\n' : char('!' + random() % 94);
    }
    // Whole lines only: a sequence cut off here would take in the marker that follows.
    out.truncate(out.lastIndexOf('\n', bytes - 1) + 1);
    return out;
}

// Lines that a device writes over itself as it goes: every tenth byte a backspace, as a shell's
// echo of a user who types and rubs out.
QByteArray backspaceEveryTenthByte(qsizetype bytes, int variant)
{
    std::mt19937 random(variant);
    QByteArray out;
    out.reserve(bytes + 100);
    for (int column = 0; out.size() < bytes; ++column) {
        if (column == 79) {
            out += '\n';
            column = -1;
        } else {
            out += column % 10 == 9 ? '\b' : char('!' + random() % 94);
        }
    }
    out.truncate(out.lastIndexOf('\n', bytes - 1) + 1);
    return out;
}

QByteArray twoColoursInTurn(qsizetype bytes, int variant)
{
    return colourEveryCharacter(bytes, variant, false);
}

QByteArray trueColourEach(qsizetype bytes, int variant)
{
    return colourEveryCharacter(bytes, variant, true);
}

// Times switching Black on and off, each until the console has been painted again.
void timeBlackSwitch(Bench &bench, const char *what)
{
    QCheckBox *black = blackBox(bench.window);
    const auto timeSwitch = [&](bool on) {
        const auto t0 = Clock::now();
        black->setChecked(on);
        repaintConsole(bench.window);
        return msSince(t0);
    };
    const double on = timeSwitch(true);
    const double off = timeSwitch(false);
    std::printf("%s: on %.0f ms, off %.0f ms\n", what, on, off);
}

bool runColourful(Bench &bench, const char *title, QByteArray (*stream)(qsizetype, int))
{
    std::printf("\n%s, 10 MB, 1 MB at a time\n\n", title);
    bench.clear();
    malloc_trim(0);
    const double rss0 = residentMB();
    double worstStall = 0;
    std::vector<double> rates;
    for (int mb = 1; mb <= 10; ++mb) {
        const Bench::Run run = bench.stream(stream(1 << 20, mb));
        worstStall = std::max(worstStall, run.stallMs);
        rates.push_back(run.megabytes / (run.ms / 1000.0));
        if (!run.finished) {
            std::printf("cut off after %d MB: did not finish within the cap\n", mb);
            return false;
        }
    }
    std::printf("1st MB %.2f MB/s, 10th MB %.2f MB/s; longest stall %.1f ms\n", rates.front(),
            rates.back(), worstStall);
    std::printf("resident memory: %.0f MB before, %.0f MB after 10 MB: %.2f bytes per byte\n", rss0,
            residentMB(), (residentMB() - rss0) / 10.0);
    timeBlackSwitch(bench, "switching Black");
    return true;
}

// Lines of 8 columns, 7 characters and a line feed: what costs the console most per byte.
QByteArray eightColumnLines(qsizetype bytes, int variant)
{
    std::mt19937 random(variant);
    QByteArray out;
    out.reserve(bytes + 8);
    while (out.size() < bytes) {
        for (int i = 0; i < 7; ++i)
            out += char('!' + random() % 94);
        out += '\n';
    }
    out.truncate(bytes);
    return out;
}

// Streams far more than the console keeps, 1 MB at a time, in a process of its own so that its
// peak resident memory is its own.
bool runLongStream(Bench &bench, const char *title, QByteArray (*stream)(qsizetype, int), int mbs)
{
    std::printf("\n%s, %d MB, 1 MB at a time\n\n", title, mbs);
    bench.clear();
    malloc_trim(0);
    std::vector<double> rates;
    double ms = 0;
    double worstStall = 0;
    for (int mb = 1; mb <= mbs; ++mb) {
        const Bench::Run run = bench.stream(stream(1 << 20, mb));
        if (!run.finished) {
            std::printf("cut off after %d MB: did not finish within the cap\n", mb);
            return false;
        }
        ms += run.ms;
        worstStall = std::max(worstStall, run.stallMs);
        rates.push_back(run.megabytes / (run.ms / 1000.0));
    }
    std::printf("%.2f MB/s over all; 1st MB %.2f MB/s, last MB %.2f MB/s; median %.2f MB/s; "
                "longest stall %.1f ms\n",
            mbs / (ms / 1000.0), rates.front(), rates.back(), percentile(rates, 50), worstStall);
    std::printf("resident memory: peak %.0f MB, at the end %.0f MB; %d lines in the console\n",
            peakResidentMB(), residentMB(), consoleLineCount(bench.window));
    return true;
}

QByteArray unbrokenText(qsizetype bytes)
{
    QByteArray out(bytes, 'x');
    for (qsizetype i = 0; i < bytes; i += 7)
        out[int(i)] = char('a' + (i / 7) % 26);
    return out;
}

bool runLines(Bench &bench, const char *title, QByteArray (*lines)(qsizetype, int))
{
    std::printf("\n%s, 1 MB at a time (the console keeps everything)\n\n", title);
    // What an earlier run left is freed and handed back to the system, so that the memory
    // measured is this run's.
    bench.clear();
    malloc_trim(0);
    printTableHead("run");
    const double rss0 = residentMB();
    double worstStall = 0;
    double firstRate = 0;
    double lastRate = 0;
    for (int mb = 1; mb <= 50; ++mb) {
        const Bench::Run run = bench.stream(lines(1 << 20, mb));
        worstStall = std::max(worstStall, run.stallMs);
        const double rate = run.megabytes / (run.ms / 1000.0);
        if (mb == 1)
            firstRate = rate;
        lastRate = rate;
        if (mb == 1 || mb == 10 || mb == 50 || !run.finished) {
            const QByteArray label = QByteArray::number(mb) + (mb == 1 ? "st" : "th") + " MB ("
                    + QByteArray::number(mb - 1) + " MB already shown)";
            printRun(label.constData(), run);
        }
        if (!run.finished)
            return false;
    }
    const double rss = residentMB();
    std::printf("\ntime for the 50th MB / time for the 1st MB: %.2f\n", firstRate / lastRate);
    std::printf("longest event-loop stall over all 50 runs: %.1f ms\n", worstStall);
    std::printf("resident memory: %.0f MB before, %.0f MB after 50 MB: %.2f bytes per byte\n", rss0,
            rss, (rss - rss0) / 50.0);
    return true;
}

bool runLongLines(Bench &bench)
{
    std::printf("\nText with no line feed (console cleared first)\n\n");
    printTableHead("line length");
    const std::pair<const char *, qsizetype> lengths[]
            = {{"64 KB", 64 * 1024}, {"1 MB", 1 << 20}, {"10 MB", 10 << 20}};
    for (const auto &[label, length] : lengths) {
        bench.clear();
        const Bench::Run run = bench.stream(unbrokenText(length));
        printRun(label, run);
        if (!run.finished)
            return false;
    }
    return true;
}

// Switching Black redraws the text whose look depends on the console's colours (white text, on the
// white console, gives way to the console's text colour); other text is not touched.
void runBlackSwitch(Bench &bench)
{
    std::printf("\nSwitching Black with 20 MB of 80-column lines shown\n\n");
    const auto fill = [&](const QByteArray &colour) {
        bench.clear();
        for (int mb = 1; mb <= 20; ++mb) {
            QByteArray lines = colouredLines(1 << 20, mb);
            if (!colour.isEmpty())
                lines.replace("\x1b[0;3", colour);
            bench.stream(lines);
        }
    };
    fill(QByteArray());
    timeBlackSwitch(bench, "each line red, yellow or green");
    fill("\x1b[0;9"); // the bright colours, none of them white
    timeBlackSwitch(bench, "each line in its bright colour (none white)");
    fill("\x1b[97;");
    timeBlackSwitch(bench, "every line white (each one redrawn)");
    bench.clear();
}

void runLatency(Bench &bench)
{
    std::printf("\nKey to wire while the device streams 80-column lines at 1 MB/s\n\n");
    const int fd = bench.device.masterDescriptor();
    Arrivals keys(fd);

    std::vector<Clock::time_point> posted;
    const QByteArray lines = eightyColumnLines(20 << 20, 99);
    bench.stalls.reset();
    {
        PtyWriter writer(bench.device, lines, 1 << 20);
        QEventLoop loop;
        QTimer typist;
        typist.setTimerType(Qt::PreciseTimer);
        QObject::connect(&typist, &QTimer::timeout, &loop, [&] {
            if (posted.size() == 300) {
                loop.quit();
                return;
            }
            const QString text(QChar('a' + int(posted.size() % 26)));
            posted.push_back(Clock::now());
            QCoreApplication::postEvent(&bench.window,
                    new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text));
        });
        typist.start(20);
        loop.exec();
        bench.waitUntil([&] { return keys.count() >= posted.size(); }, 5000);
    }
    const std::vector<Clock::time_point> arrivals = keys.sofar();

    std::vector<double> latencies;
    for (size_t i = 0; i < posted.size() && i < arrivals.size(); ++i)
        latencies.push_back(
                std::chrono::duration<double, std::milli>(arrivals[i] - posted[i]).count());
    std::printf("keys: %zu sent, %zu arrived; latency median %.2f ms, p99 %.2f ms, max %.2f ms\n",
            posted.size(), arrivals.size(), percentile(latencies, 50), percentile(latencies, 99),
            percentile(latencies, 100));
    std::printf("longest event-loop stall meanwhile: %.1f ms\n", bench.stalls.worst);
    // Let the rest of the stream in before the next run.
    bench.clear();
}

// Each fetch of the list also scans the system's ports, so that it costs what it costs for real.
void runPlugIn(Bench &bench, bool udevRunning)
{
    bench.ports.withSystemPorts = true;
    bench.ports.udevRunning = udevRunning;
    std::printf("\nPort listed to \"Connected\" (40 plug-ins at random moments), %s\n\n",
            udevRunning ? "udev reporting the new port, the list fetched after the report"
                        : "no udev, the list fetched at every tick");
    std::mt19937 random(7);
    std::vector<double> latencies;
    for (int trial = 0; trial < 40; ++trial) {
        bench.ports.set({});
        bench.waitUntil([&] { return bench.status() == QLatin1String("Disconnected"); }, 5000);
        QTest::qWait(int(random() % 100));
        Clock::time_point listed;
        double latency = -1;
        QEventLoop loop;
        QObject::connect(bench.window.statusBar(), &QStatusBar::messageChanged, &loop,
                [&](const QString &message) {
                    if (message == QLatin1String("Connected")) {
                        latency = msSince(listed);
                        loop.quit();
                    }
                });
        listed = Clock::now();
        bench.ports.set({bench.device.entry()});
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        latencies.push_back(latency);
    }
    std::printf("latency median %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(latencies, 50),
            percentile(latencies, 99), percentile(latencies, 100));
    bench.ports.withSystemPorts = false;
    bench.ports.udevRunning = true;
}

// The system's real port list, with a pseudo-terminal device added to it.
class SystemPortsAndDevice : public PortList
{
public:
    explicit SystemPortsAndDevice(const PtyDevice *device)
        : device(device)
    {
        connect(&system, &PortList::changed, this, &PortList::changed);
    }
    QList<PortEntry> fetch() override
    {
        QList<PortEntry> ports = system.fetch();
        if (device)
            ports.append(device->entry());
        return ports;
    }
    bool reportsChanges() const override { return system.reportsChanges(); }

private:
    SystemPortList system;
    const PtyDevice *device;
};

void runIdle()
{
    std::printf("\nIdle cost of the 100 ms tick\n\n");
    const auto t0 = Clock::now();
    for (int i = 0; i < 200; ++i)
        systemPorts();
    std::printf("one scan of the system's port list: %.3f ms (%d ports listed here)\n",
            msSince(t0) / 200, int(systemPorts().size()));

    for (bool withDevice : {false, true}) {
        PtyDevice device;
        SystemPortsAndDevice ports(withDevice ? &device : nullptr);
        MainWindow window(&ports);
        window.show();
        // An event loop that only sleeps meanwhile: QTest::qWait would wake every 10 ms itself.
        const auto idleFor = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        idleFor(500);
        const double cpu0 = processCpuMs();
        const auto wall0 = Clock::now();
        idleFor(10000);
        std::printf("CPU over 10 s, %s, udev %s: %.2f %% (%s)\n",
                withDevice ? "silent device linked" : "no device",
                ports.reportsChanges() ? "running" : "not running",
                100.0 * (processCpuMs() - cpu0) / msSince(wall0), qPrintable(statusText(window)));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareTestApplication();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const QString &name, const QString &fallback) {
        const int i = args.indexOf(name);
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    if (args.contains(QStringLiteral("--scan-only"))) {
        const int scans = option(QStringLiteral("--scan-only"), QStringLiteral("100")).toInt();
        for (int i = 0; i < scans; ++i)
            systemPorts();
        return 0;
    }
    const QString only = option(QStringLiteral("--only"), QString());
    const int cap = option(QStringLiteral("--cap"), QStringLiteral("120")).toInt();
    auto wanted = [&](const char *name) { return only.isEmpty() || only == QLatin1String(name); };

    std::printf(
            "vesk-bench: %d cores, Qt %s\n", int(std::thread::hardware_concurrency()), qVersion());
    const bool windowRuns = only.isEmpty()
            || QStringList{QStringLiteral("lines"), QStringLiteral("crlflines"),
                    QStringLiteral("colourlines"), QStringLiteral("backspaces"),
                    QStringLiteral("long80"), QStringLiteral("long8"),
                    QStringLiteral("longcolours"), QStringLiteral("twocolours"),
                    QStringLiteral("truecolours"), QStringLiteral("blackswitch"),
                    QStringLiteral("longlines"), QStringLiteral("latency"),
                    QStringLiteral("plugin"), QStringLiteral("longbgcolours"),
                    QStringLiteral("lineperread"), QStringLiteral("flood"),
                    QStringLiteral("paging")}
                       .contains(only);
    if (windowRuns) {
        Bench bench(cap);
        if (wanted("lines") && !runLines(bench, "80-column lines", eightyColumnLines))
            return 1;
        if (wanted("crlflines")
                && !runLines(bench, "80-column lines ending CR LF", eightyColumnCrLfLines))
            return 1;
        if (wanted("colourlines")
                && !runLines(
                        bench, "80-column lines, each coloured by its log level", colouredLines))
            return 1;
        if (wanted("backspaces")
                && !runColourful(bench, "A backspace every tenth byte", backspaceEveryTenthByte))
            return 1;
        // Far more than the console keeps: run each on its own (--only NAME).
        if (only == QLatin1String("long80")
                && !runLongStream(bench, "80-column lines", eightyColumnLines, 1024))
            return 1;
        if (only == QLatin1String("long8")
                && !runLongStream(bench, "8-column lines", eightColumnLines, 200))
            return 1;
        if (only == QLatin1String("longcolours")
                && !runLongStream(
                        bench, "A true colour of its own for every character", trueColourEach, 50))
            return 1;
        if (only == QLatin1String("longbgcolours")
                && !runLongStream(bench,
                        "A true colour and a true background colour of their own for every "
                        "character",
                        trueColoursOnTrueBackgrounds, 50))
            return 1;
        if (only == QLatin1String("lineperread")
                && !runLinePerRead(bench,
                        option(QStringLiteral("--lines"), QStringLiteral("1500000")).toInt()))
            return 1;
        if (only == QLatin1String("flood")
                && !runFlood(
                        bench, option(QStringLiteral("--seconds"), QStringLiteral("300")).toInt()))
            return 1;
        if (only == QLatin1String("paging") && !runPaging(bench))
            return 1;
        if (wanted("twocolours")
                && !runColourful(
                        bench, "White and green in turn, every character", twoColoursInTurn))
            return 1;
        if (wanted("truecolours")
                && !runColourful(
                        bench, "A true colour of its own for every character", trueColourEach))
            return 1;
        if (wanted("blackswitch"))
            runBlackSwitch(bench);
        if (wanted("longlines") && !runLongLines(bench))
            return 1;
        if (wanted("latency"))
            runLatency(bench);
        if (wanted("plugin")) {
            runPlugIn(bench, false);
            runPlugIn(bench, true);
        }
    }
    if (wanted("idle"))
        runIdle();
    if (wanted("find"))
        runFind(cap);
    if (only == QLatin1String("threeplugin"))
        runThreePlugIn();
    // A window of its own with eight devices: run on its own (--only eightflood).
    if (only == QLatin1String("eightflood")
            && !runEightFlood(
                    cap, option(QStringLiteral("--seconds"), QStringLiteral("120")).toInt()))
        return 1;
    return 0;
}
