/*
 * Checks a text search that works through a console's lines in slices, the find bar that asks for
 * it, and both inside the console's own window. The search tests make a Store, build a TextSearch
 * on its lines, link the two, then start a query and let the event loop run until the count is
 * complete. Edits go through the Store, which changes the lines first and tells the search
 * afterwards. Expected results come from tables or from a plain line by line scan that shares no
 * code with the search. The later tests drive widgets with simulated input and read back the
 * status text, the selection and the view.
 */
#include "console/console.h"
#include "console/findbar.h"
#include "console/textsearch.h"
#include "linkedwindow.h"
#include "testmain.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

namespace {

// A search of a large document takes many slices, and more under the sanitizers. The tests
// measure nothing, so they wait long before they give up.
constexpr int patience = 60000;

using Match = TextSearch::Match;

// A console's store with a search that follows it, told of each change as the console tells it.
struct Store
{
    // The members below are initialised before this body runs, so append() finds search null and
    // tells nobody. A search made later reads the text from the store instead of hearing of it as
    // a change.
    explicit Store(const QString &text) { append(text); }

    // The lines change first and the search is told second, so by the time it hears of an update
    // the old text is already gone. The tests that take the current match away depend on this
    // order.
    void apply(const ConsoleText &text)
    {
        const Scrollback::Change &change = lines.apply(text);
        if (search)
            search->storeChanged(change);
    }
    void append(const QString &text)
    {
        StyledText plain;
        plain.append(text, TextStyle());
        apply(ConsoleText(plain));
    }
    // Uses the same notice as apply(), so the search learns of removed lines and of new text
    // through one call, storeChanged().
    void dropOldest(int count)
    {
        const Scrollback::Change &change = lines.dropOldest(count);
        if (search)
            search->storeChanged(change);
    }
    // Clearing yields no Change to pass on, so the search has a separate call for it.
    void clear()
    {
        lines.clear();
        if (search)
            search->storeCleared();
    }
    // A line as the tables number it, from the top of what the store holds now.
    qint64 line(int number) const { return lines.firstLine() + number; }

    // The shift is done in qint64 because 1 << 40 does not fit an int. With a number this large
    // the tests decide themselves when lines go, through dropOldest(); the one that wants the
    // store to shed lines on its own lowers the budget with setBudget().
    Scrollback lines{qint64(1) << 40};
    // Not owned, and null until a test sets it. The tests declare the Store before the search, so
    // the search is destroyed while the lines it was built on still exist.
    TextSearch *search = nullptr;
};

using Edit = std::function<void(Store &)>;

// A place as the tables write it: "line:column", or "end".
TextPosition positionOf(const Store &store, const QString &place)
{
    if (place == QLatin1String("end"))
        return store.lines.end();
    const QStringList parts = place.split(QLatin1Char(':'));
    return {store.line(parts.at(0).toInt()), parts.at(1).toInt()};
}

// A match as the tables write it: "line:column+length", or "none".
QString described(const Store &store, const Match &match)
{
    // A search without a current match returns an invalid one. Giving it a word of its own lets
    // the tables expect "none" like any other result.
    if (!match.isValid())
        return QStringLiteral("none");
    return QStringLiteral("%1:%2+%3")
            .arg(match.at.line - store.lines.firstLine())
            .arg(match.at.column)
            .arg(match.length);
}

// Comparing lists of strings makes a failed comparison print readable places.
QStringList described(const Store &store, const QVector<Match> &matches)
{
    QStringList out;
    for (const Match &match : matches)
        out << described(store, match);
    return out;
}

// Every match of a plain text, found the simple way, top to bottom.
QVector<Match> plainMatches(const Store &store, const QString &text)
{
    // The yardstick for the search: it goes on after the end of each occurrence, so "aa" in
    // "aaaaa" is found at 0 and 2 but not at 1. The text must not be empty, because its length is
    // what moves the scan forward.
    QVector<Match> found;
    for (qint64 number = store.lines.firstLine(); number <= store.lines.lastLine(); ++number) {
        const QString line = store.lines.text(number).toString();
        for (int at = int(line.indexOf(text, 0, Qt::CaseInsensitive)); at >= 0;
                at = int(line.indexOf(text, at + text.size(), Qt::CaseInsensitive)))
            found.append({{number, at}, int(text.size())});
    }
    return found;
}

QVector<Match> allMatchesIn(const Store &store, const TextSearch &search)
{
    // Both ends are included, so this covers the whole store.
    return search.matchesIn(store.lines.firstLine(), store.lines.lastLine());
}

// Counts from 1 at the top, as currentIndex() does, and gives -1 for a match that is not in the
// list, the same value currentIndex() has when nothing is current. A test that compares the two
// must therefore also rule out that both are -1.
int rankOf(const QVector<Match> &matches, const Match &match)
{
    for (int i = 0; i < int(matches.size()); ++i) {
        if (matches.at(i).at == match.at && matches.at(i).length == match.length)
            return i + 1;
    }
    return -1;
}

// Joins the total and the state of the count in one string, such as "3 counting" or "3 counted". A
// wait on it cannot end early on a total that happens to be right while the count is still going.
QString countOf(const TextSearch &search)
{
    return QStringLiteral("%1 %2")
            .arg(search.total())
            .arg(search.isComplete() ? QStringLiteral("counted") : QStringLiteral("counting"));
}

// What countOf() returns once the count is complete, for the expected side of a comparison.
QString counted(int total)
{
    return QStringLiteral("%1 counted").arg(total);
}

// The text of a query and what it looks for, as the tables give them.
TextSearch::Query queryOf(const QString &text, bool matchCase = false, bool pattern = false)
{
    // Without the two flags a query is plain text in any case, which most of the search tests
    // want.
    TextSearch::Query query;
    query.text = text;
    query.matchCase = matchCase;
    query.regularExpression = pattern;
    return query;
}

// The match a signal told of: its line, column and length first.
Match matchOf(const QList<QVariant> &signal)
{
    // Serves both found and currentChanged, whose first three arguments are the same.
    // currentChanged carries the match's number as a fourth, which the tests read on their own.
    return {{signal.at(0).toLongLong(), signal.at(1).toInt()}, signal.at(2).toInt()};
}

// Changes as the console makes them.
Edit appended(const QString &text)
{
    // The text is captured by value, because the edit sits in a test table and runs long after the
    // caller's string is gone. Without a leading line break the text continues the last line: "ta
    // beta" after "be" makes "beta beta".
    return [text](Store &store) { store.append(text); };
}

// Takes whole lines from the top. The remaining lines keep their numbers and firstLine() grows.
Edit oldestRemoved(int lines)
{
    return [lines](Store &store) { store.dropOldest(lines); };
}

Edit lastLineRewritten(const QString &text)
{
    // keep says how many characters of the last line stay in front of the new text. With 0 the
    // whole line is replaced, as when a device redraws a progress line; the lines above are
    // untouched.
    return [text](Store &store) {
        StyledText plain;
        plain.append(text, TextStyle());
        ConsoleText rewrite(plain);
        rewrite.keep = 0;
        store.apply(rewrite);
    };
}

// Has no parameter, but still returns an Edit so that it can stand in a table beside the others.
Edit cleared()
{
    return [](Store &store) { store.clear(); };
}

// Wires a bar to a search as the console does, the search starting from a place the console
// chooses.
void connectBar(FindBar &bar, TextSearch &search, const std::function<TextPosition()> &from)
{
    // from is called again at each change of the query, so the place is worked out when the search
    // starts, not when the bar is wired. The function itself is copied into the connection, while
    // the search is held by reference and must outlive the bar's last signal.
    QObject::connect(&bar, &FindBar::queryChanged, &search,
            [&search, from](const QString &text, bool matchCase, bool regularExpression) {
                search.start(queryOf(text, matchCase, regularExpression), from());
            });
    QObject::connect(&bar, &FindBar::nextRequested, &search, &TextSearch::next);
    QObject::connect(&bar, &FindBar::previousRequested, &search, &TextSearch::previous);
    QObject::connect(&search, &TextSearch::invalidPattern, &bar, &FindBar::showInvalidPattern);
    QObject::connect(&search, &TextSearch::wrappedToBottom, &bar, &FindBar::showWrappedToBottom);
    QObject::connect(&search, &TextSearch::wrappedToTop, &bar, &FindBar::showWrappedToTop);
    // Reads the numbers from the search and ignores the signal's arguments, so one function serves
    // two signals with different arguments.
    const auto showCount = [&bar, &search] {
        bar.showCount(search.currentIndex(), search.total(), search.isComplete(),
                search.gaveUpSomewhere());
    };
    // Both signals are needed. A step changes the current match's number while the total stays,
    // and the running count changes the total while the current match stays; with one of them
    // alone the status would go stale.
    QObject::connect(&search, &TextSearch::countChanged, &bar, showCount);
    QObject::connect(&search, &TextSearch::currentChanged, &bar, showCount);
}

// The tests find the bar's parts by object name and use the result without a check, so a widget
// renamed in the bar has to be renamed in these helpers too.
QString statusOf(const FindBar &bar)
{
    return bar.findChild<QLabel *>(QStringLiteral("findStatus"))->text();
}

// The notice about wrapping is a label apart from the status, so a test can check that one changes
// while the other stays.
QString noticeOf(const FindBar &bar)
{
    return bar.findChild<QLabel *>(QStringLiteral("findNotice"))->text();
}

// Tests send keys straight to this field, also on a bar that is not shown, because an event sent
// to a widget does not need a visible window.
QLineEdit *fieldOf(const FindBar &bar)
{
    return bar.findChild<QLineEdit *>(QStringLiteral("findField"));
}

// Whether the bar marks its result as one that needs attention: a tinted field, a bold status.
bool isMarked(const FindBar &bar)
{
    // The bar's own palette is the reference for an untinted field, so this works under any theme.
    // Both signs must be present: a tint without the bold status counts as unmarked.
    const QColor field = fieldOf(bar)->palette().color(QPalette::Base);
    return field != bar.palette().color(QPalette::Base)
            && bar.findChild<QLabel *>(QStringLiteral("findStatus"))->font().bold();
}

// As WCAG defines it: from 1, the same, to 21, black on white.
double contrast(const QColor &a, const QColor &b)
{
    // The channels are made linear before they are weighted, because colour values are stored on a
    // curve. The weights add up to 1, so white has luminance 1 and black 0.
    const auto luminance = [](const QColor &colour) {
        const auto linear = [](qreal c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF())
                + 0.0722 * linear(colour.blueF());
    };
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Sets the window roles along with the field roles, so that the bar around the field belongs to
// the same theme and its labels are readable too.
QPalette themed(const QColor &base, const QColor &text)
{
    QPalette palette;
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

// A widget holding the bar, as the console will: it notes every key event that reaches it, in
// its handlers or in a filter, and every one of its shortcuts that fires.
class KeyWatcher : public QWidget
{
public:
    // A widget can filter its own events. The filter runs before the handlers, so it also notices
    // an event that a handler would never be given, such as a ShortcutOverride.
    KeyWatcher() { installEventFilter(this); }
    // One entry for each sighting, in order of arrival. A test expects it to be empty, and a
    // failure then prints which event got out and by which way.
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::KeyRelease
                || type == QEvent::ShortcutOverride)
            seen << QStringLiteral("filter: event %1").arg(int(type));
        // The base class returns false here, so watching does not stop the event and the handlers
        // below still get their turn to note it.
        return QWidget::eventFilter(watched, event);
    }
    // Not passed to the base class: noting the key is all this widget has to do with it.
    void keyPressEvent(QKeyEvent *event) override
    {
        seen << QStringLiteral("keyPressEvent: key %1").arg(event->key());
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        seen << QStringLiteral("keyReleaseEvent: key %1").arg(event->key());
    }
};

// The console in its window, filled as the device fills it.
struct ConsoleFixture
{
    // The window and the console are members with initialisers, so they are complete before this
    // body shows the window. Showing does not wait; a test that needs the view laid out waits for
    // the window to be exposed.
    ConsoleFixture()
    {
        window.resize(900, 700);
        window.show();
    }

