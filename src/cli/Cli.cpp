#include "cli/Cli.h"

#include "cli/Batch.h"
#include "cli/DetectCommand.h"
#include "cli/ProgressBar.h"

#include "core/detect/RingDetect.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/imagefiles/TagReport.h"
#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/CommandUi.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/sampling/StripDescription.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/Geometry.h"
#include "core/unwrapping/RingDefaults.h"
#include "core/unwrapping/RingFile.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/FullSave.h"
#include "fullpath/LazySource.h"
#include "fullpath/SampledSave.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

namespace anulex {

namespace {

    constexpr std::string_view Prefix = msg::CliPrefix;
    // A source named "-" is standard input, read through the name that the system gives it.
    constexpr std::string_view StandardInput = "-";
    constexpr const char* StandardInputName = "/dev/stdin";

    // The save-options dialog's defaults and ranges.
    constexpr int32_t DefaultStripHeight = 76, StripHeightMin = 1, StripHeightMax = 1000;
    constexpr int32_t DefaultStripWidth = 384, StripWidthMin = 1, StripWidthMax = 6000;

    // Where the status texts of a command go: one a line with --verbose, a progress bar on a
    // terminal, nothing with --quiet. The bar counts the texts up to the total, and is always
    // drawn for the first, the last and "Done".
    class TStatusOutput {
    public:
        TStatusOutput(std::ostream& err, bool verbose, bool bar)
            : Err_(err)
            , Verbose_(verbose)
            , Bar_(bar)
            , ProgressBar_(err)
        {
        }

        bool DrawsBar() const { return Bar_; }
        // Whether any text is shown at all; when not, the command need not even make its texts.
        bool ShowsAnything() const { return Verbose_ || Bar_; }
        void SetTotal(int total) { Total_ = total; }

        void Show(std::string_view text)
        {
            if (Verbose_) {
                Err_ << text << '\n';
                return;
            }
            if (!Bar_)
                return;
            const bool done = text == msg::Done;
            if (!done)
                ++Count_;
            ProgressBar_.Draw(
                done && Total_ > 0 ? Total_ : Count_, Total_, "", done || Count_ == Total_);
            if (done)
                EndLine();
        }

        // Ends a bar line that is still open, so that the next text starts on a line of its own.
        void EndLine() { ProgressBar_.EndLine(); }

    private:
        std::ostream& Err_;
        bool Verbose_;
        bool Bar_;
        TProgressBar ProgressBar_;
        int Total_ = 0;
        int Count_ = 0;
    };

    // Runs one command of the core, and turns its refusal or fault into the exit status and the
    // final line on err.
    class TCommandRun {
    public:
        TCommandRun(std::ostream& err, TStatusOutput& status)
            : Err_(err)
            , Status_(status)
        {
            if (status.ShowsAnything())
                Ui.ShowStatus = [this](std::string_view text) { Status_.Show(text); };
            Ui.ShowMessage = [this](std::string_view text) { Refusal_ = std::string(text); };
        }

        TCommandUi Ui;

        template <typename F> int Run(F&& command)
        {
            try {
                int status = command();
                if (!Refusal_.empty())
                    return Refuse(Refusal_);
                return status;
            } catch (...) {
                std::string text = CurrentFaultText();
                // What would get past a limit that the fault met comes first; the fault's own
                // text stays the last line.
                std::string_view advice = LimitAdvice(CurrentFaultLimit());
                Status_.EndLine();
                if (!advice.empty())
                    Err_ << Prefix << advice << '\n';
                Err_ << Prefix << text << '\n';
                return CliFault;
            }
        }

        int Refuse(std::string_view message)
        {
            Status_.EndLine();
            Err_ << Prefix << message << '\n';
            return CliRefused;
        }

        void Warn(std::string_view text) { Err_ << Prefix << text << '\n'; }

    private:
        std::ostream& Err_;
        TStatusOutput& Status_;
        std::string Refusal_;
    };

    std::string_view KindName(TImageKind kind)
    {
        switch (kind) {
        case ikRgb:
            return "rgb";
        case ikGrey:
            return "grey";
        default:
            return "other";
        }
    }

    // Output that did not all reach out is a fault: the error of the write that failed, or
    // "Disk full" for one that the stream cut short without an error. errno is cleared before the
    // output, so that an earlier error is not taken for its own.
    void CheckWritten(std::ostream& out)
    {
        if (!out)
            RaiseIoError(errno != 0 ? errno : ENOSPC);
    }

    // The first line of a report, without its line end.
    std::string FirstLine(const std::string& text)
    {
        return text.substr(0, text.find_first_of("\r\n"));
    }

