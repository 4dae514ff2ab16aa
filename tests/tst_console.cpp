#include "console/console.h"
#include "console/findbar.h"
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
    void theBudgetCountsWhatTheConsoleHolds_data();
    void theBudgetCountsWhatTheConsoleHolds();
    void aViewAndASelectionStayOnTheirTextAsTheOldestGoes_data();
    void aViewAndASelectionStayOnTheirTextAsTheOldestGoes();
    void aColourForEveryCharacterKeepsTheFormatsFew();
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
            console->addText(ConsoleText(line));
            QCoreApplication::processEvents();
        }
    }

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

// The number of the line the console's selection is on.
int selectedLine(Console *console)
{
    return console->textCursor().block().blockNumber();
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
        QTextCursor selection(f.console->document()->findBlockByNumber(50));
        selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        f.console->setTextCursor(selection);
    } else if (start == QLatin1String("view")) {
        QScrollBar *bar = f.console->verticalScrollBar();
        bar->setSliderPosition(60 - bar->pageStep() + 1); // line 60 about the last in view
        const int lastInView
                = f.console->cursorForPosition(QPoint(0, f.console->viewport()->height() - 1))
                          .blockNumber();
        QVERIFY2(lastInView > 55 && lastInView < 70, qPrintable(QString::number(lastInView)));
    }
    const int selectedBefore = f.console->textCursor().selectionStart();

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
        QCOMPARE(f.console->textCursor().selectionStart(), selectedBefore);
        return;
    }
    QCOMPARE(selectedLine(f.console), line);
    QCOMPARE(f.console->textCursor().selectedText().toLower(),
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
        for (const int line : {10, 40, 55, 70}) {
            const QTextCursor match(f.console->document()->findBlockByNumber(line));
            inView += f.console->viewport()->rect().contains(f.console->cursorRect(match));
        }
        return inView;
    };
    QTRY_VERIFY(matchesInView() >= 2);
    QTRY_COMPARE(f.console->extraSelections().size(), matchesInView());
    const int top = topOfView(f.console);

    f.addLines(50);
    QCOMPARE(f.console->textCursor().selectedText(), QStringLiteral("Brownout"));
    QCOMPARE(selectedLine(f.console), 70);
    QCOMPARE(topOfView(f.console), top);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(findField(f.console), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Brownout"));

    QTest::keyClick(findField(f.console), Qt::Key_Escape);
    QVERIFY(!f.console->findBar()->isVisible());
    QCOMPARE(f.window.focusWidget(), f.console);
    QCOMPARE(f.console->textCursor().selectedText(), QStringLiteral("Brownout"));
    QVERIFY(f.console->extraSelections().isEmpty());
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
    f.console->moveCursor(QTextCursor::End);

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
    QTextCursor selection = f.console->textCursor();
    selection.setPosition(from);
    selection.setPosition(to, QTextCursor::KeepAnchor);
    f.console->setTextCursor(selection);

    ConsoleText rewrite;
    rewrite.keep = keep;
    rewrite.append(rewritten, TextStyle());
    f.console->addText(rewrite);
    QCOMPARE(f.console->toPlainText(), QStringLiteral("abcdef").left(keep) + rewritten);
    QCOMPARE(f.console->textCursor().selectedText(), selected);
}

namespace {

// What the budget counts for a console's text.
qint64 counted(Console *console)
{
    qint64 bytes = 0;
    for (QTextBlock block = console->document()->begin(); block.isValid(); block = block.next()) {
        bytes += 4 * (block.length() - 1) + 150;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            bytes += fragment.fragment().charFormat() == QTextCharFormat() ? 0 : 350;
    }
    return bytes;
}

constexpr qint64 smallBudget = 200 * 1024;

} // namespace

void ConsoleTest::keepsTheNewestTextWithinItsBudget()
{
    Fixture f;
    f.console->setMemoryBudget(smallBudget);
    QLabel *notice = f.console->droppedNotice();
    f.addLines(200);
    QVERIFY(!notice->isVisibleTo(&f.window));
    QCOMPARE(f.console->document()->begin().text().left(7), QStringLiteral("line 0 "));

    f.addLines(2000);
    QVERIFY2(counted(f.console) <= smallBudget, qPrintable(QString::number(counted(f.console))));
    // Whole lines went, the oldest first: what is left runs on to the newest.
    const QString first = f.console->document()->begin().text();
    QVERIFY2(first.startsWith(QStringLiteral("line "))
                    && !first.startsWith(QStringLiteral("line 0 ")),
            qPrintable(first));
    QVERIFY(f.console->document()->lastBlock().previous().text().startsWith(
            QStringLiteral("line 2199 ")));
    QVERIFY(f.console->document()->blockCount() > 300);
    QVERIFY(notice->isVisibleTo(&f.window));
    QVERIFY2(notice->toolTip().contains(QStringLiteral("log")), qPrintable(notice->toolTip()));
    QVERIFY(showsTheEnd(f.console));

    clrButton(f.window)->click();
    QVERIFY(!notice->isVisibleTo(&f.window));
}

// What the device sends, read by read, for a long run: kinds of text whose cost is easy to count
// wrongly when lines come and go.
using Reads = QVector<ConsoleText>;
Q_DECLARE_METATYPE(Reads)

