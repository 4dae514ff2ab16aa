#include "log/logwriter.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// 1234567 as "1,234,567".
QString withGroups(qint64 number)
{
    QString digits = QString::number(number);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QByteArray dropNote(qint64 bytes)
{
    const QString what = bytes == 1
            ? QStringLiteral("1 byte of the device's text was")
            : withGroups(bytes) + QStringLiteral(" bytes of the device's text were");
    return QStringLiteral("[vesk-debug: %1 not logged here: the disk did not keep up]\n")
            .arg(what)
            .toUtf8();
}

} // namespace

QString logFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.startsWith(QLatin1Char('/')))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state + QStringLiteral("/vesk-debug/logs"));
}

// What the caller hands over, in order, for the writer thread.
struct LogWriter::Item
{
    enum Kind { Lines, UnfinishedLine, DropNote, StartLink, EndLink };

    explicit Item(Kind kind, QByteArray text = {}, qint64 dropped = 0, QDateTime start = {})
        : kind(kind)
        , text(std::move(text))
        , dropped(dropped)
        , start(std::move(start))
    { }

    Kind kind;
    QByteArray text; // of Lines and UnfinishedLine
    qint64 dropped = 0; // of DropNote
    QDateTime start; // of StartLink
};

// Locking: everything here is shared by the caller's thread and the writer thread, and is only
// touched under the mutex. Neither thread does file work or waits for anything while it holds
// it: the caller adds to the items, the writer swaps them all out and writes them after letting
// go. The caller's own state (enabled, linkOpen, unfinishedDropped) is the caller's thread's
// alone, and the LogFile the writer thread's alone.
struct LogWriter::Queue
{
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Item> items;
    qint64 queuedBytes = 0; // text in items
    qint64 writingBytes = 0; // text the writer took and has not finished writing
    qint64 droppedBytes = 0; // dropped since the last note of it
    std::chrono::steady_clock::time_point since; // when the oldest text in items was queued
    bool urgent = false; // write now rather than at the end of the flush interval
    bool stopping = false;
};

LogWriter::LogWriter(const QString &folder, LogLimits limits, QObject *parent)
    : QObject(parent)
    , limits(std::move(limits))
    , queue(std::make_unique<Queue>())
{
    // The writer thread's reports are emitted in this object's thread, so that receivers need no
    // locking of their own.
    const LogFile::Report reportProblem = [this](const QString &reason) {
        QMetaObject::invokeMethod(
                this, [this, reason] { emit problem(reason); }, Qt::QueuedConnection);
    };
    const LogFile::Report reportLogging = [this](const QString &path) {
        QMetaObject::invokeMethod(
                this, [this, path] { emit logging(path); }, Qt::QueuedConnection);
    };
    file = std::make_unique<LogFile>(folder, this->limits, reportProblem, reportLogging);
    try {
        writer = std::thread(&LogWriter::writeLoop, this);
    } catch (const std::system_error &error) {
        reportProblem(QStringLiteral("Cannot keep logs in %1: %2")
                              .arg(folder, QString::fromLocal8Bit(error.what())));
    }
}

LogWriter::~LogWriter()
{
    if (!writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->droppedBytes += std::exchange(unfinishedDropped, 0);
        queueDropNote();
        queue->items.emplace_back(Item::EndLink);
        queue->stopping = true;
    }
    queue->wake.notify_one();
    writer.join();
}

void LogWriter::startLink(const QDateTime &start)
{
    if (!enabled || !writer.joinable())
        return;
    queueCommand(Item(Item::StartLink, {}, 0, start));
    linkOpen = true;
}

void LogWriter::endLink()
{
    if (!linkOpen)
        return;
    queueCommand(Item(Item::EndLink));
    linkOpen = false;
}

void LogWriter::setEnabled(bool on)
{
    if (!on)
        endLink();
    enabled = on;
}

// With the queue locked: what comes takes the place of the unfinished line still waiting. Whether
// the writer was idle, and so is to be woken for it.
bool LogWriter::startHandOver()
{
    std::vector<Item> &items = queue->items;
    const bool idle = items.empty() && queue->droppedBytes == 0;
    if (idle)
        queue->since = std::chrono::steady_clock::now();
    if (!items.empty() && items.back().kind == Item::UnfinishedLine) {
        queue->queuedBytes -= items.back().text.size();
        items.pop_back();
    }
    return idle;
}