    // A given value clamped as the control that holds it would clamp it; a warning when that
    // changes it. A value beyond 32 bits is first brought to the nearest 32-bit value.
    int32_t ClampGiven(TCommandRun& run, std::string_view option, int64_t given, int32_t MinValue,
        int32_t MaxValue)
    {
        auto held = static_cast<int32_t>(std::clamp<int64_t>(
            given, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        int32_t used = ClampSpinValue(held, MinValue, MaxValue);
        if (used != given)
            run.Warn(msg::ValueClamped(option, given, used));
        return used;
    }

    std::optional<std::pair<int64_t, int64_t>> ParsePair(const std::string& text)
    {
        size_t comma = text.find(',');
        if (comma == std::string::npos)
            return std::nullopt;
        auto parse = [](std::string_view part) -> std::optional<int64_t> {
            int64_t value = 0;
            if (!part.empty() && part.front() == '+')
                part.remove_prefix(1);
            auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
            if (part.empty() || error != std::errc {} || end != part.data() + part.size())
                return std::nullopt;
            return value;
        };
        auto x = parse(std::string_view(text).substr(0, comma));
        auto y = parse(std::string_view(text).substr(comma + 1));
        if (!x || !y)
            return std::nullopt;
        return std::pair { *x, *y };
    }

    // A number given for a ring option: a whole number as the classic options read it (CLI11's
    // integer conversion), or else, outside --classic, a decimal. A decimal of a whole value
    // counts as that whole number.
    struct TNumber {
        double Value = 0;
        bool Whole = false;
        int64_t Integer = 0; // when Whole
    };

    // Whole values this large are taken as decimals: they lie far beyond every range.
    constexpr double MostWhole = 9.0e15;

    std::optional<double> ParseDecimal(std::string_view text)
    {
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc {} || end != text.data() + text.size()
            || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    TNumber FromDecimal(double value)
    {
        TNumber number { value, false, 0 };
        if (std::fabs(value) <= MostWhole && value == std::floor(value)) {
            number.Whole = true;
            number.Integer = int64_t(value);
        }
        return number;
    }

    std::optional<TNumber> ParseNumber(const std::string& text, bool classic)
    {
        int64_t integer = 0;
        if (CLI::detail::lexical_cast(text, integer))
            return TNumber { double(integer), true, integer };
        if (classic)
            return std::nullopt;
        auto value = ParseDecimal(text);
        if (!value)
            return std::nullopt;
        return FromDecimal(*value);
    }

    // X,Y as two whole numbers (the classic --centre), or else, outside --classic, two decimals.
    std::optional<std::pair<TNumber, TNumber>> ParseCentre(const std::string& text, bool classic)
    {
        if (auto whole = ParsePair(text))
            return std::pair { TNumber { double(whole->first), true, whole->first },
                TNumber { double(whole->second), true, whole->second } };
        if (classic)
            return std::nullopt;
        const size_t comma = text.find(',');
        if (comma == std::string::npos)
            return std::nullopt;
        auto x = ParseDecimal(std::string_view(text).substr(0, comma));
        auto y = ParseDecimal(std::string_view(text).substr(comma + 1));
        if (!x || !y)
            return std::nullopt;
        return std::pair { FromDecimal(*x), FromDecimal(*y) };
    }

    // WxH, two whole numbers from 1 within 31 bits.
    std::optional<std::pair<int32_t, int32_t>> ParseSize(const std::string& text)
    {
        const size_t by = text.find('x');
        if (by == std::string::npos)
            return std::nullopt;
        auto part = [](std::string_view digits) -> std::optional<int32_t> {
            int32_t value = 0;
            auto [end, error]
                = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (digits.empty() || error != std::errc {} || end != digits.data() + digits.size()
                || value < 1)
                return std::nullopt;
            return value;
        };
        auto w = part(std::string_view(text).substr(0, by));
        auto h = part(std::string_view(text).substr(by + 1));
        if (!w || !h)
            return std::nullopt;
        return std::pair { *w, *h };
    }

    // The choices of --interpolate, in the sampling library's order.
    struct TNamedInterpolation {
        const char* Name;
        TInterpolation Mode;
    };
    constexpr TNamedInterpolation Interpolations[] = {
        { "nearest", TInterpolation::Nearest },
        { "bilinear", TInterpolation::Bilinear },
        { "bicubic", TInterpolation::Bicubic },
        { "bspline", TInterpolation::BSpline },
    };
    struct TNamedOutside {
        const char* Name;
        TOutside Mode;
    };
    constexpr TNamedOutside Outsides[] = {
        { "black", TOutside::Black },
        { "edge", TOutside::Edge },
        { "transparent", TOutside::Transparent },
    };

    // A decimal clamped as ClampGiven clamps a whole number, with the same warning in the decimal
    // form.
    double ClampReal(
        TCommandRun& run, std::string_view option, double given, int32_t MinValue, int32_t MaxValue)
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
            run.Warn(msg::ValueClampedReal(option, given, used));
        return used;
    }

    // A given number, clamped in its own kind.
    double ClampNumber(
        TCommandRun& run, std::string_view option, const TNumber& given, const TSpinSetting& range)
    {
        if (given.Whole)
            return ClampGiven(run, option, given.Integer, range.MinValue, range.MaxValue);
        return ClampReal(run, option, given.Value, range.MinValue, range.MaxValue);
    }

    struct TArguments {
        bool Verbose = false;
        bool Quiet = false;
        std::string Tiff;
        std::string Output;
        std::string Report;
        bool Plain = false;
        std::string Centre, Inner, Outer;
        int64_t Height = DefaultStripHeight, Width = DefaultStripWidth;
        bool NoRound = false, NoRotate = false;
        // The sampling library's options; each at its default leaves the job classic.
        std::string Interpolate = "nearest";
        bool Antialias = false;
        std::string Outside = "black";
        double StartAngle = 0;
        bool Clockwise = false;
        double Arc = 360;
        // Where the ring's centre and radii come from before the given options: a ring file, or
        // the detection on each source.
        std::string RingFile;
        bool Auto = false;
        // rewrap and where.
        std::string Strip;
        std::string Size;
        std::string From;
        std::string ToStrip, ToSource;
        // unwrap's positional files: TIFF OUT, or with -o DIR the sources of a batch.
        std::vector<std::string> Files;
        std::string OutputDir;
        int Jobs = 1;
        // Every command exactly as the classic program ran it; else the full decoders take what
        // the classic path cannot do.
        bool Classic = false;
        int Page = 1; // from 1
        std::string Compress = "none";
        // Threads and memory of the classic fast paths; a batch gives each job its share.
        TFastPathSettings FastPath;
    };

    // Which of the ring and sampling options were given.
    struct TGiven {
        bool Centre = false, Inner = false, Outer = false;
        bool StartAngle = false, Arc = false, Clockwise = false;
        bool Interpolate = false, Antialias = false, Outside = false;
        bool Height = false, Width = false, NoRotate = false;
    };

    TInterpolation InterpolationOf(const std::string& name)
    {
        for (const TNamedInterpolation& i : Interpolations)
            if (name == i.Name)
                return i.Mode;
        return TInterpolation::Nearest;
    }
    TOutside OutsideOf(const std::string& name)
    {
        for (const TNamedOutside& o : Outsides)
            if (name == o.Name)
                return o.Mode;
        return TOutside::Black;
    }

    // The given orientation and sampling options over Ring's and Sampling's own.
    void ApplyGiven(
        const TArguments& a, const TGiven& given, TRingGeometry& ring, TSamplingOptions& sampling)
    {
        if (given.StartAngle)
            ring.StartAngle = a.StartAngle;
        if (given.Clockwise)
            ring.Clockwise = true;
        if (given.Arc)
            ring.Arc = a.Arc;
        if (given.Interpolate)
            sampling.Interpolation = InterpolationOf(a.Interpolate);
        if (given.Antialias)
            sampling.Antialias = true;
        if (given.Outside)
            sampling.Outside = OutsideOf(a.Outside);
    }

    // The decoded blocks that an unwrap keeps. Its bands follow the rows of storage blocks, so a
    // block is read for one band only (and, with a sampling margin, for its neighbour): the cache
    // need not hold the ring's whole reach, and a small one bounds the memory of a large source
    // and lets the blocks' memory be used again.
    constexpr int64_t UnwrapCacheBytes = int64_t(32) << 20;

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

    int Report(const TArguments& a, std::ostream& out, TCommandRun& run, bool toFile)
    {
        return run.Run([&] {
            std::string text;
            if (toFile) {
                if (WriteTagReport(a.Tiff, a.Report, &text, TReportName::Chosen))
                    return int { CliOk };
                return run.Refuse(FirstLine(text));
            }
            bool listed = WriteTagReportText(a.Tiff, text);
            errno = 0;
            out << text;
            out.flush();
            CheckWritten(out);
            return listed ? int { CliOk } : run.Refuse(FirstLine(text));
        });
    }

    int ClassicInfo(const TArguments& a, std::ostream& out, TCommandRun& run)
    {
        {
            TTiffFile tiff(a.Tiff, false);
            int16_t result = tiff.ReadHeader();
            errno = 0;
            out << "result: " << result << '\n'
                << "width: " << tiff.Width << '\n'
                << "height: " << tiff.Height << '\n'
                << "kind: " << KindName(tiff.Kind) << '\n'
                << "strips: " << tiff.StripCount << '\n'
                << "rows-per-strip: " << tiff.RowsPerStrip << '\n';
            out.flush();
            CheckWritten(out);
            return result == 0 ? int { CliOk } : run.Refuse(msg::CannotProcess(result));
        }
    }

    // info: the classic reader's lines for every file that it accepts, followed by "decoder: full"
    // when its strips are beyond the classic reader and the full decoders read it; for a file that
    // only the full decoders read (or another page than the first), what they found.
    int Info(const TArguments& a, std::ostream& out, TCommandRun& run)
    {
        return run.Run([&] {
            if (a.Classic)
                return ClassicInfo(a, out, run);
            const fullpath::TClassicHeader header = fullpath::ReadClassicHeader(a.Tiff);
            fullpath::TLazySource full(a.Tiff, a.Page - 1);
            if (a.Page == 1 && header.Accepted()) {
                int status = ClassicInfo(a, out, run);
                if ((header.Kind == ikRgb || header.Kind == ikGrey)
                    && !fullpath::ClassicTakesFile(header) && full.Get()) {
                    errno = 0;
                    out << "decoder: full\n";
                    out.flush();
                    CheckWritten(out);
                }
                return status;
            }
            codecs::TImageSource* source = full.Get();
            if (!source)
                return a.Page == 1 ? ClassicInfo(a, out, run) : run.Refuse(full.Refusal());
            const codecs::TImageInfo& i = source->Info();
            errno = 0;
            out << "result: 0\n"
                << "width: " << i.Width << '\n'
                << "height: " << i.Height << '\n'
                << "kind: " << (i.Channels == 3 ? "rgb" : "grey") << '\n'
                << "bits: " << i.Bits << '\n'
                << "decoder: full\n";
            out.flush();
            CheckWritten(out);
            return int { CliOk };
        });
    }

    int ClassicPpm(const TArguments& a, TCommandRun& run, TStatusOutput& status)
    {
        {
            if (status.DrawsBar()) {
                // The bar's total: the strips (or pseudo-strips) that the conversion reports.
                try {
                    TTiffFile tiff(a.Tiff, false);
                    if (tiff.ReadHeader() == 0)
                        status.SetTotal(tiff.StripCount);
                } catch (...) {
                    // The conversion itself reports what is wrong with the file.
                }
            }
            ConvertToPpm(a.Tiff, a.Output, a.Plain ? ikPpmAscii : ikPpmRaw, run.Ui, a.FastPath);
            return int { CliOk };
        }
    }

    // ppm: the classic conversion for an RGB file whose strips it copies; the full decoders for
    // every other file they read (grey, 16 bits, compressed, PNG, JPEG, ...), or after the classic
    // conversion met a limit of its own; the classic refusal for a file that neither reads.
    int Ppm(const TArguments& a, TCommandRun& run, TStatusOutput& status)
    {
        return run.Run([&] {
            if (a.Classic)
                return ClassicPpm(a, run, status);
            const TImageKind variant = a.Plain ? ikPpmAscii : ikPpmRaw;
            fullpath::TLazySource full(a.Tiff, a.Page - 1);
            if (a.Page == 1
                && fullpath::ClassicTakesPpm(fullpath::ReadClassicHeader(a.Tiff), variant)) {
                try {
                    return ClassicPpm(a, run, status);
                } catch (const TLimitFault& fault) {
                    if (fault.Limit() == TLimit::None || !full.Get())
                        throw;
                }
            } else if (!full.Get()) {
                return a.Page == 1 ? ClassicPpm(a, run, status) : run.Refuse(full.Refusal());
            }
            const codecs::TImageInfo& i = full.Get()->Info();
            status.SetTotal(
                int(std::min<int64_t>(fullpath::PpmPieces(i.Width, i.Height), INT32_MAX)));
            fullpath::ConvertToPpmFull(*full.Get(), a.Tiff, a.Output, variant, run.Ui);
            return int { CliOk };
        });
    }

    // The ring's centre and radii for a source of width x height: the image window's defaults, or
    // Base, then each given option over its part, every value clamped to the window's ranges with
    // a warning for each that the clamping changes.
    TRingValues ResolveRing(const TArguments& a, TCommandRun& run, int32_t width, int32_t height,
        const TGiven& given, const TRingBase* base)
    {
        const TRingDefaults ring = fullpath::FullDefaultRing(width, height);
        TRingValues v { double(ring.X.Value), double(ring.Y.Value), double(ring.Inner.Value),
            double(ring.Outer.Value) };
        if (base) {
            v = base->Ring;
            if (!base->Name.empty()) {
                v.X = ClampReal(
                    run, base->Name + " centre X", v.X, ring.X.MinValue, ring.X.MaxValue);
                v.Y = ClampReal(
                    run, base->Name + " centre Y", v.Y, ring.Y.MinValue, ring.Y.MaxValue);
                v.Inner = ClampReal(
                    run, base->Name + " inner", v.Inner, ring.Inner.MinValue, ring.Inner.MaxValue);
                v.Outer = ClampReal(
                    run, base->Name + " outer", v.Outer, ring.Outer.MinValue, ring.Outer.MaxValue);
            }
        }
        if (given.Centre) {
            auto centre = ParseCentre(a.Centre, a.Classic);
            v.X = ClampNumber(run, "--centre X", centre->first, ring.X);
            v.Y = ClampNumber(run, "--centre Y", centre->second, ring.Y);
        }
        if (given.Inner)
            v.Inner = ClampNumber(run, "--inner", *ParseNumber(a.Inner, a.Classic), ring.Inner);
        if (given.Outer)
            v.Outer = ClampNumber(run, "--outer", *ParseNumber(a.Outer, a.Classic), ring.Outer);
        return v;
    }

    // The strip's size from the options, clamped as the save-options dialog clamps them.
    void ResolveSize(const TArguments& a, TCommandRun& run, TJob& job)
    {
        job.Height = static_cast<int16_t>(
            ClampGiven(run, "--height", a.Height, StripHeightMin, StripHeightMax));
        job.Width = static_cast<int16_t>(
            ClampGiven(run, "--width", a.Width, StripWidthMin, StripWidthMax));
        job.Round = !a.NoRound;
        job.Rotate = !a.NoRotate;
    }

    // The ring and the strip from the options, with the image window's defaults and limits for a
    // source of width x height; a warning for each given value that the clamping changes.
    TJob PrepareJob(const TArguments& a, TCommandRun& run, int32_t width, int32_t height,
        const TGiven& given, const TRingBase* base = nullptr)
    {
        TJob job;
        const TRingValues v = ResolveRing(a, run, width, height, given, base);
        ResolveSize(a, run, job);
        TRingGeometry& ring = job.Description.Ring;
        ring.CentreX = v.X;
        ring.CentreY = v.Y;
        ring.Inner = v.Inner;
        ring.Outer = v.Outer;
        ApplyGiven(a, given, ring, job.Description.Sampling);
        job.Description.SourceName = std::filesystem::path(a.Tiff).filename().string();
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

    // The status line's total: the rows of the strip as written.
    void SetRowTotal(TStatusOutput& status, const TJob& job)
    {
        if (status.DrawsBar()) {
            int16_t rows = job.Rotate ? job.Width : job.Height;
            if (job.Round)
                RoundToMultiple(rows, job.Rotate ? 96 : 4);
            status.SetTotal(rows);
        }
    }

    // The classic save of a job, with its refusal of a strip that it cannot write.
    int ClassicSave(
        const TArguments& a, TCommandRun& run, TStatusOutput& status, TImageKind kind, TJob job)
    {
        {
            int16_t stripHeight = job.Height, stripWidth = job.Width;
            bool round = job.Round, rotate = job.Rotate;
            TUnwrapGeometry& geometry = job.Geometry;
            // A save that cannot succeed is refused before its output is touched.
            if (std::string_view refusal = RefuseKnownSaveFailure(kind, stripWidth, round, rotate);
                !refusal.empty())
                return run.Refuse(refusal);
            SetRowTotal(status, job);
            ConvertUnwrapped(geometry, a.Tiff, a.Output, stripHeight, stripWidth, round, rotate,
                run.Ui, a.FastPath);
            return int { CliOk };
        }
    }

    // unwrap as the classic program ran it.
    int ClassicUnwrap(
        const TArguments& a, TCommandRun& run, TStatusOutput& status, const TGiven& given)
    {
        // The image window's defaults and limits for this file.
        int16_t width = 0, height = 0;
        TImageKind kind = ikPpmAscii;
        {
            TTiffFile tiff(a.Tiff, false);
            int16_t tag = tiff.ReadHeader();
            if (tag != 0)
                return run.Refuse(msg::CannotProcess(tag));
            width = tiff.Width;
            height = tiff.Height;
            kind = tiff.Kind;
        }
        return ClassicSave(a, run, status, kind, PrepareJob(a, run, width, height, given));
    }

    // The ring that --ring or --auto gives for a source of width x height: true, or false with
    // the refusal that ends the file's command (a text that is no ring file, no ring found).
    bool ReadBaseRing(const TArguments& a, int32_t width, int32_t height,
        std::optional<TRingBase>& base, std::string& refusal)
    {
        if (!a.RingFile.empty()) {
            TRelativeRing relative;
            if (!ReadRingFile(a.RingFile, relative, refusal))
                return false;
            const TPixelRing ring = FromRelativeRing(relative, width, height);
            base = TRingBase { { ring.CentreX, ring.CentreY, ring.Inner, ring.Outer }, "--ring" };
        } else if (a.Auto) {
            const TRingDetection found = DetectFileRing(a.Tiff, a.Page - 1, false);
            if (!found.Found) {
                refusal = found.Refusal;
                return false;
            }
            base = TRingBase { { found.CentreX, found.CentreY, found.Inner, found.Outer },
                "--auto" };
        }
        return true;
    }

    // The save through the sampling library.
    int SampledSave(const TArguments& a, TCommandRun& run, TStatusOutput& status,
        codecs::TImageSource& source, const TJob& job, codecs::TTiffCompression compression)
    {
        SetRowTotal(status, job);
        fullpath::TSampledOptions options;
        options.Compression = compression;
        options.Threads = a.FastPath.Threads;
        fullpath::SaveSampledStrip(source, a.Tiff, job.Description, a.Output, job.Height, job.Width,
            job.Round, job.Rotate, options, run.Ui);
        return int { CliOk };
    }

    // unwrap: the classic save for every job that it does whole (the same bytes, its own texts);
    // the full decoders and writers for the others, and after the classic save met a limit of its
    // own; the sampling library for a job with a decimal value or one of its options; the classic
    // refusal for a file that neither path reads.
    int Unwrap(const TArguments& a, TCommandRun& run, TStatusOutput& status, const TGiven& given)
    {
        return run.Run([&] {
            if (a.Classic)
                return ClassicUnwrap(a, run, status, given);
            fullpath::TFullSaveOptions options;
            options.Compression = a.Compress == "lzw" ? codecs::TTiffCompression::Lzw
                : a.Compress == "deflate"             ? codecs::TTiffCompression::Deflate
                                                      : codecs::TTiffCompression::None;
            const bool fullOutput
                = fullpath::StripFileKindOf(a.Output) == fullpath::TStripFileKind::Png
                || options.Compression != codecs::TTiffCompression::None;
            const fullpath::TClassicHeader header = fullpath::ReadClassicHeader(a.Tiff);
            const bool classicFile = a.Page == 1 && fullpath::ClassicTakesFile(header);
            fullpath::TLazySource full(a.Tiff, a.Page - 1, UnwrapCacheBytes);
            if (!classicFile && !full.Get())
                return a.Page == 1 ? ClassicUnwrap(a, run, status, given)
                                   : run.Refuse(full.Refusal());

            const int32_t width = classicFile ? header.Width : full.Get()->Info().Width;
            const int32_t height = classicFile ? header.Height : full.Get()->Info().Height;
            std::optional<TRingBase> base;
            std::string refusal;
            if (!ReadBaseRing(a, width, height, base, refusal))
                return run.Refuse(refusal);
            const TJob job = PrepareJob(a, run, width, height, given, base ? &*base : nullptr);
            if (job.Sampled) {
                if (!full.Get())
                    return run.Refuse(full.Refusal());
                return SampledSave(a, run, status, *full.Get(), job, options.Compression);
            }
            if (classicFile && !fullOutput
                && fullpath::ClassicTakesJob(
                    header, job.Geometry, job.Height, job.Width, job.Round, job.Rotate)) {
                try {
                    return ClassicSave(a, run, status, header.Kind, job);
                } catch (const TLimitFault& fault) {
                    if (fault.Limit() == TLimit::None || !full.Get())
                        throw;
                }
            }
            if (!full.Get())
                return fullOutput ? run.Refuse(full.Refusal())
                                  : ClassicSave(a, run, status, header.Kind, job);
            SetRowTotal(status, job);
            TUnwrapGeometry geometry = job.Geometry;
            fullpath::SaveFullStrip(*full.Get(), a.Tiff, geometry, a.Output, job.Height, job.Width,
                job.Round, job.Rotate, options, run.Ui);
            return int { CliOk };
        });
    }

    // The ring of a strip: the description that it carries (and then its source's size), or
    // the options over the defaults of a source of --size; the given options over either.
    // Rows and Columns: the description's, or the strip's own when known (StripWidth > 0), else
    // those of --width and --height as unwrap rounds them. False with the refusal when there is
    // no ring to be had.
    bool StripRing(const TArguments& a, TCommandRun& run, const TGiven& given,
        const std::string& descriptionText, int32_t stripWidth, int32_t stripHeight,
        TStripDescription& d, std::string& refusal)
    {
        const bool described
            = !descriptionText.empty() && ParseStripDescription(descriptionText, d);
        if (!a.Size.empty()) {
            auto size = ParseSize(a.Size);
            d.SourceWidth = size->first;
            d.SourceHeight = size->second;
        } else if (!described) {
            refusal = msg::RewrapNoDescription;
            return false;
        }
        std::optional<TRingBase> base;
        if (!a.RingFile.empty()) {
            TRelativeRing relative;
            if (!ReadRingFile(a.RingFile, relative, refusal))
                return false;
            const TPixelRing ring = FromRelativeRing(relative, d.SourceWidth, d.SourceHeight);
            base = TRingBase { { ring.CentreX, ring.CentreY, ring.Inner, ring.Outer }, "--ring" };
        } else if (described) {
            base = TRingBase { { d.Ring.CentreX, d.Ring.CentreY, d.Ring.Inner, d.Ring.Outer }, "" };
        }
        const TRingValues v
            = ResolveRing(a, run, d.SourceWidth, d.SourceHeight, given, base ? &*base : nullptr);
        d.Ring.CentreX = v.X;
        d.Ring.CentreY = v.Y;
        d.Ring.Inner = v.Inner;
        d.Ring.Outer = v.Outer;
        if (given.NoRotate || !described)
            d.Sampling.Rotate = !a.NoRotate;
        if (stripWidth > 0 && !described) {
            d.Ring.Rows = d.Sampling.Rotate ? stripWidth : stripHeight;
            d.Ring.Columns = d.Sampling.Rotate ? stripHeight : stripWidth;
        } else if (!described || given.Height || given.Width) {
            TJob job;
            ResolveSize(a, run, job);
            if (job.Round) {
                RoundToMultiple(job.Width, 96);
                RoundToMultiple(job.Height, 4);
            }
            if (!described || given.Height)
                d.Ring.Rows = job.Height;
            if (!described || given.Width)
                d.Ring.Columns = job.Width;
        }
        ApplyGiven(a, given, d.Ring, d.Sampling);
        if (!ValidRing(d.Ring) || d.SourceWidth < 1 || d.SourceHeight < 1) {
            refusal = d.Ring.Rows < 1 || d.Ring.Columns < 1 ? msg::StripSizeZero
                                                            : msg::StripDescriptionBad;
            return false;
        }
        return true;
    }

    // rewrap: a strip mapped back onto a ring image of its source's size.
    int Rewrap(const TArguments& a, TCommandRun& run, const TGiven& given)
    {
        return run.Run([&] {
            fullpath::TLazySource strip(a.Strip, 0);
            if (!strip.Get())
                return run.Refuse(strip.Refusal());
            const codecs::TImageInfo& info = strip.Get()->Info();
            TStripDescription d;
            std::string refusal;
            if (!StripRing(a, run, given, codecs::ReadStripDescription(a.Strip), info.Width,
                    info.Height, d, refusal))
                return run.Refuse(refusal);
            fullpath::TSampledOptions options;
            options.Compression = a.Compress == "lzw" ? codecs::TTiffCompression::Lzw
                : a.Compress == "deflate"             ? codecs::TTiffCompression::Deflate
                                                      : codecs::TTiffCompression::None;
            options.Threads = a.FastPath.Threads;
            fullpath::SaveRewrap(*strip.Get(), a.Strip, d, a.Output, options, run.Ui);
            return int { CliOk };
        });
    }

    // A number as the shortest text that reads back as the same double.
    std::string Exact(double value)
    {
        char text[32];
        auto [end, error] = std::to_chars(text, text + sizeof text, value);
        return std::string(text, error == std::errc {} ? end : text);
    }

    // where: a point of the source on the strip, or a point of the strip on the source.
    int Where(const TArguments& a, std::ostream& out, TCommandRun& run, const TGiven& given)
    {
        return run.Run([&] {
            TStripDescription d;
            std::string refusal;
            const std::string text = a.From.empty() ? "" : codecs::ReadStripDescription(a.From);
            if (!StripRing(a, run, given, text, 0, 0, d, refusal))
                return run.Refuse(refusal);
            const TRingMapping mapping(d.Ring);
            std::string line;
            if (!a.ToStrip.empty()) {
                const size_t comma = a.ToStrip.find(',');
                const double x = *ParseDecimal(std::string_view(a.ToStrip).substr(0, comma));
                const double y = *ParseDecimal(std::string_view(a.ToStrip).substr(comma + 1));
                double column = 0, row = 0;
                if (!mapping.ToStrip(x, y, column, row))
                    return run.Refuse(msg::WhereAtCentre);
                line = "strip: " + Exact(column) + "," + Exact(row);
            } else {
                const size_t comma = a.ToSource.find(',');
                const double column = *ParseDecimal(std::string_view(a.ToSource).substr(0, comma));
                const double row = *ParseDecimal(std::string_view(a.ToSource).substr(comma + 1));
                double x = 0, y = 0;
                mapping.ToSource(column, row, x, y);
                line = "source: " + Exact(x) + "," + Exact(y);
            }
            errno = 0;
            out << line << '\n';
            out.flush();
            CheckWritten(out);
            return int { CliOk };
        });
    }

} // namespace

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
    const TCliOptions& options)
{
    TArguments a;
    CLI::App app { "Unwraps a ring of a TIFF image into a rectangular strip, lists TIFF tags and "
                   "converts RGB TIFF files to PPM.",
        "anulex-cli" };
    app.set_version_flag("--version", std::string("anulex-cli ") + ANULEX_VERSION,
        "Print the program's version and exit");
    app.set_help_flag("-h,--help", "Print this help (for a command: its options) and exit");
    app.require_subcommand(1);
    auto* verbose = app.add_flag("-v,--verbose", a.Verbose,
        "Print every status-line text of the command on stderr, one a line (no progress bar)");
    app.add_flag("-q,--quiet", a.Quiet, "Print neither status lines nor the progress bar")
        ->excludes(verbose);
    app.add_flag("--classic", a.Classic,
        "Run the command exactly as the classic program did: its TIFF subset only, with its "
        "refusals, limits and texts (a command takes it too)");
    auto addPage = [&a](CLI::App* command) {
        command
            ->add_option("--page", a.Page,
                "The page (image) of a multi-page TIFF to read, from 1 (default 1; full decoders)")
            ->check(CLI::Range(1, 65536))
            ->type_name("N");
    };
    app.footer("A progress bar is drawn on stderr when it is a terminal.\n"
               "Exit status: 0 success; 1 the file was refused (an \"ERROR: \" message); 2 a "
               "fault\n(such as \"Read beyond end of file\" or \"Range check error\"); 64 a usage "
               "error.\nThe last line on stderr is \"anulex-cli: \" and the message.");

    auto* report
        = app.add_subcommand("report", "Write the tag report of a TIFF file")->fallthrough();
    report->add_option("TIFF", a.Tiff, "The TIFF file (- for standard input)")->required();
    auto* reportFile = report->add_option("-o,--output", a.Report,
        "Write the report into this file (CR LF line ends) instead of stdout");

    auto* info = app.add_subcommand("info",
                        "Print what the TIFF reader finds in a file, one "
                        "key: value a line (result, width, height, kind, "
                        "strips, rows-per-strip)")
                     ->fallthrough();
    info->add_option("TIFF", a.Tiff, "The TIFF file (- for standard input)")->required();
    addPage(info);

    auto* ppm
        = app.add_subcommand("ppm", "Convert an RGB TIFF file into a PPM file")->fallthrough();
    ppm->add_flag("--plain", a.Plain, "Write plain P3 (decimal text) instead of raw P6");
    ppm->add_option("TIFF", a.Tiff, "The RGB TIFF file (- for standard input)")->required();
    ppm->add_option("PPM", a.Output, "The PPM file to write")->required();
    addPage(ppm);

    TDetectArguments detectArguments;
    auto* detect = AddDetectCommand(app, detectArguments);

    auto* unwrap = app.add_subcommand("unwrap",
                          "Unwrap the ring of a TIFF file into a strip and "
                          "save it as a TIFF file")
                       ->fallthrough();
    unwrap
        ->add_option("FILES", a.Files,
            "TIFF OUT: the source TIFF file (RGB or greyscale; - for standard input) and the TIFF "
            "file to write; with -o DIR, one or more source TIFF files")
        ->required()
        ->type_name("FILE");
    auto* outputDir = unwrap
                          ->add_option("-o,--output-dir", a.OutputDir,
                              "Unwrap every source into DIR (made when missing) as <source "
                              "stem>.strip.tif, never over "
                              "a source; a failing file is reported and the others go on")
                          ->type_name("DIR");
    unwrap
        ->add_option("-j,--jobs", a.Jobs,
            "With -o: unwrap up to N files at once (default 1; 0: one per processor, at most 8)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                int value = -1;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                bool whole = !text.empty() && error == std::errc {}
                    && end == text.data() + text.size() && value >= 0 && value <= 1024;
                return whole ? std::string() : std::string(msg::JobsNotInRange);
            },
            ""))
        ->type_name("N")
        ->needs(outputDir);
    // The ring, orientation and sampling options, which unwrap, rewrap and where share; each
    // command keeps the options it was given.
    struct TOptionSet {
        CLI::Option *Centre = nullptr, *Inner = nullptr, *Outer = nullptr;
        CLI::Option *StartAngle = nullptr, *Clockwise = nullptr, *Arc = nullptr;
        CLI::Option *Interpolate = nullptr, *Antialias = nullptr, *Outside = nullptr;
        CLI::Option *Height = nullptr, *Width = nullptr, *NoRotate = nullptr;
        CLI::Option *Ring = nullptr, *Auto = nullptr, *Compress = nullptr;
    };
    auto addRing = [&a](CLI::App* command, TOptionSet& set) {
        set.Centre = command
                         ->add_option("--centre,--center", a.Centre,
                             "Centre of the ring as X,Y in source pixels, decimals allowed "
                             "(default: the image's "
                             "middle, W/2,H/2); clamped to 1..W and 1..H")
                         ->type_name("X,Y");
        set.Inner = command
                        ->add_option("--inner", a.Inner,
                            "Inner radius in source pixels, decimals allowed (default: "
                            "((W+H)/2)/4); clamped to "
                            "10..(W+H)/2")
                        ->type_name("R");
        set.Outer = command
                        ->add_option("--outer", a.Outer,
                            "Outer radius in source pixels, decimals allowed (default: "
                            "((W+H)/2)/2); clamped to "
                            "50..(W+H)/2")
                        ->type_name("R");
        set.Ring = command
                       ->add_option("--ring", a.RingFile,
                           "Take the centre and radii from a ring file (JSON, relative to the "
                           "image's size); --centre, --inner and --outer override its parts")
                       ->type_name("FILE");
        set.StartAngle
            = command
                  ->add_option("--start-angle", a.StartAngle,
                      "Angle of the strip's first column in degrees, 0 straight down, "
                      "growing counter-clockwise on the screen (default: the classic "
                      "column 1, one step past straight down)")
                  ->check(CLI::Validator(
                      [](const std::string& text) {
                          auto value = ParseDecimal(text);
                          return value ? std::string() : std::string(msg::AngleNotFinite);
                      },
                      ""))
                  ->type_name("DEG");
        set.Clockwise = command->add_flag("--clockwise", a.Clockwise,
            "Run the strip's columns clockwise on the screen (default counter-clockwise)");
        set.Arc = command
                      ->add_option("--arc", a.Arc,
                          "Unwrap only this many degrees of the ring from the start angle "
                          "(default 360)")
                      ->check(CLI::Validator(
                          [](const std::string& text) {
                              auto value = ParseDecimal(text);
                              return value && *value > 0 && *value <= 360
                                  ? std::string()
                                  : std::string(msg::ArcNotInRange);
                          },
                          ""))
                      ->type_name("DEG");
    };
    auto addSampling = [&a](CLI::App* command, TOptionSet& set) {
        std::vector<std::string> interpolations, outsides;
        for (const TNamedInterpolation& i : Interpolations)
            interpolations.emplace_back(i.Name);
        for (const TNamedOutside& o : Outsides)
            outsides.emplace_back(o.Name);
        set.Interpolate
            = command
                  ->add_option("--interpolate", a.Interpolate,
                      "Sampling of the source: nearest (default, the classic pixels), bilinear, "
                      "bicubic (Keys cubic, a = -0.5) or bspline (cubic B-spline, prefiltered)")
                  ->check(CLI::IsMember(interpolations))
                  ->type_name("MODE");
        set.Antialias = command->add_flag("--antialias", a.Antialias,
            "Average each strip pixel over its footprint in the source (many samples where the "
            "ring is squeezed, one where it is stretched)");
        set.Outside = command
                          ->add_option("--outside", a.Outside,
                              "What lies outside the picture: black (default), edge (the "
                              "nearest edge pixel) or transparent (an alpha channel, 0 there)")
                          ->check(CLI::IsMember(outsides))
                          ->type_name("MODE");
        set.Compress = command
                           ->add_option("--compress", a.Compress,
                               "Compression of a TIFF written through libtiff: none (default), "
                               "lzw or deflate")
                           ->check(CLI::IsMember({ "none", "lzw", "deflate" }))
                           ->type_name("C");
    };
    auto addSize = [&a](CLI::App* command, TOptionSet& set) {
        set.Height = command->add_option("--height", a.Height,
            "Strip height: rows from the inner to the outer circle (default 76); clamped to "
            "1..1000");
        set.Width = command->add_option("--width", a.Width,
            "Strip width: columns around the ring (default 384); clamped to 1..6000");
        command->add_flag("--no-round", a.NoRound,
            "Do not round the width to a multiple of 96 and the height to a multiple of 4");
    };
    auto addNoRotate = [&a](CLI::App* command, TOptionSet& set, const char* help) {
        set.NoRotate = command->add_flag("--no-rotate", a.NoRotate, help);
    };

