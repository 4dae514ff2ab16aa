#include "console/scrollback.h"
#include "consolemodel.h"

#include <QtTest>

#include <malloc.h>
#include <random>

// The console's store on its own: what goes in comes out line for line, in its styles, whatever
// the updates; the oldest lines go to keep within the budget, which is the memory really used.
class ScrollbackTest : public QObject
{
    Q_OBJECT

private slots:
    void holdsWhatTheUpdatesShow_data();
    void holdsWhatTheUpdatesShow();
    void dropsTheOldestWholeLinesPastItsBudget_data();
    void dropsTheOldestWholeLinesPastItsBudget();
    void positionsStayOnTheirText();
    void offsetsReadTheWholeText();
    void theBudgetIsTheMemoryInUse_data();
    void theBudgetIsTheMemoryInUse();
    void clearingEmptiesItAndFreesItsMemory();
    void aLineOfMoreStylesThanAChunkHoldsGoesOnInANewOne();
};

namespace {

TextStyle coloured(quint32 rgb)
{
    TextStyle style;
    style.foreground = TextStyle::namedColour | rgb;
    return style;
}

// A line with each change of style written into it: "{1AA0000 0 u}red{}plain".
QString described(const TextStyle &style)
{
    if (style.isPlain())
        return QStringLiteral("{}");
    return QStringLiteral("{%1 %2%3%4}")
            .arg(style.foreground, 0, 16)
            .arg(style.background, 0, 16)
            .arg(style.underline ? QStringLiteral(" u") : QString())
            .arg(style.inverse ? QStringLiteral(" inv") : QString());
}

QStringList describedLines(const Scrollback &store)
{
    QStringList lines;
    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
        QString out;
        TextStyle last;
        store.forEachStretch(line, [&](QStringView piece, const TextStyle &style, int) {
            if (style != last)
                out += described(style);
            last = style;
            out += piece;
        });
        lines.append(out);
    }
    return lines;
}

// The model: the console's text as one styled text, each line in turn starting plain, as the store
// keeps them.
QStringList describedLines(const StyledText &model)
{
    QStringList lines{QString()};
    TextStyle last;
    model.forEachStretch([&](QStringView piece, const TextStyle &style) {
        for (;;) {
            const auto lineEnd = piece.indexOf(QLatin1Char('\n'));
            const QStringView part = lineEnd < 0 ? piece : piece.left(lineEnd);
            if (!part.isEmpty()) {
                if (style != last)
                    lines.last() += described(style);
                last = style;
                lines.last() += part;
            }
            if (lineEnd < 0)
                return;
            lines.append(QString());
            last = TextStyle();
            piece = piece.mid(lineEnd + 1);
        }
    });
    return lines;
}

using Updates = QVector<ConsoleText>;

ConsoleText update(const QVector<QPair<QString, TextStyle>> &stretches, int keep = -1)
{
    StyledText text;
    for (const auto &[piece, style] : stretches)
        text.append(piece, style);
    ConsoleText out(text);
    out.keep = keep;
    return out;
}

// Updates as the receive path makes them, at random: lines of every length up to the longest,
// styles that change anywhere, and the last line cut back and rewritten.
Updates randomUpdates(int count, unsigned seed, int colours)
{
    std::mt19937 random(seed);
    Updates updates;
    int lastLength = 0;
    for (int i = 0; i < count; ++i) {
        ConsoleText text;
        if (random() % 4 == 0 && lastLength > 0)
            text.keep = int(random() % unsigned(lastLength));
        if (text.keep >= 0)
            lastLength = text.keep;
        const int stretches = int(random() % 6);
        for (int s = 0; s < stretches; ++s) {
            const TextStyle style
                    = random() % 3 == 0 ? TextStyle() : coloured(random() % unsigned(colours));
            QString piece;
            const int length = random() % 8 == 0 ? int(random() % 4000) : int(random() % 40);
            for (int c = 0; c < length; ++c) {
                if (random() % 50 == 0 || lastLength >= 4096) {
                    piece += QLatin1Char('\n');
                    lastLength = 0;
                } else {
                    piece += QChar(char16_t(u'a' + random() % 26));
                    ++lastLength;
                }
            }
            text.append(piece, style);
        }
        updates.append(text);
    }
    return updates;
}

} // namespace

Q_DECLARE_METATYPE(Updates)

