#ifndef CONSOLE_H
#define CONSOLE_H

#include "console/consolestyles.h"
#include "console/linelayouts.h"
#include "console/scrollback.h"
#include "console/viewplacement.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

#include <memory>

class ConsoleFind;
class FindBar;
class QAction;
class QKeyEvent;

// The console: what the device sends, kept as a terminal keeps its scroll-back (Scrollback) and
// drawn as a terminal draws it, only the lines in view (ViewPlacement, LineLayouts). Text goes in
// at the end, and the view follows it until the user scrolls away from the end or selects text;
// while the user reads further up or holds a selection, the view and the selection stay on their
// own text. It has a few keys of its own (copying and scrolling, as in a terminal), a menu with
// Save As, and draws the device's colours so that they stay visible in either of its colour
// schemes.
class Console : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit Console(QWidget *parent = nullptr);
    ~Console() override;
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Shows what the device wrote: its last line cut back as the text says, then the text at the
    // end, each stretch in the device's style. Its lines end in '\n' alone, as the received text
    // gives them.
    void addText(const ConsoleText &text);
    // Empties the console; it follows the text that comes next.
    void clearText();
    const Scrollback &scrollback() const { return store; }
    // The console keeps the newest text within this many bytes of memory: the oldest lines go.
    // 256 MB unless set.
    void setMemoryBudget(qint64 bytes);
    // Drops the oldest lines until the console's text takes no more than the given bytes, for a
    // budget it shares with other consoles.
    void dropTextTo(qint64 bytes);

    // Runs the key if it is one of the console's own, and says whether it was.
    bool runKey(const QKeyEvent *event);
    // Whether the view keeps the end of the text in sight as text comes in.
    bool isFollowing() const { return following; }

    // The selection: from its anchor, where it began, to its head, where the caret is.
    TextPosition selectionAnchor() const { return anchor; }
    TextPosition selectionHead() const { return head; }
    bool hasSelection() const { return anchor != head; }
    TextPosition selectionStart() const { return std::min(anchor, head); }
    TextPosition selectionEnd() const { return std::max(anchor, head); }
    // Lines end in '\n'.
    QString selectedText() const;
    // Selects as the user does: a selection stops the view from following.
    void select(TextPosition from, TextPosition to);
    void selectAll();
    void copy();

    // The place in the text at a point of the view, the nearest one in the lines in view.
    TextPosition positionAt(const QPoint &point);
    // The row of the position in the view, a pixel wide; far out of the view when out of it.
    QRect cursorRect(TextPosition position);
    // The lines in view, wholly or in part.
    qint64 firstLineInView();
    qint64 lastLineInView();
    // The console's size in characters: the rows the view shows whole, at least one, and the
    // columns of the widest printable ASCII character that fit its width, at least one.
    int rowsInView() const { return view.rowsPerPage(); }
    int columns() const;
    // The columns and rows the console would have in a view of that size, in its own font: for a
    // console behind another in a tab, which learns its own size only when it is shown.
    QSize screenSizeFor(const QSize &viewportSize) const;

    // Moves the view as the user would scroll it to show the line at the top.
    void scrollToLine(qint64 line);
    // Shows the position in the middle of the view, which no longer follows.
    void showInMiddle(TextPosition position);
    // Marks stretches of text with a wash of colour (matches found), drawn where they are in view.
    void setHighlights(const QVector<QPair<TextPosition, int>> &stretches);
    const QVector<QPair<TextPosition, int>> &highlights() const { return washed; }

    // Opens the find bar under the console, the keyboard in its field.
    void openFind();
    void closeFind();
    FindBar *findBar() const;

    // Leaves room under the view, for a bar that stands there.
    void reserveBelowView(int height) { setViewportMargins(0, 0, 0, height); }

    // Actions the console's menu offers besides its own (keeping a log, say).
    void addMenuActions(const QList<QAction *> &actions);

    // The layout of a line, for those who read the console's geometry (a screen reader).
    LineLayouts &lineLayouts() { return layouts; }
    ViewPlacement &placement() { return view; }

signals:
    void selectionChanged();
    // The oldest lines went to keep within the budget: how many since the console was emptied.
    void droppedLinesChanged(qint64 lines);
    // The device's text went in.
    void textAdded();
    // The user moved the view or pressed on it: nothing else is to move it now.
    void viewTakenByUser();
    // The view shows other text, or its text changed.
    void viewChanged();
    // rowsInView() or columns() may have changed.
    void screenSizeChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    bool viewHeld() const;
    void userScrolled();
    void followIfAtEnd();
    void updateScrollBar();
    void takeFont();
    void setSelection(TextPosition from, TextPosition to);
    bool keepSelectionOnText(const Scrollback::Change &change);
    void showChange(const Scrollback::Change &change, bool showTheEnd, const QString &cut,
            const QString &added);
    void extendSelectionTo(const QPoint &point);
    int columnsFor(int width) const;
    void buttonReleased();
    void saveAs();
    void save(const QString &path);

    Scrollback store;
    ConsoleStyles styles;
    LineLayouts layouts{store, styles};
    ViewPlacement view{store, layouts};
    std::unique_ptr<ConsoleFind> find;

    bool following = true;
    bool buttonHeld = false; // the left button went down in the view and is not up yet
    bool followingAtPress = false;
    bool settingScrollBar = false; // the console, not the user, moves the scroll bar
    int wheelRemainder = 0; // of a notch, from a wheel or touchpad that turns in small steps
    QBasicTimer dragScroll; // scrolls while a selection is dragged past the view's edge
    QPoint lastDragPoint;
    QBasicTimer tripleClick; // runs for a double click's time after a double click
    QPoint lastPress;
    enum class Unit { Character, Word, Line } selectBy = Unit::Character;
    TextPosition anchor;
    TextPosition head;
    // The word or line a double or triple click took, which a drag from it keeps.
    TextPosition unitStart;
    TextPosition unitEnd;
    QVector<QPair<TextPosition, int>> washed; // setHighlights()
    QList<QAction *> extraActions;
    QString saveDirectory; // where the console was last saved, for the next Save As
    qreal widestCharacter = 1; // of the printable ASCII characters, in the console's font
    qint64 reportedDropped = 0;
};

#endif // CONSOLE_H
