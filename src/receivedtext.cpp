#include "receivedtext.h"

#include <QStringView>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#include <QTextDecoder>
#endif

namespace {

// The characters on which an inserted text starts a new paragraph (U+FDD0 and U+FDD1 are the
// document's frame marks).
bool endsParagraph(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
            || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

} // namespace

ReceivedText::ReceivedText()
{
    restartStream();
}

ReceivedText::~ReceivedText() = default;

void ReceivedText::restartStream()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    decoder.resetState();
#else
    decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
#endif
}

QString ReceivedText::take(const QByteArray &bytes)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QString decoded = decoder.decode(bytes);
#else
    QString decoded = decoder->toUnicode(bytes);
#endif
    decoded.remove(QLatin1Char('\r'));
    decoded.remove(QChar(0));
    QString text;
    appendBrokenIntoLines(text, decoded);
    return text;
}

// Laying out a paragraph costs time in its length, so a device that never sends a line feed
// (binary data, or lines ended by a bare carriage return, which are dropped) would make every
// insert slower than the last. Such a line is continued in a new paragraph every maxLineLength
// characters, never between the two halves of a surrogate pair. Only the device's own text is
// counted, so where the breaks fall depends on the text alone, not on how it was cut into reads
// or where separator lines went in.
void ReceivedText::appendBrokenIntoLines(QString &out, const QString &text)
{
    out.reserve(text.size() + text.size() / maxLineLength + 1);
    using Index = decltype(text.size()); // int in Qt 5, qsizetype in Qt 6
    Index start = 0;
    for (Index i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (endsParagraph(c)) {
            lineLength = 0;
            continue;
        }
        if (lineLength >= maxLineLength && !c.isLowSurrogate()) {
            out += QStringView(text).mid(start, i - start);
            out += QLatin1Char('\n');
            start = i;
            lineLength = 0;
        }
        ++lineLength;
    }
    out += QStringView(text).mid(start);
}
