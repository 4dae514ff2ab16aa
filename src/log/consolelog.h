#ifndef CONSOLELOG_H
#define CONSOLELOG_H

#include "log/logwriter.h"
#include "text/styledtext.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;

// The log of every link: what the console shows of it, line for line as it reads once the device's
// edits are made, separators in, escape sequences out, written to a file of its own (LogWriter).
// It follows the console's last line as the console does, so that the file holds the line the
// device is still writing too. Whether the user keeps a log is remembered across runs; "Not
// logging" in the notice tells when a log that should be kept cannot be written, and why.
class ConsoleLog : public QObject
{
    Q_OBJECT

public:
    explicit ConsoleLog(QObject *parent = nullptr);
    ~ConsoleLog() override;
    ConsoleLog(const ConsoleLog &) = delete;
    ConsoleLog &operator=(const ConsoleLog &) = delete;

    bool isEnabled() const { return writer.isEnabled(); }
    void setEnabled(bool enabled);
    QString folder() const { return logs; }

    // A link starts; the console's last line is the last link's, not this one's.
    void linkStarted(const QString &lastLine);
    // What the console got: its last line cut back, then the text appended.
    void add(const ConsoleText &text);
    // The console was emptied: the line the device was writing ends there.
    void endLine();
    void linkEnded();

    // The status bar's notice, made by the log and placed by the window.
    QLabel *notice();

private:
    void showProblem(const QString &reason);

    QString logs = logFolder();
    LogWriter writer{logs};
    bool linked = false;
    QString line; // the console's last line, as the log has it
    QString lastLinksLine; // the line the link found, which the log leaves out
    bool lastLinksLineAhead = false;
    QPointer<QLabel> label; // owned by the widget it is placed in
};

#endif // CONSOLELOG_H
