#include "core/imagefiles/TiffStripRun.h"

#include "core/runtime/Bytes.h"
#include "core/runtime/Fault.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace anulex {

void CutBackTo(TByteFile& File, int64_t Size)
{
    int result;
    do
        result = ::ftruncate(File.Handle(), off_t(Size));
    while (result != 0 && errno == EINTR);
    if (result != 0)
        RaiseIoError(errno);
}

bool WriteTiffStripRun(
    TTiffFile& Output, int First, int Last, const uint8_t* Bytes, int16_t StripBytes)
{
    if (First < 1 || Last < First || Last > Output.StripCount || StripBytes < 0)
        return false;
    const int64_t count = int64_t(Last) - First + 1;
    const int64_t start = Output.DataPos;
    const int64_t end = start + count * StripBytes;
    const int64_t offsetSlots = int64_t(Output.StripOffsets) + 4 * int64_t(First - 1);
    const int64_t countSlots = int64_t(Output.StripByteCounts) + 2 * int64_t(First - 1);
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    if (start < 0 || end > most || offsetSlots < 0 || offsetSlots + 4 * count > most
        || countSlots < 0 || countSlots + 2 * count > most)
        return false;

    thread_local std::vector<uint8_t> offsets, counts;
    offsets.resize(size_t(4 * count));
    counts.resize(size_t(2 * count));
    for (int64_t i = 0; i < count; ++i) {
        putU32LE(&offsets[size_t(4 * i)], static_cast<uint32_t>(start + i * StripBytes));
        putU16LE(&counts[size_t(2 * i)], static_cast<uint16_t>(StripBytes));
    }
    // The data first, then the slots, so that a failing write leaves nothing that strip by strip
    // writing would not leave: the file is cut back to where the run began, and slots that were
    // written are zero again, as they were. The caller then writes the run strip by strip. Should
    // the cut or the zeroing fail, the file would not be what those writes leave: that is a fault.
    bool slotsTouched = false;
    try {
        Output.DataFile.WriteAt(start, Bytes, count * StripBytes);
        slotsTouched = true;
        Output.DataFile.WriteAt(offsetSlots, offsets.data(), 4 * count);
        Output.DataFile.WriteAt(countSlots, counts.data(), 2 * count);
    } catch (const TFault&) {
        CutBackTo(Output.DataFile, start);
        if (slotsTouched) {
            std::fill(offsets.begin(), offsets.end(), 0);
            std::fill(counts.begin(), counts.end(), 0);
            Output.DataFile.WriteAt(offsetSlots, offsets.data(), 4 * count);
            Output.DataFile.WriteAt(countSlots, counts.data(), 2 * count);
        }
        return false;
    }
    Output.DataPos = static_cast<int32_t>(end);
    Output.StripBuf[0].reset();
    Output.BufStrip[0] = static_cast<int16_t>(Last);
    Output.BufBytes[0] = StripBytes;
    return true;
}

} // namespace anulex
