#ifndef CONSOLE_H
#define CONSOLE_H

#include "text/styledtext.h"

#include <QHash>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QVector>

class ConsoleLog;
class FindBar;
class QKeyEvent;
class QLabel;
class TextSearch;

// The console: what the device sends, kept as a terminal keeps its scroll-back. Text goes in at
// the end, and the view follows it until the user scrolls away from the end or selects text;
// while the user reads further up or holds a selection, the view and the selection stay on their
// own text. It has a few keys of its own (copying and scrolling, as in a terminal), a menu with
// Save As, and draws the device's colours so that they stay visible in either of its colour
// schemes.
class Console : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit Console(QWidget *parent = nullptr);
    ~Console() override;
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // The two palettes the console is switched between with setPalette(). Text whose look differs
    // between them is drawn again whenever the console's palette changes.
    void setColourSchemes(const QPalette &normal, const QPalette &black);

    // Shows what the device wrote: its last line cut back as the text says, then the text at the
    // end, each stretch in the device's style. Its lines end in '\n' alone, as the received text
    // gives them.
    void addText(const ConsoleText &text);
    // Empties the console; it follows the text that comes next.
    void clearText();

    // Runs the key if it is one of the console's own, and says whether it was.
    bool runKey(const QKeyEvent *event);

    // Whether the view keeps the end of the text in sight as text comes in.
    bool isFollowing() const { return following; }

    // Opens the find bar under the console, the keyboard in its field. A search starts from the
    // end of the console when it follows, else from the selection, else from the last line in
    // view, and goes up, towards older text.
    void openFind();
    void closeFind();
    FindBar *findBar() const { return searchBar; }

    // The log of every link: from the start of a link to its end, what the console shows goes to
    // a file as well.
    void linkStarted();
    void linkEnded();
    ConsoleLog *log() const { return linkLog; }
    // The notices the window shows in its status bar: that the log is not written, that the
    // oldest text was dropped.
    QLabel *logNotice();
    QLabel *droppedNotice();

    // The console keeps the newest text within this many bytes, counted as 4 a character, 150 a
    // line and 350 a change of colour: the oldest lines go. 256 MB unless set.
    void setMemoryBudget(qint64 bytes);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Marks a change of the selection that the console makes itself, which unlike the user's
    // leaves following as it is.
    class OwnSelection;

    bool viewHeld() const;
    bool atEnd() const;
    void showEnd();
    void keepFollowing();
    void userScrolled(int to);
    void buttonReleased();

    TextStyle boundedStyle(const TextStyle &style);
    QTextCharFormat formatOf(const TextStyle &deviceStyle);
    bool dependsOnPalette(const TextStyle &style) const;
    void restyle();

    void saveAs();
    void save(const QString &path);
    void openLogFolder();
    int dropOldestLines(qint64 room);
    void showDropped();

    int searchOrigin();
    int searchStart() const;
    void search();
    void takeViewFromSearch();
    void showMatch(int position, int length);
    void showCount();
    void highlightMatchesInView();
    void layOutFindBar();

    bool following = true;
    bool buttonHeld = false; // the left button went down in the view and is not up yet
    bool followingAtPress = false;
    int ownSelections = 0; // how deep the console is in changes of its own selection
    QTimer followLater; // takes a following view back to the end once the lines are laid out

    QPalette normalPalette;
    QPalette blackPalette;
    bool hasPaletteStyles = false; // whether the console holds text restyle() redraws
    QHash<TextStyle, QTextCharFormat> formats; // of styles seen lately, in the console's colours
    QSet<TextStyle> stylesGiven; // to the document, which keeps their formats while it lives
    QString saveDirectory; // where the console was last saved, for the next Save As

    FindBar *searchBar = nullptr; // the console's child, made when first opened
    TextSearch *finder = nullptr; // the console's child
    ConsoleLog *linkLog = nullptr; // the console's child

    qint64 memoryBudget = qint64(256) * 1024 * 1024;
    qint64 memoryUsed = 0; // as the budget counts it; the empty document's, from the start
    qint64 droppedLines = 0;
    QPointer<QLabel> dropNotice; // owned by the widget it is placed in
    // Where each change of what is looked for searches from; null: chosen afresh at the next
    // change, as when the bar opens, and after the console was emptied.
    QTextCursor searchFrom;
    bool matchAsked = false; // a match was asked for that is to be shown when found
    QTimer highlightLater; // highlights the matches in view once the view has settled
    QVector<QPair<int, int>> highlighted; // the matches in view, highlighted
};

#endif // CONSOLE_H
