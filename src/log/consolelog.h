#ifndef CONSOLELOG_H
#define CONSOLELOG_H

#include "log/logwriter.h"
#include "text/styledtext.h"

#include <QObject>
#include <QString>

// Whether the user keeps logs, as remembered across runs.
bool keepsLogs();
void setKeepsLogs(bool keep);

// The log of one device's links: what its console shows of them, line for line as it reads once
// the device's edits are made, separators in, escape sequences out, written to a file of its own
// by the writer all devices share. It follows the console's last line as the console does, so
// that the file holds the line the device is still writing too. problem() tells when a log that
// should be kept cannot be written, and why.
class ConsoleLog : public QObject
{
    Q_OBJECT

public:
    // `link` tells this device's text from the others' in the writer.
    ConsoleLog(LogWriter *writer, int link, QObject *parent = nullptr);
    ~ConsoleLog() override;
    ConsoleLog(const ConsoleLog &) = delete;
    ConsoleLog &operator=(const ConsoleLog &) = delete;

    // A link starts, its file named with the given tail (see LogFile); the console's last line is
    // the last link's, not this one's.
    void linkStarted(const QString &lastLine, const QString &nameTail);
    // What the console got: its last line cut back, then the text appended.
    void add(const ConsoleText &text);
    // The console was emptied: the line the device was writing ends there.
    void endLine();
    void linkEnded();
    // Logging was turned off for all devices: this one's link is no longer logged.
    void loggingTurnedOff();

    // Why the device's text is not being logged, or empty while it is or is not to be.
    QString problem() const { return reason; }

signals:
    void problemChanged();

private:
    void showProblem(const QString &why);

    LogWriter *const writer;
    const int link;
    bool linked = false;
    QString line; // the console's last line, as the log has it
    QString lastLinksLine; // the line the link found, which the log leaves out
    bool lastLinksLineAhead = false;
    QString reason;
};

#endif // CONSOLELOG_H
