#ifndef CONSOLECHECK_H
#define CONSOLECHECK_H

#include <QCheckBox>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QString>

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

#endif // CONSOLECHECK_H
