#ifndef RECEIVEDTEXT_H
#define RECEIVEDTEXT_H

#include "escapesequences.h"
#include "styledtext.h"

#include <QByteArray>
#include <QString>

// Turns what the device sends into console text: its bytes decoded as one UTF-8 stream, so that
// a character split across two reads arrives whole; carriage returns and zero bytes dropped;
// escape sequences taken out, the colours they set kept with the text; and a line that runs past
// maxLineLength characters continued in a new paragraph.
//
// The decoder is our own so that the text never depends on where the reads were cut, also for
// malformed input, and is the same with every Qt version: each maximal ill-formed part of the
// stream becomes one U+FFFD, as the Unicode standard recommends, and a byte-order mark is dropped
// only at the very start of the stream.
class ReceivedText
{
public:
    static constexpr int maxLineLength = 4096;

    ReceivedText() = default;

    // The text for the next bytes of the stream.
    StyledText take(const QByteArray &bytes);
    // A new link is a new stream: no half character or sequence carries over from the last one,
    // and the text starts plain.
    void restartStream();
    // The link ended: an escape sequence it left unfinished, shown as text (a half character is
    // dropped). The next link starts afresh.
    StyledText finishStream();
    // The console was emptied, so the next text starts a line.
    void startNewLine() { lineLength = 0; }

private:
    QString decode(const QByteArray &bytes);
    void continueLongLines(StyledText &text);

    EscapeSequences escapes;

    // The character being decoded: its bits so far, how many continuation bytes it still needs,
    // and the range the next one must fall in.
    char32_t codePoint = 0;
    int bytesNeeded = 0;
    uchar lowerBoundary = 0x80;
    uchar upperBoundary = 0xBF;
    bool atStreamStart = true;
    int lineLength = 0; // characters since the device's last line break
};

#endif // RECEIVEDTEXT_H
