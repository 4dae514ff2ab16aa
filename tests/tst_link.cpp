#include "linkedwindow.h"
#include "testmain.h"

#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

class LinkTest : public QObject
{
    Q_OBJECT

private slots:
    void plugInConnectsAt110Baud8N1();
    void unplugDisconnectsAndReleasesThePort_data();
    void unplugDisconnectsAndReleasesThePort();
    void pauseClosesThePortAndReleaseReopensIt();
    void opensEveryPortWithTheExactDescription_data();
    void opensEveryPortWithTheExactDescription();
    void busyPortIsRetriedWithoutWritingToTheConsole();
    void tooltipSaysWhyAListedPortDoesNotOpen_data();
    void tooltipSaysWhyAListedPortDoesNotOpen();
    void linkDropsWhenItsPortIsUnlistedWhileAnotherStays();
    void pulledDeviceShowsDisconnectedWhileStillListed();
    void replugFasterThanOneTickLinksTheNewDevice();
    void fetchesTheListOnlyAfterAReport_data();
    void fetchesTheListOnlyAfterAReport();
    void seesAChangeOnceItIsReported_data();
    void seesAChangeOnceItIsReported();
    void withoutUdevFetchesAtEveryTick();
    void hangUpEndsTheLinkAtOnce();
    void deviceGoneWhileBytesWaitEndsTheLinkAtOnce();
    void unsentBytesAreDroppedWhenTheLinkEnds_data();
    void unsentBytesAreDroppedWhenTheLinkEnds();
    void failedReadAtOpenLeavesDisconnected();
    void aLinkThatEndsInsideABatchEndsAfterItsText();
};

void LinkTest::plugInConnectsAt110Baud8N1()
{
    LinkedWindow linked(false);
    QVERIFY(linked.device.isValid());
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QVERIFY(!linked.device.slaveOpen());

    linked.ports.set({linked.device.entry()});
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Connected"));
    QVERIFY(linked.device.slaveOpen());

    const termios tio = linked.device.lineSettings();
    QCOMPARE(cfgetispeed(&tio), speed_t(B110));
    QCOMPARE(cfgetospeed(&tio), speed_t(B110));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    linked.device.write("hello\n");
    QTRY_COMPARE(linked.payload(), QStringLiteral("hello\n"));
}

void LinkTest::unplugDisconnectsAndReleasesThePort_data()
{
    QTest::addColumn<bool>("pullDevice");
    QTest::newRow("unlisted") << false;
    QTest::newRow("unlisted and pulled") << true;
}

void LinkTest::unplugDisconnectsAndReleasesThePort()
{
    QFETCH(bool, pullDevice);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QCOMPARE(linked.device.descriptorsOnSlave(), 1);

    linked.ports.set({});
    if (pullDevice)
        linked.device.unplug();
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QTRY_COMPARE(linked.device.descriptorsOnSlave(), 0);
    if (!pullDevice)
        QVERIFY(!linked.device.slaveOpen());
}

void LinkTest::pauseClosesThePortAndReleaseReopensIt()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    MainWindow &window = linked.window;

    QTest::mouseClick(pauseButton(window), Qt::LeftButton);
    QVERIFY(pauseButton(window)->isChecked());
    QTRY_COMPARE(statusText(window), QStringLiteral("Disconnected"));
    QTRY_VERIFY(!linked.device.slaveOpen());
    QCOMPARE(descriptorsOn(linked.device.slavePath()), 0);

    QTest::mouseClick(pauseButton(window), Qt::LeftButton);
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    QVERIFY(linked.device.slaveOpen());
    QCOMPARE(pauseButton(window)->text(), QStringLiteral("Pause"));
    linked.device.write("back\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("back\n")));
}

