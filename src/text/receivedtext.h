#ifndef RECEIVEDTEXT_H
#define RECEIVEDTEXT_H

#include "text/escapesequences.h"
#include "text/styledtext.h"
#include "text/terminalline.h"

#include <QByteArray>
#include <QString>

// Turns what the device sends into console text: its bytes decoded as one UTF-8 stream, so that
// a character split across two reads arrives whole; zero bytes dropped; escape sequences taken
// out, the colours they set kept with the text, the line edits they ask for made and the device's
// questions answered (TerminalLine); a line that runs past maxLineLength characters continued on a
// new line; and separator lines put in where they are due.
//
// The decoder is our own so that the text never depends on where the reads were cut, also for
// malformed input, and is the same with every Qt version: each maximal ill-formed part of the
// stream becomes one U+FFFD, as the Unicode standard recommends, and a byte-order mark is dropped
// only at the very start of the stream.
class ReceivedText
{
public:
    static constexpr int maxLineLength = TerminalLine::maxLineLength;

    ReceivedText() = default;

    // Takes in the bytes of one read. A separator line due (without its line breaks) goes in front
    // of what they show, and where the user is typing, at the start of a new line. Whether it
    // went in.
    bool add(
            const QByteArray &bytes, const QString &separatorLine = QString(), bool typing = false);
    // What the console has to do to show what was taken in since the last call. This and what
    // take() and finishStream() return stay valid until the next call that is not const: each
    // update is made in the memory of the last. Not on a temporary, which would take it along.
    const ConsoleText &takeText() & { return line.takeUpdate(); }
    const ConsoleText &takeText() && = delete;
    // The text for the next bytes of the stream, without separators.
    const ConsoleText &take(const QByteArray &bytes) &
    {
        add(bytes);
        return takeText();
    }
    const ConsoleText &take(const QByteArray &bytes) && = delete;
    // A new link is a new stream: no half character or sequence carries over from the last one,
    // the text starts plain, and its first read starts a new line.
    void restartStream();
    // The link ended: an escape sequence it left unfinished is written as text (a half character
    // is dropped), and the whole text since the last takeText() returned. The next link starts
    // afresh.
    const ConsoleText &finishStream() &;
    const ConsoleText &finishStream() && = delete;
    // The console was emptied, so the next text starts a line.
    void startNewLine() { line.startNewLine(); }
    // The console's size in characters, for the answers and the cursor moves.
    void setScreen(int rows, int columns) { line.setScreen(rows, columns); }
    // The answers to the device's questions since the last call, in order: bytes for the device.
    QByteArray takeAnswers() { return line.takeAnswers(); }

private:
    void decode(const QByteArray &bytes);
    void resetDecoder();

    QString decoded; // the text of the read at hand, kept for its memory
    EscapeSequences escapes;
    TerminalLine line;

    // The character being decoded: its bits so far, how many continuation bytes it still needs,
    // and the range the next one must fall in.
    char32_t codePoint = 0;
    int bytesNeeded = 0;
    uchar lowerBoundary = 0x80;
    uchar upperBoundary = 0xBF;
    bool atStreamStart = true;
};

#endif // RECEIVEDTEXT_H
