#include "core/fastpath/StripSink.h"

#include "core/runtime/Bytes.h"
#include "core/runtime/DiskAdvice.h"
#include "core/runtime/Fault.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sys/uio.h>
#include <unistd.h>

namespace anulex {

namespace {
    // Writes the pieces at Position, with as few writes as the system allows; false on any
    // failure.
    bool WritePieces(int Handle, int64_t Position, std::vector<iovec> Pieces)
    {
        size_t first = 0;
        while (first < Pieces.size()) {
            const int count = int(std::min<size_t>(Pieces.size() - first, IOV_MAX));
            ssize_t put = ::pwritev(Handle, &Pieces[first], count, off_t(Position));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            Position += put;
            // Skip what went out, and resume inside a piece written in part.
            while (first < Pieces.size() && size_t(put) >= Pieces[first].iov_len) {
                put -= ssize_t(Pieces[first].iov_len);
                ++first;
            }
            if (put > 0) {
                Pieces[first].iov_base = static_cast<char*>(Pieces[first].iov_base) + put;
                Pieces[first].iov_len -= size_t(put);
            }
        }
        return true;
    }

    std::vector<iovec> PiecesOf(int Count, const TStripBytes* Strips)
    {
        std::vector<iovec> pieces;
        pieces.reserve(size_t(Count));
        for (int i = 0; i < Count; ++i)
            if (Strips[i].Size > 0)
                pieces.push_back({ const_cast<uint8_t*>(Strips[i].Data), size_t(Strips[i].Size) });
        return pieces;
    }
}

void CutBackTo(TByteFile& File, int64_t Size)
{
    int result;
    do
        result = ::ftruncate(File.Handle(), off_t(Size));
    while (result != 0 && errno == EINTR);
    if (result != 0)
        RaiseIoError(errno);
}

TTiffStripSink::TTiffStripSink(
    TTiffFile& Output, int32_t StripBytes, std::function<void(int)> BeforeStrip, bool TakeRoom)
    : Output_(Output)
    , StripBytes_(StripBytes)
    , BeforeStrip_(std::move(BeforeStrip))
    , TakeRoom_(TakeRoom)
{
}

void TTiffStripSink::WriteRun(int First, int Last, const TStripBytes* Strips)
{
    if (BeforeStrip_)
        WriteWatched(First, Last, Strips);
    else if (!WriteAtOnce(First, Last, Strips))
        WriteOneByOne(First, Last, Strips, false);
}

void TTiffStripSink::WriteOneByOne(int First, int Last, const TStripBytes* Strips, bool ShowTexts)
{
    for (int k = First; k <= Last; ++k) {
        if (ShowTexts)
            BeforeStrip_(k);
        Output_.WriteStrip(int16_t(k), Strips[k - First].Data, int16_t(Strips[k - First].Size));
    }
}

bool TTiffStripSink::Fits(int First, int Last, const TStripBytes* Strips) const
{
    if (First < 1 || Last < First || Last > Output_.StripCount || StripBytes_ < 0
        || StripBytes_ > std::numeric_limits<int16_t>::max())
        return false;
    for (int k = First; k <= Last; ++k)
        if (Strips[k - First].Size != StripBytes_)
            return false;
    const int64_t count = int64_t(Last) - First + 1;
    const int64_t start = Output_.DataPos;
    const int64_t end = start + count * StripBytes_;
    const int64_t offsetSlots = int64_t(Output_.StripOffsets) + 4 * int64_t(First - 1);
    const int64_t countSlots = int64_t(Output_.StripByteCounts) + 2 * int64_t(First - 1);
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    return start >= 0 && end <= most && offsetSlots >= 0 && offsetSlots + 4 * count <= most
        && countSlots >= 0 && countSlots + 2 * count <= most;
}

bool TTiffStripSink::WriteAtOnce(int First, int Last, const TStripBytes* Strips)
{
    if (!Fits(First, Last, Strips))
        return false;
    const int64_t start = Output_.DataPos;
    // The data first, then the slots, so that a failing write leaves nothing that strip by strip
    // writing would not leave: the file is cut back to where the run began (SetSlots does the
    // same, and makes the slots zero again).
    if (!WritePieces(Output_.DataFile.Handle(), start, PiecesOf(Last - First + 1, Strips))) {
        CutBackTo(Output_.DataFile, start);
        return false;
    }
    return SetSlots(First, Last, start);
}

void TTiffStripSink::WriteWatched(int First, int Last, const TStripBytes* Strips)
{
    if (!Fits(First, Last, Strips)) {
        WriteOneByOne(First, Last, Strips, true);
        return;
    }
    const int handle = Output_.DataFile.Handle();
    const int64_t start = Output_.DataPos;
    // The room for a run's small writes taken first, on a file that replaces none: on ext4 their
    // blocks are then found at once (measured: 192 writes of 9600 bytes, 2.2 ms, against 2.0 ms
    // with the room taken). A file that replaces one is handed to the disk run by run instead
    // (measured: 192 writes of 9600 bytes and the rename, 7.4 to 8.1 ms; with each run of 48
    // handed over, 5.2 to 5.7 ms). DiskAdvice.h tells why the two go apart.
    if (TakeRoom_)
        TakeDiskRoom(handle, start, (int64_t(Last) - First + 1) * StripBytes_);
    for (int k = First; k <= Last; ++k) {
        try {
            BeforeStrip_(k);
        } catch (...) {
            // A text that fails ends the job after the strips before, as they would stand.
            if (k > First && !SetSlots(First, k - 1, start))
                WriteOneByOne(First, k - 1, Strips, false);
            throw;
        }
        const int64_t at = start + int64_t(k - First) * StripBytes_;
        if (WritePieces(handle, at, PiecesOf(1, Strips + (k - First))))
            continue;
        // The file as the writer's own writes leave it up to strip k: the strips before it whole
        // and in the tables, then strip k by the writer itself, which meets the fault (a full
        // disk) where its own writes meet it, with the same bytes; its texts are shown already.
        CutBackTo(Output_.DataFile, at);
        if (k > First && !SetSlots(First, k - 1, start))
            WriteOneByOne(First, k - 1, Strips, false);
        WriteOneByOne(k, k, Strips + (k - First), false);
        WriteOneByOne(k + 1, Last, Strips + (k + 1 - First), true);
        return;
    }
    if (!SetSlots(First, Last, start))
        WriteOneByOne(First, Last, Strips, false);
    else if (!TakeRoom_)
        StartWriteOut(handle, start, (int64_t(Last) - First + 1) * StripBytes_);
}

bool TTiffStripSink::SetSlots(int First, int Last, int64_t Start)
{
    const int64_t count = int64_t(Last) - First + 1;
    const int64_t offsetSlots = int64_t(Output_.StripOffsets) + 4 * int64_t(First - 1);
    const int64_t countSlots = int64_t(Output_.StripByteCounts) + 2 * int64_t(First - 1);
    Offsets_.resize(size_t(4 * count));
    Counts_.resize(size_t(2 * count));
    for (int64_t i = 0; i < count; ++i) {
        putU32LE(&Offsets_[size_t(4 * i)], static_cast<uint32_t>(Start + i * StripBytes_));
        putU16LE(&Counts_[size_t(2 * i)], static_cast<uint16_t>(StripBytes_));
    }
    // Should the cut or the zeroing fail, the file would not be what strip by strip writing
    // leaves: that is a fault.
    try {
        Output_.DataFile.WriteAt(offsetSlots, Offsets_.data(), 4 * count);
        Output_.DataFile.WriteAt(countSlots, Counts_.data(), 2 * count);
    } catch (const TFault&) {
        CutBackTo(Output_.DataFile, Start);
        std::fill(Offsets_.begin(), Offsets_.end(), 0);
        std::fill(Counts_.begin(), Counts_.end(), 0);
        Output_.DataFile.WriteAt(offsetSlots, Offsets_.data(), 4 * count);
        Output_.DataFile.WriteAt(countSlots, Counts_.data(), 2 * count);
        return false;
    }
    // The writer's state as WriteStrip (Last) leaves it.
    Output_.DataPos = static_cast<int32_t>(Start + count * StripBytes_);
    Output_.StripBuf[0].reset();
    Output_.BufStrip[0] = static_cast<int16_t>(Last);
    Output_.BufBytes[0] = int16_t(StripBytes_);
    return true;
}

void TPpmStripSink::WriteRun(int First, int Last, const TStripBytes* Strips)
{
    const int count = Last - First + 1;
    const int64_t start = Output_.DataFile.Position();
    int64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += std::max<int64_t>(0, Strips[i].Size);
    if (WritePieces(Output_.DataFile.Handle(), start, PiecesOf(count, Strips))) {
        Output_.DataFile.Seek(start + total);
        return;
    }
    CutBackTo(Output_.DataFile, start);
    Output_.DataFile.Seek(start);
    // The writer's one write per strip, each checked: the fault comes where it comes for them.
    for (int i = 0; i < count; ++i)
        if (Strips[i].Size > 0)
            Output_.DataFile.Write(Strips[i].Data, Strips[i].Size);
}

} // namespace anulex
