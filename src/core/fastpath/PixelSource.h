#pragma once
// The pixel source: where a fast path reads the image, one storage strip (a band of rows) at a
// time, never a pixel at a time.
//
// Design. Several workers may read different strips at once, each through a reader of its own
// (Worker, from 0). A strip that cannot be read is no fault here: ReadStrip says so, and the
// caller hands the output that needs the strip to the reference loop, which meets the fault with
// the classic text at the classic moment. A source therefore never has to know the order of the
// classic faults. Sizes are 32-bit and samples 8 or 16 bits, so that a decoder for sizes beyond the
// classic 16-bit limits fits the same seam; the classic reader (TiffPixelSource.h) is the first.
#include <cstdint>

namespace anulex {

struct TSourceLayout {
    int32_t Width = 0, Height = 0; // pixels
    int32_t RowsPerStrip = 0; // rows of every storage strip; the last may need fewer
    int32_t StripCount = 0;
    int32_t Channels = 0; // 1: grey, 3: RGB, interleaved
    int32_t BytesPerSample = 1; // 1, or 2 for 16-bit samples in the machine's byte order

    int64_t BytesPerPixel() const { return int64_t(Channels) * BytesPerSample; }
    int64_t RowBytes() const { return int64_t(Width) * BytesPerPixel(); }
};

class TPixelSource {
public:
    virtual ~TPixelSource() = default;

    virtual const TSourceLayout& Layout() const = 0;
    // The most bytes of one strip that ReadStrip delivers: at most what the strip's rows need, and
    // for the classic reader no more than its pixel operations can address.
    virtual int64_t StripCapacity() const = 0;
    // Makes ready up to Wanted readers, before any worker reads, and returns how many there are
    // (at least 1; reader 0 may be read from the calling thread).
    virtual int PrepareReaders(int Wanted) = 0;
    // Reads storage strip Strip (from 1) with reader Worker into Out (StripCapacity() bytes) and
    // returns how many bytes it holds, from the strip's first row on, or -1 when the strip cannot
    // be read. Safe to call from several threads at once with different readers.
    virtual int64_t ReadStrip(int Worker, int32_t Strip, uint8_t* Out) = 0;
    // Reads the strips First..Last with reader Worker, strip First + i into Out + i x
    // StripCapacity(), and sets Held[i] as ReadStrip would return it. A source whose strips lie
    // back to back in its file reads them with one read; this one reads them one by one.
    virtual void ReadStrips(int Worker, int32_t First, int32_t Last, uint8_t* Out, int64_t* Held)
    {
        for (int32_t s = First; s <= Last; ++s)
            Held[s - First] = ReadStrip(Worker, s, Out + int64_t(s - First) * StripCapacity());
    }
};

} // namespace anulex
