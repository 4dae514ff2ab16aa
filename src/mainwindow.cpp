#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

#include <utility>

#include <poll.h>
#include <unistd.h>

namespace {

const QString deviceDescription = QStringLiteral("Vesk Virtual Com Port");
constexpr int tickIntervalMs = 100;
constexpr qint32 baudRate = 110;
constexpr qint64 separatorThresholdMs = 250;
constexpr int maxKeptFormats = 64;
constexpr qint64 readBudgetBytes = qint64(64) * 1024;
constexpr qint64 readBudgetMs = 4;
// What may wait to be sent while the device does not read: a key that no longer fits is dropped,
// a paste that does not fit is refused whole.
constexpr qint64 maxWaitingBytes = qint64(1) << 20;

// The separator goes into the console in one insert with the text after it. Its closing carriage
// return would make one line break with a line feed that starts that text, and the device's empty
// line would be lost; a line feed ends the separator's line the same way without merging.
QString separatorLine(const QDateTime &when)
{
    const QString rule(25, QLatin1Char('_'));
    return QLatin1Char('\r') + rule + when.time().toString(Qt::ISODateWithMs) + rule
            + QLatin1Char('\n');
}

// A read or write that fails on an open tty means the device behind it is gone. Qt reports an
// unplugged device as a resource error on some systems and as a read error on others, and after a
// read error it keeps polling the dead descriptor, so both end the link.
bool meansDeviceLost(QSerialPort::SerialPortError error)
{
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError
            || error == QSerialPort::WriteError;
}

// Whether the tty takes bytes now. Qt reports a write that finds the tty full (EAGAIN) as the
// same resource error as a dead device (EIO), so bytes are handed over directly only when the tty
// has room; otherwise Qt's write notifier sends them once the device reads again.
bool takesBytesNow(const QSerialPort &port)
{
    pollfd p{port.handle(), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// Why a listed port could not be opened, for the status bar's tooltip. Qt reports a port that
// another program holds (by its lock file, or by the exclusive mode a terminal program sets) as a
// permission error, just as a missing permission on the node; access() tells the two apart without
// opening the node again.
QString whyNotOpened(const QSerialPort &port, const QString &node)
{
    QString reason = port.errorString();
    if (port.error() == QSerialPort::PermissionError
            && ::access(QFile::encodeName(node).constData(), R_OK | W_OK) == 0)
        reason = MainWindow::tr("in use by another program");
    return MainWindow::tr("%1: %2\nSee Troubleshooting in the README or in man vesk-debug.")
            .arg(node, reason);
}

// A USB device that is pulled hangs its tty up: reads then return nothing. Qt 5.15 and 6.4 report
// that as a read error, but later Qt versions take a read of nothing for no data and report no
// error, so the hang-up is also looked for directly.
bool hungUp(const QSerialPort &port)
{
    pollfd p{port.handle(), 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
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

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(new SystemPortList, parent)
{
    portList->setParent(this);
}

MainWindow::MainWindow(PortList *ports, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , portList(ports)
{
    connect(portList, &PortList::changed, this, &MainWindow::portListChanged);
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vesk Debug"));
    lastSeparatorTime = QDateTime::currentDateTime();
    startTimer(tickIntervalMs, Qt::CoarseTimer);
    setupAppearance();

    ui->textEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ui->textEdit, &QWidget::customContextMenuRequested, this, &MainWindow::showConsoleMenu);

    // The window is a terminal: every key goes to the device, whichever control was clicked
    // last. Left to the controls, Space would press the focused button again and Tab would move
    // the focus instead of being sent. The mouse still works the controls and selects text.
    installEventFilter(this);
    const auto children = findChildren<QWidget *>();
    for (QWidget *child : children)
        child->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    if (port)
        tearDownPort();
    delete ui;
}

void MainWindow::setupAppearance()
{
    normalPalette = ui->textEdit->palette();

    blackPalette = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        blackPalette.setBrush(group, QPalette::Base, QBrush(Qt::black, Qt::SolidPattern));
        blackPalette.setBrush(group, QPalette::Text, QBrush(QColor(0, 255, 0), Qt::SolidPattern));
    }

    QFont font(QStringLiteral("Courier"), 10, QFont::Bold, false);
    // Machines without a Courier still get a fixed-width face, so columns of device output line up.
    font.setStyleHint(QFont::TypeWriter);
    ui->textEdit->setFont(font);
}

void MainWindow::on_pushButton_CLR_clicked()
{
    ui->textEdit->clear();
    received.startNewLine();
    consoleHasPaletteStyles = false;
}

void MainWindow::on_checkBox_stateChanged(int arg1)
{
    ui->textEdit->setPalette(arg1 != 0 ? blackPalette : normalPalette);
    formats.clear();
    if (consoleHasPaletteStyles)
        restyleConsole();
}

// Whether the style is drawn differently on the two consoles.
bool MainWindow::dependsOnPalette(const TextStyle &style) const
{
    return !style.isPlain() && formatFor(style, normalPalette) != formatFor(style, blackPalette);
}

// A device uses a few styles over and over, so their formats are kept, for the console's colours
// of the moment; one that sets a new colour for every character gets no more than a few kept.
QTextCharFormat MainWindow::consoleFormat(const TextStyle &style)
{
    auto known = formats.constFind(style);
    if (known == formats.constEnd()) {
        QTextCharFormat format = formatFor(style, ui->textEdit->palette());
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
        consoleHasPaletteStyles = true;
    return *known;
}

// Draws again, in the console's new colours, the text whose look depends on them. Only such
// text is touched, and only when the console holds some.
void MainWindow::restyleConsole()
{
    struct Stretch
    {
        int position;
        int length;
        TextStyle style;
    };
    QVector<Stretch> stretches;
    QTextDocument *document = ui->textEdit->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextCharFormat format = fragment.fragment().charFormat();
            if (format.hasProperty(AttributesProperty)) {
                stretches.append({fragment.fragment().position(), fragment.fragment().length(),
                        styleOf(format)});
            }
        }
    }
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const Stretch &stretch : std::as_const(stretches)) {
        cursor.setPosition(stretch.position);
        cursor.setPosition(stretch.position + stretch.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(consoleFormat(stretch.style));
    }
    cursor.endEditBlock();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    if (event->type() == QEvent::KeyRelease)
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (!runConsoleKey(event))
        sendToDevice(event->text().toUtf8());
    event->accept();
}

// The few keys that work the console instead of going to the device, as in a terminal: with
// Shift they scroll, with Ctrl and Shift they copy and paste. Everything else is the device's,
// Ctrl+C and Ctrl+V included.
bool MainWindow::runConsoleKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (event->key() == Qt::Key_C) {
            ui->textEdit->copy();
            return true;
        }
        if (event->key() == Qt::Key_V) {
            pasteToDevice();
            return true;
        }
        return false;
    }
    if (modifiers != Qt::ShiftModifier)
        return false;
    QScrollBar *bar = ui->textEdit->verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return true;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return true;
    case Qt::Key_Home:
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
        return true;
    case Qt::Key_End:
        // Back to the live end: the selection goes, so the console follows the device again.
        ui->textEdit->moveCursor(QTextCursor::End);
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        return true;
    default:
        return false;
    }
}

