#include "linkedwindow.h"

#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class LinkTest : public QObject
{
    Q_OBJECT

private slots:
    void plugInConnectsAt110Baud8N1();
    void unplugDisconnectsAndReleasesThePort_data();
    void unplugDisconnectsAndReleasesThePort();
    void pauseClosesThePortAndReleaseReopensIt();
    void opensOnlyTheExactDescriptionAndTheLastMatch_data();
    void opensOnlyTheExactDescriptionAndTheLastMatch();
    void busyPortIsRetriedWithoutWritingToTheConsole();
    void linkDropsWhenItsPortIsUnlistedWhileAnotherStays();
    void pulledDeviceShowsDisconnectedWhileStillListed();
    void replugFasterThanOneTickLinksTheNewDevice();
};

void LinkTest::plugInConnectsAt110Baud8N1()
{
    LinkedWindow linked(false);
    QVERIFY(linked.device.isValid());
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QVERIFY(!linked.device.slaveOpen());

    linked.ports.ports = {linked.device.entry()};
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
    const QString path = linked.device.slavePath();
    QCOMPARE(descriptorsOn(path), 1);

    linked.ports.ports.clear();
    if (pullDevice)
        linked.device.unplug();
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    QTRY_COMPARE(descriptorsOn(path), 0);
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

void LinkTest::opensOnlyTheExactDescriptionAndTheLastMatch_data()
{
    // A device with the exact description is listed first; the second one is listed after it.
    // Were the second one taken for a match, it would win, being the last.
    QTest::addColumn<QString>("secondDescription");
    QTest::addColumn<bool>("secondOpened");
    QTest::newRow("same description: last match wins")
            << QStringLiteral("Vesk Virtual Com Port") << true;
    QTest::newRow("other case") << QStringLiteral("vesk virtual com port") << false;
    QTest::newRow("extra text") << QStringLiteral("Vesk Virtual Com Port (2)") << false;
    QTest::newRow("leading space") << QStringLiteral(" Vesk Virtual Com Port") << false;
    QTest::newRow("prefix only") << QStringLiteral("Vesk Virtual Com") << false;
    QTest::newRow("empty") << QString() << false;
}

void LinkTest::opensOnlyTheExactDescriptionAndTheLastMatch()
{
    QFETCH(QString, secondDescription);
    QFETCH(bool, secondOpened);
    PtyDevice first;
    PtyDevice second;
    FakePortList ports;
    ports.ports = {first.entry(), second.entry(secondDescription)};
    MainWindow window(ports.lister());
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    QCOMPARE(second.slaveOpen(), secondOpened);
    QCOMPARE(first.slaveOpen(), !secondOpened);
}

void LinkTest::busyPortIsRetriedWithoutWritingToTheConsole()
{
    LinkedWindow linked(false);
    const PtyDevice &device = linked.device;
    MainWindow &window = linked.window;
    auto holder = std::make_unique<QSerialPort>(device.slavePath());
    QVERIFY(holder->open(QIODevice::ReadWrite));
    linked.ports.ports = {device.entry()};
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

void LinkTest::linkDropsWhenItsPortIsUnlistedWhileAnotherStays()
{
    PtyDevice first;
    PtyDevice second;
    FakePortList ports;
    ports.ports = {first.entry(), second.entry()};
    MainWindow window(ports.lister());
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    QVERIFY(second.slaveOpen());

    ports.ports = {first.entry()};
    QTRY_VERIFY(first.slaveOpen());
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    QVERIFY(!second.slaveOpen());
    first.write("first\n");
    QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("first\n")));
}

void LinkTest::pulledDeviceShowsDisconnectedWhileStillListed()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    MainWindow &window = linked.window;
    const QString path = linked.device.slavePath();

    linked.device.unplug();
    QTRY_COMPARE(statusText(window), QStringLiteral("Disconnected"));
    QTRY_COMPARE(descriptorsOn(path), 0);
    // Later ticks keep trying the listed but vanished node and stay disconnected.
    QTest::qWait(300);
    QCOMPARE(statusText(window), QStringLiteral("Disconnected"));
}

void LinkTest::replugFasterThanOneTickLinksTheNewDevice()
{
    // A stable name for the device, as udev gives a USB port, so that the list does not change
    // when the device is pulled and plugged back: only the dead descriptor can tell.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stable = dir.filePath(QStringLiteral("ttyVESK0"));
    auto oldDevice = std::make_unique<PtyDevice>();
    QVERIFY(QFile::link(oldDevice->slavePath(), stable));

    FakePortList ports;
    ports.ports = {{QStringLiteral("ttyVESK0"), stable, QStringLiteral("Vesk Virtual Com Port")}};
    MainWindow window(ports.lister());
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    oldDevice->write("old\n");
    QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("old\n")));

    oldDevice->unplug();
    PtyDevice newDevice;
    QVERIFY(QFile::remove(stable));
    QVERIFY(QFile::link(newDevice.slavePath(), stable));

    QTRY_VERIFY(newDevice.slaveOpen());
    QTRY_COMPARE(statusText(window), QStringLiteral("Connected"));
    newDevice.write("new\n");
    QTRY_VERIFY(consoleText(window).endsWith(QStringLiteral("new\n")));
    QCOMPARE(descriptorsOn(newDevice.slavePath()), 1);
}

QTEST_MAIN(LinkTest)
#include "tst_link.moc"
