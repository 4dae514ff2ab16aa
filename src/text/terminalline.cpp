#include "text/terminalline.h"

#include <algorithm>
#include <utility>

namespace {

constexpr char16_t lineFeed = u'\n';
constexpr char16_t backspace = u'\b';
constexpr char16_t bell = 0x07;
constexpr char16_t del = 0x7F;

// The line and paragraph separators, at which a text layout breaks its line, end the device's line
// as a line feed does, so that the log, Save As and Copy have the lines the console shows.
bool endsLine(char16_t c)
{
    return c == lineFeed || c == 0x2028 || c == 0x2029;
}

// Whether the character works on the line rather than standing in it.
bool works(char16_t c)
{
    if (c < 0x80)
        return c == lineFeed || c == backspace || c == bell || c == del;
    return c == 0x2028 || c == 0x2029;
}

// The character tests are written out, not asked of QChar, as they run for every character.
bool isHigh(char16_t c)
{
    return (c & 0xFC00) == 0xD800;
}

bool isLow(char16_t c)
{
    return (c & 0xFC00) == 0xDC00;
}

bool isSurrogate(char16_t c)
{
    return (c & 0xF800) == 0xD800;
}

const char16_t *unitsOf(QStringView text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

const char16_t *unitsOf(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.constData());
}

// Whether the units at i and i + 1 of a text of `size` units are the two halves of a character.
bool isPair(const char16_t *text, qsizetype size, qsizetype i)
{
    return i + 1 < size && isHigh(text[i]) && isLow(text[i + 1]);
}

// UTF-16 units of the character at i.
int unitsAt(const char16_t *text, qsizetype size, qsizetype i)
{
    return isPair(text, size, i) ? 2 : 1;
}

} // namespace

void TerminalLine::write(QStringView text, const TextStyle &style)
{
    // A character of two units goes in whole, also when a sequence shown as text ends between its
    // halves and the second comes in the next call.
    QString joined;
    if (!halfCharacter.isNull() && !text.isEmpty()) {
        joined = QChar(std::exchange(halfCharacter, QChar())) + text.toString();
        text = joined;
    }
    if (!text.isEmpty() && isHigh(text.back().unicode())) {
        halfCharacter = text.back();
        text.chop(1);
    }
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t *run = p;
        while (p < end && !works(*p))
            ++p;
        if (p > run) {
            showSomething();
            put(QStringView(run, p - run), style);
        }
        if (p == end)
            break;
        const char16_t c = *p++;
        if (c == backspace) {
            moveBack(1);
        } else if (endsLine(c)) {
            showSomething();
            finishLine(style);
            lineBefore = 0;
        }
        // A bell or a delete makes no mark.
    }
}

// Characters that show go in at the insertion point: over what is there, at the end, or, past the
// end, after blanks up to it.
void TerminalLine::put(QStringView characters, const TextStyle &style)
{
    while (!characters.isEmpty() && at < line.size()) {
        // Characters of one unit over characters of one unit go in as a run; a character of two
        // units, or one written over such a character, on its own.
        int length = 0;
        const int over = int(std::min<qsizetype>(characters.size(), line.size() - at));
        const char16_t *written = unitsOf(characters);
        const char16_t *there = unitsOf(line) + at;
        while (length < over && !isSurrogate(written[length]) && !isSurrogate(there[length]))
            ++length;
        if (length > 0) {
            replace(at, length, characters.left(length), style);
        } else {
            length = unitsAt(unitsOf(characters), characters.size(), 0);
            replace(at, unitsAt(unitsOf(line), line.size(), at), characters.left(length), style);
            hasPairs = true;
        }
        at += length;
        characters = characters.mid(length);
        // Characters of two units written over ones of one make the line longer, but only so long.
        if (line.size() > limit() + 1) {
            trimToLimit();
            at = std::min<int>(at, line.size());
        }
    }
    if (characters.isEmpty())
        return;
    if (beyond > 0) {
        append(blanks(beyond), TextStyle());
        beyond = 0;
    }
    while (!characters.isEmpty()) {
        if (line.size() >= limit() && !isLow(characters.at(0).unicode())) {
            // A line that long is continued on a new one; it takes the style of what follows.
            finishLine(style);
            lineBefore = 0;
        }
        qsizetype fits = std::max<qsizetype>(limit() - line.size(), 0);
        fits = std::min(fits, characters.size());
        // Never between the two halves of a pair.
        if (fits < characters.size() && isLow(characters.at(fits).unicode()))
            ++fits;
        append(characters.left(fits), style);
        characters = characters.mid(fits);
    }
    at = line.size();
}

