#include "link/readturns.h"

#include "link/devicelink.h"

#include <QElapsedTimer>
#include <QScopedValueRollback>

#include <algorithm>

void ReadTurns::add(DeviceLink *link)
{
    links.push_back(link);
}

void ReadTurns::remove(DeviceLink *link)
{
    const auto at = std::find(links.begin(), links.end(), link);
    if (at == links.end())
        return;
    if (std::size_t(at - links.begin()) < next)
        --next;
    links.erase(at);
}

void ReadTurns::wantsReading(DeviceLink *)
{
    // Asked from inside a turn, by a read that waited for more: that turn reads it.
    if (!reading)
        askForTurn();
}

void ReadTurns::readAgain(DeviceLink *)
{
    askForTurn();
}

void ReadTurns::askForTurn()
{
    if (std::exchange(turnAsked, true))
        return;
    QMetaObject::invokeMethod(this, &ReadTurns::takeTurn, Qt::QueuedConnection);
}

void ReadTurns::readNow(DeviceLink *link)
{
    // A link opened inside a turn is read at the next one.
    if (reading) {
        askForTurn();
        return;
    }
    read({link});
}

void ReadTurns::takeTurn()
{
    turnAsked = false;
    if (links.empty())
        return;
    next %= links.size();
    std::vector<DeviceLink *> order(links.begin() + qsizetype(next), links.end());
    order.insert(order.end(), links.begin(), links.begin() + qsizetype(next));
    read(order);
}

// A read of each link in turn, round and round, until the budget is spent or no link has more.
// Links can end while they are read (a device vanishes mid-read), but none goes away meanwhile:
// they are deleted only by their window, outside a turn.
void ReadTurns::read(const std::vector<DeviceLink *> &order)
{
    const QScopedValueRollback<bool> guard(reading, true);
    QElapsedTimer clock;
    clock.start();
    qint64 taken = 0;
    bool spent = false;
    const DeviceLink *last = nullptr;
    std::vector<bool> drained(order.size(), false);
    for (bool more = true; more && !spent;) {
        more = false;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (drained[i])
                continue;
            const qint64 bytes = order[i]->readOnce();
            if (bytes < 0) {
                drained[i] = true;
                continue;
            }
            drained[i] = bytes < fullRead;
            more = more || !drained[i];
            last = order[i];
            taken += bytes;
            if (taken >= budgetBytes || clock.elapsed() >= budgetMs) {
                spent = true;
                break;
            }
        }
    }
    if (last) {
        const auto at = std::find(links.begin(), links.end(), last);
        if (at != links.end())
            next = std::size_t(at - links.begin()) + 1;
    }
    for (DeviceLink *link : order)
        link->showReads();
    // What the ports took from their ttys and was not read yet gets the next turn; what is still
    // in the ttys tells the ports itself.
    if (std::any_of(order.begin(), order.end(),
                [](const DeviceLink *link) { return link->hasBytesWaiting(); }))
        askForTurn();
}