void LinkTest::opensEveryPortWithTheExactDescription_data()
{
    // A device with the exact description is listed first; the second one is listed after it, and
    // opened too only if its description is the same.
    QTest::addColumn<QString>("secondDescription");
    QTest::addColumn<bool>("secondOpened");
    QTest::newRow("same description") << QStringLiteral("Vesk Virtual Com Port") << true;
    QTest::newRow("other case") << QStringLiteral("vesk virtual com port") << false;
    QTest::newRow("extra text") << QStringLiteral("Vesk Virtual Com Port (2)") << false;
    QTest::newRow("leading space") << QStringLiteral(" Vesk Virtual Com Port") << false;
    QTest::newRow("prefix only") << QStringLiteral("Vesk Virtual Com") << false;
    QTest::newRow("empty") << QString() << false;
}

void LinkTest::opensEveryPortWithTheExactDescription()
{
    QFETCH(QString, secondDescription);
    QFETCH(bool, secondOpened);
    PtyDevice first;
    PtyDevice second;
    FakePortList ports;
    ports.ports = {first.entry(), second.entry(secondDescription)};
    MainWindow window(&ports);
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    QVERIFY(first.slaveOpen());
    if (secondOpened)
        QTRY_VERIFY(second.slaveOpen());
    else
        QVERIFY(!second.slaveOpen());
}

void LinkTest::busyPortIsRetriedWithoutWritingToTheConsole()
{
    LinkedWindow linked(false);
    const PtyDevice &device = linked.device;
    MainWindow &window = linked.window;
    auto holder = std::make_unique<QSerialPort>(device.slavePath());
    QVERIFY(holder->open(QIODevice::ReadWrite));
    linked.ports.set({device.entry()});
    QTRY_COMPARE(statusText(window), QStringLiteral("Disconnected"));
    // Long enough for several attempts and for the separator clock to run out more than once.
    QTest::qWait(800);
    QCOMPARE(statusText(window), QStringLiteral("Disconnected"));
    QCOMPARE(consoleText(window), QString());
    QCOMPARE(descriptorsOn(device.slavePath()), 1);

    holder.reset();
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    QCOMPARE(descriptorsOn(device.slavePath()), 1);
}

void LinkTest::tooltipSaysWhyAListedPortDoesNotOpen_data()
{
    QTest::addColumn<bool>("nodeExists");
    QTest::addColumn<QString>("reason");
    QTest::newRow("held by another program") << true << QStringLiteral("in use by another program");
    QTest::newRow("node gone") << false << QStringLiteral("No such file or directory");
}

void LinkTest::tooltipSaysWhyAListedPortDoesNotOpen()
{
    QFETCH(bool, nodeExists);
    QFETCH(QString, reason);
    LinkedWindow linked(false);
    QStatusBar *statusBar = linked.window.statusBar();
    const QString node = nodeExists ? linked.device.slavePath() : QStringLiteral("/dev/ttyVESK9");
    std::unique_ptr<PortHolder> holder;
    if (nodeExists) {
        holder = std::make_unique<PortHolder>(node);
        QVERIFY(holder->isHolding());
    }
    linked.ports.set({{QStringLiteral("ttyVESK9"), node, QStringLiteral("Vesk Virtual Com Port"),
            QString()}});

    QTRY_VERIFY(!statusBar->toolTip().isEmpty());
    QCOMPARE(statusBar->toolTip(),
            node + QStringLiteral(": ") + reason
                    + QStringLiteral("\nSee Troubleshooting in the README or in man vesk-debug."));
    QCOMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QCOMPARE(linked.text(), QString());

    if (nodeExists)
        holder.reset();
    else
        linked.ports.set({linked.device.entry()});
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Connected"));
    QCOMPARE(statusBar->toolTip(), QString());
}

void LinkTest::linkDropsWhenItsPortIsUnlistedWhileAnotherStays()
{
    PtyDevice first;
    PtyDevice second;
    FakePortList ports;
    ports.ports = {first.entry(), second.entry()};
    MainWindow window(&ports);
    QTRY_VERIFY(first.slaveOpen() && second.slaveOpen());

    ports.set({first.entry()});
    QTRY_VERIFY(!second.slaveOpen());
    QVERIFY(first.slaveOpen());
    QCOMPARE(statusText(window), QStringLiteral("Connected"));
    first.write("first\n");
    QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("first\n")));
}

