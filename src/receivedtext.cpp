#include "receivedtext.h"

#include <QStringView>

#include <utility>

namespace {

// The characters on which an inserted text starts a new paragraph (U+FDD0 and U+FDD1 are the
// document's frame marks).
bool endsParagraph(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
            || c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1;
}

} // namespace

void ReceivedText::restartStream()
{
    codePoint = 0;
    bytesNeeded = 0;
    lowerBoundary = 0x80;
    upperBoundary = 0xBF;
    atStreamStart = true;
    escapes.restartStream();
}

StyledText ReceivedText::finishStream()
{
    StyledText text;
    escapes.finishStream(text);
    continueLongLines(text);
    restartStream();
    return text;
}

StyledText ReceivedText::take(const QByteArray &bytes)
{
    StyledText text;
    escapes.take(decode(bytes), text);
    continueLongLines(text);
    return text;
}

// UTF-8 decoding as the WHATWG Encoding Standard gives it, with carriage returns and zero bytes
// left out as they come.
QString ReceivedText::decode(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const auto *const end = p + bytes.size();
    const auto append = [this, &out](char32_t c) {
        const bool first = std::exchange(atStreamStart, false);
        if (c == U'\r' || c == 0 || (first && c == QChar::ByteOrderMark))
            return;
        if (c > 0xFFFF) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(char16_t(c));
        }
    };

    while (p < end) {
        if (bytesNeeded == 0) {
            // Plain ASCII goes in as a run.
            const auto *run = p;
            while (p < end && *p < 0x80 && *p != '\r' && *p != 0)
                ++p;
            if (p > run) {
                atStreamStart = false;
                out += QLatin1String(reinterpret_cast<const char *>(run), int(p - run));
            }
            if (p == end)
                break;
            const uchar b = *p++;
            if (b < 0x80) {
                append(b); // a carriage return or a zero byte, left out
            } else if (b >= 0xC2 && b <= 0xDF) {
                bytesNeeded = 1;
                codePoint = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                lowerBoundary = b == 0xE0 ? 0xA0 : 0x80; // no overlong forms
                upperBoundary = b == 0xED ? 0x9F : 0xBF; // no surrogates
                bytesNeeded = 2;
                codePoint = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                lowerBoundary = b == 0xF0 ? 0x90 : 0x80; // no overlong forms
                upperBoundary = b == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
                bytesNeeded = 3;
                codePoint = b & 0x07;
            } else {
                append(QChar::ReplacementCharacter);
            }
            continue;
        }

        const uchar b = *p;
        if (b < lowerBoundary || b > upperBoundary) {
            // The character broke off: one replacement for it, and this byte starts afresh.
            bytesNeeded = 0;
            lowerBoundary = 0x80;
            upperBoundary = 0xBF;
            append(QChar::ReplacementCharacter);
            continue;
        }
        ++p;
        lowerBoundary = 0x80;
        upperBoundary = 0xBF;
        codePoint = codePoint << 6 | (b & 0x3F);
        if (--bytesNeeded == 0)
            append(codePoint);
    }

    return out;
}

// Laying out a paragraph costs time in its length, so a device that never sends a line feed
// (binary data, or lines ended by a bare carriage return, which are dropped) would make every
// insert slower than the last. Such a line is continued in a new paragraph every maxLineLength
// characters, never between the two halves of a surrogate pair. Only the device's own text is
// counted, so where the breaks fall depends on the text alone, not on how it was cut into reads
// or where separator lines went in.
void ReceivedText::continueLongLines(StyledText &styled)
{
    const QString &text = styled.text;
    QString out; // stays empty while no line needs breaking, the usual case
    using Index = decltype(text.size()); // int in Qt 5, qsizetype in Qt 6
    Index start = 0;
    int breaks = 0;
    // A break takes the style of the character after it, which the text of this read always
    // tells, also where the read starts with a break.
    int change = 0; // the first style change not yet moved by the breaks before it
    const auto moveChangesUpTo = [&](Index end) {
        for (; change < styled.changes.size() && styled.changes.at(change).at <= end; ++change)
            styled.changes[change].at += breaks;
    };
    for (Index i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (endsParagraph(c)) {
            lineLength = 0;
            continue;
        }
        if (lineLength >= maxLineLength && !c.isLowSurrogate()) {
            moveChangesUpTo(i);
            ++breaks;
            out += QStringView(text).mid(start, i - start);
            out += QLatin1Char('\n');
            start = i;
            lineLength = 0;
        }
        ++lineLength;
    }
    if (breaks == 0)
        return;
    moveChangesUpTo(text.size());
    out += QStringView(text).mid(start);
    styled.text = out;
}
