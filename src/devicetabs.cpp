#include "devicetabs.h"

#include "console/console.h"
#include "console/memoryshare.h"
#include "devicetab.h"
#include "link/devicelink.h"
#include "log/consolelog.h"

#include <QSignalBlocker>
#include <QStyle>
#include <QTabBar>

#include <algorithm>
#include <utility>

DeviceTabs::DeviceTabs(
        Console *first, ReadTurns *reads, LogWriter *logs, MemoryShare *memory, QWidget *parent)
    : QTabWidget(parent)
    , reads(reads)
    , logs(logs)
    , memory(memory)
{
    setObjectName(QStringLiteral("tabWidget"));
    setDocumentMode(true);
    setTabBarAutoHide(true);
    setTabsClosable(true);
    // The keys are the device's: the tabs take none of them.
    setFocusPolicy(Qt::NoFocus);
    tabBar()->setFocusPolicy(Qt::NoFocus);
    addTab(first);
    // The console shown now has its own size, which may not be what its device was told.
    connect(this, &QTabWidget::currentChanged, this, [this] {
        if (!devices.empty())
            shareScreenSize();
    });
    connect(this, &QTabWidget::tabCloseRequested, this, [this](int index) {
        // Only a device that is away can be closed: its close button shows only then.
        if (index >= 0 && std::size_t(index) < devices.size() && devices[index]->deviceAway())
            closeTab(index);
    });
}

bool DeviceTabs::closeShownIfAway()
{
    const int index = currentIndex();
    if (index < 0 || std::size_t(index) >= devices.size() || !devices[index]->hasDevice()
            || !devices[index]->deviceAway())
        return false;
    closeTab(index);
    return true;
}

DeviceTabs::~DeviceTabs()
{
    // Nobody is to hear of the tabs going one after the other.
    blockSignals(true);
    for (DeviceTab *tab : std::exchange(devices, {}))
        delete tab;
}

DeviceTab *DeviceTabs::shown() const
{
    const int index = currentIndex();
    if (index >= 0 && std::size_t(index) < devices.size())
        return devices[index];
    // Only while the tabs go.
    return devices.empty() ? nullptr : devices.front();
}

void DeviceTabs::showNext(int step)
{
    setCurrentIndex((currentIndex() + step + count()) % count());
}

// A tab for a device: its console counted in the budget all consoles share.
DeviceTab *DeviceTabs::addTab(Console *console)
{
    if (!console) {
        console = new Console;
        console->setObjectName(QStringLiteral("textEdit"));
        console->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    emit consoleAdded(console);
    memory->add(console);
    auto *tab = new DeviceTab(console, reads, logs, nextLogLink++, this);
    devices.push_back(tab);
    QTabWidget::addTab(console, tab->title());
    connect(console, &Console::screenSizeChanged, this, [this, console] {
        if (shown() && shown()->console() == console)
            shareScreenSize();
    });
    shareScreenSize();
    const auto changed = [this, tab] {
        if (tab == shown())
            emit shownStateChanged();
    };
    connect(tab->link(), &DeviceLink::stateChanged, this, [this, changed] {
        showStates();
        changed();
    });
    connect(console, &Console::droppedLinesChanged, this, changed);
    connect(tab->log(), &ConsoleLog::problemChanged, this, changed);
    return tab;
}

// The tab, its console and its link go; one tab always stays, waiting for a device.
void DeviceTabs::closeTab(int index)
{
    DeviceTab *tab = devices[index];
    devices.erase(devices.begin() + index);
    {
        // The tab shown may change as it goes, maybe to none at all for a moment; it is told once
        // the tabs are as they stay.
        const QSignalBlocker quiet(this);
        delete tab;
    }
    if (devices.empty())
        addTab();
    showStates();
    emit currentChanged(currentIndex());
}

// Each tab's title, and its close button while its device is away. A screen reader hears which
// device a console is of by its name. Each is set only when it changes: this runs at every look
// at the port list, and a title set lays the bar out again and a name set is told to a screen
// reader, also when they stay the same.
void DeviceTabs::showStates()
{
    const auto side = QTabBar::ButtonPosition(
            style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, tabBar()));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        DeviceTab *tab = devices[i];
        const int index = int(i);
        const QString title = tab->title();
        if (tabText(index) != title)
            setTabText(index, title);
        const QString &location = tab->link()->entry().systemLocation;
        if (tabToolTip(index) != location)
            setTabToolTip(index, location);
        const QString name
                = tab->hasDevice() ? tr("Console of %1").arg(tab->link()->title()) : QString();
        if (tab->console()->accessibleName() != name)
            tab->console()->setAccessibleName(name);
        QWidget *close = tabBar()->tabButton(index, side);
        const bool closable = tab->hasDevice() && tab->deviceAway();
        if (close && close->isVisibleTo(tabBar()) != closable)
            close->setVisible(closable);
    }
}

