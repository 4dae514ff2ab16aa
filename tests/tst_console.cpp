#include "console.h"
#include "linkedwindow.h"
#include "testmain.h"

#include <QScrollBar>
#include <QtTest>

// The console on its own, filled as the device's text fills it, in a window without a device.
class ConsoleTest : public QObject
{
    Q_OBJECT

private slots:
    void followingOutlastsWhatTheUserDoesMeanwhile_data();
    void followingOutlastsWhatTheUserDoesMeanwhile();
};

namespace {

struct Fixture
{
    Fixture()
    {
        window.resize(900, 700);
        window.show();
    }

    // Lines as a device writes them, long enough to wrap in a narrow console.
    void addLines(int count)
    {
        for (int i = 0; i < count; ++i) {
            StyledText line;
            line.append(QStringLiteral("line %1 adc0=1023 adc1=0512 ").arg(lines++)
                            + QString(60, QLatin1Char('.')) + QLatin1Char('\n'),
                    TextStyle());
            console->addText(line);
            QCoreApplication::processEvents();
        }
    }

    FakePortList ports;
    MainWindow window{&ports};
    Console *console = window.findChild<Console *>(QStringLiteral("textEdit"));
    int lines = 0;
};

void wheelNotchUp(QWidget *viewport)
{
    const QPoint at = viewport->rect().center();
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
}

} // namespace

void ConsoleTest::followingOutlastsWhatTheUserDoesMeanwhile_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("stillFollowing");
    QTest::newRow("click held in the console while lines arrive") << "click" << true;
    QTest::newRow("a press in the console whose release goes elsewhere") << "lost release" << true;
    QTest::newRow("the scroll bar's slider held while lines arrive") << "slider" << true;
    QTest::newRow("CLR while scrolled up") << "clr" << true;
    QTest::newRow("press held on Black while lines arrive") << "black" << true;
    QTest::newRow("press held on the status bar while lines arrive") << "status bar" << true;
    QTest::newRow("window made smaller") << "smaller" << true;
    QTest::newRow("window made narrower, its lines wrapping anew") << "narrower" << true;
    QTest::newRow("window made larger") << "larger" << true;
    QTest::newRow("window maximised and restored") << "maximised" << true;
    QTest::newRow("a larger font") << "font" << true;
    QTest::newRow("a wheel notch up") << "wheel" << false;
}

void ConsoleTest::followingOutlastsWhatTheUserDoesMeanwhile()
{
    QFETCH(QString, action);
    QFETCH(bool, stillFollowing);
    Fixture f;
    QVERIFY(f.console);
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    if (action == QLatin1String("larger"))
        f.window.resize(560, 420);
    f.addLines(100);
    QVERIFY(showsTheEnd(f.console));
    QVERIFY(f.console->isFollowing());

    // A press is held while the device goes on talking. One in the console holds the view still.
    const auto holdPress = [&](QWidget *widget, const QPoint &at, QWidget *releasedOn) {
        QTest::mousePress(widget, Qt::LeftButton, {}, at);
        const int top = topOfView(f.console);
        f.addLines(4);
        if (widget == f.console->viewport())
            QCOMPARE(topOfView(f.console), top);
        QTest::mouseRelease(releasedOn, Qt::LeftButton, {}, at);
    };
    QWidget *viewport = f.console->viewport();
    if (action == QLatin1String("click")) {
        holdPress(viewport, viewport->rect().center(), viewport);
    } else if (action == QLatin1String("lost release")) {
        holdPress(viewport, viewport->rect().center(), f.window.statusBar());
    } else if (action == QLatin1String("slider")) {
        QScrollBar *bar = f.console->verticalScrollBar();
        bar->setSliderDown(true);
        const int top = topOfView(f.console);
        f.addLines(4);
        QCOMPARE(topOfView(f.console), top);
        bar->setSliderDown(false);
    } else if (action == QLatin1String("clr")) {
        wheelNotchUp(viewport);
        QVERIFY(!f.console->isFollowing());
        clrButton(f.window)->click();
        f.addLines(60);
    } else if (action == QLatin1String("black")) {
        holdPress(blackBox(f.window), QPoint(5, 5), blackBox(f.window));
        QVERIFY(blackBox(f.window)->isChecked());
    } else if (action == QLatin1String("status bar")) {
        holdPress(
                f.window.statusBar(), f.window.statusBar()->rect().center(), f.window.statusBar());
    } else if (action == QLatin1String("smaller")) {
        f.window.resize(560, 420);
    } else if (action == QLatin1String("narrower")) {
        f.window.resize(560, f.window.height());
    } else if (action == QLatin1String("larger")) {
        f.window.resize(900, 700);
    } else if (action == QLatin1String("maximised")) {
        f.window.showMaximized();
        QTRY_VERIFY(f.window.isMaximized());
        f.addLines(2);
        f.window.showNormal();
        QTRY_VERIFY(!f.window.isMaximized());
    } else if (action == QLatin1String("font")) {
        QFont larger = f.console->font();
        larger.setPointSize(16);
        f.console->setFont(larger);
    } else if (action == QLatin1String("wheel")) {
        wheelNotchUp(f.console->viewport());
    }
    if (stillFollowing) {
        QTRY_VERIFY(showsTheEnd(f.console));
    } else {
        QCoreApplication::processEvents();
        QVERIFY(!showsTheEnd(f.console));
    }
    const int top = topOfView(f.console);

    f.addLines(5);
    QCOMPARE(f.console->isFollowing(), stillFollowing);
    if (stillFollowing) {
        QVERIFY(showsTheEnd(f.console));
    } else {
        QVERIFY(!showsTheEnd(f.console));
        QCOMPARE(topOfView(f.console), top);
    }
}

VESK_TEST_MAIN(ConsoleTest)
#include "tst_console.moc"