    TOptionSet unwrapSet, rewrapSet, whereSet;
    addRing(unwrap, unwrapSet);
    addSize(unwrap, unwrapSet);
    addNoRotate(unwrap, unwrapSet,
        "Do not rotate the strip by 90 degrees counter-clockwise (rotated, the output is "
        "height pixels wide and width pixels high)");
    addSampling(unwrap, unwrapSet);
    unwrapSet.Auto = unwrap->add_flag("--auto", a.Auto,
        "Find the ring in each source (as detect does); --centre, --inner and --outer override "
        "its parts; a source without a ring that stands out is refused");
    unwrapSet.Auto->excludes(unwrapSet.Ring);
    auto* compress = unwrapSet.Compress;
    addPage(unwrap);

    auto* rewrap = app.add_subcommand("rewrap",
                          "Map a strip back onto a ring image of its source's size, with the "
                          "ring and sampling that the strip carries, or those given")
                       ->fallthrough();
    rewrap->add_option("STRIP", a.Strip, "The strip (TIFF or PNG; - for standard input)")
        ->required();
    rewrap->add_option("OUT", a.Output, "The ring image to write (.tif, .tiff or .png)")
        ->required();
    rewrap
        ->add_option("--size", a.Size,
            "The source's size, for a strip that carries no ring (or to override it)")
        ->type_name("WxH");
    addRing(rewrap, rewrapSet);
    addNoRotate(rewrap, rewrapSet,
        "The strip is not rotated (columns around the ring run across it), for a strip that "
        "carries no ring");
    addSampling(rewrap, rewrapSet);

