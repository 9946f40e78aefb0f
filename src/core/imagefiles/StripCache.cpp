/*
 * Keeps a limited number of a TIFF file's strips in memory slots and publishes, for each source
 * row, where its bytes start and how many may be addressed. Load chooses the missing strips and
 * their slots on the calling thread; the workers then read them, each through its own twin reader,
 * and Place fills the row tables that callers look up. The tables are shared without a lock, which
 * holds only while no two workers are given the same strip or slot. Prepare must have run before a
 * worker loads anything.
 */
#include "core/imagefiles/StripCache.h"

#include "core/runtime/FileIdentity.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace anulex {

namespace {
    int BytesPerPixel(TImageKind Kind) { return Kind == ikRgb ? 3 : 1; }

    // The table positions and field types count as well as the dimensions: a twin that differed in
    // them would find other bytes under the same strip number.
    bool SameLayout(const TTiffFile& a, const TTiffFile& b)
    {
        return a.Width == b.Width && a.Height == b.Height && a.Kind == b.Kind
            && a.StripCount == b.StripCount && a.RowsPerStrip == b.RowsPerStrip
            && a.StripOffsets == b.StripOffsets && a.StripByteCounts == b.StripByteCounts
            && a.SingleStrip == b.SingleStrip && a.StripOffsetsType == b.StripOffsetsType
            && a.StripByteCountsType == b.StripByteCountsType;
    }

    // Compares the open handles, not the names, since a name may lead elsewhere by now. Two empty
    // identities would compare equal, so an unknown one is ruled out first.
    bool SameOpenFile(const TByteFile& a, const TByteFile& b)
    {
        const std::optional<TFileIdentity> first = FileIdentityOf(a.Handle());
        return first && first == FileIdentityOf(b.Handle());
    }
}

std::unique_ptr<TTiffFile> OpenTwinReader(const std::string& Name, const TTiffFile& Original)
{
    try {
        auto twin = std::make_unique<TTiffFile>(Name, false);
        if (SameOpenFile(twin->DataFile, Original.DataFile) && twin->ReadHeader() == 0
            && SameLayout(*twin, Original))
            return twin;
    } catch (...) {
    }
    return nullptr;
}