void ScrollbackTest::holdsWhatTheUpdatesShow_data()
{
    const TextStyle red = coloured(0xAA0000);
    const TextStyle green = coloured(0x00AA00);
    TextStyle inverseUnderlined = coloured(0xFFFFFF);
    inverseUnderlined.background = TextStyle::namedColour | 0x0000AA;
    inverseUnderlined.underline = true;
    inverseUnderlined.inverse = true;
    QTest::addColumn<Updates>("updates");
    QTest::newRow("plain lines") << Updates{update({{QStringLiteral("one\ntwo\nthr"), {}}}),
            update({{QStringLiteral("ee\n"), {}}})};
    QTest::newRow("styles within and across lines")
            << Updates{update({{QStringLiteral("plain "), {}}, {QStringLiteral("red\nstill"), red},
                       {QStringLiteral(" back"), {}}, {QStringLiteral("all"), inverseUnderlined}})};
    QTest::newRow("the last line cut back and rewritten") << Updates{
            update({{QStringLiteral("abc"), red}, {QStringLiteral("def"), green}}),
            update({{QStringLiteral("XY"), {}}}, 2), update({{QStringLiteral("Z\n"), green}}, 0)};
    QTest::newRow("a style set again before any text of it")
            << Updates{update({{QStringLiteral("a"), {}}, {QString(), red}}),
                       update({{QStringLiteral("b"), {}}})};
    Updates twoColours;
    for (int i = 0; i < 300; ++i) {
        StyledText text;
        for (int c = 0; c < 400; ++c)
            text.append(
                    c % 80 == 79 ? QStringLiteral("\n") : QStringLiteral("x"), c % 2 ? red : green);
        twoColours.append(ConsoleText(text));
    }
    QTest::newRow("two colours in turn, every character") << twoColours;
    QTest::newRow("at random") << randomUpdates(3000, 1, 8);
}

// However the updates come, the store holds what the console is to show: the text of each line in
// its styles, the last line as the updates left it. Long lines and many styles cross the chunks
// the store keeps its text in.
void ScrollbackTest::holdsWhatTheUpdatesShow()
{
    QFETCH(Updates, updates);
    Scrollback store(qint64(1) << 40);
    StyledText model;
    for (const ConsoleText &text : std::as_const(updates)) {
        store.apply(text);
        applyToConsole(model, text);
    }
    const QStringList expected = describedLines(model);
    const QStringList got = describedLines(store);
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got.at(i), expected.at(i));
    QCOMPARE(store.characterCount(), model.text.size());
    QCOMPARE(store.textBetween({store.firstLine(), 0}, store.end()), model.text);
}

// A line in which every character has a colour of its own, longer than any the device's text
// makes: past the changes of style a chunk holds, it goes on in a new line, each character still
// in its colour.
void ScrollbackTest::aLineOfMoreStylesThanAChunkHoldsGoesOnInANewOne()
{
    const auto colourOf = [](int c) { return coloured(quint32(c + 1) * 1861 % 0xFFFFFF); };
    StyledText rainbow;
    for (int c = 0; c < 9000; ++c)
        rainbow.append(QStringLiteral("x"), colourOf(c));
    Scrollback store(qint64(1) << 40);
    store.apply(ConsoleText(rainbow));
    QCOMPARE(store.lineCount(), qint64(2));
    QCOMPARE(store.length(store.firstLine()) + store.length(store.lastLine()), 9000);
    int c = 0;
    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
        store.forEachStretch(line, [&](QStringView piece, const TextStyle &style, int) {
            QCOMPARE(piece.size(), qsizetype(1));
            QVERIFY2(style == colourOf(c), qPrintable(QString::number(c)));
            ++c;
        });
    }
    QCOMPARE(c, 9000);
}

