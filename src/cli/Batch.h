#pragma once
// Batch use of anulex-cli unwrap: several sources into one output folder, each output named
// "<source stem>.strip.tif", up to N files at once. A failing file is reported as
// "anulex-cli: <file>: <message>" and the others go on; the exit status is the worst of the files.
// On a terminal one progress bar counts the files of the whole batch.
#include "core/fastpath/FastPathSettings.h"

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace anulex {

// What one file's command gave back: its exit status (0, 1 or 2) and what it would have printed
// on stderr when run alone, line by line ("anulex-cli: <text>" lines and status lines).
struct TBatchFileResult {
    int Status = 0;
    std::string Errors;
};

// Runs the command for one source and writes its strip under the name Output, which it replaces
// only with a complete strip (as every save of the core does: core/runtime/ReplaceFile.h). It may
// be called from several threads at once. FastPath is the batch's settings for this one job: its
// share of the threads, and the memory budget that the jobs running side by side share.
using TBatchFileJob = std::function<TBatchFileResult(
    const std::string& Source, const std::string& Output, const TFastPathSettings& FastPath)>;

struct TBatchSettings {
    std::string OutputDir;
    int Jobs = 1; // files at once; 0 means one per processor
    bool ProgressBar = false;
    // The settings of the whole batch: FastPath.CacheBudget bounds the source strips that all the
    // jobs hold together.
    TFastPathSettings FastPath;
};

// The suffix that names an unwrapped strip after its source.
inline constexpr std::string_view StripSuffix = ".strip.tif";

// "<OutputDir>/<stem of Source>.strip.tif": the source's name without its folder and its last
// extension.
std::string BatchOutputName(const std::string& OutputDir, const std::string& Source);

// Creates OutputDir when it is missing, refuses the files whose output would be written over a
// source of the batch or over the output of an earlier file, runs Job for the others, and reports
// each file's messages under its name. Since the job replaces a strip only with a complete one, a
// file that fails leaves nothing behind. Returns the worst exit status (the highest).
int RunBatch(const std::vector<std::string>& Sources, const TBatchSettings& Settings,
    const TBatchFileJob& Job, std::ostream& err);

} // namespace anulex
