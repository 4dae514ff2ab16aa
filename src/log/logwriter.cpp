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

// What the caller hands over, in order, for the writer thread. A Skip is an unfinished line that
// something of its link took the place of before the writer came to it.
struct LogWriter::Item
{
    enum Kind { Lines, UnfinishedLine, DropNote, StartLink, EndLink, Skip };

    explicit Item(
            Kind kind, int link, QByteArray text = {}, qint64 dropped = 0, QDateTime start = {})
        : kind(kind)
        , link(link)
        , text(std::move(text))
        , dropped(dropped)
        , start(std::move(start))
    { }

    Kind kind;
    int link;
    QByteArray text; // of Lines and UnfinishedLine; of StartLink, the name's tail
    qint64 dropped = 0; // of DropNote
    QDateTime start; // of StartLink
};

// Locking: everything here is shared by the caller's thread and the writer thread, and is only
// touched under the mutex. Neither thread does file work or waits for anything while it holds
// it: the caller adds to the items, the writer swaps them all out and writes them after letting
// go. The caller's own state (enabled, links) is the caller's thread's alone, and the files the
// writer thread's alone.
struct LogWriter::Queue
{
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Item> items;
    // Where each link's unfinished line waits in items, so that what comes next of the same link
    // takes its place while the other links' text goes on around it.
    std::map<int, std::size_t> unfinishedAt;
    qint64 queuedBytes = 0; // text in items
    qint64 writingBytes = 0; // text the writer took and has not finished writing
    std::map<int, qint64> droppedBytes; // each link's, dropped since the last note of it
    std::chrono::steady_clock::time_point since; // when the oldest text in items was queued
    bool urgent = false; // write now rather than at the end of the flush interval
    bool stopping = false;
};

LogWriter::LogWriter(const QString &folder, LogLimits limits, QObject *parent)
    : QObject(parent)
    , folder(folder)
    , limits(std::move(limits))
    , queue(std::make_unique<Queue>())
{
    try {
        writer = std::thread(&LogWriter::writeLoop, this);
    } catch (const std::system_error &error) {
        // Said when the first link starts, as there is nobody to hear it yet.
        startFailure = QStringLiteral("Cannot keep logs in %1: %2")
                               .arg(folder, QString::fromLocal8Bit(error.what()));
    }
}

LogWriter::~LogWriter()
{
    if (!writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        for (auto &[link, state] : links) {
            if (!state.open)
                continue;
            if (state.unfinishedDropped > 0)
                queue->droppedBytes[link] += std::exchange(state.unfinishedDropped, 0);
            queueDropNote(link);
            queue->items.emplace_back(Item::EndLink, link);
        }
        queue->stopping = true;
    }
    queue->wake.notify_one();
    writer.join();
}

void LogWriter::startLink(const QDateTime &start, const QString &nameTail, int link)
{
    if (!enabled)
        return;
    if (!writer.joinable()) {
        emit problem(startFailure, link);
        return;
    }
    queueCommand(Item(Item::StartLink, link, nameTail.toLatin1(), 0, start));
    links[link].open = true;
}

void LogWriter::endLink(int link)
{
    const auto found = links.find(link);
    if (found == links.end() || !found->second.open)
        return;
    queueCommand(Item(Item::EndLink, link));
    links.erase(found);
}

void LogWriter::setEnabled(bool on)
{
    if (!on) {
        std::vector<int> open;
        for (const auto &[link, state] : links)
            open.push_back(link);
        for (const int link : open)
            endLink(link);
    }
    enabled = on;
}

// With the queue locked: what comes takes the place of the link's unfinished line still waiting.
// Whether the writer was idle, and so is to be woken for it.
bool LogWriter::startHandOver(int link)
{
    std::vector<Item> &items = queue->items;
    const bool idle = items.empty() && queue->droppedBytes.empty();
    if (idle)
        queue->since = std::chrono::steady_clock::now();
    const auto waiting = queue->unfinishedAt.find(link);
    if (waiting != queue->unfinishedAt.end()) {
        Item &unfinished = items[waiting->second];
        queue->queuedBytes -= unfinished.text.size();
        if (waiting->second + 1 == items.size()) {
            items.pop_back();
        } else {
            unfinished.kind = Item::Skip;
            unfinished.text = QByteArray();
        }
        queue->unfinishedAt.erase(waiting);
    }
    return idle;
}

void LogWriter::appendLines(const QString &lines, int link)
{
    const auto found = links.find(link);
    if (found == links.end() || lines.isEmpty())
        return;
    QByteArray bytes = lines.toUtf8();
    // The finished lines hold the unfinished line, whether that was dropped or not.
    found->second.unfinishedDropped = 0;
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        std::vector<Item> &items = queue->items;
        wakeWriter = startHandOver(link);
        if (!hasRoomFor(bytes.size())) {
            queue->droppedBytes[link] += bytes.size();
            // The note of the drop may be all that the writer has to write.
            if (wakeWriter)
                queue->wake.notify_one();
            return;
        }
        queueDropNote(link);
        queue->queuedBytes += bytes.size();
        if (!items.empty() && items.back().kind == Item::Lines && items.back().link == link)
            items.back().text += bytes;
        else
            items.emplace_back(Item::Lines, link, std::move(bytes));
        if (hurry())
            wakeWriter = true;
    }
    if (wakeWriter)
        queue->wake.notify_one();
}

