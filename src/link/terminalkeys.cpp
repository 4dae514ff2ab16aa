#include "link/terminalkeys.h"

namespace {

// Keys that end a control sequence with a letter: ESC [ A, or ESC [ 1 ; 5 A with modifiers. F1 to
// F4 start ESC O without modifiers, as a VT100 sent them.
struct LetterKey
{
    int key;
    char final;
    bool vt100;
};

constexpr LetterKey letterKeys[] = {
        {Qt::Key_Up, 'A', false},
        {Qt::Key_Down, 'B', false},
        {Qt::Key_Right, 'C', false},
        {Qt::Key_Left, 'D', false},
        {Qt::Key_Home, 'H', false},
        {Qt::Key_End, 'F', false},
        {Qt::Key_F1, 'P', true},
        {Qt::Key_F2, 'Q', true},
        {Qt::Key_F3, 'R', true},
        {Qt::Key_F4, 'S', true},
};

// Keys sent as ESC [ n ~, or ESC [ n ; 5 ~ with modifiers.
struct NumberKey
{
    int key;
    int number;
};

constexpr NumberKey numberKeys[] = {
        {Qt::Key_Insert, 2},
        {Qt::Key_Delete, 3},
        {Qt::Key_PageUp, 5},
        {Qt::Key_PageDown, 6},
        {Qt::Key_F5, 15},
        {Qt::Key_F6, 17},
        {Qt::Key_F7, 18},
        {Qt::Key_F8, 19},
        {Qt::Key_F9, 20},
        {Qt::Key_F10, 21},
        {Qt::Key_F11, 23},
        {Qt::Key_F12, 24},
};

} // namespace

QByteArray terminalBytes(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // xterm's way of saying which modifiers were held: 1, and 1 for Shift, 2 for Alt, 4 for Ctrl.
    const int held = 1 + (modifiers.testFlag(Qt::ShiftModifier) ? 1 : 0)
            + (modifiers.testFlag(Qt::AltModifier) ? 2 : 0)
            + (modifiers.testFlag(Qt::ControlModifier) ? 4 : 0);
    const QByteArray withModifiers = held > 1 ? ';' + QByteArray::number(held) : QByteArray();
    for (const LetterKey &k : letterKeys) {
        if (k.key != key)
            continue;
        if (held == 1)
            return QByteArray(k.vt100 ? "\x1bO" : "\x1b[") + k.final;
        return "\x1b[1" + withModifiers + k.final;
    }
    for (const NumberKey &k : numberKeys) {
        if (k.key == key)
            return "\x1b[" + QByteArray::number(k.number) + withModifiers + '~';
    }
    return text.toUtf8();
}