    // Lines "line N ....", numbered on from the last, with "needle" on the lines asked for.
    void addLines(int count, const QList<int> &needles = {})
    {
        StyledText text;
        for (int i = 0; i < count; ++i, ++lines) {
            const QString needle = needles.contains(lines) ? QStringLiteral("needle ") : QString();
            text.append(QStringLiteral("line %1 ").arg(lines) + needle
                            + QString(60, QLatin1Char('.')) + QLatin1Char('\n'),
                    TextStyle());
        }
        console->addText(ConsoleText(text));
    }

    // Asked of the console at each call instead of being kept, so the fixture holds no pointer to
    // the bar.
    FindBar *bar() const { return console->findBar(); }
    QLineEdit *field() const { return fieldOf(*bar()); }
    QString status() const { return statusOf(*bar()); }
    // "line N" of the line the selection ends on.
    QString selectedLine() const
    {
        return console->scrollback()
                .text(console->selectionHead().line)
                .toString()
                .section(QLatin1Char(' '), 0, 1);
    }
    QString firstLine() const
    {
        // Shows what is now at the top, so that a test can tell whether the oldest lines have been
        // dropped.
        const Scrollback &store = console->scrollback();
        return store.text(store.firstLine()).toString();
    }

    // Declared before the window, which is given its address. Members are destroyed in reverse
    // order, so the list outlives the window.
    FakePortList ports;
    MainWindow window{&ports};
    // Found by object name once the window has been built, so it must stay below the window here.
    // The window owns it.
    Console *console = window.findChild<Console *>(QStringLiteral("textEdit"));
    // The number the next line will carry. It never goes back, neither when old lines are dropped
    // nor when the console is cleared.
    int lines = 0;
};

// Small enough that a few thousand lines pass it.
constexpr qint64 smallBudget = qint64(1024) * 1024;

} // namespace

// Lets a test table hold an Edit in a column. It has to stand at global scope and before the first
// use of the type with addColumn() or QFETCH.
Q_DECLARE_METATYPE(Edit)

class FindTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the slots by name: a slot ending in _data fills the table for the test with
    // the same name, which then runs once for each row. Renaming one without the other leaves the
    // test without its rows. This first group needs no window, just a Store and a search.
    void findsTheNearestMatchAbove_data();
    void findsTheNearestMatchAbove();
    void findsNothing_data();
    void findsNothing();
    void stepsWrapAroundAtBothEnds_data();
    void stepsWrapAroundAtBothEnds();
    void stepsGivenWhileLookingWaitTheirTurn();
    void followsTheDocument_data();
    void followsTheDocument();
    void aCurrentMatchWhoseTextWentIsNoMore_data();
    void aCurrentMatchWhoseTextWentIsNoMore();
    void anUpdatePastTheBudgetTakesTheCurrentMatchWithIt();
    void keepsUpWithEditsWhileCounting();
    void aStepStillLookingFollowsTheDocument_data();
    void aStepStillLookingFollowsTheDocument();
    void aNewQueryDropsTheOldOne();
    void matchesInGivesWhatIsInView_data();
    void matchesInGivesWhatIsInView();

    // From here on the find bar is tested by itself and wired to a search, without the console.
    void keysStayInTheBar_data();
    void keysStayInTheBar();
    void controlsSayWhatTheUserWants_data();
    void controlsSayWhatTheUserWants();
    void barShowsTheCount_data();
    void barShowsTheCount();
    void barMarksAnInvalidPatternUntilItChanges();
    void barTellsOfAWrapUntilTheNextStep();
    void noMatchesIsMarkedReadably_data();
    void noMatchesIsMarkedReadably();
    void barAndSearchTogether();
    void anExpressionTooComplexForSomeLinesSaysSo();

    // These run in the whole window, where the search competes with the user and the device for
    // the view and the selection.
    void aStepSelectsItsOwnMatch_data();
    void aStepSelectsItsOwnMatch();
    void aPressOnTheViewTakesItOverFromTheSearch_data();
    void aPressOnTheViewTakesItOverFromTheSearch();
    void anyScrollingTakesTheViewFromTheSearch_data();
    void anyScrollingTakesTheViewFromTheSearch();
    void typedFindsTheNewestWhileTheConsoleFollows_data();
    void typedFindsTheNewestWhileTheConsoleFollows();
    void theStartStaysOnItsTextAsTheOldestGo();
};

void FindTest::findsTheNearestMatchAbove_data()
{
    // Names and types must agree with the QFETCH lines of the test, since a column is looked up by
    // name when the test runs.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("pattern");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("matches"); // all of them, top to bottom
    QTest::addColumn<int>("first"); // which of them start() finds, from 1
    QTest::addColumn<bool>("wrapped");

    const QString betas = QStringLiteral("alpha Beta\ngamma beta\nBETA delta");
    // A search looks upwards from its start. From the end, the match on the lowest line is found
    // first, so it is number 3 of 3.
    QTest::newRow("plain text, any case") << betas << "beta" << false << false << "end"
                                          << QStringList{"0:6+4", "1:6+4", "2:0+4"} << 3 << false;
    QTest::newRow("match case") << betas << "beta" << true << false << "end" << QStringList{"1:6+4"}
                                << 1 << false;
    // Read as a pattern, "a.c" would also match "abc" in the first line and give three matches. As
    // plain text it gives two.
    QTest::newRow("plain text is not a pattern")
            << "a.c abc\na.c"
            << "a.c" << false << false << "end" << QStringList{"0:0+3", "1:0+3"} << 2 << false;
    // Upper and lower case of a letter with an umlaut count as equal, but the letter without the
    // umlaut is a different one, so the third line does not match.
    QTest::newRow("case beyond ASCII")
            << QStringLiteral("\u00C4rger\n\u00E4rger\nArger") << QStringLiteral("\u00E4rger")
            << false << false << "end" << QStringList{"0:0+5", "1:0+5"} << 2 << false;
    // Upwards applies within a line as well: the match furthest to the right comes first.
    QTest::newRow("several in one line: the last one first")
            << "beta beta beta"
            << "beta" << false << false << "end" << QStringList{"0:0+4", "0:5+4", "0:10+4"} << 3
            << false;
    // After the matches at 0 and 2 a single letter is left at 4, too short for another.
    QTest::newRow("occurrences that overlap count once")
            << "aaaaa"
            << "aa" << false << false << "end" << QStringList{"0:0+2", "0:2+2"} << 2 << false;

    // The three rows that follow move the start by a few columns around the match at 1:3, which
    // ends at column 7, to settle which side of the boundary belongs to "above".
    const QString middle = QStringLiteral("beta\nxx beta xx\nbeta");
    const QStringList middleMatches{"0:0+4", "1:3+4", "2:0+4"};
    QTest::newRow("from the middle: the nearest above")
            << middle << "beta" << false << false << "1:9" << middleMatches << 2 << false;
    QTest::newRow("from where a match starts: that match")
            << middle << "beta" << false << false << "1:3" << middleMatches << 2 << false;
    QTest::newRow("from just before a match: the one above it")
            << middle << "beta" << false << false << "1:2" << middleMatches << 1 << false;
    QTest::newRow("nothing above: on from the bottom")
            << "one beta\ntwo\nbeta three"
            << "beta" << false << false << "0:2" << QStringList{"0:4+4", "2:0+4"} << 2 << true;

    const QString log = QStringLiteral("error 12\nwarning 7\nError 345");
    // The lengths come from the text matched and differ between matches: "error 12" has 8
    // characters and "Error 345" has 9.
    QTest::newRow("regular expression, any case") << log << "error \\d+" << false << true << "end"
                                                  << QStringList{"0:0+8", "2:0+9"} << 2 << false;
    QTest::newRow("regular expression, match case")
            << log << "error \\d+" << true << true << "end" << QStringList{"0:0+8"} << 1 << false;
    // The anchor holds at the start of each line, not just at the start of the text, so the third
    // line matches and "xbeta" does not.
    QTest::newRow("regular expression anchored at each line's start")
            << "beta\nxbeta\nbeta"
            << "^beta" << false << true << "end" << QStringList{"0:0+4", "2:0+4"} << 2 << false;
    // The pattern also matches the empty string between letters, in the empty line and in "yy".
    // Only the runs "xx" at column 1 and "x" at column 5 have a length and count.
    QTest::newRow("regular expression: empty matches are passed over")
            << "axxb x\n\nyy"
            << "x*" << false << true << "end" << QStringList{"0:1+2", "0:5+1"} << 2 << false;
}

