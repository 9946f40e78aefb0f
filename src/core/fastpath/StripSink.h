#pragma once
// The strip sink: where a fast path writes its output, storage strip by storage strip, in order.
//
// Design. The strips go to the sink in order, in runs; a run is written with as few writes as the
// target allows, and leaves the file and the writer exactly as the writer's own one write per
// strip would. When a run's write fails, the sink cuts the file back to where the run began
// (a cut that fails is a fault: the file would keep bytes that those writes do not leave) and
// writes the run again strip by strip through the writer, so that a fault such as a full disk
// comes at the same strip, after the same bytes, with the same text as in the reference loop.
// TTiffStripSink is the classic TIFF writer's; TPpmStripSink the PPM body's, for conversions.
// Only these sinks know how the writers lay out their files.
//
// Status texts. The reference loop shows the texts of a strip's rows, then writes the strip: when a
// row's text is shown, the strips before its own are in the file and its own is not, and the texts
// before a fault end with the rows of the strip where it came. Where the texts are shown, the TIFF
// sink keeps that, with one write a strip instead of the writer's three: each strip's bytes go out
// after its texts, and the run's table slots, which lie within the file's header and do not change
// its length, with one write for each table once the run's bytes are in; the disk's room for the
// run is taken first, without changing the file's length, so that the small writes cost about what
// one write would (StripSink.cpp, WriteWatched). (One write for a whole run cannot keep it: the
// texts of its later strips would come before the strips ahead of them are in the file.) A strip
// whose write fails goes out through the writer, which meets the fault where the reference loop
// meets it; only a device that fails the slots' write after taking the strips' bytes brings the
// fault after the texts of the whole run.
#include "core/imagefiles/Imgfiles.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace anulex {

// The bytes of one strip of a run.
struct TStripBytes {
    const uint8_t* Data = nullptr;
    int64_t Size = 0;
};

class TStripSink {
public:
    virtual ~TStripSink() = default;
    // Writes strips First..Last (from 1, following those written before); Strips[i] holds strip
    // First + i.
    virtual void WriteRun(int First, int Last, const TStripBytes* Strips) = 0;
};

// Cuts File back to Size bytes; a cut that fails raises the fault of its errno.
void CutBackTo(TByteFile& File, int64_t Size);

// The TIFF writer's strips, of StripBytes bytes each. BeforeStrip, when given, is called before
// each strip's bytes are written (the save shows the status texts of the strip's rows there).
// TakeRoom: with BeforeStrip, the disk's room for each run is taken before its strips, for an
// output that replaces no file (TFastPathSettings::ReplacesFile); without it, each run is handed to
// the disk once written, as suits a file that replaces another.
class TTiffStripSink final : public TStripSink {
public:
    TTiffStripSink(TTiffFile& Output, int32_t StripBytes, std::function<void(int)> BeforeStrip,
        bool TakeRoom = false);
    void WriteRun(int First, int Last, const TStripBytes* Strips) override;

private:
    // Whether the run is one that WriteStrip writes without a fault: strips of StripBytes, at
    // places that its checked arithmetic reaches.
    bool Fits(int First, int Last, const TStripBytes* Strips) const;
    // One write for the strips' data and one for each table's slots; false, with the file as it
    // was, when the run does not fit, or a write fails.
    bool WriteAtOnce(int First, int Last, const TStripBytes* Strips);
    // Each strip's texts, then its data with one write; then the run's slots.
    void WriteWatched(int First, int Last, const TStripBytes* Strips);
    // Sets the slots of strips First..Last, whose data lies in the file from Start on, and leaves
    // the writer as WriteStrip (Last) does; false when a write fails, with the file cut back to
    // Start and the slots zero again, as they were.
    bool SetSlots(int First, int Last, int64_t Start);
    // The writer's own WriteStrip for each strip, each after BeforeStrip when ShowTexts.
    void WriteOneByOne(int First, int Last, const TStripBytes* Strips, bool ShowTexts);

    TTiffFile& Output_;
    const int32_t StripBytes_;
    const std::function<void(int)> BeforeStrip_;
    const bool TakeRoom_;
    std::vector<uint8_t> Offsets_, Counts_; // the slots of the run's strips
};

// The PPM body: each strip's bytes (raw samples, or the plain variant's text) appended, as the
// writer's one write per strip appends them.
class TPpmStripSink final : public TStripSink {
public:
    explicit TPpmStripSink(TPpmFile& Output)
        : Output_(Output)
    {
    }
    void WriteRun(int First, int Last, const TStripBytes* Strips) override;

private:
    TPpmFile& Output_;
};

} // namespace anulex
