#ifndef PORTLIST_H
#define PORTLIST_H

#include <QList>
#include <QString>

#include <functional>

// One serial port as the operating system lists it.
struct PortEntry
{
    QString portName; // the system's short name, e.g. "ttyACM0"
    QString systemLocation; // the device node that is opened, e.g. "/dev/ttyACM0"
    QString description;
};

// Where the window gets its list of ports from. The program always asks the system; tests hand
// in their own list so that a pseudo-terminal can stand in for the USB device.
using PortLister = std::function<QList<PortEntry>()>;

QList<PortEntry> systemPorts();

#endif // PORTLIST_H
