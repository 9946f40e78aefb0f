/*
 * Feeds a TIFF's strips to parallel workers. The constructor copies the layout, fixes the size of
 * a strip's slot and collects the strip places. ReadStrips then takes placed strips that adjoin in
 * the file with one positioned read on the shared open file, and hands the others to ReadStrip,
 * which uses a reader private to the worker. PrepareReaders must have made room for a worker's
 * index before ReadStrip uses it. A strip that ReadStrip cannot get is reported as -1, not thrown.
 */
#include "core/fastpath/TiffPixelSource.h"

#include "core/runtime/FileIdentity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace anulex {

namespace {
    bool SameLayout(const TTiffFile& a, const TTiffFile& b)
    {
        return a.Width == b.Width && a.Height == b.Height && a.Kind == b.Kind
            && a.StripCount == b.StripCount && a.RowsPerStrip == b.RowsPerStrip
            && a.StripOffsets == b.StripOffsets && a.StripByteCounts == b.StripByteCounts
            && a.SingleStrip == b.SingleStrip && a.StripOffsetsType == b.StripOffsetsType
            && a.StripByteCountsType == b.StripByteCountsType;
    }

    bool SameOpenFile(const TByteFile& a, const TByteFile& b)
    {
        const std::optional<TFileIdentity> first = FileIdentityOf(a.Handle());
        // Two empty optionals would compare equal, so the first must hold an identity before the
        // two are compared.
        return first && first == FileIdentityOf(b.Handle());
    }
}

std::unique_ptr<TTiffFile> OpenTwinReader(const std::string& Name, const TTiffFile& Original)
{
    try {
        auto twin = std::make_unique<TTiffFile>(Name, false);
        // The identities come from the open handles, not from the name, so another file put under
        // Name before the open is caught here.
        if (SameOpenFile(twin->DataFile, Original.DataFile) && twin->ReadHeader() == 0
            && SameLayout(*twin, Original))
            return twin;
    } catch (...) {
    }
    return nullptr;
}

