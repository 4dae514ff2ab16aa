#ifndef ESCAPESEQUENCES_H
#define ESCAPESEQUENCES_H

#include "styledtext.h"

#include <QString>
#include <QStringView>

// Takes the escape sequences out of the device's text. Select Graphic Rendition (ESC [ ... m)
// sets the colours, underline and inverse of the text after it; every other sequence (the rest of
// the control sequences, command and other strings, escapes of two bytes or more) is hidden and
// does nothing. Nothing else is interpreted.
//
// A control character inside a sequence still counts as text: it is shown where the sequence
// ends, so that a line feed stays a line break. A sequence that turns out malformed, or runs
// past its length limit without ending, is shown as text from its ESC on, control characters in
// their places, so nothing the device sent goes missing; so is a string that runs into a line
// feed, and a sequence the stream ends in. The state carries across reads, so a sequence cut
// between two reads counts the same as a whole one.
class EscapeSequences
{
public:
    // Bytes a control sequence may take before its final byte, and a string before its end.
    static constexpr int maxControlSequenceLength = 64;
    static constexpr int maxStringLength = 4096;

    // Appends what shows of the next characters of the stream to `out`.
    void take(QStringView text, StyledText &out);
    // A new link is a new stream: plain text, and no half sequence carries over.
    void restartStream();
    // The stream ended: a sequence it left unfinished is appended as text, and the next stream
    // starts afresh.
    void finishStream(StyledText &out);

private:
    enum class State {
        Text,
        Escape, // after ESC
        EscapeIntermediate, // ESC and bytes 0x20 to 0x2F, waiting for the final byte
        ControlSequence, // ESC [
        CommandString, // ESC ], ended by BEL or ESC backslash
        OtherString, // ESC P, X, ^ or _, ended by ESC backslash
        StringEscape, // ESC inside a string: the end, if a backslash follows
    };

    void step(QChar c, StyledText &out);
    void begin(QChar escape);
    void end(StyledText &out);
    bool tooLong() const;
    void showAsText(StyledText &out);
    void selectGraphicRendition(QStringView parameters);

    State state = State::Text;
    TextStyle style;
    QString sequence; // everything since the ESC, as it is shown if malformed
    QString controls; // the control characters within it, which count as text
    QString parameters; // a control sequence's parameter and intermediate bytes
    bool intermediates = false; // whether the control sequence has intermediate bytes
    int length = 0; // bytes of the sequence so far
};

#endif // ESCAPESEQUENCES_H
