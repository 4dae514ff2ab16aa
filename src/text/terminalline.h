#ifndef TERMINALLINE_H
#define TERMINALLINE_H

#include "text/editedline.h"
#include "text/styledtext.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <algorithm>

#ifndef VESK_MAX_LINE_LENGTH
// The fuzz targets build the receive path with shorter lines and strings, so that streams of a
// few hundred bytes reach the limits and what happens at them.
#define VESK_MAX_LINE_LENGTH 4096
#endif

// The line the device is writing, edited as a terminal edits it (EditedLine), and what the console
// has to do to show it. A device's shell moves back over its echo and writes over it, returns to
// the line's start to draw it again, erases what is left and inserts or deletes characters within
// the line; the console follows all of it on its last line, never above it. A line feed ends the
// line wherever the insertion point is, and so does a line that reaches maxLineLength characters:
// the text goes on in a new line.
//
// Separator lines go in here too, so that they stand in front of the first character a read shows,
// after the edits that come before it. So do the answers to the device's questions, computed where
// the questions stand in the stream.
class TerminalLine
{
public:
    static constexpr int maxLineLength = VESK_MAX_LINE_LENGTH;
    static_assert(maxLineLength >= 2, "a character of two units fits on a line");

    TerminalLine() { line.setLimit(maxLineLength); }

    // Writes text at the insertion point: characters, and the control characters that work on the
    // line (line feed, carriage return, backspace; bell and delete make no mark). Other control
    // characters show.
    void write(QStringView text, const TextStyle &style);

    // The console's size in characters: rows the view shows whole, and columns, which cursor moves
    // stop at.
    void setScreen(int rows, int columns);

    // Back past the start of the line below a separator, the device's cursor goes on into what
    // it wrote above it, where the console cannot follow.
    void moveBack(int columns)
    {
        columnOffset = std::max(columnOffset - std::max(columns - line.column(), 0), 0);
        line.moveBack(columns);
    }
    void moveForward(int columns)
    {
        line.moveForward(columns, std::max(width - 1 - columnOffset, 0));
    }
    void moveToColumn(int column) // from 0
    {
        if (column == 0)
            noteReturnToStart();
        columnOffset = 0;
        line.moveToColumnAtMost(column, width - 1);
    }
    using Erase = EditedLine::Erase;
    void erase(Erase what) { line.erase(what); }
    void deleteCharacters(int count) { line.deleteCharacters(count); }
    void insertBlanks(int count) { line.insertBlanks(count); }
    void eraseCharacters(int count) { line.eraseCharacters(count); }
    void saveInsertionPoint() { line.saveInsertionPoint(); }
    void restoreInsertionPoint() { line.restoreInsertionPoint(); }

    // The device's questions, answered as a VT100 answers them: its status, where the insertion
    // point is (the bottom row of the screen, its column), and what terminal it is.
    void reportStatus();
    void reportPosition();
    void reportAttributes();
    // The answers since the last call, in the order they were asked for.
    QByteArray takeAnswers();

    // A read begins. A separator line is due in front of the first character it shows (given
    // without its line breaks), or none when the line is empty. The separator waits instead for the
    // first character of a new line while the device rewrites the line it is writing: while the
    // user is typing into it, so that its echo of a command stays on one line, and while the
    // device draws the line again, from a carriage return or with the insertion point before the
    // line's end, so that a progress line or a shell's line drawn again stays one.
    void beginRead(const QString &separatorLine, bool typing);
    // The read is done: a separator still due goes in now if the read showed nothing. Whether a
    // separator went in during the read.
    bool endRead();

    // The console was emptied: the next text starts a line.
    void startNewLine();
    // A new link: its first read starts a new line, the insertion point at its start, and until its
    // first line feed a carriage return ends the line as one does.
    void newLink();

    // What the console has to do to show the line and the lines finished since the last call. It
    // stays valid until the next call that is not const: each update is made in the memory of the
    // last, as a new one for every read would cost an allocation.
    const ConsoleText &takeUpdate();

private:
    // How long the line may grow: a line the device goes on with below a separator counts what it
    // wrote above it, so that where a long line is continued does not depend on separators.
    int limit() const { return maxLineLength - lineBefore; }
    void setLineBefore(int units);
    void put(QStringView characters, const TextStyle &style);
    void carriageReturn(const TextStyle &style);
    void noteReturnToStart();
    void lineFeed(const TextStyle &style);
    bool separatorWaits() const;
    void showSomething();
    void placeSeparator();
    void showLine();
    void finishLine(const TextStyle &style);

    EditedLine line; // as the device has written it so far
    int lineBefore = 0; // UTF-16 units of the device's line above separators
    // The device's column where a separator went in within its line, which the line below the
    // separator starts from, until the device goes to a column of its own choosing (a carriage
    // return, a move to a column): where the device is told its cursor stands, and how far right it
    // may move.
    int columnOffset = 0;
    QChar halfCharacter; // the first half of a character of two units, until the second comes
    int rows = 24;
    int width = maxLineLength;

    int shown = 0; // UTF-16 units of the line the console shows
    bool startOfUpdate = true; // the update has nothing of the line yet
    bool lineEndPending = false;
    // Until the link's first line feed, a carriage return ends a line; a line feed right after it
    // ends nothing more.
    bool lineFeedSeen = false;
    bool returnEndedLine = false;

    QString separator; // due in this read, or empty
    bool waitForNewLine = false;
    // The device went back to the start of the line the console shows: until the line ends, it is
    // drawing that line again.
    bool rewriting = false;
    // Characters went into the line since it started, also when they were erased since, or shown
    // and erased in an earlier read.
    bool lineWritten = false;
    bool shownInRead = false;
    bool separatorWritten = false;

    ConsoleText update;
    QByteArray answers;
};

#endif // TERMINALLINE_H
