#ifndef EDITEDLINE_H
#define EDITEDLINE_H

#include "text/styledtext.h"

#include <QString>
#include <QStringView>
#include <vector>

// One line of text with the places where its style changes and an insertion point, edited as a
// terminal edits the row its cursor is on: characters go in over what is there, the insertion point
// moves back and forth and past the end (the blanks up to it come with the next character), and
// characters are erased, deleted and inserted. It keeps note of the first unit that changed, so
// that only what changed is shown again.
//
// A column is a character, a code point; the line's length is counted in UTF-16 units, as the
// console counts it. The line is never longer than its limit, and one unit more where the last
// character takes two.
class EditedLine
{
public:
    // Where in the line each style begins: the first at 0, each different from the one before.
    struct Run
    {
        int from;
        TextStyle style;
    };

    const QString &text() const { return line; }
    const std::vector<Run> &runs() const { return styles; }
    bool isEmpty() const { return line.isEmpty(); }
    int size() const { return int(line.size()); }
    // The column of the insertion point, from 0, past the end included.
    int column() const { return charactersBefore(at) + beyond; }
    // Whether the insertion point stands before the line's end.
    bool insertsWithin() const { return at < line.size(); }

    // The longest the line may grow, in UTF-16 units.
    void setLimit(int units) { limit = units; }
    // The first unit that changed since markShown(); the line's size when none did.
    int firstChange() const { return firstChanged; }
    void markShown() { firstChanged = int(line.size()); }

    // Writes characters that show at the insertion point, over what is there and on at the end, as
    // far as the limit; returns those that did not fit, which begin a line of their own.
    QStringView put(QStringView characters, const TextStyle &style);
    void moveBack(int columns);
    // At the most to the column `stop` (from 0), but never back from where it stands.
    void moveForward(int columns, int stop);
    void moveToColumn(int column);
    void moveToColumnAtMost(int column, int stop);
    void returnToStart();
    enum class Erase { ToEnd, ToStart, All };
    void erase(Erase what);
    void deleteCharacters(int count);
    void insertBlanks(int count);
    void eraseCharacters(int count);
    void saveInsertionPoint() { savedColumn = column(); }
    void restoreInsertionPoint() { moveToColumn(savedColumn); }
    // Empties the line, the insertion point at its start, keeping its memory for the next.
    void clear();

private:
    int charactersBefore(int index) const;
    int indexAfter(int from, int characters, int *beyondEnd = nullptr) const;
    void changedFrom(int index) { firstChanged = std::min(firstChanged, index); }
    void append(QStringView text, const TextStyle &style);
    QStringView blanks(int count);
    TextStyle styleAt(int index) const;
    void replace(int from, int length, QStringView text, const TextStyle &style);
    void truncate(int length);
    void trimToLimit();

    QString line;
    std::vector<Run> styles;
    std::vector<Run> scratch; // for replace(), kept for its memory
    QString spaces; // for blanks(), kept for its memory
    int at = 0; // the insertion point, an index into the line
    int beyond = 0; // columns the insertion point stands past the line's end
    int savedColumn = 0;
    int limit = 0;
    int firstChanged = 0;
    bool hasPairs = false; // whether the line may hold characters of two units
};

#endif // EDITEDLINE_H
