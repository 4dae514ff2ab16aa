#ifndef LINELAYOUTS_H
#define LINELAYOUTS_H

#include "console/consolestyles.h"
#include "console/scrollback.h"

#include <QFont>
#include <QTextLayout>
#include <QTextOption>

#include <map>
#include <memory>

class QPainter;

// The console's lines laid out for drawing, as a plain text edit lays out its paragraphs: wrapped
// at the view's width, at word boundaries where there are any, a margin of 4 pixels on either
// side. Only the lines that are drawn, or that the view measures to place itself, are laid out;
// a layout is made when it is first needed and forgotten once its line is out of view, so that
// the memory it takes is a few screenfuls' whatever the console holds.
class LineLayouts
{
public:
    static constexpr qreal margin = 4;

    LineLayouts(const Scrollback &store, ConsoleStyles &styles);

    void setFont(const QFont &font);
    // The width of the view the lines are laid out for.
    void setWidth(int width);
    int width() const { return viewWidth; }

    // The line, laid out; its rows stand at their heights from 0 within it.
    const QTextLayout &layout(qint64 line);
    qreal height(qint64 line);
    int rows(qint64 line) { return layout(line).lineCount(); }
    // The height of a row of text in the font, as a line without text has it.
    qreal rowHeight() const { return emptyRow; }
    // Where the row starts within its line.
    qreal rowTop(qint64 line, int row);
    // The row that holds the column.
    int rowOf(qint64 line, int column);

    // Made anew when next asked for: a line whose text changed, and all of them when their look
    // changed.
    void forget(qint64 line) { layouts.erase(line); }
    void forgetAll() { layouts.clear(); }
    // Lets go of every layout but those of the lines given.
    void keepOnly(qint64 first, qint64 last, qint64 alsoFirst, qint64 alsoLast);

    // Draws the line with its top at y, with extra formats over it (the selection, matches).
    void draw(QPainter *painter, qint64 line, qreal y,
            const QVector<QTextLayout::FormatRange> &over, const QRectF &clip);

private:
    struct Laid
    {
        QTextLayout layout;
        qreal height = 0;
    };
    static qreal layOutRows(QTextLayout &layout, qreal width);
    Laid &laid(qint64 line);
    bool isKept(qint64 line) const;

    const Scrollback &store;
    ConsoleStyles &styles;
    QFont font;
    QTextOption option;
    int viewWidth = 0;
    qreal emptyRow = 0;
    std::map<qint64, std::unique_ptr<Laid>> layouts;
    // The lines whose layouts the view uses, as keepOnly() last gave them.
    qint64 keptFirst = 0;
    qint64 keptLast = -1;
    qint64 alsoKeptFirst = 0;
    qint64 alsoKeptLast = -1;
};

#endif // LINELAYOUTS_H
