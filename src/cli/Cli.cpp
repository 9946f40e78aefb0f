/*
 * Turns a command line into one run of one command, an exit status, and text on two streams:
 * results on out, messages on err. runCli declares the options over a single TArguments, parses
 * the line, checks what the parser alone cannot decide, and hands the arguments to the function of
 * the parsed command. That function works inside TCommandRun::Run, which turns refusals and
 * exceptions into the closing line and the status, while TStatusOutput shows progress. The command
 * functions dereference parsed numbers without testing them, so the checks in runCli must come
 * first. With an output folder, the unwrap function becomes a job that RunBatch calls for each
 * source, possibly on several threads, with its own copy of the arguments and its own message
 * buffer.
 */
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
#include "fullpath/FullSave.h"
#include "fullpath/LazySource.h"
#include "fullpath/UnwrapJob.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

namespace anulex {

namespace {

    // RunBatch strips this same constant from each collected line and puts it back in front of the
    // source's name, so a message must begin with exactly this text to be reported without a
    // doubled prefix.
    constexpr std::string_view Prefix = msg::CliPrefix;
    // A source named "-" is standard input, read through the name that the system gives it.
    constexpr std::string_view StandardInput = "-";
    // runCli and Detect put this name in place of "-" before a command opens its source, so the
    // readers are handed an ordinary file name.
    constexpr const char* StandardInputName = "/dev/stdin";

    // Where the status texts of a command go: one a line with --verbose, a progress bar on a
    // terminal, nothing with --quiet. The bar counts the texts up to the total, and is always
    // drawn for the first, the last and "Done".
    class TStatusOutput {
    public:
        // When both verbose and bar are set, Show prints lines and draws no bar. runCli avoids the
        // combination by asking for a bar only without --verbose.
        TStatusOutput(std::ostream& err, bool verbose, bool bar)
            : Err_(err)
            , Verbose_(verbose)
            , Bar_(bar)
            , ProgressBar_(err)
        {
        }

        // Lets callers skip the work of finding a total, such as reading a header just to count
        // strips, when no bar would show it.
        bool DrawsBar() const { return Bar_; }
        // Whether any text is shown at all; when not, the command need not even make its texts.
        bool ShowsAnything() const { return Verbose_ || Bar_; }
        // To be called before the texts it counts. Until then the total is 0, which Show treats as
        // unknown, because Count_ is at least 1 when it is compared with it.
        void SetTotal(int total) { Total_ = total; }

        // Takes one status text and either prints it or moves the bar by one step; the bar uses
        // the number of texts and not their words, except for "Done".
        void Show(std::string_view text)
        {
            // Verbose lines leave Count_ alone, since no bar will read it.
            if (Verbose_) {
                Err_ << text << '\n';
                return;
            }
            if (!Bar_)
                return;
            // "Done" is recognised by its text and is not a step of its own. With a total of 4 and
            // only three texts before it, the bar shows 1, 2 and 3 of 4, and "Done" then takes it
            // to 4 of 4 instead of leaving it short.
            const bool done = text == msg::Done;
            if (!done)
                ++Count_;
            // With no total known, "Done" repeats the count reached so far. The last argument
            // forces the drawing, so that the final state is not lost to the bar's limit on how
            // often it redraws.
            ProgressBar_.Draw(
                done && Total_ > 0 ? Total_ : Count_, Total_, "", done || Count_ == Total_);
            // The bar's line is closed here, so a message printed after "Done" does not land
            // behind the bar.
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
        // 0 stands for a total that is not known.
        int Total_ = 0;
        // Texts shown on the bar so far, "Done" not included.
        int Count_ = 0;
    };

    // Runs one command of the core, and turns its refusal or fault into the exit status and the
    // final line on err.
    class TCommandRun {
    public:
        // The callbacks set here capture this, so the object must stay at its address and outlive
        // every copy of Ui, such as the one that JobUi puts into a job's settings.
        TCommandRun(std::ostream& err, TStatusOutput& status)
            : Err_(err)
            , Status_(status)
        {
            // With neither lines nor a bar wanted, ShowStatus stays empty, which is how the core
            // learns that it need not build its status texts.
            if (status.ShowsAnything())
                Ui.ShowStatus = [this](std::string_view text) { Status_.Show(text); };
            // The message is only kept here, as a copy because the view may not outlive the call.
            // Run prints it once the command has returned, so it becomes the last line on err; a
            // later message replaces an earlier one.
            Ui.ShowMessage = [this](std::string_view text) { Refusal_ = std::string(text); };
        }

        // Handed to the core by the commands; what arrives through it ends up in Status_ or
        // Refusal_.
        TCommandUi Ui;

