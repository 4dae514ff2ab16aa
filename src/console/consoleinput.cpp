// The console's drawing, and what the user's hands do in it: the mouse, its own keys, its menu.
#include "console/console.h"

#include "console/consolefind.h"
#include "console/warning.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <utility>

namespace {

// A wash of amber over the matches found, which lets the text's own colours through.
const QColor matchWash(255, 200, 0, 110);

// How often a selection dragged past the view's top or bottom scrolls it by a row.
constexpr int dragScrollMs = 50;

// The word at the column, as a double click takes it: from the boundary before it to the one
// after it.
QPair<int, int> wordAround(QStringView line, int column)
{
    const QString text = line.toString();
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(column);
    int start = column;
    if (!words.isAtBoundary() || !(words.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
        start = int(words.toPreviousBoundary());
    words.setPosition(column);
    int end = int(words.toNextBoundary());
    return {std::max(start, 0), end < 0 ? int(text.size()) : end};
}

} // namespace

void Console::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    QTextCharFormat match;
    match.setBackground(matchWash);
    const TextPosition from = selectionStart();
    const TextPosition to = selectionEnd();

    const QRect clip = event->rect();
    for (const ViewPlacement::Placed &item : view.lines()) {
        if (item.y + item.height < clip.top() || item.y > clip.bottom())
            continue;
        QVector<QTextLayout::FormatRange> over;
        for (const auto &[at, length] : std::as_const(washed)) {
            if (at.line == item.line)
                over.append({at.column, length, match});
        }
        if (hasSelection() && from.line <= item.line && to.line >= item.line) {
            const int start = from.line == item.line ? from.column : 0;
            // A selection that goes on past the line's end takes in its line break.
            const int end = to.line == item.line ? to.column : store.length(item.line) + 1;
            over.append({start, end - start, selected});
        }
        layouts.draw(&painter, item.line, item.y, over, clip);
    }
}

void Console::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    buttonHeld = true;
    followingAtPress = following;
    emit viewTakenByUser();
    // The release may go elsewhere: to a menu opened meanwhile, or to another widget.
    qApp->installEventFilter(this);
    const TextPosition at = positionAt(event->pos());
    if (tripleClick.isActive()
            && (event->pos() - lastPress).manhattanLength() < QApplication::startDragDistance()) {
        selectBy = Unit::Line;
        unitStart = {at.line, 0};
        unitEnd = {at.line, store.length(at.line)};
        setSelection(unitStart, unitEnd);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        selectBy = Unit::Character;
        setSelection(anchor, at);
    } else {
        selectBy = Unit::Character;
        setSelection(at, at);
    }
    tripleClick.stop();
    lastPress = event->pos();
}

void Console::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    buttonHeld = true;
    followingAtPress = following;
    emit viewTakenByUser();
    qApp->installEventFilter(this);
    const TextPosition at = positionAt(event->pos());
    const auto [start, end] = wordAround(store.text(at.line), at.column);
    selectBy = Unit::Word;
    unitStart = {at.line, start};
    unitEnd = {at.line, end};
    setSelection(unitStart, unitEnd);
    tripleClick.start(QApplication::doubleClickInterval(), this);
    lastPress = event->pos();
}

void Console::mouseMoveEvent(QMouseEvent *event)
{
    if (!buttonHeld || !(event->buttons() & Qt::LeftButton))
        return;
    lastDragPoint = event->pos();
    extendSelectionTo(lastDragPoint);
    const bool outside = lastDragPoint.y() < 0 || lastDragPoint.y() >= viewport()->height();
    if (outside && !dragScroll.isActive())
        dragScroll.start(dragScrollMs, this);
    else if (!outside)
        dragScroll.stop();
}

// A selection begun with a double or triple click grows by whole words or lines.
void Console::extendSelectionTo(const QPoint &point)
{
    const TextPosition at = positionAt(point);
    if (selectBy == Unit::Character) {
        setSelection(anchor, at);
        return;
    }
    TextPosition start = at;
    TextPosition end = at;
    if (selectBy == Unit::Word) {
        const auto [wordStart, wordEnd] = wordAround(store.text(at.line), at.column);
        start.column = wordStart;
        end.column = wordEnd;
    } else {
        start.column = 0;
        end.column = store.length(at.line);
    }
    if (at < unitStart)
        setSelection(unitEnd, start);
    else
        setSelection(unitStart, std::max(end, unitEnd));
}

