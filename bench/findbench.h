#ifndef FINDBENCH_H
#define FINDBENCH_H

// Times finding text in 50 MB of 80-column lines: the first match, the whole count, the longest
// turn of the event loop meanwhile, and what a query costs each line the device adds.
void runFind(int capSeconds);

#endif // FINDBENCH_H
