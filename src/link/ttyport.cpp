#include "link/ttyport.h"

#include <QCoreApplication>
#include <QFile>

#include <poll.h>
#include <unistd.h>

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
        reason = QCoreApplication::translate("MainWindow", "in use by another program");
    return QCoreApplication::translate(
            "MainWindow", "%1: %2\nSee Troubleshooting in the README or in man vesk-debug.")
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
