#ifndef STRESS_H
#define STRESS_H

#include <QByteArray>

#include <atomic>
#include <cstddef>

struct Bench;

// Runs that push the console hard, each run only when named and in a process of its own, so that
// its peak resident memory is its own.

// 80-column lines with a true colour of its own and a true background colour of its own before
// every character.
QByteArray trueColoursOnTrueBackgrounds(qsizetype bytes, int variant);

// Writes the bytes to a pseudo-terminal's non-blocking master side, waiting for room in the tty as
// needed, until all are written or the writer is stopped. Returns how many were written.
size_t writeToMaster(int fd, const char *data, size_t size, const std::atomic<bool> &stop);

bool runLinePerRead(Bench &bench, int lines);
bool runFlood(Bench &bench, int seconds);
bool runPaging(Bench &bench);

#endif // STRESS_H
