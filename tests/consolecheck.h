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
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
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

// A text format as the tests write it: "fg AA0000 bg 0000AA u" for the colours and underline it
// sets, empty for the console's own.
inline QString describedFormat(const QTextCharFormat &format)
{
    QStringList parts;
    const auto hex = [](const QColor &colour) { return colour.name().mid(1).toUpper(); };
    if (format.hasProperty(QTextFormat::ForegroundBrush))
        parts << QStringLiteral("fg ") + hex(format.foreground().color());
    if (format.hasProperty(QTextFormat::BackgroundBrush))
        parts << QStringLiteral("bg ") + hex(format.background().color());
    if (format.fontUnderline())
        parts << QStringLiteral("u");
    return parts.join(QLatin1Char(' '));
}

inline bool isSeparatorLine(const QString &line)
{
    static const QRegularExpression pattern(
            QStringLiteral("^_{25}\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d_{25}$"));
    return pattern.match(line).hasMatch();
}

// What the device sent, as the console shows it, with each change of format written into it in
// braces ("{fg AA0000}red{}plain") and without the separator lines, as withoutSeparators() leaves
// the text.
inline QString describedConsole(QMainWindow &window)
{
    QString out;
    QString format;
    bool lineBreak = false;
    const QTextDocument *document = console(window)->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (isSeparatorLine(block.text())) {
            lineBreak = false; // the separator's own line breaks go with it
            continue;
        }
        if (lineBreak)
            out += QLatin1Char('\n');
        lineBreak = true;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString described = describedFormat(it.fragment().charFormat());
            if (described != format)
                out += QLatin1Char('{') + described + QLatin1Char('}');
            format = described;
            out += it.fragment().text();
        }
    }
    return out;
}

#endif // CONSOLECHECK_H
