#ifndef FUZZINPUT_H
#define FUZZINPUT_H

// What the two fuzz targets share. Their input, so that one corpus serves both: a byte stream and
// the places where it is cut into reads. The first byte says how many cuts follow (its low four
// bits, up to 15) and, for the decoder target, where a stretch of reads of one byte each starts
// (its high four bits, in steps of 16 bytes); each cut is two bytes (an offset into the stream,
// taken modulo its length), and the rest is the stream.

#include <QByteArray>
#include <QChar>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
    {
        const size_t cutCount = size == 0 ? 0 : std::min<size_t>(data[0] & 0x0F, (size - 1) / 2);
        const size_t streamStart = std::min<size_t>(size, 1 + 2 * cutCount);
        begin = reinterpret_cast<const char *>(data + streamStart);
        length = int(size - streamStart);
        for (size_t i = 0; i < cutCount; ++i) {
            const int offset = data[1 + 2 * i] << 8 | data[2 + 2 * i];
            bounds[1 + i] = length == 0 ? 0 : offset % length;
        }
        oneByteFrom = std::min((size == 0 ? 0 : data[0] >> 4) * 16, length);
        boundCount = int(cutCount) + 2;
        bounds[boundCount - 1] = length;
        std::sort(bounds.begin() + 1, bounds.begin() + boundCount - 1);
    }

    // The stream and its reads point into the fuzzer's data; they are not copies.
    QByteArray stream() const { return QByteArray::fromRawData(begin, length); }
    int readCount() const { return boundCount - 1; }
    // Read i, only what lies within bytes [from, to) of the stream. The array is the same one for
    // every read, pointed at the next: a new one would cost an allocation each time, which under
    // the address sanitizer costs more than the read.
    const QByteArray &read(int i, int from = 0, int to = INT_MAX)
    {
        const int start = std::clamp(from, bounds[i], bounds[i + 1]);
        const int end = std::clamp(to, start, bounds[i + 1]);
        return window(begin + start, end - start);
    }
    // Where in the stream the stretch of reads of one byte starts.
    int oneByteReadsFrom() const { return oneByteFrom; }
    // Byte i of the stream, as a read of its own.
    const QByteArray &byteRead(int i) { return window(begin + i, 1); }

private:
    const QByteArray &window(const char *data, int size)
    {
        reads.setRawData(data, uint(size));
        return reads;
    }

    QByteArray reads;
    const char *begin = nullptr;
    int length = 0;
    std::array<int, 17> bounds{}; // 0, the cuts in order, the stream's length
    int boundCount = 2;
    int oneByteFrom = 0;
};

inline void check(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "receive-path property broken: %s\n", what);
        abort();
    }
}

#endif // FUZZINPUT_H
