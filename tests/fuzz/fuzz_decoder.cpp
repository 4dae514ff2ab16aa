// libFuzzer target for ReceivedText alone, fast enough to try millions of streams. The input is
// a byte stream and where it is cut into reads (fuzzinput.h).
//
// Checked on every input: the text is the same however the stream is cut, both at the input's
// own cuts and in reads of one byte over the stream's start; it is the stream decoded as one
// UTF-8 whole (by Qt's own decoder) with carriage returns and zero bytes removed, apart from the
// line breaks that continue overlong lines and the number of replacement characters that stand
// for one ill-formed part; no line is longer than the console keeps in one paragraph, none is
// continued before it is full, and none starts inside a surrogate pair.
//
// Nothing here builds a text document or an application object (fuzz_document does), and the
// checks avoid copying the text, so that ten minutes try ten million streams.
#include "fuzzinput.h"
#include "receivedtext.h"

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
// one after the other, the text of the whole stream in one read.
class ReadByRead
{
public:
    explicit ReadByRead(const QString &whole)
        : whole(whole)
    { }

    void take(const QByteArray &read)
    {
        const QString text = received.take(read);
        check(text.size() <= whole.size() - at && whole.mid(at, text.size()) == text,
                "the text depends on how the stream was cut");
        at += text.size();
    }
    ~ReadByRead() { check(at == whole.size(), "the text depends on how the stream was cut"); }

private:
    ReceivedText received;
    QStringView whole;
    qsizetype at = 0;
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

// The stream and then a plain character decoded in one piece by Qt, the independent reference.
// The character makes Qt finish an unfinished character at the end as ours does.
QString referenceText(const QByteArray &stream)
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);

    ReceivedText whole;
    const QString inOneRead = whole.take(input.stream());
    {
        // Cut where the input says, and also at every byte of the stream's start, where most of
        // what can go wrong at a cut shows within a few characters (reads of one byte all the way
        // would cost more than ten times as much).
        ReadByRead cut(inOneRead);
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

    const QString ourTail = whole.take(QByteArrayLiteral("Z"));
    const QString expected = referenceText(input.stream());
    const qsizetype n = inOneRead.size();
    // Mostly the texts are the same to the letter, which Qt compares fast.
    if (expected.size() != n + ourTail.size() || QStringView(expected).left(n) != inOneRead
            || QStringView(expected).mid(n) != ourTail) {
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
