// Several devices at once: each in a tab of its own, with its own link, keys, Pause, text and log,
// told apart by its serial number or, where that does not tell them apart, by its port.
#include "devicetabs.h"
#include "linkedwindow.h"
#include "testmain.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <memory>
#include <vector>

class DevicesTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyDeviceIsLinkedInATabOfItsOwn();
    void oneDeviceLooksAsIfThereWereNoTabs();
    void keysAndPauseActOnTheShownDeviceOnly();
    void aPulledDeviceKeepsItsTabAndComesBackToIt();
    void devicesTheSerialNumberDoesNotTellApartAreToldByPort_data();
    void devicesTheSerialNumberDoesNotTellApartAreToldByPort();
    void aCloneLeavesTheFirstDeviceInItsTab_data();
    void aCloneLeavesTheFirstDeviceInItsTab();
    void aDeviceBehindIsToldTheScreensSize();
    void idleDevicesChangeNothingInTheTabs();
    void aHostileSerialNumberGivesASafeTitleAndFileName_data();
    void aHostileSerialNumberGivesASafeTitleAndFileName();
    void eachDeviceLogsToAFileOfItsOwn();
    void pastSixteenTabsTheOldestAwayCloses();
    void holdingTheCloseKeyClosesOneTab();
    void closingTheLastTabLeavesOneWaiting();
    void everyDeviceIsDrainedWhileAllFlood();

private:
    std::unique_ptr<QTemporaryDir> state;
};

namespace {

const QString description = QStringLiteral("Vesk Virtual Com Port");

QTabWidget *tabsOf(MainWindow &window)
{
    return window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
}

QString textFor(MainWindow &window, const PtyDevice &device)
{
    Console *view = consoleFor(window, device.entry().portName);
    return view ? withoutSeparators(textOf(view->scrollback())) : QStringLiteral("no tab");
}

QStringList titles(MainWindow &window)
{
    QStringList out;
    const QTabWidget *tabs = tabsOf(window);
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}

// The close button of the tab, where the style puts it.
QWidget *closeButton(MainWindow &window, int index)
{
    QTabBar *bar = tabsOf(window)->tabBar();
    const auto side = QTabBar::ButtonPosition(
            bar->style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, bar));
    return bar->tabButton(index, side);
}

// Counts the events of one type a widget gets.
class EventCounter : public QObject
{
public:
    EventCounter(QObject *watched, QEvent::Type type, int *count)
        : type(type)
        , count(count)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == type)
            ++*count;
        return false;
    }

private:
    const QEvent::Type type;
    int *const count;
};

QStringList logFiles(const QTemporaryDir &state)
{
    return QDir(state.filePath(QStringLiteral("vesk-debug/logs")))
            .entryList({QStringLiteral("*")}, QDir::Files, QDir::Name);
}

