#ifndef DEVICESBENCH_H
#define DEVICESBENCH_H

// Eight devices linked at once, each in its tab, all flooding 80-column lines as fast as their ttys
// take them for `seconds` while a user types into the shown one: what each device drains, how
// evenly, the keys' latency, the event loop's lateness and the memory. It makes a window of its
// own; run it in a process of its own, so that the peak resident memory is its own.
bool runEightFlood(int capSeconds, int seconds);

// Three devices listed at once, 40 times at random moments, the list also paying for a real scan
// of the system's ports: the time from the list showing them to the last of the three linked,
// with udev reporting the change and without.
void runThreePlugIn();

#endif // DEVICESBENCH_H