void ScrollbackTest::dropsTheOldestWholeLinesPastItsBudget_data()
{
    QTest::addColumn<Updates>("updates");
    Updates oneLineEach;
    for (int i = 0; i < 60000; ++i)
        oneLineEach.append(update({{QStringLiteral("line %1\n").arg(i), {}}}));
    QTest::newRow("a line at a time") << oneLineEach;
    QTest::newRow("at random, in colours") << randomUpdates(6000, 2, 1 << 24);
    const TextStyle green = coloured(0x00AA00);
    Updates colourOverLines;
    for (int i = 0; i < 5000; ++i)
        colourOverLines.append(update({{QStringLiteral("abcdefg\n").repeated(10), green}}));
    QTest::newRow("a colour over many lines") << colourOverLines;
    Updates resetBeforeLineFeed;
    for (int i = 0; i < 50000; ++i) {
        resetBeforeLineFeed.append(update(
                {{QStringLiteral("I (%1) boot: ok").arg(i), green}, {QStringLiteral("\n"), {}}}));
    }
    QTest::newRow("the colour reset before each line feed") << resetBeforeLineFeed;
    Updates redrawn{update({{QStringLiteral("boot\n").repeated(100), {}}})};
    for (int i = 0; i < 20000; ++i) {
        redrawn.append(
                update({{QStringLiteral("["), {}}, {QString(i % 10 + 1, QLatin1Char('=')), green},
                               {QStringLiteral("]"), {}}},
                        0));
        if (i % 100 == 99)
            redrawn.append(update({{QStringLiteral("\n"), {}}}));
    }
    for (int i = 0; i < 100; ++i)
        redrawn.append(update({{QStringLiteral("boot\n").repeated(1000), {}}}));
    QTest::newRow("a coloured line redrawn, a new one now and then") << redrawn;
    QTest::newRow("one update larger than the budget")
            << Updates{update({{QStringLiteral("0123456789\n").repeated(300000), {}}})};
}

void ScrollbackTest::dropsTheOldestWholeLinesPastItsBudget()
{
    QFETCH(Updates, updates);
    constexpr qint64 budget = 2 * 1024 * 1024;
    Scrollback store(budget);
    StyledText model;
    qint64 droppedLines = 0;
    for (const ConsoleText &text : std::as_const(updates)) {
        const Scrollback::Change &change = store.apply(text);
        applyToConsole(model, text);
        droppedLines += change.droppedLines;
        QVERIFY2(store.bytesUsed() <= budget, qPrintable(QString::number(store.bytesUsed())));
    }
    QVERIFY(droppedLines > 0);
    QCOMPARE(store.droppedLines(), droppedLines);
    QCOMPARE(store.firstLine(), droppedLines);
    // What is left is the newest text, whole lines of it, and most of what the budget allows.
    const QStringList expected = describedLines(model);
    const QStringList got = describedLines(store);
    QCOMPARE(got, expected.mid(int(droppedLines)));
    QVERIFY2(store.bytesUsed() > budget / 2, qPrintable(QString::number(store.bytesUsed())));
}

// A position is a line and a column; it stays on its text while lines are added and dropped, and
// goes where the text went when its text goes.
void ScrollbackTest::positionsStayOnTheirText()
{
    Scrollback store(400 * 1024);
    for (int i = 0; i < 100; ++i)
        store.apply(update({{QStringLiteral("line %1\n").arg(i), {}}}));
    store.apply(update({{QStringLiteral("written"), {}}}));
    const TextPosition onLine50{50, 5};
    QCOMPARE(store.textBetween(onLine50, {50, 7}), QStringLiteral("50"));
    const TextPosition inLastLine{store.lastLine(), 5};

    const Scrollback::Change &cut = store.apply(update({{QStringLiteral("W"), {}}}, 2));
    QCOMPARE(cut.cutAt, (TextPosition{store.lastLine(), 2}));
    QCOMPARE(cut.cutCharacters, 5);
    QCOMPARE(store.clamped(inLastLine), (TextPosition{store.lastLine(), 3}));
    QCOMPARE(store.text(store.lastLine()), QStringLiteral("wrW"));

    // Many more lines: the oldest go, line 50 among them.
    while (store.firstLine() <= 50)
        store.apply(update({{QStringLiteral("\n") + QString(2000, QLatin1Char('x')), {}}}));
    QCOMPARE(store.clamped(onLine50), (TextPosition{store.firstLine(), 0}));
    QVERIFY(store.firstLine() > 50);
}

// Offsets count every character from the start of the oldest line, a line break as one, as a
// screen reader reads the text; they move with the oldest lines.
void ScrollbackTest::offsetsReadTheWholeText()
{
    Scrollback store(qint64(1) << 40);
    store.apply(update({{QStringLiteral("ab\n\ncde\nf"), {}}}));
    const QString all = QStringLiteral("ab\n\ncde\nf");
    QCOMPARE(store.characterCount(), all.size());
    for (int offset = 0; offset <= all.size(); ++offset) {
        const TextPosition position = store.positionAt(offset);
        QCOMPARE(store.offsetOf(position), offset);
        QCOMPARE(store.textBetween({store.firstLine(), 0}, position), all.left(offset));
    }
    QCOMPARE(store.positionAt(-5), (TextPosition{0, 0}));
    QCOMPARE(store.positionAt(1000), store.end());
}

