#pragma once
// The jobs of unwrap, rewrap and where as every front runs them (anulex-cli, the Python module):
// the ring and strip options given (none of them Qt, none of them text to parse), resolved for the
// source's size with the image window's defaults and clamping, and the one rule that chooses the
// path of a save: the classic save when it does the whole job exactly, else the full decoders and
// writers (the sampling library for a job with a decimal value or one of its options), else the
// classic refusal.
//
// A job talks to its front through a TJobUi: the core's status texts and refusals, the warnings of
// the clamping, and the count that a progress bar counts to. A refusal ends the job (false, after
// ui.Ui.Message); a fault is raised as TFault.
#include "codecs/ImageSource.h"
#include "codecs/StripWriters.h"
#include "core/fastpath/FastPathSettings.h"
#include "core/runtime/CommandUi.h"
#include "core/sampling/Image.h"
#include "core/sampling/Sampling.h"
#include "core/sampling/StripDescription.h"
#include "core/unwrapping/Geometry.h"
#include "fullpath/RingSampler.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace anulex::fullpath {

class TLazySource;
struct TClassicHeader;

// The save-options dialog's defaults and ranges.
inline constexpr int32_t DefaultStripHeight = 76, StripHeightMin = 1, StripHeightMax = 1000;
inline constexpr int32_t DefaultStripWidth = 384, StripWidthMin = 1, StripWidthMax = 6000;

// A number given for a ring option: a whole number, clamped and warned about as the classic
// controls do it, or a decimal (in the decimal form of the warning). A decimal of a whole value
// counts as that whole number.
struct TGivenNumber {
    double Value = 0;
    bool Whole = false;
    int64_t Integer = 0; // when Whole
};
TGivenNumber WholeNumber(int64_t Value);
TGivenNumber DecimalNumber(double Value);

// The ring, orientation, sampling and size options of a job; each left empty is the default (the
// image window's for the ring, the classic choice for the rest). The warnings name the options as
// anulex-cli spells them ("--inner", "--centre X", ...).
struct TRingOptions {
    std::optional<TGivenNumber> CentreX, CentreY; // both or neither
    std::optional<TGivenNumber> Inner, Outer;
    // Where the centre and radii come from before the given ones: a ring file, or the detection on
    // the source (unwrap only).
    std::string RingFile;
    bool Auto = false;
    std::optional<double> StartAngle;
    bool Clockwise = false;
    std::optional<double> Arc;
    std::optional<TInterpolation> Interpolation;
    bool Antialias = false;
    std::optional<TOutside> Outside;
    std::optional<int64_t> Height, Width; // default 76 and 384, clamped to 1..1000 and 1..6000
    bool Round = true;
    std::optional<bool> Rotate; // default true
};

struct TJobUi {
    TCommandUi Ui; // the core's status texts, and the refusal that ends the job
    std::function<void(std::string_view)> Warn; // "warning: ..." for a value the clamping changed
    std::function<void(int)> SetTotal; // the status texts that the save will show, for a bar

    void Warning(std::string_view Text) const
    {
        if (Warn)
            Warn(Text);
    }
    void Total(int Count) const
    {
        if (SetTotal)
            SetTotal(Count);
    }
};

// unwrap of one file into one strip file.
struct TUnwrapJob {
    std::string Source; // a name the system opens ("/dev/stdin" for standard input)
    std::string Output;
    int Page = 0; // from 0; full decoders only
    // Exactly as the classic program ran it: its reader, its limits, its texts; the ring options
    // must then be whole numbers and classic choices, without RingFile or Auto.
    bool Classic = false;
    codecs::TTiffCompression Compression = codecs::TTiffCompression::None;
    TRingOptions Ring;
    TFastPathSettings FastPath = DefaultFastPathSettings();
};

// Runs Job: true when the strip was written, false when refused through ui.Ui.Message.
bool RunUnwrapJob(const TUnwrapJob& Job, const TJobUi& ui);

// The save of a whole-number ring into a strip of Height x Width (as given; Round rounds them) by
// the rule: the classic save when the classic reader serves the file (ClassicFile), the output
// is a classic strip (ClassicOutput: an uncompressed TIFF name) and the classic save does the job
// whole, and again after it met a limit of its own; else SaveFullStrip when Full opens; else the
// classic save with its refusals (or, for an output only the full writers make, the decoders'
// refusal). Geometry is set up by the save that runs.
bool SaveRingByRule(const std::string& SourceName, const std::string& OutputName,
    const TClassicHeader& Header, bool ClassicFile, TLazySource& Full, TUnwrapGeometry& Geometry,
    int16_t Height, int16_t Width, bool Round, bool Rotate, bool ClassicOutput,
    codecs::TTiffCompression Compression, const TFastPathSettings& FastPath, const TJobUi& ui);

// A strip made in memory: the classic ring's nearest pixels or the sampling library's, laid out as
// the save writes it (rotated when asked), rows back to back.
struct TStripPixels {
    anulex::TStripImage Pixels;
    int32_t Width = 0, Height = 0; // as laid out
    int Channels = 0, Bits = 0;
    const uint8_t* Bytes() const { return Pixels.Bytes(); }
};

// The strip of an image in memory (a ValidView of 1 or 3 channels, 8 or 16 bits) with the options
// of Ring (not RingFile nor Auto), the same pixels as RunUnwrapJob saves for a file of those
// pixels, read where they lie. Threads: n threads (1: the calling thread only); 0, the process's
// setting (ANULEX_THREADS), else one a processor. False when refused (a size of 0 after rounding).
bool UnwrapView(const TImageView& View, const TRingOptions& Ring, int Threads, const TJobUi& ui,
    TStripPixels& Out);

// The ring of a strip for rewrap and where: the description that the strip carries (Description,
// then its source's size), or the options over the defaults of a source of Size; the options over
// either. The rows and columns: the description's, or the strip's own when known (StripWidth > 0),
// else those of Ring.Width and Ring.Height as unwrap rounds them. False with the refusal when
// there is no ring to be had.
struct TStripRingOptions {
    TRingOptions Ring;
    std::optional<std::pair<int32_t, int32_t>> Size; // the source's width and height
};
bool StripRing(const TStripRingOptions& Options, const TJobUi& ui, const std::string& Description,
    int32_t StripWidth, int32_t StripHeight, TStripDescription& Out, std::string& Refusal);

// rewrap: a strip file mapped back onto a ring image of its source's size.
struct TRewrapJob {
    std::string Strip;
    std::string Output;
    TStripRingOptions Ring;
    codecs::TTiffCompression Compression = codecs::TTiffCompression::None;
    int Threads = 0;
};
bool RunRewrapJob(const TRewrapJob& Job, const TJobUi& ui);

// where: a point of the source on the strip (ToStrip, X and Y), or a point of the strip (column,
// row) on the source. From: a strip whose description gives the ring, or empty. True with the
// point in Out; false when refused.
struct TWhereJob {
    std::string From;
    TStripRingOptions Ring;
    bool ToStrip = true;
    double A = 0, B = 0;
};
bool RunWhereJob(const TWhereJob& Job, const TJobUi& ui, double& OutA, double& OutB);

} // namespace anulex::fullpath
