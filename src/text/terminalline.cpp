#include "text/terminalline.h"

#include <algorithm>
#include <utility>

namespace {

constexpr char16_t lineFeedCharacter = u'\n';
constexpr char16_t carriageReturnCharacter = u'\r';
constexpr char16_t backspace = u'\b';

// The line and paragraph separators, at which a text layout breaks its line, end the device's line
// as a line feed does, so that the log, Save As and Copy have the lines the console shows.
bool separatesLines(char16_t c)
{
    return c == 0x2028 || c == 0x2029;
}

// Whether the character works on the line rather than standing in it. A bell or a delete makes no
// mark.
bool works(char16_t c)
{
    if (c < 0x80)
        return c == lineFeedCharacter || c == carriageReturnCharacter || c == backspace || c == 0x07
                || c == 0x7F;
    return separatesLines(c);
}

bool isHigh(char16_t c)
{
    return (c & 0xFC00) == 0xD800;
}

} // namespace

void TerminalLine::write(QStringView text, const TextStyle &style)
{
    // A character of two units goes in whole, also when a sequence shown as text ends between its
    // halves and the second comes in the next call.
    QString joined;
    if (!halfCharacter.isNull() && !text.isEmpty()) {
        joined = QChar(std::exchange(halfCharacter, QChar())) + text.toString();
        text = joined;
    }
    if (!text.isEmpty() && isHigh(text.back().unicode())) {
        halfCharacter = text.back();
        text.chop(1);
    }
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t *run = p;
        while (p < end && !works(*p))
            ++p;
        if (p > run) {
            returnEndedLine = false;
            showSomething();
            put(QStringView(run, p - run), style);
        }
        if (p == end)
            break;
        const char16_t c = *p++;
        if (c == lineFeedCharacter) {
            lineFeed(style);
        } else if (c == carriageReturnCharacter) {
            carriageReturn(style);
        } else if (c == backspace) {
            returnEndedLine = false;
            moveBack(1);
        } else if (separatesLines(c)) {
            returnEndedLine = false;
            showSomething();
            finishLine(style);
            setLineBefore(0);
        }
        // A bell or a delete between a carriage return and its line feed leaves the pair one line
        // end.
    }
}

void TerminalLine::setScreen(int screenRows, int columns)
{
    rows = std::max(screenRows, 1);
    width = std::max(columns, 1);
}

void TerminalLine::setLineBefore(int units)
{
    lineBefore = units;
    line.setLimit(limit());
}

// Characters that show go in at the insertion point; what does not fit a line of the longest
// length is continued on a new one, in the style of what follows.
void TerminalLine::put(QStringView characters, const TextStyle &style)
{
    line.setLimit(limit());
    for (QStringView rest = line.put(characters, style); !rest.isEmpty();
            rest = line.put(rest, style)) {
        finishLine(style);
        setLineBefore(0);
    }
    lineWritten = true;
}

// A carriage return goes back to the line's start, where what comes next is written over what is
// there, as in a terminal. A device that has not sent a line feed on this link yet may end its
// lines with a carriage return alone: until it does, a carriage return ends the line, and a line
// feed right after it ends nothing more.
void TerminalLine::carriageReturn(const TextStyle &style)
{
    if (lineFeedSeen) {
        returnEndedLine = false;
        noteReturnToStart();
        columnOffset = 0;
        line.returnToStart();
        return;
    }
    showSomething();
    finishLine(style);
    setLineBefore(0);
    returnEndedLine = true;
}

// The device draws again a line the console shows, as a progress line or a shell's history does,
// also when it erased the line first, in this read or an earlier one.
void TerminalLine::noteReturnToStart()
{
    rewriting = rewriting || lineWritten || !line.isEmpty() || shown > 0;
}

void TerminalLine::lineFeed(const TextStyle &style)
{
    lineFeedSeen = true;
    if (std::exchange(returnEndedLine, false))
        return;
    showSomething();
    finishLine(style);
    setLineBefore(0);
}

void TerminalLine::reportStatus()
{
    answers += "\x1b[0n";
}

