// The driver of bench/detect: runs DetectRing on pictures and prints one CSV line each.
//
//   anulex-detectbench [--repeat N] FILE...
//
// FILE is a binary PGM or PPM (P5 or P6, maxval up to 65535: 16-bit samples big-endian as the
// format has them) or a TIFF that the program's own reader takes. The line holds the file name,
// found (1 or 0), centre X and Y (pixels counted from 1), inner, outer, residual, confidence and
// the median time of N runs of DetectRing alone in milliseconds (the file already in memory).
#include "core/detect/RingDetect.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Fault.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct TPicture {
    int Width = 0, Height = 0, Channels = 1, Bits = 8;
    std::vector<uint8_t> Bytes; // 16-bit samples in the machine's order
};

bool ReadPnm(const std::string& name, TPicture& picture)
{
    std::ifstream in(name, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    auto token = [&]() {
        while (pos < data.size()) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n')
                    ++pos;
            else if (std::isspace(static_cast<unsigned char>(data[pos])))
                ++pos;
            else
                break;
        }
        std::string t;
        while (pos < data.size() && !std::isspace(static_cast<unsigned char>(data[pos])))
            t += data[pos++];
        return t;
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6")
        return false;
    picture.Channels = magic == "P5" ? 1 : 3;
    picture.Width = std::stoi(token());
    picture.Height = std::stoi(token());
    const int maxval = std::stoi(token());
    ++pos; // the single white space before the samples
    picture.Bits = maxval > 255 ? 16 : 8;
    const size_t samples = size_t(picture.Width) * picture.Height * picture.Channels;
    const size_t bytes = samples * (picture.Bits / 8);
    if (data.size() - pos < bytes)
        return false;
    picture.Bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(pos),
        data.begin() + static_cast<std::ptrdiff_t>(pos + bytes));
    if (picture.Bits == 16)
        for (size_t i = 0; i < samples; ++i) {
            const uint16_t v
                = static_cast<uint16_t>(picture.Bytes[2 * i] << 8 | picture.Bytes[2 * i + 1]);
            std::memcpy(&picture.Bytes[2 * i], &v, 2);
        }
    return true;
}

bool ReadTiff(const std::string& name, TPicture& picture)
{
    anulex::TTiffFile file(name, false);
    if (file.ReadHeader() != 0)
        return false;
    picture.Width = file.Width;
    picture.Height = file.Height;
    picture.Channels = file.Kind == anulex::ikGrey ? 1 : 3;
    picture.Bytes.resize(size_t(picture.Width) * picture.Height * picture.Channels);
    size_t i = 0;
    for (int16_t y = 1; y <= file.Height; ++y)
        for (int16_t x = 1; x <= file.Width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            file.GetPixel(x, y, r, g, b);
            picture.Bytes[i++] = r;
            if (picture.Channels == 3) {
                picture.Bytes[i++] = g;
                picture.Bytes[i++] = b;
            }
        }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--repeat") == 0) {
        repeat = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    std::printf("file,found,x,y,inner,outer,residual,confidence,ms\n");
    for (int a = first; a < argc; ++a) {
        const std::string name = argv[a];
        TPicture picture;
        bool read = false;
        try {
            const bool tiff
                = name.size() > 4 && (name.ends_with(".tif") || name.ends_with(".tiff"));
            read = tiff ? ReadTiff(name, picture) : ReadPnm(name, picture);
        } catch (...) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), anulex::CurrentFaultText().c_str());
        }
        if (!read) {
            std::fprintf(stderr, "%s: not a picture this driver reads\n", name.c_str());
            return 2;
        }
        anulex::TImageView view;
        view.Width = picture.Width;
        view.Height = picture.Height;
        view.Channels = picture.Channels;
        view.Bits = picture.Bits;
        view.Stride = std::ptrdiff_t(picture.Width) * picture.Channels * (picture.Bits / 8);
        view.Data = picture.Bytes.data();
        std::vector<double> times;
        anulex::TRingDetection ring;
        for (int k = 0; k < repeat; ++k) {
            const auto start = std::chrono::steady_clock::now();
            ring = anulex::DetectRing(view);
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        std::sort(times.begin(), times.end());
        std::printf("%s,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.3f,%.2f\n", name.c_str(), ring.Found ? 1 : 0,
            ring.CentreX, ring.CentreY, ring.Inner, ring.Outer, ring.Residual, ring.Confidence,
            times[times.size() / 2]);
    }
    return 0;
}
