/*
 * Makes the fixed pictures that the codec tests compare decoders against, and runs the outside
 * tools that store them in other forms. MakeSources draws the pixels, and WriteSourceFiles writes
 * them as raw, netpbm and TIFF files together with the Python helper. RunTool can then convert
 * those files, which the helper finds by fixed names, so WriteSourceFiles has to run first.
 * ClassicPixels, OnBlack and ReadWhole return rows without padding, ready for a comparison byte by
 * byte.
 */
#include "codecs/CodecTestFiles.h"

#include "core/imagefiles/Imgfiles.h"
#include "support/PlainTiff.h"

#include <gtest/gtest.h>

#include <memory>

namespace anulex::test {

namespace {
    // Steps a linear congruential generator modulo 2^32 and keeps the new state in the caller's
    // variable. The shift drops the eight lowest bits, the least random ones: with an odd factor
    // and addend the lowest bit just flips at each step.
    uint32_t Next(uint32_t& State)
    {
        State = State * 1664525u + 1013904223u;
        return State >> 8;
    }

    std::string NetpbmHeader(const char* Magic, int Maxval)
    {
        return std::string(Magic) + "\n" + std::to_string(SourceWidth) + " "
            + std::to_string(SourceHeight) + "\n" + std::to_string(Maxval) + "\n";
    }

    void WriteWithHeader(const std::string& Name, const std::string& Header, const TBytes& Body)
    {
        TBytes bytes(Header.begin(), Header.end());
        bytes.insert(bytes.end(), Body.begin(), Body.end());
        WriteBytes(Name, bytes);
    }

    // Alpha sets the number of pixels, so Colour must hold Channels bytes for each of them. With
    // three channels, pixel 1 is Colour[3] to Colour[5] and then Alpha[1].
    TBytes Interleave(const TBytes& Colour, int Channels, const TBytes& Alpha)
    {
        TBytes out;
        for (size_t i = 0; i < Alpha.size(); ++i) {
            for (int c = 0; c < Channels; ++c)
                out.push_back(Colour[i * size_t(Channels) + size_t(c)]);
            out.push_back(Alpha[i]);
        }
        return out;
    }

    void WritePlain(const std::string& Name, const TBytes& Pixels, bool Grey)
    {
        TPlainImage image;
        image.Width = SourceWidth;
        image.Height = SourceHeight;
        image.Grey = Grey;
        image.Pixels = Pixels;
        WritePlainTiff(Name, image, 8);
    }

