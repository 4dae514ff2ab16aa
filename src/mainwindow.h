#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "link/outgoingbytes.h"
#include "link/portlist.h"
#include "log/consolelog.h"
#include "text/receivedtext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPalette>
#include <QSerialPort>
#include <QString>

class QLabel;

namespace Ui {
class MainWindow;
}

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
    void readData();
    void on_pushButton_CLR_clicked();
    void on_checkBox_stateChanged(int arg1);

private:
    enum class Release { Now, Later };

    void pasteToDevice();

    void superviseLink();
    void portListChanged();
    void scanPorts();
    void openPort();
    void tearDownPort(Release release = Release::Now);
    bool sendToDevice(const QByteArray &bytes, bool typed);
    void setupAppearance();
    void setupLog();
    void showDropped();
    void openLogFolder();
    void showReceived(const ConsoleText &text);
    void showStatus(const QString &message);

    QSerialPort *port = nullptr; // the window's child; tearDownPort() deletes it
    PortEntry portInfo;
    bool connected = false;
    QString portName;
    QPalette normalPalette;
    QPalette blackPalette;
    QDateTime lastSeparatorTime;
    Ui::MainWindow *ui;

    PortList *portList;
    QList<PortEntry> knownPorts; // the list as last fetched
    bool portListStale = true; // whether the list may have changed since
    QString linkedLocation; // device node of the open link
    bool linkedPortListed = false; // whether the latest scan still listed linkedLocation
    ReceivedText received;
    ConsoleLog *log = new ConsoleLog(this);
    QLabel *droppedNotice = nullptr; // in the status bar
    bool readingPort = false;
    QElapsedTimer lastKeySent;
    OutgoingBytes outgoing;
};

#endif // MAINWINDOW_H