void FindTest::findsTheNearestMatchAbove()
{
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(bool, matchCase);
    QFETCH(bool, pattern);
    QFETCH(QString, from);
    QFETCH(QStringList, matches);
    QFETCH(int, first);
    QFETCH(bool, wrapped);

    Store document(text);
    TextSearch search(document.lines);
    document.search = &search;
    // The spies are set up before start(), so a signal sent from within that call is recorded too.
    QSignalSpy wraps(&search, &TextSearch::wrappedToBottom);
    QSignalSpy currents(&search, &TextSearch::currentChanged);
    QVERIFY(wraps.isValid());
    QVERIFY(currents.isValid());
    search.start(queryOf(find, matchCase, pattern), positionOf(document, from));

    // The complete count is the one thing waited for. The checks below follow without a wait of
    // their own, so by then the current match and its number must be in place.
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(int(matches.size())), patience);
    QCOMPARE(described(document, search.current()), matches.at(first - 1));
    QCOMPARE(search.currentIndex(), first);
    QCOMPARE(wraps.count(), wrapped ? 1 : 0);
    QCOMPARE(described(document, allMatchesIn(document, search)), matches);
    // What the console hears is what the search holds.
    const QList<QVariant> last = currents.constLast();
    QCOMPARE(described(document, matchOf(last)), described(document, search.current()));
    // The fourth argument is the match's number, which must agree with currentIndex().
    QCOMPARE(last.at(3).toInt(), first);
}

void FindTest::findsNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("pattern");
    QTest::addColumn<bool>("invalid");

    QTest::newRow("no match") << "alpha\nbeta"
                              << "gamma" << false << false << false;
    // The text is there in another case, so this fails if the flag is ignored.
    QTest::newRow("other case, matching case") << "Alpha"
                                               << "alpha" << true << false << false;
    QTest::newRow("empty text") << "alpha"
                                << "" << false << false << false;
    // The characters of the query stand in the text twice. A search that fell back to plain text
    // after failing to read the pattern would find them.
    QTest::newRow("invalid pattern, though its text is there") << "a(b\na(b"
                                                               << "a(b" << false << true << true;
    // \s also matches a line break, so the pattern would match if the two lines were searched as
    // one text.
    QTest::newRow("a pattern does not reach across lines") << "be\nta"
                                                           << "be\\s*ta" << false << true << false;
    // Matches without a length are the only ones here, and they must leave the total at 0 instead
    // of counting a match at each place.
    QTest::newRow("a pattern that only matches nothing") << "abc"
                                                         << "x*" << false << true << false;
}

void FindTest::findsNothing()
{
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(bool, matchCase);
    QFETCH(bool, pattern);
    QFETCH(bool, invalid);

    Store document(text);
    TextSearch search(document.lines);
    document.search = &search;
    QSignalSpy invalids(&search, &TextSearch::invalidPattern);
    QSignalSpy counts(&search, &TextSearch::countChanged);
    QVERIFY(invalids.isValid());
    QVERIFY(counts.isValid());
    search.start(queryOf(find, matchCase, pattern), document.lines.end());
    // Compared without waiting: a pattern that cannot be read is reported from within start().
    QCOMPARE(invalids.count(), invalid ? 1 : 0);
    QCOMPARE(search.patternError().isEmpty(), !invalid);
    if (invalid)
        QVERIFY(!invalids.constFirst().at(0).toString().isEmpty());

    // The search must announce a finished count even with an empty text or an invalid pattern,
    // where there is nothing to look for. Otherwise whoever shows the count would wait for ever.
    QTRY_VERIFY_WITH_TIMEOUT(!counts.isEmpty() && counts.constLast().at(1).toBool(), patience);
    QCOMPARE(counts.constLast().at(0).toInt(), 0);
    // Steps must do no harm when there is nothing to step to: no current match appears and the
    // count still ends at 0.
    search.next();
    search.previous();
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(0), patience);
    QVERIFY(!search.current().isValid());
    QCOMPARE(search.currentIndex(), -1);
    QVERIFY(allMatchesIn(document, search).isEmpty());
}

void FindTest::stepsWrapAroundAtBothEnds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("steps"); // u: next(), up; d: previous(), down
    // After each step: the current match's number, with "v" when it went past the top and on
    // from the bottom, "^" when past the bottom and on from the top.
    QTest::addColumn<QStringList>("after");

    // Three matches, of which start() finds number 3. Four steps up then go to 2, to 1, past the
    // top to 3 and on to 2.
    const QString three = QStringLiteral("beta 1\nx\nbeta 2\nbeta 3");
    QTest::newRow("up to the top, on from the bottom")
            << three << "uuuu" << QStringList{"2", "1", "3v", "2"};
    QTest::newRow("down past the bottom, on from the top")
            << three << "ddd" << QStringList{"1^", "2", "3"};
    QTest::newRow("up and back down") << three << "udd" << QStringList{"2", "3", "1^"};
    // With a single match a step leads back to it. The place stays the same and the wrap is the
    // one thing that tells the user the step was taken.
    QTest::newRow("a single match, to itself both ways") << "x\nbeta\nx"
                                                         << "ud" << QStringList{"1v", "1^"};
    // The matches are 0:0, 0:5 and 1:0. The steps pass through the first line match by match, not
    // line by line.
    QTest::newRow("several in one line") << "beta beta\nbeta"
                                         << "uuud" << QStringList{"2", "1", "3v", "1^"};
}

void FindTest::stepsWrapAroundAtBothEnds()
{
    QFETCH(QString, text);
    QFETCH(QString, steps);
    QFETCH(QStringList, after);

    Store document(text);
    // Gives the places for the numbers in the table, so the table needs no columns or lengths.
    const QVector<Match> expected = plainMatches(document, QStringLiteral("beta"));
    TextSearch search(document.lines);
    document.search = &search;
    QSignalSpy toBottom(&search, &TextSearch::wrappedToBottom);
    QSignalSpy toTop(&search, &TextSearch::wrappedToTop);
    QVERIFY(toBottom.isValid());
    QVERIFY(toTop.isValid());
    search.start(queryOf(QStringLiteral("beta")), document.lines.end());
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(int(expected.size())), patience);
    QCOMPARE(search.currentIndex(), int(expected.size()));

    // Step i belongs to entry i, so the two columns of a row must have the same length.
    for (int i = 0; i < steps.size(); ++i) {
        const QString &want = after.at(i);
        // Read before the step, so that the wait below can ask for exactly one wrap more, or none.
        const int wrapsBefore = int(toBottom.count() + toTop.count());
        if (steps.at(i) == QLatin1Char('u'))
            search.next();
        else
            search.previous();
        // Takes one digit, so the texts here must have fewer than ten matches.
        const int index = want.left(1).toInt();
        const bool wraps = want.size() > 1;
        // A step that stays where it is says so only by its wrap.
        QTRY_VERIFY_WITH_TIMEOUT(search.currentIndex() == index
                        && int(toBottom.count() + toTop.count()) == wrapsBefore + (wraps ? 1 : 0),
                patience);
        QCOMPARE(
                described(document, search.current()), described(document, expected.at(index - 1)));
        // Counts the wraps in the table up to this step, for each direction by itself. The sum
        // checked above would not notice a wrap reported by the wrong signal.
        QCOMPARE(toBottom.count(), after.mid(0, i + 1).filter(QStringLiteral("v")).size());
        QCOMPARE(toTop.count(), after.mid(0, i + 1).filter(QStringLiteral("^")).size());
    }
}

