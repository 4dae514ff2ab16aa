#include "text/controlsequences.h"

#include <QVarLengthArray>

#include <algorithm>

namespace {

bool inRange(int c, int first, int last)
{
    return c >= first && c <= last;
}

// The 16 colours of the VGA text mode, as the Linux console shows them; 256-colour codes past
// them are xterm's 6x6x6 cube and its 24 greys.
constexpr quint32 basicColours[16] = {
        0x000000,
        0xAA0000,
        0x00AA00,
        0xAA5500,
        0x0000AA,
        0xAA00AA,
        0x00AAAA,
        0xAAAAAA,
        0x555555,
        0xFF5555,
        0x55FF55,
        0xFFFF55,
        0x5555FF,
        0xFF55FF,
        0x55FFFF,
        0xFFFFFF,
};

quint32 named(quint32 rgb)
{
    return TextStyle::namedColour | rgb;
}

quint32 indexedColour(int index)
{
    if (index < 16)
        return named(basicColours[index]);
    if (index < 232) {
        const auto level = [](int step) { return quint32(step == 0 ? 0 : 55 + 40 * step); };
        const int cube = index - 16;
        return named(level(cube / 36) << 16 | level(cube / 6 % 6) << 8 | level(cube % 6));
    }
    const auto grey = quint32(8 + 10 * (index - 232));
    return named(grey << 16 | grey << 8 | grey);
}

// A parameter with the sub-parameters after its colons; empty ones are 0. Sub-parameters past
// the few any code uses are left out.
struct Parameter
{
    static constexpr int maxCount = 6;
    int values[maxCount] = {};
    int count = 1;
};

QVarLengthArray<Parameter, 16> parametersOf(QStringView text)
{
    QVarLengthArray<Parameter, 16> out(1);
    int field = 0; // of the last parameter
    for (const QChar c : text) {
        if (c == QLatin1Char(';')) {
            out.append(Parameter());
            field = 0;
        } else if (c == QLatin1Char(':')) {
            if (++field < Parameter::maxCount)
                out.last().count = field + 1;
        } else if (field < Parameter::maxCount) {
            int &value = out.last().values[field];
            value = std::min(value * 10 + (c.unicode() - '0'), 99999);
        }
    }
    return out;
}

// The first parameter of a control sequence, 0 when it has none.
int firstParameter(QStringView parameters)
{
    int value = 0;
    for (const QChar c : parameters) {
        if (c == QLatin1Char(';') || c == QLatin1Char(':'))
            break;
        value = std::min(value * 10 + (c.unicode() - '0'), 99999);
    }
    return value;
}

// A colour given as 5;n or 2;r;g;b, or 0 for one out of range.
quint32 extendedColour(int kind, const int *values, int count)
{
    const auto component = [](int v) { return inRange(v, 0, 255); };
    if (kind == 5 && count >= 1 && component(values[0]))
        return indexedColour(values[0]);
    if (kind == 2 && count >= 3 && component(values[0]) && component(values[1])
            && component(values[2]))
        return named(quint32(values[0]) << 16 | quint32(values[1]) << 8 | quint32(values[2]));
    return 0;
}

// The parameter's value when the parameters are that one number alone, else -1.
int onlyParameter(QStringView parameters)
{
    if (parameters.isEmpty())
        return 0;
    int value = 0;
    for (const QChar c : parameters) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return -1;
        value = std::min(value * 10 + (c.unicode() - '0'), 99999);
    }
    return value;
}

