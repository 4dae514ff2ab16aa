/*
 * Drives each read through three stages: bytes are decoded to UTF-16, escape sequences are taken
 * out, and what remains edits the current line. Decoder, sequence and line state outlive a read,
 * so input may be cut anywhere. Restarting or finishing a stream must reset the decoder along with
 * the sequence state, or leftovers would leak into the next link.
 */
#include "text/receivedtext.h"

#include <utility>

void ReceivedText::resetDecoder()
{
    codePoint = 0;
    bytesNeeded = 0;
    lowerBoundary = 0x80;
    upperBoundary = 0xBF;
    atStreamStart = true;
}

void ReceivedText::restartStream()
{
    resetDecoder();
    escapes.restartStream();
    // Only notes the new link; the old line is ended when the next add() begins its read.
    line.newLink();
}

const ConsoleText &ReceivedText::finishStream() &
{
    // Must come before takeText(), so that the unfinished sequence is in the text returned.
    escapes.finishStream(line);
    resetDecoder();
    return takeText();
}

bool ReceivedText::add(const QByteArray &bytes, const QString &separatorLine, bool typing)
{
    // Hands over the separator before any text is written; endRead() places one still due if
    // nothing showed.
    line.beginRead(separatorLine, typing);
    decode(bytes);
    escapes.take(decoded, line);
    return line.endRead();
}

// UTF-8 decoding as the WHATWG Encoding Standard gives it, with zero bytes left out as they come,
// into `decoded`.
void ReceivedText::decode(const QByteArray &bytes)
{
    QString &out = decoded;
    out.truncate(0);
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const auto *const end = p + bytes.size();
    const auto append = [this, &out](char32_t c) {
        // Cleared even by a zero byte, so a byte-order mark after a leading zero is kept.
        const bool first = std::exchange(atStreamStart, false);
        if (c == 0 || (first && c == QChar::ByteOrderMark))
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
            while (p < end && *p < 0x80 && *p != 0)
                ++p;
            if (p > run) {
                // The run bypasses append(), so the flag is cleared here too.
                atStreamStart = false;
                out += QLatin1String(reinterpret_cast<const char *>(run), int(p - run));
            }
            if (p == end)
                break;
            const uchar b = *p++;
            if (b < 0x80) {
                append(b); // a zero byte, left out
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

        // Not consumed yet: in E2 82 41, the 41 breaks the character off and is then read again as
        // "A".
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
        // A narrowed range holds only for the second byte.
        lowerBoundary = 0x80;
        upperBoundary = 0xBF;
        // Each byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        codePoint = codePoint << 6 | (b & 0x3F);
        if (--bytesNeeded == 0)
            append(codePoint);
    }
}