    auto* where = app.add_subcommand("where",
                         "Convert a point of the source to the strip, or of the strip to the "
                         "source; prints \"strip: COL,ROW\" or \"source: X,Y\"")
                      ->fallthrough();
    auto* toStrip = where
                        ->add_option("--to-strip", a.ToStrip,
                            "The source position X,Y (columns and rows from 1, pixel centres "
                            "at whole numbers) to convert")
                        ->type_name("X,Y");
    where
        ->add_option("--to-source", a.ToSource,
            "The strip position COL,ROW (columns around the ring, rows from the inner "
            "circle, from 1) to convert")
        ->type_name("COL,ROW")
        ->excludes(toStrip);
    where->add_option("--from", a.From, "Take the ring from the description that a strip carries")
        ->type_name("STRIP");
    where->add_option("--size", a.Size, "The source's size, without --from (or to override it)")
        ->type_name("WxH");
    addRing(where, whereSet);
    addSize(where, whereSet);

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        const TOptionSet* set = unwrap->parsed() ? &unwrapSet
            : rewrap->parsed()                   ? &rewrapSet
            : where->parsed()                    ? &whereSet
                                                 : nullptr;
        auto given = [](CLI::Option* option) { return option != nullptr && option->count() > 0; };
        if (set) {
            // The classic options' own conversion error for what is no number (or, with
            // --classic, no whole number).
            if (given(set->Inner) && !ParseNumber(a.Inner, a.Classic))
                throw CLI::ConversionError("--inner", std::vector<std::string> { a.Inner });
            if (given(set->Outer) && !ParseNumber(a.Outer, a.Classic))
                throw CLI::ConversionError("--outer", std::vector<std::string> { a.Outer });
            if (given(set->Centre) && !ParseCentre(a.Centre, a.Classic))
                throw CLI::ValidationError(
                    std::string(a.Classic ? msg::CentreNotAPair : msg::CentreNotNumbers));
        }
        if (a.Classic && unwrap->parsed()) {
            const std::pair<bool, const char*> sampling[] = {
                { a.Interpolate != "nearest", "--interpolate" },
                { a.Antialias, "--antialias" },
                { given(unwrapSet.StartAngle), "--start-angle" },
                { a.Clockwise, "--clockwise" },
                { a.Arc != 360, "--arc" },
                { a.Outside != "black", "--outside" },
                { given(unwrapSet.Ring), "--ring" },
                { a.Auto, "--auto" },
            };
            for (const auto& [used, name] : sampling)
                if (used)
                    throw CLI::ValidationError(name, std::string(msg::SamplingNeedsFullPath));
        }
        if (!a.Size.empty() && !ParseSize(a.Size))
            throw CLI::ValidationError(std::string(msg::SizeNotAPair));
        if (where->parsed()) {
            if (a.ToStrip.empty() && a.ToSource.empty())
                throw CLI::ValidationError(std::string(msg::WhereNeedsPoint));
            const std::string& point = a.ToStrip.empty() ? a.ToSource : a.ToStrip;
            const size_t comma = point.find(',');
            if (comma == std::string::npos
                || !ParseDecimal(std::string_view(point).substr(0, comma))
                || !ParseDecimal(std::string_view(point).substr(comma + 1)))
                throw CLI::ValidationError(a.ToStrip.empty() ? "--to-source" : "--to-strip",
                    std::string(msg::PointNotAPair));
            if (a.From.empty() && a.Size.empty())
                throw CLI::ValidationError(std::string(msg::WhereNeedsRing));
        }
        if (a.Classic && compress->count() > 0 && a.Compress != "none")
            throw CLI::ValidationError("--compress", std::string(msg::CompressNeedsFullPath));
        if (unwrap->parsed() && outputDir->count() == 0) {
            if (a.Files.size() == 1)
                throw CLI::ValidationError(std::string(msg::UnwrapNeedsOutput));
            if (a.Files.size() != 2)
                throw CLI::ValidationError(std::string(msg::BatchNeedsOutputDir));
            a.Tiff = a.Files[0];
            a.Output = a.Files[1];
        }
        // A batch names each output after its source, which standard input has not.
        if (outputDir->count() > 0
            && std::find(a.Files.begin(), a.Files.end(), StandardInput) != a.Files.end())
            throw CLI::ValidationError(std::string(msg::BatchStandardInput));
        if (a.Tiff == StandardInput)
            a.Tiff = StandardInputName;
        if (a.Strip == StandardInput)
            a.Strip = StandardInputName;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // --help and --version. The top-level help lists every command with its options.
            errno = 0;
            if (e.get_name() == "CallForHelp" && app.get_subcommands().empty())
                out << app.help("", CLI::AppFormatMode::All);
            else
                app.exit(e, out, err);
            out.flush();
            try {
                CheckWritten(out);
            } catch (const TFault& fault) {
                err << Prefix << fault.what() << '\n';
                return CliFault;
            }
            return CliOk;
        }
        err << msg::UsageHint << '\n' << Prefix << e.what() << '\n';
        return CliUsage;
    }

    a.FastPath = options.FastPath;
    TStatusOutput status(
        err, a.Verbose && !a.Quiet, options.ErrIsTerminal && !a.Verbose && !a.Quiet);
    TCommandRun run(err, status);
    if (report->parsed())
        return Report(a, out, run, reportFile->count() > 0);
    if (info->parsed())
        return Info(a, out, run);
    if (ppm->parsed())
        return Ppm(a, run, status);
    if (detect->parsed())
        return RunDetect(detectArguments, a.Classic, out, err);
    auto count = [](CLI::Option* option) { return option != nullptr && option->count() > 0; };
    const TOptionSet& set = unwrap->parsed() ? unwrapSet : rewrap->parsed() ? rewrapSet : whereSet;
    const TGiven given { count(set.Centre), count(set.Inner), count(set.Outer),
        count(set.StartAngle), count(set.Arc), a.Clockwise, count(set.Interpolate), a.Antialias,
        count(set.Outside), count(set.Height), count(set.Width), count(set.NoRotate) };
    if (rewrap->parsed())
        return Rewrap(a, run, given);
    if (where->parsed())
        return Where(a, out, run, given);
    if (outputDir->count() > 0) {
        // Each file runs as the single-file command would, with its messages collected so that
        // the batch reports them under the file's name; the batch draws the one progress bar.
        auto job = [&](const std::string& source, const std::string& output,
                       const TFastPathSettings& fastPath) {
            TArguments file = a;
            file.Tiff = source;
            file.Output = output;
            file.FastPath = fastPath;
            std::ostringstream errors;
            TStatusOutput fileStatus(errors, a.Verbose && !a.Quiet, false);
            TCommandRun fileRun(errors, fileStatus);
            int code = Unwrap(file, fileRun, fileStatus, given);
            return TBatchFileResult { code, errors.str() };
        };
        return RunBatch(
            a.Files, { a.OutputDir, a.Jobs, status.DrawsBar(), options.FastPath }, job, err);
    }
    return Unwrap(a, run, status, given);
}

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return runCli(args, out, err, TCliOptions {});
}

} // namespace anulex