void FindTest::stepsGivenWhileLookingWaitTheirTurn()
{
    Store document(QStringLiteral("beta 1\nbeta 2\nbeta 3\nbeta 4\nbeta 5"));
    TextSearch search(document.lines);
    document.search = &search;
    QSignalSpy found(&search, &TextSearch::found);
    QVERIFY(found.isValid());
    // Finds number 5. The four steps that follow at once lead to 4, 3, 4 and 3, so the search must
    // end on number 3, in the line written "2:". A step lost, or carried out before the first
    // match is known, would end elsewhere.
    search.start(queryOf(QStringLiteral("beta")), document.lines.end());
    // Before the first match is found: two up, one down, one up.
    search.next();
    search.next();
    search.previous();
    search.next();
    QTRY_COMPARE_WITH_TIMEOUT(search.currentIndex(), 3, patience);
    QCOMPARE(described(document, search.current()), QStringLiteral("2:0+4"));
    // The matches passed on the way were not what was asked for.
    QCOMPARE(found.count(), 1);
    // The one signal must tell of the match at the end of the way, not of number 5.
    QCOMPARE(described(document, matchOf(found.constFirst())),
            described(document, search.current()));
}

void FindTest::followsTheDocument_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("before"); // the current match start() finds
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("after"); // and where it is after the edit

    QTest::newRow("lines appended: the count grows")
            << "beta\nx"
            << "0:0+4" << appended("\nbeta\nBeta") << "0:0+4";
    // "be" and "ta beta" join to "beta beta". The first match lies across the join, so the search
    // has to look at the old last line again and not just at what was added.
    QTest::newRow("text appended to the last line") << "beta\nbe"
                                                    << "0:0+4" << appended("ta beta") << "0:0+4";
    // The match stays on its text. Its place reads 0:2 because it is counted from the new top.
    QTest::newRow("oldest lines removed: their matches go, the rest move up")
            << "beta\nbeta x\nx beta"
            << "2:2+4" << oldestRemoved(2) << "0:2+4";
    // No other match is left here, and the search must not keep a place in a line that has gone.
    QTest::newRow("oldest line removed, the current match with it")
            << "beta\nx\nx"
            << "0:0+4" << oldestRemoved(1) << "none";
    // The line was replaced, but the same text stands at the same column again, so the match stays
    // current.
    QTest::newRow("last line rewritten, the current match still in it")
            << "beta\nProgress beta 5%"
            << "1:9+4" << lastLineRewritten("Progress beta 6%") << "1:9+4";
    // There is still a match in the first line, but it is not taken as a substitute. The user has
    // to ask for another one.
    QTest::newRow("last line rewritten, the current match gone")
            << "beta\nProgress beta 5%"
            << "1:9+4" << lastLineRewritten("done") << "none";
    // The edit adds matches below the current one, whose number, counted from the top, must stay
    // 1.
    QTest::newRow("last line rewritten with more matches")
            << "beta\nx"
            << "0:0+4" << lastLineRewritten("beta beta") << "0:0+4";
    // "betabet" becomes "betabeta", so a second match appears at column 6, directly after the
    // current one at 2. The current match must be neither moved nor lengthened.
    QTest::newRow("last line written on, a match growing out of the current one")
            << "beta\nx betabet"
            << "1:2+4" << appended("a") << "1:2+4";
    QTest::newRow("cleared") << "beta\nbeta"
                             << "1:0+4" << cleared() << "none";
}

void FindTest::followsTheDocument()
{
    QFETCH(QString, text);
    QFETCH(QString, before);
    QFETCH(Edit, edit);
    QFETCH(QString, after);

    const QString beta = QStringLiteral("beta");
    Store document(text);
    TextSearch search(document.lines);
    document.search = &search;
    QSignalSpy currents(&search, &TextSearch::currentChanged);
    QSignalSpy found(&search, &TextSearch::found);
    QVERIFY(currents.isValid());
    QVERIFY(found.isValid());
    search.start(queryOf(beta), document.lines.end());
    QTRY_COMPARE_WITH_TIMEOUT(
            countOf(search), counted(int(plainMatches(document, beta).size())), patience);
    QCOMPARE(described(document, search.current()), before);
    // Taken before the edit, so that the same number afterwards shows that the edit itself
    // announced no find.
    QCOMPARE(found.count(), 1);

    edit(document);
    // Scanned again after the edit, since the earlier matches may have gone or moved.
    const QVector<Match> expected = plainMatches(document, beta);
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(int(expected.size())), patience);
    QCOMPARE(described(document, allMatchesIn(document, search)), described(document, expected));
    QCOMPARE(described(document, search.current()), after);
    // The rank must come from the new list. For "none" the expected number is -1.
    const int index = after == QLatin1String("none") ? -1 : rankOf(expected, search.current());
    QTRY_COMPARE_WITH_TIMEOUT(search.currentIndex(), index, patience);
    // The console hears of a match that moved or went.
    QTRY_COMPARE_WITH_TIMEOUT(described(document, matchOf(currents.constLast())),
            described(document, search.current()), patience);
    QCOMPARE(currents.constLast().at(3).toInt(), index);
    // A match that moved or went was not looked for.
    QCOMPARE(found.count(), 1);

    // Steps go on in the edited text.
    if (!expected.isEmpty()) {
        // Without a current match there is no fixed place to go on from, so the check asks just
        // for some match from the new list.
        search.next();
        QTRY_VERIFY_WITH_TIMEOUT(search.current().isValid(), patience);
        QVERIFY(rankOf(expected, search.current()) > 0);
    }
}

void FindTest::aCurrentMatchWhoseTextWentIsNoMore_data()
{
    QTest::addColumn<Edit>("edit");
    // Five lines go, and the current match is in the second.
    QTest::newRow("the oldest lines went, it among them") << oldestRemoved(5);
    QTest::newRow("it and the line above it went") << oldestRemoved(2);
}

// A match of the same text that moves to where the current one was is another match.
void FindTest::aCurrentMatchWhoseTextWentIsNoMore()
{
    QFETCH(Edit, edit);
    const QString beta = QStringLiteral("beta");
    // The lines are identical, so neither text nor column can tell one match from another, just
    // the line's own number. After two lines are removed there is again a match at "1:0", and it
    // is not the one the user was on.
    Store document(QStringLiteral("beta\n").repeated(10));
    TextSearch search(document.lines);
    document.search = &search;
    QSignalSpy currents(&search, &TextSearch::currentChanged);
    QVERIFY(currents.isValid());
    search.start(queryOf(beta), document.lines.end());
    QTRY_COMPARE_WITH_TIMEOUT(search.currentIndex(), 10, patience);
    // Given without waiting in between. From number 10, eight steps up lead to number 2, in the
    // second line.
    for (int i = 0; i < 8; ++i)
        search.next();
    QTRY_COMPARE_WITH_TIMEOUT(search.currentIndex(), 2, patience);
    QCOMPARE(described(document, search.current()), QStringLiteral("1:0+4"));

    edit(document);
    // Checked without a wait: the match must be gone as soon as the edit returns, not when the
    // count catches up.
    QCOMPARE(described(document, search.current()), QStringLiteral("none"));
    QCOMPARE(search.currentIndex(), -1);
    // A line of -1 is how listeners are told that there is no current match any more.
    QCOMPARE(currents.constLast().at(0).toLongLong(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(
            countOf(search), counted(int(plainMatches(document, beta).size())), patience);
    search.next();
    QTRY_VERIFY_WITH_TIMEOUT(search.current().isValid(), patience);
}

// One update larger than the budget keeps: the line the current match was in, the last, goes with
// the oldest lines in the same update, before the search is told of the change.
void FindTest::anUpdatePastTheBudgetTakesTheCurrentMatchWithIt()
{
    Store document(QStringLiteral("alpha\nprogress beta"));
    // Small enough for the flood below to exceed it: 250,000 lines of 14 characters are 3,500,000
    // characters, against a budget of 1,048,576.
    document.lines.setBudget(1024 * 1024);
    TextSearch search(document.lines);
    document.search = &search;
    search.start(queryOf(QStringLiteral("beta")), document.lines.end());
    QTRY_COMPARE_WITH_TIMEOUT(
            described(document, search.current()), QStringLiteral("1:9+4"), patience);

    StyledText flood;
    flood.append(QStringLiteral("beta and more\n").repeated(250000), TextStyle());
    ConsoleText rewrite(flood);
    rewrite.keep = 8; // "progress" stays, then the flood
    document.apply(rewrite);
    QVERIFY(document.lines.firstLine() > 1);
    // The rewritten line had "beta" again, at column 8 behind "progress", but it was dropped in
    // the same update. The search must not settle on a line that the store no longer holds.
    QCOMPARE(described(document, search.current()), QStringLiteral("none"));
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search),
            counted(int(plainMatches(document, QStringLiteral("beta")).size())), patience);
}

