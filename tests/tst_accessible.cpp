#include "console/console.h"
#include "consolecheck.h"
#include "testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <random>

// What assistive technology reads of the console, against what it reads of a plain text edit that
// holds the same text, laid out the same: the oracle for text, boundaries and the selection. For
// where characters stand on the screen the oracle is where the text edit shows its caret, as Qt's
// own accessible plain text edit places every character at its paragraph's top.
class AccessibleTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheTextAsATextEditReadsIt();
    void findsBoundariesAsATextEditDoes_data();
    void findsBoundariesAsATextEditDoes();
    void placesCharactersWhereTheyAreShown();
    void readsAndSetsTheSelection();
    void tellsOfEachChangeOnce_data();
    void tellsOfEachChangeOnce();
    void aSelectionMovedByADropIsToldAfterTheText();
    void readingEveryLineKeepsNoLayouts();
};

namespace {

// Lines as a device writes them: words and numbers, a tab, one long enough to wrap several times
// with blanks to wrap at, and one that wraps in the middle of a word.
QString sampleText()
{
    QStringList lines{QStringLiteral("I (312) app: sensors ready, v1.2. Next: adc."),
            QStringLiteral("temp=23.5\u00B0C\tadc0=1023 adc1=0512"), QString(),
            QStringLiteral("a long line that goes on and on, "
                           "word after word after word, until it wraps round the edge "
                           "of the view more than once, as a stack trace or a hex dump "
                           "of a buffer does: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd."),
            QStringLiteral("x").repeated(150), QStringLiteral("uart:~$ ")};
    return lines.join(QLatin1Char('\n'));
}

// The console and a plain text edit side by side, the same size, font and text.
struct Pair
{
    Pair()
    {
        QFont font(QStringLiteral("Courier"), 10, QFont::Bold);
        font.setStyleHint(QFont::TypeWriter);
        for (QAbstractScrollArea *view : {static_cast<QAbstractScrollArea *>(&console),
                     static_cast<QAbstractScrollArea *>(&edit)}) {
            view->setFont(font);
            view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            view->resize(420, 300);
            view->show();
        }
        edit.setReadOnly(true);
        edit.setPlainText(sampleText());
        addPlainText(&console, sampleText());
        // Every paragraph of the text edit laid out, so that it knows its rows.
        for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next())
            edit.document()->documentLayout()->blockBoundingRect(block);
        ours = QAccessible::queryAccessibleInterface(&console);
        theirs = QAccessible::queryAccessibleInterface(&edit);
    }

    QAccessibleTextInterface *text() const { return ours->textInterface(); }
    QAccessibleTextInterface *oracle() const { return theirs->textInterface(); }

    Console console;
    QPlainTextEdit edit;
    QAccessibleInterface *ours = nullptr;
    QAccessibleInterface *theirs = nullptr;
};

QString described(int start, int end, const QString &text)
{
    return QStringLiteral("%1-%2 [%3]").arg(start).arg(end).arg(text);
}

} // namespace

void AccessibleTest::readsTheTextAsATextEditReadsIt()
{
    Pair pair;
    QVERIFY(QTest::qWaitForWindowExposed(&pair.console));
    QCOMPARE(pair.console.viewport()->width(), pair.edit.viewport()->width());
    QVERIFY(pair.text());
    QCOMPARE(pair.ours->role(), QAccessible::EditableText);
    QVERIFY(pair.ours->state().readOnly);
    QVERIFY(pair.ours->state().multiLine);
    QVERIFY(pair.ours->state().selectableText);

    const int count = pair.oracle()->characterCount();
    QCOMPARE(pair.text()->characterCount(), count);
    QCOMPARE(pair.text()->text(0, count), pair.oracle()->text(0, count));
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i) {
        const int from = int(random() % unsigned(count + 1));
        const int to = int(random() % unsigned(count + 1));
        QCOMPARE(pair.text()->text(from, to), pair.oracle()->text(from, to));
    }
    // The value is what the view shows: here all of it.
    QCOMPARE(pair.ours->text(QAccessible::Value), sampleText());
}

void AccessibleTest::findsBoundariesAsATextEditDoes_data()
{
    QTest::addColumn<int>("boundary");
    QTest::newRow("character") << int(QAccessible::CharBoundary);
    QTest::newRow("word") << int(QAccessible::WordBoundary);
    QTest::newRow("sentence") << int(QAccessible::SentenceBoundary);
    QTest::newRow("line, as shown: the rows a long line wraps into")
            << int(QAccessible::LineBoundary);
    QTest::newRow("paragraph: the device's line") << int(QAccessible::ParagraphBoundary);
    QTest::newRow("none: all of it") << int(QAccessible::NoBoundary);
}

