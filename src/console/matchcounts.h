#ifndef MATCHCOUNTS_H
#define MATCHCOUNTS_H

#include <QtGlobal>

#include <deque>
#include <vector>

// How many matches each line of the console's store holds, as far as they are counted: four bytes
// a line, however often the pattern matches. Lines go at the start and come at the end, as in the
// store; those not counted yet wait in ranges, counted newest first. A line the expression engine
// gave up on keeps the matches found before that, and is known as one.
//
// It keeps a tally of the matches above one line, the current match's, so that the match can be
// numbered without adding up every line above it at each change.
class MatchCounts
{
public:
    // Lines from `first` on, none counted.
    void reset(qint64 first, qint64 count);

    qint64 firstLine() const { return first; }
    qint64 lastLine() const { return first + qint64(counts.size()) - 1; }
    bool isCounted(qint64 line) const { return entryOf(line) != notCounted; }
    // Whether the line may hold a match: not counted yet, or counted with some.
    bool mayHoldMatches(qint64 line) const { return entryOf(line) != 0; }

    void set(qint64 line, int count, bool gaveUp);
    // The line changed: it is to be counted again.
    void forget(qint64 line);
    // Lines came after the last, up to `last`; they wait to be counted.
    void appendUpTo(qint64 last);
    // The lines before `line` went.
    void dropBefore(qint64 line);

    // The line to count next, newest first, or -1 when all are counted.
    qint64 nextToCount();

    int total() const { return totalMatches; }
    bool isComplete() const { return uncountedLines == 0; }
    bool gaveUpSomewhere() const { return linesGivenUp > 0; }

    // The tally is of the lines above this one; -1: none.
    void tallyAbove(qint64 line);
    int matchesAbove() const { return above; }
    bool allAboveCounted() const { return uncountedAbove == 0; }

private:
    static constexpr int notCounted = -1;

    struct Range
    {
        qint64 first;
        qint64 last;
    };

    int entryOf(qint64 line) const { return counts[size_t(line - first)]; }
    void wait(Range range);

    // Per line: its number of matches, or notCounted, or, for a line the engine gave up on, the
    // matches before that, marked (see matchcounts.cpp).
    std::deque<int> counts;
    qint64 first = 0;
    int totalMatches = 0;
    int uncountedLines = 0;
    int linesGivenUp = 0;
    // Lines left to count, each range from its last line up; the last range goes first.
    std::vector<Range> pending;
    qint64 tallyLine = -1;
    int above = 0;
    int uncountedAbove = 0;
};

#endif // MATCHCOUNTS_H