// Changes of every kind the console makes, each while the count of 60,000 lines may still be going
// and while a step may still be looking; the count and the current match must come out as if the
// search had started on the changed text.
void FindTest::keepsUpWithEditsWhileCounting()
{
    // A fixed seed gives the same lines and edits in each run, so a failure can be repeated.
    std::mt19937 random(20240611u);
    // Holds whole matches, two in a row, and near misses. Near misses can become matches when text
    // is joined to the last line: "bet" followed by "alpha" contains "beta".
    const QStringList words{"beta", "BETA", "bet", "alpha", "x", "betabeta", "b eta"};
    const auto someWords = [&] {
        QStringList line;
        // The loop runs down to 0 inclusive, so a line has between 1 and 8 words.
        for (int n = int(random() % 8); n >= 0; --n)
            line << words.at(int(random() % words.size()));
        return line.join(QLatin1Char(' '));
    };
    QStringList lines;
    for (int i = 0; i < 60000; ++i)
        lines << someWords();
    Store document(lines.join(QLatin1Char('\n')));
    const QString beta = QStringLiteral("beta");

    TextSearch search(document.lines);
    document.search = &search;
    // Starts in the middle, so that there is text to look through both above and below while lines
    // go at the top and come at the bottom.
    search.start(queryOf(beta), {document.line(30000), 0});
    for (int i = 0; i < 600; ++i) {
        switch (random() % 8) {
        case 0:
        case 1:
            appended(QLatin1Char('\n') + someWords())(document);
            break;
        case 2:
            appended(someWords())(document);
            break;
        case 3:
            // At most 20 lines go at a time and none at 100 or fewer, so the store cannot run
            // empty here.
            if (document.lines.lineCount() > 100)
                oldestRemoved(1 + int(random() % 20))(document);
            break;
        case 4:
            lastLineRewritten(someWords())(document);
            break;
        case 5: {
            // Many lines at once, as a read of a busy device brings them.
            QStringList many;
            // Between 1 and 200 lines.
            for (int n = int(random() % 200); n >= 0; --n)
                many << someWords();
            appended(QLatin1Char('\n') + many.join(QLatin1Char('\n')))(document);
            break;
        }
        case 6:
            search.next();
            break;
        default:
            search.previous();
            break;
        }
        // The event loop runs after about one change in three. Several edits and steps therefore
        // pile up between two slices of the search, and at other times a slice runs after a single
        // one.
        if (random() % 3 == 0)
            QCoreApplication::processEvents();
    }

    // Scanned after the last edit, from the text the store really ended with.
    const QVector<Match> expected = plainMatches(document, beta);
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(int(expected.size())), patience);
    // The totals are compared first because a difference in number is easier to read than two long
    // lists.
    QCOMPARE(allMatchesIn(document, search).size(), expected.size());
    QCOMPARE(described(document, allMatchesIn(document, search)), described(document, expected));
    // An edit may have taken the current match away, so one more step makes sure there is one to
    // check.
    search.next();
    QTRY_VERIFY_WITH_TIMEOUT(search.current().isValid(), patience);
    QTRY_COMPARE_WITH_TIMEOUT(search.currentIndex(), rankOf(expected, search.current()), patience);
    // If the current match were not in the list, its rank and its number could both be -1 and the
    // comparison above would pass.
    QVERIFY(search.currentIndex() > 0);
}

void FindTest::aStepStillLookingFollowsTheDocument_data()
{
    QTest::addColumn<QString>("find");
    QTest::addColumn<int>("removedEachTurn"); // the oldest lines, in each of the first five turns
    QTest::addColumn<QString>("found");
    QTest::addColumn<int>("total");

    // Five lines stand above the match and one goes in each of five turns, so in the end it is in
    // the top line.
    QTest::newRow("to the only match") << "beta" << 1 << "0:0+4" << 1;
    // 500 lines go in all, far more than stood above the one "beta". With no match to stop at, the
    // step must notice that it has come round to its start, although lines went and came
    // meanwhile.
    QTest::newRow("round to where it started, finding nothing") << "gamma" << 100 << "none" << 0;
}

// The step that start() makes walks a long way while the device writes and the oldest lines go.
void FindTest::aStepStillLookingFollowsTheDocument()
{
    QFETCH(QString, find);
    QFETCH(int, removedEachTurn);
    QFETCH(QString, found);
    QFETCH(int, total);

    // Many short lines, so that the step looks for a while however fast each line is searched.
    const QString line = QStringLiteral("x\n");
    // The match is close to the top and the search starts at the end, three million lines below.
    Store document(line.repeated(5) + QStringLiteral("beta\n") + line.repeated(3000000));
    TextSearch search(document.lines);
    document.search = &search;
    search.start(queryOf(find), document.lines.end());
    int turns = 0;
    // The limit on turns keeps a search that never ends from hanging the test; it would fail at
    // the isLooking() check below instead.
    for (; turns < 10000 && search.isLooking(); ++turns) {
        if (turns < 5)
            oldestRemoved(removedEachTurn)(document);
        // Each turn continues the last line and begins a new one, so the end of the text moves
        // away from where the search started.
        appended(QStringLiteral("x x\nx"))(document);
        QCoreApplication::processEvents();
    }
    QVERIFY2(turns > 5, "the step must still be looking when the last old line goes");
    QVERIFY(!search.isLooking());
    QCOMPARE(described(document, search.current()), found);
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(total), patience);
    QCOMPARE(search.currentIndex(), total > 0 ? 1 : -1);
}

void FindTest::aNewQueryDropsTheOldOne()
{
    QStringList lines;
    // Many matches for "e" in each of the lines, so that the first count has plenty left to do
    // when the second query arrives.
    for (int i = 0; i < 60000; ++i) {
        lines << QStringLiteral("%1 every line has these e e e e e e e e e e e e e e e e e e e")
                         .arg(i);
    }
    // One match near the top, one in the middle and one near the end, so the new count has to
    // cover the whole text again.
    for (const int line : {10, 30000, 59990})
        lines[line] += QStringLiteral(" needle");
    Store document(lines.join(QLatin1Char('\n')));
    const QVector<Match> needles = plainMatches(document, QStringLiteral("needle"));
    QCOMPARE(needles.size(), 3);

    TextSearch search(document.lines);
    document.search = &search;
    search.start(queryOf(QStringLiteral("e")), document.lines.end());
    // Waits until the old count has produced something, so that there are old results that could
    // leak into the new search.
    QTRY_VERIFY_WITH_TIMEOUT(search.total() > 0, patience);
    QVERIFY2(!search.isComplete(), "the first count must still be going for this test to hold");

    // Set up after the old search has reported, so what they record comes from the change of query
    // onwards.
    QSignalSpy counts(&search, &TextSearch::countChanged);
    QSignalSpy currents(&search, &TextSearch::currentChanged);
    QVERIFY(counts.isValid());
    QVERIFY(currents.isValid());
    search.start(queryOf(QStringLiteral("needle")), document.lines.end());
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(3), patience);
    QCOMPARE(described(document, search.current()), described(document, needles.at(2)));
    // The old query has thousands of matches. A total above 3 would be a leftover from it, even if
    // the last total is right.
    for (const QList<QVariant> &count : std::as_const(counts))
        QVERIFY2(count.at(0).toInt() <= 3, qPrintable(count.at(0).toString()));
    // A "none" on the way is allowed, since the old match has to go. A place that is not one of
    // the three would come from the old query.
    for (const QList<QVariant> &current : std::as_const(currents)) {
        const Match match = matchOf(current);
        QVERIFY2(!match.isValid() || rankOf(needles, match) > 0,
                qPrintable(described(document, match)));
    }
}

void FindTest::matchesInGivesWhatIsInView_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("matches");

    QTest::newRow("one line") << 0 << 0 << QStringList{"0:0+4", "0:5+4"};
    // Both the first and the last line asked for are included.
    QTest::newRow("two lines") << 1 << 2 << QStringList{"1:0+4", "2:6+4"};
    QTest::newRow("everything") << 0 << 2 << QStringList{"0:0+4", "0:5+4", "1:0+4", "2:6+4"};
    // The store holds four lines, 0 to 3. Asking beyond them gives what there is.
    QTest::newRow("past the end") << 2 << 9 << QStringList{"2:6+4"};
    QTest::newRow("nothing in it") << 3 << 3 << QStringList{};
}

// Looked up in the lines in view only, whatever the store holds.
void FindTest::matchesInGivesWhatIsInView()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, matches);

    Store document(QStringLiteral("beta beta\nbeta\nalpha beta\nnone"));
    TextSearch search(document.lines);
    document.search = &search;
    // There is no wait for the count before the lookup below: what is in view must be available at
    // once, however far the count has come.
    search.start(queryOf(QStringLiteral("beta")), document.lines.end());
    QCOMPARE(
            described(document, search.matchesIn(document.line(from), document.line(to))), matches);
}

