// libFuzzer target for ReceivedText alone, fast enough to try millions of streams. The input is
// a byte stream and where it is cut into reads (fuzzinput.h).
//
// Checked on every input: the console that the updates build is the same however the stream is
// cut, text and styles, both at the input's own cuts and in reads of one byte over a stretch the
// input chooses; its text is what a model of its own below makes of the stream, written another
// way: the stream decoded as UTF-8 (by a decoder of its own, which agrees with Qt's on
// well-formed streams), zero bytes and escape sequences taken out, and the line edits the sequences
// and control characters ask for done on the line being written, long lines continued; no line is
// longer than the console keeps in one paragraph, and none starts inside a surrogate pair. The
// answers to the device's questions are the same however the stream is cut, and the model's.
//
// Nothing here builds the console's store (fuzz_scrollback does), and the model keeps to plain
// loops over code points, so that ten minutes try ten million streams.
#include "consolemodel.h"
#include "fuzzinput.h"
#include "text/receivedtext.h"

#include <QString>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int oneByteReads = 32;
constexpr int maxLine = ReceivedText::maxLineLength;
constexpr char32_t escape = 0x1B;

// The stream decoded as the Unicode standard recommends, by its table of well-formed byte
// sequences: each maximal part of an ill-formed one becomes one U+FFFD. Zero bytes are left out,
// and a byte-order mark that comes first. A character the stream ends in the middle of is left out
// too, as it waits for the rest.
std::u32string decoded(const QByteArray &stream, bool *wellFormed)
{
    std::u32string out;
    out.reserve(size_t(stream.size()));
    const auto *bytes = reinterpret_cast<const unsigned char *>(stream.constData());
    const size_t size = size_t(stream.size());
    bool first = true;
    *wellFormed = true;
    const auto add = [&](char32_t c) {
        const bool atStart = first;
        first = false;
        if (c != 0 && !(atStart && c == 0xFEFF))
            out.push_back(c);
    };
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        int more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            add(lead);
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            add(0xFFFD);
            *wellFormed = false;
            ++i;
            continue;
        }
        char32_t c = lead & (0x7F >> (more + 1));
        size_t j = i + 1;
        for (int k = 0; k < more; ++k, ++j) {
            if (j == size) {
                *wellFormed = false;
                return out; // waits for the rest
            }
            const unsigned char next = bytes[j];
            if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF))
                break;
            c = c << 6 | (next & 0x3F);
        }
        if (j - i == size_t(more) + 1) {
            add(c);
        } else {
            add(0xFFFD);
            *wellFormed = false;
        }
        i = j;
    }
    return out;
}

// Code points as UTF-16, each as it is: QString::fromUcs4() would drop a byte-order mark at the
// start.
void appendUtf16(QString &out, const std::u32string &text)
{
    const qsizetype start = out.size();
    qsizetype units = 0;
    for (const char32_t c : text)
        units += c > 0xFFFF ? 2 : 1;
    out.resize(start + units);
    QChar *p = out.data() + start;
    for (const char32_t c : text) {
        if (c > 0xFFFF) {
            *p++ = QChar(QChar::highSurrogate(c));
            *p++ = QChar(QChar::lowSurrogate(c));
        } else {
            *p++ = QChar(char16_t(c));
        }
    }
}

QString utf16(const std::u32string &text)
{
    QString out;
    out.reserve(int(text.size()));
    appendUtf16(out, text);
    return out;
}

// What the console shows of the decoded text: each escape sequence found at its ESC by scanning
// ahead for its end, the line being written kept as code points.
class Model
{
public:
    // The console's size in characters.
    static constexpr int rows = 24;

    Model(const std::u32string &text, int width)
        : width(width)
    {
        for (size_t i = 0; i < text.size();) {
            if (text[i] != escape) {
                character(text[i++]);
                continue;
            }
            Sequence sequence(text, i);
            if (sequence.found == Found::Unfinished)
                break;
            if (sequence.found == Found::Malformed) {
                // The ESC is text, and what follows it is looked at again as text.
                character(text[i++]);
                continue;
            }
            // The control characters inside it count as text, where it ends.
            for (size_t j = i + 1; j < sequence.end - (sequence.endedByBell ? 1 : 0); ++j) {
                if (text[j] < 0x20 && text[j] != escape)
                    character(text[j]);
            }
            act(sequence);
            i = sequence.end;
        }
    }