        // Calls the command and returns its exit status. The command may report a refusal in two
        // ways: by returning Refuse(...), which prints at once, or through Ui.ShowMessage, which
        // is printed here. An exception of whatever type ends as CliFault and does not leave this
        // function.
        template <typename F> int Run(F&& command)
        {
            try {
                int status = command();
                // A kept message overrides the returned status. ClassicPpm depends on this: it
                // returns CliOk after the conversion whatever happened, and a refusal by the core
                // becomes CliRefused only at this point.
                if (!Refusal_.empty())
                    return Refuse(Refusal_);
                return status;
            } catch (...) {
                // The text and the limit are both those of the exception being handled, so they
                // have to be asked for inside this handler.
                std::string text = CurrentFaultText();
                // What would get past a limit that the fault met comes first; the fault's own
                // text stays the last line.
                std::string_view advice = LimitAdvice(CurrentFaultLimit());
                // An open bar has no line end yet; without this call the message would be appended
                // to the bar.
                Status_.EndLine();
                if (!advice.empty())
                    Err_ << Prefix << advice << '\n';
                Err_ << Prefix << text << '\n';
                return CliFault;
            }
        }

        // Prints the refusal and returns its status, so that a command can write "return
        // run.Refuse(...)". Refusal_ is left untouched, otherwise Run would print the same message
        // a second time.
        int Refuse(std::string_view message)
        {
            Status_.EndLine();
            Err_ << Prefix << message << '\n';
            return CliRefused;
        }

        // Leaves Refusal_ alone, so a warning does not change the exit status.
        void Warn(std::string_view text) { Err_ << Prefix << text << '\n'; }

    private:
        std::ostream& Err_;
        TStatusOutput& Status_;
        // Empty means that the core refused nothing, so an empty message does not count as a
        // refusal.
        std::string Refusal_;
    };

    // These words are output of the info command, so changing one changes what scripts read after
    // "kind: ".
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
        // Callers flush first: a write that only reached the stream's buffer has not failed yet,
        // and testing the stream before the flush would miss a full disk.
        if (!out)
            RaiseIoError(errno != 0 ? errno : ENOSPC);
    }

    // The first line of a report, without its line end.
    std::string FirstLine(const std::string& text)
    {
        // Without a line end find_first_of gives npos and substr takes the whole text, so one-line
        // and empty texts need no case of their own.
        return text.substr(0, text.find_first_of("\r\n"));
    }

