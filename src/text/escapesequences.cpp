#include "text/escapesequences.h"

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

} // namespace

void EscapeSequences::restartStream()
{
    state = State::Text;
    style = TextStyle();
    carried.clear();
    controls.truncate(0);
}

void EscapeSequences::finishStream(TerminalLine &out)
{
    if (state != State::Text)
        out.write(carried, style);
    restartStream();
}

void EscapeSequences::take(QStringView text, TerminalLine &out)
{
    from = 0;
    Index i = 0;
    while (i < text.size()) {
        if (state == State::Text) {
            Index escape = text.indexOf(QChar(escapeCharacter), i);
            if (escape < 0)
                escape = text.size();
            if (escape > i)
                out.write(text.mid(i, escape - i), style);
            i = escape;
            if (i == text.size())
                break;
        } else if (state == State::CommandString || state == State::OtherString) {
            i = passStringCharacters(text, i, out);
            if (i == text.size())
                break;
            if (state == State::Text)
                continue;
        }
        step(text, i++, out);
    }
    // A sequence that goes on in the next read.
    if (state != State::Text)
        carried.append(text.mid(from));
}

// The sequence begins with the ESC at i, or, for i = -1, with the one that ended the last read.
// A string's ordinary characters only count towards its length; they are passed over in a run up
// to the next control character, where step() takes over. Returns where that is, or where the
// string turned out too long and was shown as text.
EscapeSequences::Index EscapeSequences::passStringCharacters(
        QStringView text, Index i, TerminalLine &out)
{
    const auto *p = reinterpret_cast<const char16_t *>(text.utf16());
    const Index size = text.size();
    for (; i < size && p[i] >= 0x20; ++i) {
        length += utf8Length(p[i]);
        if (length > maxStringLength) {
            showAsText(text, i + 1, out);
            return i + 1;
        }
    }
    return i;
}

void EscapeSequences::begin(Index i)
{
    state = State::Escape;
    carried.truncate(0);
    from = i;
    if (i < 0) {
        // The ESC that begins it ended the last read.
        carried.append(QChar(escapeCharacter));
        from = 0;
    }
    controls.truncate(0);
    intermediates = false;
    length = 1;
}

// The sequence is complete and hidden; the control characters within it still count.
void EscapeSequences::end(TerminalLine &out)
{
    if (!controls.isEmpty())
        out.write(controls, style);
    state = State::Text;
}

// Every byte counts towards the limit, control characters too, so that no sequence can hold back
// the device's text without end.
bool EscapeSequences::tooLong() const
{
    const bool string = state == State::CommandString || state == State::OtherString;
    return length > (string ? maxStringLength : maxControlSequenceLength);
}

// The sequence from its ESC up to, not including, the character at `end` of this read. It stays
// until the next call.
QStringView EscapeSequences::sequenceUpTo(QStringView text, Index end)
{
    joined.truncate(0);
    joined.append(carried);
    joined.append(text.mid(from, end - from));
    return joined;
}

void EscapeSequences::showAsText(QStringView text, Index end, TerminalLine &out)
{
    if (carried.isEmpty())
        out.write(text.mid(from, end - from), style);
    else
        out.write(sequenceUpTo(text, end), style);
    state = State::Text;
}

void EscapeSequences::step(QStringView text, Index i, TerminalLine &out)
{
    const auto u = char16_t(text.utf16()[i]);
    if (state == State::Text) {
        begin(i);
        return;
    }
    if (state == State::StringEscape) {
        if (u == '\\') {
            end(out);
            return;
        }
        // The string broke off at the ESC before this character, which starts a sequence of its
        // own.
        out.write(sequenceUpTo(text, i).chopped(1), style);
        begin(i - 1);
        step(text, i, out);
        return;
    }
    if (u == escapeCharacter) {
        if (state == State::CommandString || state == State::OtherString) {
            state = State::StringEscape;
            return;
        }
        showAsText(text, i, out);
        begin(i);
        return;
    }
    if (u == bell && state == State::CommandString) {
        end(out);
        return;
    }
    length += utf8Length(u);
    if (u == '\n' && (state == State::CommandString || state == State::OtherString)) {
        // A title or other string never spans lines. One that does is a stray ESC and what
        // followed it, which would otherwise hold back the lines after it up to the limit.
        showAsText(text, i + 1, out);
        return;
    }
    if (u < 0x20) {
        controls += QChar(u);
        if (tooLong())
            showAsText(text, i + 1, out);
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
            if (!inRange(u, 0x30, 0x7E)) {
                showAsText(text, i + 1, out);
                return;
            }
            end(out);
            if (u == '7')
                out.saveInsertionPoint();
            else if (u == '8')
                out.restoreInsertionPoint();
            return;
        }
        if (tooLong())
            showAsText(text, i + 1, out);
        return;
    case State::EscapeIntermediate:
        if (inRange(u, 0x30, 0x7E))
            end(out);
        else if (!inRange(u, 0x20, 0x2F) || tooLong())
            showAsText(text, i + 1, out);
        return;
    case State::ControlSequence:
        if (inRange(u, 0x40, 0x7E)) {
            controlSequence(text, i, out);
            return;
        }
        // Parameter bytes, then intermediate bytes, then the final byte.
        if (inRange(u, 0x20, 0x2F))
            intermediates = true;
        else if (!inRange(u, 0x30, 0x3F) || intermediates) {
            showAsText(text, i + 1, out);
            return;
        }
        if (tooLong())
            showAsText(text, i + 1, out);
        return;
    case State::CommandString:
    case State::OtherString:
        if (tooLong())
            showAsText(text, i + 1, out);
        return;
    case State::Text:
    case State::StringEscape:
        break;
    }
}

// A control sequence ends at `final`: the control characters within it go in first, then it takes
// effect.
void EscapeSequences::controlSequence(QStringView text, Index final, TerminalLine &out)
{
    end(out);
    if (intermediates)
        return;
    // Its parameter bytes, after the ESC and the bracket, without the control characters.
    QStringView parameters;
    if (carried.isEmpty() && controls.isEmpty()) {
        parameters = text.mid(from + 2, final - from - 2);
    } else {
        sequenceUpTo(text, final);
        for (const QChar c : std::as_const(controls))
            joined.remove(c);
        parameters = QStringView(joined).mid(2);
    }
    const auto u = char16_t(text.utf16()[final]);
    if (u == 'm') {
        selectGraphicRendition(parameters);
        return;
    }
    // A private marker (< = > ?) makes it some other terminal's command.
    for (const QChar c : parameters) {
        if (inRange(c.unicode(), 0x3C, 0x3F))
            return;
    }
    const int n = firstParameter(parameters);
    const int count = std::max(n, 1);
    switch (u) {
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
    default:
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