QString logContents(const QTemporaryDir &state, const QString &name)
{
    QFile file(state.filePath(QStringLiteral("vesk-debug/logs/") + name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A device at a stable name, as udev gives a USB port, so that a device pulled and plugged back is
// listed at the same port.
struct DeviceAtPort
{
    DeviceAtPort(const QTemporaryDir &dir, const QString &name, const QString &serial)
        : node(dir.filePath(name))
        , entry{name, node, description, serial}
    {
        plug();
    }
    bool plug()
    {
        device = std::make_unique<PtyDevice>();
        QFile::remove(node);
        return QFile::link(device->slavePath(), node);
    }

    const QString node;
    const PortEntry entry;
    std::unique_ptr<PtyDevice> device;
};

// Pulls the device, plugged back as the list then shows: it goes on in its tab, which it
// shares with no other.
void pullAndPlugBack(MainWindow &window, FakePortList &ports, const QList<PortEntry> &without,
        const QList<PortEntry> &with, DeviceAtPort &pulled, const QString &before)
{
    Console *view = consoleFor(window, pulled.entry.portName);
    QVERIFY(view);
    const int tabs = tabsOf(window)->count();
    ports.set(without);
    pulled.device->unplug();
    QTRY_VERIFY(titles(window).at(0).endsWith(QStringLiteral("(Disconnected)")));
    QVERIFY(pulled.plug());
    ports.set(with);
    QTRY_VERIFY(pulled.device->slaveOpen());
    pulled.device->write("back\n");
    QTRY_COMPARE(withoutSeparators(textOf(view->scrollback())), before + QStringLiteral("back\n"));
    QCOMPARE(tabsOf(window)->count(), tabs);
}

// Three devices with serial numbers of their own, listed at once.
struct ThreeDevices
{
    ThreeDevices()
        : window(&ports)
    {
        ports.ports = {devices[0].entry(description, QStringLiteral("A1")),
                devices[1].entry(description, QStringLiteral("B2")),
                devices[2].entry(description, QStringLiteral("C3"))};
        window.show();
    }
    bool allLinked() const
    {
        return devices[0].slaveOpen() && devices[1].slaveOpen() && devices[2].slaveOpen();
    }
    Console *consoleOf(int i) { return consoleFor(window, devices[i].entry().portName); }

    PtyDevice devices[3];
    FakePortList ports;
    MainWindow window;
};

} // namespace

void DevicesTest::init()
{
    state = std::make_unique<QTemporaryDir>();
    QVERIFY(state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
}

// Each device's text goes to its own tab, titled by its port and serial number; the first device's
// tab is shown, and the others come in behind it.
void DevicesTest::everyDeviceIsLinkedInATabOfItsOwn()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    for (int i = 0; i < 3; ++i)
        three.devices[i].write("from device " + QByteArray::number(i) + "\n");
    for (int i = 0; i < 3; ++i) {
        QTRY_COMPARE(
                textFor(three.window, three.devices[i]), QStringLiteral("from device %1\n").arg(i));
    }
    const QStringList expected{three.devices[0].entry().portName + QStringLiteral(" A1"),
            three.devices[1].entry().portName + QStringLiteral(" B2"),
            three.devices[2].entry().portName + QStringLiteral(" C3")};
    QCOMPARE(titles(three.window), expected);
    QTabWidget *tabs = tabsOf(three.window);
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->tabBar()->isVisible());
    QVERIFY(tabs->documentMode());
    for (int i = 0; i < 3; ++i)
        QVERIFY(!closeButton(three.window, i) || !closeButton(three.window, i)->isVisible());
    QCOMPARE(statusText(three.window), QStringLiteral("Connected"));
}

void DevicesTest::oneDeviceLooksAsIfThereWereNoTabs()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QTabWidget *tabs = tabsOf(linked.window);
    QCOMPARE(tabs->count(), 1);
    QVERIFY(!tabs->tabBar()->isVisible());
    QCOMPARE(console(linked.window)->objectName(), QStringLiteral("textEdit"));
}

