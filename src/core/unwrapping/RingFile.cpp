/*
 * Converts rings between source pixels and size-relative fractions, and stores the fractions as
 * one small JSON object. Writing formats the whole text in memory before the replacement file is
 * opened. Reading loads the bounded file, then hands the text to a one-pass parser that moves a
 * single position forward and never backs up. Failures of the text come back as false with a
 * message, while file faults pass through to the caller.
 */
#include "core/unwrapping/RingFile.h"

#include "core/runtime/ByteFile.h"
#include "core/runtime/Messages.h"
#include "core/runtime/ReplaceFile.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace anulex {

namespace {

    // The sum is halved as a double, so an odd total keeps its half: 3 and 4 give 3.5.
    double HalfSum(int Width, int Height) { return (double(Width) + double(Height)) / 2; }

    // A reader of the one object a ring file holds: white space, strings without escapes other than
    // \" and \\, numbers, and arrays of numbers. Members of other names are skipped when their
    // values are numbers, strings, literals, or arrays of these.
    class TRingReader {
    public:
        // Only a view is kept, so the text must outlive the reader.
        explicit TRingReader(std::string_view Text)
            : Text_(Text)
        {
        }

        // On false, Ring may already hold some members, so callers pass a scratch ring. BadNumber
        // tells a wrong value for a known member from text that is otherwise no ring file. A
        // repeated member overwrites the earlier one.
        bool Read(TRelativeRing& Ring, bool& BadNumber)
        {
            bool centre = false, inner = false, outer = false;
            if (!Take('{'))
                return false;
            if (!Take('}')) {
                // A name must follow each comma, so a trailing comma before the closing brace is
                // refused.
                do {
                    std::string name;
                    if (!String(name) || !Take(':'))
                        return false;
                    if (name == "centre") {
                        if (!Take('[') || !Number(Ring.CentreX, BadNumber) || !Take(',')
                            || !Number(Ring.CentreY, BadNumber) || !Take(']'))
                            return false;
                        centre = true;
                    } else if (name == "inner") {
                        if (!Number(Ring.Inner, BadNumber))
                            return false;
                        inner = true;
                    } else if (name == "outer") {
                        if (!Number(Ring.Outer, BadNumber))
                            return false;
                        outer = true;
                    } else if (!SkipValue()) {
                        return false;
                    }
                } while (Take(','));
                if (!Take('}'))
                    return false;
            }
            Space();
            // Nothing but white space may follow the object. An empty object gets this far and
            // fails on the three flags.
            return Pos_ == Text_.size() && centre && inner && outer;
        }

    private:
        void Space()
        {
            // strchr also matches the terminating zero of its list, so without the last test a
            // zero byte would pass as white space.
            while (
                Pos_ < Text_.size() && std::strchr(" \t\r\n", Text_[Pos_]) && Text_[Pos_] != '\0')
                ++Pos_;
        }
        bool Take(char c)
        {
            Space();
            if (Pos_ < Text_.size() && Text_[Pos_] == c) {
                ++Pos_;
                return true;
            }
            return false;
        }
        bool String(std::string& out)
        {
            if (!Take('"'))
                return false;
            while (Pos_ < Text_.size() && Text_[Pos_] != '"') {
                // The backslash is dropped and the next character taken as it stands, so an
                // escaped quote does not end the string.
                if (Text_[Pos_] == '\\') {
                    if (++Pos_ >= Text_.size())
                        return false;
                }
                out += Text_[Pos_++];
            }
            if (Pos_ >= Text_.size())
                return false;
            ++Pos_;
            return true;
        }
        // A number where a number must stand; a value of another kind (a string, true) is a bad
        // number rather than a text that is no ring file.
        bool Number(double& out, bool& BadNumber)
        {
            // from_chars skips no white space itself, so it is skipped first.
            Space();
            const char* first = Text_.data() + Pos_;
            const char* last = Text_.data() + Text_.size();
            double value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            if (error != std::errc() || end == first) {
                BadNumber = true;
                return false;
            }
            Pos_ += size_t(end - first);
            // from_chars accepts the spellings inf and nan, which end here; an overflow such as
            // 1e999 already failed above as an error.
            if (!std::isfinite(value)) {
                BadNumber = true;
                return false;
            }
            out = value;
            return true;
        }
        // Calls itself for array elements, so arrays may nest. An object as a value matches no
        // branch and fails in Number.
        bool SkipValue()
        {
            Space();
            if (Pos_ >= Text_.size())
                return false;
            if (Text_[Pos_] == '"') {
                std::string ignored;
                return String(ignored);
            }
            if (Text_[Pos_] == '[') {
                ++Pos_;
                // The empty array is taken first because the loop below demands a value after the
                // bracket.
                if (Take(']'))
                    return true;
                do {
                    if (!SkipValue())
                        return false;
                } while (Take(','));
                return Take(']');
            }
            // Only the prefix is compared; a word such as trueish fails later, when the caller
            // looks for a comma or bracket.
            for (std::string_view literal : { "true", "false", "null" }) {
                if (Text_.substr(Pos_, literal.size()) == literal) {
                    Pos_ += literal.size();
                    return true;
                }
            }
            double ignored = 0;
            // This flag is dropped, so a bad value under an unknown name is reported as no ring
            // file, not as a bad number.
            bool bad = false;
            return Number(ignored, bad);
        }