// The clipboard's text goes to the device as if it were typed, each line end as the carriage
// return that Enter sends. It is sent whole or not at all.
void MainWindow::pasteToDevice()
{
    if (!port || !port->isOpen())
        return;
    QString text = QGuiApplication::clipboard()->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const QByteArray bytes = text.toUtf8();
    if (!sendToDevice(bytes)) {
        showProblem(tr("The clipboard's text was not sent. At %L1 bytes it is more than the %L2 "
                       "bytes that may wait for the device now (1 MB while the device reads "
                       "nothing).")
                            .arg(bytes.size())
                            .arg(maxWaitingBytes - port->bytesToWrite()));
    }
}

// Bytes for the device wait in the port's buffer, in order, while the device does not read, up to
// maxWaitingBytes; what does not fit is refused whole. A device that stops reading keeps its link.
bool MainWindow::sendToDevice(const QByteArray &bytes)
{
    if (!port || !port->isOpen() || bytes.isEmpty())
        return true;
    if (port->bytesToWrite() + bytes.size() > maxWaitingBytes)
        return false;
    port->write(bytes);
    // Hand the bytes to the tty now rather than a turn of the event loop later, which under a busy
    // receive stream would add a whole repaint to every key's way out.
    if (takesBytesNow(*port))
        port->flush();
    return true;
}

void MainWindow::showConsoleMenu(const QPoint &position)
{
    QMenu *menu = ui->textEdit->createStandardContextMenu();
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
    menu->addAction(tr("&Save As\u2026"), this, &MainWindow::saveConsoleAs);
    menu->popup(ui->textEdit->viewport()->mapToGlobal(position));
}

