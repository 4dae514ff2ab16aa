// The console's view of its text: which lines it shows, scrolling and following the end, the
// scroll bar, and the size and font the text is laid out in.
#include "console/console.h"

#include "console/consolefind.h"

#include <QApplication>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>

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
    return columnsFor(viewport()->width());
}

int Console::columnsFor(int width) const
{
    return std::max(int((width - 2 * LineLayouts::margin) / widestCharacter), 1);
}

QSize Console::screenSizeFor(const QSize &viewportSize) const
{
    return {columnsFor(viewportSize.width()), view.rowsFor(viewportSize.height())};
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
