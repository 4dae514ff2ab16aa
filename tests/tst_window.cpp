#include "consolecheck.h"
#include "mainwindow.h"
#include "ptydevice.h"

#include <QCheckBox>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void startsUntitledAsVeskDebugWithItsFixedSizes();
    void buildsTheControlRowAboveTheConsole();
    void showsDisconnectedAtTheFirstTickWithoutDevice();
};

void WindowTest::startsUntitledAsVeskDebugWithItsFixedSizes()
{
    FakePortList ports;
    MainWindow window(ports.lister());
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Vesk Debug"));
    QCOMPARE(window.size(), QSize(550, 453));
    QCOMPARE(window.minimumSize(), QSize(550, 100));
    QCOMPARE(window.maximumSize(), QSize(1920, 1080));

    window.resize(100, 50);
    QCOMPARE(window.size(), QSize(550, 100));
    window.resize(4000, 4000);
    QCOMPARE(window.size(), QSize(1920, 1080));
}

void WindowTest::buildsTheControlRowAboveTheConsole()
{
    FakePortList ports;
    MainWindow window(ports.lister());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto *pause = window.findChild<QPushButton *>(QStringLiteral("pushButton_Pause"));
    auto *clr = window.findChild<QPushButton *>(QStringLiteral("pushButton_CLR"));
    auto *black = window.findChild<QCheckBox *>(QStringLiteral("checkBox"));
    QTextEdit *edit = console(window);
    QVERIFY(pause && clr && black && edit);

    QCOMPARE(pause->text(), QStringLiteral("Pause"));
    QVERIFY(pause->isCheckable());
    QVERIFY(!pause->isChecked());
    QCOMPARE(clr->text(), QStringLiteral("CLR"));
    QCOMPARE(black->text(), QStringLiteral("Black"));
    QVERIFY(!black->isChecked());

    QVERIFY(edit->isReadOnly());
    QVERIFY(edit->isUndoRedoEnabled());
    QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(edit->toPlainText().isEmpty());

    // The controls are packed to the left in one row; the console takes the rest of the height.
    QVERIFY(pause->geometry().right() < clr->geometry().left());
    QVERIFY(clr->geometry().right() < black->geometry().left());
    QVERIFY(black->geometry().right() < window.width() / 2);
    QVERIFY(pause->geometry().bottom() < edit->geometry().top());
    QVERIFY(edit->height() > window.height() / 2);

    QVERIFY(window.menuBar()->actions().isEmpty());
    QCOMPARE(window.menuBar()->objectName(), QStringLiteral("menubar"));
    QCOMPARE(window.statusBar()->objectName(), QStringLiteral("statusbar"));
}

void WindowTest::showsDisconnectedAtTheFirstTickWithoutDevice()
{
    FakePortList ports;
    MainWindow window(ports.lister());
    window.show();
    QCOMPARE(statusText(window), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(window), QStringLiteral("Disconnected"), 5000);
    QVERIFY(consoleText(window).isEmpty());
}

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