    // Reads two whole numbers around the first comma, with an optional sign and no spaces:
    // "160,-3" gives 160 and -3. "1,2,3" fails, because the second part "2,3" is not a number to
    // its end.
    std::optional<std::pair<int64_t, int64_t>> ParsePair(const std::string& text)
    {
        size_t comma = text.find(',');
        if (comma == std::string::npos)
            return std::nullopt;
        auto parse = [](std::string_view part) -> std::optional<int64_t> {
            int64_t value = 0;
            // std::from_chars takes a minus sign but no plus sign, so the plus is removed by hand.
            if (!part.empty() && part.front() == '+')
                part.remove_prefix(1);
            auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
            // Comparing end with the end of the part rejects trailing text such as "12x", which
            // from_chars would read as 12. A number beyond 64 bits sets error.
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
    using TNumber = fullpath::TGivenNumber;

    // Reads one finite decimal that fills the whole text, independent of the locale. "150.5" and
    // "1e3" are accepted; "150.5px" and an empty text are not.
    std::optional<double> ParseDecimal(std::string_view text)
    {
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        double value = 0;
        // from_chars also accepts "inf" and "nan" without an error, so the test for a finite value
        // below is what keeps them out of the ring's arithmetic.
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error != std::errc {} || end != text.data() + text.size()
            || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    // The whole-number reading comes first, so "150" keeps its exact integer beside the double.
    // "150.5" fails that reading and goes on as a decimal, or gives nothing under --classic.
    // runCli checks the options with the same classic value that RingOptionsOf later uses, so both
    // calls give the same answer.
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
        return fullpath::DecimalNumber(*value);
    }

    // X,Y as two whole numbers (the classic --centre), or else, outside --classic, two decimals.
    std::optional<std::pair<TNumber, TNumber>> ParseCentre(const std::string& text, bool classic)
    {
        // Both parts must be whole for this branch. In "160,160.5" the pair fails as one, and both
        // numbers are then read as decimals.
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
        return std::pair { fullpath::DecimalNumber(*x), fullpath::DecimalNumber(*y) };
    }

    // WxH, two whole numbers from 1 within 31 bits.
    std::optional<std::pair<int32_t, int32_t>> ParseSize(const std::string& text)
    {
        // Only a lower-case x separates the numbers: "320x200" gives 320 and 200, while "320X200"
        // gives nothing.
        const size_t by = text.find('x');
        if (by == std::string::npos)
            return std::nullopt;
        auto part = [](std::string_view digits) -> std::optional<int32_t> {
            int32_t value = 0;
            auto [end, error]
                = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // A part above 2147483647 does not fit value and sets error; 0 and negative numbers
            // are stopped by the lower bound, so the caller never receives an empty picture size.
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

    // One set of fields serves all the commands except detect, and several commands bind their
    // options to the same field. That works because exactly one command is parsed in a run. The
    // struct is copied for each file of a batch, so its members must stay plain values.
    struct TArguments {
        bool Verbose = false;
        bool Quiet = false;
        // Filled by the parser for report, info and ppm. For unwrap it is set after the parsing
        // from Files, or in a batch for each job.
        std::string Tiff;
        std::string Output;
        std::string Report;
        bool Plain = false;
        // Kept as text, because whether decimals are allowed depends on --classic, which may come
        // later on the command line than these options.
        std::string Centre, Inner, Outer;
        int64_t Height = fullpath::DefaultStripHeight, Width = fullpath::DefaultStripWidth;
        bool NoRound = false, NoRotate = false;
        // The sampling library's options; each at its default leaves the job classic.
        std::string Interpolate = "nearest";
        bool Antialias = false;
        std::string Outside = "black";
        // This 0 is not the behaviour without the option: by default the first column lies one
        // step past straight down. The value therefore counts only when TGiven says that the
        // option was given.
        double StartAngle = 0;
        bool Clockwise = false;
        double Arc = 360;
        // Where the ring's centre and radii come from before the given options: a ring file, or
        // the detection on each source.
        std::string RingFile;
        // Excluded together with --ring, so at most one of the two supplies the ring's parts.
        bool Auto = false;
        // rewrap and where.
        std::string Strip;
        // Text in the form WxH; empty means that no size was given.
        std::string Size;
        std::string From;
        // For the where command one of the two is filled and the other is empty, and Where tells
        // the direction from that.
        std::string ToStrip, ToSource;
        // unwrap's positional files: TIFF OUT, or with -o DIR the sources of a batch.
        std::vector<std::string> Files;
        std::string OutputDir;
        // 0 asks for a number that fits the processors; RunBatch never uses more jobs than there
        // are files to run.
        int Jobs = 1;
        // Every command exactly as the classic program ran it; else the full decoders take what
        // the classic path cannot do.
        bool Classic = false;
        // The jobs and readers count pages from 0, so each use passes Page - 1.
        int Page = 1; // from 1
        std::string Compress = "none";
        // Threads and memory of the classic fast paths; a batch gives each job its share.
        TFastPathSettings FastPath;
    };

    // Which of the ring and sampling options were given.
    struct TGiven {
        // runCli fills this struct by position, and since all the fields are bool, a changed order
        // would still compile and mix up the options. Any new field needs its value at the same
        // place in that initialiser.
        bool Centre = false, Inner = false, Outer = false;
        bool StartAngle = false, Arc = false, Clockwise = false;
        bool Interpolate = false, Antialias = false, Outside = false;
        bool Height = false, Width = false, NoRotate = false;
    };

    // The options' values are checked when parsed: one of the names.
    TInterpolation InterpolationOf(const std::string& name)
    {
        // The fallback is not reached for a value from the command line, because the option
        // accepts only names taken from the same table.
        return ChoiceNamed(InterpolationNames, name).value_or(TInterpolation::Nearest);
    }
    TOutside OutsideOf(const std::string& name)
    {
        return ChoiceNamed(OutsideNames, name).value_or(TOutside::Black);
    }

    // The ring, orientation, sampling and size options of a job from the arguments, each given
    // one set (the arguments were checked as they were parsed).
    fullpath::TRingOptions RingOptionsOf(const TArguments& a, const TGiven& given)
    {
        // Options that were not given keep the defaults of TRingOptions, so the job can still tell
        // a chosen value from a missing one and take the missing one from a ring file or from the
        // detection.
        fullpath::TRingOptions o;
        if (given.Centre) {
            // Dereferenced below without a test: runCli has already parsed the same text with the
            // same Classic value and ended with a usage error when it failed. The radii rely on
            // the same check.
            auto centre = ParseCentre(a.Centre, a.Classic);
            o.CentreX = centre->first;
            o.CentreY = centre->second;
        }
        if (given.Inner)
            o.Inner = *ParseNumber(a.Inner, a.Classic);
        if (given.Outer)
            o.Outer = *ParseNumber(a.Outer, a.Classic);
        o.RingFile = a.RingFile;
        o.Auto = a.Auto;
        if (given.StartAngle)
            o.StartAngle = a.StartAngle;
        // A plain flag carries no value besides its presence, so the given field serves as the
        // value itself.
        o.Clockwise = given.Clockwise;
        if (given.Arc)
            o.Arc = a.Arc;
        if (given.Interpolate)
            o.Interpolation = InterpolationOf(a.Interpolate);
        o.Antialias = given.Antialias;
        if (given.Outside)
            o.Outside = OutsideOf(a.Outside);
        if (given.Height)
            o.Height = a.Height;
        if (given.Width)
            o.Width = a.Width;
        // Set in every case, unlike its neighbours. For rewrap, which has no --no-round, NoRound
        // stays false and rounding stays on.
        o.Round = !a.NoRound;
        // Rotation is set only on request, so that a job can tell a strip declared as not rotated
        // from one about which nothing was said.
        if (given.NoRotate)
            o.Rotate = !a.NoRotate;
        return o;
    }

    // Any name besides lzw and deflate means no compression. The --compress option admits just the
    // three names, so a new one has to be added both there and here.
    codecs::TTiffCompression CompressionOf(const std::string& name)
    {
        return name == "lzw"    ? codecs::TTiffCompression::Lzw
            : name == "deflate" ? codecs::TTiffCompression::Deflate
                                : codecs::TTiffCompression::None;
    }

    // A job's messages: its status texts and refusal through the command's run, its warnings as
    // lines of their own, the bar's total to the status output when it draws one.
    fullpath::TJobUi JobUi(TCommandRun& run, TStatusOutput& status)
    {
        // The result refers to run and status through its callbacks, so both must outlive the job
        // that uses it.
        fullpath::TJobUi ui;
        ui.Ui = run.Ui;
        ui.Warn = [&run](std::string_view text) { run.Warn(text); };
        // Left empty when no bar is drawn. This is the case for each file of a batch, whose own
        // status output has its bar switched off.
        if (status.DrawsBar())
            ui.SetTotal = [&status](int total) { status.SetTotal(total); };
        return ui;
    }

    // unwrap: the job of one file (fullpath/UnwrapJob.h).
    int Unwrap(const TArguments& a, TCommandRun& run, TStatusOutput& status, const TGiven& given)
    {
        // A false result from the job sets only the status. The text of the refusal comes through
        // the message callback, and Run prints it after this lambda has returned.
        return run.Run([&] {
            fullpath::TUnwrapJob job;
            job.Source = a.Tiff;
            job.Output = a.Output;
            job.Page = a.Page - 1;
            job.Classic = a.Classic;
            job.Compression = CompressionOf(a.Compress);
            job.Ring = RingOptionsOf(a, given);
            job.FastPath = a.FastPath;
            return fullpath::RunUnwrapJob(job, JobUi(run, status)) ? int { CliOk }
                                                                   : int { CliRefused };
        });
    }

    // The options of rewrap and where.
    fullpath::TStripRingOptions StripRingOptionsOf(const TArguments& a, const TGiven& given)
    {
        fullpath::TStripRingOptions o;
        o.Ring = RingOptionsOf(a, given);
        // Size stays unset without the option, so the size can come from the strip's own
        // description. A text that is present has passed ParseSize in runCli.
        if (!a.Size.empty())
            o.Size = ParseSize(a.Size);
        return o;
    }

    // rewrap: a strip mapped back onto a ring image of its source's size.
    int Rewrap(const TArguments& a, TCommandRun& run, TStatusOutput& status, const TGiven& given)
    {
        return run.Run([&] {
            fullpath::TRewrapJob job;
            job.Strip = a.Strip;
            job.Output = a.Output;
            job.Ring = StripRingOptionsOf(a, given);
            job.Compression = CompressionOf(a.Compress);
            // Only the thread count is passed on; the cache settings of FastPath are not used for
            // a rewrap.
            job.Threads = a.FastPath.Threads;
            return fullpath::RunRewrapJob(job, JobUi(run, status)) ? int { CliOk }
                                                                   : int { CliRefused };
        });
    }

    // With toFile the report goes into a file and out stays empty; otherwise the text is built
    // completely in memory and then written to out.
    int Report(const TArguments& a, std::ostream& out, TCommandRun& run, bool toFile)
    {
        return run.Run([&] {
            std::string text;
            if (toFile) {
                // On failure text holds the reason instead of a report, and its first line becomes
                // the refusal. The status is spelled as int so that all the returns of the lambda
                // have one type.
                if (WriteTagReport(a.Tiff, a.Report, &text, TReportName::Chosen))
                    return int { CliOk };
                return run.Refuse(FirstLine(text));
            }
            // The text goes to out even when the listing failed. Its first line is then repeated
            // on err, so that the last line there is the message, as for the other commands.
            bool listed = WriteTagReportText(a.Tiff, text);
            errno = 0;
            out << text;
            out.flush();
            CheckWritten(out);
            return listed ? int { CliOk } : run.Refuse(FirstLine(text));
        });
    }

    // Must be called inside Run, because the reader may raise a fault on opening or reading the
    // file and nothing here catches it.
    int ClassicInfo(const TArguments& a, std::ostream& out, TCommandRun& run)
    {
        {
            TTiffFile tiff(a.Tiff, false);
            // A non-zero result does not stop the output: the fields are printed with what the
            // reader holds at that point, and only the status and the message on err tell of the
            // refusal.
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
            // Decides between the two readers before anything is printed, so the output does not
            // start with lines of one reader and continue with another's.
            const fullpath::TClassicHeader header = fullpath::ReadClassicHeader(a.Tiff);
            fullpath::TLazySource full(a.Tiff, a.Page - 1);
            if (a.Page == 1 && header.Accepted()) {
                // Runs before the extra line, since "decoder: full" has to follow the classic
                // lines. Its status is also the one returned.
                int status = ClassicInfo(a, out, run);
                // The full decoders are asked last, so for a file that the classic reader takes
                // completely they are not asked at all.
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
            // When no decoder reads the file, page 1 gets the classic lines and the classic
            // refusal. For another page those would describe the wrong image, so the refusal of
            // the full decoders is used.
            if (!source)
                return a.Page == 1 ? ClassicInfo(a, out, run) : run.Refuse(full.Refusal());
            // The source belongs to full, so this reference is valid only while full lives, that
            // is to the end of the lambda.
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

    // Uses its own argument struct, so neither the page nor the file name comes from TArguments;
    // only --classic is passed in from there.
    int Detect(const TDetectArguments& d, bool classic, std::ostream& out, TCommandRun& run)
    {
        return run.Run([&] {
            // The replacement of "-" after the parsing covers the names in TArguments only, so it
            // is done here for this command.
            const std::string name = d.File == "-" ? "/dev/stdin" : d.File;
            const TRingDetection ring = DetectFileRing(name, d.Page - 1, classic);
            if (!ring.Found)
                return run.Refuse(ring.Refusal);
            errno = 0;
            out << DetectionText(ring, d.Json);
            out.flush();
            CheckWritten(out);
            return int { CliOk };
        });
    }

    // Must be called inside Run: it returns CliOk whenever the conversion comes back, and a
    // refusal is known only from the message that run.Ui has received.
    int ClassicPpm(const TArguments& a, TCommandRun& run, TStatusOutput& status)
    {
        {
            // The file is opened once more just for the total, so this is done only when a bar
            // will show it.
            if (status.DrawsBar()) {
                // The bar's total: the strips (or pseudo-strips) that the conversion reports.
                try {
                    // The reader is local to this block, so the file is closed again before the
                    // conversion opens it.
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
            // Declared outside the branches, because it serves both a file that the classic
            // conversion does not take and the second attempt after a limit.
            fullpath::TLazySource full(a.Tiff, a.Page - 1);
            if (a.Page == 1
                && fullpath::ClassicTakesPpm(fullpath::ReadClassicHeader(a.Tiff), variant)) {
                try {
                    return ClassicPpm(a, run, status);
                } catch (const TLimitFault& fault) {
                    // Only a fault that names a limit leads to the second attempt, and only if the
                    // full decoders read the file. Otherwise the bare throw passes on the original
                    // exception, so that Run reports its text and the advice for its limit.
                    if (fault.Limit() == TLimit::None || !full.Get())
                        throw;
                }
            } else if (!full.Get()) {
                // Neither reader takes the file. For page 1 the classic conversion is run just to
                // give its own refusal or fault; for another page it would read the wrong image.
                return a.Page == 1 ? ClassicPpm(a, run, status) : run.Refuse(full.Refusal());
            }
            // Reached from two sides, after a limit fault and for a file that the classic
            // conversion does not take; in both cases full.Get() has just been found not to be
            // null.
            const codecs::TImageInfo& i = full.Get()->Info();
            // The count of pieces is 64 bits wide and the bar's total is an int, so a larger count
            // is cut to INT32_MAX instead of wrapping round to a wrong number.
            status.SetTotal(
                int(std::min<int64_t>(fullpath::PpmPieces(i.Width, i.Height), INT32_MAX)));
            fullpath::ConvertToPpmFull(*full.Get(), a.Tiff, a.Output, variant, run.Ui);
            return int { CliOk };
        });
    }

    // A number as the shortest text that reads back as the same double.
    std::string Exact(double value)
    {
        // The shortest form of a double needs at most 24 characters, as in
        // -1.7976931348623157e+308, so 32 are enough. std::to_chars writes no terminating zero,
        // which is why the string is built from the end pointer.
        char text[32];
        auto [end, error] = std::to_chars(text, text + sizeof text, value);
        return std::string(text, error == std::errc {} ? end : text);
    }

    // where: a point of the source on the strip, or a point of the strip on the source.
    int Where(const TArguments& a, std::ostream& out, TCommandRun& run, TStatusOutput& status,
        const TGiven& given)
    {
        return run.Run([&] {
            fullpath::TWhereJob job;
            job.From = a.From;
            job.Ring = StripRingOptionsOf(a, given);
            // Exactly one of the two texts is filled at this point: the options exclude each
            // other, and runCli refuses a command line with neither.
            job.ToStrip = !a.ToStrip.empty();
            const std::string& point = job.ToStrip ? a.ToStrip : a.ToSource;
            const size_t comma = point.find(',');
            // Both dereferences, and the comma position, rely on runCli having read the same text
            // with the same function.
            job.A = *ParseDecimal(std::string_view(point).substr(0, comma));
            job.B = *ParseDecimal(std::string_view(point).substr(comma + 1));
            double first = 0, second = 0;
            // On success the job puts the converted point into first and second; on refusal
            // nothing is written to out.
            if (!fullpath::RunWhereJob(job, JobUi(run, status), first, second))
                return int { CliRefused };
            const std::string line
                = (job.ToStrip ? "strip: " : "source: ") + Exact(first) + "," + Exact(second);
            errno = 0;
            out << line << '\n';
            out.flush();
            CheckWritten(out);
            return int { CliOk };
        });
    }

} // namespace

// Takes the arguments without the program's name and returns the exit status. The hand-written
// checks stand in the same try block as the parsing and throw the parser's own exception types, so
// a failed check is reported like any other usage error: the hint, the message and CliUsage.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
    const TCliOptions& options)
{
    // The options below are bound to fields of this object, so it has to exist before the parsing
    // and stay where it is for as long as app is used.
    TArguments a;
    CLI::App app { "Unwraps a ring of a TIFF image into a rectangular strip, lists TIFF tags and "
                   "converts RGB TIFF files to PPM.",
        "anulex-cli" };
    app.set_version_flag("--version", std::string("anulex-cli ") + ANULEX_VERSION,
        "Print the program's version and exit");
    app.set_help_flag("-h,--help", "Print this help (for a command: its options) and exit");
    // Exactly one command is required; the dispatch at the end and the fields shared between
    // commands depend on it.
    app.require_subcommand(1);
    auto* verbose = app.add_flag("-v,--verbose", a.Verbose,
        "Print every status-line text of the command on stderr, one a line (no progress bar)");
    app.add_flag("-q,--quiet", a.Quiet, "Print neither status lines nor the progress bar")
        ->excludes(verbose);
    app.add_flag("--classic", a.Classic,
        "Run the command exactly as the classic program did: its TIFF subset only, with its "
        "refusals, limits and texts (a command takes it too)");
    // Shared by info, ppm and unwrap, which all bind a.Page. The detect command keeps its page in
    // its own struct.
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

    // With fallthrough, an option that the command does not know goes up to the program, so that
    // --verbose, --quiet and --classic may also stand after the command's name. The other commands
    // declared here do the same.
    auto* report
        = app.add_subcommand("report", "Write the tag report of a TIFF file")->fallthrough();
    report->add_option("TIFF", a.Tiff, "The TIFF file (- for standard input)")->required();
    // The pointer is kept because the presence of the option, not its text, decides between a file
    // and stdout.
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

    // Separate from a, which is why the page check and the replacement of "-" treat this command
    // on their own.
    TDetectArguments detectArguments;
    auto* detect = AddDetectCommand(app, detectArguments);

    auto* unwrap = app.add_subcommand("unwrap",
                          "Unwrap the ring of a TIFF file into a strip and "
                          "save it as a TIFF file")
                       ->fallthrough();
    // The parser cannot tell "source and output" from "several sources", since that depends on -o,
    // so all the names are collected here and divided after the parsing.
    unwrap
        ->add_option("FILES", a.Files,
            "TIFF OUT: the source TIFF file (RGB or greyscale; - for standard input) and the TIFF "
            "file to write; with -o DIR, one or more source TIFF files")
        ->required()
        ->type_name("FILE");
    // Its count decides after the parsing whether unwrap runs as a single job or as a batch.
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
                // Reads a whole number from 0 to 1024 that fills the text: "8" passes, while "8x",
                // "-1" and "1025" do not.
                int value = -1;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
                bool whole = !text.empty() && error == std::errc {}
                    && end == text.data() + text.size() && value >= 0 && value <= 1024;
                // In CLI11 a validator returns an empty string for a value that passes and the
                // error message for one that does not.
                return whole ? std::string() : std::string(msg::JobsNotInRange);
            },
            ""))
        ->type_name("N")
        ->needs(outputDir);
    // The ring, orientation and sampling options, which unwrap, rewrap and where share; each
    // command keeps the options it was given.
    struct TOptionSet {
        // A pointer stays null for an option that the command does not have; where, for example,
        // has no sampling options. Code that asks for a count must test the pointer first. The
        // options themselves belong to app.
        CLI::Option *Centre = nullptr, *Inner = nullptr, *Outer = nullptr;
        CLI::Option *StartAngle = nullptr, *Clockwise = nullptr, *Arc = nullptr;
        CLI::Option *Interpolate = nullptr, *Antialias = nullptr, *Outside = nullptr;
        CLI::Option *Height = nullptr, *Width = nullptr, *NoRotate = nullptr;
        CLI::Option *Ring = nullptr, *Auto = nullptr, *Compress = nullptr;
    };
    // Called once for each of unwrap, rewrap and where. The fields in a are shared, while set
    // records which options belong to which command, so that the later questions about what was
    // given go to the parsed one.
    auto addRing = [&a](CLI::App* command, TOptionSet& set) {
        // No validator is attached to the centre and the radii, because their syntax depends on
        // --classic, which may not have been read yet. They are checked after the parsing.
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
                          // Rejects infinite and not-a-number angles, which a plain conversion to
                          // double could let through.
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
                              // The range excludes 0 and includes 360: an arc of 0.5 or 360
                              // passes, while 0, -90 and 360.5 are refused. The value is tested
                              // for presence first, so text that is no number gives the same
                              // message.
                              auto value = ParseDecimal(text);
                              return value && *value > 0 && *value <= 360
                                  ? std::string()
                                  : std::string(msg::ArcNotInRange);
                          },
                          ""))
                      ->type_name("DEG");
    };
    // The allowed names come from the tables that InterpolationOf and OutsideOf search, so a new
    // entry there is accepted here without a change; only the help text names the modes by hand.
    auto addSampling = [&a](CLI::App* command, TOptionSet& set) {
        std::vector<std::string> interpolations, outsides;
        for (const auto& i : InterpolationNames)
            interpolations.emplace_back(i.Name);
        for (const auto& o : OutsideNames)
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
    // Used for unwrap and where. The rewrap command has no strip size to choose, so Height and
    // Width stay null in its set.
    auto addSize = [&a](CLI::App* command, TOptionSet& set) {
        set.Height = command->add_option("--height", a.Height,
            "Strip height: rows from the inner to the outer circle (default 76); clamped to "
            "1..1000");
        set.Width = command->add_option("--width", a.Width,
            "Strip width: columns around the ring (default 384); clamped to 1..6000");
        command->add_flag("--no-round", a.NoRound,
            "Do not round the width to a multiple of 96 and the height to a multiple of 4");
    };
    // The help text is a parameter because the flag means a choice of output for unwrap but
    // describes an existing strip for rewrap.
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
    // Both options supply the centre and the radii. The exclusion holds in either order on the
    // command line.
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
    // Kept so that the option for the opposite direction can exclude it.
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
        // CLI11 takes a vector of arguments in reverse order and consumes it from the back, so
        // "info a.tif" is passed as "a.tif", "info". It changes the vector, hence a copy.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        // Null for the commands without ring options, which skips the number checks below.
        const TOptionSet* set = unwrap->parsed() ? &unwrapSet
            : rewrap->parsed()                   ? &rewrapSet
            : where->parsed()                    ? &whereSet
                                                 : nullptr;
        // Accepts null, since a set has no pointer for an option that its command lacks.
        auto given = [](CLI::Option* option) { return option != nullptr && option->count() > 0; };
        if (set) {
            // The classic options' own conversion error for what is no number (or, with
            // --classic, no whole number).
            if (given(set->Inner) && !ParseNumber(a.Inner, a.Classic))
                throw CLI::ConversionError("--inner", std::vector<std::string> { a.Inner });
            if (given(set->Outer) && !ParseNumber(a.Outer, a.Classic))
                throw CLI::ConversionError("--outer", std::vector<std::string> { a.Outer });
            // The two messages differ because --classic allows only whole numbers here.
            if (given(set->Centre) && !ParseCentre(a.Centre, a.Classic))
                throw CLI::ValidationError(
                    std::string(a.Classic ? msg::CentreNotAPair : msg::CentreNotNumbers));
        }
        if (a.Classic && unwrap->parsed()) {
            // Most entries compare the value with its default, so that "--arc 360" is allowed with
            // --classic. The start angle is tested for presence instead, because even 0 differs
            // from the classic first column. The first used entry in this order names the option
            // in the error.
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
            // The same choice as in Where: the point to check is the one that was given.
            const std::string& point = a.ToStrip.empty() ? a.ToSource : a.ToStrip;
            const size_t comma = point.find(',');
            if (comma == std::string::npos
                || !ParseDecimal(std::string_view(point).substr(0, comma))
                || !ParseDecimal(std::string_view(point).substr(comma + 1)))
                throw CLI::ValidationError(a.ToStrip.empty() ? "--to-source" : "--to-strip",
                    std::string(msg::PointNotAPair));
            // Either source of the picture's size will do: the description in a strip or an
            // explicit size.
            if (a.From.empty() && a.Size.empty())
                throw CLI::ValidationError(std::string(msg::WhereNeedsRing));
        }
        // The classic reader knows the first page only: another page is never quietly replaced by
        // it.
        if (a.Classic && (detect->parsed() ? detectArguments.Page : a.Page) != 1)
            throw CLI::ValidationError("--page", std::string(msg::PageNeedsFullPath));
        // "--compress none" asks for what happens anyway and is therefore accepted.
        if (a.Classic && compress->count() > 0 && a.Compress != "none")
            throw CLI::ValidationError("--compress", std::string(msg::CompressNeedsFullPath));
        if (unwrap->parsed() && outputDir->count() == 0) {
            // A single name is more likely a forgotten output than a batch, so it gets a message
            // of its own. No name at all is caught earlier, because FILES is required.
            if (a.Files.size() == 1)
                throw CLI::ValidationError(std::string(msg::UnwrapNeedsOutput));
            if (a.Files.size() != 2)
                throw CLI::ValidationError(std::string(msg::BatchNeedsOutputDir));
            // Has to happen before "-" is replaced below, since that replacement looks at a.Tiff
            // and not at a.Files.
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
        // CLI11 reports --help and --version as exceptions too, with the exit code for success, so
        // they have to be told apart from real errors here.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // --help and --version. The top-level help lists every command with its options.
            errno = 0;
            // No parsed command means that the help of the program itself was asked for; after a
            // command's name the parser prints the help of that command.
            if (e.get_name() == "CallForHelp" && app.get_subcommands().empty())
                out << app.help("", CLI::AppFormatMode::All);
            else
                app.exit(e, out, err);
            out.flush();
            // No TCommandRun exists yet to catch a failed write, so the fault is turned into its
            // line and status here.
            try {
                CheckWritten(out);
            } catch (const TFault& fault) {
                err << Prefix << fault.what() << '\n';
                return CliFault;
            }
            return CliOk;
        }
        // The hint goes first, so that the last line on err is the prefixed message, as the help
        // promises.
        err << msg::UsageHint << '\n' << Prefix << e.what() << '\n';
        return CliUsage;
    }

    // Not an option of the command line: the thread and memory settings come from the caller of
    // runCli.
    a.FastPath = options.FastPath;
    // --verbose replaces the bar by lines, --quiet switches both off, and without a terminal there
    // is no bar.
    TStatusOutput status(
        err, a.Verbose && !a.Quiet, options.ErrIsTerminal && !a.Verbose && !a.Quiet);
    // Refers to status, which must therefore be declared before it.
    TCommandRun run(err, status);
    if (report->parsed())
        return Report(a, out, run, reportFile->count() > 0);
    if (info->parsed())
        return Info(a, out, run);
    if (ppm->parsed())
        return Ppm(a, run, status);
    if (detect->parsed())
        return Detect(detectArguments, a.Classic, out, run);
    auto count = [](CLI::Option* option) { return option != nullptr && option->count() > 0; };
    // Only unwrap, rewrap and where are left at this point, so the last case needs no test.
    const TOptionSet& set = unwrap->parsed() ? unwrapSet : rewrap->parsed() ? rewrapSet : whereSet;
    // Filled by position in the order of the fields of TGiven. Options missing from the command's
    // set count as not given; the two flags are taken from their values.
    const TGiven given { count(set.Centre), count(set.Inner), count(set.Outer),
        count(set.StartAngle), count(set.Arc), a.Clockwise, count(set.Interpolate), a.Antialias,
        count(set.Outside), count(set.Height), count(set.Width), count(set.NoRotate) };
    if (rewrap->parsed())
        return Rewrap(a, run, status, given);
    if (where->parsed())
        return Where(a, out, run, status, given);
    // The count is 0 for rewrap and where as well, but both have returned already, so this
    // concerns unwrap alone.
    if (outputDir->count() > 0) {
        // Each file runs as the single-file command would, with its messages collected so that
        // the batch reports them under the file's name; the batch draws the one progress bar.
        auto job = [&](const std::string& source, const std::string& output,
                       const TFastPathSettings& fastPath) {
            // A copy for each file, because jobs may run at the same time and each needs its own
            // source, output and share of the threads and memory. The captured a and given are
            // only read.
            TArguments file = a;
            file.Tiff = source;
            file.Output = output;
            file.FastPath = fastPath;
            std::ostringstream errors;
            // No bar for a single file: its drawing would be collected in errors and printed as if
            // it were a message. With --verbose the status lines are collected and appear under
            // the file's name.
            TStatusOutput fileStatus(errors, a.Verbose && !a.Quiet, false);
            TCommandRun fileRun(errors, fileStatus);
            // Faults are already turned into a status and a text by fileRun, so one bad file does
            // not stop the batch.
            int code = Unwrap(file, fileRun, fileStatus, given);
            return TBatchFileResult { code, errors.str() };
        };
        // The settings are given in the order of the fields of TBatchSettings. RunBatch joins its
        // threads before it returns, so the references that job captured stay valid for all the
        // workers. The result is the worst status of the files.
        return RunBatch(
            a.Files, { a.OutputDir, a.Jobs, status.DrawsBar(), options.FastPath }, job, err);
    }
    return Unwrap(a, run, status, given);
}

// For callers with no settings of their own; it behaves as the full form does with the defaults of
// TCliOptions.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    return runCli(args, out, err, TCliOptions {});
}

} // namespace anulex
