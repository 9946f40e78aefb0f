#pragma once
// The text of the fault that a call raises, for comparisons with the texts in Messages.h.
#include "core/runtime/Fault.h"

#include <string>
#include <utility>

namespace anulex::test {

// Runs f and returns the text that a command boundary would show for what it raised, or "" when it
// returned normally.
template <typename F> std::string FaultOf(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        return CurrentFaultText();
    }
    return "";
}

} // namespace anulex::test
