// Writing PPM files: a header of three lines ended by single carriage returns, then the strips in
// the order they are handed over, as raw bytes ("P6") or as 4-character decimal fields ("P3").
#include "core/imagefiles/Imgfiles.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

namespace anulex {

namespace {

    constexpr int FieldChars = 4;
    constexpr int FieldsPerLine = 15;

    // The plain field of every byte value: right-aligned in 4 characters, blanks on the left.
    constexpr std::array<std::array<char, FieldChars>, 256> MakeFieldTable()
    {
        std::array<std::array<char, FieldChars>, 256> table {};
        for (int value = 0; value < 256; ++value) {
            auto& field = table[static_cast<size_t>(value)];
            field = { ' ', ' ', ' ', ' ' };
            int v = value;
            int place = FieldChars - 1;
            do {
                field[static_cast<size_t>(place--)] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v > 0);
        }
        return table;
    }
    constexpr auto PlainFields = MakeFieldTable();
    static_assert(PlainStripTextBytes
        == StripBufferBytes * FieldChars + (StripBufferBytes / FieldsPerLine) * 2 + 2);

    // A number of the header in decimal, without sign or padding.
    std::string Decimal(int value)
    {
        char digits[8];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        return std::string(digits, result.ptr);
    }

} // namespace

int16_t TPpmFile::WriteHeader(TImageKind Kind_, int16_t Height_, int16_t Width_)
{
    Kind = Kind_;
    Height = Height_;
    Width = Width_;
    // Only the two variants can be written, and the header's numbers have no sign.
    if ((Kind != ikPpmRaw && Kind != ikPpmAscii) || Width < 0 || Height < 0)
        RaiseFault(msg::RangeCheckError);
    // Magic, width, height and the largest sample value, laid out and written in one piece.
    const std::string header = std::string(Kind == ikPpmRaw ? "P6" : "P3") + '\r' + Decimal(Width)
        + ' ' + Decimal(Height) + '\r' + Decimal(255) + '\r';
    DataFile.Write(header.data(), static_cast<int64_t>(header.size()));
    PlainSamplesLeft_ = Kind == ikPpmAscii ? int64_t { Width } * Height * 3 : 0;
    return 0;
}

int16_t TPpmFile::WriteStrip(int16_t, const TStripBuffer* Buffer, int16_t Size)
{
    if (Kind == ikPpmRaw) {
        if (Size < 0)
            RaiseFault(msg::RangeCheckError);
        if (Size > 0)
            DataFile.Write(Buffer, Size);
        return 0;
    }
    if (Kind != ikPpmAscii)
        RaiseFault(msg::RangeCheckError);

    // The fields of the strip's first StripBufferBytes bytes are laid into one buffer and written
    // in one piece; a byte beyond them cannot be addressed, and is a range check error once all
    // that precedes it is in the file.
    static thread_local std::array<char, PlainStripTextBytes> text;
    const int length = FormatPlainStrip(Buffer, Size, PlainSamplesLeft_, text.data());
    if (length > 0)
        DataFile.Write(text.data(), length);
    if (Size > StripBufferBytes)
        RaiseFault(msg::RangeCheckError, TLimit::PlainPpmStrip);
    return 0;
}

int FormatPlainStrip(const uint8_t* Bytes, int Size, int64_t& SamplesLeft, char* Out)
{
    const int placed = Size < StripBufferBytes ? Size : StripBufferBytes;
    if (placed <= 0)
        return 0;
    char* out = Out;
    int i = 0;
    for (; i + FieldsPerLine <= placed; i += FieldsPerLine) {
        for (int k = 0; k < FieldsPerLine; ++k) {
            std::memcpy(out, PlainFields[Bytes[i + k]].data(), FieldChars);
            out += FieldChars;
        }
        *out++ = '\r';
        *out++ = '\n';
    }
    for (; i < placed; ++i) {
        std::memcpy(out, PlainFields[Bytes[i]].data(), FieldChars);
        out += FieldChars;
    }
    // The image's last sample needs white space after it, or readers take the file for cut
    // short: a line end follows it unless the count of 15 has just put one there.
    if (SamplesLeft > 0 && SamplesLeft <= placed) {
        const auto last = static_cast<int>(SamplesLeft);
        if (last % FieldsPerLine != 0) {
            char* after = Out + last * FieldChars + (last / FieldsPerLine) * 2;
            std::memmove(after + 2, after, static_cast<size_t>(out - after));
            after[0] = '\r';
            after[1] = '\n';
            out += 2;
        }
    }
    SamplesLeft = SamplesLeft > placed ? SamplesLeft - placed : 0;
    return static_cast<int>(out - Out);
}

} // namespace anulex
