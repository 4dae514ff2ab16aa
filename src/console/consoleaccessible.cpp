/*
 * Presents the console to assistive technology as one text whose characters are numbered by int
 * offsets, 0 being the oldest character still held. Queries turn an offset into a line and column
 * through the scroll-back, read the answer from the console's store, line layouts or view
 * placement, and turn it back into offsets. Going the other way, the announce functions tell
 * listeners what changed in the text or selection. The offset of a given character falls whenever
 * older lines are dropped, so an offset is good only until the next change.
 */
#include "console/consoleaccessible.h"

#include "console/console.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>

namespace {

QAccessibleInterface *consoleInterface(const QString &className, QObject *object)
{
    // Qt asks with the class names up the object's inheritance chain, so a class derived from
    // Console is served here too. A null result leaves the object to the other factories.
    if (className == QLatin1String("Console") && object && object->isWidgetType())
        return new ConsoleAccessible(static_cast<Console *>(object));
    return nullptr;
}

// A removal the text of which is gone reports as many blanks, as Qt's own text edits do.
QString blanks(qint64 count)
{
    // The length is capped because the event's string is built from an int count.
    return {int(std::min<qint64>(count, INT_MAX)), QLatin1Char(' ')};
}

} // namespace

ConsoleAccessible::ConsoleAccessible(Console *console)
    : QAccessibleWidget(console, QAccessible::EditableText)
{ }

Console *ConsoleAccessible::console() const
{
    return static_cast<Console *>(widget());
}

void *ConsoleAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast comes before the conversion to void *, because the text interface is a base of its
    // own and its address may differ from this object's. The caller casts the bare pointer
    // straight back to that interface.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State ConsoleAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.selectableText = true;
    state.multiLine = true;
    // The role is that of an editable text, so this state is what tells a reader that the user
    // can't type into it.
    state.readOnly = true;
    return state;
}

QString ConsoleAccessible::text(QAccessible::Text type) const
{
    if (type != QAccessible::Value)
        return QAccessibleWidget::text(type);
    const Scrollback &store = console()->scrollback();
    // The value is only the lines in view, not the whole scroll-back, which may be huge. The first
    // and last lines are given in full even when they are only partly in view.
    const qint64 last = console()->lastLineInView();
    return store.textBetween({console()->firstLineInView(), 0}, {last, store.length(last)});
}

int ConsoleAccessible::offsetOf(TextPosition position) const
{
    // The store counts in 64 bits and the interface in int, so a place beyond INT_MAX is reported
    // as INT_MAX rather than wrapping to a negative offset.
    return int(std::min<qint64>(console()->scrollback().offsetOf(position), INT_MAX));
}

TextPosition ConsoleAccessible::positionAt(int offset) const
{
    return console()->scrollback().positionAt(offset);
}

int ConsoleAccessible::characterCount() const
{
    return int(std::min<qint64>(console()->scrollback().characterCount(), INT_MAX));
}

int ConsoleAccessible::cursorPosition() const
{
    return offsetOf(console()->selectionHead());
}

void ConsoleAccessible::setCursorPosition(int position)
{
    // An empty selection is how the caret is moved. Unlike a selection with text in it, it does
    // not stop the view from following.
    console()->select(positionAt(position), positionAt(position));
}

int ConsoleAccessible::selectionCount() const
{
    return console()->hasSelection() ? 1 : 0;
}

void ConsoleAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // Both offsets are already zero here, so a caller asking for a selection that isn't there gets
    // an empty range.
    if (selectionIndex != 0 || !console()->hasSelection())
        return;
    *startOffset = offsetOf(console()->selectionStart());
    *endOffset = offsetOf(console()->selectionEnd());
}

void ConsoleAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void ConsoleAccessible::removeSelection(int selectionIndex)
{
    // Collapsing onto the head keeps the caret where it is.
    if (selectionIndex == 0)
        console()->select(console()->selectionHead(), console()->selectionHead());
}

void ConsoleAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        console()->select(positionAt(startOffset), positionAt(endOffset));
}

QString ConsoleAccessible::text(int startOffset, int endOffset) const
{
    if (startOffset > endOffset)
        std::swap(startOffset, endOffset);
    return console()->scrollback().textBetween(positionAt(startOffset), positionAt(endOffset));
}

