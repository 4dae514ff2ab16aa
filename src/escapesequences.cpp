#include "escapesequences.h"

#include <QVarLengthArray>

#include <algorithm>

namespace {

constexpr char16_t escapeCharacter = 0x1B;
constexpr char16_t bell = 0x07;

bool inRange(int c, int first, int last)
{
    return c >= first && c <= last;
}

// The bytes a character took in the device's UTF-8.
int utf8Length(char16_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800 || QChar::isSurrogate(c))
        return 2; // half of a four-byte character
    return 3;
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

} // namespace

void EscapeSequences::restartStream()
{
    state = State::Text;
    style = TextStyle();
    sequence.clear();
    controls.clear();
    parameters.clear();
}

void EscapeSequences::finishStream(StyledText &out)
{
    if (state == State::StringEscape)
        sequence += QChar(escapeCharacter);
    if (state != State::Text)
        out.append(sequence, style);
    restartStream();
}

void EscapeSequences::take(QStringView text, StyledText &out)
{
    using Index = decltype(text.size()); // int in Qt 5, qsizetype in Qt 6
    Index i = 0;
    while (i < text.size()) {
        if (state == State::Text) {
            Index escape = text.indexOf(QChar(escapeCharacter), i);
            if (escape < 0)
                escape = text.size();
            out.append(text.mid(i, escape - i), style);
            i = escape;
            if (i == text.size())
                break;
        }
        step(text.at(i++), out);
    }
}

void EscapeSequences::begin(QChar escape)
{
    state = State::Escape;
    sequence = escape;
    controls.clear();
    parameters.clear();
    intermediates = false;
    length = 1;
}

// The sequence is complete and hidden; the control characters within it still count.
void EscapeSequences::end(StyledText &out)
{
    out.append(controls, style);
    state = State::Text;
}

// Every byte counts towards the limit, control characters too, so that no sequence can hold back
// the device's text without end.
bool EscapeSequences::tooLong() const
{
    const bool string = state == State::CommandString || state == State::OtherString;
    return length > (string ? maxStringLength : maxControlSequenceLength);
}

void EscapeSequences::showAsText(StyledText &out)
{
    out.append(sequence, style);
    state = State::Text;
}

void EscapeSequences::step(QChar c, StyledText &out)
{
    const char16_t u = c.unicode();
    if (state == State::Text) {
        begin(c);
        return;
    }
    if (state == State::StringEscape) {
        if (u == '\\') {
            end(out);
            return;
        }
        // The string broke off at the ESC, which starts a sequence of its own.
        showAsText(out);
        begin(QChar(escapeCharacter));
        step(c, out);
        return;
    }
    if (u == escapeCharacter) {
        if (state == State::CommandString || state == State::OtherString) {
            state = State::StringEscape;
            return;
        }
        showAsText(out);
        begin(c);
        return;
    }
    if (u == bell && state == State::CommandString) {
        end(out);
        return;
    }
    sequence += c;
    length += utf8Length(u);
    if (u == '\n' && (state == State::CommandString || state == State::OtherString)) {
        // A title or other string never spans lines. One that does is a stray ESC and what
        // followed it, which would otherwise hold back the lines after it up to the limit.
        showAsText(out);
        return;
    }
    if (u < 0x20) {
        controls += c;
        if (tooLong())
            showAsText(out);
        return;
    }

    switch (state) {
    case State::Escape:
        if (u == '[') {
            state = State::ControlSequence;
        } else if (u == ']') {
            state = State::CommandString;
        } else if (u == 'P' || u == 'X' || u == '^' || u == '_') {
            state = State::OtherString;
        } else if (inRange(u, 0x20, 0x2F)) {
            state = State::EscapeIntermediate;
        } else {
            if (inRange(u, 0x30, 0x7E))
                end(out);
            else
                showAsText(out);
            return;
        }
        if (tooLong())
            showAsText(out);
        return;
    case State::EscapeIntermediate:
        if (inRange(u, 0x30, 0x7E))
            end(out);
        else if (!inRange(u, 0x20, 0x2F) || tooLong())
            showAsText(out);
        return;
    case State::ControlSequence:
        if (inRange(u, 0x40, 0x7E)) {
            // The control characters within go in before the colours change.
            end(out);
            if (u == 'm' && !intermediates)
                selectGraphicRendition(parameters);
            return;
        }
        // Parameter bytes, then intermediate bytes, then the final byte.
        if (inRange(u, 0x20, 0x2F))
            intermediates = true;
        else if (!inRange(u, 0x30, 0x3F) || intermediates) {
            showAsText(out);
            return;
        }
        parameters += c;
        if (tooLong())
            showAsText(out);
        return;
    case State::CommandString:
    case State::OtherString:
        if (tooLong())
            showAsText(out);
        return;
    case State::Text:
    case State::StringEscape:
        break;
    }
}

void EscapeSequences::selectGraphicRendition(QStringView text)
{
    // A private marker (< = > ?) makes it some other terminal's command.
    for (const QChar c : text) {
        if (inRange(c.unicode(), 0x3C, 0x3F))
            return;
    }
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
