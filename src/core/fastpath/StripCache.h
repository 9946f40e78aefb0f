#pragma once
// Source strips read once and kept in memory, for loops that fetch pixels in an order that jumps
// between strips (the save of the unwrapped strip reads along circles and radii).
//
// The strips come from a pixel source, each worker through its own reader. A strip whose read
// fails is only marked as failed: the fault belongs to the moment when a pixel first needs the
// strip, and the reference loop raises it there. The cache holds a bounded number of strips
// (slots); a caller that cannot hold all may load them in batches, keeping the ones still needed.
#include "core/fastpath/BigBuffer.h"
#include "core/fastpath/PixelSource.h"
#include "core/fastpath/Workers.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace anulex {

class TStripCache {
public:
    // Holds at most Slots strips of Source, each of Source.StripCapacity() bytes. std::bad_alloc
    // when there is no memory for them.
    TStripCache(TPixelSource& Source, int64_t Slots);
    ~TStripCache();

    int64_t Slots() const { return Slots_; }
    int64_t SlotBytes() const { return SlotBytes_; }

    // Reads the strips Strips (numbers from 1) that are not held yet, on all workers, into free
    // slots; a strip held but not listed in Keep may give up its slot. Keep[s] is true for the
    // strips that must stay (Keep may be empty when the cache has room for everything).
    void Load(
        const std::vector<int32_t>& Strips, const std::vector<uint8_t>& Keep, TWorkers& Workers);

    // The rows of the strips held, for the sampler: for source row Y (from 1), its first byte and
    // how many bytes from there on may be addressed (a pixel at byte offset i of the row is served
    // when i + bytes per pixel <= Avail). Avail is negative when the strip is not held, failed to
    // read, or does not reach that row. A row's Avail is stored after its data pointer, so that a
    // thread that reads an Avail of 0 or more (acquire) also sees the pointer and the bytes.
    const uint8_t* const* RowTable() const { return RowData_.data(); }
    const std::atomic<int32_t>* AvailTable() const { return RowAvail_.data(); }

    // Loading in runs, for callers that schedule the work themselves: Prepare once for Workers
    // threads, then LoadRun from any of them: the strips First..Last into the slots FirstSlot
    // on, slots that no other strip holds (within 0 to Slots() - 1).
    void Prepare(int Workers);
    void LoadRun(int Worker, int32_t First, int32_t Last, int64_t FirstSlot);

private:
    void Place(int32_t Strip, int64_t Slot);
    void Drop(int32_t Strip);

    TPixelSource& Source_;
    const TSourceLayout Layout_;
    const int64_t RowBytes_;
    const int64_t SlotBytes_;
    const int64_t Slots_;
    TBigBuffer Memory_;
    std::vector<int64_t> SlotOf_; // per strip (index = strip number): its slot, or -1
    std::vector<int32_t> StripIn_; // per slot: the strip held, or 0
    std::vector<int64_t> Bytes_; // per slot: the bytes held, or -1 for a failed read
    std::vector<const uint8_t*> RowData_; // per source row (index = row number)
    std::vector<std::atomic<int32_t>> RowAvail_;
};

} // namespace anulex
