#include "cli/Batch.h"
#include "cli/ProgressBar.h"

#include "core/runtime/Fault.h"
#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

namespace anulex {

namespace {

    constexpr std::string_view Prefix = msg::CliPrefix;

    // The exit statuses of one file, as the single-file command gives them.
    constexpr int FileOk = 0, FileRefused = 1, FileFault = 2;

    // The name with every folder resolved, for names that need not exist.
    std::string FullName(const std::string& name)
    {
        std::error_code ignored;
        std::filesystem::path full
            = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ignored), ignored);
        return full.empty() ? name : full.string();
    }

    // Everything the workers share: the next file to take, the stderr stream with the bar on it,
    // and the worst status so far.
    class TBatchReport {
    public:
        TBatchReport(std::ostream& err, bool bar, size_t total)
            : Err_(err)
            , Bar_(bar)
            , Total_(total)
            , ProgressBar_(err)
        {
        }

        // One file is finished: its messages, each line under the file's name, then the bar.
        void FileDone(const std::string& source, int status, const std::string& errors)
        {
            std::lock_guard lock(Mutex_);
            Worst_ = std::max(Worst_, status);
            ++Done_;
            if (!errors.empty()) {
                ProgressBar_.Clear();
                std::istringstream lines(errors);
                std::string line;
                while (std::getline(lines, line)) {
                    std::string_view text = line;
                    if (text.substr(0, Prefix.size()) == Prefix)
                        text.remove_prefix(Prefix.size());
                    Err_ << Prefix << source << ": " << text << '\n';
                }
            }
            DrawBar(Done_ == Total_);
        }

        void Start()
        {
            std::lock_guard lock(Mutex_);
            DrawBar(true);
        }

        // Closes the bar's line, so that whatever comes next starts on a line of its own.
        void Finish()
        {
            std::lock_guard lock(Mutex_);
            ProgressBar_.EndLine();
        }

        int Worst() const { return Worst_; }

    private:
        // Always drawn when forced (the first and the last state) or when a message has just
        // cleared it; else at most about 30 times a second.
        void DrawBar(bool force)
        {
            if (Bar_)
                ProgressBar_.Draw(
                    static_cast<int64_t>(Done_), static_cast<int64_t>(Total_), " files", force);
        }

        std::mutex Mutex_;
        std::ostream& Err_;
        bool Bar_;
        size_t Total_;
        TProgressBar ProgressBar_;
        size_t Done_ = 0;
        int Worst_ = FileOk;
    };

    // The messages of a file with a note put before their last line, the fault's own text.
    std::string WithNoteBeforeLast(const std::string& errors, std::string_view note)
    {
        const size_t end = errors.find_last_not_of('\n');
        const size_t last = end == std::string::npos ? 0 : errors.rfind('\n', end);
        const size_t at = last == std::string::npos ? 0 : last + 1;
        return errors.substr(0, at) + std::string(Prefix) + std::string(note) + "\n"
            + errors.substr(at);
    }

} // namespace

std::string BatchOutputName(const std::string& OutputDir, const std::string& Source)
{
    std::filesystem::path stem = std::filesystem::path(Source).filename().stem();
    return (std::filesystem::path(OutputDir) / stem).string() + std::string(StripSuffix);
}

