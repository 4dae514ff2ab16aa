#ifndef LINKEDWINDOW_H
#define LINKEDWINDOW_H

#include "consolecheck.h"
#include "mainwindow.h"
#include "ptydevice.h"

#include <QByteArray>
#include <QProcess>
#include <QSerialPort>
#include <QString>

// Another program that holds a port open: this test program started again with --hold PATH.
class PortHolder
{
public:
    explicit PortHolder(const QString &path);
    ~PortHolder();
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;
    // Whether it has the port open.
    bool isHolding() const { return holding; }

private:
    QProcess process;
    bool holding = false;
};

// For a test program's main: when started by a PortHolder, holds the port until killed.
void holdPortIfAsked(int argc, char *argv[]);

// The window's open port, or null.
QSerialPort *openPortOf(MainWindow &window);

// Where the window's key presses go: the widget that has the keyboard focus, or the window.
QWidget *focusedIn(MainWindow &window);

// Types keys of many bytes each into a window whose device does not read, until the tty is full
// and bytes wait in the program. Returns what was typed.
QByteArray typeUntilBytesWait(MainWindow &window);

// More lines than the console shows, "earlier line 0" to "earlier line 99", to scroll back in.
QByteArray earlierLines();

// Counts the window's supervision ticks: every timer event the window receives is one.
class TickCounter : public QObject
{
public:
    explicit TickCounter(QObject *window) { window->installEventFilter(this); }
    int ticks = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++ticks;
        return false;
    }
};

// A window with a pseudo-terminal device in its port list, as most tests and the benchmark need
// it. The window is shown; it links at its first tick.
struct LinkedWindow
{
    explicit LinkedWindow(bool listed = true);

    // Waits until the status bar says "Connected".
    [[nodiscard]] bool waitUntilLinked(int timeoutMs = 5000);
    bool isLinked() { return statusText(window) == QLatin1String("Connected"); }
    QString text() { return consoleText(window); }
    // What the device sent, as the console shows it, without the separator lines.
    QString payload() { return withoutSeparators(text()); }
    // Everything the device has received so far.
    QByteArray deviceGot();
    QWidget *focused() { return focusedIn(window); }
    void type(const QString &text, Qt::Key key = Qt::Key_unknown);
    QSerialPort *port() { return openPortOf(window); }

    PtyDevice device;
    FakePortList ports;
    MainWindow window;

private:
    QByteArray received;
};

#endif // LINKEDWINDOW_H
