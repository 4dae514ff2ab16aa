#ifndef TERMINALLINE_H
#define TERMINALLINE_H

#include "text/styledtext.h"

#include <QString>
#include <QStringView>
#include <algorithm>
#include <vector>

#ifndef VESK_MAX_LINE_LENGTH
// The fuzz targets build the receive path with shorter lines and strings, so that streams of a
// few hundred bytes reach the limits and what happens at them.
#define VESK_MAX_LINE_LENGTH 4096
#endif

// The line the device is writing, edited as a terminal edits it, and what the console has to do to
// show it. A device's shell moves back over its echo and writes over it, erases what is left and
// inserts or deletes characters within the line; the console follows all of it on its last line,
// never above it. A line feed ends the line wherever the insertion point is, and so does a line
// that reaches maxLineLength characters: the text goes on in a new line.
//
// A column is a character, a code point; the line's length is counted in UTF-16 units, as the
// console's document counts it.
//
// Separator lines go in here too, so that they stand in front of the first character a read shows,
// after the edits that come before it.
class TerminalLine
{
public:
    static constexpr int maxLineLength = VESK_MAX_LINE_LENGTH;
    static_assert(maxLineLength >= 2, "a character of two units fits on a line");

    // Writes text at the insertion point: characters, and the control characters that work on the
    // line (line feed, backspace; bell and delete make no mark). Other control characters show.
    void write(QStringView text, const TextStyle &style);

    void moveBack(int columns);
    void moveForward(int columns);
    void moveToColumn(int column); // from 0
    enum class Erase { ToEnd, ToStart, All };
    void erase(Erase what);
    void deleteCharacters(int count);
    void insertBlanks(int count);
    void eraseCharacters(int count);
    void saveInsertionPoint() { savedColumn = column(); }
    void restoreInsertionPoint() { moveToColumn(savedColumn); }

    // A read begins. A separator line is due in front of the first character it shows (given
    // without its line breaks), or none when the line is empty. While the user is typing into the
    // device and the line holds text, the separator waits instead for the first character of a new
    // line, so that the device's echo of a command stays on one line.
    void beginRead(const QString &separatorLine, bool typing);
    // The read is done: a separator still due goes in now if the read showed nothing. Whether a
    // separator went in during the read.
    bool endRead();

    // The console was emptied: the next text starts a line.
    void startNewLine();
    // A new link: its first read starts a new line, the insertion point at its start.
    void newLink() { lineEndPending = true; }

    // What the console has to do to show the line and the lines finished since the last call. It
    // stays valid until the next call that is not const: each update is made in the memory of the
    // last, as a new one for every read would cost an allocation.
    const ConsoleText &takeUpdate();

private:
    // How long the line may grow: a line the device goes on with below a separator counts what it
    // wrote above it, so that where a long line is continued does not depend on separators.
    int limit() const { return maxLineLength - lineBefore; }
    int column() const;
    int charactersBefore(int index) const;
    int indexAfter(int from, int characters, int *beyondEnd = nullptr) const;
    void changedFrom(int index) { firstChanged = std::min(firstChanged, index); }
    void put(QStringView characters, const TextStyle &style);
    void append(QStringView text, const TextStyle &style);
    QStringView blanks(int count);
    TextStyle styleAt(int index) const;
    void replace(int from, int length, QStringView text, const TextStyle &style);
    void truncateLine(int length);
    void trimToLimit();
    void clearLine();
    void showSomething();
    void placeSeparator();
    void showLine();
    void finishLine(const TextStyle &style);

    QString line; // as the device has written it so far
    // Where in the line each style begins: the first at 0, each different from the one before.
    struct Run
    {
        int from;
        TextStyle style;
    };
    std::vector<Run> runs;
    std::vector<Run> scratch; // for replace(), kept for its memory
    QString spaces; // for blanks(), kept for its memory
    int at = 0; // the insertion point, an index into the line
    int beyond = 0; // columns the insertion point stands past the line's end
    int savedColumn = 0;
    int lineBefore = 0; // UTF-16 units of the device's line above separators
    QChar halfCharacter; // the first half of a character of two units, until the second comes
    bool hasPairs = false; // whether the line may hold characters of two units

    int shown = 0; // UTF-16 units of the line the console shows
    int firstChanged = 0; // the first of them that changed since
    bool startOfUpdate = true; // the update has nothing of the line yet
    bool lineEndPending = false;

    QString separator; // due in this read, or empty
    bool waitForNewLine = false;
    bool shownInRead = false;
    bool separatorWritten = false;

    ConsoleText update;
};

#endif // TERMINALLINE_H