// At every offset, and before and after it.
void AccessibleTest::findsBoundariesAsATextEditDoes()
{
    QFETCH(int, boundary);
    const auto type = QAccessible::TextBoundaryType(boundary);
    Pair pair;
    QVERIFY(QTest::qWaitForWindowExposed(&pair.console));
    const int count = pair.oracle()->characterCount();
    // The text edit's reading before the first offset asks its cursor for the one before it, and
    // warns that there is none.
    static QtMessageHandler qtOwn = nullptr;
    qtOwn = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                if (!message.contains(QLatin1String("Position '-1' out of range")))
                    qtOwn(type, context, message);
            });
    const auto restore = qScopeGuard([] { qInstallMessageHandler(qtOwn); });
    using Read = QString (QAccessibleTextInterface::*)(
            int, QAccessible::TextBoundaryType, int *, int *) const;
    const Read reads[]
            = {&QAccessibleTextInterface::textAtOffset, &QAccessibleTextInterface::textBeforeOffset,
                    &QAccessibleTextInterface::textAfterOffset};
    for (const Read read : reads) {
        for (int offset = 0; offset <= count; ++offset) {
            int start = -1;
            int end = -1;
            const QString got = (pair.text()->*read)(offset, type, &start, &end);
            int expectedStart = -1;
            int expectedEnd = -1;
            const QString expected
                    = (pair.oracle()->*read)(offset, type, &expectedStart, &expectedEnd);
            QVERIFY2(described(start, end, got) == described(expectedStart, expectedEnd, expected),
                    qPrintable(QStringLiteral("at %1: %2, not %3")
                                       .arg(offset)
                                       .arg(described(start, end, got),
                                               described(expectedStart, expectedEnd, expected))));
        }
    }
}

// Each character in view is where the text edit shows its caret before that character, as high
// as its row; the offset at the middle of it is that character's, as the text edit finds it there.
void AccessibleTest::placesCharactersWhereTheyAreShown()
{
    Pair pair;
    QVERIFY(QTest::qWaitForWindowExposed(&pair.console));
    pair.console.scrollToLine(pair.console.scrollback().firstLine());
    pair.edit.verticalScrollBar()->setValue(0);
    const QString text = pair.edit.toPlainText();
    int placed = 0;
    for (int offset = 0; offset < text.size(); ++offset) {
        QTextCursor cursor(pair.edit.document());
        cursor.setPosition(offset);
        const QRect caret = pair.edit.cursorRect(cursor);
        if (text.at(offset) == QLatin1Char('\n') || !pair.edit.viewport()->rect().contains(caret))
            continue;
        const QRect global = pair.text()->characterRect(offset);
        QVERIFY2(!global.isEmpty(), qPrintable(QString::number(offset)));
        // Where the views are on the screen differs; within them, the text stands alike.
        const QRect rect(pair.console.viewport()->mapFromGlobal(global.topLeft()), global.size());
        QVERIFY2(qAbs(rect.left() - caret.left()) <= 1 && rect.top() >= caret.top() - 1
                        && rect.bottom() <= caret.bottom() + 1,
                qPrintable(QStringLiteral("at %1: %2,%3 %4x%5 where the caret is at %6,%7 %8 high")
                                   .arg(offset)
                                   .arg(rect.x())
                                   .arg(rect.y())
                                   .arg(rect.width())
                                   .arg(rect.height())
                                   .arg(caret.x())
                                   .arg(caret.y())
                                   .arg(caret.height())));
        QCOMPARE(pair.text()->offsetAtPoint(global.center()), offset);
        QCOMPARE(
                pair.edit.cursorForPosition(rect.center() - QPoint(rect.width() / 4, 0)).position(),
                offset);
        ++placed;
    }
    QVERIFY2(placed > 200, qPrintable(QString::number(placed)));
    // Out of view, a character has no place on the screen.
    addPlainText(&pair.console, QStringLiteral("\nmore").repeated(100));
    QVERIFY(pair.text()->characterRect(0).isEmpty());
}

