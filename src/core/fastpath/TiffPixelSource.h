#pragma once
// The classic reader as a pixel source: strips read with TTiffFile::ReadStrip itself, so that a
// strip holds exactly the bytes that the reference loop's GetPixel reads. Every worker reads
// through a second reader of its own on the same file; only the bytes that GetPixel can address
// are delivered (a strip's first 10240 bytes, and no more than its rows need).
#include "core/fastpath/PixelSource.h"
#include "core/fastpath/StripPlaces.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/GuardedMapping.h"

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

namespace anulex {

// A second reader of the file that Original has open, for a worker thread: opened on Name and
// given only when Name still leads to that file and its header gives the same layout. Should
// either have changed under us, or the open fail, it is empty, and the caller's own reader meets
// whatever the file holds.
std::unique_ptr<TTiffFile> OpenTwinReader(const std::string& Name, const TTiffFile& Original);

class TTiffPixelSource : public TPixelSource {
public:
    // True when Source (whose ReadHeader returned 0) is served: Width, Height, RowsPerStrip and
    // StripCount of at least 1, a kind of ikRgb or ikGrey, and a regular file under SourceName
    // (a pipe or a device could not be read again by the workers' own readers).
    static bool Serves(const std::string& SourceName, const TTiffFile& Source);

    TTiffPixelSource(const std::string& SourceName, const TTiffFile& Source);
    ~TTiffPixelSource() override;

    const TSourceLayout& Layout() const override { return Layout_; }
    int64_t StripCapacity() const override { return Capacity_; }
    int PrepareReaders(int Wanted) override;
    int64_t ReadStrip(int Worker, int32_t Strip, uint8_t* Out) override;
    // Strips that lie back to back in the file, each of StripCapacity() bytes but the last, are
    // read with one read on the caller's open file, straight into Out: the same bytes that
    // ReadStrip gives, where ReadStrip gives them without a fault (StripPlaces.h). Every other
    // strip, and one that the read does not reach, goes through ReadStrip.
    void ReadStrips(int Worker, int32_t First, int32_t Last, uint8_t* Out, int64_t* Held) override;

    // The strips that ReadStrips reads in one read, 1..Placed(), read in place instead: strip k
    // holds InPlaceBytes(k) bytes from InPlace.Data() + InPlaceAt(k), the bytes that ReadStrip
    // gives, where InPlace maps the caller's open file (MapInPlace; empty when it cannot).
    int32_t Placed() const { return int32_t(Places_.size()); }
    int64_t InPlaceAt(int32_t Strip) const { return Places_[size_t(Strip - 1)].Position; }
    int64_t InPlaceBytes(int32_t Strip) const
    {
        return std::min<int64_t>(Places_[size_t(Strip - 1)].Bytes, Capacity_);
    }
    TGuardedMapping MapInPlace() const;

private:
    TTiffFile* ReaderFor(int Worker);

    const std::string SourceName_;
    const TTiffFile& Source_;
    TSourceLayout Layout_;
    int64_t Capacity_ = 0;
    std::vector<std::unique_ptr<TTiffFile>> Readers_; // per worker, opened at its first read
    std::vector<uint8_t> Opened_; // per worker: the open was tried
    std::vector<TStripPlace> Places_; // of the strips from the first that read without a fault
};

} // namespace anulex