// Keys go to the shown device alone; Ctrl+Shift+PageUp and PageDown move between the tabs, plain
// Ctrl+PageDown still goes to the device. Pause shows and sets the shown device's own state.
void DevicesTest::keysAndPauseActOnTheShownDeviceOnly()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    MainWindow &window = three.window;
    QTabWidget *tabs = tabsOf(window);
    QByteArray got[3];
    const auto gather = [&] {
        for (int i = 0; i < 3; ++i)
            got[i] += three.devices[i].readAll();
    };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const QString &text) {
        QTest::sendKeyEvent(QTest::Click, focusedIn(window), key, text, modifiers);
    };

    press(Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    press(Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier, QString());
    QCOMPARE(tabs->currentIndex(), 1);
    press(Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    press(Qt::Key_PageDown, Qt::ControlModifier, QString());
    press(Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier, QString());
    press(Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier, QString());
    QCOMPARE(tabs->currentIndex(), 2); // round from the first to the last
    press(Qt::Key_C, Qt::NoModifier, QStringLiteral("c"));
    QTRY_VERIFY((gather(), got[2] == "c"));
    QTRY_COMPARE((gather(), got[0]), QByteArray("a"));
    QTRY_COMPARE((gather(), got[1]), QByteArray("b\x1b[6;5~"));

    // Pause the third; the others stay linked, and the button follows the tab shown.
    QPushButton *pause = pauseButton(window);
    QSignalSpy clicks(pause, &QPushButton::clicked);
    pause->click();
    QTRY_VERIFY(!three.devices[2].slaveOpen());
    QCOMPARE(statusText(window), QStringLiteral("Disconnected"));
    press(Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier, QString());
    QVERIFY(!pause->isChecked());
    QCOMPARE(statusText(window), QStringLiteral("Connected"));
    press(Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier, QString());
    QVERIFY(pause->isChecked());
    QCOMPARE(clicks.count(), 1); // switching set the button without clicking it
    TickCounter ticks(&window);
    QTRY_VERIFY(ticks.ticks >= 3);
    QVERIFY(three.devices[0].slaveOpen() && three.devices[1].slaveOpen());
    QVERIFY(!three.devices[2].slaveOpen());
    pause->click();
    QTRY_VERIFY(three.devices[2].slaveOpen());

    // CLR empties the shown console alone.
    three.devices[0].write("kept\n");
    three.devices[2].write("cleared\n");
    QTRY_COMPARE(textFor(window, three.devices[2]), QStringLiteral("cleared\n"));
    QTRY_COMPARE(textFor(window, three.devices[0]), QStringLiteral("kept\n"));
    clrButton(window)->click();
    QCOMPARE(textFor(window, three.devices[2]), QString());
    QCOMPARE(textFor(window, three.devices[0]), QStringLiteral("kept\n"));
}

// A device that goes keeps its tab and text, marked as away with a close button; the others stay
// linked. Plugged back, at another port even, it goes on in the same tab.
void DevicesTest::aPulledDeviceKeepsItsTabAndComesBackToIt()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    MainWindow &window = three.window;
    three.devices[1].write("before\n");
    QTRY_COMPARE(textFor(window, three.devices[1]), QStringLiteral("before\n"));
    const QString oldPort = three.devices[1].entry().portName;

    three.ports.set({three.ports.ports.at(0), three.ports.ports.at(2)});
    three.devices[1].unplug();
    QTRY_COMPARE(titles(window).at(1), oldPort + QStringLiteral(" B2 (Disconnected)"));
    QVERIFY(closeButton(window, 1) && closeButton(window, 1)->isVisible());
    QVERIFY(three.devices[0].slaveOpen() && three.devices[2].slaveOpen());
    QCOMPARE(textFor(window, three.devices[1]), QStringLiteral("before\n"));

    PtyDevice replugged;
    three.ports.set({three.ports.ports.at(0), three.ports.ports.at(1),
            replugged.entry(description, QStringLiteral("B2"))});
    QTRY_VERIFY(replugged.slaveOpen());
    QCOMPARE(tabsOf(window)->count(), 3);
    QTRY_COMPARE(titles(window).at(1), replugged.entry().portName + QStringLiteral(" B2"));
    QVERIFY(!closeButton(window, 1)->isVisible());
    replugged.write("after\n");
    QTRY_COMPARE(textFor(window, replugged), QStringLiteral("before\nafter\n"));
}

// Devices without a serial number, or with the same one, are known by their ports: each has a
// tab of its own, and a device back at the same port goes on in its tab.
void DevicesTest::devicesTheSerialNumberDoesNotTellApartAreToldByPort_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("no serial numbers") << QString();
    QTest::newRow("the same serial number") << QStringLiteral("0001");
}

void DevicesTest::devicesTheSerialNumberDoesNotTellApartAreToldByPort()
{
    QFETCH(QString, serial);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceAtPort first(dir, QStringLiteral("ttyACM0"), serial);
    DeviceAtPort second(dir, QStringLiteral("ttyACM1"), serial);
    FakePortList ports;
    ports.ports = {first.entry, second.entry};
    MainWindow window(&ports);
    window.show();
    QTRY_VERIFY(first.device->slaveOpen() && second.device->slaveOpen());
    first.device->write("first\n");
    second.device->write("second\n");
    Console *firstConsole = consoleFor(window, QStringLiteral("ttyACM0"));
    Console *secondConsole = consoleFor(window, QStringLiteral("ttyACM1"));
    QVERIFY(firstConsole && secondConsole && firstConsole != secondConsole);
    QTRY_COMPARE(withoutSeparators(textOf(firstConsole->scrollback())), QStringLiteral("first\n"));
    QTRY_COMPARE(
            withoutSeparators(textOf(secondConsole->scrollback())), QStringLiteral("second\n"));

    pullAndPlugBack(window, ports, {second.entry}, {first.entry, second.entry}, first,
            QStringLiteral("first\n"));
}

// A second device with the same serial number leaves the first in its tab, whatever its link is
// doing, and a device known by its port while its clone was listed goes back to its tab alone.
void DevicesTest::aCloneLeavesTheFirstDeviceInItsTab_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("the first linked") << false;
    QTest::newRow("the first paused") << true;
}

