#include "ptydevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

PtyDevice::PtyDevice()
{
    int slaveFd = -1;
    char name[256] = {};
    if (openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0) {
        masterFd = -1;
        return;
    }
    // Raw line discipline on both ends, as a USB serial device would have: no echo, no CR/LF
    // translation, bytes pass unchanged.
    termios tio{};
    tcgetattr(slaveFd, &tio);
    cfmakeraw(&tio);
    tcsetattr(slaveFd, TCSANOW, &tio);
    ::close(slaveFd);
    fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    slave = QString::fromLocal8Bit(name);
}

PtyDevice::~PtyDevice()
{
    unplug();
    if (heldSlaveFd >= 0)
        ::close(heldSlaveFd);
}

PortEntry PtyDevice::entry(const QString &description, const QString &serialNumber) const
{
    return {slave.mid(int(qstrlen("/dev/"))), slave, description, serialNumber};
}

void PtyDevice::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(masterFd, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            qFatal("writing to the pty master failed: %s", strerror(errno));
        } else {
            // The tty is full: let the program read before writing on.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
}

QByteArray PtyDevice::readAll()
{
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, int(n));
    }
    return out;
}

bool PtyDevice::slaveOpen() const
{
    pollfd p{masterFd, 0, 0};
    ::poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
}

int PtyDevice::descriptorsOnSlave() const
{
    return descriptorsOn(slave) - (heldSlaveFd >= 0 ? 1 : 0);
}

termios PtyDevice::lineSettings() const
{
    termios tio{};
    tcgetattr(masterFd, &tio);
    return tio;
}

void PtyDevice::unplug()
{
    if (masterFd < 0)
        return;
    // The system reuses a freed pseudo-terminal number at once, for this process's next device or
    // another program's terminal, and the pulled device's name would open that one. Holding the
    // slave side keeps the number taken while its node is gone, as a pulled USB device's is.
    heldSlaveFd = ::open(QFile::encodeName(slave).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ::close(masterFd);
    masterFd = -1;
}

PtyWriter::PtyWriter(const PtyDevice &device, QByteArray bytes, double bytesPerSecond,
        std::function<void()> halfway)
    : thread([this, fd = device.masterDescriptor(), bytes = std::move(bytes), bytesPerSecond,
                     halfway = std::move(halfway)] {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        qsizetype done = 0;
        while (done < bytes.size() && !stop) {
            qsizetype chunk = std::min<qsizetype>(bytes.size() - done, 64 * 1024);
            if (bytesPerSecond > 0) {
                const std::chrono::duration<double> elapsed = Clock::now() - start;
                const double due = bytesPerSecond * elapsed.count();
                if (double(done) >= due) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                chunk = std::min<qsizetype>(chunk, qsizetype(due - double(done)) + 1);
            }
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(chunk));
            if (n > 0) {
                const bool crossedHalf = done < bytes.size() / 2 && done + n >= bytes.size() / 2;
                done += n;
                if (crossedHalf && halfway)
                    halfway();
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 50);
            }
        }
    })
{ }

PtyWriter::~PtyWriter()
{
    stop = true;
    thread.join();
}

int descriptorsOn(const QString &path)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // A pulled device's node is gone, and the link says so.
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target == path || target == path + QStringLiteral(" (deleted)"))
            ++count;
    }
    return count;
}
