#ifndef DEVICETABS_H
#define DEVICETABS_H

#include "link/portlist.h"

#include <QHash>
#include <QTabWidget>

#include <vector>

class Console;
class DeviceTab;
class LogWriter;
class MemoryShare;
class ReadTurns;

// The devices' tabs: one for every device met, its console the page, in document mode and with
// the bar shown only for two tabs or more, so that one device looks as if there were no tabs.
// Each look at the port list gives every listed device its tab: the one whose link is open at its
// port, or the one that knows the device by its key (its serial number, or its port); a device met
// for the first time gets a new tab. A tab stays, with its text, while its device is away, until
// the user closes it or there are more than maxTabs. There is always one tab: the first waits for
// the first device.
class DeviceTabs : public QTabWidget
{
    Q_OBJECT

public:
    static constexpr int maxTabs = 16;

    // The first tab's console is the one given, the form's.
    DeviceTabs(Console *first, ReadTurns *reads, LogWriter *logs, MemoryShare *memory,
            QWidget *parent = nullptr);
    // The links end while what they use is still there.
    ~DeviceTabs() override;
    DeviceTabs(const DeviceTabs &) = delete;
    DeviceTabs &operator=(const DeviceTabs &) = delete;

    DeviceTab *shown() const;
    const std::vector<DeviceTab *> &all() const { return devices; }
    // One look at the devices the port list shows: each to its tab, each link opened, kept or
    // ended.
    void placeDevices(const QList<PortEntry> &listed);
    // Moves to the tab before or after the one shown, round from the last to the first.
    void showNext(int step);
    // Closes the tab shown if its device is away, as its close button does. Whether it did.
    bool closeShownIfAway();

signals:
    // A console was made for a new tab: it is to look as the others do.
    void consoleAdded(Console *console);
    // The shown device's link, its log or its console's dropped lines changed.
    void shownStateChanged();

private:
    DeviceTab *addTab(Console *console = nullptr);
    void closeTab(int index);
    DeviceTab *tabForNewDevice(const QHash<DeviceTab *, PortEntry> &listedAt);
    void showStates();
    void shareScreenSize();

    ReadTurns *const reads;
    LogWriter *const logs;
    MemoryShare *const memory;
    std::vector<DeviceTab *> devices; // in the order of their tabs
    int nextLogLink = 0;
};

#endif // DEVICETABS_H