void ScrollbackTest::theBudgetIsTheMemoryInUse_data()
{
    QTest::addColumn<int>("linesPerUpdate");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("colourEach");
    QTest::newRow("lines of 20 columns, one per update") << 1 << 20 << false;
    QTest::newRow("lines of 80 columns, in bulk") << 800 << 80 << false;
    QTest::newRow("lines of 8 columns, in bulk") << 8000 << 8 << false;
    QTest::newRow("a colour for every character") << 50 << 80 << true;
}

// The budget counts what the store allocates, so that the console's memory is what the budget
// says: the heap grows by what the store says it holds, not more, one line per update or many.
void ScrollbackTest::theBudgetIsTheMemoryInUse()
{
#ifdef VESK_SANITIZED
    QTest::qSkip("AddressSanitizer's allocator keeps freed memory and pads what it hands out",
            __FILE__, __LINE__);
    return;
#endif
    QFETCH(int, linesPerUpdate);
    QFETCH(int, columns);
    QFETCH(bool, colourEach);
    constexpr qint64 budget = 16 * 1024 * 1024;
    std::mt19937 random(3);
    const auto heap = [] {
        malloc_trim(0);
        const struct mallinfo2 info = mallinfo2();
        return qint64(info.uordblks + info.hblkhd);
    };
    const qint64 before = heap();
    {
        Scrollback store(budget);
        ConsoleText text;
        // Filled, then all of it replaced, so that the oldest lines have gone for a while.
        qint64 linesWhenFull = -1;
        while (linesWhenFull < 0 || store.droppedLines() < linesWhenFull) {
            text.text.truncate(0);
            text.changes.clear();
            for (int l = 0; l < linesPerUpdate; ++l) {
                for (int c = 0; c < columns - 1; ++c)
                    text.append(QString(QChar(char16_t(u'!' + random() % 90))),
                            colourEach ? coloured(random() & 0xFFFFFF) : TextStyle());
                text.append(QStringLiteral("\n"), TextStyle());
            }
            store.apply(text);
            if (linesWhenFull < 0 && store.droppedLines() > 0)
                linesWhenFull = store.lineCount();
        }
        const qint64 used = heap() - before;
        QVERIFY(store.droppedLines() > 0);
        QVERIFY2(store.bytesUsed() <= budget, qPrintable(QString::number(store.bytesUsed())));
        // The update being built, and the allocator's own bookkeeping, come on top.
        const qint64 update = text.text.capacity() * 2 + text.changes.capacity() * 16;
        QVERIFY2(used <= store.bytesUsed() + update + 1024 * 1024,
                qPrintable(QStringLiteral("heap %1, counted %2").arg(used).arg(store.bytesUsed())));
        QVERIFY2(used >= store.bytesUsed(),
                qPrintable(QStringLiteral("heap %1, counted %2").arg(used).arg(store.bytesUsed())));
    }
    QVERIFY2(heap() - before < 1024 * 1024, qPrintable(QString::number(heap() - before)));
}

void ScrollbackTest::clearingEmptiesItAndFreesItsMemory()
{
    Scrollback store(1024 * 1024);
    for (int i = 0; i < 20000; ++i)
        store.apply(update({{QStringLiteral("line %1\n").arg(i), coloured(i)}}));
    QVERIFY(store.droppedLines() > 0);
    const qint64 last = store.lastLine();
    store.clear();
    QCOMPARE(store.lineCount(), 1);
    QCOMPARE(store.characterCount(), 0);
    QCOMPARE(store.droppedLines(), 0);
    QVERIFY(store.bytesUsed() < 200 * 1024);
    // Lines go on being numbered from where they were, so that no old position lands on new text.
    QVERIFY(store.firstLine() > last);
    store.apply(update({{QStringLiteral("again"), {}}}));
    QCOMPARE(describedLines(store), QStringList{QStringLiteral("again")});
}

QTEST_GUILESS_MAIN(ScrollbackTest)
#include "tst_scrollback.moc"
