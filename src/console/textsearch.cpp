#include "console/textsearch.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace {

// How long one slice may hold the GUI thread: half of the 20 ms the window may be held at most,
// because on a busy machine the thread may lose the processor for a while during a slice.
constexpr qint64 sliceNs = qint64(10) * 1000 * 1000;

// A line's entry in counts is its number of matches, or notCounted, or, for a line the expression
// engine gave up on, the number of matches before that, marked.
constexpr int notCounted = -1;

constexpr int markedGivenUp(int count)
{
    return -2 - count;
}

constexpr int countOf(int entry)
{
    return entry >= 0 ? entry : entry == notCounted ? 0 : -2 - entry;
}

constexpr bool givenUp(int entry)
{
    return entry <= -2;
}

bool inTime(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() < sliceNs;
}

} // namespace

TextSearch::TextSearch(const Scrollback &store, QObject *parent)
    : QObject(parent)
    , store(store)
{
    slices.setSingleShot(true);
    slices.setInterval(0);
    connect(&slices, &QTimer::timeout, this, &TextSearch::runSlice);
}

void TextSearch::start(const Query &query, TextPosition from)
{
    slices.stop();
    searching = false;
    counts.clear();
    pending.clear();
    totalMatches = 0;
    uncountedLines = 0;
    linesGivenUp = 0;
    seek = Seek();
    queuedSteps = 0;
    foundUnreported = false;
    wrappedToBottomUnreported = false;
    wrappedToTopUnreported = false;
    currentMatch = CurrentMatch();
    anchor = from;
    matchesAbove = 0;
    uncountedAbove = 0;
    // Whatever was said about the last query no longer holds: the new one is reported afresh.
    reportedMatch = {{-2, 0}, 0};
    reportedTotal = -1;

    if (pattern.compile(query)) {
        searching = true;
        countsFirst = store.firstLine();
        counts.assign(size_t(store.lineCount()), notCounted);
        uncountedLines = int(store.lineCount());
        pending.push_back({store.firstLine(), store.lastLine()});
        beginSeek(Direction::Up, from, true);
        schedule();
    } else if (!pattern.error().isEmpty()) {
        emit invalidPattern(pattern.error());
    }
    report();
}

void TextSearch::next()
{
    step(Direction::Up);
}

void TextSearch::previous()
{
    step(Direction::Down);
}

void TextSearch::step(Direction direction)
{
    if (!searching)
        return;
    if (seek.active) {
        queuedSteps += direction == Direction::Up ? 1 : -1;
        return;
    }
    if (currentMatch.at.line >= 0)
        beginSeek(direction, currentMatch.at, false);
    else
        beginSeek(direction, anchor, true);
    schedule();
}

int TextSearch::currentIndex() const
{
    if (currentMatch.at.line < 0 || uncountedAbove > 0)
        return -1;
    return matchesAbove + currentMatch.ordinal + 1;
}

QVector<TextSearch::Match> TextSearch::matchesIn(qint64 firstLine, qint64 lastLine) const
{
    QVector<Match> found;
    if (!searching)
        return found;
    firstLine = std::max(firstLine, store.firstLine());
    lastLine = std::min(lastLine, store.lastLine());
    for (qint64 line = firstLine; line <= lastLine; ++line) {
        pattern.forEachMatch(store.text(line), [&](int column, int length) {
            found.append({{line, column}, length});
            return true;
        });
    }
    return found;
}

// The matches in one line, which is counted on the way.
QVector<TextSearch::Match> TextSearch::searchLine(qint64 line)
{
    QVector<Match> found;
    const bool whole = pattern.forEachMatch(store.text(line), [&](int column, int length) {
        found.append({{line, column}, length});
        return true;
    });
    setCount(line, int(found.size()), !whole);
    return found;
}

void TextSearch::setCount(qint64 line, int count, bool gaveUp)
{
    int &was = entry(line);
    const int change = count - countOf(was);
    const bool wasCounted = was != notCounted;
    totalMatches += change;
    uncountedLines -= wasCounted ? 0 : 1;
    linesGivenUp += (gaveUp ? 1 : 0) - (givenUp(was) ? 1 : 0);
    if (line < currentMatch.at.line) {
        matchesAbove += change;
        uncountedAbove -= wasCounted ? 0 : 1;
    }
    was = gaveUp ? markedGivenUp(count) : count;
}

void TextSearch::forgetCount(qint64 line)
{
    int &was = entry(line);
    if (was == notCounted)
        return;
    totalMatches -= countOf(was);
    ++uncountedLines;
    linesGivenUp -= givenUp(was) ? 1 : 0;
    if (line < currentMatch.at.line) {
        matchesAbove -= countOf(was);
        ++uncountedAbove;
    }
    was = notCounted;
}