// Every tab's device is told its console's screen size. A page behind the one shown learns its
// size only when it is shown, and its device may ask before: its size is the shown page's, in its
// own font (each console's text may be made larger or smaller on its own).
void DeviceTabs::shareScreenSize()
{
    const Console *shownView = shown()->console();
    const QSize page = shownView->viewport()->size();
    for (DeviceTab *tab : devices) {
        const Console *view = tab->console();
        if (view == shownView) {
            tab->link()->setScreen(view->rowsInView(), view->columns());
        } else {
            const QSize size = view->screenSizeFor(page);
            tab->link()->setScreen(size.height(), size.width());
        }
    }
}

void DeviceTabs::placeDevices(const QList<PortEntry> &listed)
{
    QHash<DeviceTab *, PortEntry> listedAt;
    QList<QPair<QString, PortEntry>> newDevices;
    for (const PortEntry &entry : listed) {
        const QString key = deviceKey(entry, listed);
        const auto samePortAndSerial = [&](DeviceTab *tab) {
            const PortEntry &was = tab->link()->entry();
            return was.systemLocation == entry.systemLocation
                    && was.serialNumber == entry.serialNumber && !listedAt.contains(tab);
        };
        DeviceTab *found = nullptr;
        // The device listed at this port at the last look is the same one whatever its key is now
        // (another device with its serial number came or went), linked, paused or retrying, unless
        // it tells another serial number.
        for (auto tab = devices.begin(); !found && tab != devices.end(); ++tab) {
            if ((*tab)->link()->isListed() && samePortAndSerial(*tab))
                found = *tab;
        }
        for (auto tab = devices.begin(); !found && tab != devices.end(); ++tab) {
            if ((*tab)->link()->key() == key && !listedAt.contains(*tab))
                found = *tab;
        }
        // A device known by its port while another had its serial number, back alone at that port.
        for (auto tab = devices.begin();
                !found && !entry.serialNumber.isEmpty() && tab != devices.end(); ++tab) {
            if ((*tab)->hasDevice() && samePortAndSerial(*tab))
                found = *tab;
        }
        if (found) {
            found->link()->setDevice(key, entry);
            listedAt.insert(found, entry);
        } else {
            newDevices.append({key, entry});
        }
    }
    for (const auto &[key, entry] : std::as_const(newDevices)) {
        DeviceTab *tab = tabForNewDevice(listedAt);
        tab->link()->setDevice(key, entry);
        listedAt.insert(tab, entry);
    }
    for (DeviceTab *tab : devices) {
        if (!tab->hasDevice())
            continue;
        const auto at = listedAt.constFind(tab);
        tab->link()->supervise(at == listedAt.constEnd() ? nullptr : &*at);
    }
    showStates();
}

// The first device takes the tab that waits for one. Another gets a new tab at the end, shown if
// the tab shown has its device away, so that a board replaced by another looks as with one tab;
// past maxTabs the oldest tab of a device that is away closes.
DeviceTab *DeviceTabs::tabForNewDevice(const QHash<DeviceTab *, PortEntry> &listedAt)
{
    if (devices.size() == 1 && !devices.front()->hasDevice())
        return devices.front();
    const bool show = !listedAt.contains(shown());
    DeviceTab *tab = addTab();
    if (show)
        setCurrentIndex(count() - 1);
    while (devices.size() > std::size_t(maxTabs)) {
        const auto oldest = std::find_if(devices.begin(), devices.end(),
                [&](DeviceTab *each) { return each != tab && !listedAt.contains(each); });
        if (oldest == devices.end())
            break;
        closeTab(int(oldest - devices.begin()));
    }
    return tab;
}
