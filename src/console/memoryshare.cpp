#include "console/memoryshare.h"

#include "console/console.h"

#include <algorithm>

namespace {

// How finely the age of the consoles' text is told apart. Coarser would keep fewer notes; finer
// would not change which console's text goes first by much.
constexpr qint64 arrivalStepMs = 1000;
// The most that goes from one console before the oldest text is looked for again.
constexpr qint64 dropStep = qint64(4) * 1024 * 1024;

} // namespace

MemoryShare::MemoryShare(qint64 total, qint64 floor, QObject *parent)
    : QObject(parent)
    , budget(total)
    , floor(floor)
{
    clock.start();
}

void MemoryShare::add(Console *console)
{
    console->setMemoryBudget(budget);
    consoles.push_back({console, {}});
    connect(console, &Console::textAdded, this, [this, console] { grew(console); });
    connect(console, &QObject::destroyed, this, [this, console] {
        consoles.erase(std::remove_if(consoles.begin(), consoles.end(),
                               [console](const Held &held) { return held.console == console; }),
                consoles.end());
    });
}

qint64 MemoryShare::bytesUsed() const
{
    qint64 used = 0;
    for (const Held &held : consoles)
        used += held.console->scrollback().bytesUsed();
    return used;
}

void MemoryShare::grew(Console *console)
{
    const auto held = std::find_if(consoles.begin(), consoles.end(),
            [console](const Held &each) { return each.console == console; });
    if (held == consoles.end())
        return;
    const Scrollback &store = console->scrollback();
    const qint64 now = clock.elapsed();
    std::deque<Arrival> &arrivals = held->arrivals;
    // A console that was emptied counts its lines from where it was.
    if (!arrivals.empty() && arrivals.back().line > store.lastLine())
        arrivals.clear();
    if (arrivals.empty() || now - arrivals.back().stamp >= arrivalStepMs)
        arrivals.push_back({store.lastLine(), now});
    if (consoles.size() > 1)
        dropOldestText();
}

// When the console's oldest text came, as far as the notes tell; the notes of lines that went
// are let go.
qint64 MemoryShare::oldestStamp(Held &held) const
{
    const qint64 first = held.console->scrollback().firstLine();
    std::deque<Arrival> &arrivals = held.arrivals;
    while (arrivals.size() > 1 && arrivals[1].line <= first)
        arrivals.pop_front();
    return arrivals.empty() ? clock.elapsed() : arrivals.front().stamp;
}

// Past the budget the oldest text of all goes, a step at a time, from consoles above the floor.
void MemoryShare::dropOldestText()
{
    qint64 used = bytesUsed();
    while (used > budget) {
        Held *victim = nullptr;
        qint64 victimStamp = 0;
        for (Held &held : consoles) {
            const Scrollback &store = held.console->scrollback();
            // Lines go a chunk at a time: a console this near its floor would go below it.
            if (store.bytesUsed() <= floor + Scrollback::mostFreedByOneLine()
                    || store.lineCount() < 2)
                continue;
            const qint64 stamp = oldestStamp(held);
            if (!victim || stamp < victimStamp
                    || (stamp == victimStamp
                            && store.bytesUsed() > victim->console->scrollback().bytesUsed())) {
                victim = &held;
                victimStamp = stamp;
            }
        }
        if (!victim)
            return;
        const qint64 before = victim->console->scrollback().bytesUsed();
        const qint64 target = std::max({floor + Scrollback::mostFreedByOneLine(),
                before - (used - budget), before - dropStep});
        victim->console->dropTextTo(target);
        const qint64 after = victim->console->scrollback().bytesUsed();
        if (after >= before)
            return;
        used -= before - after;
    }
}
