// The system's port list and udev's reports of changes to it, for real: a udev monitor on a
// netlink socket, in a network and mount namespace of this test's own, where the test plays udev
// by sending it reports as udev does.
#include "link/portlist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The hash udev puts in its reports so that a monitor's socket filter can pick them in the
// kernel (MurmurHash2, starting from 0).
quint32 subsystemHash(const QByteArray &text)
{
    const quint32 m = 0x5bd1e995;
    quint32 h = quint32(text.size());
    const auto *data = reinterpret_cast<const uchar *>(text.constData());
    int len = int(text.size());
    for (; len >= 4; data += 4, len -= 4) {
        quint32 k = quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16
                | quint32(data[3]) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (len) {
    case 3:
        h ^= quint32(data[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= quint32(data[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// Plays udev: sends device reports to udev's netlink group, in the format its monitors read.
class FakeUdev
{
public:
    FakeUdev()
        : fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT))
    { }
    ~FakeUdev() { ::close(fd); }
    FakeUdev(const FakeUdev &) = delete;
    FakeUdev &operator=(const FakeUdev &) = delete;

    bool report(const QByteArray &action, const QByteArray &subsystem, const QByteArray &name)
    {
        struct Header
        {
            char prefix[8] = "libudev";
            quint32 magic = qToBigEndian(0xfeedcafeU);
            quint32 headerSize = sizeof(Header);
            quint32 propertiesOffset = sizeof(Header);
            quint32 propertiesLength = 0;
            quint32 subsystemHash = 0;
            quint32 devtypeHash = 0;
            quint32 tagBloomHigh = 0;
            quint32 tagBloomLow = 0;
        } header;
        const QByteArray properties = "ACTION=" + action + '\0' + "DEVPATH=/devices/virtual/"
                + subsystem + '/' + name + '\0' + "SUBSYSTEM=" + subsystem + '\0' + "DEVNAME=/dev/"
                + name + '\0' + "SEQNUM=" + QByteArray::number(++sequence) + '\0';
        header.propertiesLength = quint32(properties.size());
        header.subsystemHash = qToBigEndian(subsystemHash(subsystem));
        const QByteArray message
                = QByteArray(reinterpret_cast<const char *>(&header), sizeof header) + properties;

        sockaddr_nl udevGroup{};
        udevGroup.nl_family = AF_NETLINK;
        udevGroup.nl_groups = 2;
        return sendto(fd, message.constData(), size_t(message.size()), 0,
                       reinterpret_cast<const sockaddr *>(&udevGroup), sizeof udevGroup)
                == message.size();
    }

    // Shrinks the receive buffer of every other uevent socket of this process (the monitor's),
    // so that a burst of reports overflows it as a large one does on a busy machine.
    void shrinkListeners()
    {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const int other = name.toInt();
            int protocol = -1;
            socklen_t length = sizeof protocol;
            if (other == fd || getsockopt(other, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0
                    || protocol != NETLINK_KOBJECT_UEVENT)
                continue;
            const int size = 4096;
            setsockopt(other, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        }
    }

private:
    int fd;
    int sequence = 0;
};

QString setUpError;

// A namespace in which this process has a network of its own, so that no report reaches the
// machine's real udev listeners, and a /run of its own, where the test says whether udev runs.
bool enterNamespaces()
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        setUpError = QStringLiteral("unshare: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0) {
        setUpError = QStringLiteral("mount: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return QDir().mkpath(QStringLiteral("/run/udev"));
}

void setUdevRunning(bool running)
{
    QFile control(QStringLiteral("/run/udev/control"));
    if (running)
        control.open(QIODevice::WriteOnly);
    else
        control.remove();
}

} // namespace

class PortListTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutUdevTheListIsFetchedEveryTime();
    void reportsOfTtyDevicesMeanTheListChanged();
    void anOverflowIsDrainedAndReportsKeepComing();
};

void PortListTest::initTestCase()
{
    if (!setUpError.isEmpty())
        QSKIP(qPrintable(
                QStringLiteral("needs namespaces of its own (run as root): ") + setUpError));
}

void PortListTest::withoutUdevTheListIsFetchedEveryTime()
{
    setUdevRunning(false);
    SystemPortList ports;
    QVERIFY(!ports.reportsChanges());
}

void PortListTest::reportsOfTtyDevicesMeanTheListChanged()
{
    setUdevRunning(true);
    SystemPortList ports;
    QVERIFY(ports.reportsChanges());
    QSignalSpy changed(&ports, &PortList::changed);
    QVERIFY(changed.isValid());
    FakeUdev udev;

    QVERIFY(udev.report("add", "tty", "ttyACM0"));
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(udev.report("change", "tty", "ttyACM0"));
    QVERIFY(udev.report("remove", "tty", "ttyACM0"));
    QTRY_COMPARE(changed.count(), 3);

    // Other kinds of device do not wake the window; a tty after them does.
    QVERIFY(udev.report("add", "block", "sdb"));
    QVERIFY(udev.report("add", "usb", "1-1"));
    QVERIFY(udev.report("add", "tty", "ttyUSB0"));
    QTRY_COMPARE(changed.count(), 4);
    QTest::qWait(50);
    QCOMPARE(changed.count(), 4);
}

// The kernel drops reports only when the monitor's socket is full of them, and every one of those
// already means a change, so what matters after an overflow is that the socket is drained, nothing
// spins and later reports are still seen.
void PortListTest::anOverflowIsDrainedAndReportsKeepComing()
{
    setUdevRunning(true);
    SystemPortList ports;
    QVERIFY(ports.reportsChanges());
    QSignalSpy changed(&ports, &PortList::changed);
    FakeUdev udev;
    udev.shrinkListeners();

    // Far more reports than the monitor's socket holds, sent before it is read: the kernel drops
    // some and tells the monitor so.
    const int sent = 1000;
    for (int i = 0; i < sent; ++i)
        QVERIFY(udev.report("add", "tty", "ttyACM" + QByteArray::number(i)));
    QTRY_VERIFY(changed.count() > 0);
    QCoreApplication::processEvents();
    const int afterBurst = changed.count();
    QVERIFY2(afterBurst < sent, qPrintable(QStringLiteral("%1 of %2").arg(afterBurst).arg(sent)));

    // Everything was taken: the descriptor stays quiet until the next report, which is seen.
    QTest::qWait(100);
    QCOMPARE(changed.count(), afterBurst);
    QVERIFY(ports.reportsChanges());
    QVERIFY(udev.report("remove", "tty", "ttyACM0"));
    QTRY_COMPARE(changed.count(), afterBurst + 1);
}

int main(int argc, char *argv[])
{
    // Before any thread exists: a process with threads cannot leave its mount namespace.
    enterNamespaces();
    QCoreApplication app(argc, argv);
    PortListTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_portlist.moc"
