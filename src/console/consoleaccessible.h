#ifndef CONSOLEACCESSIBLE_H
#define CONSOLEACCESSIBLE_H

#include "console/scrollback.h"

#include <QAccessibleWidget>

class Console;

// What assistive technology reads of the console: a screen reader, a braille display, any tool
// that reads it through AT-SPI. The whole store is its text, read by offsets from the start of the
// oldest line, a line break counting one, as a text edit's text is read: by character, word, line
// (the row a long line wraps into, as it is shown) and paragraph (a line of the device's), with the
// selection and its caret, and where each character in view stands on the screen. Changes come as
// text-inserted and text-removed events, one of each an update.
class ConsoleAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit ConsoleAccessible(Console *console);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    // The value is the text in view, what a user sees; the whole text is read through the text
    // interface, a piece at a time.
    QString text(QAccessible::Text type) const override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
            int *startOffset, int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
            int *startOffset, int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
            int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    Console *console() const;
    int offsetOf(TextPosition position) const;
    TextPosition positionAt(int offset) const;
    QPair<int, int> boundaries(int offset, QAccessible::TextBoundaryType type) const;
};

// Makes the console known to Qt's accessibility; done once, whatever the number of consoles.
void installConsoleAccessibility();
// Qt passes these on only while assistive technology listens; otherwise they cost next to nothing.
// Tells assistive technology what an update did: the last line cut back (what went of it given),
// the update's text added, the oldest lines dropped.
void announceConsoleChange(Console *console, const Scrollback::Change &change,
        const QString &cutText, const QString &addedText);
void announceConsoleCleared(Console *console, qint64 characters);
void announceConsoleSelection(Console *console);

#endif // CONSOLEACCESSIBLE_H
