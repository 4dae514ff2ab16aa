#include "linkedwindow.h"

#include <QCoreApplication>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>

PortHolder::PortHolder(const QString &path)
{
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), path});
    holding = process.waitForReadyRead(10000) && process.readAllStandardOutput() == "held\n";
}

// Ends the holder the way a program ends: it closes the port, which clears the exclusive mode
// and removes the lock file. Killed instead, it would leave both behind, and a user other than
// root could not open that pseudo-terminal again.
PortHolder::~PortHolder()
{
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

void holdPortIfAsked(int argc, char *argv[])
{
    if (argc != 3 || std::strcmp(argv[1], "--hold") != 0)
        return;
    QCoreApplication app(argc, argv);
    QSerialPort port(QString::fromLocal8Bit(argv[2]));
    if (!port.open(QIODevice::ReadWrite))
        std::exit(1);
    std::puts("held");
    std::fflush(stdout);
    // Holds the port until the test closes this process's input.
    while (std::getchar() != EOF) { }
    port.close();
    std::exit(0);
}

QSerialPort *openPortOf(MainWindow &window)
{
    // A port that lost its device may still wait for its deletion beside the open one.
    const auto ports = window.findChildren<QSerialPort *>();
    for (QSerialPort *port : ports) {
        if (port->isOpen())
            return port;
    }
    return nullptr;
}

QWidget *focusedIn(MainWindow &window)
{
    return window.focusWidget() ? window.focusWidget() : &window;
}

QByteArray typeUntilBytesWait(MainWindow &window)
{
    QByteArray typed;
    for (int i = 0; i < 64; ++i) {
        QSerialPort *port = openPortOf(window);
        if (!port || port->bytesToWrite() > 0)
            break;
        const QByteArray key(8192, char('a' + i % 26));
        QTest::sendKeyEvent(QTest::Click, focusedIn(window), Qt::Key_unknown,
                QString::fromLatin1(key), Qt::NoModifier);
        typed += key;
    }
    return typed;
}

QByteArray earlierLines()
{
    QByteArray lines;
    for (int i = 0; i < 100; ++i)
        lines += "earlier line " + QByteArray::number(i) + '\n';
    return lines;
}

LinkedWindow::LinkedWindow(bool listed)
    : window(&ports)
{
    if (listed)
        ports.ports = {device.entry()};
    window.show();
}

bool LinkedWindow::waitUntilLinked(int timeoutMs)
{
    return QTest::qWaitFor([this] { return isLinked(); }, timeoutMs);
}

QByteArray LinkedWindow::deviceGot()
{
    received += device.readAll();
    return received;
}

void LinkedWindow::type(const QString &text, Qt::Key key)
{
    QTest::sendKeyEvent(QTest::Click, focused(), key, text, Qt::NoModifier);
}
