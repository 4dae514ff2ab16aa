#include "console/console.h"
#include "console/findbar.h"
#include "console/memoryshare.h"
#include "linkedwindow.h"
#include "testmain.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

// The console on its own, filled as the device's text fills it, in a window without a device.
class ConsoleTest : public QObject
{
    Q_OBJECT

private slots:
    void followingOutlastsWhatTheUserDoesMeanwhile_data();
    void followingOutlastsWhatTheUserDoesMeanwhile();
    void findsUpFromWhereTheSearchStarts_data();
    void findsUpFromWhereTheSearchStarts();
    void stepsThroughTheMatchesAndWrapsAround();
    void theMatchFoundStaysSelectedWhileTheDeviceTalks();
    void opensWithItsKeysAndFromTheMenu_data();
    void opensWithItsKeysAndFromTheMenu();
    void aSelectionOnTextTheDeviceRewritesGoes_data();
    void aSelectionOnTextTheDeviceRewritesGoes();
    void keepsTheNewestTextWithinItsBudget();
    void consolesShareOneBudgetKeepingTheNewestText();
    void aViewAndASelectionStayOnTheirTextAsTheOldestGoes_data();
    void aViewAndASelectionStayOnTheirTextAsTheOldestGoes();
    void aColourForEveryCharacterKeepsItsColour();
    void theMatchesInViewFollowTheTextTheyAreIn();
    void aConsoleNeverShownStillHasALineInView();
    void aNewFontSetsTheScrollBarAtOnce();
};

namespace {

struct Fixture
{
    Fixture()
    {
        window.resize(900, 700);
        window.show();
    }

    // Lines as a device writes them, long enough to wrap in a narrow console, a read each with the
    // window's turn between them, or many to a read.
    void addLines(int count, int perRead = 1)
    {
        for (int i = 0; i < count; i += perRead) {
            StyledText read;
            for (int l = i; l < std::min(count, i + perRead); ++l) {
                read.append(QStringLiteral("line %1 adc0=1023 adc1=0512 ").arg(lines++)
                                + QString(60, QLatin1Char('.')) + QLatin1Char('\n'),
                        TextStyle());
            }
            console->addText(ConsoleText(read));
            QCoreApplication::processEvents();
        }
    }

    QString text() { return textOf(console->scrollback()); }

