#pragma once
// The engine of the full path: the strip of any decoded source (codecs/ImageSource.h), sampled by a
// TStripSampler (fullpath/RingSampler.h). Only the rows and columns of the sampler's reach that lie
// in the image are read, through ReadRows, in bands of whole storage blocks; bands are decoded on
// worker threads, one twin of the source each, when the source reads at random (TIFF), and in
// order on the calling thread when it decodes from the top (PNG, JPEG). Positions are 64-bit: a
// source may be 2^31 - 1 pixels a side.
//
// Faults: those of the source (the errno texts, msg::ImageDamaged), "Out of memory" for a strip or
// a band that cannot be held. When several bands fail, the fault of the topmost one is raised.
#include "codecs/ImageSource.h"
#include "fullpath/RingSampler.h"

#include <cstdint>
#include <functional>

namespace anulex::fullpath {

struct TEngineSettings {
    int Threads = 0; // 0: one per processor, at most 8
    int64_t BandBytes = int64_t(8) << 20; // source bytes per band (at least one row of blocks)
    // When set, called on a worker thread after each band, one call at a time: every pixel of
    // Strip whose source row lies in Row0..Row1 has been put, and those pixels change no more.
    // A fault that it raises is the band's.
    std::function<void(int64_t Row0, int64_t Row1, const TStripImage& Strip)> Sampled;
};

// The strip of StripWidth columns and StripHeight rows (turned a quarter when Rotate), in the
// source's pixel form (Channels x Bits of its Info()).
TStripImage UnwrapSource(codecs::TImageSource& Source, const TStripSampler& Sampler,
    int32_t StripWidth, int32_t StripHeight, bool Rotate, const TEngineSettings& Settings = {});
// The same into Strip, which the caller holds: its pixels stay where they are when a fault ends
// the call, for a Settings.Sampled that still reads them until the caller stops it.
void UnwrapSourceInto(TStripImage& Strip, codecs::TImageSource& Source,
    const TStripSampler& Sampler, int32_t StripWidth, int32_t StripHeight, bool Rotate,
    const TEngineSettings& Settings = {});

} // namespace anulex::fullpath
