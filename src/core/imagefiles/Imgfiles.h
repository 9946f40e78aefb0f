#pragma once
// The image-file objects: every TIFF and PPM file that the program reads or writes goes through one
// of them. An object owns its open file and its strip buffers; callers hold it in a
// std::unique_ptr<TImageFile> so that every exit path closes the file.
#include "core/runtime/ByteFile.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace anulex {

// A TIFF file's pixels are RGB or grey; a PPM file is written as decimal text (P3) or as raw
// bytes (P6). The kind is stored in a range of 0 to 6, so 2, 5 and 6 fit although no reader or
// command ever sets them.
enum TImageKind : uint8_t { ikPpmAscii = 0, ikPpmRaw = 1, ikRgb = 3, ikGrey = 4 };
// A number as a TImageKind; a number outside 0 to 6 raises "Range check error".
TImageKind ToImageKind(int64_t code);

// 10240 bytes: the largest piece of a strip that GetPixel and PutPixel can reach, and the largest
// strip that the writers make or that a conversion cuts a file into.
inline constexpr int StripBufferBytes = 10240;

// One strip's bytes, allocated at exactly the strip's size. The pixel operations count places
// from 1, so they reach offsets 0 to StripBufferBytes - 1 of it and never beyond.
using TStripBuffer = uint8_t;

class TImageFile {
public:
    virtual ~TImageFile(); // Done: closes the file and releases the strip buffers
    TImageFile(const TImageFile&) = delete;
    TImageFile& operator=(const TImageFile&) = delete;

    std::string FileName;
    TByteFile DataFile;
    int16_t Width = 0;
    int16_t Height = 0;
    int16_t StripCount = 0;
    int16_t RowsPerStrip = 0;
    int32_t StripOffsets = 0;
    int32_t StripByteCounts = 0;
    int16_t XResolution = 0;
    int16_t YResolution = 0;
    TImageKind Kind = ikPpmAscii;
    // The strip-buffer table: entries 0, 1 and 2.
    std::array<std::unique_ptr<TStripBuffer[]>, 3> StripBuf;
    std::array<int16_t, 3> BufSize {};
    std::array<int16_t, 3> BufStrip {};
    std::array<int16_t, 3> BufBytes {};

    // The first entry (in the order 0, 1, 2) whose BufStrip is StripNo gives its buffer and its
    // BufBytes; none and 0 when no entry holds it.
    void FindStrip(int16_t StripNo, TStripBuffer*& Buffer, int16_t& Bytes);

    // The virtual operations, in the order of the virtual table (after Done).
    virtual int16_t ReadHeader() = 0;
    virtual int16_t ReadStrip(int16_t StripNo, const TStripBuffer*& Buffer, int16_t& Size) = 0;
    virtual int16_t GetPixel(int16_t X, int16_t Y, uint8_t& R, uint8_t& G, uint8_t& B) = 0;
    virtual int16_t WriteHeader(TImageKind Kind, int16_t Height, int16_t Width) = 0;
    virtual int16_t WriteStrip(int16_t StripNo, const TStripBuffer* Buffer, int16_t Size) = 0;
    virtual int16_t PutPixel(int16_t X, int16_t Y, uint8_t R, uint8_t G, uint8_t B) = 0;
    virtual void Flush() = 0;

protected:
    // Init: ForWriting false opens an existing file for reading, true creates the file (emptying
    // one of that name). A failing open raises its fault, and no object results. The whole name is
    // kept and opened: a name cut short would open, or create, another file.
    TImageFile(const std::string& Name, bool ForWriting);
    // Init for writing into a file that is open already (the new file of a replacement, which
    // becomes Name when it is committed).
    TImageFile(const std::string& Name, TByteFile&& File);
};

class TTiffFile : public TImageFile {
public:
    TTiffFile(const std::string& Name, bool ForWriting)
        : TImageFile(Name, ForWriting)
    {
    }
    TTiffFile(const std::string& Name, TByteFile&& File)
        : TImageFile(Name, std::move(File))
    {
    }

