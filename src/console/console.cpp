#include "console/console.h"

#include "console/findbar.h"
#include "console/textsearch.h"
#include "console/warning.h"
#include "log/consolelog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <cstring>

#include <utility>

namespace {

constexpr int maxKeptFormats = 64;

// What the console's text costs in memory, as it is counted for the budget: about what a
// character, a line and a change of colour take in the document and its layout.
constexpr qint64 characterCost = 4;
constexpr qint64 lineCost = 150;
constexpr qint64 styleChangeCost = 350;

constexpr int maxDistinctStyles = 4096;

// What a line costs as the budget counts it: its characters, the line itself, and each stretch
// of it in a look of the device's. Lines are counted the same way when they come and when they
// go, so that the count never drifts from what the console holds.
qint64 costOf(const QTextBlock &block)
{
    // The first line's own format is the plain one, the document's first. Formats are compared
    // by their number: making each one to compare it was a good part of what dropping cost.
    const int plain = block.document()->firstBlock().charFormatIndex();
    qint64 styled = 0;
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
        styled += fragment.fragment().charFormatIndex() != plain;
    return characterCost * (block.length() - 1) + lineCost + styleChangeCost * styled;
}

// The nearest of the colours of xterm's 6x6x6 cube and its 24 greys.
quint32 nearestOf256(quint32 colour)
{
    if (colour == 0)
        return 0;
    constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    const auto nearestLevel = [&](int value) {
        int best = 0;
        for (int i = 1; i < 6; ++i) {
            if (qAbs(levels[i] - value) < qAbs(levels[best] - value))
                best = i;
        }
        return levels[best];
    };
    const int red = int(colour >> 16 & 0xFF);
    const int green = int(colour >> 8 & 0xFF);
    const int blue = int(colour & 0xFF);
    const int cubeRed = nearestLevel(red);
    const int cubeGreen = nearestLevel(green);
    const int cubeBlue = nearestLevel(blue);
    const int grey = std::clamp((red + green + blue) / 3 - 8 + 5, 0, 239) / 10 * 10 + 8;
    const auto distance = [&](int r, int g, int b) {
        return (r - red) * (r - red) + (g - green) * (g - green) + (b - blue) * (b - blue);
    };
    const bool cubeNearer = distance(cubeRed, cubeGreen, cubeBlue) <= distance(grey, grey, grey);
    const quint32 rgb = cubeNearer
            ? quint32(cubeRed) << 16 | quint32(cubeGreen) << 8 | quint32(cubeBlue)
            : quint32(grey) << 16 | quint32(grey) << 8 | quint32(grey);
    return TextStyle::namedColour | rgb;
}

// Where a stretch of text whose look depends on the console's colours keeps the device's style,
// so that it can be drawn again when the console changes colours.
enum StyleProperty {
    ForegroundProperty = QTextFormat::UserProperty,
    BackgroundProperty,
    AttributesProperty,
};

QColor colourOf(quint32 named)
{
    return {QRgb(named & 0xFFFFFF)};
}

// Whether text in this colour would hardly show on that background.
bool looksLike(quint32 named, const QColor &background)
{
    const QColor colour = colourOf(named);
    constexpr int nearby = 48;
    return qAbs(colour.red() - background.red()) < nearby
            && qAbs(colour.green() - background.green()) < nearby
            && qAbs(colour.blue() - background.blue()) < nearby;
}

// A colour the device named for text on the console's own background that would hardly show
// there, black on the black console or white on the white one, gives way to the console's text
// colour: nothing the device sent may become invisible.
quint32 visibleForeground(const TextStyle &style, const QPalette &console)
{
    if (style.foreground != 0 && style.background == 0
            && looksLike(style.foreground, console.color(QPalette::Base)))
        return 0;
    return style.foreground;
}

// How the device's style is drawn on a console with the given colours. The console's own colours
// are left unset where they can be, so that they follow the console when it changes colours. The
// console's text colour on a background the device named that looks like it would not show
// either, so such text is drawn in the console's background colour.
QTextCharFormat formatFor(const TextStyle &style, const QPalette &console)
{
    QTextCharFormat format;
    const QColor &base = console.color(QPalette::Base);
    const QColor &text = console.color(QPalette::Text);
    const quint32 foreground = visibleForeground(style, console);
    const bool hidesText = style.background != 0 && looksLike(style.background, text);
    if (style.inverse) {
        format.setForeground(style.background != 0 ? colourOf(style.background) : base);
        if (foreground != 0)
            format.setBackground(colourOf(foreground));
        else
            format.setBackground(hidesText ? base : text);
    } else {
        if (foreground != 0)
            format.setForeground(colourOf(foreground));
        else if (hidesText)
            format.setForeground(base);
        if (style.background != 0)
            format.setBackground(colourOf(style.background));
    }
    if (style.underline)
        format.setFontUnderline(true);
    return format;
}

TextStyle styleOf(const QTextCharFormat &format)
{
    TextStyle style;
    style.foreground = format.property(ForegroundProperty).toUInt();
    style.background = format.property(BackgroundProperty).toUInt();
    const uint attributes = format.property(AttributesProperty).toUInt();
    style.underline = (attributes & 1) != 0;
    style.inverse = (attributes & 2) != 0;
    return style;
}

} // namespace