void FindTest::keysStayInTheBar_data()
{
    QTest::addColumn<QString>("focus"); // the object name of the widget with the keyboard focus
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("request"); // what the bar asks for
    QTest::addColumn<QString>("typed"); // what the text field holds afterwards

    const QString field = QStringLiteral("findField");
    // The flags are kept as int, the type of the column, because addColumn() and the value in the
    // row have to agree on the type.
    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    QTest::newRow("a letter") << field << int(Qt::Key_X) << none << ""
                              << "x";
    QTest::newRow("Enter") << field << int(Qt::Key_Return) << none << "next"
                           << "";
    // A keyboard sends this key with the keypad modifier set, so a bar that insists on no
    // modifiers at all would miss it.
    QTest::newRow("keypad Enter") << field << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                  << "next"
                                  << "";
    QTest::newRow("Shift+Enter") << field << int(Qt::Key_Return) << shift << "previous"
                                 << "";
    QTest::newRow("F3") << field << int(Qt::Key_F3) << none << "next"
                        << "";
    QTest::newRow("Shift+F3") << field << int(Qt::Key_F3) << shift << "previous"
                              << "";
    QTest::newRow("Escape") << field << int(Qt::Key_Escape) << none << "close"
                            << "";
    // Not a request the bar knows. It must still be swallowed, as must the remaining keys that
    // expect an empty request.
    QTest::newRow("Ctrl+Enter") << field << int(Qt::Key_Return) << int(Qt::ControlModifier) << ""
                                << "";
    QTest::newRow("Ctrl+C") << field << int(Qt::Key_C) << int(Qt::ControlModifier) << ""
                            << "";
    QTest::newRow("Ctrl+Shift+V") << field << int(Qt::Key_V)
                                  << int(Qt::ControlModifier | Qt::ShiftModifier) << ""
                                  << "";
    QTest::newRow("F5") << field << int(Qt::Key_F5) << none << ""
                        << "";
    QTest::newRow("Up") << field << int(Qt::Key_Up) << none << ""
                        << "";
    QTest::newRow("Shift+Page Up") << field << int(Qt::Key_PageUp) << shift << ""
                                   << "";
    QTest::newRow("Backspace") << field << int(Qt::Key_Backspace) << none << ""
                               << "";
    QTest::newRow("Tab") << field << int(Qt::Key_Tab) << none << ""
                         << "";

    // The same keys must work with the focus on a check box, so the handling cannot sit in the
    // text field alone.
    const QString box = QStringLiteral("matchCaseBox");
    QTest::newRow("Enter on a box") << box << int(Qt::Key_Return) << none << "next"
                                    << "";
    QTest::newRow("Shift+F3 on a box") << box << int(Qt::Key_F3) << shift << "previous"
                                       << "";
    QTest::newRow("Escape on a box") << box << int(Qt::Key_Escape) << none << "close"
                                     << "";
    // The letter is neither let out to the window nor passed on to the text field.
    QTest::newRow("a letter on a box") << box << int(Qt::Key_X) << none << ""
                                       << "";
}

// Whatever key the user presses in the bar, nothing around it sees it: neither the widget it is
// in, through its key handlers or an event filter, nor a shortcut of that widget.
void FindTest::keysStayInTheBar()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, request);
    QFETCH(QString, typed);

    KeyWatcher window;
    // Belongs to the window, which deletes it.
    auto *bar = new FindBar(&window);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(bar);
    // A shortcut on the very key that is pressed. It fires unless the bar claims the key first, so
    // each row tests its own key against it.
    QShortcut shortcut(QKeySequence(key | modifiers), &window);
    QSignalSpy shortcuts(&shortcut, &QShortcut::activated);
    QSignalSpy next(bar, &FindBar::nextRequested);
    QSignalSpy previous(bar, &FindBar::previousRequested);
    QSignalSpy close(bar, &FindBar::closeRequested);
    QVERIFY(shortcuts.isValid());
    window.show();
    // Keyboard focus and shortcuts need an active window. Without it the shortcut would stay
    // silent and the test would pass without proving anything.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *target = bar->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    QTRY_VERIFY(target->hasFocus());

    // Sends a press and a release, and neither may get out.
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();

    QCOMPARE(window.seen, QStringList());
    QCOMPARE(shortcuts.count(), 0);
    // Each of the three counts is checked in each row, so a key that makes the bar ask for two
    // things fails too.
    QCOMPARE(next.count(), request == QLatin1String("next") ? 1 : 0);
    QCOMPARE(previous.count(), request == QLatin1String("previous") ? 1 : 0);
    QCOMPARE(close.count(), request == QLatin1String("close") ? 1 : 0);
    QCOMPARE(bar->text(), typed);
}

void FindTest::controlsSayWhatTheUserWants_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("query"); // what queryChanged says last: text, match case, pattern

    // This row types a fourth letter after "bet", so it expects "beta". The others leave the text
    // alone.
    QTest::newRow("typing") << "findField"
                            << ""
                            << "beta, 0, 0";
    QTest::newRow("match case") << "matchCaseBox"
                                << ""
                                << "bet, 1, 0";
    QTest::newRow("regular expression") << "regularExpressionBox"
                                        << ""
                                        << "bet, 0, 1";
    // A button changes no query, so the last one heard is still that of the typed text. The next
    // match is the one further up.
    QTest::newRow("up button") << "findNextButton"
                               << "next"
                               << "bet, 0, 0";
    QTest::newRow("down button") << "findPreviousButton"
                                 << "previous"
                                 << "bet, 0, 0";
    QTest::newRow("close button") << "findCloseButton"
                                  << "close"
                                  << "bet, 0, 0";
}

void FindTest::controlsSayWhatTheUserWants()
{
    QFETCH(QString, control);
    QFETCH(QString, request);
    QFETCH(QString, query);

    // Has no parent, so it is a window of its own and can be made active.
    FindBar bar;
    QSignalSpy queries(&bar, &FindBar::queryChanged);
    QSignalSpy next(&bar, &FindBar::nextRequested);
    QSignalSpy previous(&bar, &FindBar::previousRequested);
    QSignalSpy close(&bar, &FindBar::closeRequested);
    QVERIFY(queries.isValid());
    bar.show();
    QApplication::setActiveWindow(&bar);
    QVERIFY(QTest::qWaitForWindowActive(&bar));
    // The focus is given to the bar and must arrive in the text field, which is where a user
    // expects to type.
    bar.setFocus();
    QTRY_VERIFY(fieldOf(bar)->hasFocus());
    QVERIFY(!bar.matchCase());
    QVERIFY(!bar.regularExpression());

    QTest::keyClicks(fieldOf(bar), QStringLiteral("bet"));
    // One signal for each letter: the query is passed on as it is typed, without waiting for
    // Enter.
    QCOMPARE(queries.count(), 3);
    if (control == QLatin1String("findField"))
        QTest::keyClick(fieldOf(bar), Qt::Key_A);
    else
        QTest::mouseClick(bar.findChild<QWidget *>(control), Qt::LeftButton);

    const QList<QVariant> last = queries.constLast();
    // The flags are turned into 0 and 1 so that the whole query can be compared with one string
    // from the table.
    QCOMPARE(QStringLiteral("%1, %2, %3")
                     .arg(last.at(0).toString())
                     .arg(int(last.at(1).toBool()))
                     .arg(int(last.at(2).toBool())),
            query);
    QCOMPARE(next.count(), request == QLatin1String("next") ? 1 : 0);
    QCOMPARE(previous.count(), request == QLatin1String("previous") ? 1 : 0);
    QCOMPARE(close.count(), request == QLatin1String("close") ? 1 : 0);
    // The keyboard stays in the text field, where the user goes on typing.
    QVERIFY(fieldOf(bar)->hasFocus());
}

void FindTest::barShowsTheCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("marked");

    QTest::newRow("counted, numbered from the top")
            << "beta" << 12 << 340 << true << "12 of 340" << false;
    // The total so far is not shown, because it would be wrong a moment later.
    QTest::newRow("still counting") << "beta" << -1 << 120 << false << "Searching…" << false;
    QTest::newRow("still counting, the current match's number known")
            << "beta" << 3 << 120 << false << "Searching…" << false;
    // The same numbers as "No matches" below, apart from the count not being complete. Until it
    // is, finding nothing is no result and must not be marked.
    QTest::newRow("nothing found yet") << "beta" << -1 << 0 << false << "Searching…" << false;
    QTest::newRow("no matches") << "beta" << -1 << 0 << true << "No matches" << true;
    QTest::newRow("counted, no current match")
            << "beta" << -1 << 340 << true << "340 matches" << false;
    QTest::newRow("counted, one match, not current")
            << "beta" << -1 << 1 << true << "1 match" << false;
    // The same numbers again, but with an empty field. There is no query that could have failed,
    // so the status stays empty and nothing is marked.
    QTest::newRow("nothing to find") << "" << -1 << 0 << true << "" << false;
}

void FindTest::barShowsTheCount()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(int, total);
    QFETCH(bool, complete);
    QFETCH(QString, status);
    QFETCH(bool, marked);

    FindBar bar;
    QTest::keyClicks(fieldOf(bar), QStringLiteral("beta"));
    // Each row also shows that the mark of an earlier "No matches" goes.
    bar.showCount(-1, 0, true);
    // Confirms the starting state. Without it, a row that expects no mark would pass on a bar that
    // never marks anything.
    QVERIFY(isMarked(bar));
    fieldOf(bar)->setText(text);

    bar.showCount(index, total, complete);
    QCOMPARE(statusOf(bar), status);
    QCOMPARE(isMarked(bar), marked);
}

void FindTest::barMarksAnInvalidPatternUntilItChanges()
{
    FindBar bar;
    QTest::mouseClick(
            bar.findChild<QCheckBox *>(QStringLiteral("regularExpressionBox")), Qt::LeftButton);
    // An open parenthesis without its partner, which no engine accepts.
    QTest::keyClicks(fieldOf(bar), QStringLiteral("a("));
    const QString error = QStringLiteral("missing closing parenthesis at character 3");
    bar.showInvalidPattern(error);
    // The count the search gives for an invalid pattern does not hide why it finds nothing.
    bar.showCount(-1, 0, true);
    QCOMPARE(statusOf(bar), QStringLiteral("Invalid regular expression"));
    // The status stays short, and the engine's own words go into the tooltip.
    QCOMPARE(fieldOf(bar)->toolTip(), error);
    QVERIFY(isMarked(bar));

    // The text is now a different query, so the old error is out of date. It must go with the key
    // press, before a new count arrives.
    QTest::keyClick(fieldOf(bar), Qt::Key_B);
    QCOMPARE(fieldOf(bar)->toolTip(), QString());
    QVERIFY(!isMarked(bar));
    // After the error has gone, counts are shown again as usual.
    bar.showCount(1, 1, true);
    QCOMPARE(statusOf(bar), QStringLiteral("1 of 1"));
}