    // W and H repeat SourceWidth and SourceHeight and must change with them, since the raw files
    // carry no size. Options are key=value: a value with commas becomes a tuple of integers, a
    // whole number an integer, and the rest stays text. The palette kind stores its indices in one
    // byte, so it needs 256 distinct colours or fewer. OpenCV expects blue first, hence the
    // reordering under cv.
    const char* ToolScript = R"PY(import sys
import numpy as np

W, H = 97, 61

def load(kind):
    if kind in ("rgb16", "grey16"):
        a = np.fromfile(kind + ".raw", dtype=np.uint16)
        return a.reshape((H, W, 3) if kind == "rgb16" else (H, W))
    shape = {"rgb": (H, W, 3), "grey": (H, W), "bw": (H, W), "rgba": (H, W, 4), "ga": (H, W, 2)}
    if kind == "palette":
        return load("rgb")
    if kind == "greyinv":
        return 255 - load("grey")
    if kind == "float":
        return load("grey").astype(np.float32)
    if kind == "uint32":
        return load("grey").astype(np.uint32) * 65536
    return np.fromfile(kind + ".raw", dtype=np.uint8).reshape(shape[kind])

def options(args):
    out = {}
    for a in args:
        k, v = a.split("=", 1)
        if "," in v:
            v = tuple(int(x) for x in v.split(","))
        else:
            try:
                v = int(v)
            except ValueError:
                pass
        out[k] = v
    return out

def pil_image(kind):
    from PIL import Image
    a = load(kind)
    if kind == "palette":
        colours, index = np.unique(a.reshape(-1, 3), axis=0, return_inverse=True)
        im = Image.fromarray(index.reshape(H, W).astype(np.uint8), "P")
        im.putpalette(colours.astype(np.uint8).reshape(-1).tolist())
        return im
    if kind == "bw":
        return Image.fromarray(a, "L").convert("1", dither=Image.Dither.NONE)
    if kind == "grey16":
        return Image.frombytes("I;16", (W, H), a.astype("<u2").tobytes())
    mode = {"rgb": "RGB", "grey": "L", "rgba": "RGBA", "ga": "LA"}[kind]
    return Image.fromarray(a, mode)

cmd, args = sys.argv[1], sys.argv[2:]
if cmd == "gen16":
    rng = np.random.default_rng(20261223)
    rgb = rng.integers(0, 65536, size=(H, W, 3), dtype=np.uint16)
    grey = rng.integers(0, 65536, size=(H, W), dtype=np.uint16)
    rgb.tofile("rgb16.raw")
    grey.tofile("grey16.raw")
    with open("rgb16.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n65535\n" % (W, H) + rgb.astype(">u2").tobytes())
    with open("grey16.pgm", "wb") as f:
        f.write(b"P5\n%d %d\n65535\n" % (W, H) + grey.astype(">u2").tobytes())
elif cmd == "pil":
    pil_image(args[0]).save(args[1], **options(args[2:]))
elif cmd == "tf":
    import tifffile
    kw = options(args[2:])
    a = load(args[0])
    if args[0] == "palette":
        colours, index = np.unique(a.reshape(-1, 3), axis=0, return_inverse=True)
        cmap = np.zeros((3, 256), dtype=np.uint16)
        cmap[:, :len(colours)] = colours.T.astype(np.uint16) * 257
        a = index.reshape(H, W).astype(np.uint8)
        kw.update(photometric="palette", colormap=cmap)
    if kw.get("planarconfig") == "separate":
        a = np.moveaxis(a, -1, 0)
    if args[0] in ("rgba",):
        kw.setdefault("extrasamples", ["unassalpha"])
    tifffile.imwrite(args[1], a, **kw)
elif cmd == "cv":
    import cv2
    a = load(args[0])
    if a.ndim == 3 and a.shape[2] == 3:
        a = a[:, :, ::-1]
    elif a.ndim == 3 and a.shape[2] == 4:
        a = a[:, :, [2, 1, 0, 3]]
    params = []
    for k, v in options(args[2:]).items():
        params += [getattr(cv2, k), v]
    if not cv2.imwrite(args[1], np.ascontiguousarray(a), params):
        sys.exit(1)
elif cmd == "dump":
    from PIL import Image
    im = Image.open(args[0])
    im.load()
    if im.mode not in ("RGB", "L"):
        sys.exit("dump: mode " + im.mode)
    with open(args[1], "wb") as f:
        f.write(im.tobytes())
else:
    sys.exit("unknown command " + cmd)
)PY";
}

TSources MakeSources()
{
    TSources s;
    // The fixed seed gives the same pictures on each run. A pixel takes four draws in a set order,
    // so adding or moving one changes them.
    uint32_t state = 14;
    const size_t n = size_t(SourceWidth) * SourceHeight;
    for (size_t i = 0; i < n; ++i) {
        // A number below 216 is read as three base 6 digits, each scaled by 51 so that 5 becomes
        // 255. For 100 the digits are 4, 4 and 2, giving 204, 204 and 102.
        const uint32_t colour = Next(state) % 216;
        s.Rgb.push_back(uint8_t(colour % 6 * 51));
        s.Rgb.push_back(uint8_t(colour / 6 % 6 * 51));
        s.Rgb.push_back(uint8_t(colour / 36 * 51));
        s.Grey.push_back(uint8_t(Next(state)));
        s.Bilevel.push_back((Next(state) & 1) != 0 ? 255 : 0);
        s.Alpha.push_back(uint8_t(Next(state)));
    }
    return s;
}

