#include "text/editedline.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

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

// Characters that show go in at the insertion point: over what is there, at the end, or, past the
// end, after blanks up to it, as far as the limit.
QStringView EditedLine::put(QStringView characters, const TextStyle &style)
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
        if (line.size() > limit + 1) {
            trimToLimit();
            at = std::min<int>(at, line.size());
        }
    }
    if (characters.isEmpty())
        return {};
    if (beyond > 0) {
        append(blanks(beyond), TextStyle());
        beyond = 0;
    }
    // A line that reached its limit takes no more, but the second half of a pair it ends with.
    qsizetype fits = std::max<qsizetype>(limit - line.size(), 0);
    fits = std::min(fits, characters.size());
    if (fits < characters.size() && isLow(characters.at(fits).unicode()))
        ++fits;
    append(characters.left(fits), style);
    at = int(line.size());
    return characters.mid(fits);
}

void EditedLine::append(QStringView text, const TextStyle &style)
{
    if (text.isEmpty())
        return;
    if (!hasPairs)
        hasPairs = std::any_of(unitsOf(text), unitsOf(text) + text.size(),
                [](char16_t c) { return isSurrogate(c); });
    if (styles.empty() || styles.back().style != style)
        styles.push_back({int(line.size()), style});
    line.append(text);
}

QStringView EditedLine::blanks(int count)
{
    if (spaces.size() < count)
        spaces.fill(QLatin1Char(' '), count);
    return QStringView(spaces).left(count);
}

TextStyle EditedLine::styleAt(int index) const
{
    const auto after = std::upper_bound(styles.begin(), styles.end(), index,
            [](int i, const Run &run) { return i < run.from; });
    return std::prev(after)->style;
}

// Puts the text in place of `length` units from `from`, in its own style; what follows keeps its
// style.
void EditedLine::replace(int from, int length, QStringView text, const TextStyle &style)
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
        const auto next = std::upper_bound(styles.begin(), styles.end(), from,
                [](int i, const Run &run) { return i < run.from; });
        if (next == styles.end() || next->from >= end)
            return;
    }

    scratch.clear();
    const auto add = [this](int at, const TextStyle &runStyle) {
        if (scratch.empty() || scratch.back().style != runStyle)
            scratch.push_back({at, runStyle});
    };
    for (const Run &run : styles) {
        if (run.from >= from)
            break;
        add(run.from, run.style);
    }
    if (!text.isEmpty())
        add(from, style);
    if (tail)
        add(end + shift, after);
    for (const Run &run : styles) {
        if (run.from > end)
            add(run.from + shift, run.style);
    }
    styles.swap(scratch);
}

void EditedLine::truncate(int length)
{
    line.truncate(length);
    while (!styles.empty() && styles.back().from >= length)
        styles.pop_back();
}

// A line without characters of two units has a character in each unit, the usual case.
int EditedLine::charactersBefore(int index) const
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

// The index `characters` characters on from index `from`; past the line's end, how many
// characters further they would go.
int EditedLine::indexAfter(int from, int characters, int *beyondEnd) const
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

void EditedLine::moveBack(int columns)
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

// Never back from where the insertion point stands, even on a line already past the stop.
void EditedLine::moveForward(int columns, int stop)
{
    const int here = column();
    moveToColumnAtMost(here + std::min(columns, INT_MAX - here), stop);
}

void EditedLine::moveToColumnAtMost(int to, int stop)
{
    if (to > stop)
        to = std::max(stop, column());
    moveToColumn(to);
}

// The insertion point can go past the line's end, but no further than the longest line.
void EditedLine::moveToColumn(int column)
{
    at = indexAfter(0, std::max(column, 0), &beyond);
    beyond = std::clamp(beyond, 0, std::max(limit - int(line.size()), 0));
}

// Erased characters to the start become blanks, so that the rest keeps its columns; a line erased
// to its end or whole holds nothing where it was erased.
void EditedLine::erase(Erase what)
{
    if (what == Erase::ToEnd) {
        if (at < line.size()) {
            changedFrom(at);
            truncate(at);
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
            clear();
        }
        moveToColumn(here);
        return;
    }
}

void EditedLine::deleteCharacters(int count)
{
    const int end = indexAfter(at, count);
    if (end > at)
        replace(at, end - at, QStringView(), TextStyle());
}

// What the blanks push past the longest line is lost, as at a terminal's right margin.
void EditedLine::insertBlanks(int count)
{
    if (at >= line.size())
        return;
    // Blanks past the longest line would be dropped at once.
    count = std::min(count, std::max(limit - at, 1));
    replace(at, 0, blanks(count), TextStyle());
    if (line.size() > limit)
        trimToLimit();
}

// Drops characters from the line's end until it is no longer than it may be.
void EditedLine::trimToLimit()
{
    int keep = std::max(limit, 0);
    if (keep > 0 && keep < line.size() && isPair(unitsOf(line), line.size(), keep - 1))
        --keep;
    changedFrom(keep);
    truncate(keep);
}

void EditedLine::eraseCharacters(int count)
{
    int beyondEnd = 0;
    const int end = indexAfter(at, count, &beyondEnd);
    if (end > at)
        replace(at, end - at, blanks(count - beyondEnd), TextStyle());
}

void EditedLine::returnToStart()
{
    at = 0;
    beyond = 0;
}

// The line empty, its memory kept; what comes next is a change from its start.
void EditedLine::clear()
{
    firstChanged = 0;
    line.truncate(0);
    styles.clear();
    hasPairs = false;
    at = 0;
    beyond = 0;
}