void LinkTest::pulledDeviceShowsDisconnectedWhileStillListed()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    MainWindow &window = linked.window;

    linked.device.unplug();
    QTRY_COMPARE(statusText(window), QStringLiteral("Disconnected"));
    QTRY_COMPARE(linked.device.descriptorsOnSlave(), 0);
    // Later ticks keep trying the listed but vanished node and stay disconnected.
    QTest::qWait(300);
    QCOMPARE(statusText(window), QStringLiteral("Disconnected"));
}

void LinkTest::replugFasterThanOneTickLinksTheNewDevice()
{
    // A stable name for the device, as udev gives a USB port, so that the list reads the same
    // before and after the device is pulled and plugged back. udev reports the removal and the
    // new device, but the list it makes the window fetch is the one it had: only the dead
    // descriptor can tell that the link must end.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stable = dir.filePath(QStringLiteral("ttyVESK0"));
    auto oldDevice = std::make_unique<PtyDevice>();
    QVERIFY(QFile::link(oldDevice->slavePath(), stable));

    FakePortList ports;
    ports.ports = {{QStringLiteral("ttyVESK0"), stable, QStringLiteral("Vesk Virtual Com Port"),
            QString()}};
    MainWindow window(&ports);
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    oldDevice->write("old\n");
    QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("old\n")));

    oldDevice->unplug();
    PtyDevice newDevice;
    QVERIFY(QFile::remove(stable));
    QVERIFY(QFile::link(newDevice.slavePath(), stable));
    ports.reportChange();

    QTRY_VERIFY(newDevice.slaveOpen());
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    newDevice.write("new\n");
    QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("new\n")));
    QCOMPARE(descriptorsOn(newDevice.slavePath()), 1);
}

void LinkTest::fetchesTheListOnlyAfterAReport_data()
{
    QTest::addColumn<bool>("deviceListed");
    QTest::newRow("no device") << false;
    QTest::newRow("linked") << true;
}