void DevicesTest::aCloneLeavesTheFirstDeviceInItsTab()
{
    QFETCH(bool, paused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceAtPort first(dir, QStringLiteral("ttyACM0"), QStringLiteral("X1"));
    PtyDevice clone;
    FakePortList ports;
    ports.ports = {first.entry};
    MainWindow window(&ports);
    window.show();
    QTRY_VERIFY(first.device->slaveOpen());
    first.device->write("first\n");
    Console *firstConsole = consoleFor(window, QStringLiteral("ttyACM0"));
    QTRY_COMPARE(withoutSeparators(textOf(firstConsole->scrollback())), QStringLiteral("first\n"));
    if (paused) {
        pauseButton(window)->click();
        QTRY_VERIFY(!first.device->slaveOpen());
    }

    ports.set({first.entry, clone.entry(description, QStringLiteral("X1"))});
    QTRY_VERIFY(clone.slaveOpen());
    QCOMPARE(titles(window),
            (QStringList{
                    QStringLiteral("ttyACM0 X1"), clone.entry().portName + QStringLiteral(" X1")}));
    QCOMPARE(first.device->slaveOpen(), !paused);
    QCOMPARE(pauseButton(window)->isChecked(), paused);
    if (paused) {
        pauseButton(window)->click();
        QTRY_VERIFY(first.device->slaveOpen());
    }

    // Both pulled, the first plugged back alone at its port.
    pullAndPlugBack(window, ports, {}, {first.entry}, first, QStringLiteral("first\n"));
}

// A device in a tab behind the one shown, never shown itself, is told the screen's size when it
// asks, as the shown device is, also after the window changed size.
void DevicesTest::aDeviceBehindIsToldTheScreensSize()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    QVERIFY(QTest::qWaitForWindowExposed(&three.window));
    const QByteArray ask("\x1b[999C\x1b[6n");
    const auto answerTo = [&](PtyDevice &device) {
        device.readAll();
        device.write(ask);
        QByteArray answer;
        if (!QTest::qWaitFor([&] { return (answer += device.readAll()).endsWith('R'); }, 5000))
            answer += " (no answer)";
        device.write("\r\n");
        return answer;
    };
    QByteArray shown;
    for (const QSize size : {QSize(), QSize(900, 700)}) {
        if (size.isValid()) {
            three.window.resize(size);
            QTRY_COMPARE(three.window.size(), size);
        }
        shown = answerTo(three.devices[0]);
        QVERIFY2(!shown.startsWith("\x1b[1;"), shown.constData());
        QCOMPARE(answerTo(three.devices[2]), shown);
    }

    // The shown console's text made larger is its own: the device behind keeps its size, shown
    // or not, and the larger console's device keeps the larger size behind it.
    QWidget *viewport = three.consoleOf(0)->viewport();
    const QPoint at = viewport->rect().center();
    for (int notch = 0; notch < 4; ++notch) {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
    }
    const QByteArray larger = answerTo(three.devices[0]);
    QVERIFY2(larger != shown, larger.constData());
    QCOMPARE(answerTo(three.devices[2]), shown);
    tabsOf(three.window)->setCurrentIndex(2);
    QTRY_VERIFY(three.consoleOf(2)->isVisible());
    QCOMPARE(answerTo(three.devices[2]), shown);
    QCOMPARE(answerTo(three.devices[0]), larger);
}

// Devices that send nothing change nothing a screen reader hears or the tab bar draws: the
// window looks at the port list ten times a second, and each look is to leave the tabs alone.
namespace {
int namesChanged = 0;
void countNameChanges(QAccessibleEvent *event)
{
    if (event->type() == QAccessible::NameChanged)
        ++namesChanged;
}
} // namespace

void DevicesTest::idleDevicesChangeNothingInTheTabs()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    QVERIFY(QTest::qWaitForWindowExposed(&three.window));
    TickCounter ticks(&three.window);
    QTRY_VERIFY(ticks.ticks >= 3);
    int barPaints = 0;
    EventCounter paints(tabsOf(three.window)->tabBar(), QEvent::Paint, &barPaints);
    // As if a screen reader listened: Qt passes events on only then.
    QPlatformAccessibility *platform
            = QGuiApplicationPrivate::platformIntegration()->accessibility();
    if (!platform) {
        QTest::qSkip("The platform has no accessibility", __FILE__, __LINE__);
        return;
    }
    namesChanged = 0;
    QAccessible::installUpdateHandler(countNameChanges);
    platform->setActive(true);
    const auto restore = qScopeGuard([platform] {
        platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    });
    ticks.ticks = 0;
    QTRY_VERIFY(ticks.ticks >= 10);
    QCOMPARE(namesChanged, 0);
    QCOMPARE(barPaints, 0);

    // A device pulled is told, once.
    three.ports.set({three.ports.ports.at(0), three.ports.ports.at(1)});
    QTRY_VERIFY(titles(three.window).at(2).endsWith(QStringLiteral("(Disconnected)")));
    ticks.ticks = 0;
    QTRY_VERIFY(ticks.ticks >= 10);
    QCOMPARE(namesChanged, 0); // the console's name is the device's, away or not
    QVERIFY(barPaints > 0);
}

