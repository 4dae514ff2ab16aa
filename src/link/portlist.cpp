#include "link/portlist.h"

#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <libudev.h>

namespace {

// Receiving fails this many times in a row only when the monitor is broken; it is then given up
// rather than woken again and again by a descriptor that stays readable.
constexpr int maxFailuresInARow = 64;

bool udevIsRunning(udev *context)
{
    udev_queue *queue = udev_queue_new(context);
    if (!queue)
        return false;
    const bool running = udev_queue_get_udev_is_active(queue) != 0;
    udev_queue_unref(queue);
    return running;
}

} // namespace

QList<PortEntry> systemPorts()
{
    QList<PortEntry> entries;
    const auto ports = QSerialPortInfo::availablePorts();
    entries.reserve(ports.size());
    for (const QSerialPortInfo &info : ports)
        entries.append(
                {info.portName(), info.systemLocation(), info.description(), info.serialNumber()});
    return entries;
}

QString deviceKey(const PortEntry &entry, const QList<PortEntry> &listed)
{
    const auto sameSerial
            = [&entry](const PortEntry &other) { return other.serialNumber == entry.serialNumber; };
    if (entry.serialNumber.isEmpty() || std::count_if(listed.begin(), listed.end(), sameSerial) > 1)
        return QStringLiteral("port:") + entry.portName;
    return QStringLiteral("serial:") + entry.serialNumber;
}

QString safeNamePart(const QString &name)
{
    constexpr int longest = 32;
    QString safe;
    for (const QChar c : name) {
        if (safe.size() == longest)
            break;
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
            safe += c;
    }
    return safe;
}

// Without udev (containers, chroots, minimal systems) nothing reports changes, and the list is
// fetched every time instead.
SystemPortList::SystemPortList(QObject *parent)
    : PortList(parent)
    , context(udev_new())
{
    if (!context || !udevIsRunning(context))
        return;
    monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0
            || udev_monitor_enable_receiving(monitor) < 0) {
        stopWatching();
        return;
    }
    reports = new QSocketNotifier(udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
    connect(reports, &QSocketNotifier::activated, this, &SystemPortList::takeReports);
}

SystemPortList::~SystemPortList()
{
    stopWatching();
    udev_unref(context);
}

QList<PortEntry> SystemPortList::fetch()
{
    return systemPorts();
}

// Takes every report waiting, so that the descriptor is not readable any more when this returns.
// Reports are only counted: whatever they say, the list is fetched afresh.
void SystemPortList::takeReports()
{
    int failures = 0;
    while (failures < maxFailuresInARow) {
        errno = 0;
        if (udev_device *device = udev_monitor_receive_device(monitor)) {
            udev_device_unref(device);
            failures = 0;
            emit changed();
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        if (errno != EINTR) {
            // ENOBUFS: the kernel dropped reports, the socket being full. Anything else: a report
            // could not be read. Either way the list may have changed unseen.
            ++failures;
            emit changed();
        }
    }
    stopWatching();
    emit changed();
}

void SystemPortList::stopWatching()
{
    delete reports;
    reports = nullptr;
    udev_monitor_unref(monitor);
    monitor = nullptr;
}
