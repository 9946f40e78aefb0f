#pragma once
// The saves through the sampling library (core/sampling): a strip of any decoded source with a
// real-valued ring, a choice of sampling, a start angle, a direction and an arc, and the way back
// from such a strip to a ring image of its source's size. Each strip carries its ring as the line
// of core/sampling/StripDescription.h, in a TIFF's ImageDescription or a PNG's tEXt chunk.
//
// Only the part of the source that the ring reaches is read (its bounding box, widened by what the
// sampler's taps and footprints need, clipped to the image) and held in memory as one view.
#include "codecs/ImageSource.h"
#include "codecs/StripWriters.h"
#include "core/runtime/CommandUi.h"
#include "core/sampling/StripDescription.h"
#include "fullpath/RingSampler.h"

#include <cstdint>
#include <string>
#include <vector>

namespace anulex::fullpath {

// The source pixels that a strip of Ring (Rows and Columns set) may read with the sampler of
// Interpolation: the ring's bounding box widened by half a radial step and 3 pixels (for the
// B-spline, 27: its prefilter's reach beyond the taps, so that the coefficients within the ring
// are those of the whole picture), with its corners clamped into the Width x Height image, so
// that the box is never empty and clamping any tap of the ring to it clamps the tap to the image.
TSourceBox SampledReach(
    const TRingGeometry& Ring, TInterpolation Interpolation, int32_t Width, int32_t Height);

// A box of a decoded source in memory, as a view for the samplers; view pixel (1, 1) is source
// pixel (Box.X0, Box.Y0).
struct TSourcePart {
    TSourceBox Box;
    std::vector<uint16_t> Pixels; // 16-bit words, so that 16-bit samples are aligned
    TImageView View;
};
TSourcePart ReadSourcePart(codecs::TImageSource& Source, const TSourceBox& Box);

struct TSampledOptions {
    codecs::TTiffCompression Compression = codecs::TTiffCompression::None;
    int Threads = 0; // as UnwrapImage takes them
};

// The strip of Description.Ring (its Rows and Columns set here from the rounded size) from Source,
// sampled as Description.Sampling says (its Rotate set here), written into OutputName as a TIFF or
// a PNG with Description (SourceWidth and SourceHeight set here) in it. True when written; false
// when refused through ui.Message with SaveFullStrip's refusals, in its order. Status texts:
// "Converting row: %d " for every output row, then "Done".
bool SaveSampledStrip(codecs::TImageSource& Source, const std::string& SourceName,
    TStripDescription Description, const std::string& OutputName, int16_t Height, int16_t Width,
    bool RoundSize, bool Rotate, const TSampledOptions& Options, const TCommandUi& ui);

// The ring image of Description's source size from Strip (its pixels laid out as
// Description.Sampling.Rotate says), through RewrapImage, written into OutputName as a TIFF or a
// PNG. Refusals: the output is the strip, a TIFF output is a pipe or a device, a name that is
// neither a TIFF's nor a PNG's, and a strip whose size is not the ring's Rows x Columns
// (msg::StripSizeNotRing). Status texts as SaveSampledStrip's.
bool SaveRewrap(codecs::TImageSource& Strip, const std::string& StripName,
    const TStripDescription& Description, const std::string& OutputName,
    const TSampledOptions& Options, const TCommandUi& ui);

} // namespace anulex::fullpath
