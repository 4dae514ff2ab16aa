#ifndef CONSOLECHECK_H
#define CONSOLECHECK_H

#include "console/console.h"
#include "console/consolestyles.h"

#include <QAction>
#include <QCheckBox>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QString>
#include <QTabWidget>
#include <QTextCharFormat>
#include <QTime>

#include <algorithm>

// The window's controls, found by their object names. The console is the one shown: with one
// device, the only one.
inline Console *console(QMainWindow &window)
{
    const auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    return tabs ? qobject_cast<Console *>(tabs->currentWidget()) : nullptr;
}

inline QPushButton *pauseButton(QMainWindow &window)
{
    return window.findChild<QPushButton *>(QStringLiteral("pushButton_Pause"));
}

inline QPushButton *clrButton(QMainWindow &window)
{
    return window.findChild<QPushButton *>(QStringLiteral("pushButton_CLR"));
}

// Keep a Log, in the console's menu.
inline QAction *keepLogAction(QMainWindow &window)
{
    return window.findChild<QAction *>(QStringLiteral("keepLogAction"));
}

inline QCheckBox *blackBox(QMainWindow &window)
{
    return window.findChild<QCheckBox *>(QStringLiteral("checkBox"));
}

// Text at the end of the console, as the device's text goes in.
inline void addPlainText(Console *console, const QString &text)
{
    StyledText plain;
    plain.append(text, TextStyle());
    console->addText(ConsoleText(plain));
}

// The whole text a console holds, its lines ending in '\n' but the last.
inline QString textOf(const Scrollback &store)
{
    return store.textBetween({store.firstLine(), 0}, store.end());
}

inline QString consoleText(QMainWindow &window)
{
    return textOf(console(window)->scrollback());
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
inline bool showsTheEnd(Console *console)
{
    return console->viewport()->rect().contains(console->cursorRect(console->scrollback().end()));
}

// The line at the top of the view.
inline qint64 topOfView(Console *console)
{
    return console->positionAt(QPoint(0, 0)).line;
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
// The console of the device at the port, found by its tab's title, or null.
inline Console *consoleFor(QMainWindow &window, const QString &portName)
{
    const auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        const QString title = tabs->tabText(i);
        if (title == portName || title.startsWith(portName + QLatin1Char(' ')))
            return qobject_cast<Console *>(tabs->widget(i));
    }
    return nullptr;
}

inline bool consoleEndsWith(Console *console, const QString &tail, int lines = 8)
{
    if (!console)
        return false;
    const Scrollback &store = console->scrollback();
    const qint64 from = std::max(store.firstLine(), store.lastLine() - lines + 1);
    const QString text = store.textBetween({from, 0}, store.end());
    return withoutSeparators(QLatin1Char('\n') + text).endsWith(tail);
}

inline bool consoleEndsWith(QMainWindow &window, const QString &tail, int lines = 8)
{
    return consoleEndsWith(console(window), tail, lines);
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

// The first line that starts with the text, or -1.
inline qint64 lineStarting(const Scrollback &store, const QString &start)
{
    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
        if (store.text(line).startsWith(start))
            return line;
    }
    return -1;
}

// The format the text at the position is drawn with, as describedFormat() writes it.
inline QString describedFormatAt(Console *console, TextPosition at)
{
    const Scrollback &store = console->scrollback();
    TextStyle style;
    for (int i = 0; i < store.runCount(at.line) && store.run(at.line, i).from <= at.column; ++i)
        style = store.run(at.line, i).style;
    ConsoleStyles styles;
    styles.setPalette(console->palette());
    return describedFormat(styles.format(style));
}

inline bool isSeparatorLine(const QString &line)
{
    static const QRegularExpression pattern(
            QStringLiteral("^_{25}\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d_{25}$"));
    return pattern.match(line).hasMatch();
}

// What the device sent, as the console shows it, with each change of format written into it in
// braces ("{fg AA0000}red{}plain") and without the separator lines, as withoutSeparators() leaves
// the text. The formats are those the text is drawn with in the console's colours of the moment.
inline QString describedConsole(QMainWindow &window)
{
    const Scrollback &store = console(window)->scrollback();
    ConsoleStyles styles;
    styles.setPalette(console(window)->palette());
    QString out;
    QString format;
    bool lineBreak = false;
    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
        if (isSeparatorLine(store.text(line).toString())) {
            lineBreak = false; // the separator's own line breaks go with it
            continue;
        }
        if (lineBreak)
            out += QLatin1Char('\n');
        lineBreak = true;
        store.forEachStretch(line, [&](QStringView piece, const TextStyle &style, int) {
            const QString described = describedFormat(styles.format(style));
            if (described != format)
                out += QLatin1Char('{') + described + QLatin1Char('}');
            format = described;
            out += piece;
        });
    }
    return out;
}

#endif // CONSOLECHECK_H
