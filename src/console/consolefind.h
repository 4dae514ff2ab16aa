#ifndef CONSOLEFIND_H
#define CONSOLEFIND_H

#include "console/scrollback.h"

#include <QObject>
#include <QTimer>

#include <map>
#include <optional>

class Console;
class FindBar;
class TextSearch;

// Finding text in the console: the bar under it says what the user looks for (FindBar), the store
// is searched in slices (TextSearch), and this shows what was found. The match asked for becomes
// the console's selection, in the middle of the view, and the other matches in view get a wash of
// colour. A view the user moved meanwhile, by any means, stays where the user put it: the match
// is counted, not shown.
class ConsoleFind : public QObject
{
    Q_OBJECT

public:
    // Made by the console, which it belongs to.
    explicit ConsoleFind(Console *console);
    ~ConsoleFind() override;
    ConsoleFind(const ConsoleFind &) = delete;
    ConsoleFind &operator=(const ConsoleFind &) = delete;

    // The bar opens with the keyboard in its field. A search starts from the end of the console
    // when it follows, else from the selection, else from the last line in view, and goes up,
    // towards older text.
    void open();
    // The keyboard goes back to the device; the match found stays selected.
    void close();
    // F3: the next match, or the previous with Shift; the bar opens first when it is closed.
    void stepOrOpen(bool previous);
    FindBar *bar() const { return searchBar; }
    // Places the bar under the console's view.
    void layOut();

    void storeChanged(const Scrollback::Change &change);
    void storeCleared();

private:
    bool isOpen() const;
    TextPosition searchOrigin();
    TextPosition searchStart();
    void search();
    void showMatch(qint64 line, int column, int length);
    void showCount();
    void highlightMatchesInView();

    Console *console;
    TextSearch *finder = nullptr; // this object's child
    FindBar *searchBar = nullptr; // the console's child, made when first opened
    // Where each change of what is looked for searches from; none: chosen afresh at the next
    // change, as when the bar opens, and after the console was emptied.
    std::optional<TextPosition> searchFrom;
    bool matchAsked = false; // a match was asked for that is to be shown when found
    QTimer highlightLater; // highlights the matches in view once the view has settled
    // The matches of the lines in view, kept while their text stays as it is, so that the view
    // following a talking device looks at its new text only.
    std::map<qint64, QVector<QPair<TextPosition, int>>> matchesByLine;
};

#endif // CONSOLEFIND_H
