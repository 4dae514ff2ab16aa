#include "log/consolelog.h"

#include <QDateTime>
#include <QLabel>
#include <QSettings>

#include <utility>

namespace {

// The program's settings, in the user's configuration folder (~/.config/vesk-debug).
const QString organisation = QStringLiteral("vesk-debug");
const QString application = QStringLiteral("vesk-debug");
const QString enabledKey = QStringLiteral("log/enabled");

} // namespace

ConsoleLog::ConsoleLog(QObject *parent)
    : QObject(parent)
{
    writer.setEnabled(QSettings(organisation, application).value(enabledKey, true).toBool());
    connect(&writer, &LogWriter::problem, this, &ConsoleLog::showProblem);
    connect(&writer, &LogWriter::logging, this, [this] {
        if (label)
            label->hide();
    });
}

void ConsoleLog::setEnabled(bool enabled)
{
    writer.setEnabled(enabled);
    QSettings(organisation, application).setValue(enabledKey, enabled);
    if (!enabled) {
        linked = false;
        if (label)
            label->hide();
    }
}

ConsoleLog::~ConsoleLog()
{
    if (label && !label->parent())
        delete label;
}

QLabel *ConsoleLog::notice()
{
    if (!label) {
        label = new QLabel(tr("Not logging"));
        label->setObjectName(QStringLiteral("notLogging"));
        label->hide();
    }
    return label;
}

void ConsoleLog::showProblem(const QString &reason)
{
    // Sent before logging was turned off, and no longer true: nothing is to be logged.
    if (!writer.isEnabled())
        return;
    notice()->setToolTip(tr("The console's text is not being kept in a log: %1\nLogging starts "
                            "again with the next link.")
                                 .arg(reason));
    notice()->show();
}

void ConsoleLog::linkStarted(const QString &lastLine)
{
    if (!writer.isEnabled())
        return;
    linked = true;
    line = lastLine;
    lastLinksLine = lastLine;
    lastLinksLineAhead = true;
    writer.startLink(QDateTime::currentDateTime());
}

void ConsoleLog::add(const ConsoleText &text)
{
    if (!linked)
        return;
    if (text.keep >= 0 && text.keep < line.size())
        line.truncate(text.keep);
    QString finished;
    QStringView rest(text.text);
    for (auto end = rest.indexOf(QLatin1Char('\n')); end >= 0;
            end = rest.indexOf(QLatin1Char('\n'))) {
        line.append(rest.left(end));
        rest = rest.mid(end + 1);
        // The first line ended in this link may be the one the last link left unfinished, or the
        // empty line a separator ends before it stands on a line of its own.
        if (!std::exchange(lastLinksLineAhead, false) || line != lastLinksLine) {
            finished += line;
            finished += QLatin1Char('\n');
        }
        line.truncate(0);
    }
    line.append(rest);
    if (!finished.isEmpty())
        writer.appendLines(finished);
    if (text.keep >= 0 || !text.text.isEmpty())
        writer.setUnfinishedLine(line);
}

void ConsoleLog::endLine()
{
    if (linked && !line.isEmpty())
        writer.appendLines(line + QLatin1Char('\n'));
    line.clear();
    lastLinksLineAhead = false;
}

void ConsoleLog::linkEnded()
{
    if (!linked)
        return;
    linked = false;
    writer.endLink();
}
