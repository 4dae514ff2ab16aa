#ifndef CONSOLESTYLES_H
#define CONSOLESTYLES_H

#include "text/styledtext.h"

#include <QHash>
#include <QPalette>
#include <QTextCharFormat>

// How the device's styles are drawn in the console's colours. The console keeps the styles as the
// device gave them; they become text formats only for the lines that are drawn, so that however
// many colours a device uses, the formats are few.
//
// A colour the device named stays that colour in either of the console's colour schemes, except
// that nothing the device sent may become invisible: text coloured like the console's own
// background and drawn on it gives way to the console's text colour, and text in the console's
// text colour on a background that looks like it is drawn in the console's background colour.
class ConsoleStyles
{
public:
    // The console's colours: its text and background (Text and Base).
    void setPalette(const QPalette &console);
    // The format of text in the style, made for these colours.
    QTextCharFormat format(const TextStyle &style);

private:
    QPalette colours;
    QHash<TextStyle, QTextCharFormat> formats;
};

#endif // CONSOLESTYLES_H
