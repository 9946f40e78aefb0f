#pragma once
// anulex-cli, the headless front over the core: report, info, ppm and unwrap. All of it runs in
// process through runCli, so that tests drive it with string streams; main only wires it to the
// process's streams and exit status.
#include "core/fastpath/FastPathSettings.h"

#include <ostream>
#include <string>
#include <vector>

namespace anulex {

// The exit status: success, a refusal (an "ERROR: " message), a fault (a run-time text such as
// "Range check error"), and a usage error.
enum TCliExit : int { CliOk = 0, CliRefused = 1, CliFault = 2, CliUsage = 64 };

struct TCliOptions {
    // Whether err is a terminal; only then is a progress bar drawn.
    bool ErrIsTerminal = false;
    // How fast the saves and conversions may run (threads, memory); the results are the same.
    TFastPathSettings FastPath = DefaultFastPathSettings();
};

// args are the arguments after the program's name. Output files and reports go where the
// command says; status lines, warnings and the final "anulex-cli: <message>" line go to err.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
    const TCliOptions& options);
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace anulex
