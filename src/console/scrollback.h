#ifndef SCROLLBACK_H
#define SCROLLBACK_H

#include "console/chunkring.h"
#include "text/styledtext.h"

#include <QString>
#include <QStringView>

// A place in the console's text: a line, counted from the first the console ever held, so that it
// stays on its text while the oldest lines go, and a column in UTF-16 units.
struct TextPosition
{
    qint64 line = 0;
    int column = 0;

    friend bool operator==(const TextPosition &a, const TextPosition &b)
    {
        return a.line == b.line && a.column == b.column;
    }
    friend bool operator!=(const TextPosition &a, const TextPosition &b) { return !(a == b); }
    friend bool operator<(const TextPosition &a, const TextPosition &b)
    {
        return a.line < b.line || (a.line == b.line && a.column < b.column);
    }
    friend bool operator<=(const TextPosition &a, const TextPosition &b) { return !(b < a); }
    friend bool operator>(const TextPosition &a, const TextPosition &b) { return b < a; }
    friend bool operator>=(const TextPosition &a, const TextPosition &b) { return !(a < b); }
};

// The console's text, kept as a terminal keeps its scroll-back: lines with the places where their
// style changes, in plain arrays of their own. A line costs its characters and a few dozen bytes;
// a change of style in it twelve more.
//
// Text goes in at the end: the last line is the one the device is writing, and is rewritten in
// place. Past the budget the oldest whole lines go, in constant time each and without copying
// what stays. The budget counts what the store really allocates, which is whole chunks of a
// fixed size, so it is true whatever the device sends.
class Scrollback
{
public:
    static constexpr qint64 defaultBudget = qint64(256) * 1024 * 1024;
    // The most that the oldest line's going can free at once: a chunk of each kind.
    static qint64 mostFreedByOneLine();

    // A change of style within a line: the style from `from` on.
    struct Run
    {
        int from = 0;
        TextStyle style;
    };

    // What one update did, for those who follow the text.
    struct Change
    {
        qint64 droppedLines = 0; // from the front
        qint64 droppedCharacters = 0; // and their line breaks
        TextPosition cutAt; // where the last line was cut back, when it was
        int cutCharacters = 0; // what went from there
        qint64 addedCharacters = 0; // at the end, after the cut, line breaks included
        qint64 addedLines = 0; // begun after the last line of before
    };

    explicit Scrollback(qint64 budget = defaultBudget);

    void setBudget(qint64 bytes) { budget = bytes; }
    qint64 budgetBytes() const { return budget; }
    // What the store has allocated for the text it holds.
    qint64 bytesUsed() const;

    // The lines held: from firstLine() to lastLine(). There is always at least one, the line the
    // device is writing, which may be empty.
    qint64 firstLine() const { return lines.begin(); }
    qint64 lastLine() const { return lines.end() - 1; }
    qint64 lineCount() const { return lines.end() - lines.begin(); }
    bool contains(qint64 line) const { return line >= firstLine() && line <= lastLine(); }

    QStringView text(qint64 line) const;
    int length(qint64 line) const { return lines[line].length; }
    // The line's changes of style; before the first, and where there is none, it is plain.
    int runCount(qint64 line) const { return lines[line].runCount; }
    Run run(qint64 line, int index) const;
    // Calls show(piece, style, from) for each stretch of the line in one style, in order.
    template <typename Show> void forEachStretch(qint64 line, Show show) const;
    // The line's text, between the columns, with a line feed between lines.
    QString textBetween(TextPosition from, TextPosition to) const;

    // Characters from the start of the first line held, one for each line break: the offsets the
    // whole text is read by.
    qint64 characterCount() const;
    qint64 offsetOf(TextPosition position) const;
    TextPosition positionAt(qint64 offset) const;
    // The position as it is once the oldest lines went or the last line was cut back: on the
    // same text, or where it was.
    TextPosition clamped(TextPosition position) const;
    TextPosition end() const { return {lastLine(), length(lastLine())}; }

    // Whole lines that went since the store was last emptied, to keep within the budget.
    qint64 droppedLines() const { return dropped; }

    // Shows an update of the device's text: the last line cut back as it says, the text appended,
    // and, past the budget, the oldest lines dropped. What it did stays valid until the next call.
    const Change &apply(const ConsoleText &update);
    // Drops the oldest lines, all but the last at the most, as the budget drops them.
    const Change &dropOldest(qint64 lines);
    // Drops the oldest lines, all but the last at the most, until the store uses no more than
    // the given bytes: for a budget shared with other stores.
    const Change &dropTo(qint64 bytes);
    void clear();

private:
    struct Line
    {
        qint64 text = 0; // index of its first character
        qint64 runs = 0; // index of its first change of style
        qint64 offset = 0; // of its start, counted over every line ever held
        int length = 0;
        int runCount = 0;
    };
    // A run as it is kept: its style's two colours, underline and inverse in their top bits.
    struct StoredRun
    {
        qint32 from;
        quint32 foreground;
        quint32 background;
    };
    static constexpr int textChunk = 64 * 1024;
    // Room for a change of style at every character of the longest line the device's text makes.
    static constexpr int runChunk = 8 * 1024;
    static constexpr int lineChunk = 1024;

    static StoredRun stored(int from, const TextStyle &style);
    static TextStyle unstored(const StoredRun &run);
    Line &last() { return lines[lines.end() - 1]; }
    TextStyle styleAtEnd(const Line &line) const;
    void startLine();
    void cutLastLine(int keep);
    void appendToLastLine(QStringView piece, const TextStyle &style);
    void addRun(Line &line, const StoredRun &run);
    void makeRoom(Line &line, int length);
    void dropOldestLine();

    ChunkRing<QChar, textChunk> characters;
    ChunkRing<StoredRun, runChunk> runs;
    ChunkRing<Line, lineChunk> lines;
    qint64 budget;
    qint64 dropped = 0;
    Change change;
};

template <typename Show> void Scrollback::forEachStretch(qint64 line, Show show) const
{
    const QStringView all = text(line);
    int from = 0;
    TextStyle style;
    for (int i = 0; i < runCount(line); ++i) {
        const Run next = run(line, i);
        if (next.from > from)
            show(all.mid(from, next.from - from), style, from);
        from = next.from;
        style = next.style;
    }
    if (all.size() > from)
        show(all.mid(from), style, from);
}

#endif // SCROLLBACK_H
