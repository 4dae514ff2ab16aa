#ifndef VIEWPLACEMENT_H
#define VIEWPLACEMENT_H

#include "console/linelayouts.h"
#include "console/scrollback.h"

#include <QPointF>
#include <QRectF>
#include <QVector>

// Which of the console's lines the view shows, and where. The view either stands at the end, the
// bottom of the last line a margin above the view's bottom, as a terminal shows what comes in; or
// it holds a row of a line at its top, which stays on its text while lines come and go. Only the
// lines in view, and those the view passes over when it moves, are laid out.
class ViewPlacement
{
public:
    // A line in view: the top of it, and its height.
    struct Placed
    {
        qint64 line;
        qreal y;
        qreal height;
    };

    ViewPlacement(const Scrollback &store, LineLayouts &layouts);

    void setHeight(int height);
    int height() const { return viewHeight; }

    // Whether the view stands at the end: the end of the text, and what comes after it, in view.
    bool isAtEnd();
    void showEnd();
    // The view holds the text it shows, at the row shown at its top, rather than the end.
    void holdStill();
    void showTop();
    // Moves the view by whole rows, up for a negative count, no further than the text goes; past
    // the end it stands at the end.
    void scrollRows(int rows);
    // The line at the top, as the scroll bar gives it.
    void showLineAtTop(qint64 line);
    // Scrolls the row of the position into view, in the middle of it when asked.
    void showRowOf(TextPosition position, bool centre);

    // The store changed, or the lines' layouts: the placement is made again when next asked for.
    void storeChanged(const Scrollback::Change &change);
    void storeCleared();
    void layoutsChanged()
    {
        placed.clear();
        endTop = -1;
    }

    // The lines in view, from the top.
    const QVector<Placed> &lines();
    // The first line in view when the view stands at the end.
    qint64 topLineAtEnd();
    // Rows of the console's font that fit the view whole, at least one: what a page is.
    int rowsPerPage() const;
    // How many whole rows a view of this height shows.
    int rowsFor(qreal height) const;

    // The place in the text at a point of the view: the nearest to it in the lines in view, between
    // two characters, or before the character the point is on.
    TextPosition positionAt(const QPointF &point,
            QTextLine::CursorPosition where = QTextLine::CursorBetweenCharacters);
    // The row of the position in the view, one pixel wide at the position; far above or below the
    // view for a position out of it.
    QRectF rowRect(TextPosition position);

private:
    struct Top
    {
        qint64 line = 0;
        int row = 0;
        qreal y = 0; // of the row
    };

    void place();
    void placeFromTop();
    void placeFromEnd();
    void setTop(qint64 line, int row);

    const Scrollback &store;
    LineLayouts &layouts;
    int viewHeight = 0;
    bool atEnd = true;
    Top top;
    QVector<Placed> placed; // empty: to be placed again
    qint64 endTop = -1; // topLineAtEnd(), or -1 when to be worked out again
};

#endif // VIEWPLACEMENT_H