void AccessibleTest::readsAndSetsTheSelection()
{
    Pair pair;
    const int count = pair.oracle()->characterCount();
    std::mt19937 random(7);
    for (int i = 0; i < 50; ++i) {
        const int from = int(random() % unsigned(count + 1));
        const int to = int(random() % unsigned(count + 1));
        pair.text()->setSelection(0, from, to);
        pair.oracle()->setSelection(0, from, to);
        int start = -1;
        int end = -1;
        pair.text()->selection(0, &start, &end);
        int expectedStart = -1;
        int expectedEnd = -1;
        pair.oracle()->selection(0, &expectedStart, &expectedEnd);
        QCOMPARE(start, expectedStart);
        QCOMPARE(end, expectedEnd);
        QCOMPARE(pair.text()->selectionCount(), pair.oracle()->selectionCount());
        QCOMPARE(pair.text()->cursorPosition(), pair.oracle()->cursorPosition());
        QCOMPARE(pair.console.selectedText(), pair.text()->text(start, end));
    }
    // The user's selection, read.
    pair.console.select({0, 2}, {1, 4});
    int start = -1;
    int end = -1;
    pair.text()->selection(0, &start, &end);
    QCOMPARE(pair.text()->text(start, end), pair.console.selectedText());
    QCOMPARE(pair.text()->cursorPosition(), end);
    pair.text()->removeSelection(0);
    QCOMPARE(pair.text()->selectionCount(), 0);
    QVERIFY(!pair.console.hasSelection());
}

namespace {

// The process's resident memory as the kernel reports it.
qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The text events a console sends, as a screen reader gets them.
struct Heard
{
    QAccessible::Event type;
    int position;
    QString text;
};

QList<Heard> *heard = nullptr;

void listen(QAccessibleEvent *event)
{
    if (!heard || !qobject_cast<Console *>(event->object()))
        return;
    if (event->type() == QAccessible::TextInserted) {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        heard->append({event->type(), inserted->changePosition(), inserted->textInserted()});
    } else if (event->type() == QAccessible::TextRemoved) {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        heard->append({event->type(), removed->changePosition(), removed->textRemoved()});
    } else if (event->type() == QAccessible::TextSelectionChanged) {
        const auto *selected = static_cast<QAccessibleTextSelectionEvent *>(event);
        heard->append({event->type(), selected->selectionStart(),
                QString::number(selected->selectionEnd())});
    }
}

// As if a screen reader listened, while this lives: Qt passes events on only then. What it hears
// of the consoles goes to the list.
class ListeningReader
{
public:
    explicit ListeningReader(QList<Heard> *events)
        : platform(QGuiApplicationPrivate::platformIntegration()->accessibility())
    {
        if (!platform)
            return;
        heard = events;
        QAccessible::installUpdateHandler(listen);
        platform->setActive(true);
    }
    ~ListeningReader()
    {
        if (!platform)
            return;
        platform->setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        heard = nullptr;
    }
    ListeningReader(const ListeningReader &) = delete;
    ListeningReader &operator=(const ListeningReader &) = delete;

    bool listens() const { return platform != nullptr; }

private:
    QPlatformAccessibility *const platform;
};

QString described(const QList<Heard> &events)
{
    QStringList out;
    for (const Heard &event : events) {
        if (event.type == QAccessible::TextSelectionChanged) {
            out << QStringLiteral("selected %1-%2").arg(event.position).arg(event.text);
            continue;
        }
        out << QStringLiteral("%1 %2 [%3]")
                        .arg(event.type == QAccessible::TextInserted ? QStringLiteral("inserted")
                                                                     : QStringLiteral("removed"))
                        .arg(event.position)
                        .arg(event.text.count(QLatin1Char(' ')) == event.text.size()
                                                && event.text.size() > 8
                                        ? QStringLiteral("%1 blanks").arg(event.text.size())
                                        : event.text);
    }
    return out.join(QStringLiteral(", "));
}

} // namespace

void AccessibleTest::tellsOfEachChangeOnce_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("told");
    QTest::newRow("lines at the end, in one read") << "append"
                                                   << "inserted 17 [more\nand more]";
    QTest::newRow("the last line cut back and written again")
            << "rewrite"
            << "removed 12 [ line], inserted 12 [!], selected 13-13";
    QTest::newRow("the oldest lines dropped past the budget") << "flood"
                                                              << "";
    QTest::newRow("emptied") << "clear"
                             << "removed 0 [17 blanks]";
}

