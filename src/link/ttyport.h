#ifndef TTYPORT_H
#define TTYPORT_H

#include <QSerialPort>
#include <QString>

// What the window needs to know of a serial port's tty beyond what QSerialPort tells.

// Whether an error the port reports means that the device is gone.
bool meansDeviceLost(QSerialPort::SerialPortError error);
// Whether the tty takes bytes now, without waiting.
bool takesBytesNow(const QSerialPort &port);
// Whether the tty was hung up: its device was pulled.
bool hungUp(const QSerialPort &port);
// Why the port at the given node could not be opened, for the user.
QString whyNotOpened(const QSerialPort &port, const QString &node);

#endif // TTYPORT_H