int RunBatch(const std::vector<std::string>& Sources, const TBatchSettings& Settings,
    const TBatchFileJob& Job, std::ostream& err)
{
    // The folder: made when missing (with its parents), so that the jobs of a cluster's job array
    // can all name one folder; a file of that name is not written into.
    std::error_code error;
    std::filesystem::create_directories(Settings.OutputDir, error);
    if (error) {
        int code = error.value();
        if (code == EEXIST || code == ENOTDIR) {
            err << Prefix << Settings.OutputDir << ": " << msg::OutputDirIsAFile << '\n';
            return FileRefused;
        }
        err << Prefix << Settings.OutputDir << ": " << IoErrorText(code) << '\n';
        return FileFault;
    }
    if (!std::filesystem::is_directory(Settings.OutputDir, error)) {
        err << Prefix << Settings.OutputDir << ": " << msg::OutputDirIsAFile << '\n';
        return FileRefused;
    }

    // Before anything is written: every output that would land on a source of the batch, or on
    // the output of an earlier source of the same stem, is refused, so no job can destroy another
    // job's input or result.
    // A source is known by its inode when it exists, and by its full name in any case (a source
    // that does not exist yet must not be created by another file's job either).
    std::set<TFileIdentity> sourceKeys;
    std::set<std::string> sourceNames;
    for (const std::string& source : Sources) {
        if (std::optional<TFileIdentity> key = FileIdentityOf(source))
            sourceKeys.insert(*key);
        sourceNames.insert(FullName(source));
    }
    struct TPlanned {
        std::string Source, Output, Refusal;
    };
    std::vector<TPlanned> plan;
    plan.reserve(Sources.size());
    std::set<std::string> outputs;
    for (const std::string& source : Sources) {
        TPlanned file { source, BatchOutputName(Settings.OutputDir, source), "" };
        const std::optional<TFileIdentity> key = FileIdentityOf(file.Output);
        if ((key && sourceKeys.count(*key) > 0) || sourceNames.count(FullName(file.Output)) > 0)
            file.Refusal = msg::OutputIsSource;
        else if (!outputs.insert(file.Output).second)
            file.Refusal = msg::BatchOutputTaken;
        plan.push_back(std::move(file));
    }

    TBatchReport report(err, Settings.ProgressBar, plan.size());
    report.Start();
    std::vector<size_t> runnable;
    for (size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].Refusal.empty())
            runnable.push_back(i);
        else
            report.FileDone(plan[i].Source, FileRefused, std::string(Prefix) + plan[i].Refusal);
    }

    size_t jobs = Settings.Jobs > 0 ? static_cast<size_t>(Settings.Jobs)
                                    : static_cast<size_t>(DefaultThreadCount());
    jobs = std::min(jobs, runnable.size());
    // Each save computes its rows on threads of its own; with several files at once the
    // processors are shared among them rather than every file starting one thread per processor,
    // and a file too small to pay for threads still runs on its job's thread alone.
    // The jobs share one memory budget, the cache budget of the batch, and each plans its cache
    // for its share of it; a job that needs more waits until the others give enough back.
    TFastPathSettings fastPath = Settings.FastPath;
    TMemoryBudget memory(Settings.FastPath.CacheBudget);
    if (jobs > 1) {
        if (fastPath.Threads == 0)
            fastPath.ThreadBound = static_cast<int>(
                std::max<size_t>(1, std::max(1u, std::thread::hardware_concurrency()) / jobs));
        fastPath.CacheBudget = std::max<int64_t>(1, Settings.FastPath.CacheBudget / int64_t(jobs));
        fastPath.SharedMemory
            = Settings.FastPath.SharedMemory ? Settings.FastPath.SharedMemory : &memory;
    }
    std::atomic<size_t> next { 0 };
    auto worker = [&] {
        const TKeptFastPathBuffers kept; // the fast path's buffers, kept from file to file
        for (size_t n = next++; n < runnable.size(); n = next++) {
            const TPlanned& file = plan[runnable[n]];
            // The job replaces the strip only once it is complete (a save writes a new file of
            // its own beside it and renames it), so a file that fails half-way leaves no partial
            // strip among the good ones, an earlier strip of that name stays as it was, and no
            // reader ever sees a strip half-written.
            TBatchFileResult result;
            try {
                result = Job(file.Source, file.Output, fastPath);
            } catch (...) {
                result = { FileFault, std::string(Prefix) + CurrentFaultText() };
            }
            // A folder removed while the batch runs fails every file after with "File not found";
            // say which file is missing.
            std::error_code ignored;
            if (result.Status == FileFault
                && !std::filesystem::is_directory(Settings.OutputDir, ignored))
                result.Errors = WithNoteBeforeLast(result.Errors, msg::OutputDirMissing);
            report.FileDone(file.Source, result.Status, result.Errors);
        }
    };
    if (jobs <= 1) {
        worker();
    } else {
        // The workers share the queue, so when the system gives fewer threads than asked for,
        // those that started do all the files; the threads are joined at the end of this block.
        std::vector<std::jthread> threads;
        try {
            for (size_t i = 0; i < jobs; ++i)
                threads.emplace_back(worker);
        } catch (const std::system_error&) {
        }
        if (threads.empty())
            worker();
    }
    report.Finish();
    return report.Worst();
}

} // namespace anulex