void ConsoleTest::theBudgetCountsWhatTheConsoleHolds_data()
{
    TextStyle green;
    green.foreground = TextStyle::namedColour | 0x00AA00;
    const auto styled = [](const QVector<QPair<QString, TextStyle>> &stretches, int keep = -1) {
        StyledText text;
        for (const auto &[piece, style] : stretches)
            text.append(piece, style);
        ConsoleText read(text);
        read.keep = keep;
        return read;
    };
    QTest::addColumn<Reads>("reads");
    Reads reads;
    for (int i = 0; i < 20000; ++i)
        reads.append(styled({{QStringLiteral("x\n"), TextStyle()}}));
    QTest::newRow("lines of one character") << reads;
    reads.clear();
    for (int i = 0; i < 2000; ++i)
        reads.append(styled({{QStringLiteral("abcdefg\n").repeated(10), green}}));
    QTest::newRow("a colour over many lines") << reads;
    reads.clear();
    for (int i = 0; i < 400; ++i)
        reads.append(styled({{QStringLiteral("I (%1) boot: ok").arg(i), green},
                {QStringLiteral("\n"), TextStyle()}}));
    QTest::newRow("the colour reset before each line feed") << reads;
    reads.clear();
    reads.append(styled({{QStringLiteral("boot\n").repeated(100), TextStyle()}}));
    for (int i = 0; i < 1000; ++i) {
        reads.append(styled(
                {{QStringLiteral("["), TextStyle()}, {QString(i % 10 + 1, QLatin1Char('=')), green},
                        {QStringLiteral("]"), TextStyle()}},
                0));
    }
    // Past the budget, so that a count that fell behind would keep too much.
    reads.append(styled({{QStringLiteral("\n"), TextStyle()}}));
    for (int i = 0; i < 200; ++i)
        reads.append(styled({{QStringLiteral("boot\n"), TextStyle()}}));
    QTest::newRow("a coloured line redrawn") << reads;
    reads = {styled({{QStringLiteral("0123456789\n").repeated(1000), TextStyle()}})};
    QTest::newRow("one read larger than the budget") << reads;
}

// The count the budget goes by stays what the console holds, however long the device goes on: a
// count that ran ahead would empty the console, and one that fell behind would let it grow.
void ConsoleTest::theBudgetCountsWhatTheConsoleHolds()
{
    QFETCH(Reads, reads);
    constexpr qint64 budget = 20000;
    Fixture f;
    f.console->setMemoryBudget(budget);
    for (const ConsoleText &read : std::as_const(reads))
        f.console->addText(read);
    const qint64 held = counted(f.console);
    QVERIFY2(held <= budget && held >= budget / 2, qPrintable(QString::number(held)));
}

void ConsoleTest::aViewAndASelectionStayOnTheirTextAsTheOldestGoes_data()
{
    QTest::addColumn<int>("line"); // looked at, and selected
    QTest::addColumn<bool>("dropped");
    QTest::newRow("on text that stays") << 250 << false;
    QTest::newRow("on text that goes") << 20 << true;
}

void ConsoleTest::aViewAndASelectionStayOnTheirTextAsTheOldestGoes()
{
    QFETCH(int, line);
    QFETCH(bool, dropped);
    Fixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.console->setMemoryBudget(smallBudget);
    f.addLines(300); // within the budget
    const auto lineStarting = [&](int number) {
        const QString start = QStringLiteral("line %1 ").arg(number);
        for (QTextBlock block = f.console->document()->begin(); block.isValid();
                block = block.next()) {
            if (block.text().startsWith(start))
                return block;
        }
        return QTextBlock();
    };
    QTextCursor selection(lineStarting(line));
    QVERIFY(!selection.isNull());
    selection.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    selection.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    selection.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    f.console->setTextCursor(selection);
    const QString selected = f.console->textCursor().selectedText();
    QCOMPARE(selected, QStringLiteral("line %1").arg(line));
    QScrollBar *bar = f.console->verticalScrollBar();
    bar->setSliderPosition(lineStarting(line).firstLineNumber());
    QVERIFY(topOfView(f.console) == lineStarting(line).position());

    f.addLines(150); // past it: the oldest lines go, the first hundred or so
    QVERIFY(!lineStarting(0).isValid());
    QVERIFY(lineStarting(150).isValid());
    if (dropped) {
        QVERIFY(!lineStarting(line).isValid());
        QCOMPARE(f.console->textCursor().selectedText(), QString());
        QCOMPARE(topOfView(f.console), 0);
    } else {
        QCOMPARE(f.console->textCursor().selectedText(), selected);
        QCOMPARE(topOfView(f.console), lineStarting(line).position());
    }
    QVERIFY(!f.console->isFollowing());
}

// The document keeps every format it is given for as long as it lives, so a device that gives
// every character a colour of its own must not give it a new one each time.
void ConsoleTest::aColourForEveryCharacterKeepsTheFormatsFew()
{
    Fixture f;
    constexpr int characters = 12000;
    StyledText text;
    for (int i = 0; i < characters; ++i) {
        TextStyle style;
        style.foreground = TextStyle::namedColour | quint32(i * 2654435761U & 0xFFFFFF);
        text.append(i % 80 == 79 ? QStringLiteral("\n") : QStringLiteral("x"), style);
    }
    f.console->addText(ConsoleText(text));

    const int formats = f.console->document()->allFormats().size();
    QVERIFY2(formats < 4096 + 256 + 50, qPrintable(QString::number(formats)));
    QCOMPARE(f.console->document()->characterCount(), characters + 1);
    // The last character's colour is the one given, or one near it.
    QTextCursor last(f.console->document());
    last.setPosition(characters - 1);
    const QColor given = QColor::fromRgb((characters - 2) * 2654435761U & 0xFFFFFF);
    const QColor shown = last.charFormat().foreground().color();
    QVERIFY2(qAbs(shown.red() - given.red()) <= 20 && qAbs(shown.green() - given.green()) <= 20
                    && qAbs(shown.blue() - given.blue()) <= 20,
            qPrintable(shown.name() + QLatin1Char(' ') + given.name()));
}

VESK_TEST_MAIN(ConsoleTest)
#include "tst_console.moc"
