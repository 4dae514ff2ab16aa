#ifndef CONSOLEACCESS_H
#define CONSOLEACCESS_H

#include "consolecheck.h"

#include <QLabel>
#include <QMainWindow>
#include <QStringList>

// What the benchmark's drivers read of the console, and the one thing they do to it, all in one
// place.

// The text of the console's last `count` lines, oldest first. The last is the line being written:
// empty after a line feed.
inline QStringList consoleLastLines(QMainWindow &window, int count)
{
    const Scrollback &store = console(window)->scrollback();
    QStringList lines;
    for (qint64 line = store.lastLine(); line >= store.firstLine() && lines.size() < count; --line)
        lines.prepend(store.text(line).toString());
    return lines;
}

// How many lines the console holds, the line being written included.
inline int consoleLineCount(QMainWindow &window)
{
    return int(console(window)->scrollback().lineCount());
}

// How many characters the console holds.
inline qint64 consoleCharacterCount(QMainWindow &window)
{
    return console(window)->scrollback().characterCount();
}

// Paints the console's view now, as it stands, instead of at the next turn of the event loop.
inline void repaintConsole(QMainWindow &window)
{
    console(window)->viewport()->repaint();
}

// Whether the window says that the console dropped its oldest text to stay within its memory.
inline bool droppedNoticeShown(QMainWindow &window)
{
    const auto *notice = window.findChild<QLabel *>(QStringLiteral("droppedNotice"));
    return notice && notice->isVisible();
}

#endif // CONSOLEACCESS_H
