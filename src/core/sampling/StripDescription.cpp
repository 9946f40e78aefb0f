/*
 * Turns a strip's ring geometry, sampling choices and source name and size into one line of text,
 * and back again. The writer appends its pairs in a fixed order through the number and name
 * helpers. The reader first splits the whole line into a map, then fetches each key by name, so
 * pairs after the first may come in another order. Both directions share the name tables of
 * Sampling.h, and a space can only separate pairs because the name is encoded before it is
 * written.
 */
#include "core/sampling/StripDescription.h"

#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

namespace anulex {

namespace {

    void PutNumber(std::string& s, double v)
    {
        // The shortest form of a double needs at most 24 characters, as in
        // -2.2250738585072014e-308, so the buffer holds it with room to spare.
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        s.append(buf, ec == std::errc() ? end : buf);
    }
    void PutNumber(std::string& s, int v)
    {
        char buf[16];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        s.append(buf, ec == std::errc() ? end : buf);
    }

    // "a b%.tif" becomes "a%20b%25.tif". The bytes are taken as unsigned char so that one above
    // 127 does not give a negative index into Hex.
    std::string Encode(std::string_view name)
    {
        static constexpr char Hex[] = "0123456789ABCDEF";
        std::string s;
        for (unsigned char ch : name) {
            if (ch >= '!' && ch <= '~' && ch != '%') {
                s += char(ch);
            } else {
                s += '%';
                s += Hex[ch >> 4];
                s += Hex[ch & 15];
            }
        }
        return s;
    }
    // Accepts hex digits of either case, though Encode writes capitals. On failure the name is
    // left partly filled, so the caller decodes into a description it can drop.
    bool Decode(std::string_view s, std::string& name)
    {
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0'
                : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                : c >= 'a' && c <= 'f'  ? c - 'a' + 10
                                        : -1;
        };
        name.clear();
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                name += s[i];
                continue;
            }
            // The length is tested first, so that a '%' among the last two characters fails before
            // anything past the end is read.
            if (s.size() - i < 3 || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0)
                return false;
            // "%2F" gives 2 * 16 + 15 = 47, the character '/'.
            name += char(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        }
        return true;
    }

    bool ReadNumber(std::string_view s, double& v)
    {
        if (s.empty())
            return false;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // from_chars stops at the first character it cannot use, so "12px" is caught by comparing
        // end; it also reads "inf" and "nan", which isfinite turns away.
        return ec == std::errc() && end == s.data() + s.size() && std::isfinite(v);
    }
    bool ReadNumber(std::string_view s, int& v)
    {
        if (s.empty())
            return false;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && end == s.data() + s.size();
    }
    // "A<sep>B" into two numbers.
    template <typename N> bool ReadPair(std::string_view s, char sep, N& a, N& b)
    {
        // Splits at the first separator: "3400x3400x1" fails because "3400x1" does not read in
        // full as the second number.
        size_t at = s.find(sep);
        return at != std::string_view::npos && ReadNumber(s.substr(0, at), a)
            && ReadNumber(s.substr(at + 1), b);
    }
    bool ReadFlag(std::string_view s, bool& v)
    {
        if (s != "0" && s != "1")
            return false;
        v = s == "1";
        return true;
    }

} // namespace

std::string FormatStripDescription(const TStripDescription& d)
{
    const TRingGeometry& g = d.Ring;
    // This pair has to lead, since the reader checks it before any other. Each later piece brings
    // its own leading space, so none trails at the end.
    std::string s = "anulex-ring=1 centre=";
    PutNumber(s, g.CentreX);
    s += ',';
    PutNumber(s, g.CentreY);
    s += " inner=";
    PutNumber(s, g.Inner);
    s += " outer=";
    PutNumber(s, g.Outer);
    s += " start=";
    if (g.StartAngle)
        PutNumber(s, *g.StartAngle);
    else
        s += "classic";
    s += g.Clockwise ? " direction=clockwise" : " direction=counter-clockwise";
    s += " arc=";
    PutNumber(s, g.Arc);
    s += " rows=";
    PutNumber(s, g.Rows);
    s += " columns=";
    PutNumber(s, g.Columns);
    s += d.Sampling.Rotate ? " rotate=1" : " rotate=0";
    s += " interpolate=";
    s += NameOfChoice(InterpolationNames, d.Sampling.Interpolation);
    s += d.Sampling.Antialias ? " antialias=1" : " antialias=0";
    s += " outside=";
    s += NameOfChoice(OutsideNames, d.Sampling.Outside);
    s += " source=";
    s += Encode(d.SourceName);
    s += " source-size=";
    PutNumber(s, d.SourceWidth);
    s += 'x';
    PutNumber(s, d.SourceHeight);
    return s;
}

bool ParseStripDescription(std::string_view Line, TStripDescription& Out)
{
    // Keys and values are views into the caller's text, not copies.
    std::map<std::string_view, std::string_view> pairs;
    bool first = true;
    while (!Line.empty()) {
        size_t end = Line.find(' ');
        std::string_view pair = Line.substr(0, end);
        Line = end == std::string_view::npos ? std::string_view() : Line.substr(end + 1);
        // Only the first '=' splits the pair, so a source name containing '=' comes back whole.
        // Two spaces in a row make an empty pair, which fails here.
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            return false;
        std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
        if (first && (key != "anulex-ring" || value != "1"))
            return false;
        first = false;
        if (!pairs.emplace(key, value).second)
            return false;
    }
    // An empty line never enters the loop.
    if (first)
        return false;
    auto get = [&](std::string_view key, std::string_view& value) {
        auto it = pairs.find(key);
        if (it == pairs.end())
            return false;
        value = it->second;
        return true;
    };

    TStripDescription d;
    TRingGeometry& g = d.Ring;
    std::string_view v;
    if (!get("centre", v) || !ReadPair(v, ',', g.CentreX, g.CentreY))
        return false;
    if (!get("inner", v) || !ReadNumber(v, g.Inner) || !get("outer", v) || !ReadNumber(v, g.Outer))
        return false;
    if (!get("start", v))
        return false;
    if (v != "classic") {
        double start;
        if (!ReadNumber(v, start))
            return false;
        g.StartAngle = start;
    }
    if (!get("direction", v) || (v != "clockwise" && v != "counter-clockwise"))
        return false;
    g.Clockwise = v == "clockwise";
    if (!get("arc", v) || !ReadNumber(v, g.Arc) || !get("rows", v) || !ReadNumber(v, g.Rows)
        || !get("columns", v) || !ReadNumber(v, g.Columns))
        return false;
    if (!get("rotate", v) || !ReadFlag(v, d.Sampling.Rotate))
        return false;
    if (!get("interpolate", v))
        return false;
    if (const auto mode = ChoiceNamed(InterpolationNames, v))
        d.Sampling.Interpolation = *mode;
    else
        return false;
    if (!get("antialias", v) || !ReadFlag(v, d.Sampling.Antialias))
        return false;
    if (!get("outside", v))
        return false;
    if (const auto mode = ChoiceNamed(OutsideNames, v))
        d.Sampling.Outside = *mode;
    else
        return false;
    if (!get("source", v) || !Decode(v, d.SourceName))
        return false;
    if (!get("source-size", v) || !ReadPair(v, 'x', d.SourceWidth, d.SourceHeight)
        || d.SourceWidth < 1 || d.SourceHeight < 1)
        return false;
    // Numbers that each read well may still not form a ring together.
    if (!ValidRing(g))
        return false;
    Out = std::move(d);
    return true;
}

} // namespace anulex
