#include "text/escapesequences.h"

#include "text/controlsequences.h"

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
    runControlSequence(parameters, char16_t(text.utf16()[final]), style, out);
}
