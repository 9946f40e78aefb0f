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
// each strip is written (the save shows the status texts of the strip's rows there), and the
// strips then go out one by one, as the reference loop writes them.
class TTiffStripSink final : public TStripSink {
public:
    TTiffStripSink(TTiffFile& Output, int32_t StripBytes, std::function<void(int)> BeforeStrip);
    void WriteRun(int First, int Last, const TStripBytes* Strips) override;

private:
    // One write for the strips' data and one for each table's slots; false, with the file as it
    // was, when the run is not one that WriteStrip would write without a fault, or a write fails.
    bool WriteAtOnce(int First, int Last, const TStripBytes* Strips);

    TTiffFile& Output_;
    const int32_t StripBytes_;
    const std::function<void(int)> BeforeStrip_;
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
