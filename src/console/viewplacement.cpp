/*
 * Places lines lazily: setTop() and showEnd() record where the view stands, in `top` or `atEnd`,
 * and empty `placed`, and the next question about lines or positions has place() fill it again.
 * Lines are laid down from the held row, or up from the last line when the view stands at the end.
 * `endTop` is kept apart from `placed`, as moving the view does not change it.
 */
#include "console/viewplacement.h"

#include <algorithm>

namespace {

constexpr qreal margin = LineLayouts::margin;
constexpr qreal farAway = 1e9;

} // namespace

ViewPlacement::ViewPlacement(const Scrollback &store, LineLayouts &layouts)
    : store(store)
    , layouts(layouts)
{ }

void ViewPlacement::setHeight(int height)
{
    if (height == viewHeight)
        return;
    viewHeight = height;
    placed.clear();
    endTop = -1;
}

bool ViewPlacement::isAtEnd()
{
    place();
    return atEnd;
}

void ViewPlacement::showEnd()
{
    atEnd = true;
    placed.clear();
}

void ViewPlacement::holdStill()
{
    place();
    if (!atEnd)
        return;
    // The row at the top of the view, or partly above it, is held where it is.
    const Placed &first = placed.front();
    const QTextLayout &layout = layouts.layout(first.line);
    int row = 0;
    // Passes the rows wholly above the view. With the line at -30 and rows of 20 from its top, row
    // 0 ends at -10 and is passed; row 1 ends at 10 and is held. The last row is taken without a
    // test.
    while (row + 1 < layout.lineCount()) {
        const QTextLine line = layout.lineAt(row);
        if (first.y + line.y() + line.height() > 0)
            break;
        ++row;
    }
    top = {first.line, row, first.y + layouts.rowTop(first.line, row)};
    atEnd = false;
}

void ViewPlacement::showTop()
{
    setTop(store.firstLine(), 0);
}

void ViewPlacement::setTop(qint64 line, int row)
{
    // The very first row keeps the margin above it, where placeFromEnd() also puts a text shorter
    // than the view.
    top = {line, row, line == store.firstLine() && row == 0 ? margin : 0};
    atEnd = false;
    placed.clear();
}

void ViewPlacement::scrollRows(int rows)
{
    holdStill();
    qint64 line = top.line;
    int row = top.row;
    for (; rows < 0; ++rows) {
        if (row > 0) {
            --row;
        } else if (line > store.firstLine()) {
            --line;
            row = layouts.rows(line) - 1;
        } else {
            break;
        }
    }
    for (; rows > 0; --rows) {
        if (row + 1 < layouts.rows(line)) {
            ++row;
        } else if (line < store.lastLine()) {
            ++line;
            row = 0;
        } else {
            break;
        }
    }
    setTop(line, row);
}

void ViewPlacement::showLineAtTop(qint64 line)
{
    setTop(std::clamp(line, store.firstLine(), store.lastLine()), 0);
}

void ViewPlacement::showRowOf(TextPosition position, bool centre)
{
    position = store.clamped(position);
    setTop(position.line, layouts.rowOf(position.line, position.column));
    if (centre)
        scrollRows(-rowsPerPage() / 2);
}

// The oldest lines went, or the last one changed: a view that held a line that went shows the
// oldest line left, as the text above it went too.
void ViewPlacement::storeChanged(const Scrollback::Change &)
{
    if (!atEnd && top.line < store.firstLine())
        setTop(store.firstLine(), 0);
    placed.clear();
    endTop = -1;
}

void ViewPlacement::storeCleared()
{
    atEnd = true;
    placed.clear();
    endTop = -1;
}

const QVector<ViewPlacement::Placed> &ViewPlacement::lines()
{
    place();
    return placed;
}

void ViewPlacement::place()
{
    if (!placed.isEmpty())
        return;
    // Two separate tests, not an else: placeFromTop() may find the end in view, set `atEnd` and
    // leave `placed` empty, and then placeFromEnd() must fill it.
    if (!atEnd)
        placeFromTop();
    if (atEnd)
        placeFromEnd();
    // Only what is in view, and what the view needs to stand at the end, stays laid out.
    layouts.keepOnly(placed.front().line, placed.back().line, topLineAtEnd(), store.lastLine());
}