    FakePortList ports;
    MainWindow window{&ports};
    Console *console = window.findChild<Console *>(QStringLiteral("textEdit"));
    int lines = 0;
};

// A hundred lines, "line 0: ok" to "line 99: ok", with something to find on a few of them.
void addLog(Console *console)
{
    StyledText log;
    for (int i = 0; i < 100; ++i) {
        QString line = QStringLiteral("line %1: ").arg(i);
        if (i == 10 || i == 40 || i == 70)
            line += QStringLiteral("Brownout reset");
        else if (i == 55)
            line += QStringLiteral("brownout again");
        else if (i == 20 || i == 80)
            line += QStringLiteral("assert %1 failed").arg(i / 10);
        else
            line += QStringLiteral("ok");
        log.append(line + QLatin1Char('\n'), TextStyle());
    }
    console->addText(ConsoleText(log));
}

// The number of the line the console's selection ends on.
qint64 selectedLine(Console *console)
{
    return console->selectionHead().line;
}

QLineEdit *findField(Console *console)
{
    return console->findBar()->findChild<QLineEdit *>(QStringLiteral("findField"));
}

QString findStatus(Console *console)
{
    return console->findBar()->findChild<QLabel *>(QStringLiteral("findStatus"))->text();
}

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

void ConsoleTest::findsUpFromWhereTheSearchStarts_data()
{
    QTest::addColumn<QString>("start"); // the end, a selection on line 50, or line 60 in view
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("regularExpression");
    QTest::addColumn<int>("line"); // of the match found, or -1
    QTest::addColumn<QString>("status");
    QTest::newRow("plain, from the end") << "end"
                                         << "brownout" << false << false << 70 << "4 of 4";
    QTest::newRow("match case") << "end"
                                << "brownout" << true << false << 55 << "1 of 1";
    QTest::newRow("regular expression") << "end"
                                        << "assert \\d+ failed" << false << true << 80 << "2 of 2";
    QTest::newRow("a regular expression's characters as plain text")
            << "end"
            << "assert \\d+" << false << false << -1 << "No matches";
    QTest::newRow("no match") << "end"
                              << "watchdog" << false << false << -1 << "No matches";
    QTest::newRow("from a selection") << "selection"
                                      << "brownout" << false << false << 40 << "2 of 4";
    QTest::newRow("from the last line in view") << "view"
                                                << "brownout" << false << false << 55 << "3 of 4";
}

void ConsoleTest::findsUpFromWhereTheSearchStarts()
{
    QFETCH(QString, start);
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(bool, regularExpression);
    QFETCH(int, line);
    QFETCH(QString, status);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    addLog(f.console);
    if (start == QLatin1String("selection")) {
        f.console->select({50, 0}, {50, f.console->scrollback().length(50)});
    } else if (start == QLatin1String("view")) {
        QScrollBar *bar = f.console->verticalScrollBar();
        bar->setSliderPosition(60 - bar->pageStep() + 1); // line 60 about the last in view
        const qint64 lastInView = f.console->lastLineInView();
        QVERIFY2(lastInView > 55 && lastInView < 70, qPrintable(QString::number(lastInView)));
    }
    const TextPosition selectedBefore = f.console->selectionStart();

    f.console->openFind();
    QVERIFY(findField(f.console)->hasFocus() || f.window.focusWidget() == findField(f.console));
    f.console->findBar()
            ->findChild<QCheckBox *>(QStringLiteral("matchCaseBox"))
            ->setChecked(matchCase);
    f.console->findBar()
            ->findChild<QCheckBox *>(QStringLiteral("regularExpressionBox"))
            ->setChecked(regularExpression);
    QTest::keyClicks(findField(f.console), text);
    QTRY_COMPARE(findStatus(f.console), status);
    if (line < 0) {
        QCOMPARE(f.console->selectionStart(), selectedBefore);
        return;
    }
    QCOMPARE(selectedLine(f.console), line);
    QCOMPARE(f.console->selectedText().toLower(),
            regularExpression ? QStringLiteral("assert 8 failed") : text.toLower());
    QVERIFY(!f.console->isFollowing());
}

void ConsoleTest::stepsThroughTheMatchesAndWrapsAround()
{
    Fixture f;
    addLog(f.console);
    f.console->openFind();
    QTest::keyClicks(findField(f.console), QStringLiteral("brownout"));
    QTRY_COMPARE(findStatus(f.console), QStringLiteral("4 of 4"));
    const auto step
            = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, int line, const QString &status) {
                  QTest::keyClick(findField(f.console), key, modifiers);
                  QTRY_COMPARE(selectedLine(f.console), line);
                  QTRY_COMPARE(findStatus(f.console), status);
              };
    step(Qt::Key_Return, Qt::NoModifier, 55, QStringLiteral("3 of 4"));
    step(Qt::Key_F3, Qt::NoModifier, 40, QStringLiteral("2 of 4"));
    step(Qt::Key_Return, Qt::NoModifier, 10, QStringLiteral("1 of 4"));
    QLabel *notice = f.console->findBar()->findChild<QLabel *>(QStringLiteral("findNotice"));
    // Past the top it goes on from the bottom, and back.
    step(Qt::Key_Return, Qt::NoModifier, 70, QStringLiteral("4 of 4"));
    QVERIFY2(notice->text().contains(QStringLiteral("bottom")), qPrintable(notice->text()));
    step(Qt::Key_Return, Qt::ShiftModifier, 10, QStringLiteral("1 of 4"));
    QVERIFY2(notice->text().contains(QStringLiteral("top")), qPrintable(notice->text()));
    step(Qt::Key_F3, Qt::ShiftModifier, 40, QStringLiteral("2 of 4"));
}