    // The console's text: the finished lines, then the one being written.
    QString console() const
    {
        QString all = done;
        appendUtf16(all, line);
        return all;
    }
    // The answers to the device's questions, in order.
    const QByteArray &answers() const { return answered; }

private:
    enum class Found { Sequence, Malformed, Unfinished };

    // A sequence from the ESC at `start`: whether it is well-formed, and what it is.
    struct Sequence
    {
        Sequence(const std::u32string &text, size_t start)
            : text(text)
            , end(start + 1)
        {
            found = find();
        }

        const std::u32string &text;
        size_t end; // just past it, when found
        Found found = Found::Malformed;
        bool endedByBell = false;
        // Of a control sequence's parameters: whether there are any, whether some are another
        // terminal's (bytes 0x3C to 0x3F), and the first one's value.
        bool parameters = false;
        bool othersParameters = false;
        long first = 0;
        bool pastFirst = false;
        bool bracket = false; // ESC [
        bool intermediate = false;
        char32_t final = 0;
        int bytes = 1;
        int limit = EscapeSequences::maxControlSequenceLength;

        static bool in(char32_t c, char32_t first, char32_t last)
        {
            return c >= first && c <= last;
        }
        static int utf8Bytes(char32_t c)
        {
            return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        }

        static constexpr char32_t atTheEnd = 0xFFFFFFFF;
        static constexpr char32_t overTheLimit = 0xFFFFFFFE;

        // The next character that is not a control, the controls before it passed over.
        char32_t take()
        {
            while (end < text.size() && text[end] < 0x20 && text[end] != escape) {
                ++end;
                if (++bytes > limit)
                    return overTheLimit;
            }
            if (end == text.size())
                return atTheEnd;
            const char32_t c = text[end++];
            bytes += utf8Bytes(c);
            return c;
        }

        Found find()
        {
            const char32_t c = take();
            if (c == atTheEnd)
                return Found::Unfinished;
            if (c == U'[') {
                bracket = true;
                return bytes > limit ? Found::Malformed : controlSequence();
            }
            if (c == U']' || c == U'P' || c == U'X' || c == U'^' || c == U'_') {
                limit = EscapeSequences::maxStringLength;
                return string(c == U']');
            }
            if (in(c, 0x20, 0x2F))
                return bytes > limit ? Found::Malformed : escapeIntermediates();
            final = c;
            return in(c, 0x30, 0x7E) ? Found::Sequence : Found::Malformed;
        }

        Found controlSequence()
        {
            for (;;) {
                const char32_t c = take();
                if (c == atTheEnd)
                    return Found::Unfinished;
                if (in(c, 0x40, 0x7E)) {
                    final = c;
                    return Found::Sequence;
                }
                if (in(c, 0x20, 0x2F))
                    intermediate = true;
                else if (!in(c, 0x30, 0x3F) || intermediate)
                    return Found::Malformed;
                if (bytes > limit)
                    return Found::Malformed;
                parameters = true;
                if (c >= 0x3C)
                    othersParameters = true;
                else if (c == U';' || c == U':')
                    pastFirst = true;
                else if (!pastFirst)
                    first = std::min(first * 10 + long(c - U'0'), 99999L);
            }
        }

        Found escapeIntermediates()
        {
            intermediate = true;
            for (;;) {
                const char32_t c = take();
                if (c == atTheEnd)
                    return Found::Unfinished;
                if (in(c, 0x30, 0x7E))
                    return Found::Sequence;
                if (!in(c, 0x20, 0x2F) || bytes > limit)
                    return Found::Malformed;
            }
        }