// A serial number comes from the device: in a title and a file name only its letters and digits
// stand, at most 32 of them.
void DevicesTest::aHostileSerialNumberGivesASafeTitleAndFileName_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("safe");
    QTest::newRow("a path") << QStringLiteral("../x") << QStringLiteral("x");
    QTest::newRow("control and bidirectional characters")
            << QStringLiteral("\x1b[31mA\u202E\u0007B\nC\u200F") << QStringLiteral("31mABC");
    QTest::newRow("300 characters")
            << QString(300, QLatin1Char('Z')) << QString(32, QLatin1Char('Z'));
    QTest::newRow("nothing safe") << QStringLiteral("/\\:*?") << QString();
}

void DevicesTest::aHostileSerialNumberGivesASafeTitleAndFileName()
{
    QFETCH(QString, serial);
    QFETCH(QString, safe);
    PtyDevice device;
    FakePortList ports;
    ports.ports = {device.entry(description, serial)};
    MainWindow window(&ports);
    window.show();
    QTRY_VERIFY(device.slaveOpen());
    device.write("line\r\n");
    const QString port = device.entry().portName; // "pts/N"
    QTRY_COMPARE(logFiles(*state).size(), 1);
    const QString name = logFiles(*state).first();
    const QString portPart = QString(port).remove(QLatin1Char('/'));
    const QString tail = safe.isEmpty() ? portPart : portPart + QLatin1Char('-') + safe;
    QVERIFY2(QRegularExpression(QStringLiteral("^vesk-debug-\\d{8}-\\d{6}-%1\\.log$").arg(tail))
                     .match(name)
                     .hasMatch(),
            qPrintable(name));
    // The title, in the tab and for a screen reader, shows the safe part alone.
    ports.set({});
    device.unplug();
    PtyDevice other;
    ports.set({other.entry(description, QStringLiteral("OTHER"))});
    QTRY_COMPARE(tabsOf(window)->count(), 2);
    const QString title = safe.isEmpty() ? port : port + QLatin1Char(' ') + safe;
    QTRY_COMPARE(titles(window).at(0), title + QStringLiteral(" (Disconnected)"));
    QCOMPARE(console(window)->accessibleName(),
            QStringLiteral("Console of %1 OTHER").arg(other.entry().portName));
}

// Each device's link goes to a log of its own, named by its port and serial number, and no file
// holds two devices' text.
void DevicesTest::eachDeviceLogsToAFileOfItsOwn()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    const char *serials[] = {"A1", "B2", "C3"};
    for (int i = 0; i < 3; ++i)
        three.devices[i].write(QByteArray("said by ") + serials[i] + "\r\n");
    QTRY_COMPARE(logFiles(*state).size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString tail = three.devices[i].entry().portName.remove(QLatin1Char('/'))
                + QLatin1Char('-') + QLatin1String(serials[i]);
        const QStringList named = logFiles(*state).filter(tail + QStringLiteral(".log"));
        QCOMPARE(named.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
                logContents(*state, named.first())
                        .endsWith(QStringLiteral("said by %1\n").arg(QLatin1String(serials[i]))),
                5000);
        for (int j = 0; j < 3; ++j) {
            if (j != i)
                QVERIFY(!logContents(*state, named.first()).contains(QLatin1String(serials[j])));
        }
    }
}