// The line being written is the screen's bottom row. Its column counts what the device wrote of
// the line above a separator that went in within it.
void TerminalLine::reportPosition()
{
    answers += "\x1b[" + QByteArray::number(rows) + ';'
            + QByteArray::number(columnOffset + line.column() + 1) + 'R';
}

void TerminalLine::reportAttributes()
{
    answers += "\x1b[?1;2c";
}

QByteArray TerminalLine::takeAnswers()
{
    return std::exchange(answers, QByteArray());
}

void TerminalLine::beginRead(const QString &separatorLine, bool typing)
{
    separator = separatorLine;
    waitForNewLine = typing;
    shownInRead = false;
    if (std::exchange(lineEndPending, false)) {
        // A new link's text starts a line of its own, after a separator that is due: the
        // separator's line break ends the last link's line.
        if (!separator.isEmpty() && !(waitForNewLine && !line.isEmpty()))
            placeSeparator();
        else if (!line.isEmpty())
            finishLine(TextStyle());
        line.returnToStart();
        rewriting = false;
        lineWritten = false;
        columnOffset = 0;
        setLineBefore(0);
    }
}

bool TerminalLine::separatorWaits() const
{
    return rewriting || (!line.isEmpty() && (waitForNewLine || line.insertsWithin()));
}

// A separator due goes in front of what shows, unless it waits for the device's next line.
void TerminalLine::showSomething()
{
    shownInRead = true;
    if (!separator.isEmpty() && !separatorWaits())
        placeSeparator();
}

bool TerminalLine::endRead()
{
    if (!separator.isEmpty() && !shownInRead && !separatorWaits())
        placeSeparator();
    separator.clear();
    shownInRead = false;
    return std::exchange(separatorWritten, false);
}

// The separator stands on a line of its own, in the console's own colours: it ends the line being
// written, and the device's text goes on in a new line after it.
void TerminalLine::placeSeparator()
{
    // A line that reached its length is continued by the separator's line break.
    const int before = lineBefore + line.size();
    const int column = before >= maxLineLength ? 0 : columnOffset + line.column();
    finishLine(TextStyle());
    setLineBefore(before >= maxLineLength ? 0 : before);
    columnOffset = column;
    update.append(separator, TextStyle());
    update.append(QStringView(&lineFeedCharacter, 1), TextStyle());
    separator.clear();
    separatorWritten = true;
}

void TerminalLine::startNewLine()
{
    line.clear();
    shown = 0;
    rewriting = false;
    lineWritten = false;
    columnOffset = 0;
    setLineBefore(0);
    startOfUpdate = true;
    lineEndPending = false;
}

void TerminalLine::newLink()
{
    lineEndPending = true;
    lineFeedSeen = false;
    returnEndedLine = false;
}

// Adds what the console does not show yet of the line to the update. Everything that goes into an
// update comes here first.
void TerminalLine::showLine()
{
    const int firstChanged = line.firstChange();
    if (std::exchange(startOfUpdate, false)) {
        // The last update was taken: this one starts afresh, in the memory that one had.
        update.text.truncate(0);
        update.changes.clear();
        update.keep = firstChanged < shown ? firstChanged : -1;
    }
    const std::vector<EditedLine::Run> &runs = line.runs();
    const QString &text = line.text();
    for (size_t i = 0; i < runs.size(); ++i) {
        const int end = i + 1 < runs.size() ? runs[i + 1].from : int(text.size());
        if (end <= firstChanged)
            continue;
        const int from = std::max(runs[i].from, firstChanged);
        update.append(QStringView(text).mid(from, end - from), runs[i].style);
    }
}

void TerminalLine::finishLine(const TextStyle &style)
{
    showLine();
    update.append(QStringView(&lineFeedCharacter, 1), style);
    line.clear();
    shown = 0;
    rewriting = false;
    lineWritten = false;
    columnOffset = 0;
}

const ConsoleText &TerminalLine::takeUpdate()
{
    showLine();
    shown = line.size();
    line.markShown();
    startOfUpdate = true;
    return update;
}
