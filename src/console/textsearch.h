#ifndef TEXTSEARCH_H
#define TEXTSEARCH_H

#include "console/matchcounts.h"
#include "console/scrollback.h"
#include "console/searchpattern.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

class QElapsedTimer;

// Finds text in the console's store while the device goes on writing to it. The work is done in
// slices of at most 10 ms between turns of the event loop, newest text first, so that the window
// never waits for a search of a full console. Matches never span lines.
//
// start() reports the match nearest above the given position first, then counts every match in
// the background. Only the number of matches in each line is kept (four bytes a line, however
// often the pattern matches); the matches themselves are looked up again in the few lines asked
// about. The store changes meanwhile, and is told to the search: lines appended are searched too,
// lines dropped at the start take their matches with them, and the last line, which the device
// rewrites, is counted again.
//
// Results come through the signals at the end of a slice, or of the change that caused them. Only
// start() says something at once: that the last query's results are gone, and whether the new
// pattern is invalid. The current match changes for many reasons while a step is on its way;
// found() alone says that what was asked for has been found.
class TextSearch : public QObject
{
    Q_OBJECT

public:
    using Query = SearchPattern::Query;
    struct Match
    {
        TextPosition at{-1, 0}; // line -1: none
        int length = 0;
        bool isValid() const { return at.line >= 0; }
    };

    // The store is not owned, and must outlive the search.
    explicit TextSearch(const Scrollback &store, QObject *parent = nullptr);

    // Drops whatever the last query was doing and looks for the match that starts at or nearest
    // above `from`, going on from the bottom when there is none above it. An empty text searches
    // nothing; so does an invalid regular expression, which invalidPattern() reports.
    void start(const Query &query, TextPosition from);
    // The next match up (older text) and down from the current one, going on at the other end
    // past the top or the bottom. While a step is still looking, further steps wait their turn.
    void next() { step(Direction::Up); }
    void previous() { step(Direction::Down); }

    // Whether start(), next() or previous() is still looking for its match.
    bool isLooking() const { return seek.active; }
    Match current() const { return {currentMatch.at, currentMatch.length}; }
    // Of the current match, 1 for the topmost; -1 while the lines above it are not all counted
    // yet, or when there is no current match.
    int currentIndex() const;
    int total() const { return counts.total(); }
    bool isComplete() const { return counts.isComplete(); }
    // Whether the expression engine gave up on some line, which may hold matches that are not
    // counted.
    bool gaveUpSomewhere() const { return counts.gaveUpSomewhere(); }
    QString patternError() const { return pattern.error(); }
    // The matches in the lines given, for highlighting what is in view. Looks them up there and
    // then: meant for a screenful of text.
    QVector<Match> matchesIn(qint64 firstLine, qint64 lastLine) const;

    // The store changed as apply() said, or was emptied.
    void storeChanged(const Scrollback::Change &change);
    void storeCleared();

signals:
    // The current match (line -1: none). index as currentIndex(). Emitted again for the same
    // match when it moves or when its number becomes known.
    void currentChanged(qint64 line, int column, int length, int index);
    // What start() or a step looked for, once it and every step that waited behind it is done:
    // the match it ends on, or line -1 when there is none.
    void found(qint64 line, int column, int length);
    // complete as isComplete(); gaveUp as gaveUpSomewhere().
    void countChanged(int total, bool complete, bool gaveUp);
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
        qint64 line = 0; // looked at next
        qint64 origin = 0; // the line the step started in
        TextPosition from; // where the step started
        bool includeFrom = false; // whether a match starting right there will do
        bool wrapped = false; // whether it went past the top or the bottom
    };
    struct CurrentMatch
    {
        TextPosition at{-1, 0};
        int length = 0;
        int ordinal = 0; // among the matches in its line
    };
    void setCurrent(const CurrentMatch &match);
    void dropLinesBefore(qint64 line);
    void lastLineChanged(qint64 line, int from);

    void runSlice();
    void seekOn(const QElapsedTimer &clock);
    void countOn(const QElapsedTimer &clock);
    void beginSeek(Direction direction, TextPosition from, bool includeFrom);
    void step(Direction direction);
    void finishSeek(const QVector<Match> &found, int pick);
    int pickIn(const QVector<Match> &found) const;
    bool matchesOn(qint64 line, QVector<Match> *found) const;
    QVector<Match> searchLine(qint64 line);
    void schedule();
    void report();
    void reportCurrent();

    const Scrollback &store;
    SearchPattern pattern;
    QTimer slices;
    bool searching = false; // whether there is a valid, non-empty query

    MatchCounts counts; // of the store's lines, from when the query started

    Seek seek;
    int queuedSteps = 0; // up positive, down negative
    bool foundUnreported = false;
    bool wrappedToBottomUnreported = false;
    bool wrappedToTopUnreported = false;

    CurrentMatch currentMatch;
    TextPosition anchor; // where the steps go on from while there is no current match

    Match reportedMatch;
    int reportedIndex = -1;
    int reportedTotal = -1;
    bool reportedComplete = true;
    bool reportedGaveUp = false;
};

#endif // TEXTSEARCH_H
