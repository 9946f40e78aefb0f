// The TIFF tag report: one line for every entry of the first image file directory of a
// little-endian TIFF file, in file order. It reads the TIFF file on its own, without the
// image-file objects, and ends every line with CR LF.
#include "core/imagefiles/TagReport.h"

#include "core/runtime/ByteFile.h"
#include "core/runtime/Bytes.h"
#include "core/runtime/Checked.h"
#include "core/runtime/Fault.h"
#include "core/runtime/FileIdentity.h"
#include "core/runtime/Messages.h"
#include "core/runtime/ReplaceFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace anulex {

namespace {

    constexpr std::string_view LineEnd = "\r\n";
    // The most characters the report shows of a Software text.
    constexpr size_t SoftwareChars = 255;
    // The most Bits/Sample values the report shows; more are marked by an ellipsis. With the entry
    // count below 32768 this bounds every line, and so the whole report, whatever the file says.
    constexpr size_t BitsShown = 16;

    struct TDirEntry {
        uint16_t Tag = 0;
        uint16_t Type = 0;
        uint16_t Count = 0;
        int32_t Value = 0; // the value field as one signed number
        uint8_t Field[4] {}; // the value field's bytes as stored
    };

    // Private routines, each working on the open TIFF file.

    // The 8-byte header at the current position (0 after opening): "II" and version 42.
    bool IsPcTiff(TByteFile& tiff)
    {
        uint8_t header[8];
        tiff.Read(header, sizeof header);
        return header[0] == 'I' && header[1] == 'I' && readU16LE(header + 2) == 42;
    }

    // The number of entries of the first directory; NextEntryPos is set to its first entry.
    int16_t ReadEntryCount(TByteFile& tiff, int32_t& NextEntryPos)
    {
        uint8_t bytes[4];
        tiff.Seek(4);
        tiff.Read(bytes, 4);
        const int32_t directory = readI32LE(bytes);
        tiff.Seek(directory);
        tiff.Read(bytes, 2);
        NextEntryPos = add32(directory, 2);
        return toInt16(readU16LE(bytes)); // a directory of more than 32767 entries: range check
    }

    // The entry at NextEntryPos, which then moves on past it.
    TDirEntry ReadDirEntry(TByteFile& tiff, int32_t& NextEntryPos)
    {
        uint8_t raw[12];
        tiff.Seek(NextEntryPos);
        tiff.Read(raw, sizeof raw);
        NextEntryPos = add32(NextEntryPos, sizeof raw);
        TDirEntry entry;
        entry.Tag = readU16LE(raw);
        entry.Type = readU16LE(raw + 2);
        entry.Count = toUInt16(readU32LE(raw + 4)); // a count above 65535: range check
        entry.Value = readI32LE(raw + 8);
        for (int i = 0; i < 4; ++i)
            entry.Field[i] = raw[8 + i];
        return entry;
    }

    // The quotient of the RATIONAL at offset; 0 when its denominator is 0.
    double ReadRational(TByteFile& tiff, int32_t offset)
    {
        uint8_t bytes[8];
        tiff.Seek(offset);
        tiff.Read(bytes, sizeof bytes);
        const int32_t numerator = readI32LE(bytes);
        const int32_t denominator = readI32LE(bytes + 4);
        if (denominator == 0)
            return 0;
        return static_cast<double>(numerator) / static_cast<double>(denominator);
    }

    // Text up to, not including, the first zero byte, at most SoftwareChars characters.
    std::string TextOf(const uint8_t* bytes, size_t count)
    {
        std::string text;
        for (size_t i = 0; i < count && bytes[i] != 0 && text.size() < SoftwareChars; ++i)
            text.push_back(static_cast<char>(bytes[i]));
        return text;
    }

    // Checks that the last of the count bytes at offset is in the file, which raises "Read beyond
    // end of file" when it is not; the bytes before it need not be read to show a bounded part.
    void CheckExtent(TByteFile& tiff, int32_t offset, int64_t count)
    {
        if (count <= 0)
            return;
        uint8_t last;
        tiff.Seek(int64_t { offset } + count - 1);
        tiff.Read(&last, 1);
    }

