#ifndef ESCAPESEQUENCES_H
#define ESCAPESEQUENCES_H

#include "text/styledtext.h"
#include "text/terminalline.h"

#include <QString>
#include <QStringView>

#ifndef VESK_MAX_STRING_LENGTH
#define VESK_MAX_STRING_LENGTH 4096 // less in the fuzz targets, as the line length is
#endif

// Takes the escape sequences out of the device's text and writes the rest to the line it is
// writing. A control sequence does what runControlSequence() says; ESC 7 and ESC 8 save and restore
// the insertion point; every other sequence (command and other strings, escapes of two bytes or
// more) is hidden and does nothing.
//
// A control character inside a sequence still counts as text: it is written where the sequence
// ends, so that a line feed stays a line break. A sequence that turns out malformed, or runs past
// its length limit without ending, is written as text from its ESC on, control characters in
// their places, so nothing the device sent goes missing; so is a string that runs into a line
// feed, and a sequence the stream ends in. The state carries across reads, so a sequence cut
// between two reads counts the same as a whole one.
class EscapeSequences
{
public:
    // Bytes a control sequence may take before its final byte, and a string before its end.
    static constexpr int maxControlSequenceLength = 64;
    static constexpr int maxStringLength = VESK_MAX_STRING_LENGTH;
    // A string starts within a control sequence's length, so it is never over its own limit
    // before its first character.
    static_assert(maxStringLength > maxControlSequenceLength, "a string may outgrow a sequence");

    // Writes what the next characters of the stream show and do to the line.
    void take(QStringView text, TerminalLine &out);
    // A new link is a new stream: plain text, and no half sequence carries over.
    void restartStream();
    // The stream ended: a sequence it left unfinished is written as text, and the next stream
    // starts afresh.
    void finishStream(TerminalLine &out);

private:
    using Index = decltype(QStringView().size()); // int in Qt 5, qsizetype in Qt 6

    enum class State {
        Text,
        Escape, // after ESC
        EscapeIntermediate, // ESC and bytes 0x20 to 0x2F, waiting for the final byte
        ControlSequence, // ESC [
        CommandString, // ESC ], ended by BEL or ESC backslash
        OtherString, // ESC P, X, ^ or _, ended by ESC backslash
        StringEscape, // ESC inside a string: the end, if a backslash follows
    };

    void step(QStringView text, Index i, TerminalLine &out);
    Index passStringCharacters(QStringView text, Index i, TerminalLine &out);
    void begin(Index i);
    void end(TerminalLine &out);
    bool tooLong() const;
    QStringView sequenceUpTo(QStringView text, Index end);
    void showAsText(QStringView text, Index end, TerminalLine &out);
    void controlSequence(QStringView text, Index final, TerminalLine &out);

    State state = State::Text;
    TextStyle style;
    // The sequence so far: what earlier reads brought of it, and where it starts in this one.
    QString carried;
    Index from = 0;
    QString controls; // the control characters within it, which count as text
    QString joined; // for sequenceUpTo(), kept for its memory
    bool intermediates = false; // whether the control sequence has intermediate bytes
    int length = 0; // bytes of the sequence so far
};

#endif // ESCAPESEQUENCES_H