bool TStripCache::Serves(const std::string& SourceName, const TTiffFile& Source)
{
    // With these at 1 or more, SlotBytes_ is at least 1 too, and Load divides by it.
    if (Source.Width < 1 || Source.Height < 1 || Source.RowsPerStrip < 1 || Source.StripCount < 1)
        return false;
    if (Source.Kind != ikRgb && Source.Kind != ikGrey)
        return false;
    // A pipe or a device could not be read again by the workers' own readers.
    struct stat info { };
    return ::stat(SourceName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t TStripCache::SlotBytesFor(const TTiffFile& Source)
{
    // Multiplied in 64 bits, as 32767 rows of 32767 RGB pixels exceed 32 bits. An RGB strip of 8
    // rows, 1000 pixels wide, has 24000 bytes and is cut to 10240.
    int64_t rows = int64_t(Source.RowsPerStrip) * Source.Width * BytesPerPixel(Source.Kind);
    return std::min<int64_t>(rows, StripBufferBytes);
}

// Source is kept by reference and must outlive the cache. The strip and row tables have one
// element more than there are strips or rows, because both are numbered from 1.
TStripCache::TStripCache(const std::string& SourceName, const TTiffFile& Source, int64_t Slots)
    : SourceName_(SourceName)
    , Source_(Source)
    , Width_(Source.Width)
    , Height_(Source.Height)
    , RowsPerStrip_(Source.RowsPerStrip)
    , StripCount_(Source.StripCount)
    , RowBytes_(int32_t(Source.Width) * BytesPerPixel(Source.Kind))
    , SlotBytes_(int32_t(SlotBytesFor(Source)))
    , Slots_(std::max<int64_t>(1, std::min<int64_t>(Slots, Source.StripCount)))
    , Memory_(size_t(Slots_) * size_t(SlotBytes_))
    , SlotOf_(size_t(StripCount_) + 1, -1)
    , StripIn_(size_t(Slots_), 0)
    , Bytes_(size_t(Slots_), -1)
    , RowData_(size_t(Height_) + 1, nullptr)
    , RowAvail_(size_t(Height_) + 1)
{
    for (auto& avail : RowAvail_)
        avail.store(-1, std::memory_order_relaxed);
}

TStripCache::~TStripCache() = default;

TTiffFile* TStripCache::ReaderFor(int Worker)
{
    // A failed open is remembered, so a worker tries it once and not again for every strip.
    if (ReaderBroken_[size_t(Worker)])
        return nullptr;
    auto& reader = Readers_[size_t(Worker)];
    if (!reader) {
        reader = OpenTwinReader(SourceName_, Source_);
        if (!reader) {
            ReaderBroken_[size_t(Worker)] = 1;
            return nullptr;
        }
    }
    return reader.get();
}

// With 8 rows of 3000 bytes per strip and 10240 bytes held, strip 3 covers rows 17 to 24: row 20
// starts at offset 9000 with 1240 bytes left, while row 21 would start at 12000 and gets -1.
void TStripCache::Place(int16_t Strip, int32_t Slot)
{
    SlotOf_[size_t(Strip)] = Slot;
    StripIn_[size_t(Slot)] = Strip;
    const uint8_t* data = Memory_.Data() + size_t(Slot) * size_t(SlotBytes_);
    const int32_t held = Bytes_[size_t(Slot)];
    const int64_t first = int64_t(Strip - 1) * RowsPerStrip_ + 1;
    const int64_t last = std::min<int64_t>(first + RowsPerStrip_ - 1, Height_);
    for (int64_t y = first; y <= last; ++y) {
        int64_t offset = (y - first) * RowBytes_;
        int64_t avail = held < 0 ? -1 : held - offset;
        RowData_[size_t(y)] = avail > 0 ? data + offset : nullptr;
        RowAvail_[size_t(y)].store(avail > 0 ? int32_t(avail) : -1, std::memory_order_release);
    }
}

// Row pointers handed out earlier still lead into the slot, which the next strip overwrites, so
// none may be used after a Load that can drop its strip.
void TStripCache::Drop(int16_t Strip)
{
    int32_t slot = SlotOf_[size_t(Strip)];
    if (slot < 0)
        return;
    SlotOf_[size_t(Strip)] = -1;
    StripIn_[size_t(slot)] = 0;
    const int64_t first = int64_t(Strip - 1) * RowsPerStrip_ + 1;
    const int64_t last = std::min<int64_t>(first + RowsPerStrip_ - 1, Height_);
    for (int64_t y = first; y <= last; ++y) {
        RowAvail_[size_t(y)].store(-1, std::memory_order_release);
        RowData_[size_t(y)] = nullptr;
    }
}

void TStripCache::Prepare(int Workers)
{
    // Only grows, so readers opened by an earlier Load are used again.
    if (Readers_.size() < size_t(Workers)) {
        Readers_.resize(size_t(Workers));
        ReaderBroken_.resize(size_t(Workers), 0);
    }
}

void TStripCache::LoadOne(int Worker, int16_t Strip, int32_t Slot)
{
    if (Strip >= 1 && Strip <= StripCount_ && Slot >= 0 && Slot < Slots_)
        ReadInto(Worker, Strip, Slot);
}

void TStripCache::ReadInto(int Worker, int16_t Strip, int32_t Slot)
{
    int32_t held = -1;
    if (TTiffFile* reader = ReaderFor(Worker)) {
        try {
            const TStripBuffer* buffer = nullptr;
            int16_t size = 0;
            reader->ReadStrip(Strip, buffer, size);
            held = std::min<int32_t>(size, SlotBytes_);
            if (held > 0)
                std::memcpy(
                    Memory_.Data() + size_t(Slot) * size_t(SlotBytes_), buffer, size_t(held));
        } catch (...) {
            // Marked as failed; the plain reader raises the fault when a pixel needs this strip.
            // The reader forgets the strip it was loading.
            held = -1;
            reader->BufStrip[0] = 0;
        }
    }
    // A failed strip is placed too: it counts as held, so Load does not read it again, but its
    // rows stay at -1.
    Bytes_[size_t(Slot)] = held;
    Place(Strip, Slot);
}

void TStripCache::Load(
    const std::vector<int16_t>& Strips, const std::vector<uint8_t>& Keep, TWorkers& Workers)
{
    Prepare(Workers.Count());
    // Which strips to read, and which slots they go to: free slots first, then the slots of strips
    // that need not stay.
    std::vector<int16_t> wanted;
    for (int16_t s : Strips)
        if (s >= 1 && s <= StripCount_ && SlotOf_[size_t(s)] < 0)
            wanted.push_back(s);
    // A strip listed twice would otherwise be read into two slots at once, with both reads writing
    // the same row entries.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty())
        return;
    std::vector<int32_t> free;
    for (int32_t slot = 0; slot < int32_t(Slots_) && free.size() < wanted.size(); ++slot)
        if (StripIn_[size_t(slot)] == 0)
            free.push_back(slot);
    for (int32_t slot = 0; slot < int32_t(Slots_) && free.size() < wanted.size(); ++slot) {
        int16_t held = StripIn_[size_t(slot)];
        if (held != 0 && (Keep.empty() || !Keep[size_t(held)])) {
            Drop(held);
            free.push_back(slot);
        }
    }
    // When slots run short, the highest strip numbers are left out and stay not held.
    wanted.resize(std::min(wanted.size(), free.size()));

    // Each worker takes strips whose slots fill about one huge page (2 MiB), so that the page
    // faults of the fresh memory, each of which clears a whole huge page, happen side by side
    // instead of one worker waiting for another's.
    const size_t chunk
        = std::max<size_t>(16, ((size_t(2) << 20) + size_t(SlotBytes_) - 1) / size_t(SlotBytes_));
    std::atomic<size_t> next { 0 };
    Workers.Run([&](int worker) {
        for (;;) {
            // Relaxed order is enough, as the counter only hands out separate ranges; wanted and
            // free do not change while the workers run.
            size_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= wanted.size())
                return;
            size_t end = std::min(begin + chunk, wanted.size());
            for (size_t i = begin; i < end; ++i)
                ReadInto(worker, wanted[i], free[i]);
        }
    });
}

} // namespace anulex
