#pragma once
// The one exception type of the run time. A fault ends the running command; its what() is the exact
// text that the user sees ("Range check error", "Disk full", ...).
#include <stdexcept>
#include <string>
#include <string_view>

namespace anulex {

class TFault : public std::runtime_error {
public:
    explicit TFault(std::string_view text)
        : std::runtime_error(std::string(text))
    {
    }
};

[[noreturn]] void RaiseFault(std::string_view text);
// Raises the fault whose text belongs to the errno value err.
[[noreturn]] void RaiseIoError(int err);
// The user's text for an errno value: "File not found", ..., or "I/O error %d".
std::string IoErrorText(int err);

// The text of whatever a command let escape: a TFault's own text, "Out of memory" for bad_alloc,
// and the what() of anything else. Call it inside a catch block.
std::string CurrentFaultText();

} // namespace anulex
