// libFuzzer target for ReceivedText alone, fast enough to try millions of streams. The input is
// a byte stream and where it is cut into reads (fuzzinput.h).
//
// Checked on every input: the text and its styles are the same however the stream is cut, both at
// the input's own cuts and in reads of one byte over the stream's start; the text is the stream
// decoded as one UTF-8 whole (by Qt's own decoder) with carriage returns, zero bytes and escape
// sequences removed (by a model of its own below), apart from the line breaks that continue
// overlong lines and the number of replacement characters that stand for one ill-formed part; no
// line is longer than the console keeps in one paragraph, none is continued before it is full,
// and none starts inside a surrogate pair.
//
// Nothing here builds a text document or an application object (fuzz_document does), and the
// checks avoid copying the text, so that ten minutes try ten million streams.
#include "fuzzinput.h"
#include "receivedtext.h"

#include <QRegularExpression>
#include <QStringView>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <QTextCodec>
#endif

#include <algorithm>
#include <utility>

namespace {

constexpr int oneByteReads = 32;

// Feeds a stream to a ReceivedText read by read, checking that the texts of the reads make up,
// one after the other, the text of the whole stream in one read, in the same styles.
class ReadByRead
{
public:
    explicit ReadByRead(const StyledText &whole)
        : whole(whole)
    { }

    void take(const QByteArray &read) { sum.append(received.take(read)); }
    ~ReadByRead()
    {
        check(sum.text == whole.text, "the text depends on how the stream was cut");
        check(sameChanges(sum, whole), "the styles depend on how the stream was cut");
    }

private:
    static bool sameChanges(const StyledText &a, const StyledText &b)
    {
        if (a.changes.size() != b.changes.size())
            return false;
        for (int i = 0; i < a.changes.size(); ++i) {
            if (a.changes[i].at != b.changes[i].at || a.changes[i].style != b.changes[i].style)
                return false;
        }
        return true;
    }

    ReceivedText received;
    const StyledText &whole;
    StyledText sum;
};

// The escape sequences taken out of a text, by rules of their own written another way than the
// console's: at each ESC, the text after it is searched for the end of a well-formed sequence
// within the length limit. A sequence found is left out but for the control characters within
// it; an ESC that starts none is text; one whose sequence has not ended yet ends the text, as it
// waits for more.
class WithoutEscapes
{
public:
    static QString of(const QString &text)
    {
        QString out;
        for (qsizetype i = 0; i < text.size();) {
            if (text.at(i) != QChar(0x1B)) {
                out += text.at(i++);
                continue;
            }
            WithoutEscapes sequence(text, i);
            const Found found = sequence.find();
            if (found == Found::Unfinished)
                break;
            if (found == Found::Malformed) {
                out += text.at(i++);
                continue;
            }
            out += sequence.controls;
            i = sequence.at;
        }
        return out;
    }

private:
    enum class Found { Sequence, Malformed, Unfinished };

    WithoutEscapes(const QString &text, qsizetype escape)
        : text(text)
        , at(escape + 1)
    { }

    static bool in(int c, int first, int last) { return c >= first && c <= last; }

    static constexpr int atTheEnd = -1;
    static constexpr int overTheLimit = -2;

    // The next character that is not a control, the controls before it collected and counted;
    // or atTheEnd, or overTheLimit.
    int next()
    {
        while (at < text.size() && text.at(at).unicode() < 0x20 && text.at(at) != QChar(0x1B)) {
            controls += text.at(at++);
            if (++length > limit)
                return overTheLimit;
        }
        return at < text.size() ? text.at(at).unicode() : atTheEnd;
    }

    // Takes the next character that is not a control as part of the sequence.
    int take()
    {
        const int c = next();
        if (c >= 0) {
            ++at;
            ++length;
        }
        return c;
    }

    Found find()
    {
        const int c = take();
        if (c == atTheEnd)
            return Found::Unfinished;
        if (c == '[')
            return length > limit ? Found::Malformed : controlSequence();
        if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
            limit = EscapeSequences::maxStringLength;
            return string(c == ']');
        }
        if (in(c, 0x20, 0x2F))
            return length > limit ? Found::Malformed : intermediates();
        return in(c, 0x30, 0x7E) ? Found::Sequence : Found::Malformed;
    }

    Found controlSequence()
    {
        for (bool intermediate = false;;) {
            const int c = take();
            if (c == atTheEnd)
                return Found::Unfinished;
            if (in(c, 0x40, 0x7E))
                return Found::Sequence;
            if (in(c, 0x20, 0x2F))
                intermediate = true;
            else if (!in(c, 0x30, 0x3F) || intermediate)
                return Found::Malformed;
            if (length > limit)
                return Found::Malformed;
        }
    }

    Found intermediates()
    {
        for (;;) {
            const int c = take();
            if (c == atTheEnd)
                return Found::Unfinished;
            if (in(c, 0x30, 0x7E))
                return Found::Sequence;
            if (!in(c, 0x20, 0x2F) || length > limit)
                return Found::Malformed;
        }
    }