// The boundaries around an offset, as a text edit's cursor finds them. A line is the row it is
// shown in, less the blank it wraps at; words, sentences and paragraphs are found within the
// device's line, by the same rules as in any text edit.
QPair<int, int> ConsoleAccessible::boundaries(int offset, QAccessible::TextBoundaryType type) const
{
    const Scrollback &store = console()->scrollback();
    const int count = characterCount();
    offset = std::clamp(offset, 0, count);
    if (type == QAccessible::NoBoundary)
        return {0, count};
    const TextPosition at = positionAt(offset);
    // Offset of the line's first character: offset 25 at column 5 gives 20. What is found below
    // within the line is added to it.
    const int lineStart = offset - at.column;
    const int length = store.length(at.line);
    // The break counts as one character between lines. After the last line there is none, so the
    // minimum makes the range empty there.
    if (type == QAccessible::CharBoundary && at.column == length)
        return {offset, std::min(offset + 1, count)}; // the line break
    if (type == QAccessible::LineBoundary) {
        const QTextLayout &layout = console()->lineLayouts().layout(at.line);
        const QTextLine row = layout.lineForTextPosition(at.column);
        // An empty line has no characters to look at, and the code below reads the one at end - 1.
        if (!row.isValid() || row.textLength() == 0)
            return {lineStart, lineStart + length};
        int end = std::min(row.textStart() + row.textLength(), length);
        // If "hello world" wraps after the blank, its first row has 6 characters and the one at
        // index 5 is a space, so the end becomes 5. The line's last row does not wrap and keeps a
        // trailing blank.
        if (row.lineNumber() < layout.lineCount() - 1 && store.text(at.line).at(end - 1).isSpace())
            --end;
        return {lineStart + row.textStart(), lineStart + end};
    }
    // The document holds just this line, so a cursor position in it equals a column, and the cost
    // does not grow with the scroll-back.
    QTextDocument line(store.text(at.line).toString());
    QTextCursor cursor(&line);
    cursor.setPosition(at.column);
    const QPair<int, int> within = QAccessible::qAccessibleTextBoundaryHelper(cursor, type);
    return {lineStart + within.first, lineStart + within.second};
}

QString ConsoleAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
        int *startOffset, int *endOffset) const
{
    const QPair<int, int> found = boundaries(offset, boundaryType);
    *startOffset = found.first;
    *endOffset = found.second;
    return text(found.first, found.second);
}

QString ConsoleAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
        int *startOffset, int *endOffset) const
{
    const QPair<int, int> at = boundaries(offset, boundaryType);
    return textAtOffset(std::max(at.first - 1, 0), boundaryType, startOffset, endOffset);
}

QString ConsoleAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
        int *startOffset, int *endOffset) const
{
    const QPair<int, int> at = boundaries(offset, boundaryType);
    return textAtOffset(at.second, boundaryType, startOffset, endOffset);
}