        Found string(bool endsWithBell)
        {
            for (;; ++end) {
                if (end == text.size())
                    return Found::Unfinished;
                const char32_t c = text[end];
                if (c == 0x07 && endsWithBell) {
                    ++end;
                    endedByBell = true;
                    return Found::Sequence;
                }
                if (c == escape) {
                    if (end + 1 == text.size())
                        return Found::Unfinished;
                    if (text[end + 1] != U'\\')
                        return Found::Malformed;
                    end += 2;
                    return Found::Sequence;
                }
                if (c == U'\n')
                    return Found::Malformed; // a string never spans lines
                bytes += utf8Bytes(c);
                if (bytes > limit)
                    return Found::Malformed;
            }
        }
    };

    static int unitsOf(char32_t c) { return c > 0xFFFF ? 2 : 1; }

    // The line's length in UTF-16 units, counted again after a change to more than a character.
    void recount()
    {
        units = 0;
        for (const char32_t c : line)
            units += unitsOf(c);
    }

    // The insertion point may stand past the line's end, as far as the line may grow.
    void setColumn(long wanted)
    {
        const long furthest = long(line.size()) + std::max(maxLine - units, 0);
        column = int(std::clamp(wanted, 0L, furthest));
    }

    void trim()
    {
        while (units > maxLine) {
            units -= unitsOf(line.back());
            line.pop_back();
        }
    }

    void endLine()
    {
        appendUtf16(done, line);
        done += QLatin1Char('\n');
        line.clear();
        units = 0;
        column = 0;
    }

    void character(char32_t c)
    {
        // Until the first line feed a carriage return ends the line, and a line feed right after
        // it (a bell or a delete between) ends nothing more; from then on it goes back to the
        // line's start.
        if (c == U'\r') {
            if (lineFeedSeen) {
                column = 0;
                returnEnded = false;
            } else {
                endLine();
                returnEnded = true;
            }
            return;
        }
        if (c == U'\n') {
            lineFeedSeen = true;
            if (!std::exchange(returnEnded, false))
                endLine();
            return;
        }
        if (c == 0x07 || c == 0x7F)
            return;
        returnEnded = false;
        if (c == 0x2028 || c == 0x2029) {
            endLine();
        } else if (c == U'\b') {
            column = std::max(column - 1, 0);
        } else {
            if (size_t(column) < line.size()) {
                char32_t &old = line[size_t(column++)];
                units += unitsOf(c) - unitsOf(old);
                old = c;
                if (units > maxLine + 1)
                    trim();
                column = std::min(column, int(line.size()));
                return;
            }
            if (size_t(column) > line.size()) {
                units += column - int(line.size());
                line.append(size_t(column) - line.size(), U' ');
            }
            if (units >= maxLine)
                endLine();
            line.push_back(c);
            units += unitsOf(c);
            column = int(line.size());
        }
    }

    void act(const Sequence &s)
    {
        if (s.intermediate)
            return;
        if (!s.bracket) {
            if (s.final == U'7')
                saved = column;
            else if (s.final == U'8')
                setColumn(saved);
            return;
        }
        // The first parameter, 0 when missing.
        const long n = s.first;
        if (s.othersParameters || s.final == U'm')
            return;
        const long count = std::max(n, 1L);
        const size_t here = std::min(size_t(column), line.size());
        // Moves right stop at the last column, but never go back.
        const auto stop = [this](long to) {
            return to < width ? to : std::max(long(width - 1), long(column));
        };
        switch (s.final) {
        case U'D':
            setColumn(column - count);
            break;
        case U'C':
            setColumn(stop(column + std::min(count, long(maxLine))));
            break;
        case U'G':
            setColumn(stop(count - 1));
            break;
        case U'n':
            if (s.parameters && !s.pastFirst && n == 5)
                answered += "\x1b[0n";
            else if (s.parameters && !s.pastFirst && n == 6)
                answered += "\x1b[" + QByteArray::number(rows) + ';'
                        + QByteArray::number(column + 1) + 'R';
            break;
        case U'c':
            if (!s.pastFirst && n == 0)
                answered += "\x1b[?1;2c";
            break;
        case U'K':
        case U'J':
            if (n == 0) {
                line.resize(here);
            } else if (n == 1) {
                const size_t through = size_t(column) < line.size() ? here + 1 : line.size();
                std::fill(line.begin(), line.begin() + long(through), U' ');
            } else if (n == 2) {
                line.clear();
                units = 0;
                setColumn(column);
            }
            recount();
            break;
        case U'P':
            line.erase(here, size_t(count));
            recount();
            break;
        case U'@':
            if (size_t(column) < line.size()) {
                line.insert(here, size_t(std::min(count, long(maxLine))), U' ');
                recount();
                trim();
            }
            break;
        case U'X':
            std::fill(line.begin() + long(here),
                    line.begin() + long(std::min(line.size(), here + size_t(count))), U' ');
            recount();
            break;
        case U's':
            if (!s.parameters)
                saved = column;
            break;
        case U'u':
            if (!s.parameters)
                setColumn(saved);
            break;
        default:
            break;
        }
    }

