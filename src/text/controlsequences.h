#ifndef CONTROLSEQUENCES_H
#define CONTROLSEQUENCES_H

#include "text/styledtext.h"
#include "text/terminalline.h"

#include <QStringView>

// What a complete control sequence (ESC [ parameters final, without intermediate bytes) does:
// Select Graphic Rendition sets the colours, underline and inverse of the text after it; the
// sequences that move the insertion point within the line, erase, delete or insert characters in
// it, or save and restore the insertion point, edit the line; the device's questions about the
// terminal's status, the insertion point's place and what terminal it is are answered. Every other
// sequence, and any with a private marker, does nothing.
void runControlSequence(
        QStringView parameters, char16_t final, TextStyle &style, TerminalLine &out);

#endif // CONTROLSEQUENCES_H
