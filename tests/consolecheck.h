#ifndef CONSOLECHECK_H
#define CONSOLECHECK_H

#include <QCheckBox>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>

// The window's controls, found by their object names.
inline QPlainTextEdit *console(QMainWindow &window)
{
    return window.findChild<QPlainTextEdit *>(QStringLiteral("textEdit"));
}

inline QPushButton *pauseButton(QMainWindow &window)
{
    return window.findChild<QPushButton *>(QStringLiteral("pushButton_Pause"));
}

inline QPushButton *clrButton(QMainWindow &window)
{
    return window.findChild<QPushButton *>(QStringLiteral("pushButton_CLR"));
}

inline QCheckBox *blackBox(QMainWindow &window)
{
    return window.findChild<QCheckBox *>(QStringLiteral("checkBox"));
}

inline QString consoleText(QMainWindow &window)
{
    return console(window)->toPlainText();
}

inline QString statusText(QMainWindow &window)
{
    return window.statusBar()->currentMessage();
}

// A separator line stands on a line of its own: the line break in front of it and the one after
// it are the separator's own.
inline const QRegularExpression &separatorPattern()
{
    static const QRegularExpression pattern(
            QStringLiteral("\\n_{25}(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d)_{25}\\n"));
    return pattern;
}

// What the device sent, as the console shows it, without the separator lines.
inline QString withoutSeparators(QString text)
{
    return text.remove(separatorPattern());
}

// Whether the console's view shows the end of its text, where the next text goes.
inline bool showsTheEnd(QPlainTextEdit *edit)
{
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    return edit->viewport()->rect().contains(edit->cursorRect(end));
}

// Where in the text the view's top line starts.
inline int topOfView(QPlainTextEdit *edit)
{
    return edit->cursorForPosition(QPoint(0, 0)).block().position();
}

// The times the separator lines in the text show.
inline QList<QTime> separatorTimes(const QString &text)
{
    QList<QTime> times;
    auto it = separatorPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        times.append(QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                m.captured(4).toInt()));
    }
    return times;
}

// Milliseconds from a to b on a clock that wraps at midnight.
inline int msecsAfter(const QTime &a, const QTime &b)
{
    const int day = 24 * 60 * 60 * 1000;
    return (a.msecsTo(b) + day) % day;
}

// Whether the console's text, without separator lines, ends with the given text. Looks at the last
// lines only, so it stays cheap however long the console has grown.
inline bool consoleEndsWith(QMainWindow &window, const QString &tail, int lines = 8)
{
    QTextBlock block = console(window)->document()->lastBlock();
    QString text = block.text();
    for (int i = 1; i < lines && block.previous().isValid(); ++i) {
        block = block.previous();
        text.prepend(block.text() + QLatin1Char('\n'));
    }
    return withoutSeparators(QLatin1Char('\n') + text).endsWith(tail);
}

#endif // CONSOLECHECK_H