    // The count bytes at offset, as text. Only the bytes that can be shown are read.
    std::string ReadAsciiValue(TByteFile& tiff, int32_t offset, uint16_t count)
    {
        std::vector<uint8_t> bytes(std::min<size_t>(count, SoftwareChars));
        tiff.Seek(offset);
        tiff.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        CheckExtent(tiff, offset, count);
        return TextOf(bytes.data(), bytes.size());
    }

    // One report line, its pieces joined in order with nothing between them.
    class TLine {
    public:
        TLine& operator<<(std::string_view text)
        {
            Text += text;
            return *this;
        }
        TLine& operator<<(int64_t number)
        {
            char digits[24];
            auto result = std::to_chars(digits, digits + sizeof digits, number);
            Text.append(digits, result.ptr);
            return *this;
        }
        std::string Text;
    };

    // Appends a finished line and its line end.
    void Put(std::string& report, const TLine& line)
    {
        report += line.Text;
        report += LineEnd;
    }

    // A resolution, rounded to the nearest whole number (halves away from zero), right-aligned
    // in six characters; a wider number is written in full.
    std::string ResolutionField(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%6lld", static_cast<long long>(std::round(value)));
        return text;
    }

    // The Bits/Sample values: one or two SHORTs stand in the entry; three or more are read at
    // the offset that the entry holds.
    std::string BitsPerSample(TByteFile& tiff, const TDirEntry& entry)
    {
        std::vector<uint16_t> bits;
        if (entry.Count <= 2) {
            for (uint16_t i = 0; i < entry.Count; ++i)
                bits.push_back(readU16LE(entry.Field + 2 * i));
        } else {
            const size_t shown = std::min<size_t>(entry.Count, BitsShown);
            std::vector<uint8_t> bytes(2 * shown);
            tiff.Seek(entry.Value);
            tiff.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
            CheckExtent(tiff, entry.Value, 2 * int64_t { entry.Count });
            for (size_t i = 0; i < shown; ++i)
                bits.push_back(readU16LE(&bytes[2 * i]));
        }
        std::string text;
        for (size_t i = 0; i < bits.size(); ++i) {
            if (i > 0)
                text += msg::ReportListSeparator;
            text += std::to_string(bits[i]);
        }
        if (entry.Count > BitsShown)
            text += msg::ReportListMore;
        return text;
    }

    // The line of one entry. The pieces that read further data are read before the line is
    // put, so that a read past the end leaves no part of it in the report.
    TLine EntryLine(TByteFile& tiff, const TDirEntry& e)
    {
        const int64_t T = e.Tag, Y = e.Type, C = e.Count, V = e.Value;
        TLine line;
        switch (e.Tag) {
        case 254:
            line << T << msg::ReportNewSubFileType << V;
            break;
        case 256:
            line << T << msg::ReportWidth << V;
            break;
        case 257:
            line << T << msg::ReportHeight << V;
            break;
        case 258:
            line << T << msg::ReportBitsPerSample << BitsPerSample(tiff, e);
            break;
        case 259:
            if (V == 1)
                line << T << msg::ReportUncompressed;
            else
                line << T << msg::ReportCompression << V;
            break;
        case 262:
            if (V == 2)
                line << T << msg::ReportRgbImage;
            else if (V == 1)
                line << T << msg::ReportGreyImage;
            else
                line << T << msg::ReportPhotometric << V;
            break;
        case 273:
            if (C > 1)
                line << T << msg::ReportThereAre << C << msg::ReportStripOffsetsAt << V
                     << msg::ReportDataType << Y;
            else
                line << T << msg::ReportSingleStrip << V;
            break;
        case 277:
            line << T << msg::ReportSamplesPerPixel << V;
            break;
        case 278:
            line << T << msg::ReportRowsPerStrip << V;
            break;
        case 279:
            if (C > 1)
                line << T << msg::ReportThereAre << C << msg::ReportStripCountsAt << V
                     << msg::ReportDataType << Y;
            else
                line << T << msg::ReportSingleCount << V;
            break;
        case 282:
            line << T << msg::ReportXResolution << ResolutionField(ReadRational(tiff, e.Value));
            break;
        case 283:
            line << T << msg::ReportYResolution << ResolutionField(ReadRational(tiff, e.Value));
            break;
        case 284:
            line << T << msg::ReportPlanar << V;
            break;
        case 296:
            if (V == 1)
                line << T << msg::ReportUnitNone;
            else if (V == 2)
                line << T << msg::ReportUnitInch;
            else if (V == 3)
                line << T << msg::ReportUnitCm;
            else
                line << T << msg::ReportUnitOther << V;
            break;
        case 305:
            // Up to four characters stand in the entry itself; longer texts at its offset.
            if (C > 4)
                line << T << msg::ReportSoftware << ReadAsciiValue(tiff, e.Value, e.Count);
            else
                line << T << msg::ReportSoftware << TextOf(e.Field, e.Count);
            break;
        default:
            line << msg::ReportUnknownTag << T << msg::ReportDataType << Y << msg::ReportCount << C
                 << msg::ReportContents << V;
            break;
        }
        return line;
    }