// Devices that come and go each leave a tab behind; past sixteen the oldest whose device is away
// closes, never one whose device is there.
void DevicesTest::pastSixteenTabsTheOldestAwayCloses()
{
    PtyDevice stays;
    FakePortList ports;
    ports.ports = {stays.entry(description, QStringLiteral("STAYS"))};
    MainWindow window(&ports);
    window.show();
    QTRY_VERIFY(stays.slaveOpen());
    for (int i = 0; i < DeviceTabs::maxTabs + 3; ++i) {
        PtyDevice visitor;
        const QString serial = QStringLiteral("V%1").arg(i);
        ports.set({ports.ports.first(), visitor.entry(description, serial)});
        QTRY_VERIFY(visitor.slaveOpen());
        ports.set({ports.ports.first()});
        QTRY_VERIFY(!visitor.slaveOpen());
    }
    const QStringList shown = titles(window);
    QCOMPARE(shown.size(), DeviceTabs::maxTabs);
    QVERIFY(shown.first().endsWith(QStringLiteral(" STAYS")));
    QVERIFY2(
            shown.at(1).contains(QStringLiteral(" V4 ")), qPrintable(shown.join(QLatin1Char('|'))));
    QVERIFY(shown.last().contains(QStringLiteral(" V18 ")));
}

// Ctrl+Shift+W held down on a tab whose device is away closes that tab alone; the key's
// repeats type nothing into the device of the tab shown next. Pressed again, it goes to that
// device, which is linked.
void DevicesTest::holdingTheCloseKeyClosesOneTab()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    MainWindow &window = three.window;
    three.ports.set({three.ports.ports.at(1), three.ports.ports.at(2)});
    QTRY_VERIFY(titles(window).at(0).endsWith(QStringLiteral("(Disconnected)")));
    const auto closeKey = [&](bool repeat) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier,
                QStringLiteral("\x17"), repeat);
        QCoreApplication::sendEvent(focusedIn(window), &key);
    };
    closeKey(false);
    QCOMPARE(tabsOf(window)->count(), 2);
    for (int i = 0; i < 5; ++i)
        closeKey(true);
    QCOMPARE(tabsOf(window)->count(), 2);
    closeKey(false);
    QByteArray got;
    QTRY_COMPARE((got += three.devices[1].readAll(), got), QByteArray("\x17"));
    QCOMPARE(tabsOf(window)->count(), 2);
}

// A tab whose device is away can be closed; the window always keeps one, waiting for a device.
// A listed device's tab stays: Ctrl+Shift+W goes to the device then.
void DevicesTest::closingTheLastTabLeavesOneWaiting()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("gone soon\n");
    QTRY_COMPARE(linked.payload(), QStringLiteral("gone soon\n"));
    QTabWidget *tabs = tabsOf(linked.window);
    const auto closeKey = [&] {
        QTest::sendKeyEvent(QTest::Click, linked.focused(), Qt::Key_W, QStringLiteral("\x17"),
                Qt::ControlModifier | Qt::ShiftModifier);
    };
    emit tabs->tabCloseRequested(0);
    closeKey();
    QTRY_COMPARE(linked.deviceGot(), QByteArray("\x17"));
    QCOMPARE(linked.payload(), QStringLiteral("gone soon\n"));

    linked.ports.set({});
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    closeKey();
    QCOMPARE(tabs->count(), 1);
    QVERIFY(textOf(console(linked.window)->scrollback()).isEmpty());
    QCOMPARE(titles(linked.window), QStringList{QStringLiteral("No device")});

    PtyDevice next;
    linked.ports.set({next.entry()});
    QTRY_VERIFY(next.slaveOpen());
    QCOMPARE(tabs->count(), 1);
}

// All the devices flooding at once are all drained, each console following its own.
void DevicesTest::everyDeviceIsDrainedWhileAllFlood()
{
    ThreeDevices three;
    QTRY_VERIFY(three.allLinked());
    std::vector<std::unique_ptr<PtyWriter>> writers;
    for (int i = 0; i < 3; ++i) {
        QByteArray flood;
        for (int line = 0; flood.size() < (2 << 20); ++line)
            flood += "device " + QByteArray::number(i) + " line " + QByteArray::number(line)
                    + QByteArray(60, '.') + '\n';
        flood += "end of device " + QByteArray::number(i) + '\n';
        writers.push_back(std::make_unique<PtyWriter>(three.devices[i], flood));
    }
    for (int i = 0; i < 3; ++i) {
        Console *view = consoleFor(three.window, three.devices[i].entry().portName);
        QTRY_VERIFY_WITH_TIMEOUT(
                consoleEndsWith(view, QStringLiteral("end of device %1\n").arg(i)), 60000);
        QVERIFY(!textOf(view->scrollback()).contains(QStringLiteral("device %1").arg((i + 1) % 3)));
        QVERIFY(view->isFollowing());
    }
}

int main(int argc, char *argv[])
{
    prepareTestApplication();
    QApplication app(argc, argv);
    DevicesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_devices.moc"