void FindTest::barTellsOfAWrapUntilTheNextStep()
{
    FindBar bar;
    QTest::keyClicks(fieldOf(bar), QStringLiteral("beta"));
    bar.showWrappedToBottom();
    QCOMPARE(noticeOf(bar), QStringLiteral("Wrapped to the bottom"));
    // Enter asks for a step, which makes the old notice obsolete even though no search is
    // connected here to answer.
    QTest::keyClick(fieldOf(bar), Qt::Key_Return);
    QCOMPARE(noticeOf(bar), QString());
    bar.showWrappedToTop();
    QCOMPARE(noticeOf(bar), QStringLiteral("Wrapped to the top"));
    // Typing clears the notice as well, since a new query starts a new search.
    QTest::keyClick(fieldOf(bar), Qt::Key_S);
    QCOMPARE(noticeOf(bar), QString());
}

void FindTest::noMatchesIsMarkedReadably_data()
{
    QTest::addColumn<QPalette>("theme");
    QTest::addColumn<QPalette>("otherTheme");

    const QPalette light = themed(Qt::white, Qt::black);
    const QPalette dark = themed(QColor(0x23, 0x26, 0x29), QColor(0xEF, 0xF0, 0xF1));
    // Each row comes from the opposite theme, so a tint worked out once and kept would be wrong in
    // both.
    QTest::newRow("light theme") << light << dark;
    QTest::newRow("dark theme") << dark << light;
}

// The mark is red, stands out from the field's own colour, and leaves the theme's text readable
// on it, also when the theme changes while it shows.
void FindTest::noMatchesIsMarkedReadably()
{
    QFETCH(QPalette, theme);
    QFETCH(QPalette, otherTheme);

    FindBar bar;
    // The order matters: the mark appears under the other theme and the theme changes while it
    // shows. The colours checked below must be worked out from the new theme.
    bar.setPalette(otherTheme);
    QTest::keyClicks(fieldOf(bar), QStringLiteral("beta"));
    bar.showCount(-1, 0, true);
    bar.setPalette(theme);

    const QPalette field = fieldOf(bar)->palette();
    const QColor base = field.color(QPalette::Base);
    const QColor text = field.color(QPalette::Text);
    QCOMPARE(text, theme.color(QPalette::Text));
    // Asks for a visible difference from the plain field. The ratio would be 1 if the two colours
    // were the same.
    QVERIFY2(contrast(base, theme.color(QPalette::Base)) > 1.2, qPrintable(base.name()));
    // Red must exceed both other channels by more than 40, so a grey or orange tint does not pass.
    QVERIFY2(base.red() > base.green() + 40 && base.red() > base.blue() + 40,
            qPrintable(base.name()));
    // 4.5 is the least contrast WCAG asks for in text of normal size.
    QVERIFY2(contrast(base, text) >= 4.5,
            qPrintable(QStringLiteral("%1 on %2").arg(text.name(), base.name())));

    bar.showCount(1, 1, true);
    // The field must return to the theme's own colour, not to the one it had before the theme
    // changed.
    QCOMPARE(fieldOf(bar)->palette().color(QPalette::Base), theme.color(QPalette::Base));
}

// The bar and the search wired as the console wires them: the count numbered from the top, steps
// and their wraps, no matches, and an invalid pattern.
void FindTest::barAndSearchTogether()
{
    QStringList lines;
    for (int i = 0; i < 1020; ++i)
        lines << (i % 3 == 1 ? QStringLiteral("line %1 beta").arg(i)
                             : QStringLiteral("line %1").arg(i));
    Store document(lines.join(QLatin1Char('\n')));
    // The console starts from, say, the end of the line with the twelfth match.
    const int twelfthLine = 1 + 3 * 11;
    const TextPosition from{
            document.line(twelfthLine), document.lines.length(document.line(twelfthLine))};
    FindBar bar;
    TextSearch search(document.lines);
    document.search = &search;
    // The same place for each query, so each letter typed searches again from the twelfth match.
    connectBar(bar, search, [from] { return from; });

    // Typed in capitals, which still finds the small letters. The match case box below then makes
    // the same text find nothing.
    QTest::keyClicks(fieldOf(bar), QStringLiteral("BETA"));
    QCOMPARE(statusOf(bar), QStringLiteral("Searching…"));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(bar), QStringLiteral("12 of 340"), patience);
    QCOMPARE(search.current().at.line, document.line(twelfthLine));

    QTest::keyClick(fieldOf(bar), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(bar), QStringLiteral("11 of 340"), patience);
    // Two steps down in a row, one by each key: from 11 to 12 and 13.
    QTest::keyClick(fieldOf(bar), Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(fieldOf(bar), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(bar), QStringLiteral("13 of 340"), patience);
    QCOMPARE(noticeOf(bar), QString());

    QTest::mouseClick(bar.findChild<QCheckBox *>(QStringLiteral("matchCaseBox")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(bar), QStringLiteral("No matches"), patience);
    QVERIFY(isMarked(bar));

    // Turned off again, so that the regular expression is looked for in any case.
    QTest::mouseClick(bar.findChild<QCheckBox *>(QStringLiteral("matchCaseBox")), Qt::LeftButton);
    QTest::mouseClick(
            bar.findChild<QCheckBox *>(QStringLiteral("regularExpressionBox")), Qt::LeftButton);
    fieldOf(bar)->setText(QStringLiteral("line 1 beta$"));
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(bar), QStringLiteral("1 of 1"), patience);
    // The step up from the only match comes back to it from below, so the number stays and just
    // the notice changes.
    QTest::keyClick(fieldOf(bar), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(noticeOf(bar), QStringLiteral("Wrapped to the bottom"), patience);
    QCOMPARE(statusOf(bar), QStringLiteral("1 of 1"));

    fieldOf(bar)->setText(QStringLiteral("line (1"));
    QCOMPARE(statusOf(bar), QStringLiteral("Invalid regular expression"));
    QVERIFY(!fieldOf(bar)->toolTip().isEmpty());
    QVERIFY(isMarked(bar));
    // The total of the earlier query must not stay behind an invalid one.
    QCOMPARE(search.total(), 0);
}

// An expression whose engine backtracks without end on some lines ("(\\w+\\s?)*$" on a line that
// ends in a blank after many words) gives up on those lines: the rest are counted and found, and
// the bar says that some lines could not be searched instead of counting them as no match.
void FindTest::anExpressionTooComplexForSomeLinesSaysSo()
{
    const QString words = QStringLiteral("abcdefgh ij ").repeated(9);
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << (i % 10 == 3 ? words + QStringLiteral("!") : words + QStringLiteral("end"));
    Store document(lines.join(QLatin1Char('\n')));
    FindBar bar;
    TextSearch search(document.lines);
    document.search = &search;
    connectBar(bar, search, [&document] { return document.lines.end(); });
    QSignalSpy counts(&search, &TextSearch::countChanged);
    QVERIFY(counts.isValid());

    QTest::mouseClick(
            bar.findChild<QCheckBox *>(QStringLiteral("regularExpressionBox")), Qt::LeftButton);
    fieldOf(bar)->setText(QStringLiteral("(\\w+\\s?)*$"));
    // The count must be completed although four lines were given up, or the bar would go on
    // searching for ever.
    QTRY_COMPARE_WITH_TIMEOUT(countOf(search), counted(36), patience);
    QVERIFY(search.gaveUpSomewhere());
    QVERIFY(counts.constLast().at(2).toBool());
    QCOMPARE(statusOf(bar), QStringLiteral("36 of 36; some lines too complex to search"));
    QVERIFY(!isMarked(bar));
    // Nine times 12 characters and "end" make 111, so the match is the whole of the last line.
    QCOMPARE(described(document, search.current()), QStringLiteral("39:0+111"));

    // The lines the engine gave up on go with the oldest: what is left is searched whole.
    document.dropOldest(34);
    QTRY_VERIFY_WITH_TIMEOUT(!search.gaveUpSomewhere(), patience);
    QTRY_COMPARE_WITH_TIMEOUT(statusOf(bar), QStringLiteral("6 of 6"), patience);
}

void FindTest::aStepSelectsItsOwnMatch_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("Enter in the bar") << "enter";
    QTest::newRow("F3 in the console") << "f3";
}

// A step asked for, then a read that drops the oldest lines before the step has looked: the old
// match moves meanwhile, but what becomes the selection is the match the step finds.
void FindTest::aStepSelectsItsOwnMatch()
{
    QFETCH(QString, key);
    ConsoleFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // Set before the lines come, so the first batch is measured against it.
    f.console->setMemoryBudget(smallBudget);
    // The two lines to find are near the end, so they survive when the oldest lines go.
    f.addLines(4000, {3950, 3980}); // within the budget
    f.console->openFind();
    QTest::keyClicks(f.field(), QStringLiteral("needle"));
    QTRY_COMPARE(f.status(), QStringLiteral("2 of 2"));
    QCOMPARE(f.selectedLine(), QStringLiteral("line 3980"));

    // The step is asked for in the bar or by the console's own key. Both ways must lead to the
    // same result.
    if (key == QLatin1String("enter")) {
        QTest::keyClick(f.field(), Qt::Key_Return);
    } else {
        f.console->setFocus();
        QTest::keyClick(&f.window, Qt::Key_F3);
    }
    // Added right after the key, without a wait, so this update arrives while the step is still to
    // be taken.
    f.addLines(3000); // past the budget
    // Makes sure that lines really went. The blank after the 0 keeps the comparison to the whole
    // number.
    QVERIFY(!f.firstLine().startsWith(QStringLiteral("line 0 ")));
    QTRY_COMPARE(f.status(), QStringLiteral("1 of 2"));
    QCOMPARE(f.selectedLine(), QStringLiteral("line 3950"));
    QCOMPARE(f.console->selectedText(), QStringLiteral("needle"));
}