    // The name made absolute (the current directory put in front where it is missing), with "."
    // and ".." resolved; the letters stay as they are.
    std::string ExpandFileName(const std::string& name)
    {
        std::filesystem::path path(name);
        if (path.is_relative()) {
            std::error_code error;
            std::filesystem::path current = std::filesystem::current_path(error);
            if (error)
                RaiseIoError(error.value());
            path = current / path;
        }
        return path.lexically_normal().string();
    }

    bool IsFile(const std::string& path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    }

    // Appends the report of the TIFF file at path (already expanded) to report, line by line.
    bool ListTags(const std::string& path, std::string& report)
    {
        if (!IsFile(path)) {
            Put(report, TLine() << msg::ReportFileNotFound << path);
            return false;
        }
        TByteFile tiff(path, TByteFile::TMode::Read);
        if (!IsPcTiff(tiff)) {
            Put(report, TLine() << msg::ReportNotPcTiff);
            return false;
        }
        int32_t NextEntryPos = 0;
        const int16_t count = ReadEntryCount(tiff, NextEntryPos);
        Put(report, TLine() << msg::ReportHeading);
        Put(report, TLine() << msg::ReportRule);
        // Counted in a wider type than the count, so that the last entry of a directory of
        // 32767 entries ends the loop.
        for (int32_t k = 1; k <= count; ++k)
            Put(report, EntryLine(tiff, ReadDirEntry(tiff, NextEntryPos)));
        tiff.Close();
        return true;
    }

    // The report file's name checked, and its replacement begun; path receives the reported
    // file's expanded name.
    TReplaceFile BeginReport(const std::string& TiffName, const std::string& ReportName,
        TReportName Name, std::string& path)
    {
        if (ReportName.empty() || ReportName.find('\0') != std::string::npos)
            RaiseFault(ReportName.empty() ? msg::FileNotFound : msg::InvalidFilename);
        path = ExpandFileName(TiffName);
        // Writing the report over the file it reports on would destroy that file before it is
        // read.
        if (SameFile(path, ReportName))
            RaiseFault(msg::ReportOverSource);
        // A link at the fixed name that leads to a device or a pipe is neither written through
        // (it may have been planted to send the report there) nor replaced (it may be a link of
        // the system's own).
        struct stat name { };
        if (Name == TReportName::Fixed && ::lstat(ReportName.c_str(), &name) == 0
            && S_ISLNK(name.st_mode)
            && IsDeviceTarget(ReportName, TLinkRule::WriteThroughToDevices))
            RaiseFault(msg::FileAccessDenied);
        return TReplaceFile(
            ReportName, Name == TReportName::Fixed ? TLinkRule::Replace : TLinkRule::Follow);
    }

} // namespace

bool WriteTagReport(const std::string& TiffName, const std::string& ReportName,
    std::string* Written, TReportName Name)
{
    std::string path;
    TReplaceFile report = BeginReport(TiffName, ReportName, Name, path);
    std::string text;
    const bool listed = ListTags(path, text);
    report.File().Write(text.data(), static_cast<int64_t>(text.size()));
    report.Commit();
    if (Written)
        *Written = std::move(text);
    return listed;
}

void WriteReportFile(const std::string& TiffName, const std::string& ReportName,
    std::string_view Text, TReportName Name)
{
    std::string path;
    TReplaceFile report = BeginReport(TiffName, ReportName, Name, path);
    report.File().Write(Text.data(), static_cast<int64_t>(Text.size()));
    report.Commit();
}

bool WriteTagReportText(const std::string& TiffName, std::string& Report)
{
    Report.clear();
    return ListTags(ExpandFileName(TiffName), Report);
}

} // namespace anulex
