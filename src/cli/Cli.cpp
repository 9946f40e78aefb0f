#include "cli/Cli.h"

#include "cli/Batch.h"
#include "cli/DetectCommand.h"
#include "cli/ProgressBar.h"

#include "core/imagefiles/Imgfiles.h"
#include "core/imagefiles/TagReport.h"
#include "core/ppm/ConvertToPpm.h"
#include "core/runtime/CommandUi.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/Geometry.h"
#include "core/unwrapping/RingDefaults.h"
#include "core/unwrapping/SaveLimits.h"
#include "fullpath/FullSave.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

    struct TArguments {
        bool Verbose = false;
        bool Quiet = false;
        std::string Tiff;
        std::string Output;
        std::string Report;
        bool Plain = false;
        std::string Centre;
        int64_t Inner = 0, Outer = 0, Height = DefaultStripHeight, Width = DefaultStripWidth;
        bool NoRound = false, NoRotate = false;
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

    // Which of unwrap's ring options were given.
    struct TGiven {
        bool Centre = false, Inner = false, Outer = false;
    };

    // The source that the full decoders opened, or why they did not: their refusal, or the fault
    // that their opening raised. Opened at the first ask only.
    class TFullSource {
    public:
        TFullSource(
            const std::string& name, int page, int64_t cacheBytes = codecs::DefaultCacheBytes)
            : Name_(name)
            , Page_(page)
            , CacheBytes_(cacheBytes)
        {
        }
        codecs::TImageSource* Get()
        {
            if (!Tried_) {
                Tried_ = true;
                try {
                    Opened_ = codecs::OpenImageSource(Name_, Page_, CacheBytes_);
                } catch (...) {
                    Fault_ = std::current_exception();
                }
            }
            return Opened_.Source.get();
        }
        // Ends the command with what kept the decoders from opening the file.
        int Refuse(TCommandRun& run) const
        {
            if (Fault_)
                std::rethrow_exception(Fault_);
            return run.Refuse(Opened_.Refusal);
        }

    private:
        std::string Name_;
        int Page_;
        int64_t CacheBytes_;
        bool Tried_ = false;
        codecs::TOpened Opened_;
        std::exception_ptr Fault_;
    };

    // The decoded blocks that an unwrap keeps. Its bands follow the rows of storage blocks, so a
    // block is read for one band only (and, with a sampling margin, for its neighbour): the cache
    // need not hold the ring's whole reach, and a small one bounds the memory of a large source
    // and lets the blocks' memory be used again.
    constexpr int64_t UnwrapCacheBytes = int64_t(32) << 20;

    // The job of one unwrap, from the options clamped as the image window clamps them for a
    // source of that size.
    struct TJob {
        TUnwrapGeometry Geometry;
        int16_t Height = 0, Width = 0;
        bool Round = true, Rotate = true;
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
            TFullSource full(a.Tiff, a.Page - 1);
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
                return a.Page == 1 ? ClassicInfo(a, out, run) : full.Refuse(run);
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
            TFullSource full(a.Tiff, a.Page - 1);
            if (a.Page == 1
                && fullpath::ClassicTakesPpm(fullpath::ReadClassicHeader(a.Tiff), variant)) {
                try {
                    return ClassicPpm(a, run, status);
                } catch (const TLimitFault& fault) {
                    if (fault.Limit() == TLimit::None || !full.Get())
                        throw;
                }
            } else if (!full.Get()) {
                return a.Page == 1 ? ClassicPpm(a, run, status) : full.Refuse(run);
            }
            const codecs::TImageInfo& i = full.Get()->Info();
            status.SetTotal(
                int(std::min<int64_t>(fullpath::PpmPieces(i.Width, i.Height), INT32_MAX)));
            fullpath::ConvertToPpmFull(*full.Get(), a.Tiff, a.Output, variant, run.Ui);
            return int { CliOk };
        });
    }

    // The ring and the strip from the options, with the image window's defaults and limits for a
    // source of width x height; a warning for each given value that the clamping changes.
    TJob PrepareJob(
        const TArguments& a, TCommandRun& run, int32_t width, int32_t height, const TGiven& given)
    {
        const bool centreGiven = given.Centre, innerGiven = given.Inner, outerGiven = given.Outer;
        {
            TRingDefaults ring = fullpath::FullDefaultRing(width, height);
            TJob job;
            TUnwrapGeometry& geometry = job.Geometry;
            geometry.CentreX = ring.X.Value;
            geometry.CentreY = ring.Y.Value;
            geometry.Inner = ring.Inner.Value;
            geometry.Outer = ring.Outer.Value;
            if (centreGiven) {
                auto centre = ParsePair(a.Centre);
                geometry.CentreX = ClampGiven(
                    run, "--centre X", centre->first, ring.X.MinValue, ring.X.MaxValue);
                geometry.CentreY = ClampGiven(
                    run, "--centre Y", centre->second, ring.Y.MinValue, ring.Y.MaxValue);
            }
            if (innerGiven)
                geometry.Inner
                    = ClampGiven(run, "--inner", a.Inner, ring.Inner.MinValue, ring.Inner.MaxValue);
            if (outerGiven)
                geometry.Outer
                    = ClampGiven(run, "--outer", a.Outer, ring.Outer.MinValue, ring.Outer.MaxValue);
            job.Height = static_cast<int16_t>(
                ClampGiven(run, "--height", a.Height, StripHeightMin, StripHeightMax));
            job.Width = static_cast<int16_t>(
                ClampGiven(run, "--width", a.Width, StripWidthMin, StripWidthMax));
            job.Round = !a.NoRound;
            job.Rotate = !a.NoRotate;
            return job;
        }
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

    // unwrap: the classic save for every job that it does whole (the same bytes, its own texts);
    // the full decoders and writers for the others, and after the classic save met a limit of its
    // own; the classic refusal for a file that neither path reads.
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
            TFullSource full(a.Tiff, a.Page - 1, UnwrapCacheBytes);
            if (!classicFile && !full.Get())
                return a.Page == 1 ? ClassicUnwrap(a, run, status, given) : full.Refuse(run);

            const TJob job = classicFile
                ? PrepareJob(a, run, header.Width, header.Height, given)
                : PrepareJob(a, run, full.Get()->Info().Width, full.Get()->Info().Height, given);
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
                return fullOutput ? full.Refuse(run)
                                  : ClassicSave(a, run, status, header.Kind, job);
            SetRowTotal(status, job);
            TUnwrapGeometry geometry = job.Geometry;
            fullpath::SaveFullStrip(*full.Get(), a.Tiff, geometry, a.Output, job.Height, job.Width,
                job.Round, job.Rotate, options, run.Ui);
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
            "With -o: unwrap up to N files at once (default 1; 0: one per processor)")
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
    auto* centre = unwrap->add_option("--centre,--center", a.Centre,
        "Centre of the ring as X,Y in source pixels (default: the image's middle, W/2,H/2); "
        "clamped to 1..W and 1..H");
    auto* inner = unwrap->add_option("--inner", a.Inner,
        "Inner radius in source pixels (default: ((W+H)/2)/4); clamped to 10..(W+H)/2");
    auto* outer = unwrap->add_option("--outer", a.Outer,
        "Outer radius in source pixels (default: ((W+H)/2)/2); clamped to 50..(W+H)/2");
    unwrap->add_option("--height", a.Height,
        "Strip height: rows from the inner to the outer circle (default 76); clamped to 1..1000");
    unwrap->add_option("--width", a.Width,
        "Strip width: columns around the ring (default 384); clamped to 1..6000");
    unwrap->add_flag("--no-round", a.NoRound,
        "Do not round the width to a multiple of 96 and the height to a multiple of 4");
    unwrap->add_flag("--no-rotate", a.NoRotate,
        "Do not rotate the strip by 90 degrees counter-clockwise (rotated, the output is "
        "height pixels wide and width pixels high)");
    auto* compress = unwrap
                         ->add_option("--compress", a.Compress,
                             "Compression of a TIFF strip written through libtiff: none "
                             "(default), lzw or deflate")
                         ->check(CLI::IsMember({ "none", "lzw", "deflate" }))
                         ->type_name("C");
    addPage(unwrap);

    try {
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        if (centre->count() > 0 && !ParsePair(a.Centre))
            throw CLI::ValidationError(std::string(msg::CentreNotAPair));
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
    const TGiven given { centre->count() > 0, inner->count() > 0, outer->count() > 0 };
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
