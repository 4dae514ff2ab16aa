#ifndef DEVICETAB_H
#define DEVICETAB_H

#include <QObject>
#include <QString>

class Console;
class ConsoleLog;
class DeviceLink;
class LogWriter;
class ReadTurns;

// One device's tab: its link, its console and its log, wired so that what the device sends goes
// into the console and, from the same update, into the log. The console is the tab's page; the tab
// deletes it.
class DeviceTab : public QObject
{
    Q_OBJECT

public:
    // `logLink` tells this device's log from the others' in the shared writer.
    DeviceTab(Console *console, ReadTurns *reads, LogWriter *logs, int logLink,
            QObject *parent = nullptr);
    // Ends the link, then lets the console go.
    ~DeviceTab() override;
    DeviceTab(const DeviceTab &) = delete;
    DeviceTab &operator=(const DeviceTab &) = delete;

    DeviceLink *link() const { return deviceLink; }
    Console *console() const { return view; }
    ConsoleLog *log() const { return deviceLog; }

    // Whether the tab has met a device yet: the first tab waits for one.
    bool hasDevice() const;
    // Whether the device is away: not listed, or not met yet.
    bool deviceAway() const;
    // The tab's title: the port name and serial number, " (Disconnected)" after them while the
    // device is away.
    QString title() const;

    // CLR: the console emptied, the line the device was writing ended in the log.
    void clear();

private:
    Console *const view;
    DeviceLink *const deviceLink;
    ConsoleLog *const deviceLog;
};

#endif // DEVICETAB_H