// The match is the selection: it stays, and stays in view, while lines come in below it; it is
// what Ctrl+Shift+C copies; Escape closes the bar and leaves it selected; the rest of the
// matches in view are highlighted.
void ConsoleTest::theMatchFoundStaysSelectedWhileTheDeviceTalks()
{
    Fixture f;
    f.window.resize(900, 1000); // tall enough for two matches in view with any fixed-width font
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    addLog(f.console);
    f.console->openFind();
    QTest::keyClicks(findField(f.console), QStringLiteral("brownout"));
    QTRY_COMPARE(findStatus(f.console), QStringLiteral("4 of 4"));
    // The matches on the lines in view are highlighted, the one found among them; which lines
    // those are depends on the font's height.
    const auto matchesInView = [&] {
        int inView = 0;
        for (const int line : {10, 40, 55, 70})
            inView += f.console->viewport()->rect().contains(f.console->cursorRect({line, 8}));
        return inView;
    };
    QTRY_VERIFY(matchesInView() >= 2);
    QTRY_COMPARE(f.console->highlights().size(), matchesInView());
    const int top = topOfView(f.console);

    f.addLines(50);
    QCOMPARE(f.console->selectedText(), QStringLiteral("Brownout"));
    QCOMPARE(selectedLine(f.console), 70);
    QCOMPARE(topOfView(f.console), top);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(findField(f.console), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Brownout"));

    QTest::keyClick(findField(f.console), Qt::Key_Escape);
    QVERIFY(!f.console->findBar()->isVisible());
    QCOMPARE(f.window.focusWidget(), f.console);
    QCOMPARE(f.console->selectedText(), QStringLiteral("Brownout"));
    QVERIFY(f.console->highlights().isEmpty());
}

void ConsoleTest::opensWithItsKeysAndFromTheMenu_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+Shift+F") << "ctrl+shift+f";
    QTest::newRow("F3, with what was looked for last") << "f3";
    QTest::newRow("the console's menu") << "menu";
}

void ConsoleTest::opensWithItsKeysAndFromTheMenu()
{
    QFETCH(QString, how);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    addLog(f.console);
    // Looked for once, and closed.
    f.console->openFind();
    QTest::keyClicks(findField(f.console), QStringLiteral("assert"));
    QTest::keyClick(findField(f.console), Qt::Key_Escape);
    QVERIFY(!f.console->findBar()->isVisible());
    f.console->select(f.console->scrollback().end(), f.console->scrollback().end());

    if (how == QLatin1String("menu")) {
        QWidget *viewport = f.console->viewport();
        QContextMenuEvent click(
                QContextMenuEvent::Mouse, QPoint(10, 10), viewport->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(viewport, &click);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QTest::keyClick(menu, Qt::Key_F);
    } else {
        QTest::keyClick(&f.window, how == QLatin1String("f3") ? Qt::Key_F3 : Qt::Key_F,
                how == QLatin1String("f3") ? Qt::NoModifier
                                           : Qt::ControlModifier | Qt::ShiftModifier);
    }
    QTRY_VERIFY(f.console->findBar()->isVisible());
    QCOMPARE(f.window.focusWidget(), findField(f.console));
    QCOMPARE(findField(f.console)->text(), QStringLiteral("assert"));
    QTRY_COMPARE(selectedLine(f.console), 80);
    // What was looked for last is selected: what is typed now replaces it.
    QTest::keyClicks(findField(f.console), QStringLiteral("brownout"));
    QCOMPARE(findField(f.console)->text(), QStringLiteral("brownout"));
}

void ConsoleTest::aSelectionOnTextTheDeviceRewritesGoes_data()
{
    QTest::addColumn<int>("from"); // the selection, in the last line "abcdef"
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("keep"); // what the device rewrites from
    QTest::addColumn<QString>("rewritten");
    QTest::addColumn<QString>("selected");
    QTest::newRow("erased") << 3 << 6 << 3 << ""
                            << "";
    QTest::newRow("written over") << 1 << 4 << 1 << "XYZW"
                                  << "";
    QTest::newRow("before what is rewritten") << 0 << 2 << 3 << "XYZ"
                                              << "ab";
}

void ConsoleTest::aSelectionOnTextTheDeviceRewritesGoes()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, keep);
    QFETCH(QString, rewritten);
    QFETCH(QString, selected);
    Fixture f;
    StyledText line;
    line.append(QStringLiteral("abcdef"), TextStyle());
    f.console->addText(ConsoleText(line));
    const qint64 last = f.console->scrollback().lastLine();
    f.console->select({last, from}, {last, to});

    ConsoleText rewrite;
    rewrite.keep = keep;
    rewrite.append(rewritten, TextStyle());
    f.console->addText(rewrite);
    QCOMPARE(f.text(), QStringLiteral("abcdef").left(keep) + rewritten);
    QCOMPARE(f.console->selectedText(), selected);
}