class Console::OwnSelection
{
public:
    explicit OwnSelection(Console *console)
        : console(console)
    {
        ++console->ownSelections;
    }
    ~OwnSelection() { --console->ownSelections; }
    OwnSelection(const OwnSelection &) = delete;
    OwnSelection &operator=(const OwnSelection &) = delete;

private:
    Console *console;
};

Console::Console(QWidget *parent)
    : QPlainTextEdit(parent)
    , finder(new TextSearch(document(), this))
    , linkLog(new ConsoleLog(this))
    , memoryUsed(costOf(document()->firstBlock()))
{
    QScrollBar *bar = verticalScrollBar();
    followLater.setSingleShot(true);
    connect(&followLater, &QTimer::timeout, this, [this] {
        if (following && !viewHeld())
            showEnd();
    });
    // The user moves the view with the wheel, the scroll bar and the scrolling keys, all of which
    // act on the scroll bar; the position the action sets is where the view goes.
    connect(bar, &QAbstractSlider::actionTriggered, this,
            [this] { userScrolled(verticalScrollBar()->sliderPosition()); });
    // Lines laid out anew (after a change of font or width, or seen for the first time) can move
    // the end of the text out of view without the user; a console that follows takes it back.
    connect(bar, &QAbstractSlider::rangeChanged, this, &Console::keepFollowing);
    connect(bar, &QAbstractSlider::valueChanged, this, &Console::keepFollowing);
    connect(bar, &QAbstractSlider::sliderReleased, this, &Console::keepFollowing);
    connect(bar, &QAbstractSlider::sliderPressed, this, &Console::takeViewFromSearch);
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] {
        if (ownSelections == 0 && textCursor().hasSelection())
            following = false;
    });

    connect(finder, &TextSearch::currentChanged, this, &Console::showCount);
    connect(finder, &TextSearch::countChanged, this, &Console::showCount);
    connect(finder, &TextSearch::found, this, &Console::showMatch);
    highlightLater.setSingleShot(true);
    connect(&highlightLater, &QTimer::timeout, this, &Console::highlightMatchesInView);
    // The view moved or its text changed: what is in view is highlighted afresh.
    connect(this, &QPlainTextEdit::updateRequest, this, [this] {
        if (searchBar && searchBar->isVisible() && !highlightLater.isActive())
            highlightLater.start(0);
    });
}

// The notices go to whichever widget the window places them in; one never placed is the console's.
Console::~Console()
{
    if (dropNotice && !dropNotice->parent())
        delete dropNotice;
}

void Console::setColourSchemes(const QPalette &normal, const QPalette &black)
{
    normalPalette = normal;
    blackPalette = black;
}