void Console::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == tripleClick.timerId()) {
        tripleClick.stop();
        return;
    }
    if (event->timerId() != dragScroll.timerId())
        return QAbstractScrollArea::timerEvent(event);
    if (!buttonHeld || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        dragScroll.stop();
        return;
    }
    view.scrollRows(lastDragPoint.y() < 0 ? -1 : 1);
    extendSelectionTo(lastDragPoint);
    userScrolled();
}

void Console::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    dragScroll.stop();
    // A selection made with the mouse is the X11 primary selection, as in any text view.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
    buttonReleased();
}

bool Console::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched != viewport()
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        dragScroll.stop();
        buttonReleased();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// A click that selected nothing leaves following as it was before the press, or starts it where
// the view shows the end; a drag that selected text stops it.
void Console::buttonReleased()
{
    qApp->removeEventFilter(this);
    if (!std::exchange(buttonHeld, false))
        return;
    if (hasSelection()) {
        following = false;
        return;
    }
    following = followingAtPress || view.isAtEnd();
    followIfAtEnd();
}

// Every key is the device's: the window sends it there. The view's own scrolling keys are not to
// move it meanwhile.
void Console::keyPressEvent(QKeyEvent *event)
{
    event->ignore();
}

// The few keys that work the console instead of going to the device, as in a terminal: with
// Shift they scroll, with Ctrl and Shift they copy. Everything else is the device's, Ctrl+C
// included.
bool Console::runKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_C) {
        copy();
        return true;
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_F) {
        openFind();
        return true;
    }
    // F3 opens the bar with what was looked for last, and steps on when it is open.
    if (event->key() == Qt::Key_F3
            && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
        find->stepOrOpen(modifiers == Qt::ShiftModifier);
        return true;
    }
    if (modifiers != Qt::ShiftModifier)
        return false;
    // A page is the rows the view shows whole, so that a page up and a page down come back to
    // the same place.
    const int page = view.rowsPerPage();
    switch (event->key()) {
    case Qt::Key_PageUp:
        view.scrollRows(-page);
        break;
    case Qt::Key_PageDown:
        view.scrollRows(page);
        break;
    case Qt::Key_Home:
        view.showTop();
        break;
    case Qt::Key_End:
        // Back to the live end: the selection goes, and the console follows the device again.
        setSelection(store.end(), store.end());
        view.showEnd();
        break;
    default:
        return false;
    }
    userScrolled();
    return true;
}

void Console::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The usual shortcuts are not named: here Ctrl+C and Ctrl+A go to the device.
    QAction *copyAction
            = menu->addAction(tr("&Copy") + QStringLiteral("\tCtrl+Shift+C"), this, &Console::copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setEnabled(hasSelection());
    QAction *selectAllAction = menu->addAction(tr("Select All"), this, &Console::selectAll);
    selectAllAction->setObjectName(QStringLiteral("select-all"));
    selectAllAction->setEnabled(store.characterCount() > 0);
    menu->addSeparator();
    menu->addAction(tr("&Find\u2026\tCtrl+Shift+F"), this, &Console::openFind);
    menu->addAction(tr("&Save As\u2026"), this, &Console::saveAs);
    if (!extraActions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extraActions);
    }
    menu->popup(event->globalPos());
}

// The dialog does not block: the device's text keeps coming in while the user picks a file.
void Console::saveAs()
{
    auto *dialog = new QFileDialog(this, tr("Save Console As"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(saveDirectory.isEmpty() ? QDir::homePath() : saveDirectory);
    dialog->selectFile(QDateTime::currentDateTime().toString(
            QStringLiteral("'vesk-debug-'yyyyMMdd-HHmmss'.txt'")));
    connect(dialog, &QFileDialog::fileSelected, this, &Console::save);
    dialog->open();
}

// Writes the console's text as UTF-8 with a line feed between lines. The file is written under a
// temporary name and renamed when complete, so a failure never leaves half a file behind.
void Console::save(const QString &path)
{
    saveDirectory = QFileInfo(path).absolutePath();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
            if (line != store.firstLine())
                file.write("\n", 1);
            file.write(store.text(line).toUtf8());
        }
        if (file.commit())
            return;
    }
    showWarning(this,
            tr("The console could not be saved to %1: %2.")
                    .arg(QDir::toNativeSeparators(path), file.errorString()));
}
