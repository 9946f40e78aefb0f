#pragma once
// Source strips read once and kept in memory, for loops that fetch pixels in an order that jumps
// between strips (the save of the unwrapped strip reads along circles and radii).
//
// Every strip is read through a reader of its own on the source file (one per worker thread),
// with ReadStrip itself, so a cached strip holds exactly the bytes that ReadStrip delivers. Only
// the bytes that GetPixel can address are kept: a strip's first 10240 bytes, and no more than its
// rows need. A strip whose read fails is only marked as failed: the fault belongs to the moment
// when a pixel first needs the strip, and the caller raises it there, through the plain reader.
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Workers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace anulex {

// A second reader of the file that Original has open, for a worker thread: opened on Name and
// given only when Name still leads to that file and its header gives the same layout. Should
// either have changed under us, or the open fail, it is empty, and the caller's own reader meets
// whatever the file holds.
std::unique_ptr<TTiffFile> OpenTwinReader(const std::string& Name, const TTiffFile& Original);

class TStripCache {
public:
    // Source is the caller's reader, whose ReadHeader returned 0; its fields give the layout.
    // The cache holds at most Slots strips at a time.
    TStripCache(const std::string& SourceName, const TTiffFile& Source, int64_t Slots);
    ~TStripCache();

    // True when the layout is one that the cache serves: Width, Height and RowsPerStrip of at
    // least 1, a kind of ikRgb or ikGrey, and a regular file.
    static bool Serves(const std::string& SourceName, const TTiffFile& Source);
    // The most bytes of one strip that the cache keeps (and GetPixel can address).
    static int64_t SlotBytesFor(const TTiffFile& Source);

    int64_t Slots() const { return Slots_; }
    int32_t SlotBytes() const { return SlotBytes_; }

    // Reads the strips Strips (numbers from 1) that are not held yet, on all workers, into free
    // slots; a strip held but not listed in Keep may give up its slot. Keep[s] is true for the
    // strips that must stay (Keep may be empty when the cache has room for everything).
    void Load(
        const std::vector<int16_t>& Strips, const std::vector<uint8_t>& Keep, TWorkers& Workers);

    // The first row of source row Y (from 1) within its cached strip, and how many bytes from there
    // on may be addressed (a pixel at byte offset i of the row is served when i + bytes per pixel
    // <= Avail). Avail is negative when the strip is not held, failed to read, or does not reach
    // that row; the caller then takes the plain road.
    const uint8_t* Row(int Y, int32_t& Avail) const
    {
        Avail = RowAvail_[size_t(Y)].load(std::memory_order_acquire);
        return RowData_[size_t(Y)];
    }

    // The same for all rows at once, for loops that keep the tables at hand. A row's Avail is
    // stored after its data pointer, so that a thread that reads an Avail of 0 or more (acquire)
    // also sees the pointer and the bytes.
    const uint8_t* const* RowTable() const { return RowData_.data(); }
    const std::atomic<int32_t>* AvailTable() const { return RowAvail_.data(); }

    // Loading strip by strip, for callers that schedule the work themselves: Prepare once for
    // Workers threads, then LoadOne from any of them, each strip into a slot of its own that no
    // other strip holds (from 0 to Slots() - 1).
    void Prepare(int Workers);
    void LoadOne(int Worker, int16_t Strip, int32_t Slot);

    bool Held(int16_t Strip) const { return SlotOf_[size_t(Strip)] >= 0; }

private:
    TTiffFile* ReaderFor(int Worker);
    void ReadInto(int Worker, int16_t Strip, int32_t Slot);
    void Place(int16_t Strip, int32_t Slot);
    void Drop(int16_t Strip);

    std::string SourceName_;
    const TTiffFile& Source_;
    int16_t Width_, Height_, RowsPerStrip_, StripCount_;
    int32_t RowBytes_;
    int32_t SlotBytes_;
    int64_t Slots_;
    TBigBuffer Memory_;
    std::vector<int32_t> SlotOf_; // per strip (index = strip number): its slot, or -1
    std::vector<int16_t> StripIn_; // per slot: the strip held, or 0
    std::vector<int32_t> Bytes_; // per slot: the bytes held, or -1 for a failed read
    std::vector<const uint8_t*> RowData_; // per source row (index = row number)
    std::vector<std::atomic<int32_t>> RowAvail_;
    std::vector<std::unique_ptr<TTiffFile>> Readers_; // per worker, made on first use
    std::vector<uint8_t> ReaderBroken_;
};

} // namespace anulex
