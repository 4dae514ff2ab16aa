#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/warning.h"
#include "link/terminalkeys.h"
#include "link/ttyport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QScopedValueRollback>
#include <QTime>
#include <QUrl>

#include <cstring>

#include <utility>

namespace {

const QString deviceDescription = QStringLiteral("Vesk Virtual Com Port");
constexpr int tickIntervalMs = 100;
constexpr qint32 baudRate = 110;
constexpr qint64 separatorThresholdMs = 250;
// How long after a key the device's text counts as its echo.
constexpr qint64 typingEchoMs = 1000;
constexpr qint64 readBudgetBytes = qint64(64) * 1024;
constexpr qint64 readBudgetMs = 4;
// What may wait to be sent while the device does not read: a key that no longer fits is dropped,
// a paste that does not fit is refused whole.
constexpr qint64 maxWaitingBytes = qint64(1) << 20;

QString separatorLine(const QDateTime &when)
{
    const QString rule(25, QLatin1Char('_'));
    return rule + when.time().toString(Qt::ISODateWithMs) + rule;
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
    setupLog();
    // The device's questions about the terminal and its cursor moves go by the console's size.
    const auto takeScreenSize
            = [this] { received.setScreen(ui->textEdit->rowsInView(), ui->textEdit->columns()); };
    connect(ui->textEdit, &Console::screenSizeChanged, this, takeScreenSize);
    takeScreenSize();

    // The window is a terminal: every key goes to the device, whichever control was clicked
    // last. Left to the controls, Space would press the focused button again and Tab would move
    // the focus instead of being sent. The mouse still works the controls and selects text. The
    // keys are looked at on their way to any widget of the window, also one made later.
    qApp->installEventFilter(this);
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

// The log of every link, and what the window shows of it and of the console's memory: the notices
// in the status bar, and Keep a Log and Open Log Folder in the console's menu.
void MainWindow::setupLog()
{
    droppedNotice = new QLabel(tr("Oldest text dropped"), this);
    droppedNotice->setObjectName(QStringLiteral("droppedNotice"));
    droppedNotice->hide();
    statusBar()->addPermanentWidget(droppedNotice);
    statusBar()->addPermanentWidget(log->notice());
    connect(ui->textEdit, &Console::droppedLinesChanged, this, &MainWindow::showDropped);

    auto *keepLog = new QAction(tr("Keep a &Log"), this);
    keepLog->setCheckable(true);
    keepLog->setChecked(log->isEnabled());
    connect(keepLog, &QAction::toggled, log, &ConsoleLog::setEnabled);
    connect(keepLog, &QAction::toggled, this, &MainWindow::showDropped); // where dropped text is
    auto *openFolder = new QAction(tr("Open &Log Folder"), this);
    connect(openFolder, &QAction::triggered, this, &MainWindow::openLogFolder);
    ui->textEdit->addMenuActions({keepLog, openFolder});
}

void MainWindow::showDropped()
{
    const qint64 lines = ui->textEdit->scrollback().droppedLines();
    droppedNotice->setVisible(lines > 0);
    const QString where = log->isEnabled()
            ? tr("The log has every line of the device's: %1").arg(log->folder())
            : tr("Keep a Log is off, so they are not kept anywhere.");
    droppedNotice->setToolTip(tr("%L1 of the oldest lines went to keep the console within its "
                                 "memory.\n%2")
                                      .arg(lines)
                                      .arg(where));
}

// Made if it is not there yet, so that the file manager has something to show.
void MainWindow::openLogFolder()
{
    QByteArray failedAt;
    const int error = makeLogFolders(QFile::encodeName(log->folder()), &failedAt);
    if (error != 0) {
        showWarning(this,
                tr("The log folder %1 cannot be made: %2.")
                        .arg(QFile::decodeName(failedAt), QString::fromLocal8Bit(strerror(error))));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(log->folder())))
        showWarning(this, tr("No program opened the log folder %1.").arg(log->folder()));
}

// What the device sent goes to the console and, from the same update, to the log.
void MainWindow::showReceived(const ConsoleText &text)
{
    ui->textEdit->addText(text);
    log->add(text);
}

void MainWindow::on_pushButton_CLR_clicked()
{
    log->endLine();
    ui->textEdit->clearText();
    received.startNewLine();
}

void MainWindow::on_checkBox_stateChanged(int arg1)
{
    ui->textEdit->setPalette(arg1 != 0 ? blackPalette : normalPalette);
}

// The window is a terminal: every key goes to the device, whichever control was clicked last,
// but for the console's own keys. A text field in the window (the find field) keeps its keys, and
// none of them goes on to the device or the console, also where the field leaves one unused.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QMainWindow::eventFilter(watched, event);
    const auto *widget = qobject_cast<const QWidget *>(watched);
    if (!widget || widget->window() != this)
        return QMainWindow::eventFilter(watched, event);
    // A key the field leaves unused may still work the bar around it (Enter steps to the next
    // match), but never the console or the window. Ctrl+Shift+C copies the console's selection
    // from the field too: there it is the match found.
    QWidget *focus = focusWidget();
    if (focus && focus->testAttribute(Qt::WA_InputMethodEnabled)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (watched == focus && event->type() == QEvent::KeyPress && key->key() == Qt::Key_C
                && (key->modifiers() & ~Qt::KeypadModifier)
                        == (Qt::ControlModifier | Qt::ShiftModifier)) {
            ui->textEdit->runKey(key);
            return true;
        }
        return watched == ui->textEdit || watched == this;
    }
    if (event->type() == QEvent::KeyPress)
        keyPressEvent(static_cast<QKeyEvent *>(event));
    return true;
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (ui->textEdit->runKey(event))
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_V)
        pasteToDevice();
    else
        sendToDevice(terminalBytes(event->key(), modifiers, event->text()), true);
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
    if (!sendToDevice(bytes, true)) {
        showWarning(this,
                tr("The clipboard's text was not sent. At %L1 bytes it is more than the %L2 "
                   "bytes that may wait for the device now (1 MB while the device reads "
                   "nothing).")
                        .arg(bytes.size())
                        .arg(maxWaitingBytes - port->bytesToWrite()));
    }
}