// The dialog does not block: the device's text keeps coming in while the user picks a file.
void MainWindow::saveConsoleAs()
{
    auto *dialog = new QFileDialog(this, tr("Save Console As"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDirectory(saveDirectory.isEmpty() ? QDir::homePath() : saveDirectory);
    dialog->selectFile(QDateTime::currentDateTime().toString(
            QStringLiteral("'vesk-debug-'yyyyMMdd-HHmmss'.txt'")));
    connect(dialog, &QFileDialog::fileSelected, this, &MainWindow::saveConsole);
    dialog->open();
}

// Writes the console's text as UTF-8 with a line feed between lines. The file is written under a
// temporary name and renamed when complete, so a failure never leaves half a file behind.
void MainWindow::saveConsole(const QString &path)
{
    saveDirectory = QFileInfo(path).absolutePath();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        const QTextDocument *document = ui->textEdit->document();
        for (QTextBlock line = document->begin(); line.isValid(); line = line.next()) {
            if (line != document->begin())
                file.write("\n", 1);
            file.write(line.text().toUtf8());
        }
        if (file.commit())
            return;
    }
    showProblem(tr("The console could not be saved to %1: %2.")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
}

// A message that does not block the window: the link and the console go on while it shows.
void MainWindow::showProblem(const QString &message)
{
    auto *box = new QMessageBox(
            QMessageBox::Warning, tr("Vesk Debug"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::showStatus(const QString &message)
{
    ui->statusbar->showMessage(message);
}

void MainWindow::timerEvent(QTimerEvent *)
{
    superviseLink();
}

// A reported change is looked at right away instead of at the next tick, so a device that is
// plugged in links without waiting for a tick to come round. Reports in a row make one look, and
// none is made before the first tick.
void MainWindow::portListChanged()
{
    if (std::exchange(portListStale, true))
        return;
    QMetaObject::invokeMethod(
            this,
            [this] {
                if (portListStale)
                    superviseLink();
            },
            Qt::QueuedConnection);
}

// One supervision tick: look at the port list and open, keep or end the link accordingly.
void MainWindow::superviseLink()
{
    scanPorts();

    if (ui->pushButton_Pause->isChecked()) {
        ui->statusbar->setToolTip(QString());
        // With nothing to release, the status bar keeps what it shows.
        if (port)
            tearDownPort();
        return;
    }

    if (portName.isEmpty()) {
        ui->statusbar->setToolTip(QString());
        tearDownPort();
        return;
    }

    if (connected && (!linkedPortListed || hungUp(*port))) {
        // The linked device went away while one with the same description stayed listed, or it
        // was pulled and its node not yet unlisted: drop the dead link now, the next tick opens
        // what is listed then.
        tearDownPort();
    } else if (!connected) {
        openPort();
    }
}

void MainWindow::scanPorts()
{
    // Fetching the system's list costs milliseconds and opens some of the machine's ports, so it
    // is fetched again only after a port may have come, gone or changed.
    if (portListStale || !portList->reportsChanges()) {
        portListStale = false;
        knownPorts = portList->fetch();
    }

    portName = QStringLiteral("");
    linkedPortListed = false;
    for (const PortEntry &entry : std::as_const(knownPorts)) {
        if (entry.description != deviceDescription)
            continue;
        // The last match wins when several devices are plugged in.
        portInfo = entry;
        portName = entry.portName;
        if (connected && entry.systemLocation == linkedLocation)
            linkedPortListed = true;
    }
}

// The one way into a link. A port that cannot be opened is released at once and tried again at
// the next tick.
void MainWindow::openPort()
{
    if (port)
        tearDownPort();
    port = new QSerialPort(this);
    port->setPortName(portInfo.systemLocation);
    port->setBaudRate(baudRate);
    connect(port, &QSerialPort::readyRead, this, &MainWindow::readData);
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // Inside the port's own signal: the object must outlive this call.
        if (connected && meansDeviceLost(error))
            tearDownPort(Release::Later);
    });

    if (!port->open(QIODevice::ReadWrite)) {
        // The status stays "Disconnected"; what went wrong is there for whoever wonders why.
        ui->statusbar->setToolTip(whyNotOpened(*port, portInfo.systemLocation));
        tearDownPort();
        return;
    }
    ui->statusbar->setToolTip(QString());

    received.restartStream();
    linkedLocation = portInfo.systemLocation;
    connected = true;
    showStatus(QStringLiteral("Connected"));
    // Shows what waited at the open; a device that fails here ends the link again at once.
    readData();
}

// The one way out of a link, and of an attempt that failed: releases the port and says
// "Disconnected".
void MainWindow::tearDownPort(Release release)
{
    if (connected) {
        // An escape sequence the device did not finish is its text all the same.
        const StyledText rest = received.finishStream();
        if (!rest.text.isEmpty())
            appendToConsole(rest);
    }
    if (QSerialPort *old = std::exchange(port, nullptr)) {
        disconnect(old, nullptr, this, nullptr);
        if (old->isOpen()) {
            // Closing a tty waits until its unsent output has gone out, for up to 30 s when the
            // device has stopped reading. What still waits for a device that goes away, or is
            // paused, is dropped first, so that the close has nothing to wait for.
            old->clear(QSerialPort::Output);
            old->close();
        }
        if (release == Release::Later)
            old->deleteLater();
        else
            delete old;
    }
    connected = false;
    linkedLocation.clear();
    showStatus(QStringLiteral("Disconnected"));
}

void MainWindow::readData()
{
    // A tty hands out at most 4 KB per read. Taking every read that is already waiting, up to a
    // budget, and inserting them at once keeps a busy device from costing one layout per 4 KB,
    // while the budget keeps the window responsive and keeps this from chasing a steady stream.
    // Each read still gets its own separator check, so the separator times are the times of the
    // reads. Waiting for the next read emits readyRead when this was not called from it (the
    // call after an open); the loop takes that data itself, in order, so the nested call returns.
    if (readingPort)
        return;
    const QScopedValueRollback<bool> guard(readingPort, true);
    QElapsedTimer reading;
    reading.start();
    StyledText text;
    qint64 taken = 0;
    for (;;) {
        const QByteArray data = port->readAll();
        taken += data.size();
        const QDateTime now = QDateTime::currentDateTime();
        if (lastSeparatorTime.msecsTo(now) > separatorThresholdMs) {
            lastSeparatorTime = QDateTime::currentDateTime();
            // In the console's own colours, whatever the device's text around it has set.
            text.append(separatorLine(lastSeparatorTime), TextStyle());
        }
        text.append(received.take(data));
        // A failed wait may also have ended the link (the device vanished mid-read).
        if (taken >= readBudgetBytes || reading.elapsed() >= readBudgetMs
                || !port->waitForReadyRead(0))
            break;
    }

    appendToConsole(text);
}

// Whether the view is at the bottom: the end of the text is in view. The scroll bar cannot tell, as
// its range is only an estimate until wrapped lines have been laid out. The cheap look comes
// first, whether the text's last paragraph reaches into the view at all; only then is the end's
// own place asked for, which takes a walk from the top of the view to it.
bool MainWindow::consoleShowsItsEnd() const
{
    const QPlainTextEdit *console = ui->textEdit;
    const int height = console->viewport()->height();
    if (console->cursorForPosition(QPoint(0, height - 1)).block()
            != console->document()->lastBlock())
        return false;
    QTextCursor end(console->document());
    end.movePosition(QTextCursor::End);
    return console->cursorRect(end).bottom() < height;
}

// Text goes in at the end. While the view is at the bottom and nothing is selected, the console
// follows it; while the user reads further up or holds a selection, the view and the selection
// stay exactly as they are.
void MainWindow::appendToConsole(const StyledText &text)
{
    QPlainTextEdit *console = ui->textEdit;
    QScrollBar *bar = console->verticalScrollBar();
    const QTextCursor before = console->textCursor();
    // A button held down is a selection or a scroll bar drag in the making: the view stays.
    const bool following = !before.hasSelection() && !bar->isSliderDown()
            && !(QGuiApplication::mouseButtons() & Qt::LeftButton) && consoleShowsItsEnd();
    const int anchor = before.anchor();
    const int position = before.position();
    const int firstLine = bar->value();

    QTextCursor end(console->document());
    end.movePosition(QTextCursor::End);
    // Each stretch goes in with its own format: a cursor would carry the format of the text before
    // it on. Stretches in one edit block make one layout pass.
    if (text.changes.isEmpty()) {
        end.insertText(text.text, QTextCharFormat());
    } else {
        end.beginEditBlock();
        text.forEachStretch([&](QStringView piece, const TextStyle &style) {
            end.insertText(piece.toString(), consoleFormat(style));
        });
        end.endEditBlock();
    }

    if (following) {
        console->moveCursor(QTextCursor::End);
        return;
    }
    // A selection that reached the end would have grown with the text.
    if (console->textCursor().anchor() != anchor || console->textCursor().position() != position) {
        QTextCursor selection = console->textCursor();
        selection.setPosition(anchor);
        selection.setPosition(position, QTextCursor::KeepAnchor);
        console->setTextCursor(selection);
    }
    bar->setValue(firstLine);
}
