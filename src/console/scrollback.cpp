/*
 * Holds the console's text in three stores: the characters, the changes of style, and a record for
 * each line that points into the other two. Text is changed only at the last line: apply() cuts
 * its end, appends the new pieces, starts a line at each line break and then drops the oldest
 * lines until the budget is met. At least one line is there at any time, which the methods that
 * read the first or last line rely on. Each line also records its offset in characters, from which
 * positions are turned into offsets and back.
 */
#include "console/scrollback.h"

#include <algorithm>
#include <cstring>

namespace {

// Both flags lie above the 25 bits of colourBits, so each fits in the same word as a colour.
constexpr quint32 underlineBit = 1U << 30;
constexpr quint32 inverseBit = 1U << 31;
constexpr quint32 colourBits = 0x01FFFFFF; // the colour and the mark that the device named it

} // namespace

Scrollback::Scrollback(qint64 budget)
    : budget(budget)
{
    startLine();
}

qint64 Scrollback::mostFreedByOneLine()
{
    // A chunk of each store, the margin that MemoryShare leaves above a console's floor.
    return qint64(textChunk) * qint64(sizeof(QChar)) + qint64(runChunk) * qint64(sizeof(StoredRun))
            + qint64(lineChunk) * qint64(sizeof(Line));
}

qint64 Scrollback::bytesUsed() const
{
    // Counts what is allocated, not what the text fills, so dropping one line may not lower it.
    return characters.bytesAllocated() + runs.bytesAllocated() + lines.bytesAllocated();
}

QStringView Scrollback::text(qint64 line) const
{
    const Line &l = lines[line];
    // An empty line may point at the end of the characters, where there is none to refer to.
    if (l.length == 0)
        return {};
    return {&characters[l.text], l.length};
}

Scrollback::StoredRun Scrollback::stored(int from, const TextStyle &style)
{
    return {from, (style.foreground & colourBits) | (style.underline ? underlineBit : 0U),
            (style.background & colourBits) | (style.inverse ? inverseBit : 0U)};
}

TextStyle Scrollback::unstored(const StoredRun &run)
{
    TextStyle style;
    style.foreground = run.foreground & colourBits;
    style.background = run.background & colourBits;
    style.underline = (run.foreground & underlineBit) != 0;
    style.inverse = (run.background & inverseBit) != 0;
    return style;
}

Scrollback::Run Scrollback::run(qint64 line, int index) const
{
    const StoredRun &r = runs[lines[line].runs + index];
    return {r.from, unstored(r)};
}

// The character at `to` is left out, and a `to` before `from` gives an empty string. From column 1
// of "abc" to column 1 of "de" on the next line gives "bc", a line break and "d".
QString Scrollback::textBetween(TextPosition from, TextPosition to) const
{
    from = clamped(from);
    to = clamped(to);
    QString out;
    for (qint64 line = from.line; line <= to.line; ++line) {
        const QStringView all = text(line);
        const int start = line == from.line ? from.column : 0;
        const int stop = line == to.line ? to.column : int(all.size());
        if (line != from.line)
            out += QLatin1Char('\n');
        if (stop > start)
            out += all.mid(start, stop - start);
    }
    return out;
}

qint64 Scrollback::characterCount() const
{
    // The last line has no break to count: "abc" and "de" have offsets 0 and 4, which makes 4 + 2
    // = 6.
    const Line &l = lines[lastLine()];
    return l.offset + l.length - lines[firstLine()].offset;
}

qint64 Scrollback::offsetOf(TextPosition position) const
{
    position = clamped(position);
    // Counted from the oldest line still held, so the same text has a smaller offset once lines
    // before it go.
    return lines[position.line].offset - lines[firstLine()].offset + position.column;
}

// Line breaks count as the last character of the line they end.
TextPosition Scrollback::positionAt(qint64 offset) const
{
    const qint64 base = lines[firstLine()].offset;
    const qint64 wanted = std::clamp<qint64>(offset, 0, characterCount()) + base;
    qint64 low = firstLine();
    qint64 high = lastLine();
    while (low < high) {
        // Rounded up, as low = middle would otherwise never end the search: with 4 and 5 left,
        // rounding down gives 4 again.
        const qint64 middle = low + (high - low + 1) / 2;
        if (lines[middle].offset <= wanted)
            low = middle;
        else
            high = middle - 1;
    }
    return {low, int(std::min<qint64>(wanted - lines[low].offset, lines[low].length))};
}

TextPosition Scrollback::clamped(TextPosition position) const
{
    if (position.line < firstLine())
        return {firstLine(), 0};
    if (position.line > lastLine())
        return end();
    return {position.line, std::clamp(position.column, 0, length(position.line))};
}

TextStyle Scrollback::styleAtEnd(const Line &line) const
{
    // The run is looked up in the last line whatever line is passed, so only the last line may be.
    return line.runCount == 0 ? TextStyle() : run(lines.end() - 1, line.runCount - 1).style;
}

void Scrollback::startLine()
{
    Line line;
    line.text = characters.end();
    line.runs = runs.end();
    if (!lines.isEmpty()) {
        const Line &before = lines[lastLine()];
        // The 1 is for the line break that ends the line before.
        line.offset = before.offset + before.length + 1;
    }
    lines.append(line);
}