void Console::clearText()
{
    const OwnSelection own(this);
    linkLog->endLine();
    clear();
    stylesGiven.clear();
    memoryUsed = costOf(document()->firstBlock());
    droppedLines = 0;
    showDropped();
    hasPaletteStyles = false;
    following = true;
    searchFrom = QTextCursor();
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

bool Console::atEnd() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

// Scrolls to the end, leaving the text cursor where the user clicked last.
void Console::showEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Looked at once the event at hand is done, when the lines have their new layout.
void Console::keepFollowing()
{
    if (following && !followLater.isActive())
        followLater.start(0);
}

// The user moved the view: it follows the text from now on if it goes to the end, with nothing
// selected, and otherwise stays where the user put it.
void Console::userScrolled(int to)
{
    following = !textCursor().hasSelection() && to >= verticalScrollBar()->maximum();
}

// Text goes in at the end, after what the device rewrote of the line it is writing, the last one.
// While the console follows, the view shows the end after it; otherwise the view and the
// selection stay exactly as they are.
void Console::addText(const ConsoleText &text)
{
    const OwnSelection own(this);
    QScrollBar *bar = verticalScrollBar();
    const bool showTheEnd = following && !viewHeld();
    // Where the selection is, and the view: the view is held by a cursor on its first line, which
    // stays on its text when the oldest lines go.
    const QTextCursor before = textCursor();
    int anchor = before.anchor();
    int position = before.position();
    QTextCursor top(firstVisibleBlock());
    top.setKeepPositionOnInsert(true);
    const int lineInTop = bar->value() - firstVisibleBlock().firstLineNumber();

    const QTextBlock last = document()->lastBlock();
    const bool rewrites = text.keep >= 0 && text.keep < last.length() - 1;
    const bool plain = text.changes.isEmpty() && !rewrites;
    const qint64 lines = text.text.count(QLatin1Char('\n'));
    const qint64 added = characterCost * (text.text.size() - lines) + lineCost * lines
            + styleChangeCost * text.changes.size();
    const auto makeRoom = [&](qint64 room) {
        if (memoryUsed + room <= memoryBudget)
            return;
        // A selection goes with its text.
        const int dropped = dropOldestLines(room);
        anchor = std::max(anchor - dropped, 0);
        position = std::max(position - dropped, 0);
    };
    // Room is made before the text goes in: each change to the document may have Qt compact its
    // whole text store, and one right after another would compact it twice.
    makeRoom(added);
    if (rewrites) {
        // A selection on text the device rewrites goes, as a terminal's does.
        const int cut = last.position() + text.keep;
        if (std::max(anchor, position) > cut)
            anchor = position = std::min(position, cut);
    }
    // Plain text adds plain stretches only, which cost what their characters and lines do; any
    // other change has the lines it touched counted afresh.
    if (plain)
        memoryUsed += added;
    else
        memoryUsed -= costOf(last);

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Each stretch goes in with its own format: a cursor would carry the format of the text before
    // it on. Stretches in one edit block make one layout pass.
    if (plain) {
        end.insertText(text.text, QTextCharFormat());
    } else {
        end.beginEditBlock();
        if (rewrites) {
            end.setPosition(last.position() + text.keep, QTextCursor::KeepAnchor);
            end.removeSelectedText();
        }
        text.forEachStretch([&](QStringView piece, const TextStyle &style) {
            end.insertText(piece.toString(), formatOf(style));
        });
        end.endEditBlock();
        for (QTextBlock block = last; block.isValid(); block = block.next())
            memoryUsed += costOf(block);
    }
    // A colour that runs over several lines costs more than was made room for, and a read larger
    // than all the room there is goes in whole before it can be made.
    makeRoom(0);

    linkLog->add(text);
    if (showTheEnd) {
        moveCursor(QTextCursor::End);
        showEnd();
        return;
    }
    // A selection or a click that reached the end would have moved on with the text.
    if (textCursor().anchor() != anchor || textCursor().position() != position) {
        QTextCursor kept = textCursor();
        kept.setPosition(anchor);
        kept.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(kept);
    }
    bar->setValue(top.block().firstLineNumber() + lineInTop);
}

void Console::setMemoryBudget(qint64 bytes)
{
    memoryBudget = bytes;
}

// The oldest lines go to make room for what is to come, and a thirty-second of the budget more
// (8 MB), so that this is done once in a while rather than at every read: each removal may have Qt
// compact the whole text it keeps. Removing the 8 MB takes some tens of milliseconds. Only the
// lines that go are looked at, whatever the console holds. Returns the characters that went.
int Console::dropOldestLines(qint64 room)
{
    const qint64 target = memoryBudget - memoryBudget / 32 - room;
    const QTextBlock last = document()->lastBlock();
    QTextBlock block = document()->begin();
    qint64 freed = 0;
    int lines = 0;
    for (; memoryUsed - freed > target && block != last; block = block.next()) {
        freed += costOf(block);
        ++lines;
    }
    if (lines == 0)
        return 0;
    const int characters = block.position();
    QTextCursor oldest(document());
    oldest.setPosition(characters, QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
    memoryUsed -= freed;
    droppedLines += lines;
    showDropped();
    return characters;
}

void Console::showDropped()
{
    if (!dropNotice) {
        dropNotice = new QLabel(tr("Oldest text dropped"));
        dropNotice->setObjectName(QStringLiteral("droppedNotice"));
    }
    dropNotice->setVisible(droppedLines > 0);
    const QString where = linkLog->isEnabled()
            ? tr("The log has every line of the device's: %1").arg(linkLog->folder())
            : tr("Keep a Log is off, so they are not kept anywhere.");
    dropNotice->setToolTip(tr("%L1 of the oldest lines went to keep the console within its "
                              "memory.\n%2")
                                   .arg(droppedLines)
                                   .arg(where));
}

QLabel *Console::droppedNotice()
{
    if (!dropNotice)
        showDropped();
    return dropNotice;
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
        if (!searchBar || !searchBar->isVisible())
            openFind();
        else if (modifiers == Qt::ShiftModifier)
            finder->previous();
        else
            finder->next();
        matchAsked = true;
        return true;
    }
    if (modifiers != Qt::ShiftModifier)
        return false;
    // The keys move the scroll bar's slider, as a drag of it does; a page is the lines the view
    // shows whole, so that a page up and a page down come back to the same place.
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageUp:
        bar->setSliderPosition(bar->value() - bar->pageStep());
        return true;
    case Qt::Key_PageDown:
        bar->setSliderPosition(bar->value() + bar->pageStep());
        return true;
    case Qt::Key_Home:
        bar->setSliderPosition(0);
        return true;
    case Qt::Key_End: {
        // Back to the live end: the selection goes, and the console follows the device again.
        const OwnSelection own(this);
        following = true;
        moveCursor(QTextCursor::End);
        showEnd();
        return true;
    }
    default:
        return false;
    }
}

