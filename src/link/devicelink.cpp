#include "link/devicelink.h"

#include "link/readturns.h"
#include "link/ttyport.h"

#include <utility>

namespace {

constexpr qint32 baudRate = 110;
constexpr qint64 separatorThresholdMs = 250;
// How long after a key the device's text counts as its echo.
constexpr qint64 typingEchoMs = 1000;
// What the port takes from the tty before it is read: past it the tty holds the rest, and a
// device that sends faster than the console shows is held back by its own tty, not by the
// program's memory.
constexpr qint64 portBufferBytes = qint64(16) * 1024;
// Reads in a row that fail or find a readable tty empty, past which the tty is taken for dead.
constexpr int maxEmptyReads = 3;

QString separatorLine(const QDateTime &when)
{
    const QString rule(25, QLatin1Char('_'));
    return rule + when.time().toString(Qt::ISODateWithMs) + rule;
}

} // namespace

DeviceLink::DeviceLink(ReadTurns *reads, QObject *parent)
    : QObject(parent)
    , reads(reads)
{
    reads->add(this);
}

DeviceLink::~DeviceLink()
{
    end();
    reads->remove(this);
}

void DeviceLink::setDevice(const QString &key, const PortEntry &entry)
{
    deviceKey = key;
    portEntry = entry;
}

QString DeviceLink::title() const
{
    const QString serial = safeNamePart(portEntry.serialNumber);
    return serial.isEmpty() ? portEntry.portName : portEntry.portName + QLatin1Char(' ') + serial;
}

QString DeviceLink::nameTail() const
{
    QString tail = safeNamePart(portEntry.portName);
    const QString serial = safeNamePart(portEntry.serialNumber);
    if (!serial.isEmpty())
        tail += tail.isEmpty() ? serial : QLatin1Char('-') + serial;
    return tail;
}

// A paused link stays closed; a device that is no longer listed, or that was pulled while its
// node is still listed, ends its link, and the next look opens what is listed then.
void DeviceLink::supervise(const PortEntry *listedAt)
{
    const bool wasListed = std::exchange(listed, listedAt != nullptr);
    QString failure;
    if (listedAt)
        portEntry = *listedAt;
    if (paused || !listedAt) {
        if (port)
            tearDown();
    } else if (connected && (listedAt->systemLocation != linkedLocation || hungUp(*port))) {
        tearDown();
    } else if (!connected) {
        open();
        failure = openFailure;
    } else {
        failure = openFailure;
    }
    if (std::exchange(openFailure, failure) != failure || wasListed != listed)
        emit stateChanged();
}

void DeviceLink::end()
{
    if (port)
        tearDown();
}

// The one way into a link. A port that cannot be opened is released at once and tried again at
// the next look.
void DeviceLink::open()
{
    if (port)
        tearDown();
    port = new QSerialPort(this);
    port->setPortName(portEntry.systemLocation);
    port->setBaudRate(baudRate);
    port->setReadBufferSize(portBufferBytes);
    connect(port, &QSerialPort::readyRead, this, [this] { reads->wantsReading(this); });
    connect(port, &QSerialPort::bytesWritten, this, [this](qint64 bytes) {
        if (outgoing.written(bytes))
            lastKeySent.start();
    });
    connect(port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (!connected || !meansDeviceLost(error))
            return;
        // The tty can be found readable and then have nothing to read, which Qt reports as a
        // read error or a resource error: the turn's own read took what it had in the meantime.
        // That ends nothing, unless it goes on with no read between that finds something: a tty
        // that was hung up (its device pulled) or fails every read (EIO) is gone. Inside the
        // port's own signal: the object must outlive this call.
        if (error == QSerialPort::WriteError || hungUp(*port) || ++emptyReads >= maxEmptyReads)
            tearDown(Release::Later);
        else
            reads->readAgain(this);
    });

    if (!port->open(QIODevice::ReadWrite)) {
        // The link stays "Disconnected"; what went wrong is there for whoever wonders why.
        openFailure = whyNotOpened(*port, portEntry.systemLocation);
        tearDown();
        return;
    }
    openFailure.clear();
    received.restartStream();
    emptyReads = 0;
    linkedLocation = portEntry.systemLocation;
    connected = true;
    emit opened();
    emit stateChanged();
    // Shows what waited at the open; a device that fails here ends the link again at once.
    reads->readNow(this);
}