void FindTest::aPressOnTheViewTakesItOverFromTheSearch_data()
{
    QTest::addColumn<bool>("slider"); // the scroll bar's slider, or else the text
    QTest::newRow("a press in the text") << false;
    QTest::newRow("the scroll bar's slider held") << true;
}

// The match is found while the user holds the view: the view stays still, and the match found
// takes neither the view nor the selection then or after the release. A step goes on from it,
// round to itself, the only match.
void FindTest::aPressOnTheViewTakesItOverFromTheSearch()
{
    QFETCH(bool, slider);
    ConsoleFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.addLines(300, {20});
    // The console follows its end before the test begins, so a later change of the view comes from
    // the test.
    QTRY_VERIFY(showsTheEnd(f.console));
    f.console->openFind();
    QTest::keyClicks(f.field(), QStringLiteral("needle"));
    QWidget *viewport = f.console->viewport();
    const QPoint at(5, 5);
    // Holds the slider without moving it: being held is enough to claim the view.
    if (slider)
        f.console->verticalScrollBar()->setSliderDown(true);
    else
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    // Read after the press, so that a shift caused by the press itself is not blamed on the
    // search.
    const qint64 top = topOfView(f.console);
    QTRY_COMPARE(f.status(), QStringLiteral("1 of 1")); // found meanwhile
    QCOMPARE(topOfView(f.console), top);
    QVERIFY(f.selectedLine() != QStringLiteral("line 20"));

    if (slider)
        f.console->verticalScrollBar()->setSliderDown(false);
    else
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    // Lets work that was put off until the release run, so that a delayed jump to the match would
    // show up in the next check.
    QCoreApplication::processEvents();
    QVERIFY(f.selectedLine() != QStringLiteral("line 20"));
    // A press in the text took the keyboard to the console; the slider leaves it in the field.
    if (slider)
        QTest::keyClick(f.field(), Qt::Key_Return);
    else
        QTest::keyClick(&f.window, Qt::Key_F3);
    // The match is selected now because the user asked for it, although it is the same one that
    // was held back before.
    QTRY_COMPARE(f.selectedLine(), QStringLiteral("line 20"));
}

void FindTest::anyScrollingTakesTheViewFromTheSearch_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("a wheel notch") << "wheel";
    QTest::newRow("Shift+Page Up") << "shift+page up";
    QTest::newRow("a click on the scroll bar's track") << "track";
    QTest::newRow("the scroll bar's arrow") << "arrow";
    QTest::newRow("a screen reader's scroll") << "reader";
}

// The user scrolls while the search still looks for the match typed: the match is counted when
// it is found, but neither moves the view nor becomes the selection.
void FindTest::anyScrollingTakesTheViewFromTheSearch()
{
    QFETCH(QString, how);
    ConsoleFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.addLines(300000, {5}); // far to look from the end
    QTRY_VERIFY(showsTheEnd(f.console));
    f.console->openFind();
    QTest::keyClicks(f.field(), QStringLiteral("needle"));
    QScrollBar *bar = f.console->verticalScrollBar();
    if (how == QLatin1String("wheel")) {
        QWidget *viewport = f.console->viewport();
        const QPoint at = viewport->rect().center();
        // An angle of 120 is one notch, and a positive one turns the wheel away from the user,
        // which scrolls up.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &wheel);
    } else if (how == QLatin1String("shift+page up")) {
        const QKeyEvent shiftPageUp(QEvent::KeyPress, Qt::Key_PageUp, Qt::ShiftModifier);
        // Given to the console directly, because the keyboard focus is in the bar's field.
        QVERIFY(f.console->runKey(&shiftPageUp));
    } else if (how == QLatin1String("track")) {
        // The same action a click above the slider triggers.
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    } else if (how == QLatin1String("reader")) {
        QAccessibleTextInterface *text
                = QAccessible::queryAccessibleInterface(f.console)->textInterface();
        // A line with its break has about 73 characters here, so 5000 characters back is some 68
        // lines above the end.
        const int offset = text->characterCount() - 5000;
        text->scrollToSubstring(offset, offset + 1);
    } else {
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    }
    // If the match had been found before the scrolling, the checks below would prove nothing.
    QVERIFY2(f.status() == QStringLiteral("Searching…"), "the match must be found after this");
    QVERIFY(!f.console->isFollowing());
    // Where the user's scrolling left the view. It has to be the same once the match is found.
    const qint64 top = topOfView(f.console);

    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("1 of 1"), patience);
    QCOMPARE(topOfView(f.console), top);
    QVERIFY(!f.console->hasSelection());
    // Asked for, it is shown.
    QTest::keyClick(f.field(), Qt::Key_Return);
    QTRY_COMPARE(f.selectedLine(), QStringLiteral("line 5"));
}

void FindTest::typedFindsTheNewestWhileTheConsoleFollows_data()
{
    QTest::addColumn<bool>("clr");
    QTest::addColumn<int>("lastInView"); // scrolled there before typing, or -1: following
    QTest::addColumn<QString>("found");

    QTest::newRow("lines came") << false << -1 << "line 240";
    // The button empties the console, so a start remembered from before would point at text that
    // no longer exists.
    QTest::newRow("CLR, then lines") << true << -1 << "line 240";
    QTest::newRow("CLR, then lines, then scrolled up") << true << 200 << "line 150";
}

// The bar opens on a console that follows, and the device talks before the user types.
void FindTest::typedFindsTheNewestWhileTheConsoleFollows()
{
    QFETCH(bool, clr);
    QFETCH(int, lastInView);
    QFETCH(QString, found);
    ConsoleFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.addLines(100, {10});
    f.console->openFind();
    if (clr)
        clrButton(f.window)->click();
    f.addLines(150, {110, 150, 240}); // lines 100 to 249
    if (lastInView >= 0) {
        const int line = lastInView - (clr ? 100 : 0);
        QScrollBar *bar = f.console->verticalScrollBar();
        // The slider's position is the top line in view. One page less a line further down lies
        // the line wanted at the bottom.
        bar->setSliderPosition(line - bar->pageStep() + 1);
        const qint64 last = f.console->lastLineInView() - f.console->scrollback().firstLine();
        QVERIFY2(qAbs(last - line) < 10, qPrintable(QString::number(last)));
    }
    QCOMPARE(f.console->isFollowing(), lastInView < 0);

    QTest::keyClicks(f.field(), QStringLiteral("needle"));
    // " of " appears once the count is complete and there is a current match.
    QTRY_VERIFY(f.status().contains(QStringLiteral(" of ")));
    QCOMPARE(f.selectedLine(), found);
}

// Each change of the query searches again from where the search started, the selection here,
// also after the oldest lines went.
void FindTest::theStartStaysOnItsTextAsTheOldestGo()
{
    ConsoleFixture f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.console->setMemoryBudget(smallBudget);
    QList<int> needles;
    // A solid block of matches, so a start that slips by even one line finds a neighbour instead
    // of the line selected.
    for (int line = 1000; line < 3000; ++line)
        needles << line;
    f.addLines(3000, needles); // within the budget
    const Scrollback &store = f.console->scrollback();
    // With nothing dropped, the store's line numbers equal the printed ones, which the selection
    // below relies on.
    QCOMPARE(store.droppedLines(), 0);
    const int needle = int(store.text(1500).indexOf(QStringLiteral("needle")));
    // Six characters, the length of the word. The bar opens with this selection in place and takes
    // it as the start of the search.
    f.console->select({1500, needle}, {1500, needle + 6});
    QCOMPARE(f.console->selectedText(), QStringLiteral("needle"));
    f.console->openFind();
    // Typed in two parts, so that the query can change once more after the oldest lines have gone.
    QTest::keyClicks(f.field(), QStringLiteral("need"));
    QTRY_VERIFY(f.status().contains(QStringLiteral(" of ")));
    QCOMPARE(f.selectedLine(), QStringLiteral("line 1500"));

    // Past the budget: the oldest lines go, some hundreds at a time, until some have.
    while (store.droppedLines() == 0)
        f.addLines(100);
    // The selected line itself must still be there. This also shows that just part of the text
    // above it went.
    QVERIFY(store.firstLine() < 1500);
    QTest::keyClicks(f.field(), QStringLiteral("le"));
    QTRY_VERIFY(f.status().contains(QStringLiteral(" of ")));
    // The start moved with its text: counted from the new top it is a different place, but the
    // same line.
    QCOMPARE(f.selectedLine(), QStringLiteral("line 1500"));
    QCOMPARE(f.console->selectedText(), QStringLiteral("needle"));
}

// The class with its Q_OBJECT macro is defined in a source file, so the generated meta-object code
// has to be included below, after the class is complete.
VESK_TEST_MAIN(FindTest)
#include "tst_find.moc"
