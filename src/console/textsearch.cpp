#include "console/textsearch.h"

#include <QElapsedTimer>
#include <QRegularExpressionMatchIterator>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace {

// How long one slice may hold the GUI thread: half of the 20 ms the window may be held at most,
// because on a busy machine the thread may lose the processor for a while during a slice.
constexpr qint64 sliceNs = qint64(10) * 1000 * 1000;

// A paragraph's entry in counts is its number of matches, or notCounted, or, for a paragraph
// whose text may have changed since it was counted, its old count marked as out of date.
constexpr int notCounted = -1;

constexpr int markedOutOfDate(int count)
{
    return -2 - count;
}

constexpr int countOf(int entry)
{
    return entry >= 0 ? entry : entry == notCounted ? 0 : -2 - entry;
}

bool inTime(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() < sliceNs;
}

} // namespace

TextSearch::TextSearch(QTextDocument *document, QObject *parent)
    : QObject(parent)
    , document(document)
{
    slices.setSingleShot(true);
    slices.setInterval(0);
    connect(&slices, &QTimer::timeout, this, &TextSearch::runSlice);
    if (document) {
        connect(document, &QTextDocument::contentsChange, this, &TextSearch::contentsChange);
        connect(document, &QObject::destroyed, this, &TextSearch::documentDestroyed);
    }
}

// Calls found(offset, length) for each match in a paragraph's text, in order, while it returns
// true. Matches do not overlap: the next one is looked for after the end of the last.
template <typename Found> void TextSearch::forEachMatch(const QString &text, Found found) const
{
    if (useRegularExpression) {
        QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.capturedLength() > 0
                    && !found(int(match.capturedStart()), int(match.capturedLength())))
                return;
        }
        return;
    }
    const int length = int(plain.pattern().size());
    for (int at = int(plain.indexIn(text, 0)); at >= 0;
            at = int(plain.indexIn(text, at + length))) {
        if (!found(at, length))
            return;
    }
}

void TextSearch::start(const Query &query, int fromPosition)
{
    slices.stop();
    searching = false;
    error.clear();
    counts.clear();
    pending.clear();
    totalMatches = 0;
    uncountedBlocks = 0;
    seek = Seek();
    queuedSteps = 0;
    foundUnreported = false;
    wrappedToBottomUnreported = false;
    wrappedToTopUnreported = false;
    currentMatch = CurrentMatch();
    anchor = fromPosition;
    matchesAbove = 0;
    uncountedAbove = 0;
    // Whatever was said about the last query no longer holds: the new one is reported afresh.
    reportedMatch = {-2, 0};
    reportedTotal = -1;

    if (document && !query.text.isEmpty() && compile(query)) {
        searching = true;
        const int blocks = document->blockCount();
        counts.assign(size_t(blocks), notCounted);
        uncountedBlocks = blocks;
        pending.push_back({0, blocks - 1});
        beginSeek(Direction::Up, fromPosition, true);
        schedule();
    }
    report();
}