    int32_t EntryPos = 0;
    int32_t DataPos = 0;
    bool SingleStrip = false;
    // The field types that the StripOffsets and StripByteCounts entries declare (3 SHORT, 4 LONG,
    // anything else: 32-bit offsets and 16-bit counts), so that the tables are read in their
    // declared widths.
    uint16_t StripOffsetsType = 0;
    uint16_t StripByteCountsType = 0;

    int16_t ReadHeader() override;
    int16_t ReadStrip(int16_t StripNo, const TStripBuffer*& Buffer, int16_t& Size) override;
    int16_t GetPixel(int16_t X, int16_t Y, uint8_t& R, uint8_t& G, uint8_t& B) override;
    int16_t WriteHeader(TImageKind Kind, int16_t Height, int16_t Width) override;
    int16_t WriteStrip(int16_t StripNo, const TStripBuffer* Buffer, int16_t Size) override;
    int16_t PutPixel(int16_t X, int16_t Y, uint8_t R, uint8_t G, uint8_t B) override;
    void Flush() override;

private:
    // Writes entry 0's strip (whose bytes are at Bytes) and records it in the two tables.
    void WriteStripBytes(const TStripBuffer* Bytes);

    // ReadStrip's reads, ahead: one window of the file's bytes for each of its three kinds of read
    // (an offsets table entry, a byte counts table entry, a strip). While the reads of a kind go on
    // in the file's order, each close after the last, the window is filled with the file's next
    // bytes, more each time up to its most, and serves the reads that fall within it; every other
    // read reads exactly its bytes, as it always did, and raises the same faults.
    struct TReadWindow {
        std::unique_ptr<uint8_t[]> Bytes;
        int64_t Capacity = 0;
        int64_t Start = 0; // the window holds the file's bytes Start to Start + Size - 1
        int64_t Size = 0;
        int64_t LastEnd = -1; // where the last read of this kind ended
        int64_t Ahead = 0; // how many bytes the next fill reads
    };
    std::array<TReadWindow, 3> Windows_;
    // Seeks to Position and reads Count bytes into Out, through Window, whose fills read at most
    // Most bytes.
    void ReadAhead(
        TReadWindow& Window, int64_t Position, uint8_t* Out, int64_t Count, int64_t Most);
};

// The plain variant's text of one strip, as TPpmFile::WriteStrip writes it: a 4-character
// field for each of the first min(Size, 10240) bytes, a CR LF after every 15th, and a CR LF after
// the image's last sample. SamplesLeft counts the image's samples not yet written and is brought
// up to date. Out must hold PlainStripTextBytes; returns the number of characters.
inline constexpr int PlainStripTextBytes = StripBufferBytes * 4 + (StripBufferBytes / 15) * 2 + 2;
int FormatPlainStrip(const uint8_t* Bytes, int Size, int64_t& SamplesLeft, char* Out);

class TPpmFile : public TImageFile {
public:
    TPpmFile(const std::string& Name, bool ForWriting)
        : TImageFile(Name, ForWriting)
    {
    }
    TPpmFile(const std::string& Name, TByteFile&& File)
        : TImageFile(Name, std::move(File))
    {
    }

    // Reading and pixel operations do nothing for a PPM file.
    int16_t ReadHeader() override { return 0; }
    int16_t ReadStrip(int16_t, const TStripBuffer*&, int16_t&) override { return 0; }
    int16_t GetPixel(int16_t, int16_t, uint8_t&, uint8_t&, uint8_t&) override { return 0; }
    int16_t PutPixel(int16_t, int16_t, uint8_t, uint8_t, uint8_t) override { return 0; }
    void Flush() override { }

    int16_t WriteHeader(TImageKind Kind, int16_t Height, int16_t Width) override;
    int16_t WriteStrip(int16_t StripNo, const TStripBuffer* Buffer, int16_t Size) override;

private:
    // Plain variant: samples of the image still to be written, so that the last one gets the
    // white space that every plain sample needs after it.
    int64_t PlainSamplesLeft_ = 0;
};

} // namespace anulex