    Found string(bool endsWithBell)
    {
        for (;; ++at) {
            if (at == text.size())
                return Found::Unfinished;
            const char16_t c = text.at(at).unicode();
            if (c == 0x07 && endsWithBell) {
                ++at;
                return Found::Sequence;
            }
            if (c == 0x1B) {
                if (at + 1 == text.size())
                    return Found::Unfinished;
                if (text.at(at + 1) != QLatin1Char('\\'))
                    return Found::Malformed;
                at += 2;
                return Found::Sequence;
            }
            if (c == u'\n')
                return Found::Malformed; // a string never spans lines
            if (c < 0x20)
                controls += text.at(at);
            length += c < 0x80 ? 1 : c < 0x800 || QChar::isSurrogate(c) ? 2 : 3;
            if (length > limit)
                return Found::Malformed;
        }
    }

    const QString &text;
    qsizetype at;
    QString controls;
    int length = 1; // bytes of the sequence so far, from its ESC
    int limit = EscapeSequences::maxControlSequenceLength;
};

// Walks a text, given in up to two parts, as the comparison with the reference sees it: without
// line feeds, and with each run of replacement characters as one (Qt's decoder and ours agree on
// where the stream is ill-formed, not always on how many replacements a broken part gets).
class ComparedText
{
public:
    explicit ComparedText(QStringView text, QStringView tail = {})
        : at(text.utf16())
        , partEnd(at + text.size())
        , tail(tail.utf16())
        , tailEnd(this->tail + tail.size())
    { }

    static constexpr int end = -1;

    // The next character, or `end`.
    int next()
    {
        while (peek() == u'\n')
            ++at;
        const int c = peek();
        if (c == end)
            return end;
        ++at;
        if (c == QChar::ReplacementCharacter) {
            while (peek() == QChar::ReplacementCharacter || peek() == u'\n')
                ++at;
        }
        return c;
    }

private:
    int peek()
    {
        if (at == partEnd && tail != tailEnd) {
            at = std::exchange(tail, tailEnd);
            partEnd = tailEnd;
        }
        return at == partEnd ? end : *at;
    }

    const char16_t *at;
    const char16_t *partEnd;
    const char16_t *tail;
    const char16_t *tailEnd;
};

// The stream and then a plain character decoded in one piece by Qt, the independent reference,
// before its escape sequences are taken out. The character makes Qt finish an unfinished
// character at the end as ours does.
QString decodedText(const QByteArray &stream)
{
    const QByteArray terminated = stream + 'Z';
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(terminated);
#else
    static QTextCodec *const codec = QTextCodec::codecForName("UTF-8");
    QString text = codec->toUnicode(terminated);
#endif
    return text.remove(QLatin1Char('\r')).remove(QChar(0));
}

// Whether Qt's decoder and ours may part on where a string sequence reaches its length limit: they
// can give an ill-formed part a different number of replacement characters, which the limit
// counts, so a text with both is left to the other checks.
bool stringLengthsMayDiffer(const QString &decoded)
{
    static const QRegularExpression stringStart(QStringLiteral("\\x1b[\\x01-\\x1f]*[\\]PX^_]"));
    return decoded.contains(QChar(QChar::ReplacementCharacter)) && decoded.contains(stringStart);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);

    ReceivedText whole;
    const StyledText styledInOneRead = whole.take(input.stream());
    const QString &inOneRead = styledInOneRead.text;
    {
        // Cut where the input says, and also at every byte of the stream's start, where most of
        // what can go wrong at a cut shows within a few characters (reads of one byte all the way
        // would cost more than ten times as much).
        ReadByRead cut(styledInOneRead);
        const QByteArray stream = input.stream();
        const int count = int(std::min<qsizetype>(stream.size(), oneByteReads));
        QByteArray oneByte(1, '\0');
        for (int i = 0; i < count; ++i) {
            oneByte[0] = stream[i];
            cut.take(oneByte);
        }
        for (int i = 0; i < input.readCount(); ++i)
            cut.take(input.read(i, count));
    }

    const QString ourTail = whole.take(QByteArrayLiteral("Z")).text;
    const QString decoded = decodedText(input.stream());
    const QString expected = WithoutEscapes::of(decoded);
    const qsizetype n = inOneRead.size();
    // Mostly the texts are the same to the letter, which Qt compares fast.
    if (!stringLengthsMayDiffer(decoded)
            && (expected.size() != n + ourTail.size() || QStringView(expected).left(n) != inOneRead
                    || QStringView(expected).mid(n) != ourTail)) {
        ComparedText ours(inOneRead, ourTail);
        ComparedText reference(expected);
        for (int c = 0; c != ComparedText::end;) {
            c = ours.next();
            check(c == reference.next(), "characters were lost, added or changed");
        }
        check(inOneRead.count(QLatin1Char('\n')) + ourTail.count(QLatin1Char('\n'))
                        >= expected.count(QLatin1Char('\n')),
                "a line break of the device's went missing");
    }

    // A continued line is a full one, so a line feed that ends a shorter line is the device's.
    int lineLength = 0;
    qsizetype shortLinesEnded = 0;
    for (const QChar c : inOneRead) {
        if (endsParagraph(c)) {
            if (c == QLatin1Char('\n') && lineLength < ReceivedText::maxLineLength)
                ++shortLinesEnded;
            lineLength = 0;
            continue;
        }
        check(lineLength > 0 || !c.isLowSurrogate(), "a line starts inside a surrogate pair");
        check(++lineLength <= ReceivedText::maxLineLength + 1, "a line is too long");
    }
    check(shortLinesEnded <= input.stream().count('\n'), "a line was continued before it was full");
    return 0;
}