void LogWriter::setUnfinishedLine(const QString &line, int link)
{
    const auto found = links.find(link);
    if (found == links.end())
        return;
    QByteArray bytes = line.toUtf8();
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        std::vector<Item> &items = queue->items;
        wakeWriter = startHandOver(link);
        // A dropped unfinished line is only lost if nothing takes its place before the link ends.
        if (!hasRoomFor(bytes.size())) {
            found->second.unfinishedDropped = bytes.size();
            return;
        }
        found->second.unfinishedDropped = 0;
        queueDropNote(link);
        queue->queuedBytes += bytes.size();
        queue->unfinishedAt[link] = items.size();
        items.emplace_back(Item::UnfinishedLine, link, std::move(bytes));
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

// Called with the mutex held. The note of the link's dropped text goes where the text would have
// been.
void LogWriter::queueDropNote(int link)
{
    const auto dropped = queue->droppedBytes.find(link);
    if (dropped == queue->droppedBytes.end())
        return;
    queue->items.emplace_back(Item::DropNote, link, QByteArray(), dropped->second);
    queue->droppedBytes.erase(dropped);
}

void LogWriter::queueCommand(Item command)
{
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        const auto found = links.find(command.link);
        if (found != links.end() && found->second.unfinishedDropped > 0)
            queue->droppedBytes[command.link] += std::exchange(found->second.unfinishedDropped, 0);
        queueDropNote(command.link);
        // The link's unfinished line stays where it is: the file keeps it as its last line.
        queue->unfinishedAt.erase(command.link);
        queue->items.push_back(std::move(command));
        queue->urgent = true;
    }
    queue->wake.notify_one();
}

// The earliest that what was written to any of the files is to be synced.
std::optional<LogFile::Clock::time_point> LogWriter::syncDue() const
{
    std::optional<LogFile::Clock::time_point> due;
    for (const auto &[link, file] : files) {
        const auto fileDue = file->syncDue();
        if (fileDue && (!due || *fileDue < *due))
            due = fileDue;
    }
    return due;
}

void LogWriter::syncIfDue()
{
    for (const auto &[link, file] : files)
        file->syncIfDue();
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
        const bool textWaiting = !queue->items.empty() || !queue->droppedBytes.empty();
        const auto writeDue = queue->since + std::chrono::milliseconds(limits.flushIntervalMs);
        // The files are the writer thread's: they are only looked at, never changed, here.
        const std::optional<Clock::time_point> due = syncDue();
        if (queue->stopping || queue->urgent || (textWaiting && now >= writeDue)) {
            if (!writeRound(lock))
                return;
        } else if (due && now >= *due) {
            lock.unlock();
            syncIfDue();
            lock.lock();
        } else if (textWaiting) {
            queue->wake.wait_until(lock, due ? std::min(writeDue, *due) : writeDue);
        } else if (due) {
            queue->wake.wait_until(lock, *due);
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
    queue->unfinishedAt.clear();
    queue->writingBytes = std::exchange(queue->queuedBytes, 0);
    // Nothing was queued since the drops, so the notes go after all that was.
    for (const auto &[link, dropped] : queue->droppedBytes)
        batch.emplace_back(Item::DropNote, link, QByteArray(), dropped);
    queue->droppedBytes.clear();
    queue->urgent = false;
    const bool last = queue->stopping;
    lock.unlock();

    if (limits.beforeWriting)
        limits.beforeWriting();
    for (const Item &item : batch)
        writeItem(item);
    batch.clear();
    syncIfDue();

    lock.lock();
    queue->writingBytes = 0;
    return !last;
}

void LogWriter::writeItem(const Item &item)
{
    auto found = files.find(item.link);
    if (item.kind == Item::StartLink && found == files.end()) {
        // The writer thread's reports are emitted in this object's thread, so that receivers
        // need no locking of their own.
        const int link = item.link;
        const LogFile::Report reportProblem = [this, link](const QString &reason) {
            QMetaObject::invokeMethod(
                    this, [this, reason, link] { emit problem(reason, link); },
                    Qt::QueuedConnection);
        };
        const LogFile::Report reportLogging = [this, link](const QString &path) {
            QMetaObject::invokeMethod(
                    this, [this, path, link] { emit logging(path, link); }, Qt::QueuedConnection);
        };
        found = files.emplace(link,
                             std::make_unique<LogFile>(
                                     folder, limits, reportProblem, reportLogging))
                        .first;
    }
    if (found == files.end())
        return;
    LogFile &file = *found->second;
    switch (item.kind) {
    case Item::Lines:
        file.writeLines(item.text);
        break;
    case Item::UnfinishedLine:
        file.writeUnfinishedLine(item.text);
        break;
    case Item::DropNote:
        file.writeLines(dropNote(item.dropped));
        break;
    case Item::StartLink:
        file.start(item.start, item.text);
        break;
    case Item::EndLink:
        file.finish();
        files.erase(found);
        break;
    case Item::Skip:
        break;
    }
}