void Console::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        formats.clear();
        if (hasPaletteStyles)
            restyle();
    }
}

// Narrower, the lines wrap into more lines of the view and the end drops below it; shorter, the
// view shows fewer lines from the same top. A console that follows would take the end back into
// view once the lines are laid out anew; taken back here, no frame in the middle of the user's
// resizing shows it anywhere else.
void Console::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    layOutFindBar();
    if (following && !viewHeld())
        showEnd();
}

void Console::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        buttonHeld = true;
        followingAtPress = following;
        takeViewFromSearch();
        // The release may go elsewhere: to a menu opened meanwhile, or to another widget.
        qApp->installEventFilter(this);
    }
    QPlainTextEdit::mousePressEvent(event);
}

void Console::mouseReleaseEvent(QMouseEvent *event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        buttonReleased();
}

bool Console::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched != viewport()
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        buttonReleased();
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

// A click that selected nothing leaves following as it was before the press, or starts it where
// the view shows the end; a drag that selected text stops it.
void Console::buttonReleased()
{
    qApp->removeEventFilter(this);
    if (!std::exchange(buttonHeld, false))
        return;
    if (textCursor().hasSelection()) {
        following = false;
        return;
    }
    following = followingAtPress || atEnd();
    if (following)
        showEnd();
}

// Whether the style is drawn differently in the two colour schemes.
bool Console::dependsOnPalette(const TextStyle &style) const
{
    return !style.isPlain() && formatFor(style, normalPalette) != formatFor(style, blackPalette);
}

// A device uses a few styles over and over, so their formats are kept, for the console's colours
// of the moment; one that sets a new colour for every character gets no more than a few kept.
// The document keeps every format it was given as long as it lives, also once the text in it has
// gone, so a device that gave each character a colour of its own would make it grow without end.
// Past maxDistinctStyles styles, the colours of new ones go to the nearest of xterm's 256.
TextStyle Console::boundedStyle(const TextStyle &style)
{
    if (stylesGiven.contains(style))
        return style;
    if (stylesGiven.size() < maxDistinctStyles) {
        stylesGiven.insert(style);
        return style;
    }
    TextStyle coarse = style;
    coarse.foreground = nearestOf256(style.foreground);
    coarse.background = nearestOf256(style.background);
    return coarse;
}