void WriteSourceFiles(const TSources& S)
{
    WriteBytes("rgb.raw", S.Rgb);
    WriteBytes("grey.raw", S.Grey);
    WriteBytes("bw.raw", S.Bilevel);
    WriteBytes("alpha.raw", S.Alpha);
    const TBytes rgba = Interleave(S.Rgb, 3, S.Alpha), ga = Interleave(S.Grey, 1, S.Alpha);
    WriteBytes("rgba.raw", rgba);
    WriteBytes("ga.raw", ga);
    WriteWithHeader("rgb.ppm", NetpbmHeader("P6", 255), S.Rgb);
    WriteWithHeader("grey.pgm", NetpbmHeader("P5", 255), S.Grey);
    TBytes packed;
    // PBM rows are padded to whole bytes: 97 pixels take 13 bytes, the last with one pixel and
    // seven zero bits. The check on x keeps the padding from picking up pixels of the next row.
    const int rowBytes = (SourceWidth + 7) / 8;
    for (int y = 0; y < SourceHeight; ++y)
        for (int b = 0; b < rowBytes; ++b) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit) {
                const int x = b * 8 + bit;
                // In a PBM, 1 is black.
                if (x < SourceWidth && S.Bilevel[size_t(y) * SourceWidth + size_t(x)] == 0)
                    byte = uint8_t(byte | (0x80 >> bit));
            }
            packed.push_back(byte);
        }
    WriteWithHeader("bw.pbm",
        "P4\n" + std::to_string(SourceWidth) + " " + std::to_string(SourceHeight) + "\n", packed);
    // DEPTH counts the alpha channel, so it must match the bytes per pixel that Interleave
    // produced: 4 for rgba, 2 for ga.
    auto pam = [](const char* Type, int Depth) {
        return "P7\nWIDTH " + std::to_string(SourceWidth) + "\nHEIGHT "
            + std::to_string(SourceHeight) + "\nDEPTH " + std::to_string(Depth)
            + "\nMAXVAL 255\nTUPLTYPE " + Type + "\nENDHDR\n";
    };
    WriteWithHeader("rgba.pam", pam("RGB_ALPHA", 4), rgba);
    WriteWithHeader("ga.pam", pam("GRAYSCALE_ALPHA", 2), ga);
    WritePlain("rgb.tif", S.Rgb, false);
    WritePlain("grey.tif", S.Grey, true);
    WritePlain("bw.tif", S.Bilevel, true);
    WriteToolScript();
    // Needs tools.py, written just above. A failed assertion leaves only this function, so a
    // caller that must stop has to check HasFatalFailure itself.
    ASSERT_EQ(RunCommand(ToolPath() + "python3 tools.py gen16"), 0);
}

TBytes ClassicPixels(const std::string& Name, bool Grey)
{
    TBytes out;
    auto file = std::make_unique<TTiffFile>(Name, false);
    EXPECT_EQ(file->ReadHeader(), 0);
    for (int y = 1; y <= file->Height; ++y)
        for (int x = 1; x <= file->Width; ++x) {
            // The classic reader counts columns and rows from 1. For a grey picture r alone is
            // kept as the sample.
            uint8_t r = 0, g = 0, b = 0;
            EXPECT_EQ(file->GetPixel(int16_t(x), int16_t(y), r, g, b), 0);
            out.push_back(r);
            if (!Grey) {
                out.push_back(g);
                out.push_back(b);
            }
        }
    return out;
}

TBytes OnBlack(const TBytes& Pixels, int Channels, const TBytes& Alpha)
{
    TBytes out(Pixels.size());
    for (size_t i = 0; i < Pixels.size(); ++i) {
        const uint32_t a = Alpha[i / size_t(Channels)];
        // Adding 127 before the division rounds to the nearest value: 51 at alpha 128 is 6528 /
        // 255, about 25.6, and gives 26. The samples of one pixel share one alpha entry.
        out[i] = uint8_t((Pixels[i] * a + 127) / 255);
    }
    return out;
}

TBytes ReadWhole(codecs::TImageSource& Source)
{
    const codecs::TImageInfo& info = Source.Info();
    // The stride is exactly one row of decoded pixels, so the rows lie back to back in the result.
    const size_t stride = size_t(info.Width) * size_t(info.BytesPerPixel());
    TBytes out(stride * size_t(info.Height));
    Source.ReadRows(0, info.Height, 0, info.Width, out.data(), stride);
    return out;
}

void RunTool(const std::string& Command)
{
    // The braces make the redirection cover a whole list such as "a && b", not just its last
    // command. The error file is read only when the assertion fails.
    ASSERT_EQ(RunCommand("{ " + ToolPath() + Command + "; } 2>tool.err"), 0)
        << Command << "\n"
        << ReadText("tool.err");
}

std::string ToolPath() { return "PATH=/usr/bin:/bin:$PATH "; }

void WriteToolScript() { WriteText("tools.py", ToolScript); }

} // namespace anulex::test