namespace {

// A few chunks of the store's text: five thousand or so of the fixture's lines.
constexpr qint64 smallBudget = 1024 * 1024;

} // namespace

void ConsoleTest::keepsTheNewestTextWithinItsBudget()
{
    Fixture f;
    f.console->setMemoryBudget(smallBudget);
    auto *notice = f.window.findChild<QLabel *>(QStringLiteral("droppedNotice"));
    QVERIFY(notice);
    const Scrollback &store = f.console->scrollback();
    f.addLines(1000, 100);
    QVERIFY(!notice->isVisibleTo(&f.window));
    QCOMPARE(store.text(store.firstLine()).left(7), QStringLiteral("line 0 "));

    f.addLines(5000, 100);
    QVERIFY2(store.bytesUsed() <= smallBudget, qPrintable(QString::number(store.bytesUsed())));
    // Whole lines went, the oldest first: what is left runs on to the newest.
    const QString first = store.text(store.firstLine()).toString();
    QVERIFY2(first.startsWith(QStringLiteral("line "))
                    && !first.startsWith(QStringLiteral("line 0 ")),
            qPrintable(first));
    QVERIFY(store.text(store.lastLine() - 1).startsWith(QStringLiteral("line 5999 ")));
    QVERIFY(store.lineCount() > 1000);
    QVERIFY(notice->isVisibleTo(&f.window));
    QVERIFY2(notice->toolTip().contains(QStringLiteral("log")), qPrintable(notice->toolTip()));
    QVERIFY2(notice->toolTip().contains(QLocale().toString(store.droppedLines())),
            qPrintable(notice->toolTip()));
    QVERIFY(showsTheEnd(f.console));

    clrButton(f.window)->click();
    QVERIFY(!notice->isVisibleTo(&f.window));
}

