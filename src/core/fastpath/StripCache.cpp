#include "core/fastpath/StripCache.h"

#include <algorithm>

namespace anulex {

TStripCache::TStripCache(TPixelSource& Source, int64_t Slots)
    : Source_(Source)
    , Layout_(Source.Layout())
    , RowBytes_(Layout_.RowBytes())
    , SlotBytes_(Source.StripCapacity())
    , Slots_(std::max<int64_t>(1, std::min<int64_t>(Slots, Layout_.StripCount)))
    , Memory_(size_t(Slots_) * size_t(SlotBytes_))
    , SlotOf_(size_t(Layout_.StripCount) + 1, -1)
    , StripIn_(size_t(Slots_), 0)
    , Bytes_(size_t(Slots_), -1)
    , RowData_(size_t(Layout_.Height) + 1, nullptr)
    , RowAvail_(size_t(Layout_.Height) + 1)
{
    for (auto& avail : RowAvail_)
        avail.store(-1, std::memory_order_relaxed);
}

TStripCache::~TStripCache() = default;

void TStripCache::Place(int32_t Strip, int64_t Slot)
{
    SlotOf_[size_t(Strip)] = Slot;
    StripIn_[size_t(Slot)] = Strip;
    const uint8_t* data = Memory_.Data() + size_t(Slot) * size_t(SlotBytes_);
    const int64_t held = Bytes_[size_t(Slot)];
    const int64_t first = int64_t(Strip - 1) * Layout_.RowsPerStrip + 1;
    const int64_t last = std::min<int64_t>(first + Layout_.RowsPerStrip - 1, Layout_.Height);
    for (int64_t y = first; y <= last; ++y) {
        const int64_t offset = (y - first) * RowBytes_;
        const int64_t avail = held < 0 ? -1 : held - offset;
        RowData_[size_t(y)] = avail > 0 ? data + offset : nullptr;
        RowAvail_[size_t(y)].store(avail > 0 ? int32_t(avail) : -1, std::memory_order_release);
    }
}

void TStripCache::Drop(int32_t Strip)
{
    const int64_t slot = SlotOf_[size_t(Strip)];
    if (slot < 0)
        return;
    SlotOf_[size_t(Strip)] = -1;
    StripIn_[size_t(slot)] = 0;
    const int64_t first = int64_t(Strip - 1) * Layout_.RowsPerStrip + 1;
    const int64_t last = std::min<int64_t>(first + Layout_.RowsPerStrip - 1, Layout_.Height);
    for (int64_t y = first; y <= last; ++y) {
        RowAvail_[size_t(y)].store(-1, std::memory_order_release);
        RowData_[size_t(y)] = nullptr;
    }
}

void TStripCache::Prepare(int Workers) { Source_.PrepareReaders(Workers); }

void TStripCache::LoadRun(int Worker, int32_t First, int32_t Last, int64_t FirstSlot)
{
    if (First < 1 || Last > Layout_.StripCount || First > Last || FirstSlot < 0
        || FirstSlot + (Last - First) >= Slots_)
        return;
    Source_.ReadStrips(Worker, First, Last, Memory_.Data() + size_t(FirstSlot) * size_t(SlotBytes_),
        Bytes_.data() + FirstSlot);
    for (int32_t s = First; s <= Last; ++s)
        Place(s, FirstSlot + (s - First));
}

void TStripCache::Load(
    const std::vector<int32_t>& Strips, const std::vector<uint8_t>& Keep, TWorkers& Workers)
{
    Prepare(Workers.Count());
    // Which strips to read, and which slots they go to: free slots first, then the slots of strips
    // that need not stay.
    std::vector<int32_t> wanted;
    for (int32_t s : Strips)
        if (s >= 1 && s <= Layout_.StripCount && SlotOf_[size_t(s)] < 0)
            wanted.push_back(s);
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty())
        return;
    std::vector<int64_t> free;
    for (int64_t slot = 0; slot < Slots_ && free.size() < wanted.size(); ++slot)
        if (StripIn_[size_t(slot)] == 0)
            free.push_back(slot);
    for (int64_t slot = 0; slot < Slots_ && free.size() < wanted.size(); ++slot) {
        const int32_t held = StripIn_[size_t(slot)];
        if (held != 0 && (Keep.empty() || !Keep[size_t(held)])) {
            Drop(held);
            free.push_back(slot);
        }
    }
    wanted.resize(std::min(wanted.size(), free.size()));

    // Runs of strips that follow each other going to slots that follow each other, each read with
    // as few reads as the source allows. A worker takes runs that fill about one huge page
    // (2 MiB), so that the page faults of the fresh memory, each of which clears a whole huge
    // page, happen side by side instead of one worker waiting for another's.
    const size_t chunk
        = std::max<size_t>(16, ((size_t(2) << 20) + size_t(SlotBytes_) - 1) / size_t(SlotBytes_));
    std::vector<size_t> runs; // the index in wanted where each run begins
    for (size_t i = 0; i < wanted.size(); ++i)
        if (i == 0 || wanted[i] != wanted[i - 1] + 1 || free[i] != free[i - 1] + 1
            || i - runs.back() >= chunk)
            runs.push_back(i);
    runs.push_back(wanted.size());
    std::atomic<size_t> next { 0 };
    Workers.Run([&](int worker) {
        for (size_t r; (r = next.fetch_add(1, std::memory_order_relaxed)) + 1 < runs.size();) {
            const size_t begin = runs[r], end = runs[r + 1];
            LoadRun(worker, wanted[begin], wanted[end - 1], free[begin]);
        }
    });
}

} // namespace anulex
