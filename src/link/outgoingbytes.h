#ifndef OUTGOINGBYTES_H
#define OUTGOINGBYTES_H

#include <QtGlobal>

#include <algorithm>
#include <deque>

// The bytes handed to the port and not yet written to the device, in order, each stretch marked as
// typed by the user (keys, a paste) or not (the answers to the device's questions). The port tells
// only how many bytes went; this tells whether the user's were among them.
class OutgoingBytes
{
public:
    void add(qint64 bytes, bool typed)
    {
        if (bytes <= 0)
            return;
        if (!stretches.empty() && stretches.back().typed == typed)
            stretches.back().bytes += bytes;
        else
            stretches.push_back({bytes, typed});
        if (typed)
            typedWaiting += bytes;
    }

    // The port wrote this many bytes: whether any of them were typed.
    bool written(qint64 bytes)
    {
        bool typed = false;
        while (bytes > 0 && !stretches.empty()) {
            Stretch &first = stretches.front();
            const qint64 gone = std::min(bytes, first.bytes);
            typed = typed || first.typed;
            if (first.typed)
                typedWaiting -= gone;
            first.bytes -= gone;
            bytes -= gone;
            if (first.bytes == 0)
                stretches.pop_front();
        }
        return typed;
    }

    // Whether typed bytes still wait to be written.
    bool typedPending() const { return typedWaiting > 0; }

    void clear()
    {
        stretches.clear();
        typedWaiting = 0;
    }

private:
    struct Stretch
    {
        qint64 bytes;
        bool typed;
    };
    std::deque<Stretch> stretches;
    qint64 typedWaiting = 0;
};

#endif // OUTGOINGBYTES_H
