#include "console/textsearch.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

namespace {

// How long one slice may hold the GUI thread: half of the 20 ms the window may be held at most,
// because on a busy machine the thread may lose the processor for a while during a slice.
constexpr qint64 sliceNs = qint64(10) * 1000 * 1000;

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
    counts.reset(store.firstLine(), 0);
    seek = Seek();
    queuedSteps = 0;
    foundUnreported = false;
    wrappedToBottomUnreported = false;
    wrappedToTopUnreported = false;
    currentMatch = CurrentMatch();
    anchor = from;
    // Whatever was said about the last query no longer holds: the new one is reported afresh.
    reportedMatch = {{-2, 0}, 0};
    reportedTotal = -1;

    if (pattern.compile(query)) {
        searching = true;
        counts.reset(store.firstLine(), store.lineCount());
        beginSeek(Direction::Up, from, true);
        schedule();
    } else if (!pattern.error().isEmpty()) {
        emit invalidPattern(pattern.error());
    }
    report();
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
    if (currentMatch.at.line < 0 || !counts.allAboveCounted())
        return -1;
    return counts.matchesAbove() + currentMatch.ordinal + 1;
}

// The current match, and the tally of the matches above it that numbers it.
void TextSearch::setCurrent(const CurrentMatch &match)
{
    currentMatch = match;
    counts.tallyAbove(match.at.line);
}

QVector<TextSearch::Match> TextSearch::matchesIn(qint64 firstLine, qint64 lastLine) const
{
    QVector<Match> found;
    for (qint64 line = std::max(firstLine, store.firstLine());
            searching && line <= std::min(lastLine, store.lastLine()); ++line)
        matchesOn(line, &found);
    return found;
}

// Adds the matches in the line to those found; false where the engine gave up on it.
bool TextSearch::matchesOn(qint64 line, QVector<Match> *found) const
{
    return pattern.forEachMatch(store.text(line), [&](int column, int length) {
        found->append({{line, column}, length});
        return true;
    });
}

// The matches in one line, which is counted on the way.
QVector<TextSearch::Match> TextSearch::searchLine(qint64 line)
{
    QVector<Match> found;
    const bool whole = matchesOn(line, &found);
    counts.set(line, int(found.size()), !whole);
    return found;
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
    if (searching && (seek.active || counts.nextToCount() >= 0) && !slices.isActive())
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
        else if (counts.nextToCount() >= 0)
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
        if (counts.mayHoldMatches(seek.line)) {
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
        setCurrent(CurrentMatch());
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
    setCurrent({found[pick].at, found[pick].length, pick});
    anchor = currentMatch.at;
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
    for (qint64 line = counts.nextToCount(); line >= 0; line = counts.nextToCount()) {
        bool gaveUp = false;
        const int count = pattern.countIn(store.text(line), &gaveUp);
        counts.set(line, count, gaveUp);
        if (!inTime(clock))
            return;
    }
}

// The store changed: its last line was cut back or written on, lines came after it, and the
// oldest went. Only the line that was the last is counted again, and the lines that came; the
// newest now, since it is usually the line the device is writing and the count stays right
// between slices that way.
void TextSearch::storeChanged(const Scrollback::Change &change)
{
    if (!searching)
        return;
    const qint64 oldLast = counts.lastLine();
    const bool lastChanged = change.cutCharacters > 0 || change.addedCharacters > 0;
    if (lastChanged)
        counts.forget(oldLast);
    counts.appendUpTo(store.lastLine());
    // A line the update went past the budget with may be gone already.
    if (lastChanged && currentMatch.at.line == oldLast && store.contains(oldLast))
        lastLineChanged(oldLast, currentMatch.at.column);
    dropLinesBefore(store.firstLine());
    if (!counts.isCounted(store.lastLine()))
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
    setCurrent(CurrentMatch());
}

void TextSearch::dropLinesBefore(qint64 line)
{
    counts.dropBefore(line);
    if (currentMatch.at.line >= 0 && currentMatch.at.line < line)
        setCurrent(CurrentMatch());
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
    counts.reset(store.firstLine(), 1);
    setCurrent(CurrentMatch());
    anchor = store.end();
    if (seek.active) {
        seek.line = seek.origin = store.firstLine();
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
    if (total() != reportedTotal || isComplete() != reportedComplete
            || gaveUpSomewhere() != reportedGaveUp) {
        reportedTotal = total();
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
