#ifndef TEXTSEARCH_H
#define TEXTSEARCH_H

#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringMatcher>
#include <QTimer>
#include <QVector>

#include <deque>
#include <vector>

class QElapsedTimer;
class QTextBlock;
class QTextDocument;

// Finds text in the console's document while the device goes on writing to it. The work is done
// in slices of at most 10 ms between turns of the event loop, newest text first, so that the
// window never waits for a search of a large console. Matches never span lines: the document is
// searched paragraph by paragraph.
//
// start() reports the match nearest above the given position first, then counts every match in
// the background. Only the number of matches in each paragraph is kept (four bytes a paragraph,
// however often the pattern matches); the matches themselves are looked up again in the few
// paragraphs asked about. The document may change meanwhile: text appended is searched too,
// paragraphs removed at the start take their matches with them, and a paragraph whose text or
// formats changed is searched again.
//
// Results come through the signals at the end of a slice, or of the document's change that
// caused them. Only start() says something at once: that the last query's results are gone, and
// whether the new pattern is invalid. The current match changes for many reasons while a step is
// on its way; found() alone says that what was asked for has been found.
class TextSearch : public QObject
{
    Q_OBJECT

public:
    struct Query
    {
        QString text;
        bool matchCase = false;
        bool regularExpression = false;
    };
    struct Match
    {
        int position = -1;
        int length = 0;
    };

    // The document is not owned; the search stops if it goes away first.
    explicit TextSearch(QTextDocument *document, QObject *parent = nullptr);

    // Drops whatever the last query was doing and looks for the match that starts at or nearest
    // above fromPosition, going on from the bottom when there is none above it. An empty text
    // searches nothing; so does an invalid regular expression, which invalidPattern() reports.
    void start(const Query &query, int fromPosition);
    // The next match up (older text) and down from the current one, going on at the other end
    // past the top or the bottom. While a step is still looking, further steps wait their turn.
    void next();
    void previous();

    // Whether start(), next() or previous() is still looking for its match. A step through a
    // large document with few matches may take a while; the count goes on after it.
    bool isLooking() const { return seek.active; }
    // Position -1 when there is none.
    Match current() const { return {currentMatch.position, currentMatch.length}; }
    // Of the current match, 1 for the topmost match; -1 while the paragraphs above it are not all
    // counted yet, or when there is no current match.
    int currentIndex() const;
    int total() const { return totalMatches; }
    // Whether every paragraph has been counted. A paragraph whose text or formats changed keeps
    // its count while it is searched again, so that a colour change over the whole console does
    // not send the count back to zero; total() is corrected if it differs.
    bool isComplete() const { return uncountedBlocks == 0; }
    // Why the regular expression is invalid; empty when it is valid.
    QString patternError() const { return error; }
    // The matches that overlap the given range, for highlighting what is in view. Looks them up
    // there and then: meant for a screenful of text.
    QVector<Match> matchesIn(int fromPosition, int toPosition) const;

signals:
    // The current match (position -1: none). index as currentIndex(). Emitted again for the same
    // match when it moves with the text above it or when its number becomes known.
    void currentChanged(int position, int length, int index);
    // What start() or a step looked for, once it and every step that waited behind it is done:
    // the match it ends on, or position -1 when there is none.
    void found(int position, int length);
    // complete as isComplete().
    void countChanged(int total, bool complete);
    // A step went past the top and on from the bottom, or past the bottom and on from the top.
    void wrappedToBottom();
    void wrappedToTop();
    void invalidPattern(const QString &error);

private:
    enum class Direction { Up, Down };
    struct Seek
    {
        bool active = false;
        Direction direction = Direction::Up;
        int block = 0; // the paragraph looked at next
        int origin = 0; // the paragraph the step started in
        int from = 0; // where in it the step started
        bool includeFrom = false; // whether a match starting right there will do
        bool wrapped = false; // whether it went past the top or the bottom
    };
    struct CurrentMatch
    {
        int position = -1;
        int length = 0;
        int block = -1;
        int ordinal = 0; // among the matches in its paragraph
    };
    struct BlockRange
    {
        int first;
        int last;
    };

    void contentsChange(int position, int removed, int added);
    void documentDestroyed();
    void countAllAgain();
    void replaceCounts(int first, int oldLast, int newLast);
    void replacePending(int first, int oldLast, int newLast);
    void runSlice();
    void seekOn(const QElapsedTimer &clock);
    void countOn(const QElapsedTimer &clock);
    void beginSeek(Direction direction, int from, bool includeFrom);
    void step(Direction direction);
    void finishSeek(const QVector<Match> &found, int pick, int block);
    int pickIn(const QVector<Match> &found, bool atOrigin) const;
    void placeCurrent(int position);
    void recountAbove();
    void addAbove(int first, int last, int sign);
    void setCount(int block, int count);

    bool compile(const Query &query);
    template <typename Found> void forEachMatch(const QString &text, Found found) const;
    int countIn(const QString &text) const;
    QVector<Match> searchBlock(const QTextBlock &block, int number);
    void schedule();
    void report();
    void reportCurrent();

    QPointer<QTextDocument> document;
    QTimer slices;

    QString error;
    bool searching = false; // whether there is a valid, non-empty query
    bool useRegularExpression = false;
    QStringMatcher plain;
    QRegularExpression pattern;

    // Per paragraph: how many matches it holds, or not counted yet, or a count that may be out
    // of date (see the marks in textsearch.cpp). Paragraphs go at the start and come at the end,
    // which a deque does in time of how many come or go.
    std::deque<int> counts;
    int totalMatches = 0;
    int uncountedBlocks = 0;
    // Paragraphs left to count, each range from its last paragraph up; the last range goes first.
    std::vector<BlockRange> pending;

    Seek seek;
    int queuedSteps = 0; // up positive, down negative
    bool foundUnreported = false;
    bool wrappedToBottomUnreported = false;
    bool wrappedToTopUnreported = false;

    CurrentMatch currentMatch;
    int anchor = 0; // where the steps go on from while there is no current match
    // Matches in the paragraphs above the current match's, and how many of those are not counted.
    int matchesAbove = 0;
    int uncountedAbove = 0;

    Match reportedMatch;
    int reportedIndex = -1;
    int reportedTotal = 0;
    bool reportedComplete = true;
};

#endif // TEXTSEARCH_H
