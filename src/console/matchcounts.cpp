/*
 * Keeps one int a line and, beside it, running totals that are adjusted by the difference at each
 * change. The caller takes a line from nextToCount(), counts it and hands the result to set(),
 * while forget() and appendUpTo() put lines among the waiting ranges. Those ranges may still hold
 * counted lines, as set() leaves them alone, and nextToCount() steps over them.
 */
#include "console/matchcounts.h"

#include <algorithm>

namespace {

// A line the engine gave up on is entered as -2 - its count, below notCounted.
constexpr int markedGivenUp(int count)
{
    // 3 matches are entered as -5, and none as -2, so that even then the line differs from a plain
    // 0 and from notCounted.
    return -2 - count;
}

constexpr int countOf(int entry)
{
    return entry >= 0 ? entry : entry == -1 ? 0 : -2 - entry;
}

constexpr bool givenUp(int entry)
{
    return entry <= -2;
}

} // namespace

void MatchCounts::reset(qint64 firstLine, qint64 count)
{
    first = firstLine;
    counts.assign(size_t(count), notCounted);
    totalMatches = 0;
    uncountedLines = int(count);
    linesGivenUp = 0;
    pending.clear();
    if (count > 0)
        pending.push_back({first, lastLine()});
    tallyLine = -1;
    above = 0;
    uncountedAbove = 0;
}

void MatchCounts::set(qint64 line, int count, bool gaveUp)
{
    int &was = counts[size_t(line - first)];
    const int change = count - countOf(was);
    const bool wasCounted = was != notCounted;
    totalMatches += change;
    uncountedLines -= wasCounted ? 0 : 1;
    linesGivenUp += (gaveUp ? 1 : 0) - (givenUp(was) ? 1 : 0);
    if (line < tallyLine) {
        above += change;
        uncountedAbove -= wasCounted ? 0 : 1;
    }
    was = gaveUp ? markedGivenUp(count) : count;
}

void MatchCounts::forget(qint64 line)
{
    int &was = counts[size_t(line - first)];
    if (was == notCounted)
        return;
    totalMatches -= countOf(was);
    ++uncountedLines;
    linesGivenUp -= givenUp(was) ? 1 : 0;
    if (line < tallyLine) {
        above -= countOf(was);
        ++uncountedAbove;
    }
    was = notCounted;
    // Put last among the ranges, or merged into the last one if it touches that.
    wait({line, line});
}

void MatchCounts::appendUpTo(qint64 last)
{
    const qint64 from = lastLine() + 1;
    if (last < from)
        return;
    counts.insert(counts.end(), size_t(last - from + 1), notCounted);
    uncountedLines += int(last - from + 1);
    wait({from, last});
}

// Text streaming in makes one range at the end, not one a change.
void MatchCounts::wait(Range range)
{
    // Ranges that overlap or adjoin become one: {5, 9} and {10, 10} make {5, 10}.
    if (!pending.empty() && pending.back().last + 1 >= range.first
            && pending.back().first <= range.last + 1) {
        pending.back() = {std::min(pending.back().first, range.first),
                std::max(pending.back().last, range.last)};
    } else {
        pending.push_back(range);
    }
}

void MatchCounts::dropBefore(qint64 line)
{
    while (first < line && !counts.empty()) {
        const int was = counts.front();
        totalMatches -= countOf(was);
        uncountedLines -= was == notCounted ? 1 : 0;
        linesGivenUp -= givenUp(was) ? 1 : 0;
        // Tested before first moves on, while it still names the line that goes.
        if (first < tallyLine) {
            above -= countOf(was);
            uncountedAbove -= was == notCounted ? 1 : 0;
        }
        counts.pop_front();
        ++first;
    }
    std::vector<Range> kept;
    for (Range range : pending) {
        range.first = std::max(range.first, first);
        if (range.last >= range.first)
            kept.push_back(range);
    }
    pending = std::move(kept);
}

qint64 MatchCounts::nextToCount()
{
    while (!pending.empty()) {
        Range &range = pending.back();
        while (range.last >= range.first && isCounted(range.last))
            --range.last;
        // The line stays in its range until set() counts it, so asking again before that gives the
        // same line.
        if (range.last >= range.first)
            return range.last;
        pending.pop_back();
    }
    return -1;
}

// Walks every line from the first, so it costs more the further down the line is; set(), forget()
// and dropBefore() then keep the tally right.
void MatchCounts::tallyAbove(qint64 line)
{
    tallyLine = line;
    above = 0;
    uncountedAbove = 0;
    for (qint64 each = first; each < line; ++each) {
        const int entry = entryOf(each);
        above += countOf(entry);
        uncountedAbove += entry == notCounted ? 1 : 0;
    }
}