void TerminalLine::append(QStringView text, const TextStyle &style)
{
    if (text.isEmpty())
        return;
    if (!hasPairs)
        hasPairs = std::any_of(unitsOf(text), unitsOf(text) + text.size(),
                [](char16_t c) { return isSurrogate(c); });
    if (runs.empty() || runs.back().style != style)
        runs.push_back({int(line.size()), style});
    line.append(text);
}

QStringView TerminalLine::blanks(int count)
{
    if (spaces.size() < count)
        spaces.fill(QLatin1Char(' '), count);
    return QStringView(spaces).left(count);
}

TextStyle TerminalLine::styleAt(int index) const
{
    const auto after = std::upper_bound(
            runs.begin(), runs.end(), index, [](int i, const Run &run) { return i < run.from; });
    return std::prev(after)->style;
}

// Puts the text in place of `length` units from `from`, in its own style; what follows keeps its
// style.
void TerminalLine::replace(int from, int length, QStringView text, const TextStyle &style)
{
    changedFrom(from);
    length = std::min<int>(length, line.size() - from);
    const int end = from + length;
    const int shift = int(text.size()) - length;
    const bool tail = end < line.size();
    const TextStyle after = tail ? styleAt(end) : TextStyle();
    if (shift == 0)
        std::copy(text.begin(), text.end(), line.begin() + from);
    else
        line.replace(from, length, text.data(), int(text.size()));
    // Mostly the characters written over are in the style of those that replace them.
    if (shift == 0 && !text.isEmpty() && styleAt(from) == style) {
        const auto next = std::upper_bound(
                runs.begin(), runs.end(), from, [](int i, const Run &run) { return i < run.from; });
        if (next == runs.end() || next->from >= end)
            return;
    }

    scratch.clear();
    const auto add = [this](int at, const TextStyle &runStyle) {
        if (scratch.empty() || scratch.back().style != runStyle)
            scratch.push_back({at, runStyle});
    };
    for (const Run &run : runs) {
        if (run.from >= from)
            break;
        add(run.from, run.style);
    }
    if (!text.isEmpty())
        add(from, style);
    if (tail)
        add(end + shift, after);
    for (const Run &run : runs) {
        if (run.from > end)
            add(run.from + shift, run.style);
    }
    runs.swap(scratch);
}

void TerminalLine::truncateLine(int length)
{
    line.truncate(length);
    while (!runs.empty() && runs.back().from >= length)
        runs.pop_back();
}

// A line without characters of two units has a character in each unit, the usual case.
int TerminalLine::charactersBefore(int index) const
{
    if (!hasPairs)
        return index;
    const char16_t *p = unitsOf(line);
    int characters = index;
    for (int i = 1; i < index; ++i) {
        if (isLow(p[i]) && isHigh(p[i - 1]))
            --characters;
    }
    return characters;
}

int TerminalLine::column() const
{
    return charactersBefore(at) + beyond;
}

// The index `characters` characters on from index `from`; past the line's end, how many
// characters further they would go.
int TerminalLine::indexAfter(int from, int characters, int *beyondEnd) const
{
    const int size = int(line.size());
    int i = from;
    if (!hasPairs) {
        i = std::min(from + characters, size);
        characters -= i - from;
    } else {
        const char16_t *p = unitsOf(line);
        for (; i < size && characters > 0; --characters)
            i += isPair(p, size, i) ? 2 : 1;
    }
    if (beyondEnd)
        *beyondEnd = characters;
    return i;
}

void TerminalLine::moveBack(int columns)
{
    const int inPadding = std::min(columns, beyond);
    beyond -= inPadding;
    columns -= inPadding;
    if (!hasPairs) {
        at = std::max(at - columns, 0);
        return;
    }
    for (; columns > 0 && at > 0; --columns) {
        --at;
        if (at > 0 && isPair(unitsOf(line), line.size(), at - 1))
            --at;
    }
}

void TerminalLine::moveForward(int columns)
{
    moveToColumn(column() + std::min(columns, maxLineLength));
}

// The insertion point can go past the line's end, but no further than the longest line.
void TerminalLine::moveToColumn(int column)
{
    at = indexAfter(0, std::max(column, 0), &beyond);
    beyond = std::clamp(beyond, 0, std::max(limit() - int(line.size()), 0));
}