// Bytes for the device wait in the port's buffer, in order, while the device does not read, up to
// maxWaitingBytes; what does not fit is refused whole. A device that stops reading keeps its link.
// The user's keys start the typing clock; the answers to the device's questions do not.
bool MainWindow::sendToDevice(const QByteArray &bytes, bool typed)
{
    if (!port || !port->isOpen() || bytes.isEmpty())
        return true;
    if (port->bytesToWrite() + bytes.size() > maxWaitingBytes)
        return false;
    port->write(bytes);
    outgoing.add(bytes.size(), typed);
    if (typed)
        lastKeySent.start();
    // Hand the bytes to the tty now rather than a turn of the event loop later, which under a busy
    // receive stream would add a whole repaint to every key's way out.
    if (takesBytesNow(*port))
        port->flush();
    return true;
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
    connect(port, &QSerialPort::bytesWritten, this, [this](qint64 bytes) {
        if (outgoing.written(bytes))
            lastKeySent.start();
    });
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
    const Scrollback &console = ui->textEdit->scrollback();
    log->linkStarted(console.text(console.lastLine()).toString());
    // Shows what waited at the open; a device that fails here ends the link again at once.
    readData();
}

// The one way out of a link, and of an attempt that failed: releases the port and says
// "Disconnected".
void MainWindow::tearDownPort(Release release)
{
    if (connected) {
        // An escape sequence the device did not finish is its text all the same; it goes in after
        // the text of the reads before it, also those of a batch the link ends in.
        showReceived(received.finishStream());
        log->linkEnded();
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
    outgoing.clear();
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
    qint64 taken = 0;
    for (;;) {
        const QByteArray data = port->readAll();
        taken += data.size();
        QString separator;
        const QDateTime stamp = QDateTime::currentDateTime();
        if (lastSeparatorTime.msecsTo(stamp) > separatorThresholdMs)
            separator = separatorLine(stamp);
        // A device that echoes what the user types gets the separator in front of its answer, not
        // in the middle of the command line; also while a paste is still on its way out.
        const bool typing = port
                && (outgoing.typedPending()
                        || (lastKeySent.isValid() && lastKeySent.elapsed() < typingEchoMs));
        if (received.add(data, separator, typing))
            lastSeparatorTime = stamp;
        // A failed wait may also have ended the link (the device vanished mid-read).
        if (taken >= readBudgetBytes || reading.elapsed() >= readBudgetMs
                || !port->waitForReadyRead(0))
            break;
    }
    showReceived(received.takeText());
    // The answers to the device's questions of the whole batch go out in one write; past the
    // bound on what may wait for the device they are dropped, never queued.
    sendToDevice(received.takeAnswers(), false);
}
