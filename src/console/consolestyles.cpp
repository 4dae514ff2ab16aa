#include "console/consolestyles.h"

namespace {

// Lines in view use a few styles over and over; a device that colours every character its own
// way makes the formats of a screenful at most.
constexpr int maxKeptFormats = 4096;

QColor colourOf(quint32 named)
{
    return {QRgb(named & 0xFFFFFF)};
}

// Whether text in this colour would hardly show on that background.
bool looksLike(quint32 named, const QColor &background)
{
    const QColor colour = colourOf(named);
    constexpr int nearby = 48;
    return qAbs(colour.red() - background.red()) < nearby
            && qAbs(colour.green() - background.green()) < nearby
            && qAbs(colour.blue() - background.blue()) < nearby;
}

// A colour the device named for text on the console's own background that would hardly show
// there, black on the black console or white on the white one, gives way to the console's text
// colour.
quint32 visibleForeground(const TextStyle &style, const QPalette &console)
{
    if (style.foreground != 0 && style.background == 0
            && looksLike(style.foreground, console.color(QPalette::Base)))
        return 0;
    return style.foreground;
}

// The console's own colours are left unset where they can be, so that they are the console's. The
// console's text colour on a background the device named that looks like it would not show
// either, so such text is drawn in the console's background colour.
QTextCharFormat formatFor(const TextStyle &style, const QPalette &console)
{
    QTextCharFormat format;
    const QColor &base = console.color(QPalette::Base);
    const QColor &text = console.color(QPalette::Text);
    const quint32 foreground = visibleForeground(style, console);
    const bool hidesText = style.background != 0 && looksLike(style.background, text);
    if (style.inverse) {
        format.setForeground(style.background != 0 ? colourOf(style.background) : base);
        if (foreground != 0)
            format.setBackground(colourOf(foreground));
        else
            format.setBackground(hidesText ? base : text);
    } else {
        if (foreground != 0)
            format.setForeground(colourOf(foreground));
        else if (hidesText)
            format.setForeground(base);
        if (style.background != 0)
            format.setBackground(colourOf(style.background));
    }
    if (style.underline)
        format.setFontUnderline(true);
    return format;
}

} // namespace

void ConsoleStyles::setPalette(const QPalette &console)
{
    colours = console;
    formats.clear();
}

QTextCharFormat ConsoleStyles::format(const TextStyle &style)
{
    auto known = formats.constFind(style);
    if (known == formats.constEnd()) {
        if (formats.size() >= maxKeptFormats)
            formats.clear();
        known = formats.insert(style, formatFor(style, colours));
    }
    return *known;
}
