#ifndef PTYDEVICE_H
#define PTYDEVICE_H

#include "link/portlist.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <termios.h>
#include <thread>

// Plays the USB device: the test owns the master side of a real pseudo-terminal, and the program
// opens the slave side through QSerialPort exactly as it opens a real port.
class PtyDevice
{
public:
    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool isValid() const { return masterFd >= 0; }
    // The master side, non-blocking, for a benchmark's own writer and reader threads.
    int masterDescriptor() const { return masterFd; }
    QString slavePath() const { return slave; }

    // The way the device shows up in the system's port list.
    // The device as the port list gives it: its port named after the slave ("pts/3").
    PortEntry entry(const QString &description = QStringLiteral("Vesk Virtual Com Port"),
            const QString &serialNumber = QString()) const;

    void write(const QByteArray &bytes);
    // Everything the program has written to the device so far.
    QByteArray readAll();
    // Whether some process holds the slave side open (the master sees a hang-up otherwise).
    bool slaveOpen() const;
    // How many of this process's descriptors hold the slave side, besides the device's own.
    int descriptorsOnSlave() const;
    termios lineSettings() const;
    // Pulls the device: the master side closes, the program's descriptor goes dead and the node
    // goes away.
    void unplug();

private:
    int masterFd = -1;
    int heldSlaveFd = -1; // keeps a pulled device's number from going to another pseudo-terminal
    QString slave;
};

// A device that talks on its own: writes the bytes to the master side from a thread of its own, as
// fast as the tty takes them or at a set rate, while the test's thread runs the window. Calls
// `halfway` from its thread once the tty has taken half of them. Stops when destroyed.
class PtyWriter
{
public:
    PtyWriter(const PtyDevice &device, QByteArray bytes, double bytesPerSecond = 0,
            std::function<void()> halfway = {});
    ~PtyWriter();
    PtyWriter(const PtyWriter &) = delete;
    PtyWriter &operator=(const PtyWriter &) = delete;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// How many of this process's descriptors point at the given device node.
int descriptorsOn(const QString &path);

// The system's port list as the tests set it. Like udev, it reports the changes made through
// set(); a test that assigns `ports` without a report plays a change that went unreported.
class FakePortList : public PortList
{
public:
    QList<PortEntry> fetch() override
    {
        ++fetches;
        return withSystemPorts ? systemPorts() + ports : ports;
    }
    bool reportsChanges() const override { return udevRunning; }

    void set(const QList<PortEntry> &list)
    {
        ports = list;
        if (udevRunning)
            emit changed();
    }
    void reportChange() { emit changed(); }

    QList<PortEntry> ports;
    bool udevRunning = true; // false: no reports, so the window fetches at every tick
    bool withSystemPorts = false; // the system's own ports listed in front, for the benchmark
    int fetches = 0;
};

#endif // PTYDEVICE_H
