#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QFont>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextDocument>
#include <QTime>

#include <utility>

namespace {

const QString deviceDescription = QStringLiteral("Vesk Virtual Com Port");
constexpr int tickIntervalMs = 100;
constexpr qint32 baudRate = 110;
constexpr qint64 separatorThresholdMs = 250;
constexpr qint64 readBudgetBytes = qint64(64) * 1024;
constexpr qint64 readBudgetMs = 4;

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

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(systemPorts, parent)
{ }

MainWindow::MainWindow(PortLister listPorts, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , listPorts(std::move(listPorts))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vesk Debug"));
    lastSeparatorTime = QDateTime::currentDateTime();
    startTimer(tickIntervalMs, Qt::CoarseTimer);
    setupAppearance();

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
    delete ui;
    delete std::exchange(port, nullptr);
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
}

void MainWindow::on_checkBox_stateChanged(int arg1)
{
    ui->textEdit->setPalette(arg1 != 0 ? blackPalette : normalPalette);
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
    if (port && port->isOpen()) {
        port->write(event->text().toUtf8());
        // Hand the bytes to the tty now rather than a turn of the event loop later, which under
        // a busy receive stream would add a whole repaint to every key's way out. This does not
        // block.
        port->flush();
    }
    event->accept();
}

void MainWindow::showStatus(const QString &message)
{
    ui->statusbar->showMessage(message);
}

void MainWindow::timerEvent(QTimerEvent *)
{
    scanPorts();

    if (ui->pushButton_Pause->isChecked()) {
        if (!port)
            return;
        if (port->isOpen())
            tearDownPort();
        connected = false;
        showStatus(QStringLiteral("Disconnected"));
        return;
    }

    if (!portName.isEmpty()) {
        if (connected && !linkedPortListed) {
            // The linked device went away while another one with the same description stayed
            // listed: drop the dead link now, the next tick opens what is listed then.
            tearDownPort();
            connected = false;
            showStatus(QStringLiteral("Disconnected"));
        } else if (!connected) {
            openPort();
        }
        return;
    }

    if (port)
        tearDownPort();
    connected = false;
    showStatus(QStringLiteral("Disconnected"));
}

void MainWindow::scanPorts()
{
    portName = QStringLiteral("");
    linkedPortListed = false;
    const QList<PortEntry> ports = listPorts();
    for (const PortEntry &entry : ports) {
        if (entry.description != deviceDescription)
            continue;
        // The last match wins when several devices are plugged in.
        portInfo = entry;
        portName = entry.portName;
        if (connected && entry.systemLocation == linkedLocation)
            linkedPortListed = true;
    }
}

void MainWindow::openPort()
{
    delete port;
    port = new QSerialPort;
    port->setPortName(portInfo.systemLocation);
    port->setBaudRate(baudRate);
    connect(port, &QSerialPort::readyRead, this, &MainWindow::readData);
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (connected && meansDeviceLost(error))
            dropLostLink();
    });

    if (!port->open(QIODevice::ReadWrite)) {
        connected = false;
        showStatus(QStringLiteral("Disconnected"));
        return;
    }

    received.restartStream();
    linkedLocation = portInfo.systemLocation;
    connected = true;
    readData();
    showStatus(QStringLiteral("Connected"));
}

void MainWindow::tearDownPort()
{
    if (port->isOpen())
        port->close();
    disconnect(port, nullptr, this, nullptr);
    delete port;
    port = nullptr;
}

// Called from inside one of the port's own signals, so the object must outlive this call.
void MainWindow::dropLostLink()
{
    QSerialPort *lost = std::exchange(port, nullptr);
    disconnect(lost, nullptr, this, nullptr);
    lost->close();
    lost->deleteLater();
    connected = false;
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
    QString text;
    qint64 taken = 0;
    for (;;) {
        const QByteArray data = port->readAll();
        taken += data.size();
        const QDateTime now = QDateTime::currentDateTime();
        if (lastSeparatorTime.msecsTo(now) > separatorThresholdMs) {
            lastSeparatorTime = QDateTime::currentDateTime();
            text += separatorLine(lastSeparatorTime);
        }
        text += received.take(data);
        // A failed wait may also have ended the link (the device vanished mid-read).
        if (taken >= readBudgetBytes || reading.elapsed() >= readBudgetMs
                || !port->waitForReadyRead(0))
            break;
    }

    QTextCursor cursor(ui->textEdit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    ui->textEdit->moveCursor(QTextCursor::End);
}