void TextSearch::recountAbove()
{
    matchesAbove = 0;
    uncountedAbove = 0;
    for (qint64 line = countsFirst; line < currentMatch.at.line; ++line) {
        const int was = entryOf(line);
        matchesAbove += countOf(was);
        uncountedAbove += was == notCounted ? 1 : 0;
    }
}

void TextSearch::beginSeek(Direction direction, TextPosition from, bool includeFrom)
{
    seek.active = true;
    seek.direction = direction;
    seek.from = store.clamped(from);
    seek.includeFrom = includeFrom;
    seek.wrapped = false;
    seek.origin = seek.from.line;
    seek.line = seek.origin;
}

void TextSearch::schedule()
{
    if (searching && (seek.active || !pending.empty()) && !slices.isActive())
        slices.start();
}

void TextSearch::runSlice()
{
    if (!searching)
        return;
    QElapsedTimer clock;
    clock.start();
    do {
        if (seek.active)
            seekOn(clock);
        else if (!pending.empty())
            countOn(clock);
        else
            break;
    } while (inTime(clock));
    schedule();
    report();
}

// Looks for the match the step is after, line by line: first from where it started to the top (or
// the bottom), then on from the other end back to where it started. A line known to hold no match
// is passed over without reading it.
void TextSearch::seekOn(const QElapsedTimer &clock)
{
    for (;;) {
        const bool atOrigin = seek.line == seek.origin;
        if (entryOf(seek.line) != 0) {
            const QVector<Match> found = searchLine(seek.line);
            const int pick = pickIn(found);
            if (pick >= 0) {
                finishSeek(found, pick);
                return;
            }
        }
        if (atOrigin && seek.wrapped) {
            finishSeek({}, -1);
            return;
        }
        if (seek.direction == Direction::Up) {
            if (seek.line == store.firstLine()) {
                seek.wrapped = true;
                seek.line = store.lastLine();
            } else {
                --seek.line;
            }
        } else {
            if (seek.line == store.lastLine()) {
                seek.wrapped = true;
                seek.line = store.firstLine();
            } else {
                ++seek.line;
            }
        }
        if (!inTime(clock))
            return;
    }
}

// Which of a line's matches the step stops at, or -1. In the line it started in, only the matches
// on the far side of where it started will do, and once it has gone round, only those on the near
// side.
int TextSearch::pickIn(const QVector<Match> &found) const
{
    const bool atOrigin = seek.line == seek.origin;
    const auto beyondStart = [this, atOrigin](int column) {
        if (!atOrigin)
            return true;
        const int from = seek.from.column;
        const bool ahead = seek.direction == Direction::Up
                ? (seek.includeFrom ? column <= from : column < from)
                : (seek.includeFrom ? column >= from : column > from);
        return ahead != seek.wrapped;
    };
    if (seek.direction == Direction::Up) {
        for (int i = int(found.size()) - 1; i >= 0; --i) {
            if (beyondStart(found[i].at.column))
                return i;
        }
    } else {
        for (int i = 0; i < int(found.size()); ++i) {
            if (beyondStart(found[i].at.column))
                return i;
        }
    }
    return -1;
}

void TextSearch::finishSeek(const QVector<Match> &found, int pick)
{
    seek.active = false;
    if (pick < 0) {
        // Nothing anywhere.
        if (currentMatch.at.line >= 0)
            anchor = currentMatch.at;
        currentMatch = CurrentMatch();
        queuedSteps = 0;
        foundUnreported = true;
        return;
    }
    if (seek.wrapped) {
        if (seek.direction == Direction::Up)
            wrappedToBottomUnreported = true;
        else
            wrappedToTopUnreported = true;
    }
    currentMatch = {found[pick].at, found[pick].length, pick};
    anchor = currentMatch.at;
    recountAbove();
    if (queuedSteps == 0) {
        foundUnreported = true;
        return;
    }
    const bool up = queuedSteps > 0;
    queuedSteps += up ? -1 : 1;
    beginSeek(up ? Direction::Up : Direction::Down, currentMatch.at, false);
}

// Counts the lines left to count, newest first.
void TextSearch::countOn(const QElapsedTimer &clock)
{
    LineRange &range = pending.back();
    while (range.last >= range.first) {
        if (entryOf(range.last) == notCounted) {
            bool gaveUp = false;
            const int count = pattern.countIn(store.text(range.last), &gaveUp);
            setCount(range.last, count, gaveUp);
        }
        --range.last;
        if (!inTime(clock))
            break;
    }
    if (range.last < range.first)
        pending.pop_back();
}

