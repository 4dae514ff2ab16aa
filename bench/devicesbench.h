#ifndef DEVICESBENCH_H
#define DEVICESBENCH_H

// Eight devices linked at once, each in its tab, all flooding 80-column lines as fast as their ttys
// take them for `seconds` while a user types into the shown one: what each device drains, how
// evenly, the keys' latency, the event loop's lateness and the memory. It makes a window of its
// own; run it in a process of its own, so that the peak resident memory is its own.
bool runEightFlood(int capSeconds, int seconds);

#endif // DEVICESBENCH_H
