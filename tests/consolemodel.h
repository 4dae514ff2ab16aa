#ifndef CONSOLEMODEL_H
#define CONSOLEMODEL_H

#include "text/styledtext.h"

// What the console shows after an update, applied to it as the console applies it: its last line
// cut back, then the text appended. For tests of the received text that need no console widget.
inline void applyToConsole(StyledText &console, const ConsoleText &update)
{
    if (update.keep >= 0) {
        const int end = int(console.text.lastIndexOf(QLatin1Char('\n'))) + 1 + update.keep;
        if (end < console.text.size()) {
            console.text.truncate(end);
            while (!console.changes.isEmpty() && console.changes.last().at >= end)
                console.changes.removeLast();
        }
    }
    console.append(update);
}

#endif // CONSOLEMODEL_H
