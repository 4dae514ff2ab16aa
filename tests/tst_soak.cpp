// Plugs, pulls, replugs, pauses and busies several devices in a random mix while they talk and
// the user moves between their tabs, checking after every step that every device's link is what
// it should be, that each device's text is in its own tab, and that nothing leaks.
//
// SOAK_CYCLES sets the number of steps (default 200; tools/soak runs 2,000).
#include "devicetabs.h"
#include "linkedwindow.h"
#include "testmain.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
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
// same entry in the list, with a new pseudo-terminal behind it. Every other device has a serial
// number, so that devices known by it and devices known by their port mix.
struct Device
{
    std::unique_ptr<PtyDevice> pty = std::make_unique<PtyDevice>();
    QString name;
    QString link;
    QString serial;

    Device(const QTemporaryDir &dir, int number)
        : name(QStringLiteral("ttyVESK%1").arg(number))
        , link(dir.filePath(name))
        , serial(number % 2 ? QStringLiteral("SN%1").arg(number) : QString())
    {
        QFile::link(pty->slavePath(), link);
    }
    ~Device() { QFile::remove(link); }
    PortEntry entry() const { return {name, link, description, serial}; }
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
    const PortEntry busy{QStringLiteral("ttyBUSY"), busyPty.slavePath(), description, QString()};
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
        auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
        QVERIFY(tabs);

        // Every device listed is linked, each by one descriptor, but the one whose tab was shown
        // when Pause was pressed; the busy port is only tried.
        QString paused;
        const auto linksAreAsExpected = [&] {
            if (descriptorsOn(busy.systemLocation) != 0)
                return false;
            int linked = 0;
            for (const auto &device : devices) {
                const int expected = device->name == paused ? 0 : 1;
                if (descriptorsOn(device->pty->slavePath()) != expected)
                    return false;
                linked += expected;
            }
            const QString shown
                    = tabs->tabText(tabs->currentIndex()).section(QLatin1Char(' '), 0, 0);
            const bool shownLinked = std::any_of(devices.begin(), devices.end(),
                    [&](const auto &device) { return device->name == shown && shown != paused; });
            return statusText(window)
                    == (shownLinked ? QLatin1String("Connected") : QLatin1String("Disconnected"))
                    && tabs->count()
                    <= DeviceTabs::maxTabs + (linked > DeviceTabs::maxTabs ? 1 : 0);
        };

        QRandomGenerator random(20261216);
        // What each device said on a settled link, to be found in its console at the end.
        QHash<QString, QStringList> sent;
        QByteArray burst;
        for (int i = 0; i < 40; ++i)
            burst += "streaming line " + QByteArray::number(i) + " of a burst\n";

        for (int cycle = 0; cycle < cycles; ++cycle) {
            // The linked devices are talking when the step happens.
            for (const auto &device : devices) {
                if (device->name != paused)
                    device->pty->write(burst);
            }

            QByteArray step;
            switch (random.bounded(8)) {
            case 0:
            case 1:
                step = "plug in";
                if (devices.size() < 4) {
                    devices.push_back(std::make_unique<Device>(dir, nextNumber++));
                    relist();
                }
                break;
            case 2:
                step = "unplug";
                if (!devices.empty()) {
                    devices.erase(devices.begin() + random.bounded(int(devices.size())));
                    relist();
                }
                break;
            case 3:
                step = "replug faster than a tick";
                if (!devices.empty()) {
                    devices[size_t(random.bounded(int(devices.size())))]->replug();
                    ports.reportChange(); // udev reports the removal and the new device
                }
                break;
            case 4:
                step = "pause and release";
                paused = tabs->tabText(tabs->currentIndex()).section(QLatin1Char(' '), 0, 0);
                pause->click();
                QVERIFY2(QTest::qWaitFor(linksAreAsExpected, 5000), "not released while paused");
                pause->click();
                paused.clear();
                break;
            case 5:
                step = "busy port listed or unlisted";
                busyListed = !busyListed;
                relist();
                break;
            case 6:
                step = "another tab shown";
                QTest::sendKeyEvent(QTest::Click, focusedIn(window), Qt::Key_PageDown, QString(),
                        Qt::ControlModifier | Qt::ShiftModifier);
                break;
            default:
                step = "stream";
                break;
            }

            const bool settled = QTest::qWaitFor(linksAreAsExpected, 5000);
            QVERIFY2(settled,
                    QByteArray("cycle " + QByteArray::number(cycle) + ", after " + step
                            + ": status " + statusText(window).toLatin1())
                            .constData());

            for (const auto &device : devices) {
                const QString line = QStringLiteral("cycle %1 after %2 to %3")
                                             .arg(cycle)
                                             .arg(QString::fromLatin1(step), device->name);
                device->pty->write(line.toLatin1() + '\n');
                QVERIFY2(QTest::qWaitFor(
                                 [&] {
                                     return consoleEndsWith(consoleFor(window, device->name),
                                             line + QLatin1Char('\n'));
                                 },
                                 5000),
                        qPrintable(line));
                sent[device->name].append(line);
            }
        }

        // Everything a device sent on a settled link is in its console, in order, however its
        // link went and came back; the tabs closed past the most there may be took theirs.
        int checked = 0;
        for (auto each = sent.cbegin(); each != sent.cend(); ++each) {
            Console *view = consoleFor(window, each.key());
            if (!view)
                continue;
            const QString text = withoutSeparators(textOf(view->scrollback()));
            int from = 0;
            for (const QString &line : each.value()) {
                const int at = text.indexOf(line + QLatin1Char('\n'), from);
                QVERIFY2(at >= 0, qPrintable(line));
                from = at + line.size();
                ++checked;
            }
        }
        qInfo("%d cycles, %d devices, %d lines checked, %d tabs at the end, peak resident memory "
              "%s",
                cycles, nextNumber, checked, tabs->count(), peakResident().constData());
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