// Erased characters to the start become blanks, so that the rest keeps its columns; a line erased
// to its end or whole holds nothing where it was erased.
void TerminalLine::erase(Erase what)
{
    if (what == Erase::ToEnd) {
        if (at < line.size()) {
            changedFrom(at);
            truncateLine(at);
        }
        return;
    }
    const int here = column();
    switch (what) {
    case Erase::ToEnd:
        return;
    case Erase::ToStart: {
        const int through = indexAfter(at, 1);
        replace(0, through, blanks(charactersBefore(through)), TextStyle());
        moveToColumn(here);
        return;
    }
    case Erase::All:
        if (!line.isEmpty()) {
            changedFrom(0);
            clearLine();
        }
        moveToColumn(here);
        return;
    }
}

void TerminalLine::deleteCharacters(int count)
{
    const int end = indexAfter(at, count);
    if (end > at)
        replace(at, end - at, QStringView(), TextStyle());
}

// What the blanks push past the longest line is lost, as at a terminal's right margin.
void TerminalLine::insertBlanks(int count)
{
    if (at >= line.size())
        return;
    // Blanks past the longest line would be dropped at once.
    count = std::min(count, std::max(limit() - at, 1));
    replace(at, 0, blanks(count), TextStyle());
    if (line.size() > limit())
        trimToLimit();
}

// Drops characters from the line's end until it is no longer than it may be.
void TerminalLine::trimToLimit()
{
    int keep = std::max(limit(), 0);
    if (keep > 0 && keep < line.size() && isPair(unitsOf(line), line.size(), keep - 1))
        --keep;
    changedFrom(keep);
    truncateLine(keep);
}

void TerminalLine::eraseCharacters(int count)
{
    int beyondEnd = 0;
    const int end = indexAfter(at, count, &beyondEnd);
    if (end > at)
        replace(at, end - at, blanks(count - beyondEnd), TextStyle());
}

void TerminalLine::beginRead(const QString &separatorLine, bool typing)
{
    separator = separatorLine;
    waitForNewLine = typing;
    shownInRead = false;
    if (std::exchange(lineEndPending, false)) {
        // A new link's text starts a line of its own, after a separator that is due: the
        // separator's line break ends the last link's line.
        if (!separator.isEmpty() && !(waitForNewLine && !line.isEmpty()))
            placeSeparator();
        else if (!line.isEmpty())
            finishLine(TextStyle());
        at = 0;
        beyond = 0;
        lineBefore = 0;
    }
}

// A separator due goes in front of what shows, unless it waits for the device's echo of a
// command to end its line.
void TerminalLine::showSomething()
{
    shownInRead = true;
    if (!separator.isEmpty() && !(waitForNewLine && !line.isEmpty()))
        placeSeparator();
}

bool TerminalLine::endRead()
{
    if (!separator.isEmpty() && !shownInRead && !(waitForNewLine && !line.isEmpty()))
        placeSeparator();
    separator.clear();
    shownInRead = false;
    return std::exchange(separatorWritten, false);
}

// The separator stands on a line of its own, in the console's own colours: it ends the line being
// written, and the device's text goes on in a new line after it.
void TerminalLine::placeSeparator()
{
    // A line that reached its length is continued by the separator's line break.
    lineBefore += line.size();
    if (lineBefore >= maxLineLength)
        lineBefore = 0;
    finishLine(TextStyle());
    update.append(separator, TextStyle());
    update.append(QStringView(&lineFeed, 1), TextStyle());
    separator.clear();
    separatorWritten = true;
}

// Empties the line, keeping what it has taken of memory for the next one.
void TerminalLine::clearLine()
{
    line.truncate(0);
    runs.clear();
    hasPairs = false;
}

void TerminalLine::startNewLine()
{
    clearLine();
    at = 0;
    beyond = 0;
    shown = 0;
    firstChanged = 0;
    lineBefore = 0;
    startOfUpdate = true;
    lineEndPending = false;
}

// Adds what the console does not show yet of the line to the update. Everything that goes into an
// update comes here first.
void TerminalLine::showLine()
{
    if (std::exchange(startOfUpdate, false)) {
        // The last update was taken: this one starts afresh, in the memory that one had.
        update.text.truncate(0);
        update.changes.clear();
        update.keep = firstChanged < shown ? firstChanged : -1;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const int end = i + 1 < runs.size() ? runs[i + 1].from : int(line.size());
        if (end <= firstChanged)
            continue;
        const int from = std::max(runs[i].from, firstChanged);
        update.append(QStringView(line).mid(from, end - from), runs[i].style);
    }
}

void TerminalLine::finishLine(const TextStyle &style)
{
    showLine();
    update.append(QStringView(&lineFeed, 1), style);
    clearLine();
    at = 0;
    beyond = 0;
    shown = 0;
    firstChanged = 0;
}

const ConsoleText &TerminalLine::takeUpdate()
{
    showLine();
    shown = line.size();
    firstChanged = shown;
    startOfUpdate = true;
    return update;
}