    const int width;
    QString done;
    std::u32string line;
    int units = 0;
    int column = 0;
    int saved = 0;
    bool lineFeedSeen = false;
    bool returnEnded = false;
    QByteArray answered;
};

bool sameConsole(const StyledText &a, const StyledText &b)
{
    if (a.text != b.text || a.changes.size() != b.changes.size())
        return false;
    for (int i = 0; i < a.changes.size(); ++i) {
        if (a.changes[i].at != b.changes[i].at || a.changes[i].style != b.changes[i].style)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const QByteArray stream = input.stream();
    // A console narrower than the longest line about as often as not, so that cursor moves meet
    // its last column.
    const int width = 1
            + int((uint(stream.size()) * 7U + (stream.isEmpty() ? 0U : uint(uchar(stream.back()))))
                    % uint(2 * maxLine));

    StyledText inOneRead;
    ReceivedText whole;
    whole.setScreen(Model::rows, width);
    applyToConsole(inOneRead, whole.take(stream));
    const QByteArray answers = whole.takeAnswers();
    {
        // Cut where the input says, and also at every byte of a stretch of the stream, by default
        // its start, where most of what can go wrong at a cut shows within a few characters; the
        // input can move the stretch onto a line's end (reads of one byte all the way would cost
        // more than ten times as much).
        ReceivedText received;
        received.setScreen(Model::rows, width);
        StyledText cut;
        QByteArray cutAnswers;
        cut.text.reserve(inOneRead.text.size());
        const auto feed = [&](const QByteArray &read) {
            if (!read.isEmpty()) {
                applyToConsole(cut, received.take(read));
                cutAnswers += received.takeAnswers();
            }
        };
        const int from = input.oneByteReadsFrom();
        const int to = int(std::min<qsizetype>(stream.size(), from + oneByteReads));
        for (int i = 0; i < input.readCount(); ++i)
            feed(input.read(i, 0, from));
        for (int i = from; i < to; ++i)
            feed(input.byteRead(i));
        for (int i = 0; i < input.readCount(); ++i)
            feed(input.read(i, to));
        check(sameConsole(cut, inOneRead), "the console depends on how the stream was cut");
        check(cutAnswers == answers, "the answers depend on how the stream was cut");
    }

    bool wellFormed = false;
    const std::u32string text = decoded(stream, &wellFormed);
    if (wellFormed) {
        // Qt drops a byte-order mark at the start of what it decodes; in front of the stream, a
        // letter keeps it from dropping one that comes later.
        const QByteArray lettered = "A" + stream;
        QString qt = QString::fromUtf8(lettered.constData(), int(lettered.size()))
                             .mid(1)
                             .remove(QChar(0));
        if (stream.startsWith("\xEF\xBB\xBF"))
            qt.remove(0, 1);
        check(qt == utf16(text), "the model's decoder and Qt's part on a well-formed stream");
    }
    const Model model(text, width);
    check(model.console() == inOneRead.text, "the console is not what the model shows");
    check(model.answers() == answers, "the answers are not the model's");

    int lineLength = 0;
    for (const QChar c : std::as_const(inOneRead.text)) {
        if (c == QLatin1Char('\n')) {
            lineLength = 0;
            continue;
        }
        check(lineLength > 0 || !c.isLowSurrogate(), "a line starts inside a surrogate pair");
        check(++lineLength <= maxLine + 1, "a line is too long");
    }
    return 0;
}
