#ifndef DEVICELINK_H
#define DEVICELINK_H

#include "link/outgoingbytes.h"
#include "link/portlist.h"
#include "text/receivedtext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>

class ReadTurns;

// The link to one device: its port, opened while the device is listed and not paused, the text it
// sends (decoded, separators in, its questions answered), and what goes to it. The device is
// known by its USB serial number, or by its port name where that does not tell it from the others
// (see MainWindow); the link lasts as long as the device's tab, through unplugging and plugging
// back. What the device sent comes out of textArrived(), for its console and its log.
class DeviceLink : public QObject
{
    Q_OBJECT

public:
    // Bytes that may wait to be sent while the device does not read: a key that no longer fits
    // is dropped, a paste that does not fit is refused whole.
    static constexpr qint64 maxWaitingBytes = qint64(1) << 20;

    // `reads` shares the turns of the event loop among all the links.
    explicit DeviceLink(ReadTurns *reads, QObject *parent = nullptr);
    ~DeviceLink() override;
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Which device this is, and the port it was last listed at. A link that has not met a device
    // yet has no key.
    QString key() const { return deviceKey; }
    const PortEntry &entry() const { return portEntry; }
    void setDevice(const QString &key, const PortEntry &entry);
    // The port name and the serial number made safe, e.g. "ttyACM1 3A0021".
    QString title() const;
    // The same for a log file's name: "ttyACM1-3A0021".
    QString nameTail() const;

    bool isConnected() const { return connected; }
    // Whether the device was listed at the last look.
    bool isListed() const { return listed; }
    // Why the listed device's port could not be opened, or empty.
    QString whyNotOpen() const { return openFailure; }
    bool isPaused() const { return paused; }
    // Pause closes the port at the next look, and it stays closed until Pause is released.
    void setPaused(bool on) { paused = on; }

    // One look at the device as the list shows it now: at this entry, or not listed. Opens,
    // keeps or ends the link accordingly.
    void supervise(const PortEntry *listedAt);
    // Ends the link now, as when the device goes.
    void end();

    // Sends bytes to the device; false when they do not fit what may wait. The user's keys
    // (typed) start the typing clock; the answers to the device's questions do not.
    bool send(const QByteArray &bytes, bool typed);
    // What may still be sent before the bound is reached.
    qint64 roomToSend() const;

    // The console was emptied: the next text starts a line.
    void startNewLine() { received.startNewLine(); }
    // The console's size in characters, for the answers and the cursor moves.
    void setScreen(int rows, int columns) { received.setScreen(rows, columns); }

    // For ReadTurns: one read of what the port holds, into the text; the bytes it took, or -1
    // when there was nothing to read.
    qint64 readOnce();
    // For ReadTurns: the text of the reads since the last call goes out, and the answers to the
    // device's questions go to the device, in one write.
    void showReads();
    // Whether bytes the port took wait to be read.
    bool hasBytesWaiting() const;

signals:
    // The link began: the device's text follows.
    void opened();
    // What the device sent, for the console and the log, in order.
    void textArrived(const ConsoleText &text);
    // The link ended; any text of it came before.
    void closed();
    // Connected, listed or the reason the port is not open changed.
    void stateChanged();

private:
    enum class Release { Now, Later };

    void open();
    void tearDown(Release release = Release::Now);

    ReadTurns *const reads;
    QString deviceKey;
    PortEntry portEntry;
    QSerialPort *port = nullptr; // this object's child; tearDown() deletes it
    bool connected = false;
    bool listed = false;
    bool paused = false;
    bool readSinceShown = false;
    int emptyReads = 0;
    QString openFailure;
    QString linkedLocation; // device node of the open link
    ReceivedText received;
    QDateTime lastSeparatorTime = QDateTime::currentDateTime();
    QElapsedTimer lastKeySent;
    OutgoingBytes outgoing;
};

#endif // DEVICELINK_H