void ViewPlacement::placeFromTop()
{
    top.line = std::clamp(top.line, store.firstLine(), store.lastLine());
    // Lines laid out anew may have fewer rows than when the row was held.
    top.row = std::clamp(top.row, 0, layouts.rows(top.line) - 1);
    // From the held row back to the top of its line: row 2, 40 below that top and held at 0, puts
    // the line at -40.
    qreal y = top.y - layouts.rowTop(top.line, top.row);
    qint64 line = top.line;
    // A view with no height yet still shows its top line, so that there is always one.
    for (; line <= store.lastLine() && (y < viewHeight || placed.isEmpty()); ++line) {
        const qreal height = layouts.height(line);
        placed.append({line, y, height});
        y += height;
    }
    // With the end of the text in view, the view stands at the end, as if scrolled there.
    if (line > store.lastLine() && y <= viewHeight) {
        atEnd = true;
        placed.clear();
    }
}

void ViewPlacement::placeFromEnd()
{
    qreal bottom = viewHeight - margin;
    qint64 line = store.lastLine();
    for (;;) {
        const qreal height = layouts.height(line);
        // Goes up until a line reaches the view's top edge. A view of 100 with a margin of 4 and
        // lines of 40 gets tops at 56, 16 and -24, bottom line first, hence the reversal below.
        bottom -= height;
        placed.append({line, bottom, height});
        if (bottom <= 0 || line == store.firstLine())
            break;
        --line;
    }
    std::reverse(placed.begin(), placed.end());
    // A text shorter than the view stands at its top, as a text edit shows it.
    if (placed.front().line == store.firstLine() && placed.front().y > margin) {
        const qreal down = margin - placed.front().y;
        for (Placed &item : placed)
            item.y += down;
    }
    endTop = placed.front().line;
}

// Makes the same walk as placeFromEnd() without placing anything, so both must stop on the same
// condition. The answer is kept until the height, the store or the layouts change.
qint64 ViewPlacement::topLineAtEnd()
{
    if (endTop >= 0 && store.contains(endTop))
        return endTop;
    qreal bottom = viewHeight - margin;
    qint64 line = store.lastLine();
    for (;;) {
        bottom -= layouts.height(line);
        if (bottom <= 0 || line == store.firstLine())
            break;
        --line;
    }
    endTop = line;
    return line;
}

int ViewPlacement::rowsPerPage() const
{
    return rowsFor(viewHeight);
}

int ViewPlacement::rowsFor(qreal height) const
{
    const qreal row = layouts.rowHeight();
    // Part of a row does not count: a height of 100 with margins of 4 and rows of 18 gives 92 /
    // 18, so 5. A row height of 0 gives 1 and is never divided by.
    return row > 0 ? std::max(int((height - 2 * margin) / row), 1) : 1;
}

TextPosition ViewPlacement::positionAt(const QPointF &point, QTextLine::CursorPosition where)
{
    place();
    if (point.y() < placed.front().y)
        return {placed.front().line, 0};
    for (const Placed &item : std::as_const(placed)) {
        if (point.y() >= item.y + item.height)
            continue;
        const QTextLayout &layout = layouts.layout(item.line);
        const qreal y = point.y() - item.y;
        for (int row = 0; row < layout.lineCount(); ++row) {
            const QTextLine line = layout.lineAt(row);
            // The last row also takes a point below it that is still within the line's height.
            if (y < line.y() + line.height() || row + 1 == layout.lineCount())
                return {item.line, line.xToCursor(point.x(), where)};
        }
    }
    return {placed.back().line, store.length(placed.back().line)};
}

QRectF ViewPlacement::rowRect(TextPosition position)
{
    place();
    position = store.clamped(position);
    // A line outside `placed` is answered without laying it out; the sign of the distance tells
    // which way it lies.
    if (position.line < placed.front().line)
        return {0, -farAway, 1, 1};
    if (position.line > placed.back().line)
        return {0, farAway, 1, 1};
    for (const Placed &item : std::as_const(placed)) {
        if (item.line != position.line)
            continue;
        const QTextLayout &layout = layouts.layout(item.line);
        const QTextLine line = layout.lineAt(layouts.rowOf(item.line, position.column));
        return {line.cursorToX(position.column), item.y + line.y(), 1, line.height()};
    }
    return {};
}