// Where the character is on the screen, as tall as the font and as wide as the character; nothing
// for a character out of view.
QRect ConsoleAccessible::characterRect(int offset) const
{
    if (offset < 0 || offset >= characterCount())
        return {};
    const TextPosition at = positionAt(offset);
    // Only the lines placed in the view are searched, so a character in a line elsewhere falls
    // through to the empty rectangle.
    for (const ViewPlacement::Placed &item : console()->placement().lines()) {
        if (item.line != at.line)
            continue;
        const QTextLayout &layout = console()->lineLayouts().layout(at.line);
        const QTextLine row = layout.lineForTextPosition(at.column);
        if (!row.isValid())
            return {};
        const QFontMetrics metrics(console()->font());
        const QString character = text(offset, offset + 1);
        const int height = metrics.height();
        // The box is hung from the baseline, not the row's top. With item.y 40, row.y 18, row
        // ascent 20, descent 4 and height 18 its top is 64; a row ascent of 14 would give 58, the
        // row's own top.
        const QRect inView(int(row.cursorToX(at.column)),
                int(item.y + row.y() + row.ascent() + metrics.descent() - height),
                metrics.horizontalAdvance(character), height);
        return inView.translated(console()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    return {};
}

int ConsoleAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint inView = console()->viewport()->mapFromGlobal(point);
    if (!console()->viewport()->rect().contains(inView))
        return -1;
    // CursorOnCharacter picks the character under the point, where the default would pick the
    // nearest gap between two characters.
    return offsetOf(console()->placement().positionAt(inView, QTextLine::CursorOnCharacter));
}

// A screen reader's user moving the view takes it, as scrolling by hand does: a search still
// looking does not pull it away again.
void ConsoleAccessible::scrollToSubstring(int startIndex, int)
{
    console()->showInMiddle(positionAt(startIndex));
    emit console()->viewTakenByUser();
}

// The device's colours and underline of the stretch the offset is in, and the console's font.
QString ConsoleAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    const Scrollback &store = console()->scrollback();
    offset = std::clamp(offset, 0, characterCount());
    const TextPosition at = positionAt(offset);
    const int lineStart = offset - at.column;
    *startOffset = lineStart;
    *endOffset = lineStart + store.length(at.line);
    TextStyle style;
    // The last run starting at or before the column wins, and the next one's start ends the
    // stretch. With runs from 0, 4 and 9, column 5 gives 4 to 9. A line without runs is one
    // stretch in the default style.
    for (int i = 0; i < store.runCount(at.line); ++i) {
        const Scrollback::Run run = store.run(at.line, i);
        if (run.from > at.column) {
            *endOffset = lineStart + run.from;
            break;
        }
        *startOffset = lineStart + run.from;
        style = run.style;
    }
    const QFont font = console()->font();
    QString out = QStringLiteral("font-family:\"%1\";font-size:%2pt;font-weight:%3;")
                          .arg(font.family())
                          .arg(font.pointSize())
                          .arg(font.bold() ? QStringLiteral("bold") : QStringLiteral("normal"));
    const auto rgb = [](quint32 colour) {
        return QStringLiteral("rgb(%1,%2,%3)")
                .arg(colour >> 16 & 0xFF)
                .arg(colour >> 8 & 0xFF)
                .arg(colour & 0xFF);
    };
    // Inverse swaps the colours before the zero test, so an inverse stretch with only a foreground
    // set reports just a background colour.
    const quint32 foreground = style.inverse ? style.background : style.foreground;
    const quint32 background = style.inverse ? style.foreground : style.background;
    if (foreground != 0)
        out += QStringLiteral("color:") + rgb(foreground) + QLatin1Char(';');
    if (background != 0)
        out += QStringLiteral("background-color:") + rgb(background) + QLatin1Char(';');
    if (style.underline)
        out += QStringLiteral("text-underline-style:solid;text-underline-type:single;");
    return out;
}

void installConsoleAccessibility()
{
    // The static makes the factory go in once, however many consoles call this from their
    // constructors.
    static const bool installed = [] {
        QAccessible::installFactory(consoleInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

// The cut and the text added stand where they were before the oldest lines went, which go last.
// Nothing is made for the events while no assistive technology listens: the blanks that stand for
// text that went can be a whole console's worth.
void announceConsoleChange(Console *console, const Scrollback::Change &change,
        const QString &cutText, const QString &addedText)
{
    if (!QAccessible::isActive())
        return;
    // Must run after the store has changed, since it works back from the new count to where the
    // cut began. With 100 characters, 5 cut, 20 added and 30 dropped, 85 remain, and 85 + 30 - 20
    // = 95.
    const qint64 end = console->scrollback().characterCount() + change.droppedCharacters
            - change.addedCharacters;
    const int at = int(std::min<qint64>(end, INT_MAX));
    if (change.cutCharacters > 0) {
        QAccessibleTextRemoveEvent removed(console, at, cutText);
        QAccessible::updateAccessibility(&removed);
    }
    if (change.addedCharacters > 0) {
        // The insertion has the same offset as the removal before it, because each event describes
        // the text as the previous one left it.
        QAccessibleTextInsertEvent inserted(console, at, addedText);
        QAccessible::updateAccessibility(&inserted);
    }
    if (change.droppedCharacters > 0) {
        QAccessibleTextRemoveEvent dropped(console, 0, blanks(change.droppedCharacters));
        QAccessible::updateAccessibility(&dropped);
    }
}

void announceConsoleCleared(Console *console, qint64 characters)
{
    // The count has to be taken before the store is emptied, as clearText() does; the store can no
    // longer tell it here.
    if (characters == 0 || !QAccessible::isActive())
        return;
    QAccessibleTextRemoveEvent removed(console, 0, blanks(characters));
    QAccessible::updateAccessibility(&removed);
}

void announceConsoleSelection(Console *console)
{
    if (!QAccessible::isActive())
        return;
    const Scrollback &store = console->scrollback();
    const auto offset = [&](TextPosition position) {
        return int(std::min<qint64>(store.offsetOf(position), INT_MAX));
    };
    QAccessibleTextSelectionEvent selected(
            console, offset(console->selectionStart()), offset(console->selectionEnd()));
    // The event would otherwise put the caret at the selection's end. For a selection dragged back
    // from 10 to 4 the range is 4 to 10, but the caret is at 4.
    selected.setCursorPosition(offset(console->selectionHead()));
    QAccessible::updateAccessibility(&selected);
}
