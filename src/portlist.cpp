/*
 * Copies Qt's current list of serial ports into plain entries, in the same order.
 */
#include "portlist.h"

#include <QSerialPortInfo>

QList<PortEntry> systemPorts()
{
    QList<PortEntry> entries;
    // Const, so that the loop cannot detach the list.
    const auto ports = QSerialPortInfo::availablePorts();
    entries.reserve(ports.size());
    for (const QSerialPortInfo &info : ports)
        entries.append({info.portName(), info.systemLocation(), info.description()});
    return entries;
}