// The one way out of a link, and of an attempt that failed: releases the port.
void DeviceLink::tearDown(Release release)
{
    const bool wasConnected = std::exchange(connected, false);
    if (wasConnected) {
        // An escape sequence the device did not finish is its text all the same; it goes in after
        // the text of the reads before it, also those of a batch the link ends in.
        readSinceShown = false;
        emit textArrived(received.finishStream());
        emit closed();
    }
    if (QSerialPort *old = std::exchange(port, nullptr)) {
        disconnect(old, nullptr, this, nullptr);
        if (old->isOpen()) {
            // Closing a tty waits until its unsent output has gone out, for up to 30 s when the
            // device has stopped reading. What still waits for a device that goes away, or is
            // paused, is dropped first, so that the close has nothing to wait for.
            old->clear(QSerialPort::Output);
            old->close();
        }
        if (release == Release::Later)
            old->deleteLater();
        else
            delete old;
    }
    outgoing.clear();
    linkedLocation.clear();
    if (wasConnected)
        emit stateChanged();
}

// Bytes for the device wait in the port's buffer, in order, while the device does not read, up to
// maxWaitingBytes; what does not fit is refused whole. A device that stops reading keeps its link.
bool DeviceLink::send(const QByteArray &bytes, bool typed)
{
    if (!port || !port->isOpen() || bytes.isEmpty())
        return true;
    if (port->bytesToWrite() + bytes.size() > maxWaitingBytes)
        return false;
    port->write(bytes);
    outgoing.add(bytes.size(), typed);
    if (typed)
        lastKeySent.start();
    // Hand the bytes to the tty now rather than a turn of the event loop later, which under a busy
    // receive stream would add a whole repaint to every key's way out.
    if (takesBytesNow(*port))
        port->flush();
    return true;
}

qint64 DeviceLink::roomToSend() const
{
    return maxWaitingBytes - (port ? port->bytesToWrite() : 0);
}

// A tty hands out at most a few KB per read. Each read gets its own separator check, so the
// separator times are the times of the reads. Waiting for the next read emits readyRead, which
// only asks ReadTurns for a turn it is already giving.
qint64 DeviceLink::readOnce()
{
    if (!port || !connected)
        return -1;
    // What the port holds; reading it also lets the port watch the tty again after it held as much
    // as it may, or found nothing to read. A failed wait may end the link (the device vanished
    // mid-read).
    QByteArray data = port->readAll();
    if (data.isEmpty()) {
        if (!port->waitForReadyRead(0) || !port)
            return -1;
        data = port->readAll();
    }
    emptyReads = 0;
    QString separator;
    const QDateTime stamp = QDateTime::currentDateTime();
    if (lastSeparatorTime.msecsTo(stamp) > separatorThresholdMs)
        separator = separatorLine(stamp);
    // A device that echoes what the user types gets the separator in front of its answer, not
    // in the middle of the command line; also while a paste is still on its way out.
    const bool typing = outgoing.typedPending()
            || (lastKeySent.isValid() && lastKeySent.elapsed() < typingEchoMs);
    if (received.add(data, separator, typing))
        lastSeparatorTime = stamp;
    readSinceShown = true;
    return data.size();
}

void DeviceLink::showReads()
{
    if (!std::exchange(readSinceShown, false))
        return;
    emit textArrived(received.takeText());
    // The answers to the device's questions of the whole batch go out in one write; past the
    // bound on what may wait for the device they are dropped, never queued.
    send(received.takeAnswers(), false);
}

bool DeviceLink::hasBytesWaiting() const
{
    return port && connected && port->bytesAvailable() > 0;
}
