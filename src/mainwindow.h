#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "console/memoryshare.h"
#include "link/portlist.h"
#include "link/readturns.h"
#include "log/logwriter.h"

#include <QFont>
#include <QMainWindow>
#include <QPalette>
#include <QString>

class Console;
class DeviceTabs;
class QAction;
class QLabel;

namespace Ui {
class MainWindow;
}

// The window: a tab for every device plugged in, each with its own link, console and log, and the
// controls, which act on the device whose tab is shown. One device alone looks as if there were
// no tabs at all.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    // Takes its ports from the given list, which it does not own.
    explicit MainWindow(PortList *ports, QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_pushButton_CLR_clicked();
    void on_checkBox_stateChanged(int arg1);

private:
    void setupAppearance();
    void setupTabs();
    void setupLog();
    void lookAsTheOthers(Console *console);
    void showShownState();
    void showLinkState();
    void showDropped();
    void showLogProblem();
    void openLogFolder();
    void keepLogs(bool keep);
    void pasteToDevice();

    void superviseLinks();
    void portListChanged();
    void scanPorts();

    Ui::MainWindow *ui;
    QPalette normalPalette;
    QPalette blackPalette;
    QFont consoleFont;

    PortList *portList;
    QList<PortEntry> knownPorts; // the list as last fetched
    bool portListStale = true; // whether the list may have changed since
    bool looked = false; // at the port list, at least once
    bool closeKeyHeld = false; // Ctrl+Shift+W closed a tab, and may still be held down
    ReadTurns reads;
    LogWriter logs;
    MemoryShare memory;
    DeviceTabs *tabs = nullptr; // deleted before what its links use
    QAction *keepLogAction = nullptr;
    QAction *openLogFolderAction = nullptr;
    QLabel *droppedNotice = nullptr; // in the status bar
    QLabel *notLogging = nullptr; // in the status bar
};

#endif // MAINWINDOW_H