bool TextSearch::compile(const Query &query)
{
    useRegularExpression = query.regularExpression;
    if (!query.regularExpression) {
        plain = QStringMatcher(
                query.text, query.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
        return true;
    }
    const QRegularExpression::PatternOptions options = query.matchCase
            ? QRegularExpression::NoPatternOption
            : QRegularExpression::CaseInsensitiveOption;
    pattern = QRegularExpression(query.text, options);
    if (!pattern.isValid()) {
        error = tr("%1 at character %2")
                        .arg(pattern.errorString())
                        .arg(pattern.patternErrorOffset() + 1);
        emit invalidPattern(error);
        return false;
    }
    // A match of nothing has nothing to show, and a pattern such as "x*" finds one at every
    // character: PCRE2 is told to look on for a match of at least one character instead.
    const QRegularExpression notEmpty(QStringLiteral("(*NOTEMPTY)") + query.text, options);
    if (notEmpty.isValid())
        pattern = notEmpty;
    pattern.optimize();
    return true;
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
    if (currentMatch.block >= 0)
        beginSeek(direction, currentMatch.position, false);
    else
        beginSeek(direction, anchor, true);
    schedule();
}

int TextSearch::currentIndex() const
{
    if (currentMatch.block < 0 || uncountedAbove > 0)
        return -1;
    return matchesAbove + currentMatch.ordinal + 1;
}

QVector<TextSearch::Match> TextSearch::matchesIn(int fromPosition, int toPosition) const
{
    QVector<Match> found;
    if (!searching || !document)
        return found;
    const int end = document->characterCount() - 1;
    QTextBlock block = document->findBlock(qBound(0, fromPosition, end));
    for (int start = block.position(); block.isValid() && start < toPosition;
            start += block.length(), block = block.next()) {
        forEachMatch(block.text(), [&](int offset, int length) {
            const int at = start + offset;
            if (at >= toPosition)
                return false;
            if (at + length > fromPosition)
                found.append({at, length});
            return true;
        });
    }
    return found;
}

int TextSearch::countIn(const QString &text) const
{
    int count = 0;
    forEachMatch(text, [&count](int, int) {
        ++count;
        return true;
    });
    return count;
}

// The matches in one paragraph, which is counted on the way.
QVector<TextSearch::Match> TextSearch::searchBlock(const QTextBlock &block, int number)
{
    QVector<Match> found;
    forEachMatch(block.text(), [&found](int offset, int length) {
        found.append({offset, length});
        return true;
    });
    setCount(number, int(found.size()));
    if (!found.isEmpty()) {
        const int start = block.position();
        for (Match &match : found)
            match.position += start;
    }
    return found;
}

void TextSearch::setCount(int block, int count)
{
    int &entry = counts[size_t(block)];
    const int change = count - countOf(entry);
    const bool wasCounted = entry != notCounted;
    totalMatches += change;
    if (!wasCounted)
        --uncountedBlocks;
    if (block < currentMatch.block) {
        matchesAbove += change;
        if (!wasCounted)
            --uncountedAbove;
    }
    entry = count;
}

// Adds the paragraphs' counts to those above the current match (sign 1), or takes them away (-1).
void TextSearch::addAbove(int first, int last, int sign)
{
    for (int block = first; block <= last; ++block) {
        const int entry = counts[size_t(block)];
        matchesAbove += sign * countOf(entry);
        if (entry == notCounted)
            uncountedAbove += sign;
    }
}

void TextSearch::recountAbove()
{
    matchesAbove = 0;
    uncountedAbove = 0;
    if (currentMatch.block > 0)
        addAbove(0, currentMatch.block - 1, 1);
}

void TextSearch::beginSeek(Direction direction, int from, bool includeFrom)
{
    const int end = document->characterCount() - 1;
    seek.active = true;
    seek.direction = direction;
    seek.from = from;
    seek.includeFrom = includeFrom;
    seek.wrapped = false;
    seek.origin = document->findBlock(qBound(0, from, end)).blockNumber();
    seek.block = seek.origin;
}

void TextSearch::schedule()
{
    if (searching && (seek.active || !pending.empty()) && !slices.isActive())
        slices.start();
}

void TextSearch::runSlice()
{
    if (!document || !searching)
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

// Looks for the match the step is after, paragraph by paragraph: first from where it started
// to the top (or the bottom), then on from the other end back to where it started. A paragraph
// known to hold no match is passed over without reading its text.
void TextSearch::seekOn(const QElapsedTimer &clock)
{
    const int last = int(counts.size()) - 1;
    QTextBlock block = document->findBlockByNumber(seek.block);
    for (;;) {
        const bool atOrigin = seek.block == seek.origin;
        if (counts[size_t(seek.block)] != 0) {
            const QVector<Match> found = searchBlock(block, seek.block);
            const int pick = pickIn(found, atOrigin);
            if (pick >= 0) {
                finishSeek(found, pick, seek.block);
                return;
            }
        }
        if (atOrigin && seek.wrapped) {
            finishSeek({}, -1, -1);
            return;
        }
        if (seek.direction == Direction::Up) {
            if (seek.block == 0) {
                seek.wrapped = true;
                seek.block = last;
                block = document->lastBlock();
            } else {
                --seek.block;
                block = block.previous();
            }
        } else {
            if (seek.block == last) {
                seek.wrapped = true;
                seek.block = 0;
                block = document->firstBlock();
            } else {
                ++seek.block;
                block = block.next();
            }
        }
        if (!inTime(clock))
            return;
    }
}

// Which of a paragraph's matches the step stops at, or -1. In the paragraph it started in, only
// the matches on the far side of where it started will do, and once it has gone round, only
// those on the near side.
int TextSearch::pickIn(const QVector<Match> &found, bool atOrigin) const
{
    const auto beyondStart = [this, atOrigin](int position) {
        if (!atOrigin)
            return true;
        const bool ahead = seek.direction == Direction::Up
                ? (seek.includeFrom ? position <= seek.from : position < seek.from)
                : (seek.includeFrom ? position >= seek.from : position > seek.from);
        return ahead != seek.wrapped;
    };
    if (seek.direction == Direction::Up) {
        for (int i = int(found.size()) - 1; i >= 0; --i) {
            if (beyondStart(found[i].position))
                return i;
        }
    } else {
        for (int i = 0; i < int(found.size()); ++i) {
            if (beyondStart(found[i].position))
                return i;
        }
    }
    return -1;
}

void TextSearch::finishSeek(const QVector<Match> &found, int pick, int block)
{
    seek.active = false;
    if (pick < 0) {
        // Nothing anywhere.
        if (currentMatch.block >= 0)
            anchor = currentMatch.position;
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
    currentMatch = {found[pick].position, found[pick].length, block, pick};
    anchor = currentMatch.position;
    recountAbove();
    if (queuedSteps == 0) {
        foundUnreported = true;
        return;
    }
    const bool up = queuedSteps > 0;
    queuedSteps += up ? -1 : 1;
    beginSeek(up ? Direction::Up : Direction::Down, currentMatch.position, false);
}

// Counts the paragraphs left to count, newest first.
void TextSearch::countOn(const QElapsedTimer &clock)
{
    BlockRange &range = pending.back();
    QTextBlock block = document->findBlockByNumber(range.last);
    while (range.last >= range.first && block.isValid()) {
        if (counts[size_t(range.last)] < 0)
            setCount(range.last, countIn(block.text()));
        block = block.previous();
        --range.last;
        if (!inTime(clock))
            break;
    }
    if (range.last < range.first || !block.isValid())
        pending.pop_back();
}

// The document changed: the removed characters from position on were replaced by the added ones.
// Paragraphs before the change are as they were, and so are those after it, which the change
// shifted; the paragraphs in between are counted again. The difference in the number of
// paragraphs tells how many the change replaced, so that an insert at the end costs time in its
// own size only.
void TextSearch::contentsChange(int position, int removed, int added)
{
    if (!searching || !document)
        return;
    const int blocks = document->blockCount();
    const int end = document->characterCount() - 1;
    const int first = document->findBlock(qBound(0, position, end)).blockNumber();
    const int newLast = document->findBlock(qBound(0, position + added, end)).blockNumber();
    const int oldLast = newLast - (blocks - int(counts.size()));
    if (first < 0 || newLast < first || oldLast < first || oldLast >= int(counts.size())) {
        // Not a change these counts can follow; never seen, but counting afresh is always right.
        countAllAgain();
        return;
    }
    const int shift = newLast - oldLast;
    const auto newBlock = [=](int block) {
        return block < first ? block : block > oldLast ? block + shift : std::min(block, newLast);
    };
    // Text that was replaced has no place of its own afterwards: whatever is there then will do.
    // Where more went than came, the positions past what came go to where the text was; a match
    // that moves up there is another one.
    const auto went = [=](int at) { return at >= position + added && at < position + removed; };
    const auto newPosition = [=](int at) {
        if (at < position)
            return at;
        if (at >= position + removed)
            return at + added - removed;
        return std::min(at, position + added);
    };

    // The current match leaves the bookkeeping while the paragraphs change, and comes back where
    // its text went.
    const CurrentMatch was = currentMatch;
    if (was.block >= first)
        addAbove(first, std::min(was.block - 1, oldLast), -1);
    currentMatch.block = -1;
    anchor = newPosition(anchor);

    replaceCounts(first, oldLast, newLast);
    replacePending(first, oldLast, newLast);
    if (seek.active) {
        seek.block = newBlock(seek.block);
        seek.origin = newBlock(seek.origin);
        seek.from = newPosition(seek.from);
    }

    if (was.block >= 0) {
        currentMatch = was;
        currentMatch.position = newPosition(was.position);
        if (was.block > oldLast) {
            currentMatch.block = was.block + shift;
            addAbove(first, newLast, 1);
        } else if (went(was.position)) {
            currentMatch = CurrentMatch();
            anchor = newPosition(was.position);
            recountAbove();
        } else if (was.block >= first) {
            // Its paragraph changed: it stays the current match if one still starts there.
            placeCurrent(currentMatch.position);
            if (currentMatch.block >= first && currentMatch.block <= newLast + 1)
                addAbove(first, std::min(currentMatch.block - 1, newLast), 1);
            else
                recountAbove();
        }
    }
    reportCurrent();
    schedule();
}

void TextSearch::replaceCounts(int first, int oldLast, int newLast)
{
    if (oldLast == newLast) {
        // The same paragraphs, changed in place (usually only their formats): they keep their
        // counts until they are counted again.
        for (int block = first + 1; block <= newLast; ++block) {
            int &entry = counts[size_t(block)];
            if (entry >= 0)
                entry = markedOutOfDate(entry);
        }
    } else {
        for (int block = first + 1; block <= oldLast; ++block) {
            const int entry = counts[size_t(block)];
            totalMatches -= countOf(entry);
            if (entry == notCounted)
                --uncountedBlocks;
        }
        counts.erase(counts.begin() + (first + 1), counts.begin() + (oldLast + 1));
        counts.insert(counts.begin() + (first + 1), size_t(newLast - first), notCounted);
        uncountedBlocks += newLast - first;
    }
    // The first paragraph of a change is usually the line the device is writing: counting it now
    // keeps the count right between slices.
    setCount(first, countIn(document->findBlockByNumber(first).text()));
}

void TextSearch::replacePending(int first, int oldLast, int newLast)
{
    const int shift = newLast - oldLast;
    std::vector<BlockRange> kept;
    kept.reserve(pending.size() + 2);
    for (const BlockRange &range : pending) {
        if (range.first < first)
            kept.push_back({range.first, std::min(range.last, first - 1)});
        if (range.last > oldLast)
            kept.push_back({std::max(range.first, oldLast + 1) + shift, range.last + shift});
    }
    if (newLast > first) {
        const BlockRange changed{first + 1, newLast};
        // Text streaming in makes one range at the end, not one per insert.
        if (!kept.empty() && changed.first <= kept.back().last + 1
                && changed.last >= kept.back().first - 1) {
            kept.back().first = std::min(kept.back().first, changed.first);
            kept.back().last = std::max(kept.back().last, changed.last);
        } else {
            kept.push_back(changed);
        }
    }
    pending = std::move(kept);
}

// Whether a match still starts where the current one went; its paragraph is counted again.
void TextSearch::placeCurrent(int position)
{
    const int end = document->characterCount() - 1;
    const QTextBlock block = document->findBlock(qBound(0, position, end));
    currentMatch = CurrentMatch();
    const QVector<Match> found = searchBlock(block, block.blockNumber());
    for (int i = 0; i < int(found.size()); ++i) {
        if (found[i].position == position) {
            currentMatch = {position, found[i].length, block.blockNumber(), i};
            return;
        }
    }
    anchor = position;
}

void TextSearch::countAllAgain()
{
    const int blocks = document->blockCount();
    const CurrentMatch was = currentMatch;
    currentMatch = CurrentMatch();
    counts.assign(size_t(blocks), notCounted);
    totalMatches = 0;
    uncountedBlocks = blocks;
    pending.assign(1, {0, blocks - 1});
    if (seek.active) {
        seek.block = qBound(0, seek.block, blocks - 1);
        seek.origin = qBound(0, seek.origin, blocks - 1);
    }
    if (was.block >= 0) {
        placeCurrent(was.position);
        recountAbove();
    }
    reportCurrent();
    schedule();
}

void TextSearch::documentDestroyed()
{
    slices.stop();
    searching = false;
    counts.clear();
    pending.clear();
    seek = Seek();
    currentMatch = CurrentMatch();
}

void TextSearch::report()
{
    if (std::exchange(wrappedToBottomUnreported, false))
        emit wrappedToBottom();
    if (std::exchange(wrappedToTopUnreported, false))
        emit wrappedToTop();
    reportCurrent();
    if (totalMatches != reportedTotal || isComplete() != reportedComplete) {
        reportedTotal = totalMatches;
        reportedComplete = isComplete();
        emit countChanged(reportedTotal, reportedComplete);
    }
    if (std::exchange(foundUnreported, false))
        emit found(currentMatch.position, currentMatch.length);
}

void TextSearch::reportCurrent()
{
    const Match now = current();
    const int index = currentIndex();
    if (now.position == reportedMatch.position && now.length == reportedMatch.length
            && index == reportedIndex)
        return;
    reportedMatch = now;
    reportedIndex = index;
    emit currentChanged(now.position, now.length, index);
}