        std::string_view Text_;
        size_t Pos_ = 0;
    };

    // Without a precision, to_chars gives the shortest text that reads back to the same double,
    // which fits well within the buffer.
    void AppendNumber(std::string& out, double value)
    {
        char buffer[64];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, error == std::errc() ? end : buffer);
    }

} // namespace

// Both sizes must be positive, as they divide. On 100 x 50, centre (50.5, 25.5) gives (0.5, 0.5),
// and an inner radius of 15 over 75 gives 0.2.
TRelativeRing ToRelativeRing(const TPixelRing& Ring, int Width, int Height)
{
    const double half = HalfSum(Width, Height);
    return { (Ring.CentreX - 0.5) / Width, (Ring.CentreY - 0.5) / Height, Ring.Inner / half,
        Ring.Outer / half };
}

// The exact inverse in formula, without rounding or clamping: 0.5 on a width of 200 gives column
// 100.5.
TPixelRing FromRelativeRing(const TRelativeRing& Ring, int Width, int Height)
{
    const double half = HalfSum(Width, Height);
    return { Ring.CentreX * Width + 0.5, Ring.CentreY * Height + 0.5, Ring.Inner * half,
        Ring.Outer * half };
}

std::string FormatRingFile(const TRelativeRing& Ring)
{
    std::string text = "{\"centre\": [";
    AppendNumber(text, Ring.CentreX);
    text += ", ";
    AppendNumber(text, Ring.CentreY);
    text += "], \"inner\": ";
    AppendNumber(text, Ring.Inner);
    text += ", \"outer\": ";
    AppendNumber(text, Ring.Outer);
    text += "}\n";
    return text;
}

bool ParseRingFile(std::string_view Text, TRelativeRing& Ring, std::string& Refusal)
{
    // Parsing into a local leaves the caller's Ring untouched on every refusal.
    TRelativeRing read;
    bool badNumber = false;
    if (!TRingReader(Text).Read(read, badNumber)) {
        Refusal = badNumber ? msg::RingFileBadNumber : msg::RingFileRefused;
        return false;
    }
    // The reader accepts negative numbers, since a centre may lie outside the picture; only the
    // radii are held to zero or more.
    if (read.Inner < 0 || read.Outer < 0) {
        Refusal = msg::RingFileBadNumber;
        return false;
    }
    Ring = read;
    return true;
}

void WriteRingFile(const std::string& Name, const TRelativeRing& Ring)
{
    const std::string text = FormatRingFile(Ring);
    TReplaceFile file(Name, TLinkRule::Follow);
    file.File().Write(text.data(), static_cast<int64_t>(text.size()));
    // Comes last, so that a fault while writing leaves the old file in place.
    file.Commit();
}

bool ReadRingFile(const std::string& Name, TRelativeRing& Ring, std::string& Refusal)
{
    constexpr int64_t MostBytes = 64 * 1024;
    TByteFile file(Name, TByteFile::TMode::Read);
    const int64_t size = file.Size();
    // Checked before the allocation, so a large file picked by mistake is refused unread.
    if (size > MostBytes) {
        Refusal = msg::RingFileRefused;
        return false;
    }
    // An empty file gives an empty text, which the parser refuses for want of a brace.
    std::string text(static_cast<size_t>(size), '\0');
    file.Read(text.data(), size);
    file.Close();
    return ParseRingFile(text, Ring, Refusal);
}

} // namespace anulex
