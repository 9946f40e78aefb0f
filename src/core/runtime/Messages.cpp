/*
 * Builds the texts that hold a number or a name. Whole numbers go through Format, which wraps
 * snprintf; names are joined as std::string or given to it with an explicit length. Decimal
 * fractions avoid printf's floating-point formats, so the point stays a point in any locale.
 * Nothing here keeps state between calls.
 */
#include "core/runtime/Messages.h"

#include <charconv>
#include <cstdio>

namespace anulex::msg {

namespace {
    // Tries a fixed buffer first, and formats again into a string of the exact size when the text
    // is longer. The arguments go to a C variadic function, so a std::string or string_view cannot
    // be passed as it is.
    template <typename... Args> std::string Format(const char* format, Args... args)
    {
        char text[512];
        int n = std::snprintf(text, sizeof text, format, args...);
        if (n < 0)
            return {};
        // snprintf returns the length without the terminating zero: 511 characters fit, 512 take
        // the second pass.
        if (static_cast<size_t>(n) < sizeof text)
            return std::string(text, static_cast<size_t>(n));
        std::string long_text(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(long_text.data(), long_text.size(), format, args...);
        long_text.resize(static_cast<size_t>(n));
        return long_text;
    }
}

std::string IoError(int code) { return Format("I/O error %d", code); }
// Says "refer TAG" where CannotProcess says "refer to TAG"; the texts are compared exactly, so the
// two are not interchangeable.
std::string PpmCannotProcess(int tag)
{
    return Format("ERROR: cannot process this file, refer TAG %d", tag);
}
std::string ConvertingStrip(int strip, int bytes)
{
    return Format("Converting strip: %d size (bytes): %d", strip, bytes);
}
std::string CannotProcess(int tag)
{
    return Format("ERROR: cannot process this file, refer to TAG %d", tag);
}
std::string ReadingRow(int row) { return Format("Reading row: %d", row); }
std::string PointerPosition(int x, int y) { return Format("X = %4d  Y = %4d", x, y); }
std::string PointerPositionTenths(int64_t x, int64_t y)
{
    auto tenths = [](int64_t v) {
        // Subtracting from 0 in unsigned arithmetic gives the magnitude even of the lowest
        // int64_t. The sign is written apart because -5 tenths has a whole part of 0: magnitude 5
        // splits into 0 and 5, shown as "-0.5" padded to six characters.
        const uint64_t magnitude = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
        return Format("%6s",
            Format("%s%llu.%llu", v < 0 ? "-" : "", (unsigned long long)(magnitude / 10),
                (unsigned long long)(magnitude % 10))
                .c_str());
    };
    return "X=" + tenths(x) + "  Y=" + tenths(y);
}
std::string ZoomScale(int screen, int source) { return Format("Zoom %d:%d", screen, source); }
std::string RingFound(double residual, double confidence)
{
    // Two decimals through to_chars, which ignores the C locale (a GUI sets it from the system's).
    auto fixed = [](double v) {
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 2);
        // A value too long for the buffer, such as 1e70, gives an empty text.
        return std::string(text, end.ec == std::errc() ? end.ptr : text);
    };
    return "Ring found: residual " + fixed(residual) + " px, confidence " + fixed(confidence);
}
std::string NoSuchFile(std::string_view name)
{
    return "ERROR: there is no file " + std::string(name);
}
std::string ProcessingRow(int row) { return Format("Processing row: %d", row); }
// The space at the end is part of the text that tests compare.
std::string ConvertingRow(int row) { return Format("Converting row: %d ", row); }
std::string ImageCaption(std::string_view name, int w, int h, int r)
{
    return std::string(name) + Format("  %d x %d   %d:1", w, h, r);
}

std::string ValueClamped(std::string_view option, long long given, int used)
{
    // The precision carries the length, because a string_view need not end in a zero.
    return Format("warning: %.*s %lld is out of range; %d is used", static_cast<int>(option.size()),
        option.data(), given, used);
}

std::string ValueClampedReal(std::string_view option, double given, double used)
{
    auto number = [](double value) {
        char text[32];
        // The shortest round-trip form of a double takes at most 24 characters, so 32 are enough.
        auto [end, error] = std::to_chars(text, text + sizeof text, value);
        return std::string(text, error == std::errc {} ? end : text);
    };
    return "warning: " + std::string(option) + " " + number(given) + " is out of range; "
        + number(used) + " is used";
}

std::string StripSizeNotRing(int width, int height, int rows, int columns)
{
    return Format("ERROR: the strip is %d x %d pixels, but its ring has %d rows and %d columns",
        width, height, rows, columns);
}

std::string ReportWrittenTo(std::string_view name) { return "Report: " + std::string(name); }

std::string DecoderUnsupported(std::string_view what)
{
    return "ERROR: this image cannot be read: " + std::string(what);
}
std::string DecoderNoPage(int page, int pages)
{
    return Format("ERROR: the file has no page %d; it has %d", page, pages);
}
std::string ImageDamaged(std::string_view words)
{
    return "The image data is damaged: " + std::string(words);
}
std::string ImageNotWritten(std::string_view words)
{
    return "The image cannot be written: " + std::string(words);
}
std::string UnsupportedBits(int bits) { return Format("%d bits per sample", bits); }
std::string UnsupportedPhotometric(int code)
{
    return Format("photometric interpretation %d", code);
}

std::string PyNotAChoice(std::string_view name, std::string_view choices)
{
    return std::string(name) + ": give one of " + std::string(choices);
}

} // namespace anulex::msg
