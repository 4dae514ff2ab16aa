#ifndef PORTLIST_H
#define PORTLIST_H

#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// One serial port as the operating system lists it.
struct PortEntry
{
    QString portName; // the system's short name, e.g. "ttyACM0"
    QString systemLocation; // the device node that is opened, e.g. "/dev/ttyACM0"
    QString description;
    // The USB serial number, as the device gives it: anything at all, or nothing.
    QString serialNumber;
};

// Which device the port is, among the ports listed with it: its serial number, or its port name
// where it has none or another listed port gives the same one (firmware with a fixed serial
// number, clones).
QString deviceKey(const PortEntry &entry, const QList<PortEntry> &listed);

// What of a name the device or the system gives may stand in a window title or a file name: its
// ASCII letters and digits, at most 32, and nothing else, so that no path, control or
// bidirectional character of a device's making gets through.
QString safeNamePart(const QString &name);

// Where the window gets the list of serial ports from, and word that the list may have changed.
// The program asks the system (SystemPortList); tests hand in their own list so that a
// pseudo-terminal can stand in for the USB device.
class PortList : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The ports as they are now.
    virtual QList<PortEntry> fetch() = 0;
    // Whether changed() is emitted for every change. Where it is not, the list has to be fetched
    // every time it is needed.
    virtual bool reportsChanges() const = 0;

signals:
    // A port was added, removed or changed, or reports of that may have been lost.
    void changed();
};

// The system's serial ports as Qt lists them. Fetching them costs milliseconds and opens some of
// the machine's ports, so changes are taken from udev's reports of tty devices where udev runs.
class SystemPortList : public PortList
{
public:
    explicit SystemPortList(QObject *parent = nullptr);
    ~SystemPortList() override;
    SystemPortList(const SystemPortList &) = delete;
    SystemPortList &operator=(const SystemPortList &) = delete;

    QList<PortEntry> fetch() override;
    bool reportsChanges() const override { return monitor != nullptr; }

private:
    void takeReports();
    void stopWatching();

    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    QSocketNotifier *reports = nullptr;
};

// The system's serial ports, fetched afresh.
QList<PortEntry> systemPorts();

#endif // PORTLIST_H
