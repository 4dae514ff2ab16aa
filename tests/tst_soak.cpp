// Plugs, pulls, replugs, pauses and busies devices in a random mix while they talk, checking after
// every step that the window's link is what it should be and that nothing leaks.
//
// SOAK_CYCLES sets the number of steps (default 200; tools/soak runs 2,000).
#include "linkedwindow.h"
#include "testmain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const QString description = QStringLiteral("Vesk Virtual Com Port");

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                       .entryList(QDir::System | QDir::NoDotAndDotDot)
                       .size());
}

QByteArray peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed();
    }
    return "?";
}

// A device under a stable name, as udev gives a USB port: pulled and plugged back it is the
// same entry in the list, with a new pseudo-terminal behind it.
struct Device
{
    std::unique_ptr<PtyDevice> pty = std::make_unique<PtyDevice>();
    QString name;
    QString link;

    Device(const QTemporaryDir &dir, int number)
        : name(QStringLiteral("ttyVESK%1").arg(number))
        , link(dir.filePath(name))
    {
        QFile::link(pty->slavePath(), link);
    }
    ~Device() { QFile::remove(link); }
    PortEntry entry() const { return {name, link, description}; }
    void replug()
    {
        pty = std::make_unique<PtyDevice>(); // the old one closes after the new one is made
        QFile::remove(link);
        QFile::link(pty->slavePath(), link);
    }
};

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void plugPullPauseAndBusyForManyCycles();
};

void SoakTest::plugPullPauseAndBusyForManyCycles()
{
    const int cycles = qEnvironmentVariableIsSet("SOAK_CYCLES")
            ? qEnvironmentVariableIntValue("SOAK_CYCLES")
            : 200;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // A port that cannot be opened: another live process holds it.
    PtyDevice busyPty;
    PortHolder holder(busyPty.slavePath());
    QVERIFY(holder.isHolding());
    const PortEntry busy{QStringLiteral("ttyBUSY"), busyPty.slavePath(), description};
    {
        // Qt opens a few descriptors of its own once, with the first window and port; they are
        // not the window's to close, so the count starts after them.
        LinkedWindow linked;
        QVERIFY(linked.waitUntilLinked());
        linked.device.write("warming up\n");
        QTest::qWait(200);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int descriptorsBefore = openDescriptors();

    {
        std::vector<std::unique_ptr<Device>> devices;
        bool busyListed = false;
        int nextNumber = 0;
        FakePortList ports;
        const auto relist = [&] {
            QList<PortEntry> listed;
            for (const auto &device : devices)
                listed.append(device->entry());
            if (busyListed)
                listed.append(busy);
            ports.set(listed);
        };
        MainWindow window(&ports);
        window.show();
        QPushButton *pause = pauseButton(window);

        Device *linked = nullptr; // the device the window should be linked to
        const auto expectLinkToLastListed = [&] {
            linked = nullptr;
            if (!ports.ports.isEmpty() && ports.ports.last().systemLocation != busy.systemLocation)
                linked = devices.back().get();
        };
        const auto linkIsAsExpected = [&] {
            int ours = 0;
            for (const auto &device : devices)
                ours += descriptorsOn(device->pty->slavePath());
            ours += descriptorsOn(busy.systemLocation);
            if (!linked)
                return ours == 0 && statusText(window) == QLatin1String("Disconnected");
            return ours == 1 && descriptorsOn(linked->pty->slavePath()) == 1
                    && statusText(window) == QLatin1String("Connected");
        };

        QRandomGenerator random(20261216);
        QStringList sentWhileLinked;
        QByteArray burst;
        for (int i = 0; i < 40; ++i)
            burst += "streaming line " + QByteArray::number(i) + " of a burst\n";

        for (int cycle = 0; cycle < cycles; ++cycle) {
            // The linked device is talking when the step happens.
            if (linked)
                linked->pty->write(burst);

            QByteArray step;
            switch (random.bounded(7)) {
            case 0:
            case 1:
                step = "plug in";
                if (devices.size() < 3) {
                    devices.push_back(std::make_unique<Device>(dir, nextNumber++));
                    relist();
                    if (!linked)
                        expectLinkToLastListed();
                }
                break;
            case 2:
                step = "unplug";
                if (!devices.empty()) {
                    const auto victim = devices.begin() + random.bounded(int(devices.size()));
                    const bool wasLinked = victim->get() == linked;
                    devices.erase(victim);
                    relist();
                    if (wasLinked || !linked)
                        expectLinkToLastListed();
                }
                break;
            case 3:
                step = "replug faster than a tick";
                if (!devices.empty()) {
                    Device *device = devices[size_t(random.bounded(int(devices.size())))].get();
                    device->replug();
                    ports.reportChange(); // udev reports the removal and the new device
                    if (device == linked)
                        expectLinkToLastListed();
                }
                break;
            case 4:
                step = "pause and release";
                pause->click();
                linked = nullptr;
                QVERIFY2(QTest::qWaitFor(linkIsAsExpected, 5000), "not released while paused");
                pause->click();
                expectLinkToLastListed();
                break;
            case 5:
                step = "busy port listed or unlisted";
                busyListed = !busyListed;
                relist();
                if (!linked)
                    expectLinkToLastListed();
                break;
            default:
                step = "stream";
                break;
            }

            const bool settled = QTest::qWaitFor(linkIsAsExpected, 5000);
            QVERIFY2(settled,
                    QByteArray("cycle " + QByteArray::number(cycle) + ", after " + step
                            + ": status " + statusText(window).toLatin1())
                            .constData());

            if (linked) {
                const QString line = QStringLiteral("cycle %1 after %2")
                                             .arg(cycle)
                                             .arg(QString::fromLatin1(step));
                linked->pty->write(line.toLatin1() + '\n');
                QVERIFY2(QTest::qWaitFor(
                                 [&] { return consoleEndsWith(window, line + QLatin1Char('\n')); },
                                 5000),
                        qPrintable(line));
                sentWhileLinked.append(line);
            }
        }

        // Everything sent on a settled link is in the console, in order.
        const QString text = withoutSeparators(consoleText(window));
        int from = 0;
        for (const QString &line : sentWhileLinked) {
            const int at = text.indexOf(line + QLatin1Char('\n'), from);
            QVERIFY2(at >= 0, qPrintable(line));
            from = at + line.size();
        }
        qInfo("%d cycles, %d lines checked, peak resident memory %s", cycles,
                int(sentWhileLinked.size()), peakResident().constData());
    }

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int descriptorsAfter = openDescriptors();
    qInfo("descriptors: %d before, %d after", descriptorsBefore, descriptorsAfter);
    QCOMPARE(descriptorsAfter, descriptorsBefore);
}

int main(int argc, char *argv[])
{
    holdPortIfAsked(argc, argv);
    prepareTestApplication();
    QApplication app(argc, argv);
    SoakTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soak.moc"