bool TTiffPixelSource::Serves(const std::string& SourceName, const TTiffFile& Source)
{
    if (Source.Width < 1 || Source.Height < 1 || Source.RowsPerStrip < 1 || Source.StripCount < 1)
        return false;
    if (Source.Kind != ikRgb && Source.Kind != ikGrey)
        return false;
    struct stat info { };
    return ::stat(SourceName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

TTiffPixelSource::TTiffPixelSource(const std::string& SourceName, const TTiffFile& Source)
    : SourceName_(SourceName)
    , Source_(Source)
{
    Layout_.Width = Source.Width;
    Layout_.Height = Source.Height;
    Layout_.RowsPerStrip = Source.RowsPerStrip;
    Layout_.StripCount = Source.StripCount;
    Layout_.Channels = Source.Kind == ikRgb ? 3 : 1;
    Layout_.BytesPerSample = 1;
    Capacity_
        = std::min<int64_t>(int64_t(Layout_.RowsPerStrip) * Layout_.RowBytes(), StripBufferBytes);
    try {
        Places_ = ReadStripPlaces(Source, Source.DataFile.Size());
    } catch (...) {
        Places_.clear(); // every strip through ReadStrip
    }
}

TTiffPixelSource::~TTiffPixelSource() = default;

int TTiffPixelSource::PrepareReaders(int Wanted)
{
    const size_t count = size_t(std::max(1, Wanted));
    // The vectors only grow, so a smaller Wanted keeps the readers already open and the larger
    // count is returned. Growing may move the elements, so no worker may be reading during the
    // call.
    if (Readers_.size() < count) {
        Readers_.resize(count);
        Opened_.resize(count, 0);
    }
    return int(Readers_.size());
}

TTiffFile* TTiffPixelSource::ReaderFor(int Worker)
{
    if (!Opened_[size_t(Worker)]) {
        // Marked before the attempt, so that a failed open is not repeated; this worker's
        // ReadStrip then gives -1 each time.
        Opened_[size_t(Worker)] = 1;
        Readers_[size_t(Worker)] = OpenTwinReader(SourceName_, Source_);
    }
    return Readers_[size_t(Worker)].get();
}

int64_t TTiffPixelSource::ReadStrip(int Worker, int32_t Strip, uint8_t* Out)
{
    TTiffFile* reader = ReaderFor(Worker);
    if (!reader)
        return -1;
    try {
        const TStripBuffer* buffer = nullptr;
        int16_t size = 0;
        reader->ReadStrip(int16_t(Strip), buffer, size);
        const int64_t held = std::min<int64_t>(size, Capacity_);
        if (held > 0)
            std::memcpy(Out, buffer, size_t(held));
        return held < 0 ? -1 : held;
    } catch (...) {
        // The reader forgets the strip that it was loading; the reference loop raises the fault
        // when a pixel needs this strip.
        reader->BufStrip[0] = 0;
        return -1;
    }
}

namespace {
    // Up to Count bytes of the file from Position into Out; how many it got.
    int64_t ReadAt(int Handle, int64_t Position, int64_t Count, uint8_t* Out)
    {
        // pread leaves the handle's file offset alone, so workers can share one handle. End of
        // file and a read error both end the loop with a short count.
        int64_t got = 0;
        while (got < Count) {
            const ssize_t n
                = ::pread(Handle, Out + got, size_t(Count - got), off_t(Position + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        return got;
    }
}

void TTiffPixelSource::ReadStrips(
    int Worker, int32_t First, int32_t Last, uint8_t* Out, int64_t* Held)
{
    const int32_t placed = int32_t(Places_.size());
    auto single = [&](int32_t Strip) {
        Held[Strip - First] = ReadStrip(Worker, Strip, Out + int64_t(Strip - First) * Capacity_);
    };
    auto place = [&](int32_t Strip) -> const TStripPlace& { return Places_[size_t(Strip - 1)]; };
    for (int32_t s = First; s <= Last;) {
        if (s > placed) {
            single(s++);
            continue;
        }
        // The longest run from s whose strips follow each other in the file, all but the last
        // filling their slots, and none larger than a slot.
        int32_t last = s;
        // With slots of 9600 bytes and strips 1 to 3 at 8, 9608 and 19208 holding 9600, 9600 and
        // 4800 bytes, last reaches 3 and want is 2 * 9600 + 4800 = 24000. A short strip must end
        // the run, or the next would miss its slot in Out.
        while (last < Last && last < placed && place(last).Bytes == Capacity_
            && place(last + 1).Position == place(last).Position + Capacity_)
            ++last;
        // Only the run's last strip can exceed a slot; it goes alone through ReadStrip, which cuts
        // it to Capacity_.
        if (place(last).Bytes > Capacity_) {
            if (last == s) {
                single(s++);
                continue;
            }
            --last;
        }
        const int64_t want = int64_t(last - s) * Capacity_ + place(last).Bytes;
        uint8_t* to = Out + int64_t(s - First) * Capacity_;
        const int64_t got = ReadAt(Source_.DataFile.Handle(), place(s).Position, want, to);
        // The strips that the read brought in whole; the first one that it did not, through
        // ReadStrip.
        int32_t k = s;
        // If a read of those 24000 bytes stopped at 20000, strips 1 and 2 (ending at 9600 and
        // 19200) would count as read and strip 3 would go to ReadStrip; the outer loop resumes
        // with strip 4.
        for (; k <= last && got >= int64_t(k - s) * Capacity_ + place(k).Bytes; ++k)
            Held[k - First] = place(k).Bytes;
        if (k <= last)
            single(k++);
        s = k;
    }
}

TGuardedMapping TTiffPixelSource::MapInPlace() const
{
    // Strips need not lie in file order, so the farthest end is sought, not the last strip's.
    int64_t end = 0;
    for (const TStripPlace& place : Places_)
        end = std::max(end, place.Position + place.Bytes);
    return TGuardedMapping(Source_.DataFile.Handle(), end);
}

} // namespace anulex