QTextCharFormat Console::formatOf(const TextStyle &deviceStyle)
{
    const TextStyle style = boundedStyle(deviceStyle);
    auto known = formats.constFind(style);
    if (known == formats.constEnd()) {
        QTextCharFormat format = formatFor(style, palette());
        if (dependsOnPalette(style)) {
            format.setProperty(ForegroundProperty, style.foreground);
            format.setProperty(BackgroundProperty, style.background);
            format.setProperty(
                    AttributesProperty, uint(style.underline) | uint(style.inverse) << 1);
        }
        if (formats.size() >= maxKeptFormats)
            formats.clear();
        known = formats.insert(style, format);
    }
    if (known->hasProperty(AttributesProperty))
        hasPaletteStyles = true;
    return *known;
}

// Draws again, in the console's new colours, the text whose look depends on them. Only such
// text is touched, and only when the console holds some.
void Console::restyle()
{
    struct Stretch
    {
        int position;
        int length;
        TextStyle style;
    };
    QVector<Stretch> stretches;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.hasProperty(AttributesProperty)) {
                stretches.append({fragment.fragment().position(), fragment.fragment().length(),
                        styleOf(format)});
            }
        }
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (const Stretch &stretch : std::as_const(stretches)) {
        cursor.setPosition(stretch.position);
        cursor.setPosition(stretch.position + stretch.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(formatOf(stretch.style));
    }
    cursor.endEditBlock();
}

void Console::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The standard menu names the usual shortcuts, but here Ctrl+C and Ctrl+A go to the device.
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        const QString label = action->text().section(QLatin1Char('\t'), 0, 0);
        if (action->objectName() == QLatin1String("edit-copy"))
            action->setText(label + QStringLiteral("\tCtrl+Shift+C"));
        else if (action->objectName() == QLatin1String("select-all"))
            action->setText(label);
    }
    menu->addSeparator();
    menu->addAction(tr("&Find\u2026\tCtrl+Shift+F"), this, &Console::openFind);
    menu->addAction(tr("&Save As\u2026"), this, &Console::saveAs);
    menu->addSeparator();
    QAction *keepLog = menu->addAction(tr("Keep a &Log"));
    keepLog->setCheckable(true);
    keepLog->setChecked(linkLog->isEnabled());
    connect(keepLog, &QAction::toggled, linkLog, &ConsoleLog::setEnabled);
    connect(keepLog, &QAction::toggled, this, &Console::showDropped); // where dropped text is
    menu->addAction(tr("Open &Log Folder"), this, &Console::openLogFolder);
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
        for (QTextBlock line = document()->begin(); line.isValid(); line = line.next()) {
            if (line != document()->begin())
                file.write("\n", 1);
            file.write(line.text().toUtf8());
        }
        if (file.commit())
            return;
    }
    showWarning(this,
            tr("The console could not be saved to %1: %2.")
                    .arg(QDir::toNativeSeparators(path), file.errorString()));
}

void Console::openFind()
{
    if (!searchBar) {
        searchBar = new FindBar(this);
        connect(searchBar, &FindBar::queryChanged, this, &Console::search);
        connect(searchBar, &FindBar::nextRequested, this, [this] {
            matchAsked = true;
            finder->next();
        });
        connect(searchBar, &FindBar::previousRequested, this, [this] {
            matchAsked = true;
            finder->previous();
        });
        connect(searchBar, &FindBar::closeRequested, this, &Console::closeFind);
        connect(finder, &TextSearch::wrappedToBottom, searchBar, &FindBar::showWrappedToBottom);
        connect(finder, &TextSearch::wrappedToTop, searchBar, &FindBar::showWrappedToTop);
        connect(finder, &TextSearch::invalidPattern, searchBar, &FindBar::showInvalidPattern);
    }
    searchFrom = QTextCursor();
    searchBar->show();
    layOutFindBar();
    searchBar->focusQuery();
    search();
}