const Scrollback::Change &Scrollback::apply(const ConsoleText &update)
{
    // The one change record is used for every call, so what an earlier call returned is
    // overwritten here.
    change = Change();
    const int oldLength = last().length;
    // A negative keep, or one not short of the line's length, cuts nothing.
    if (update.keep >= 0 && update.keep < oldLength) {
        change.cutAt = {lastLine(), update.keep};
        change.cutCharacters = oldLength - update.keep;
        cutLastLine(update.keep);
    }
    const qint64 linesBefore = lines.end();
    update.forEachStretch([this](QStringView piece, const TextStyle &style) {
        for (;;) {
            // "ab" and a line break append "ab" and leave a new, empty last line for whatever
            // comes next.
            const auto lineEnd = piece.indexOf(QLatin1Char('\n'));
            appendToLastLine(lineEnd < 0 ? piece : piece.left(lineEnd), style);
            if (lineEnd < 0)
                return;
            startLine();
            piece = piece.mid(lineEnd + 1);
        }
    });
    change.addedCharacters = update.text.size();
    change.addedLines = lines.end() - linesBefore;
    // Done once all is appended, so the budget may be passed until then; a single line stays even
    // if it is over.
    while (bytesUsed() > budget && lineCount() > 1)
        dropOldestLine();
    return change;
}

const Scrollback::Change &Scrollback::dropOldest(qint64 lines)
{
    change = Change();
    // The parameter hides the store of the same name here and is just the number still to drop.
    for (; lines > 0 && lineCount() > 1; --lines)
        dropOldestLine();
    return change;
}

const Scrollback::Change &Scrollback::dropTo(qint64 bytes)
{
    change = Change();
    while (bytesUsed() > bytes && lineCount() > 1)
        dropOldestLine();
    return change;
}

void Scrollback::cutLastLine(int keep)
{
    Line &line = last();
    line.length = keep;
    characters.truncate(line.text + keep);
    // A run that starts before the cut stays and covers what is left: of runs at 0, 4 and 8, a cut
    // at 4 keeps the first.
    while (line.runCount > 0 && runs[line.runs + line.runCount - 1].from >= keep)
        --line.runCount;
    runs.truncate(line.runs + line.runCount);
}

void Scrollback::appendToLastLine(QStringView piece, const TextStyle &style)
{
    while (!piece.isEmpty()) {
        // A line never outgrows a chunk, of text or of changes of style; the device's lines are
        // far shorter, but whatever comes is shown, continued on a new line.
        if (last().length == textChunk
                || (last().runCount == runChunk && style != styleAtEnd(last())))
            startLine();
        // Taken only now, as startLine() may have made another line the last.
        Line &line = last();
        const int fits = int(std::min<qsizetype>(piece.size(), textChunk - line.length));
        makeRoom(line, line.length + fits);
        // Must come before the length grows, since the run starts at the column where the piece
        // will go.
        if (style != styleAtEnd(line))
            addRun(line, stored(line.length, style));
        std::memcpy(static_cast<void *>(&characters[line.text + line.length]), piece.data(),
                size_t(fits) * sizeof(QChar));
        line.length += fits;
        piece = piece.mid(fits);
    }
}

// The last line's runs stand at the end of the runs, in one chunk.
void Scrollback::addRun(Line &line, const StoredRun &run)
{
    if (line.runCount > 0 && runs[line.runs + line.runCount - 1].from == run.from) {
        // The style changed again before any text: the change before it gives way.
        --line.runCount;
        runs.truncate(line.runs + line.runCount);
        // Without the run that gave way, the style may already be the wanted one, and no run is
        // needed.
        if (styleAtEnd(line) == unstored(run))
            return;
    }
    const qint64 end = line.runs + line.runCount;
    if (line.runCount == 0) {
        line.runs = runs.reserveRun(1);
    } else if (end % runChunk == 0) {
        // The next run would fall into another chunk, so the line's runs are copied there
        // together. They fit, because appendToLastLine() starts a new line before a line has more
        // than runChunk.
        const qint64 at = runs.reserveRun(line.runCount + 1);
        for (int i = 0; i < line.runCount; ++i)
            runs[at + i] = runs[line.runs + i];
        line.runs = at;
    } else {
        runs.extendTo(end + 1);
    }
    runs[line.runs + line.runCount++] = run;
}

// Gives the last line room for `length` characters in a row, moving it to the next chunk when it
// would run past the end of its own.
void Scrollback::makeRoom(Line &line, int length)
{
    // Were a chunk 100 characters, a line at 250 would have its end at 300: 50 characters fit, and
    // 60 make it move.
    const qint64 chunkEnd = (line.text / textChunk + 1) * textChunk;
    if (line.length == 0 || line.text + length > chunkEnd) {
        // The place an empty line got from startLine() is only provisional, so its first
        // characters choose it here.
        const qint64 at = characters.reserveRun(length);
        if (line.length > 0)
            std::memmove(static_cast<void *>(&characters[at]),
                    static_cast<const void *>(&characters[line.text]),
                    size_t(line.length) * sizeof(QChar));
        line.text = at;
        return;
    }
    characters.extendTo(line.text + length);
}

// Needs a second line, which its callers check, as the stores are then cut to where that one
// begins.
void Scrollback::dropOldestLine()
{
    const Line &oldest = lines[firstLine()];
    ++change.droppedLines;
    // Read before the line's record is dropped; the 1 is its line break.
    change.droppedCharacters += oldest.length + 1;
    ++dropped;
    lines.dropBefore(firstLine() + 1);
    const Line &now = lines[firstLine()];
    characters.dropBefore(now.text);
    runs.dropBefore(now.runs);
}

void Scrollback::clear()
{
    // Read before the stores are emptied, so that offsets go on after the old text, its last line
    // counted as ended.
    const qint64 offset = lines[lastLine()].offset + lines[lastLine()].length + 1;
    characters.clear();
    runs.clear();
    lines.clear();
    dropped = 0;
    // Comes after all three stores are emptied, as it takes its places from their ends.
    startLine();
    last().offset = offset;
}
