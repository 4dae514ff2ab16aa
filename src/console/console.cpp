#include "console/console.h"

#include "console/consoleaccessible.h"
#include "console/consolefind.h"

#include <QApplication>
#include <QClipboard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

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
    const QString cut
            = text.keep >= 0 ? store.text(lastBefore).mid(text.keep).toString() : QString();
    const Scrollback::Change &change = store.apply(text);
    layouts.forget(lastBefore);
    keepSelectionOnText(change);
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
    announceConsoleChange(this, change, cut, text.text);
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
void Console::keepSelectionOnText(const Scrollback::Change &change)
{
    const TextPosition oldAnchor = anchor;
    const TextPosition oldHead = head;
    if (change.cutCharacters > 0 && std::max(anchor, head) > change.cutAt)
        anchor = head = std::min(head, change.cutAt);
    anchor = store.clamped(anchor);
    head = store.clamped(head);
    if (anchor != oldAnchor || head != oldHead)
        emit selectionChanged();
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

qint64 Console::firstLineInView()
{
    return view.lines().front().line;
}

qint64 Console::lastLineInView()
{
    return view.lines().back().line;
}

void Console::scrollToLine(qint64 line)
{
    view.showLineAtTop(line);
    userScrolled();
}

void Console::showInMiddle(TextPosition position)
{
    following = false;
    view.showRowOf(position, true);
    updateScrollBar();
    viewport()->update();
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

// A button held down in the view is a selection in the making, and one on the scroll bar a drag
// of it: either way the view stays where the user's hand has it. The button is asked for as it is
// now: a release that went elsewhere (to a menu, or to the end of a drag and drop) leaves the
// view free all the same.
bool Console::viewHeld() const
{
    return (buttonHeld && (QGuiApplication::mouseButtons() & Qt::LeftButton))
            || verticalScrollBar()->isSliderDown();
}

// The user moved the view: it follows the text from now on if it went to the end, with nothing
// selected, and otherwise stays where the user put it.
void Console::userScrolled()
{
    following = !hasSelection() && view.isAtEnd();
    updateScrollBar();
    viewport()->update();
    emit viewTakenByUser();
}

void Console::followIfAtEnd()
{
    if (following && !viewHeld()) {
        view.showEnd();
        updateScrollBar();
        viewport()->update();
    }
}

// The scroll bar counts lines: its value is the line at the top, its end the view at the end.
void Console::updateScrollBar()
{
    const QScopedValueRollback<bool> own(settingScrollBar, true);
    QScrollBar *bar = verticalScrollBar();
    const int last = int(view.topLineAtEnd() - store.firstLine());
    const int top = view.isAtEnd()
            ? last
            : int(std::min<qint64>(firstLineInView() - store.firstLine(), last));
    bar->setRange(0, last);
    bar->setPageStep(view.rowsPerPage());
    bar->setValue(top);
    emit viewChanged();
}

// The slider was dragged or set: the line it stands for goes to the top, and the bar's end is the
// view at the end.
void Console::scrollContentsBy(int, int)
{
    if (settingScrollBar)
        return;
    QScrollBar *bar = verticalScrollBar();
    if (bar->value() >= bar->maximum())
        view.showEnd();
    else
        view.showLineAtTop(store.firstLine() + bar->value());
    userScrolled();
}

void Console::wheelEvent(QWheelEvent *event)
{
    event->accept();
    wheelRemainder += event->angleDelta().y();
    const int notches = wheelRemainder / 120;
    wheelRemainder %= 120;
    if (notches == 0)
        return;
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl and the wheel make the console's text larger or smaller, as in a text viewer.
        QFont larger = font();
        larger.setPointSizeF(std::max(larger.pointSizeF() + notches, 1.0));
        setFont(larger);
        return;
    }
    view.scrollRows(-notches * QApplication::wheelScrollLines());
    userScrolled();
}

void Console::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    find->layOut();
}

// Narrower, the lines wrap into more rows and the end drops below the view; shorter, the view
// shows fewer rows from the same top. A console that follows keeps the end in view, so that no
// frame in the middle of the user's resizing shows it anywhere else.
bool Console::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        layouts.setWidth(viewport()->width());
        view.setHeight(viewport()->height());
        view.layoutsChanged();
        if (following && !viewHeld())
            view.showEnd();
        updateScrollBar();
        emit screenSizeChanged();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

int Console::columns() const
{
    return std::max(int((viewport()->width() - 2 * LineLayouts::margin) / widestCharacter), 1);
}

// On another screen the font may be drawn at another size.
bool Console::event(QEvent *event)
{
    const bool handled = QAbstractScrollArea::event(event);
    if (event->type() == QEvent::ScreenChangeInternal)
        takeFont();
    return handled;
}

void Console::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        styles.setPalette(palette());
        layouts.forgetAll();
    } else if (event->type() == QEvent::FontChange) {
        takeFont();
        return;
    } else {
        return;
    }
    view.layoutsChanged();
    if (following && !viewHeld())
        view.showEnd();
    updateScrollBar();
    viewport()->update();
}

// The text is laid out anew in the console's font of the moment.
void Console::takeFont()
{
    layouts.setFont(font());
    const QFontMetricsF metrics(font());
    widestCharacter = 1;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        widestCharacter = std::max(widestCharacter, metrics.horizontalAdvance(QChar(c)));
    view.layoutsChanged();
    if (following && !viewHeld())
        view.showEnd();
    updateScrollBar();
    viewport()->update();
    emit screenSizeChanged();
}
