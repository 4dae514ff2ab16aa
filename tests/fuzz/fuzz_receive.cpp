// libFuzzer target for the receive path. The input is a byte stream and the places where it is
// cut into reads: its first byte says how many cuts follow (up to 15), each cut is two bytes
// (an offset into the stream, taken modulo its length), and the rest is the stream.
//
// Checked on every input: the text is the same however the stream is cut; it is the stream
// decoded as one UTF-8 whole (by Qt's own decoder) with carriage returns and zero bytes removed,
// apart from the line breaks that continue overlong lines and the number of replacement
// characters that stand for one ill-formed part; no line is longer than the console keeps in one
// paragraph, and none starts inside a surrogate pair. The text is also inserted into a plain-text
// document, as the console does, to catch what the document makes of hostile characters.
#include "receivedtext.h"

#include <QGuiApplication>
#include <QPlainTextDocumentLayout>
#include <QTextCursor>
#include <QTextDocument>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <QTextCodec>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "receive-path property broken: %s\n", what);
        abort();
    }
}

// Runs of replacement characters as one: Qt's decoder and ours agree on where the stream is
// ill-formed, not always on how many replacements a broken part gets.
QString withReplacementRunsCollapsed(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QChar::ReplacementCharacter && !out.isEmpty() && out.back() == c)
            continue;
        out += c;
    }
    return out;
}

// The stream decoded in one piece by Qt, the independent reference.
QString decodedAsOneWhole(const QByteArray &stream)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(stream);
#else
    QString text = QTextCodec::codecForName("UTF-8")->toUnicode(stream);
#endif
    return text.remove(QLatin1Char('\r')).remove(QChar(0));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0] & 0x0F, (size - 1) / 2);
    const size_t streamStart = 1 + 2 * cutCount;
    const QByteArray stream(
            reinterpret_cast<const char *>(data + streamStart), int(size - streamStart));

    std::vector<int> cuts{0, stream.size()};
    for (size_t i = 0; i < cutCount; ++i) {
        const int offset = data[1 + 2 * i] << 8 | data[2 + 2 * i];
        cuts.push_back(stream.isEmpty() ? 0 : offset % stream.size());
    }
    std::sort(cuts.begin(), cuts.end());

    ReceivedText whole;
    const QString inOneRead = whole.take(stream);
    ReceivedText pieces;
    QString inManyReads;
    for (size_t i = 1; i < cuts.size(); ++i)
        inManyReads += pieces.take(stream.mid(cuts[i - 1], cuts[i] - cuts[i - 1]));
    check(inManyReads == inOneRead, "the text depends on how the stream was cut");

    // Against Qt's decoder, with a plain character after the stream so that both finish an
    // unfinished character at its end the same way.
    const QByteArray terminated = stream + 'Z';
    ReceivedText ours;
    const QString oursTerminated = ours.take(terminated);
    const QString expected = decodedAsOneWhole(terminated);
    check(withReplacementRunsCollapsed(QString(oursTerminated).remove(QLatin1Char('\n')))
                    == withReplacementRunsCollapsed(QString(expected).remove(QLatin1Char('\n'))),
            "characters were lost, added or changed");
    check(oursTerminated.count(QLatin1Char('\n')) >= expected.count(QLatin1Char('\n')),
            "a line break of the device's went missing");

    int lineLength = 0;
    for (int i = 0; i < inOneRead.size(); ++i) {
        const QChar c = inOneRead.at(i);
        if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator || c.unicode() == 0xFDD0
                || c.unicode() == 0xFDD1) {
            check(i + 1 >= inOneRead.size() || !inOneRead.at(i + 1).isLowSurrogate(),
                    "a line starts inside a surrogate pair");
            lineLength = 0;
            continue;
        }
        check(++lineLength <= ReceivedText::maxLineLength + 1, "a line is too long");
    }

    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.insertText(inManyReads);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(inOneRead);
    check(document.characterCount() > 0, "the document lost its text");
    return 0;
}
