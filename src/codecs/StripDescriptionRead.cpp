// Reading back the description that the strip writers write (StripWriters.h).
#include "codecs/StripWriters.h"
#include "codecs/TiffIo.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace anulex::codecs {

namespace {

    constexpr std::array<uint8_t, 8> PngSignature = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    constexpr std::string_view PngDescriptionKey = "Description";
    // A tEXt chunk longer than this is no description of ours.
    constexpr uint32_t MostTextBytes = 1 << 20;

    uint32_t BigEndian32(const uint8_t* p)
    {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }

    // Walks the chunks before the first IDAT (or IEND) for tEXt "Description".
    std::string ReadPngDescription(const TByteFile& File)
    {
        const int64_t size = File.Size();
        int64_t at = int64_t(PngSignature.size());
        // A chunk starts with 8 bytes, its length and its type; with fewer left there is no
        // further chunk.
        while (at + 8 <= size) {
            uint8_t head[8];
            File.ReadAt(at, head, 8);
            const uint32_t length = BigEndian32(head);
            const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
            // The 12 bytes are length, type and checksum. The sum is taken in 64 bits, so a huge
            // length cannot wrap round, and a chunk that runs past the end stops the walk.
            if (type == "IDAT" || type == "IEND" || at + 12 + int64_t(length) > size)
                break;
            if (type == "tEXt" && length <= MostTextBytes) {
                std::string data(length, '\0');
                File.ReadAt(at + 8, data.data(), length);
                // The data is the keyword, a zero byte and then the text. Without the zero, or
                // with another keyword, the walk goes on.
                const size_t zero = data.find('\0');
                if (zero != std::string::npos && data.compare(0, zero, PngDescriptionKey) == 0)
                    return data.substr(zero + 1);
            }
            // The header chunk at 8 has 13 bytes of data, so the next chunk is at 8 + 12 + 13 =
            // 33.
            at += 12 + int64_t(length);
        }
        return {};
    }

} // namespace

std::string ReadStripDescription(const std::string& Name)
{
    // Zeroed, so that a file shorter than 8 bytes leaves defined values.
    uint8_t first[8] = {};
    {
        TByteFile file(Name, TByteFile::TMode::Read);
        const int64_t size = file.Size();
        file.ReadAt(0, first, std::min<int64_t>(size, 8));
        if (size >= 8 && std::equal(PngSignature.begin(), PngSignature.end(), first))
            return ReadPngDescription(file);
        // The number after the byte order mark is 42 for TIFF and 43 for BigTIFF; its low byte
        // comes first after II and second after MM.
        const bool tiff = size >= 4
            && ((first[0] == 'I' && first[1] == 'I' && (first[2] == 42 || first[2] == 43))
                || (first[0] == 'M' && first[1] == 'M' && (first[3] == 42 || first[3] == 43)));
        if (!tiff)
            return {};
    }
    // The m turns off libtiff's memory mapping.
    auto handle = OpenTiffHandle(Name, "rm", TByteFile::TMode::Read);
    const char* text = nullptr;
    if (TIFFGetField(handle->Tif, TIFFTAG_IMAGEDESCRIPTION, &text) != 1 || text == nullptr)
        return {};
    // The text belongs to the handle, so it is copied into the result before the handle goes.
    return text;
}

} // namespace anulex::codecs