void LogWriter::appendLines(const QString &lines)
{
    if (!linkOpen || lines.isEmpty())
        return;
    QByteArray bytes = lines.toUtf8();
    // The finished lines hold the unfinished line, whether that was dropped or not.
    unfinishedDropped = 0;
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        std::vector<Item> &items = queue->items;
        wakeWriter = startHandOver();
        if (!hasRoomFor(bytes.size())) {
            queue->droppedBytes += bytes.size();
            // The note of the drop may be all that the writer has to write.
            if (wakeWriter)
                queue->wake.notify_one();
            return;
        }
        queueDropNote();
        queue->queuedBytes += bytes.size();
        if (!items.empty() && items.back().kind == Item::Lines)
            items.back().text += bytes;
        else
            items.emplace_back(Item::Lines, std::move(bytes));
        if (hurry())
            wakeWriter = true;
    }
    if (wakeWriter)
        queue->wake.notify_one();
}

void LogWriter::setUnfinishedLine(const QString &line)
{
    if (!linkOpen)
        return;
    QByteArray bytes = line.toUtf8();
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        std::vector<Item> &items = queue->items;
        wakeWriter = startHandOver();
        // A dropped unfinished line is only lost if nothing takes its place before the link ends.
        if (!hasRoomFor(bytes.size())) {
            unfinishedDropped = bytes.size();
            return;
        }
        unfinishedDropped = 0;
        queueDropNote();
        queue->queuedBytes += bytes.size();
        items.emplace_back(Item::UnfinishedLine, std::move(bytes));
        if (hurry())
            wakeWriter = true;
    }
    if (wakeWriter)
        queue->wake.notify_one();
}

// Called with the mutex held.
bool LogWriter::hasRoomFor(qint64 bytes) const
{
    return queue->queuedBytes + queue->writingBytes + bytes <= limits.waitingBytes;
}

// Called with the mutex held. Whether the writer is to be woken early, so that a fast device does
// not fill the queue within one flush interval.
bool LogWriter::hurry()
{
    if (queue->urgent || queue->queuedBytes < limits.waitingBytes / 4)
        return false;
    queue->urgent = true;
    return true;
}

// Called with the mutex held. The note of dropped text goes where the text would have been.
void LogWriter::queueDropNote()
{
    if (queue->droppedBytes > 0)
        queue->items.emplace_back(
                Item::DropNote, QByteArray(), std::exchange(queue->droppedBytes, 0));
}

void LogWriter::queueCommand(Item command)
{
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->droppedBytes += std::exchange(unfinishedDropped, 0);
        queueDropNote();
        queue->items.push_back(std::move(command));
        queue->urgent = true;
    }
    queue->wake.notify_one();
}

// Waits for text, lets it gather for up to a flush interval, then writes all that came. What was
// written is synced at the end of its round, or, where that came too soon after the last sync,
// as soon as the next is due, whether more text comes by then or not.
void LogWriter::writeLoop()
{
    using Clock = LogFile::Clock;
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        const auto now = Clock::now();
        const bool textWaiting = !queue->items.empty() || queue->droppedBytes > 0;
        const auto writeDue = queue->since + std::chrono::milliseconds(limits.flushIntervalMs);
        const std::optional<Clock::time_point> syncDue = file->syncDue();
        if (queue->stopping || queue->urgent || (textWaiting && now >= writeDue)) {
            if (!writeRound(lock))
                return;
        } else if (syncDue && now >= *syncDue) {
            lock.unlock();
            file->syncIfDue();
            lock.lock();
        } else if (textWaiting) {
            queue->wake.wait_until(lock, syncDue ? std::min(writeDue, *syncDue) : writeDue);
        } else if (syncDue) {
            queue->wake.wait_until(lock, *syncDue);
        } else {
            queue->wake.wait(lock);
        }
    }
}

// Writes all that waits, the lock let go meanwhile. Whether the writer goes on.
bool LogWriter::writeRound(std::unique_lock<std::mutex> &lock)
{
    std::vector<Item> batch;
    batch.swap(queue->items);
    queue->writingBytes = std::exchange(queue->queuedBytes, 0);
    // Nothing was queued since the drop, so the note goes after all that was.
    if (queue->droppedBytes > 0)
        batch.emplace_back(Item::DropNote, QByteArray(), std::exchange(queue->droppedBytes, 0));
    queue->urgent = false;
    const bool last = queue->stopping;
    lock.unlock();

    if (limits.beforeWriting)
        limits.beforeWriting();
    for (const Item &item : batch)
        writeItem(item);
    batch.clear();
    file->syncIfDue();

    lock.lock();
    queue->writingBytes = 0;
    return !last;
}

void LogWriter::writeItem(const Item &item)
{
    switch (item.kind) {
    case Item::Lines:
        file->writeLines(item.text);
        break;
    case Item::UnfinishedLine:
        file->writeUnfinishedLine(item.text);
        break;
    case Item::DropNote:
        file->writeLines(dropNote(item.dropped));
        break;
    case Item::StartLink:
        file->start(item.start);
        break;
    case Item::EndLink:
        file->finish();
        break;
    }
}
