#pragma once
// The one exception type of the run time. A fault ends the running command; its what() is the exact
// text that the user sees ("Range check error", "Disk full", ...).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace anulex {

// The limit of the reader or the writer that a fault met, where one did: the fault's text stays the
// run time's own ("Range check error"), and the front adds what would get past the limit.
enum class TLimit : uint8_t {
    None,
    SourceStripBytes, // a source strip holds more than StripBufferBytes (or than 32767) bytes
    SourceRowBytes, // one row of the source holds more than StripBufferBytes bytes
    OutputRowBytes, // a row of the strip that is written holds more than StripBufferBytes bytes
    PlainPpmStrip, // the plain PPM variant of a source strip of more than StripBufferBytes bytes
};

class TFault : public std::runtime_error {
public:
    explicit TFault(std::string_view text)
        : std::runtime_error(std::string(text))
    {
    }
};

// A fault that met a limit of the reader or the writer; its text is the one of its kind.
class TLimitFault : public TFault {
public:
    TLimitFault(std::string_view text, TLimit limit)
        : TFault(text)
        , Limit_(limit)
    {
    }
    TLimit Limit() const { return Limit_; }

private:
    TLimit Limit_;
};

[[noreturn]] void RaiseFault(std::string_view text);
[[noreturn]] void RaiseFault(std::string_view text, TLimit limit);
// Raises the fault whose text belongs to the errno value err.
[[noreturn]] void RaiseIoError(int err);
// The user's text for an errno value: "File not found", ..., or "I/O error %d".
std::string IoErrorText(int err);

// The text of whatever a command let escape: a TFault's own text, "Out of memory" for bad_alloc,
// and the what() of anything else. Call it inside a catch block.
std::string CurrentFaultText();
// The limit that the exception being handled met: TLimit::None for anything but a TFault that
// carries one. Call it inside a catch block.
TLimit CurrentFaultLimit();
// What the user can do about a limit ("the source's storage strips hold more than ..."), from
// Messages.h; empty for TLimit::None.
std::string_view LimitAdvice(TLimit limit);

} // namespace anulex
