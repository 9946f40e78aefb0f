#pragma once
// How a core command talks to the front that runs it: the status line, and the message box
// for refusals ("ERROR: ..."). The GUI wires these to its panels and boxes; the CLI to stderr.
// Either may be left empty.
#include <functional>
#include <string_view>

namespace anulex {

struct TCommandUi {
    std::function<void(std::string_view)> ShowStatus;
    std::function<void(std::string_view)> ShowMessage;

    void Status(std::string_view text) const
    {
        if (ShowStatus)
            ShowStatus(text);
    }
    void Message(std::string_view text) const
    {
        if (ShowMessage)
            ShowMessage(text);
    }
};

} // namespace anulex