// The store changed: its last line was cut back or written on, lines came after it, and the
// oldest went. Only the line that was the last is counted again, and the lines that came; the
// newest now, since it is usually the line the device is writing and the count stays right
// between slices that way.
void TextSearch::storeChanged(const Scrollback::Change &change)
{
    if (!searching)
        return;
    const qint64 oldLast = countsFirst + qint64(counts.size()) - 1;
    const bool lastChanged = change.cutCharacters > 0 || change.addedCharacters > 0;
    if (lastChanged)
        forgetCount(oldLast);
    for (qint64 line = oldLast + 1; line <= store.lastLine(); ++line)
        counts.push_back(notCounted);
    uncountedLines += int(store.lastLine() - oldLast);
    if (lastChanged || store.lastLine() > oldLast) {
        const LineRange changed{lastChanged ? oldLast : oldLast + 1, store.lastLine()};
        // Text streaming in makes one range at the end, not one per change.
        if (!pending.empty() && pending.back().last + 1 >= changed.first)
            pending.back() = {std::min(pending.back().first, changed.first), changed.last};
        else
            pending.push_back(changed);
    }
    if (lastChanged && currentMatch.at.line == oldLast)
        lastLineChanged(oldLast, currentMatch.at.column);
    dropLinesBefore(store.firstLine());
    if (store.lastLine() >= countsFirst && entryOf(store.lastLine()) == notCounted)
        searchLine(store.lastLine());
    reportCurrent();
    schedule();
}

// The line the current match is in changed: it stays the current match if one still starts where
// it did.
void TextSearch::lastLineChanged(qint64 line, int column)
{
    const QVector<Match> found = searchLine(line);
    for (int i = 0; i < int(found.size()); ++i) {
        if (found[i].at.column == column) {
            currentMatch = {found[i].at, found[i].length, i};
            return;
        }
    }
    anchor = currentMatch.at;
    currentMatch = CurrentMatch();
}

void TextSearch::dropLinesBefore(qint64 line)
{
    while (countsFirst < line && !counts.empty()) {
        const int was = counts.front();
        totalMatches -= countOf(was);
        uncountedLines -= was == notCounted ? 1 : 0;
        linesGivenUp -= givenUp(was) ? 1 : 0;
        if (countsFirst < currentMatch.at.line) {
            matchesAbove -= countOf(was);
            uncountedAbove -= was == notCounted ? 1 : 0;
        }
        counts.pop_front();
        ++countsFirst;
    }
    std::vector<LineRange> kept;
    for (LineRange range : pending) {
        range.first = std::max(range.first, line);
        if (range.last >= range.first)
            kept.push_back(range);
    }
    pending = std::move(kept);
    if (currentMatch.at.line >= 0 && currentMatch.at.line < line) {
        currentMatch = CurrentMatch();
        matchesAbove = 0;
        uncountedAbove = 0;
    }
    if (anchor.line < line)
        anchor = {line, 0};
    if (seek.active) {
        if (seek.origin < line) {
            seek.origin = line;
            seek.from = {line, 0};
        }
        seek.line = std::max(seek.line, line);
    }
}

void TextSearch::storeCleared()
{
    if (!searching)
        return;
    countsFirst = store.firstLine();
    counts.assign(1, notCounted);
    totalMatches = 0;
    uncountedLines = 1;
    linesGivenUp = 0;
    pending.assign(1, {countsFirst, countsFirst});
    currentMatch = CurrentMatch();
    anchor = store.end();
    matchesAbove = 0;
    uncountedAbove = 0;
    if (seek.active) {
        seek.line = seek.origin = countsFirst;
        seek.from = store.end();
    }
    reportCurrent();
    schedule();
}

void TextSearch::report()
{
    if (std::exchange(wrappedToBottomUnreported, false))
        emit wrappedToBottom();
    if (std::exchange(wrappedToTopUnreported, false))
        emit wrappedToTop();
    reportCurrent();
    if (totalMatches != reportedTotal || isComplete() != reportedComplete
            || gaveUpSomewhere() != reportedGaveUp) {
        reportedTotal = totalMatches;
        reportedComplete = isComplete();
        reportedGaveUp = gaveUpSomewhere();
        emit countChanged(reportedTotal, reportedComplete, reportedGaveUp);
    }
    if (std::exchange(foundUnreported, false))
        emit found(currentMatch.at.line, currentMatch.at.column, currentMatch.length);
}

void TextSearch::reportCurrent()
{
    const Match now = current();
    const int index = currentIndex();
    if (now.at == reportedMatch.at && now.length == reportedMatch.length && index == reportedIndex)
        return;
    reportedMatch = now;
    reportedIndex = index;
    emit currentChanged(now.at.line, now.at.column, now.length, index);
}
