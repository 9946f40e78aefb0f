#include "fullpath/UnwrapJob.h"

#include "core/fastpath/FastPathSettings.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/runtime/SpinClamp.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/RingDefaults.h"
#include "core/unwrapping/RingFile.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/FullSave.h"
#include "fullpath/FullUnwrap.h"
#include "fullpath/LazySource.h"
#include "fullpath/ReadPicture.h"
#include "fullpath/SampledSave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

namespace anulex::fullpath {

namespace {

    // Whole values this large are taken as decimals: they lie far beyond every range.
    constexpr double MostWhole = 9.0e15;

    // The decoded blocks that an unwrap keeps. Its bands follow the rows of storage blocks, so a
    // block is read for one band only (and, with a sampling margin, for its neighbour): the cache
    // need not hold the ring's whole reach, and a small one bounds the memory of a large source
    // and lets the blocks' memory be used again.
    constexpr int64_t UnwrapCacheBytes = int64_t(32) << 20;

    // A given value clamped as the control that holds it would clamp it; a warning when that
    // changes it. A value beyond 32 bits is first brought to the nearest 32-bit value.
    int32_t ClampGiven(const TJobUi& ui, std::string_view option, int64_t given, int32_t MinValue,
        int32_t MaxValue)
    {
        auto held = static_cast<int32_t>(std::clamp<int64_t>(
            given, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        int32_t used = ClampSpinValue(held, MinValue, MaxValue);
        if (used != given)
            ui.Warning(msg::ValueClamped(option, given, used));
        return used;
    }

    // A decimal clamped as ClampGiven clamps a whole number, with the same warning in the decimal
    // form.
    double ClampReal(
        const TJobUi& ui, std::string_view option, double given, int32_t MinValue, int32_t MaxValue)
    {
        // As ClampGiven, a value beyond 32 bits is first brought to the nearest 32-bit value.
        double used = std::clamp<double>(
            given, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        if (MinValue != MaxValue) {
            if (used < MinValue)
                used = MinValue;
            else if (used > MaxValue)
                used = MaxValue;
        }
        if (used != given)
            ui.Warning(msg::ValueClampedReal(option, given, used));
        return used;
    }

    // A given number, clamped in its own kind.
    double ClampNumber(const TJobUi& ui, std::string_view option, const TGivenNumber& given,
        const TSpinSetting& range)
    {
        if (given.Whole)
            return ClampGiven(ui, option, given.Integer, range.MinValue, range.MaxValue);
        return ClampReal(ui, option, given.Value, range.MinValue, range.MaxValue);
    }

    // The ring's centre and radii in source pixels.
    struct TRingValues {
        double X = 1, Y = 1, Inner = 0, Outer = 0;
        bool Whole() const
        {
            return X == std::floor(X) && Y == std::floor(Y) && Inner == std::floor(Inner)
                && Outer == std::floor(Outer);
        }
    };

    // Where the ring comes from before the given options, and the name that its clamping warnings
    // give it ("--ring", "--auto"); no name: taken as it is.
    struct TRingBase {
        TRingValues Ring;
        std::string Name;
    };

    // The job of one unwrap, from the options clamped as the image window clamps them for a
    // source of that size. Sampled: through the sampling library with Description's ring and
    // sampling (a value that is not whole, or an option of that library); else Geometry holds
    // the classic ring.
    struct TJob {
        TUnwrapGeometry Geometry;
        int16_t Height = 0, Width = 0;
        bool Round = true, Rotate = true;
        bool Sampled = false;
        TStripDescription Description;
    };

    // The given orientation and sampling options over Ring's and Sampling's own.
    void ApplyGiven(const TRingOptions& o, TRingGeometry& ring, TSamplingOptions& sampling)
    {
        if (o.StartAngle)
            ring.StartAngle = *o.StartAngle;
        if (o.Clockwise)
            ring.Clockwise = true;
        if (o.Arc)
            ring.Arc = *o.Arc;
        if (o.Interpolation)
            sampling.Interpolation = *o.Interpolation;
        if (o.Antialias)
            sampling.Antialias = true;
        if (o.Outside)
            sampling.Outside = *o.Outside;
    }

    // The ring's centre and radii for a source of width x height: the image window's defaults, or
    // Base, then each given option over its part, every value clamped to the window's ranges with
    // a warning for each that the clamping changes.
    TRingValues ResolveRing(const TRingOptions& o, const TJobUi& ui, int32_t width, int32_t height,
        const TRingBase* base)
    {
        const TRingDefaults ring = FullDefaultRing(width, height);
        TRingValues v { double(ring.X.Value), double(ring.Y.Value), double(ring.Inner.Value),
            double(ring.Outer.Value) };
        if (base) {
            v = base->Ring;
            if (!base->Name.empty()) {
                v.X = ClampReal(
                    ui, base->Name + " centre X", v.X, ring.X.MinValue, ring.X.MaxValue);
                v.Y = ClampReal(
                    ui, base->Name + " centre Y", v.Y, ring.Y.MinValue, ring.Y.MaxValue);
                v.Inner = ClampReal(
                    ui, base->Name + " inner", v.Inner, ring.Inner.MinValue, ring.Inner.MaxValue);
                v.Outer = ClampReal(
                    ui, base->Name + " outer", v.Outer, ring.Outer.MinValue, ring.Outer.MaxValue);
            }
        }
        if (o.CentreX && o.CentreY) {
            v.X = ClampNumber(ui, "--centre X", *o.CentreX, ring.X);
            v.Y = ClampNumber(ui, "--centre Y", *o.CentreY, ring.Y);
        }
        if (o.Inner)
            v.Inner = ClampNumber(ui, "--inner", *o.Inner, ring.Inner);
        if (o.Outer)
            v.Outer = ClampNumber(ui, "--outer", *o.Outer, ring.Outer);
        return v;
    }

    // The strip's size from the options, clamped as the save-options dialog clamps them.
    void ResolveSize(const TRingOptions& o, const TJobUi& ui, TJob& job)
    {
        job.Height = static_cast<int16_t>(ClampGiven(
            ui, "--height", o.Height.value_or(DefaultStripHeight), StripHeightMin, StripHeightMax));
        job.Width = static_cast<int16_t>(ClampGiven(
            ui, "--width", o.Width.value_or(DefaultStripWidth), StripWidthMin, StripWidthMax));
        job.Round = o.Round;
        job.Rotate = o.Rotate.value_or(true);
    }

    // The ring and the strip from the options, with the image window's defaults and limits for a
    // source of width x height; a warning for each given value that the clamping changes.
    TJob PrepareJob(const TRingOptions& o, const std::string& source, const TJobUi& ui,
        int32_t width, int32_t height, const TRingBase* base = nullptr)
    {
        TJob job;
        const TRingValues v = ResolveRing(o, ui, width, height, base);
        ResolveSize(o, ui, job);
        TRingGeometry& ring = job.Description.Ring;
        ring.CentreX = v.X;
        ring.CentreY = v.Y;
        ring.Inner = v.Inner;
        ring.Outer = v.Outer;
        ApplyGiven(o, ring, job.Description.Sampling);
        job.Description.SourceName = std::filesystem::path(source).filename().string();
        job.Sampled = !v.Whole() || !ring.ClassicAngles() || !job.Description.Sampling.Classic();
        if (!job.Sampled) {
            // Whole values within the ranges, which are 32-bit.
            job.Geometry.CentreX = int32_t(v.X);
            job.Geometry.CentreY = int32_t(v.Y);
            job.Geometry.Inner = int32_t(v.Inner);
            job.Geometry.Outer = int32_t(v.Outer);
        }
        return job;
    }

    // The rows of the strip as written: the status texts that its save shows.
    int RowTotal(int16_t Height, int16_t Width, bool Round, bool Rotate)
    {
        int16_t rows = Rotate ? Width : Height;
        if (Round)
            RoundToMultiple(rows, Rotate ? 96 : 4);
        return rows;
    }

    // The classic save of a job, with its refusal of a strip that it cannot write.
    bool ClassicSave(const std::string& SourceName, const std::string& OutputName, TImageKind Kind,
        TUnwrapGeometry& Geometry, int16_t Height, int16_t Width, bool Round, bool Rotate,
        const TFastPathSettings& FastPath, const TJobUi& ui)
    {
        // A save that cannot succeed is refused before its output is touched.
        if (std::string_view refusal = RefuseKnownSaveFailure(Kind, Width, Round, Rotate);
            !refusal.empty()) {
            ui.Ui.Message(refusal);
            return false;
        }
        ui.Total(RowTotal(Height, Width, Round, Rotate));
        return ConvertUnwrapped(
            Geometry, SourceName, OutputName, Height, Width, Round, Rotate, ui.Ui, FastPath);
    }

    // unwrap as the classic program ran it.
    bool ClassicUnwrap(const TUnwrapJob& Job, const TJobUi& ui)
    {
        // The image window's defaults and limits for this file.
        int16_t width = 0, height = 0;
        TImageKind kind = ikPpmAscii;
        {
            TTiffFile tiff(Job.Source, false);
            int16_t tag = tiff.ReadHeader();
            if (tag != 0) {
                ui.Ui.Message(msg::CannotProcess(tag));
                return false;
            }
            width = tiff.Width;
            height = tiff.Height;
            kind = tiff.Kind;
        }
        TJob job = PrepareJob(Job.Ring, Job.Source, ui, width, height);
        return ClassicSave(Job.Source, Job.Output, kind, job.Geometry, job.Height, job.Width,
            job.Round, job.Rotate, Job.FastPath, ui);
    }

    // The ring that a ring file or the detection gives for a source of width x height: true, or
    // false with the refusal that ends the file's job (a text that is no ring file, no ring found).
    bool ReadBaseRing(const TUnwrapJob& Job, int32_t width, int32_t height,
        std::optional<TRingBase>& base, std::string& refusal)
    {
        if (!Job.Ring.RingFile.empty()) {
            TRelativeRing relative;
            if (!ReadRingFile(Job.Ring.RingFile, relative, refusal))
                return false;
            const TPixelRing ring = FromRelativeRing(relative, width, height);
            base = TRingBase { { ring.CentreX, ring.CentreY, ring.Inner, ring.Outer }, "--ring" };
        } else if (Job.Ring.Auto) {
            const TRingDetection found = DetectFileRing(Job.Source, Job.Page, false);
            if (!found.Found) {
                refusal = found.Refusal;
                return false;
            }
            base = TRingBase { { found.CentreX, found.CentreY, found.Inner, found.Outer },
                "--auto" };
        }
        return true;
    }

    bool Refuse(const TJobUi& ui, std::string_view Text)
    {
        ui.Ui.Message(Text);
        return false;
    }

    // The threads of an unwrap in memory: as given; left open, the process's setting
    // (ANULEX_THREADS), else one a processor. Its loops wait on no file, so that they gain from
    // every processor where a save from a file gains nothing beyond eight.
    int ViewThreads(int Threads)
    {
        if (Threads > 0)
            return Threads;
        if (DefaultFastPathSettings().Threads > 0)
            return DefaultFastPathSettings().Threads;
        return int(std::max(1u, std::thread::hardware_concurrency()));
    }

} // namespace

TGivenNumber WholeNumber(int64_t Value) { return TGivenNumber { double(Value), true, Value }; }

TGivenNumber DecimalNumber(double Value)
{
    TGivenNumber number { Value, false, 0 };
    if (std::fabs(Value) <= MostWhole && Value == std::floor(Value)) {
        number.Whole = true;
        number.Integer = int64_t(Value);
    }
    return number;
}

bool SaveRingByRule(const std::string& SourceName, const std::string& OutputName,
    const TClassicHeader& Header, bool ClassicFile, TLazySource& Full, TUnwrapGeometry& Geometry,
    int16_t Height, int16_t Width, bool Round, bool Rotate, bool ClassicOutput,
    codecs::TTiffCompression Compression, const TFastPathSettings& FastPath, const TJobUi& ui)
{
    auto classicSave = [&] {
        return ClassicSave(SourceName, OutputName, Header.Kind, Geometry, Height, Width, Round,
            Rotate, FastPath, ui);
    };
    if (ClassicFile && ClassicOutput
        && ClassicTakesJob(Header, Geometry, Height, Width, Round, Rotate)) {
        try {
            return classicSave();
        } catch (const TLimitFault& fault) {
            if (fault.Limit() == TLimit::None || !Full.Get())
                throw;
        }
    }
    if (!Full.Get())
        return ClassicOutput ? classicSave() : Refuse(ui, Full.Refusal());
    ui.Total(RowTotal(Height, Width, Round, Rotate));
    TFullSaveOptions options;
    options.Compression = Compression;
    options.Engine.Threads = FixedThreadCount(FastPath);
    return SaveFullStrip(*Full.Get(), SourceName, Geometry, OutputName, Height, Width, Round,
        Rotate, options, ui.Ui);
}

bool RunUnwrapJob(const TUnwrapJob& Job, const TJobUi& ui)
{
    if (Job.Classic)
        return ClassicUnwrap(Job, ui);
    const bool classicOutput = StripFileKindOf(Job.Output) != TStripFileKind::Png
        && Job.Compression == codecs::TTiffCompression::None;
    const TClassicHeader header = ReadClassicHeader(Job.Source);
    const bool classicFile = Job.Page == 0 && ClassicTakesFile(header);
    TLazySource full(Job.Source, Job.Page, UnwrapCacheBytes);
    if (!classicFile && !full.Get())
        return Job.Page == 0 ? ClassicUnwrap(Job, ui) : Refuse(ui, full.Refusal());

    const int32_t width = classicFile ? header.Width : full.Get()->Info().Width;
    const int32_t height = classicFile ? header.Height : full.Get()->Info().Height;
    std::optional<TRingBase> base;
    std::string refusal;
    if (!ReadBaseRing(Job, width, height, base, refusal))
        return Refuse(ui, refusal);
    TJob job = PrepareJob(Job.Ring, Job.Source, ui, width, height, base ? &*base : nullptr);
    if (job.Sampled) {
        if (!full.Get())
            return Refuse(ui, full.Refusal());
        ui.Total(RowTotal(job.Height, job.Width, job.Round, job.Rotate));
        TSampledOptions options;
        options.Compression = Job.Compression;
        options.Threads = FixedThreadCount(Job.FastPath);
        return SaveSampledStrip(*full.Get(), Job.Source, job.Description, Job.Output, job.Height,
            job.Width, job.Round, job.Rotate, options, ui.Ui);
    }
    return SaveRingByRule(Job.Source, Job.Output, header, classicFile, full, job.Geometry,
        job.Height, job.Width, job.Round, job.Rotate, classicOutput, Job.Compression, Job.FastPath,
        ui);
}

bool UnwrapView(const TImageView& View, const TRingOptions& Ring, int Threads, const TJobUi& ui,
    TStripPixels& Out)
{
    TJob job = PrepareJob(Ring, "", ui, View.Width, View.Height);
    int16_t height = job.Height, width = job.Width;
    if (job.Round) {
        RoundToMultiple(width, 96);
        RoundToMultiple(height, 4);
    }
    if (width <= 0 || height <= 0)
        return Refuse(ui, msg::StripSizeZero);
    if (job.Sampled) {
        TRingGeometry& ring = job.Description.Ring;
        ring.Rows = height;
        ring.Columns = width;
        job.Description.Sampling.Rotate = job.Rotate;
        // The part of the picture that the ring reaches, with the centre in its coordinates, as
        // SaveSampledStrip reads it from a file: the same doubles, so the same pixels.
        const TSourceBox box
            = SampledReach(ring, job.Description.Sampling.Interpolation, View.Width, View.Height);
        TImageView part = View;
        part.Width = int(box.X1 - box.X0 + 1);
        part.Height = int(box.Y1 - box.Y0 + 1);
        part.Data = View.Data + ptrdiff_t(box.Y0 - 1) * View.Stride
            + ptrdiff_t(box.X0 - 1) * View.Channels * View.BytesPerSample();
        TRingGeometry local = ring;
        local.CentreX -= double(box.X0 - 1);
        local.CentreY -= double(box.Y0 - 1);
        UnwrapImage(part, local, job.Description.Sampling, Out.Pixels, ViewThreads(Threads));
    } else {
        job.Geometry.Setup(height, width);
        TPixelsInMemory pixels;
        pixels.Data = View.Data;
        pixels.Stride = View.Stride;
        pixels.Width = View.Width;
        pixels.Height = View.Height;
        pixels.BytesPerPixel = View.Channels * View.BytesPerSample();
        // Every byte is written: the samples need not be cleared first.
        Out.Pixels.Allocate(job.Rotate ? height : width, job.Rotate ? width : height, View.Channels,
            View.Bits, false);
        UnwrapPixelsNearest(pixels, job.Geometry, height, width, job.Rotate, ViewThreads(Threads),
            Out.Pixels.Bytes());
    }
    Out.Width = Out.Pixels.Width;
    Out.Height = Out.Pixels.Height;
    Out.Channels = Out.Pixels.Channels;
    Out.Bits = Out.Pixels.Bits;
    return true;
}

bool StripRing(const TStripRingOptions& Options, const TJobUi& ui, const std::string& Description,
    int32_t StripWidth, int32_t StripHeight, TStripDescription& d, std::string& Refusal)
{
    const TRingOptions& o = Options.Ring;
    const bool described = !Description.empty() && ParseStripDescription(Description, d);
    if (Options.Size) {
        d.SourceWidth = Options.Size->first;
        d.SourceHeight = Options.Size->second;
    } else if (!described) {
        Refusal = msg::RewrapNoDescription;
        return false;
    }
    std::optional<TRingBase> base;
    if (!o.RingFile.empty()) {
        TRelativeRing relative;
        if (!ReadRingFile(o.RingFile, relative, Refusal))
            return false;
        const TPixelRing ring = FromRelativeRing(relative, d.SourceWidth, d.SourceHeight);
        base = TRingBase { { ring.CentreX, ring.CentreY, ring.Inner, ring.Outer }, "--ring" };
    } else if (described) {
        base = TRingBase { { d.Ring.CentreX, d.Ring.CentreY, d.Ring.Inner, d.Ring.Outer }, "" };
    }
    const TRingValues v
        = ResolveRing(o, ui, d.SourceWidth, d.SourceHeight, base ? &*base : nullptr);
    d.Ring.CentreX = v.X;
    d.Ring.CentreY = v.Y;
    d.Ring.Inner = v.Inner;
    d.Ring.Outer = v.Outer;
    if (o.Rotate || !described)
        d.Sampling.Rotate = o.Rotate.value_or(true);
    if (StripWidth > 0 && !described) {
        d.Ring.Rows = d.Sampling.Rotate ? StripWidth : StripHeight;
        d.Ring.Columns = d.Sampling.Rotate ? StripHeight : StripWidth;
    } else if (!described || o.Height || o.Width) {
        TJob job;
        ResolveSize(o, ui, job);
        if (job.Round) {
            RoundToMultiple(job.Width, 96);
            RoundToMultiple(job.Height, 4);
        }
        if (!described || o.Height)
            d.Ring.Rows = job.Height;
        if (!described || o.Width)
            d.Ring.Columns = job.Width;
    }
    ApplyGiven(o, d.Ring, d.Sampling);
    if (!ValidRing(d.Ring) || d.SourceWidth < 1 || d.SourceHeight < 1) {
        Refusal
            = d.Ring.Rows < 1 || d.Ring.Columns < 1 ? msg::StripSizeZero : msg::StripDescriptionBad;
        return false;
    }
    return true;
}

bool RunRewrapJob(const TRewrapJob& Job, const TJobUi& ui)
{
    TLazySource strip(Job.Strip, 0);
    if (!strip.Get())
        return Refuse(ui, strip.Refusal());
    const codecs::TImageInfo& info = strip.Get()->Info();
    TStripDescription d;
    std::string refusal;
    if (!StripRing(Job.Ring, ui, codecs::ReadStripDescription(Job.Strip), info.Width, info.Height,
            d, refusal))
        return Refuse(ui, refusal);
    TSampledOptions options;
    options.Compression = Job.Compression;
    options.Threads = Job.Threads;
    return SaveRewrap(*strip.Get(), Job.Strip, d, Job.Output, options, ui.Ui);
}

bool RunWhereJob(const TWhereJob& Job, const TJobUi& ui, double& OutA, double& OutB)
{
    TStripDescription d;
    std::string refusal;
    const std::string text = Job.From.empty() ? "" : codecs::ReadStripDescription(Job.From);
    if (!StripRing(Job.Ring, ui, text, 0, 0, d, refusal))
        return Refuse(ui, refusal);
    const TRingMapping mapping(d.Ring);
    if (Job.ToStrip) {
        if (!mapping.ToStrip(Job.A, Job.B, OutA, OutB))
            return Refuse(ui, msg::WhereAtCentre);
    } else {
        mapping.ToSource(Job.A, Job.B, OutA, OutB);
    }
    return true;
}

} // namespace anulex::fullpath
