#ifndef CHUNKRING_H
#define CHUNKRING_H

#include <QtGlobal>

#include <deque>
#include <memory>

// A sequence of items that grows at the end and shrinks at the front, kept in chunks of a fixed
// number of items. An item keeps its index, counted from the first ever appended, for as long as
// it is held, and is reached from it in constant time. Dropping items from the front frees the
// chunks that no longer hold any, and copies nothing that stays; what the sequence allocates is
// whole chunks, so its size is known exactly.
template <typename T, int ChunkItems> class ChunkRing
{
public:
    static constexpr qint64 chunkBytes = qint64(ChunkItems) * qint64(sizeof(T));

    qint64 begin() const { return first; }
    qint64 end() const { return next; }
    bool isEmpty() const { return first == next; }

    T &operator[](qint64 index) { return chunkOf(index)[index % ChunkItems]; }
    const T &operator[](qint64 index) const { return chunkOf(index)[index % ChunkItems]; }

    // Room for `count` items in a row, in one chunk, at the end: the index of the first. What
    // the last chunk has left when they do not fit is passed over.
    qint64 reserveRun(int count)
    {
        Q_ASSERT(count <= ChunkItems);
        if (next % ChunkItems + count > ChunkItems)
            next += ChunkItems - next % ChunkItems;
        const qint64 at = next;
        ensureChunkFor(at + count - 1);
        next = at + count;
        return at;
    }
    qint64 append(const T &item)
    {
        const qint64 at = reserveRun(1);
        (*this)[at] = item;
        return at;
    }
    // Gives the items from `index` on back, so that the next ones go there.
    void truncate(qint64 index) { next = qMax(index, first); }
    // Makes the end `index`, which is in the chunk the last item is in, or the start of the next.
    void extendTo(qint64 index)
    {
        ensureChunkFor(index - 1);
        next = index;
    }

    // The items before `index` are no longer needed.
    void dropBefore(qint64 index)
    {
        first = qMin(index, next);
        while (!chunks.empty() && (firstChunk + 1) * ChunkItems <= first) {
            chunks.pop_front();
            ++firstChunk;
        }
    }
    // Empties the sequence; the indices go on from where they were.
    void clear()
    {
        chunks.clear();
        first = next;
        firstChunk = next / ChunkItems;
    }
    // The bytes the chunks take.
    qint64 bytesAllocated() const { return qint64(chunks.size()) * chunkBytes; }

private:
    T *chunkOf(qint64 index) const { return chunks[size_t(index / ChunkItems - firstChunk)].get(); }
    void ensureChunkFor(qint64 index)
    {
        if (chunks.empty())
            firstChunk = index / ChunkItems;
        while (firstChunk + qint64(chunks.size()) <= index / ChunkItems)
            chunks.push_back(std::unique_ptr<T[]>(new T[ChunkItems]));
    }

    std::deque<std::unique_ptr<T[]>> chunks;
    qint64 firstChunk = 0; // the chunk number of chunks.front()
    qint64 first = 0;
    qint64 next = 0;
};

#endif // CHUNKRING_H
