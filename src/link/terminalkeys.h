#ifndef TERMINALKEYS_H
#define TERMINALKEYS_H

#include <QByteArray>
#include <QString>
#include <Qt>

// What a key press sends to the device, as a terminal (xterm) sends it: the keys that move the
// insertion point or call up a shell's history, and the function keys, send their escape
// sequences; every other key its text as UTF-8.
QByteArray terminalBytes(int key, Qt::KeyboardModifiers modifiers, const QString &text);

#endif // TERMINALKEYS_H
