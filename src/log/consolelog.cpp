#include "log/consolelog.h"

#include <QDateTime>
#include <QSettings>

#include <utility>

namespace {

// The program's settings, in the user's configuration folder (~/.config/vesk-debug).
const QString organisation = QStringLiteral("vesk-debug");
const QString application = QStringLiteral("vesk-debug");
const QString enabledKey = QStringLiteral("log/enabled");

} // namespace

bool keepsLogs()
{
    return QSettings(organisation, application).value(enabledKey, true).toBool();
}

void setKeepsLogs(bool keep)
{
    QSettings(organisation, application).setValue(enabledKey, keep);
}

ConsoleLog::ConsoleLog(LogWriter *writer, int link, QObject *parent)
    : QObject(parent)
    , writer(writer)
    , link(link)
{
    connect(writer, &LogWriter::problem, this, [this](const QString &why, int from) {
        if (from == this->link)
            showProblem(why);
    });
    connect(writer, &LogWriter::logging, this, [this](const QString &, int from) {
        if (from == this->link && !reason.isEmpty()) {
            reason.clear();
            emit problemChanged();
        }
    });
}

ConsoleLog::~ConsoleLog()
{
    linkEnded();
}

void ConsoleLog::loggingTurnedOff()
{
    linked = false;
    if (!reason.isEmpty()) {
        reason.clear();
        emit problemChanged();
    }
}

void ConsoleLog::showProblem(const QString &why)
{
    // Sent before logging was turned off, and no longer true: nothing is to be logged.
    if (!writer->isEnabled())
        return;
    reason = why;
    emit problemChanged();
}

void ConsoleLog::linkStarted(const QString &lastLine, const QString &nameTail)
{
    if (!writer->isEnabled())
        return;
    linked = true;
    line = lastLine;
    lastLinksLine = lastLine;
    lastLinksLineAhead = true;
    writer->startLink(QDateTime::currentDateTime(), nameTail, link);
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
        writer->appendLines(finished, link);
    if (text.keep >= 0 || !text.text.isEmpty())
        writer->setUnfinishedLine(line, link);
}

void ConsoleLog::endLine()
{
    if (linked && !line.isEmpty())
        writer->appendLines(line + QLatin1Char('\n'), link);
    line.clear();
    lastLinksLineAhead = false;
}

void ConsoleLog::linkEnded()
{
    if (!linked)
        return;
    linked = false;
    writer->endLink(link);
}