// Consoles that share a budget keep the newest text of all within it, whichever console it is in,
// and none goes below its floor. The age of text is told to the second, so the steps are a second
// apart.
void ConsoleTest::consolesShareOneBudgetKeepingTheNewestText()
{
    constexpr qint64 megabyte = 1024 * 1024;
    constexpr qint64 budget = 4 * megabyte;
    constexpr qint64 floor = megabyte;
    // What the stores may hold past the budget: the chunks the newest text went into.
    constexpr qint64 slack = megabyte / 2;
    MemoryShare share(budget, floor);
    Console quiet;
    Console chatty;
    share.add(&quiet);
    share.add(&chatty);
    int number = 0;
    const auto feed = [&number](Console &console, qint64 bytes) {
        for (qint64 fed = 0; fed < bytes; fed += 64 * 80) {
            QString lines;
            for (int i = 0; i < 64; ++i)
                lines += QStringLiteral("line %1 ").arg(number++, 8) + QString(65, QLatin1Char('.'))
                        + QLatin1Char('\n');
            addPlainText(&console, lines);
        }
    };
    const auto newest = [](const Console &console) {
        const Scrollback &store = console.scrollback();
        return store.text(store.lastLine() - 1).toString();
    };

    feed(quiet, 2 * megabyte);
    const QString quietsLast = newest(quiet);
    QTest::qWait(1100);
    feed(chatty, 5 * megabyte);
    // The quiet console's older text went first, down to its floor, and its newest stays.
    QVERIFY2(share.bytesUsed() <= budget + slack, qPrintable(QString::number(share.bytesUsed())));
    QVERIFY2(quiet.scrollback().bytesUsed() >= floor,
            qPrintable(QString::number(quiet.scrollback().bytesUsed())));
    QVERIFY(quiet.scrollback().bytesUsed() < 2 * floor);
    QCOMPARE(newest(quiet), quietsLast);
    QVERIFY(quiet.scrollback().droppedLines() > 0);
    QVERIFY(chatty.scrollback().droppedLines() > 0); // past the budget less the quiet's floor

    QTest::qWait(1100);
    const qint64 chattyDropped = chatty.scrollback().droppedLines();
    feed(quiet, megabyte);
    // Now the chatty console's text is the oldest: it goes, and the quiet one grows.
    QVERIFY(share.bytesUsed() <= budget + slack);
    QVERIFY(chatty.scrollback().droppedLines() > chattyDropped);
    QVERIFY(quiet.scrollback().bytesUsed() > 3 * floor / 2);

    // A console alone has the whole budget.
    Console alone;
    MemoryShare own(budget, floor);
    own.add(&alone);
    feed(alone, 6 * megabyte);
    QVERIFY(alone.scrollback().bytesUsed() <= budget);
    QVERIFY(alone.scrollback().bytesUsed() > budget - slack);
}

void ConsoleTest::aViewAndASelectionStayOnTheirTextAsTheOldestGoes_data()
{
    QTest::addColumn<int>("line"); // looked at, and selected
    QTest::addColumn<bool>("dropped");
    QTest::newRow("on text that stays") << 2500 << false;
    QTest::newRow("on text that goes") << 20 << true;
}

void ConsoleTest::aViewAndASelectionStayOnTheirTextAsTheOldestGoes()
{
    QFETCH(int, line);
    QFETCH(bool, dropped);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.console->setMemoryBudget(smallBudget);
    f.addLines(2600, 100); // within the budget
    const Scrollback &store = f.console->scrollback();
    QCOMPARE(store.droppedLines(), 0);
    const auto lineNumbered = [&](int number) {
        return lineStarting(store, QStringLiteral("line %1 ").arg(number));
    };
    const qint64 looked = lineNumbered(line);
    QVERIFY(looked >= 0);
    f.console->select({looked, 0}, {looked, int(QStringLiteral("line %1").arg(line).size())});
    const QString selected = f.console->selectedText();
    QCOMPARE(selected, QStringLiteral("line %1").arg(line));
    QScrollBar *bar = f.console->verticalScrollBar();
    bar->setSliderPosition(int(looked - store.firstLine()));
    QCOMPARE(topOfView(f.console), looked);

    f.addLines(3000, 100); // past it: the oldest lines go, a thousand or so
    QVERIFY(lineNumbered(0) < 0);
    QVERIFY(lineNumbered(2000) >= 0);
    if (dropped) {
        QVERIFY(lineNumbered(line) < 0);
        QCOMPARE(f.console->selectedText(), QString());
        QCOMPARE(topOfView(f.console), store.firstLine());
    } else {
        QCOMPARE(f.console->selectedText(), selected);
        QCOMPARE(topOfView(f.console), looked);
    }
    QVERIFY(!f.console->isFollowing());
}