// One event for each kind of change an update makes, where a screen reader expects it.
void AccessibleTest::tellsOfEachChangeOnce()
{
    QFETCH(QString, change);
    QFETCH(QString, told);
    Console console;
    console.resize(400, 300);
    console.show();
    addPlainText(&console, QStringLiteral("first\nsecond line"));
    QList<Heard> events;
    const ListeningReader reader(&events);
    if (!reader.listens()) {
        QTest::qSkip("The platform has no accessibility", __FILE__, __LINE__);
        return;
    }

    if (change == QLatin1String("append")) {
        addPlainText(&console, QStringLiteral("more\nand more"));
    } else if (change == QLatin1String("rewrite")) {
        StyledText text;
        text.append(QStringLiteral("!"), TextStyle());
        ConsoleText rewrite(text);
        rewrite.keep = 6;
        console.addText(rewrite);
    } else if (change == QLatin1String("clear")) {
        console.clearText();
    } else {
        console.setMemoryBudget(1024 * 1024);
        events.clear();
        // Lines until the oldest go: each read tells of its text, and the drop of its own.
        const QString lines
                = QStringLiteral("%1\n").arg(QString(99, QLatin1Char('x'))).repeated(100);
        int inserted = 0;
        while (console.scrollback().droppedLines() == 0) {
            addPlainText(&console, lines);
            ++inserted;
        }
        QCOMPARE(events.size(), inserted + 1);
        const Heard &dropped = events.last();
        QCOMPARE(dropped.type, QAccessible::TextRemoved);
        QCOMPARE(dropped.position, 0);
        // "first", "second line" with the first read's line after it, and the lines of x that
        // went, each with its line break.
        QCOMPARE(dropped.text.size(), 6 + 111 + (console.scrollback().droppedLines() - 2) * 100);
        return;
    }
    QCOMPARE(described(events), told);
}

// A selection the oldest lines' going moves is told after the text events, in the offsets of the
// text as it is then, so that a screen reader that follows the events in order finds it on its
// text.
void AccessibleTest::aSelectionMovedByADropIsToldAfterTheText()
{
    Console console;
    console.resize(400, 300);
    console.show();
    console.setMemoryBudget(1024 * 1024);
    const QString lines = QStringLiteral("%1\n").arg(QString(99, QLatin1Char('x'))).repeated(100);
    // The oldest go a chunk of text at a time, some 650 of these lines: the chosen one is past
    // them.
    addPlainText(&console,
            QStringLiteral("first\n") + lines.repeated(10) + QStringLiteral("chosen\n") + lines);
    const Scrollback &store = console.scrollback();
    const qint64 chosen = 1001;
    QCOMPARE(store.text(chosen), QStringLiteral("chosen"));
    // From a line that goes to one that stays: what is left of it stays selected.
    console.select({100, 0}, {chosen, 6});
    QList<Heard> events;
    const ListeningReader reader(&events);
    if (!reader.listens()) {
        QTest::qSkip("The platform has no accessibility", __FILE__, __LINE__);
        return;
    }
    while (store.droppedLines() == 0) {
        events.clear();
        addPlainText(&console, lines);
    }
    QVERIFY(store.contains(chosen) && !store.contains(100));
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.at(0).type, QAccessible::TextInserted);
    QCOMPARE(events.at(1).type, QAccessible::TextRemoved);
    QCOMPARE(events.at(2).type, QAccessible::TextSelectionChanged);
    QCOMPARE(events.at(2).position, 0);
    QCOMPARE(events.at(2).text.toInt(), int(store.offsetOf({chosen, 6})));
    QCOMPARE(console.selectedText().right(7), QStringLiteral("\nchosen"));
}

// A screen reader that reads every line of a full console, line by line, leaves no more memory in
// use than the console itself: the lines laid out to read them do not stay laid out.
void AccessibleTest::readingEveryLineKeepsNoLayouts()
{
#ifdef VESK_SANITIZED
    QTest::qSkip("AddressSanitizer's allocator holds back freed memory, which stays resident",
            __FILE__, __LINE__);
    return;
#endif
    Console console;
    console.resize(800, 600);
    console.show();
    const QString lines = QStringLiteral("%1\n").arg(QString(79, QLatin1Char('y'))).repeated(1000);
    for (int i = 0; i < 100; ++i)
        addPlainText(&console, lines);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&console);
    QVERIFY(face && face->textInterface());
    QAccessibleTextInterface *text = face->textInterface();
    const Scrollback &store = console.scrollback();
    const qint64 before = residentKilobytes();
    int start = 0;
    int end = 0;
    for (qint64 line = store.firstLine(); line < store.lastLine(); ++line)
        text->textAtOffset(int(store.offsetOf({line, 0})), QAccessible::LineBoundary, &start, &end);
    QCOMPARE(end - start, 79);
    // A layout kept per line would take some 3 KB each: 300 MB here.
    const qint64 grown = residentKilobytes() - before;
    QVERIFY2(grown < 50 * 1024, qPrintable(QStringLiteral("%1 KB").arg(grown)));
}

VESK_TEST_MAIN(AccessibleTest)
#include "tst_accessible.moc"