void LinkTest::fetchesTheListOnlyAfterAReport()
{
    QFETCH(bool, deviceListed);
    LinkedWindow linked(deviceListed);
    TickCounter counter(&linked.window);
    QTRY_COMPARE(statusText(linked.window),
            deviceListed ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
    QCOMPARE(linked.ports.fetches, 1);

    int from = counter.ticks;
    QTRY_VERIFY(counter.ticks >= from + 10);
    QCOMPARE(linked.ports.fetches, 1);

    linked.ports.reportChange();
    QTRY_COMPARE(linked.ports.fetches, 2);
    from = counter.ticks;
    QTRY_VERIFY(counter.ticks >= from + 5);
    QCOMPARE(linked.ports.fetches, 2);
    QCOMPARE(linked.isLinked(), deviceListed);
}

void LinkTest::seesAChangeOnceItIsReported_data()
{
    QTest::addColumn<bool>("listedBefore");
    QTest::addColumn<QString>("descriptionBefore");
    QTest::addColumn<bool>("listedAfter");
    QTest::addColumn<QString>("statusBefore");
    QTest::addColumn<QString>("statusAfter");
    const QString exact = QStringLiteral("Vesk Virtual Com Port");
    const QString connected = QStringLiteral("Connected");
    const QString disconnected = QStringLiteral("Disconnected");
    QTest::newRow("plug-in") << false << exact << true << disconnected << connected;
    QTest::newRow("unplug") << true << exact << false << connected << disconnected;
    QTest::newRow("description becomes exact")
            << true << QStringLiteral("Vesk Virtual Com") << true << disconnected << connected;
}

void LinkTest::seesAChangeOnceItIsReported()
{
    QFETCH(bool, listedBefore);
    QFETCH(QString, descriptionBefore);
    QFETCH(bool, listedAfter);
    QFETCH(QString, statusBefore);
    QFETCH(QString, statusAfter);
    LinkedWindow linked(false);
    TickCounter counter(&linked.window);
    if (listedBefore)
        linked.ports.ports = {linked.device.entry(descriptionBefore)};
    QTRY_COMPARE(statusText(linked.window), statusBefore);

    // Changed, but not reported yet: the window goes on with the list it has.
    linked.ports.ports.clear();
    if (listedAfter)
        linked.ports.ports = {linked.device.entry()};
    const int from = counter.ticks;
    QTRY_VERIFY(counter.ticks >= from + 5);
    QCOMPARE(statusText(linked.window), statusBefore);

    linked.ports.reportChange();
    QTRY_COMPARE(statusText(linked.window), statusAfter);
}

void LinkTest::withoutUdevFetchesAtEveryTick()
{
    LinkedWindow linked(false);
    linked.ports.udevRunning = false;
    TickCounter counter(&linked.window);
    QTRY_VERIFY(counter.ticks >= 10);
    QCOMPARE(linked.ports.fetches, counter.ticks);

    linked.ports.ports = {linked.device.entry()}; // no report
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Connected"));
    QCOMPARE(linked.ports.fetches, counter.ticks);
}

void LinkTest::hangUpEndsTheLinkAtOnce()
{
    // What the kernel does to the tty of a USB device that is pulled: every open descriptor of it
    // is hung up. The pseudo-terminal stays, so the window links again at a later tick.
    if (geteuid() != 0)
        QSKIP("hanging up a tty needs root");
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QSignalSpy status(linked.window.statusBar(), &QStatusBar::messageChanged);
    QVERIFY(status.isValid());

    const int fd = ::open(qPrintable(linked.device.slavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(::ioctl(fd, TIOCVHANGUP), 0);

    QTRY_VERIFY(!status.isEmpty());
    QCOMPARE(status.first().first().toString(), QStringLiteral("Disconnected"));
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Connected"));
    linked.device.write("after\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("after\n")));
}

void LinkTest::deviceGoneWhileBytesWaitEndsTheLinkAtOnce()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    typeUntilBytesWait(linked.window);
    QVERIFY(linked.port()->bytesToWrite() > 0);

    linked.device.unplug();
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QTRY_COMPARE(linked.device.descriptorsOnSlave(), 0);
}

void LinkTest::unsentBytesAreDroppedWhenTheLinkEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("paused") << QStringLiteral("paused");
    QTest::newRow("unlisted") << QStringLiteral("unlisted");
    QTest::newRow("window closed") << QStringLiteral("window closed");
}

void LinkTest::unsentBytesAreDroppedWhenTheLinkEnds()
{
    // Closing a tty waits for its unsent output to go out, for up to 30 s on a USB or UART port
    // whose device has stopped reading. The window drops that output before it closes, so the
    // bytes that waited never reach the device afterwards. A pseudo-terminal does not wait on
    // close, but it shows whether the output was dropped: only what the device's side had
    // already taken into its line discipline is left for it to read, at most 4095 bytes, which
    // flushing the program's side does not reach.
    QFETCH(QString, how);
    PtyDevice device;
    FakePortList ports;
    ports.ports = {device.entry()};
    auto window = std::make_unique<MainWindow>(&ports);
    window->show();
    QTRY_COMPARE(statusText(*window), QStringLiteral("Connected"));
    typeUntilBytesWait(*window);
    QVERIFY(openPortOf(*window)->bytesToWrite() > 0);

    if (how == QLatin1String("paused"))
        pauseButton(*window)->click();
    else if (how == QLatin1String("unlisted"))
        ports.set({});
    else
        window.reset();
    QTRY_VERIFY(!device.slaveOpen());
    const QByteArray left = device.readAll();
    QVERIFY2(left.size() <= 4095, qPrintable(QString::number(left.size())));
}

namespace {

// Reads from the device's tty that fail on demand. A read from one's controlling terminal while in
// the background fails with EIO when SIGTTIN is ignored, the way a read from a device pulled in
// the middle of it does, while the device stays listed. The tty becomes this process's
// controlling terminal, and another process group waits to be put in the foreground.
class FailingReads
{
public:
    explicit FailingReads(const QString &slave)
        : ctty(::open(QFile::encodeName(slave).constData(), O_RDWR | O_NONBLOCK))
    {
        if (ctty < 0 || ::ioctl(ctty, TIOCSCTTY, 0) != 0)
            return;
        foreground = fork();
        if (foreground == 0) {
            setpgid(0, 0);
            pause();
            _exit(0);
        }
        if (foreground > 0)
            setpgid(foreground, foreground);
        std::signal(SIGTTIN, SIG_IGN);
        std::signal(SIGTTOU, SIG_IGN);
    }
    ~FailingReads()
    {
        // Given up while the other group is in the foreground, so the hang-up signal goes there.
        if (ctty >= 0) {
            ::ioctl(ctty, TIOCNOTTY);
            ::close(ctty);
        }
        if (foreground > 0) {
            kill(foreground, SIGKILL);
            waitpid(foreground, nullptr, 0);
        }
        std::signal(SIGTTIN, SIG_DFL);
        std::signal(SIGTTOU, SIG_DFL);
    }
    FailingReads(const FailingReads &) = delete;
    FailingReads &operator=(const FailingReads &) = delete;

    bool isValid() const { return ctty >= 0 && foreground > 0; }
    // Every read from now on fails.
    bool start() { return tcsetpgrp(ctty, foreground) == 0; }

private:
    int ctty;
    pid_t foreground = -1;
};

} // namespace

void LinkTest::failedReadAtOpenLeavesDisconnected()
{
    LinkedWindow linked(false);
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    FailingReads failing(linked.device.slavePath());
    QVERIFY(failing.isValid());
    QVERIFY(failing.start());

    QSignalSpy status(linked.window.statusBar(), &QStatusBar::messageChanged);
    QVERIFY(status.isValid());
    linked.device.write("waiting at the open\n");
    linked.ports.set({linked.device.entry()});
    QTRY_VERIFY(!status.isEmpty()); // the first attempt is made
    // Reads that fail end the link within a few turns, before a press on Pause could say
    // "Disconnected".
    QTRY_COMPARE(status.last().first().toString(), QStringLiteral("Disconnected"));
    QCOMPARE(statusText(linked.window), QStringLiteral("Disconnected"));

    pauseButton(linked.window)->click();
    QTest::qWait(300); // ticks while paused leave the status as the last attempt left it
    QCOMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QCOMPARE(descriptorsOn(linked.device.slavePath()), 1); // only the test's own
}

// The read that fails ends a batch of reads: what the batch read before it goes into the console
// first, then the escape sequence the link left unfinished.
void LinkTest::aLinkThatEndsInsideABatchEndsAfterItsText()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    FailingReads failing(linked.device.slavePath());
    QVERIFY(failing.isValid());
    QSerialPort *port = linked.port();

    // The batch's first read is taken in, but the news of it held back for now.
    const QByteArray first = "ok \x1b[31mred\x1b[3";
    port->blockSignals(true);
    linked.device.write(first);
    QTRY_COMPARE(port->bytesAvailable(), qint64(first.size()));
    port->blockSignals(false);

    // More waits, and reading it fails.
    QVERIFY(failing.start());
    linked.device.write("more");
    pollfd readable{port->handle(), POLLIN, 0};
    QCOMPARE(::poll(&readable, 1, 5000), 1);
    QVERIFY(QMetaObject::invokeMethod(port, "readyRead"));

    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QCOMPARE(linked.payload(), QStringLiteral("ok red\x1b[3"));
    QCOMPARE(describedConsole(linked.window), QStringLiteral("ok {fg AA0000}red\x1b[3"));
}

int main(int argc, char *argv[])
{
    holdPortIfAsked(argc, argv);
    // One test needs the device's tty as this process's controlling terminal, which takes a
    // session of its own; a process group leader cannot start one, its child can.
    if (getpid() == getpgrp()) {
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
    setsid();
    prepareTestApplication();
    QApplication app(argc, argv);
    LinkTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_link.moc"
