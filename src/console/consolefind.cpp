#include "console/consolefind.h"

#include "console/console.h"
#include "console/findbar.h"
#include "console/textsearch.h"

#include <algorithm>
#include <utility>

ConsoleFind::ConsoleFind(Console *console)
    : QObject(console)
    , console(console)
    , finder(new TextSearch(console->scrollback(), this))
{
    connect(finder, &TextSearch::currentChanged, this, &ConsoleFind::showCount);
    connect(finder, &TextSearch::countChanged, this, &ConsoleFind::showCount);
    connect(finder, &TextSearch::found, this, &ConsoleFind::showMatch);
    // A press on the text or the slider, and any scrolling of the user's, takes the view over: a
    // match still being looked for is not shown when it comes. The bar counts it, and the steps
    // go on from it.
    connect(console, &Console::viewTakenByUser, this, [this] { matchAsked = false; });
    highlightLater.setSingleShot(true);
    connect(&highlightLater, &QTimer::timeout, this, &ConsoleFind::highlightMatchesInView);
    connect(console, &Console::viewChanged, this, [this] {
        if (isOpen() && !highlightLater.isActive())
            highlightLater.start(0);
    });
}

ConsoleFind::~ConsoleFind() = default;

bool ConsoleFind::isOpen() const
{
    return searchBar && searchBar->isVisible();
}

void ConsoleFind::open()
{
    if (!searchBar) {
        searchBar = new FindBar(console);
        connect(searchBar, &FindBar::queryChanged, this, &ConsoleFind::search);
        connect(searchBar, &FindBar::nextRequested, this, [this] {
            matchAsked = true;
            finder->next();
        });
        connect(searchBar, &FindBar::previousRequested, this, [this] {
            matchAsked = true;
            finder->previous();
        });
        connect(searchBar, &FindBar::closeRequested, this, &ConsoleFind::close);
        connect(finder, &TextSearch::wrappedToBottom, searchBar, &FindBar::showWrappedToBottom);
        connect(finder, &TextSearch::wrappedToTop, searchBar, &FindBar::showWrappedToTop);
        connect(finder, &TextSearch::invalidPattern, searchBar, &FindBar::showInvalidPattern);
    }
    searchFrom.reset();
    searchBar->show();
    layOut();
    searchBar->focusQuery();
    search();
}

void ConsoleFind::close()
{
    if (!searchBar)
        return;
    searchBar->hide();
    matchesByLine.clear();
    finder->start({}, {});
    console->setHighlights({});
    layOut();
    console->setFocus();
}

void ConsoleFind::stepOrOpen(bool previous)
{
    if (!isOpen())
        open();
    else if (previous)
        finder->previous();
    else
        finder->next();
    matchAsked = true;
}

// The bar stands under the text, the view shortened by its height.
void ConsoleFind::layOut()
{
    const bool shown = isOpen();
    const int height = shown ? searchBar->sizeHint().height() : 0;
    console->reserveBelowView(height);
    if (shown) {
        const QRect view = console->viewport()->geometry();
        searchBar->setGeometry(view.left(), view.bottom() + 1, view.width(), height);
    }
}

// Where each change of the query searches from. While the console follows, that is the newest
// text, wherever it is by then; once it no longer does, the start is held on its text, which
// newer text does not push on and the oldest lines going do not pull back.
TextPosition ConsoleFind::searchOrigin()
{
    if (console->isFollowing() || !searchFrom)
        searchFrom = searchStart();
    return console->scrollback().clamped(*searchFrom);
}

TextPosition ConsoleFind::searchStart()
{
    const Scrollback &store = console->scrollback();
    if (console->isFollowing())
        return store.end();
    if (console->hasSelection())
        return console->selectionStart();
    const qint64 lastInView = console->lastLineInView();
    return {lastInView, store.length(lastInView)};
}

void ConsoleFind::search()
{
    matchAsked = true;
    matchesByLine.clear();
    finder->start({searchBar->text(), searchBar->matchCase(), searchBar->regularExpression()},
            searchOrigin());
    showCount();
    highlightMatchesInView();
}

// The match asked for becomes the selection, in view: Ctrl+Shift+C copies it, and the console
// holds the view on it while the device goes on talking.
void ConsoleFind::showMatch(qint64 line, int column, int length)
{
    if (!std::exchange(matchAsked, false) || line < 0)
        return;
    console->select({line, column}, {line, column + length});
    console->showInMiddle({line, column});
    highlightMatchesInView();
}

void ConsoleFind::showCount()
{
    if (searchBar) {
        searchBar->showCount(finder->currentIndex(), finder->total(), finder->isComplete(),
                finder->gaveUpSomewhere());
    }
}

// Only what is in view is looked at: a screenful, whatever the console holds, and of it only the
// lines not looked at before, as an expression can take long on every line.
void ConsoleFind::highlightMatchesInView()
{
    QVector<QPair<TextPosition, int>> inView;
    if (isOpen()) {
        const qint64 first = console->firstLineInView();
        const qint64 last = console->lastLineInView();
        matchesByLine.erase(matchesByLine.begin(), matchesByLine.lower_bound(first));
        matchesByLine.erase(matchesByLine.upper_bound(last), matchesByLine.end());
        for (qint64 line = first; line <= last; ++line) {
            auto known = matchesByLine.find(line);
            if (known == matchesByLine.end()) {
                QVector<QPair<TextPosition, int>> matches;
                for (const TextSearch::Match &match : finder->matchesIn(line, line))
                    matches.append({match.at, match.length});
                known = matchesByLine.emplace(line, std::move(matches)).first;
            }
            inView += known->second;
        }
    }
    console->setHighlights(inView);
}

// The lines whose text changed are looked at again: the one the device rewrote or went on with,
// and those after it.
void ConsoleFind::storeChanged(const Scrollback::Change &change)
{
    finder->storeChanged(change);
    if (searchFrom)
        searchFrom = console->scrollback().clamped(*searchFrom);
    const Scrollback &store = console->scrollback();
    qint64 changedFrom = store.lastLine() + 1;
    if (change.addedCharacters > 0)
        changedFrom = store.lastLine() - change.addedLines;
    if (change.cutCharacters > 0)
        changedFrom = std::min(changedFrom, change.cutAt.line);
    matchesByLine.erase(matchesByLine.lower_bound(changedFrom), matchesByLine.end());
    matchesByLine.erase(matchesByLine.begin(), matchesByLine.lower_bound(store.firstLine()));
}

void ConsoleFind::storeCleared()
{
    finder->storeCleared();
    searchFrom.reset();
    matchesByLine.clear();
}
