#pragma once
// Runs anulex-cli in process and keeps what it printed.
#include "cli/Cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace anulex::test {

struct TCliResult {
    int Status;
    std::string Out, Err;
};

inline TCliResult RunCliCapture(const std::vector<std::string>& args, bool errIsTerminal = false)
{
    std::ostringstream out, err;
    TCliOptions options;
    options.ErrIsTerminal = errIsTerminal;
    int status = runCli(args, out, err, options);
    return { status, out.str(), err.str() };
}

// The last line of a text, without its line end.
inline std::string LastLine(const std::string& text)
{
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

} // namespace anulex::test