// The device's colours are kept as it gave them, however many it uses: they become formats only
// for the lines that are drawn.
void ConsoleTest::aColourForEveryCharacterKeepsItsColour()
{
    Fixture f;
    constexpr int characters = 12000;
    StyledText text;
    const auto colourOf = [](int i) { return quint32(i * 2654435761U & 0xFFFFFF); };
    for (int i = 0; i < characters; ++i) {
        TextStyle style;
        style.foreground = TextStyle::namedColour | colourOf(i);
        text.append(i % 80 == 79 ? QStringLiteral("\n") : QStringLiteral("x"), style);
    }
    f.console->addText(ConsoleText(text));
    const Scrollback &store = f.console->scrollback();
    QCOMPARE(store.characterCount(), characters);
    for (const int i : {0, 5000, characters - 2}) {
        const TextPosition at = store.positionAt(i);
        QCOMPARE(describedFormatAt(f.console, at),
                QStringLiteral("fg ")
                        + QString::number(colourOf(i), 16)
                                  .rightJustified(6, QLatin1Char('0'))
                                  .toUpper());
    }
    f.window.grab(); // drawn, every line in view in its colours
}

// The matches highlighted in view are those of the text as it is now: of a line the device
// rewrites, and of lines the view comes to as the oldest go.
void ConsoleTest::theMatchesInViewFollowTheTextTheyAreIn()
{
    Fixture f;
    f.console->setMemoryBudget(smallBudget);
    addPlainText(f.console, QStringLiteral("a b\nb b b\nprogress b"));
    f.console->openFind();
    QTest::keyClicks(findField(f.console), QStringLiteral("b"));
    const auto columnsOn = [&](qint64 line) {
        QList<int> columns;
        for (const auto &match : f.console->highlights()) {
            if (match.first.line == line)
                columns << match.first.column;
        }
        return columns;
    };
    const Scrollback &store = f.console->scrollback();
    QTRY_COMPARE(columnsOn(store.lastLine()), (QList<int>{9}));
    QCOMPARE(columnsOn(store.lastLine() - 1), (QList<int>{0, 2, 4}));

    StyledText rewritten;
    rewritten.append(QStringLiteral("b, b"), TextStyle());
    ConsoleText rewrite(rewritten);
    rewrite.keep = 0;
    f.console->addText(rewrite);
    QTRY_COMPARE(columnsOn(store.lastLine()), (QList<int>{0, 3}));
    QCOMPARE(columnsOn(store.lastLine() - 1), (QList<int>{0, 2, 4}));

    // Lines enough for the oldest to go, the line numbers moving on under the view.
    f.addLines(5000, 100);
    QVERIFY(store.droppedLines() > 0);
    addPlainText(f.console, QStringLiteral("\nlast b b"));
    f.console->scrollToLine(store.lastLine());
    QTRY_COMPARE(columnsOn(store.lastLine()), (QList<int>{5, 7}));
    for (const auto &match : f.console->highlights())
        QCOMPARE(store.text(match.first.line).mid(match.first.column, match.second),
                QStringLiteral("b"));
}

// Hidden, its view no taller than nothing, the console still has a line in view, so that what
// asks for the lines in view gets lines of the text.
void ConsoleTest::aConsoleNeverShownStillHasALineInView()
{
    Console console;
    addPlainText(&console, QStringLiteral("line\n").repeated(100));
    console.select({10, 0}, {10, 2});
    console.scrollToLine(50);
    QVERIFY(console.firstLineInView() <= console.lastLineInView());
    QCOMPARE(console.firstLineInView(), qint64(50));
}

// A larger font lays the text out in more rows: the scroll bar's range says so at once, not only
// when the device next writes.
void ConsoleTest::aNewFontSetsTheScrollBarAtOnce()
{
    Fixture f;
    f.addLines(300, 300);
    QScrollBar *bar = f.console->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    const int before = bar->maximum();
    QFont larger = f.console->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    f.console->setFont(larger);
    QVERIFY2(bar->maximum() > before,
            qPrintable(QStringLiteral("%1, %2").arg(before).arg(bar->maximum())));
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(showsTheEnd(f.console));
}

VESK_TEST_MAIN(ConsoleTest)
#include "tst_console.moc"