void selectGraphicRendition(QStringView text, TextStyle &style)
{
    const auto parameters = parametersOf(text);
    for (int i = 0; i < parameters.size(); ++i) {
        const Parameter &p = parameters[i];
        const int code = p.values[0];
        if (code == 38 || code == 48 || code == 58) {
            quint32 colour = 0;
            if (p.count > 1) {
                // 38:5:n, 38:2:r:g:b, or 38:2:space:r:g:b with a colour space given.
                const int kind = p.values[1];
                const int skip = kind == 2 && p.count >= 6 ? 3 : 2;
                colour = extendedColour(kind, p.values + skip, p.count - skip);
            } else if (i + 1 < parameters.size()) {
                // 38;5;n or 38;2;r;g;b: the colour takes the parameters after it.
                const int kind = parameters[i + 1].values[0];
                const int take = kind == 5 ? 1 : kind == 2 ? 3 : 0;
                int values[3] = {};
                const int given = std::min(take, int(parameters.size()) - i - 2);
                for (int k = 0; k < given; ++k)
                    values[k] = parameters[i + 2 + k].values[0];
                colour = extendedColour(kind, values, given);
                i += 1 + given;
            }
            // 58 is the underline's colour: its parameters are passed over, it is not shown.
            if (colour != 0 && code != 58)
                (code == 38 ? style.foreground : style.background) = colour;
            continue;
        }
        if (code == 0)
            style = TextStyle();
        else if (code == 4)
            style.underline = p.count == 1 || p.values[1] != 0; // 4:0 is no underline
        else if (code == 24)
            style.underline = false;
        else if (code == 7)
            style.inverse = true;
        else if (code == 27)
            style.inverse = false;
        else if (inRange(code, 30, 37))
            style.foreground = indexedColour(code - 30);
        else if (inRange(code, 90, 97))
            style.foreground = indexedColour(code - 90 + 8);
        else if (code == 39)
            style.foreground = 0;
        else if (inRange(code, 40, 47))
            style.background = indexedColour(code - 40);
        else if (inRange(code, 100, 107))
            style.background = indexedColour(code - 100 + 8);
        else if (code == 49)
            style.background = 0;
        // Everything else, bold and italic among it, leaves the text as it is: the console's
        // font stays as it is.
    }
}

// The device's questions that a VT100 answers, and nothing else: its status (ESC [ 5 n), the
// insertion point's place (ESC [ 6 n) and what terminal it is (ESC [ c, ESC [ 0 c). Any other
// question, with other parameters among them, gets no answer, above all none that would give the
// device back text it could take for typed keys.
void answer(QStringView parameters, char16_t final, TerminalLine &out)
{
    const int only = onlyParameter(parameters);
    if (final == 'n' && only == 5 && !parameters.isEmpty())
        out.reportStatus();
    else if (final == 'n' && only == 6)
        out.reportPosition();
    else if (final == 'c' && only == 0)
        out.reportAttributes();
}

} // namespace

void runControlSequence(QStringView parameters, char16_t final, TextStyle &style, TerminalLine &out)
{
    // A private marker (< = > ?) makes it some other terminal's command.
    for (const QChar c : parameters) {
        if (inRange(c.unicode(), 0x3C, 0x3F))
            return;
    }
    if (final == 'm') {
        selectGraphicRendition(parameters, style);
        return;
    }
    const int n = firstParameter(parameters);
    const int count = std::max(n, 1);
    switch (final) {
    case 'D':
        out.moveBack(count);
        break;
    case 'C':
        out.moveForward(count);
        break;
    case 'G':
        out.moveToColumn(count - 1);
        break;
    case 'K':
    case 'J':
        // The line being written is all of the display the console lets the device erase.
        if (n == 0)
            out.erase(TerminalLine::Erase::ToEnd);
        else if (n == 1)
            out.erase(TerminalLine::Erase::ToStart);
        else if (n == 2)
            out.erase(TerminalLine::Erase::All);
        break;
    case 'P':
        out.deleteCharacters(count);
        break;
    case '@':
        out.insertBlanks(count);
        break;
    case 'X':
        out.eraseCharacters(count);
        break;
    case 's':
        if (parameters.isEmpty())
            out.saveInsertionPoint();
        break;
    case 'u':
        if (parameters.isEmpty())
            out.restoreInsertionPoint();
        break;
    case 'n':
    case 'c':
        answer(parameters, final, out);
        break;
    default:
        break;
    }
}
