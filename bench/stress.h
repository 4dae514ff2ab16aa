#ifndef STRESS_H
#define STRESS_H

#include <QByteArray>

struct Bench;

// Runs that push the console hard, each run only when named and in a process of its own, so that
// its peak resident memory is its own.

// 80-column lines with a true colour of its own and a true background colour of its own before
// every character.
QByteArray trueColoursOnTrueBackgrounds(qsizetype bytes, int variant);

bool runLinePerRead(Bench &bench, int lines);
bool runFlood(Bench &bench, int seconds);
bool runPaging(Bench &bench);

#endif // STRESS_H
