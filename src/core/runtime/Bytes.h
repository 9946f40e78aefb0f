#pragma once
// Little-endian byte assembly. Every header field that the program reads or writes goes through
// these, never through a struct copy.
#include <cstdint>

namespace anulex {

constexpr uint16_t readU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t readU32LE(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8)
        | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr int32_t readI32LE(const uint8_t* p) { return static_cast<int32_t>(readU32LE(p)); }
constexpr int16_t readI16LE(const uint8_t* p) { return static_cast<int16_t>(readU16LE(p)); }

constexpr void putU16LE(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void putU32LE(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace anulex