// The keyboard goes back to the device; the match found stays selected.
void Console::closeFind()
{
    if (!searchBar)
        return;
    searchBar->hide();
    finder->start({}, 0);
    highlighted.clear();
    setExtraSelections({});
    layOutFindBar();
    setFocus();
}

// Where each change of the query searches from. While the console follows, that is the newest
// text, wherever it is by then; once it no longer does, the start is held on its text, which
// newer text does not push on and the oldest lines going do not pull back.
int Console::searchOrigin()
{
    if (following || searchFrom.isNull()) {
        searchFrom = QTextCursor(document());
        searchFrom.setPosition(searchStart());
        searchFrom.setKeepPositionOnInsert(true);
    }
    return searchFrom.position();
}

int Console::searchStart() const
{
    if (following)
        return document()->characterCount() - 1;
    const QTextCursor selected = textCursor();
    if (selected.hasSelection())
        return selected.selectionStart();
    const QTextBlock lastInView = cursorForPosition(QPoint(0, viewport()->height() - 1)).block();
    return lastInView.position() + lastInView.length() - 1;
}

void Console::search()
{
    matchAsked = true;
    finder->start({searchBar->text(), searchBar->matchCase(), searchBar->regularExpression()},
            searchOrigin());
    showCount();
    highlightMatchesInView();
}

// A press on the text or on the slider is the user taking the view over: a match still being
// looked for is not shown when it comes, during the press or after it. The bar counts it, and the
// steps go on from it.
void Console::takeViewFromSearch()
{
    matchAsked = false;
}

// The match asked for becomes the selection, in view: Ctrl+Shift+C copies it, and the console
// holds the view on it while the device goes on talking.
void Console::showMatch(int position, int length)
{
    if (!std::exchange(matchAsked, false) || position < 0)
        return;
    QTextCursor match(document());
    match.setPosition(position);
    match.setPosition(position + length, QTextCursor::KeepAnchor);
    following = false;
    setTextCursor(match);
    centerCursor();
    highlightMatchesInView();
}

void Console::showCount()
{
    if (searchBar)
        searchBar->showCount(finder->currentIndex(), finder->total(), finder->isComplete());
}

// Only what is in view is looked at: a screenful, whatever the console holds.
void Console::highlightMatchesInView()
{
    QVector<QPair<int, int>> inView;
    if (searchBar && searchBar->isVisible()) {
        const int from = cursorForPosition(QPoint(0, 0)).block().position();
        const QTextBlock last = cursorForPosition(QPoint(0, viewport()->height() - 1)).block();
        const auto matches = finder->matchesIn(from, last.position() + last.length());
        for (const TextSearch::Match &match : matches)
            inView.append({match.position, match.length});
    }
    if (inView == highlighted)
        return;
    highlighted = inView;
    QList<QTextEdit::ExtraSelection> selections;
    QColor mark(255, 200, 0, 110); // a wash of amber that lets the text's own colours through
    for (const auto &[position, length] : std::as_const(highlighted)) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(position);
        selection.cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        selection.format.setBackground(mark);
        selections.append(selection);
    }
    setExtraSelections(selections);
}

// The bar stands under the text, the view shortened by its height.
void Console::layOutFindBar()
{
    const bool open = searchBar && searchBar->isVisible();
    const int height = open ? searchBar->sizeHint().height() : 0;
    setViewportMargins(0, 0, 0, height);
    if (open) {
        const QRect view = viewport()->geometry();
        searchBar->setGeometry(view.left(), view.bottom() + 1, view.width(), height);
    }
}

void Console::linkStarted()
{
    linkLog->linkStarted(document()->lastBlock().text());
}

void Console::linkEnded()
{
    linkLog->linkEnded();
}

QLabel *Console::logNotice()
{
    return linkLog->notice();
}

// Made if it is not there yet, so that the file manager has something to show.
void Console::openLogFolder()
{
    QByteArray failedAt;
    const int error = makeLogFolders(QFile::encodeName(linkLog->folder()), &failedAt);
    if (error != 0) {
        showWarning(this,
                tr("The log folder %1 cannot be made: %2.")
                        .arg(QFile::decodeName(failedAt), QString::fromLocal8Bit(strerror(error))));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(linkLog->folder())))
        showWarning(this, tr("No program opened the log folder %1.").arg(linkLog->folder()));
}
