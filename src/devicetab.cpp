/*
 * Joins a link, a console and a log by signals: text that arrives goes to the console and then to
 * the log, while the link's closing goes to the log. The title and the device's state are asked of
 * the link each time, so no copy here can go stale.
 */
#include "devicetab.h"

#include "console/console.h"
#include "link/devicelink.h"
#include "log/consolelog.h"

DeviceTab::DeviceTab(
        Console *console, ReadTurns *reads, LogWriter *logs, int logLink, QObject *parent)
    : QObject(parent)
    , view(console)
    , deviceLink(new DeviceLink(reads, this))
    , deviceLog(new ConsoleLog(logs, logLink, this))
{
    connect(deviceLink, &DeviceLink::opened, this, [this] {
        const Scrollback &store = view->scrollback();
        deviceLog->linkStarted(store.text(store.lastLine()).toString(), deviceLink->nameTail());
    });
    connect(deviceLink, &DeviceLink::textArrived, this, [this](const ConsoleText &text) {
        view->addText(text);
        deviceLog->add(text);
    });
    connect(deviceLink, &DeviceLink::closed, deviceLog, &ConsoleLog::linkEnded);
}

DeviceTab::~DeviceTab()
{
    // The link goes first, as its signals lead into the log and the console. Deleting a child by
    // hand also takes it off its parent's list, so it is not deleted twice.
    deviceLink->end();
    // The link and the log are this object's children; the console is the tab widget's page.
    delete deviceLink;
    delete deviceLog;
    delete view;
}

bool DeviceTab::hasDevice() const
{
    return !deviceLink->key().isEmpty();
}

bool DeviceTab::deviceAway() const
{
    return !deviceLink->isListed();
}

QString DeviceTab::title() const
{
    if (!hasDevice())
        return tr("No device");
    return deviceAway() ? tr("%1 (Disconnected)").arg(deviceLink->title()) : deviceLink->title();
}

void DeviceTab::clear()
{
    deviceLog->endLine();
    view->clearText();
    deviceLink->startNewLine();
}
