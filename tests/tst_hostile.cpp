#include "linkedwindow.h"
#include "testmain.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

// A device gone wrong: floods, endless lines, nothing but control bytes, every kind of broken
// UTF-8. The console must stay alive and responsive, and show what comes after.
class HostileDeviceTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsWorkingThroughGarbage_data();
    void keepsWorkingThroughGarbage();
    void typingIntoAVanishedDeviceEndsTheLinkQuietly();
};

namespace {

// Notes, when a key press reaches the window, whether a condition held at that moment.
class KeyWatcher : public QObject
{
public:
    KeyWatcher(QObject *window, std::function<bool()> condition)
        : window(window)
        , condition(std::move(condition))
    {
        // Ahead of the window's own look at the keys of its widgets.
        qApp->installEventFilter(this);
    }
    bool seen = false;
    bool conditionHeldThen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window && event->type() == QEvent::KeyPress && !seen) {
            seen = true;
            conditionHeldThen = condition();
        }
        return false;
    }

private:
    QObject *window;
    std::function<bool()> condition;
};

QByteArray randomBytes(int size)
{
    QRandomGenerator random(20261216);
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray brokenUtf8()
{
    QByteArray bytes;
    for (int b = 0x80; b <= 0xFF; ++b) // every byte that cannot stand alone
        bytes += char(b);
    bytes += "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF"; // overlong slashes
    bytes += "\xED\xA0\x80\xED\xBF\xBF"; // encoded surrogates
    bytes += "\xF4\x90\x80\x80\xF7\xBF\xBF\xBF"; // past U+10FFFF
    bytes += "\xE2\x82"
             "A\xF0\x9F\x98"
             "B\xC3"; // characters broken off
    bytes += "\xEF\xBB\xBF\xEF\xBF\xBE\xEF\xBF\xBF"; // a byte-order mark and non-characters
    return bytes.repeated(2048);
}

} // namespace

void HostileDeviceTest::keepsWorkingThroughGarbage_data()
{
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("10 MB of random bytes") << randomBytes(10 << 20);
    QTest::newRow("1 MB line with no line feed") << QByteArray(1 << 20, 'L');
    QTest::newRow("only carriage returns") << QByteArray(1 << 20, '\r');
    QTest::newRow("only zero bytes") << QByteArray(1 << 20, '\0');
    QTest::newRow("broken UTF-8 of every kind") << brokenUtf8();
}

void HostileDeviceTest::keepsWorkingThroughGarbage()
{
    QFETCH(QByteArray, garbage);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    PtyDevice &device = linked.device;
    MainWindow &window = linked.window;

    // The user presses a key and clicks CLR halfway through the flood. Both are to take effect
    // while the device still floods, before the flood's end marker shows.
    const auto markerShown = [&] { return consoleEndsWith(window, QStringLiteral("\nMARKER\n")); };
    KeyWatcher keyPress(&window, markerShown);
    bool cleared = false;
    bool markerShownAtClear = false;
    const Scrollback &store = console(window)->scrollback();
    bool markerWasShown = false;
    qint64 largestInsert = 0;
    qint64 characters = 0;
    // The watches end with this function: closing the window hands the console the link's last
    // text, after the variables they write to have gone.
    QObject watches;
    // Pressed comes before clicked, which empties the console.
    connect(clrButton(window), &QPushButton::pressed, &watches, [&] {
        cleared = true;
        markerShownAtClear = markerShown();
    });
    // Noted as it happens, since a late CLR would empty the console again. The largest single
    // insert shows whether the console took the flood in bites, turning the event loop between.
    connect(console(window), &Console::viewChanged, &watches, [&] {
        largestInsert = std::max(largestInsert, store.characterCount() - characters);
        characters = store.characterCount();
        markerWasShown = markerWasShown || markerShown();
    });
    {
        // Posted from the device's thread at the moment it has sent half.
        QPushButton *clr = clrButton(window);
        PtyWriter flood(device, garbage + "\nMARKER\n", 0, [&window, clr] {
            QCoreApplication::postEvent(&window,
                    new QKeyEvent(
                            QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k")));
            QMetaObject::invokeMethod(clr, "click", Qt::QueuedConnection);
        });
        QTRY_VERIFY_WITH_TIMEOUT(markerWasShown, 120000);
    }
    QVERIFY2(largestInsert <= 128 * 1024, qPrintable(QString::number(largestInsert)));
    QVERIFY(keyPress.seen);
    QVERIFY(!keyPress.conditionHeldThen);
    QVERIFY(cleared);
    QVERIFY(!markerShownAtClear);
    QCOMPARE(statusText(window), QStringLiteral("Connected"));
    QTRY_VERIFY(linked.deviceGot().contains('k'));

    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line)
        QVERIFY(store.length(line) <= 4097);
    device.write("after\n");
    QTRY_VERIFY(consoleEndsWith(window, QStringLiteral("MARKER\nafter\n")));
}

void HostileDeviceTest::typingIntoAVanishedDeviceEndsTheLinkQuietly()
{
    QList<QByteArray> logged;
    static QList<QByteArray> *log = nullptr;
    log = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) {
                log->append(message.toLocal8Bit());
            });
    auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    MainWindow &window = linked.window;

    // The device goes while bytes are on their way to it and keys keep coming.
    linked.device.unplug();
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(&window, 'x');
    QTRY_COMPARE(statusText(window), QStringLiteral("Disconnected"));
    QTRY_COMPARE(linked.device.descriptorsOnSlave(), 0);
    QTest::qWait(300);
    QCOMPARE(statusText(window), QStringLiteral("Disconnected"));

    restore.dismiss();
    qInstallMessageHandler(previous);
    QVERIFY2(logged.isEmpty(), logged.join('\n').constData());
    QVERIFY(window.findChildren<QWidget *>().size() > 0);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

VESK_TEST_MAIN(HostileDeviceTest)
#include "tst_hostile.moc"
