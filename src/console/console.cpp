#include "console/console.h"

#include "console/consoleaccessible.h"
#include "console/consolefind.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>

Console::Console(QWidget *parent)
    : QAbstractScrollArea(parent)
    , find(std::make_unique<ConsoleFind>(this))
{
    installConsoleAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    styles.setPalette(palette());
    takeFont();

    QScrollBar *bar = verticalScrollBar();
    // A click on the bar's track or arrows moves the view by a page or a row, as the keys do; a
    // drag of the slider puts the line it points at at the top (scrollContentsBy()).
    connect(bar, &QAbstractSlider::actionTriggered, this, [this](int action) {
        int rows = 0;
        if (action == QAbstractSlider::SliderSingleStepAdd)
            rows = 1;
        else if (action == QAbstractSlider::SliderSingleStepSub)
            rows = -1;
        else if (action == QAbstractSlider::SliderPageStepAdd)
            rows = view.rowsPerPage();
        else if (action == QAbstractSlider::SliderPageStepSub)
            rows = -view.rowsPerPage();
        if (rows == 0)
            return;
        view.scrollRows(rows);
        userScrolled();
    });
    connect(bar, &QAbstractSlider::sliderPressed, this, &Console::viewTakenByUser);
    connect(this, &Console::selectionChanged, this, [this] { announceConsoleSelection(this); });
    connect(bar, &QAbstractSlider::sliderReleased, this, &Console::followIfAtEnd);
}

Console::~Console() = default;

void Console::setMemoryBudget(qint64 bytes)
{
    store.setBudget(bytes);
}

// Text goes in at the end, after what the device rewrote of the line it is writing, the last one.
// While the console follows, the view shows the end after it; otherwise the view and the
// selection stay exactly as they are.
void Console::addText(const ConsoleText &text)
{
    const bool showTheEnd = following && !viewHeld();
    if (!showTheEnd)
        view.holdStill();
    const qint64 lastBefore = store.lastLine();
    // What the device rewrites of its line, for a screen reader to hear what went.
    const QString cut = text.keep >= 0 && QAccessible::isActive()
            ? store.text(lastBefore).mid(text.keep).toString()
            : QString();
    const Scrollback::Change &change = store.apply(text);
    layouts.forget(lastBefore);
    showChange(change, showTheEnd, cut, text.text);
    emit textAdded();
}

void Console::dropTextTo(qint64 bytes)
{
    if (store.bytesUsed() <= bytes)
        return;
    const bool showTheEnd = following && !viewHeld();
    if (!showTheEnd)
        view.holdStill();
    const Scrollback::Change &change = store.dropTo(bytes);
    if (change.droppedLines > 0)
        showChange(change, showTheEnd, QString(), QString());
}

// The view, the selection, the search and a screen reader follow what the store did.
void Console::showChange(
        const Scrollback::Change &change, bool showTheEnd, const QString &cut, const QString &added)
{
    const bool selectionMoved = keepSelectionOnText(change);
    view.storeChanged(change);
    if (showTheEnd) {
        view.showEnd();
        // The caret goes with the text, as in a terminal; a click that selected nothing left it
        // where it was.
        anchor = head = store.end();
    }
    updateScrollBar();
    viewport()->update();
    find->storeChanged(change);
    announceConsoleChange(this, change, cut, added);
    // Told once the view, the search and a screen reader know the text as it is now.
    if (selectionMoved)
        emit selectionChanged();
    if (store.droppedLines() != reportedDropped) {
        reportedDropped = store.droppedLines();
        emit droppedLinesChanged(reportedDropped);
    }
}

void Console::clearText()
{
    const qint64 characters = store.characterCount();
    const bool hadSelection = hasSelection();
    store.clear();
    layouts.forgetAll();
    view.storeCleared();
    anchor = head = store.end();
    following = true;
    updateScrollBar();
    viewport()->update();
    find->storeCleared();
    announceConsoleCleared(this, characters);
    if (hadSelection)
        emit selectionChanged();
    reportedDropped = 0;
    emit droppedLinesChanged(0);
}

// A selection on text the device rewrites goes, as a terminal's does; one on lines that went to
// keep within the budget goes with them.
bool Console::keepSelectionOnText(const Scrollback::Change &change)
{
    const TextPosition oldAnchor = anchor;
    const TextPosition oldHead = head;
    if (change.cutCharacters > 0 && std::max(anchor, head) > change.cutAt)
        anchor = head = std::min(head, change.cutAt);
    anchor = store.clamped(anchor);
    head = store.clamped(head);
    return anchor != oldAnchor || head != oldHead;
}

QString Console::selectedText() const
{
    return hasSelection() ? store.textBetween(selectionStart(), selectionEnd()) : QString();
}

void Console::select(TextPosition from, TextPosition to)
{
    setSelection(store.clamped(from), store.clamped(to));
}

void Console::selectAll()
{
    setSelection({store.firstLine(), 0}, store.end());
}

void Console::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// The user's selection: any text selected stops the view from following.
void Console::setSelection(TextPosition from, TextPosition to)
{
    if (from == anchor && to == head)
        return;
    anchor = from;
    head = to;
    if (hasSelection())
        following = false;
    viewport()->update();
    emit selectionChanged();
}

TextPosition Console::positionAt(const QPoint &point)
{
    return view.positionAt(point);
}

QRect Console::cursorRect(TextPosition position)
{
    return view.rowRect(position).toAlignedRect();
}

void Console::setHighlights(const QVector<QPair<TextPosition, int>> &stretches)
{
    if (stretches == washed)
        return;
    washed = stretches;
    viewport()->update();
}

void Console::openFind()
{
    find->open();
}

void Console::closeFind()
{
    find->close();
}

FindBar *Console::findBar() const
{
    return find->bar();
}

void Console::addMenuActions(const QList<QAction *> &actions)
{
    extraActions += actions;
}
