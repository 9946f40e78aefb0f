// The TIFF strip sink when the rows' status texts are shown, against the writer's own strip by
// strip writes: when a strip's texts are shown, the bytes of the strips before it are in the file
// and its own are not; every strip's texts come once, in order; the file is the same, byte for
// byte. Where the file-size limit falls within a run, or a strip's one write fails, the texts up
// to the fault, the fault and the bytes left are those of the writer's own writes.
#include "core/fastpath/StripSink.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Bytes.h"
#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"
#include "support/FailingSystemCall.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <vector>

namespace anulex::test {
namespace {

    // 400 columns of RGB: strips of 8 rows, 9600 bytes; 1536 rows: 192 strips, about 1.8 MB.
    constexpr int16_t Columns = 400, Rows = 1536;

    std::vector<uint8_t> Pixels(const TTiffFile& File)
    {
        std::vector<uint8_t> pixels(
            size_t(File.StripCount) * size_t(File.RowsPerStrip) * size_t(File.Width) * 3);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7 + i / 9601);
        return pixels;
    }

    struct TWritten {
        std::string Fault;
        std::vector<int> Texts; // the strips whose texts were shown, in order
        std::string Misplaced; // the first text shown with the file not as its strip finds it
        TBytes File;
    };

    // Writes Name's strips through the sink (Sink) or through the writer's own WriteStrip, the
    // texts of each strip before it, as the reference loop does.
    TWritten Write(const std::string& Name, bool Sink, int FailingText)
    {
        TWritten w;
        try {
            TTiffFile out(Name, true);
            out.WriteHeader(ikRgb, Rows, Columns);
            const int32_t stripBytes = int32_t(out.RowsPerStrip) * out.Width * 3;
            const std::vector<uint8_t> pixels = Pixels(out);
            const int64_t dataStart = out.DataPos;
            const TByteFile reader(Name, TByteFile::TMode::Read);
            auto before = [&](int k) {
                if (k == FailingText)
                    throw std::runtime_error("no text");
                w.Texts.push_back(k);
                // The strips before k are in the file, and strip k is not: neither its bytes
                // nor its slot (the slots of a run's strips may come once the run is in).
                const int64_t size = reader.Size();
                uint8_t slot[4] = {};
                reader.ReadAt(out.StripOffsets + 4 * int64_t(k - 1), slot, 4);
                const bool inPlace
                    = size == dataStart + int64_t(k - 1) * stripBytes && readU32LE(slot) == 0;
                if (!inPlace && w.Misplaced.empty())
                    w.Misplaced = "strip " + std::to_string(k);
            };
            std::vector<TStripBytes> strips;
            for (int k = 1; k <= out.StripCount; ++k)
                strips.push_back(
                    { pixels.data() + size_t(k - 1) * size_t(stripBytes), stripBytes });
            if (Sink) {
                TTiffStripSink sink(out, stripBytes, before, true);
                sink.WriteRun(1, out.StripCount, strips.data());
            } else {
                for (int k = 1; k <= out.StripCount; ++k) {
                    before(k);
                    out.WriteStrip(int16_t(k), strips[size_t(k - 1)].Data, int16_t(stripBytes));
                }
            }
        } catch (const std::exception& fault) {
            w.Fault = fault.what();
        }
        w.File = ReadBytes(Name);
        return w;
    }

    // The sink's file, texts and fault against the writer's own; empty when they agree.
    std::string Compare(int64_t FileLimit, int FailingText = 0)
    {
        TWritten own, sunk;
        {
            std::optional<TFileSizeLimit> limit;
            if (FileLimit > 0)
                limit.emplace(rlim_t(FileLimit));
            own = Write("own.tif", false, FailingText);
            sunk = Write("sunk.tif", true, FailingText);
        }
        std::ostringstream differences;
        if (sunk.Fault != own.Fault)
            differences << "fault '" << sunk.Fault << "', not '" << own.Fault << "'; ";
        if (sunk.Texts != own.Texts)
            differences << sunk.Texts.size() << " strips' texts, not " << own.Texts.size() << "; ";
        if (!sunk.Misplaced.empty())
            differences << "texts after the bytes of " << sunk.Misplaced << "; ";
        if (sunk.File != own.File)
            differences << "another file; ";
        return differences.str();
    }

    TEST(WatchedStripSink, TextsComeBeforeEachStripAndTheFileIsTheWritersOwn)
    {
        TTempDir dir;
        EXPECT_EQ(Compare(0), "");
        const TWritten own = Write("own.tif", false, 0);
        ASSERT_EQ(own.Texts.size(), 192u);
        EXPECT_TRUE(own.Misplaced.empty());
    }

    TEST(WatchedStripSink, AFullDiskWithinARunComesAfterTheSameTexts)
    {
        TTempDir dir;
        // Within the first strip, in the middle of the file, and within the last strip.
        for (const int64_t limit : { 5000, 523000, 1840000 }) {
            SCOPED_TRACE(limit);
            EXPECT_EQ(Compare(limit), "");
        }
        TFileSizeLimit limit(100000);
        const TWritten own = Write("own.tif", false, 0);
        EXPECT_EQ(own.Fault, msg::DiskFull);
        EXPECT_LT(own.Texts.size(), 192u);
    }

    // A status text that fails (a callback that throws) ends the job with the strips before it
    // in the file and in its tables, as the writer's own writes leave them.
    TEST(WatchedStripSink, ATextThatFailsLeavesTheStripsBeforeIt)
    {
        TTempDir dir;
        for (const int strip : { 1, 2, 100, 192 }) {
            SCOPED_TRACE(strip);
            EXPECT_EQ(Compare(0, strip), "");
        }
    }

    // A strip's one write fails (and the writer's own then works): the strip goes out through the
    // writer, the strips after it one by one. The room for a run cannot be taken (a full disk, a
    // file system without it): the strips go out as they would. The same texts and file.
    TEST(WatchedStripSink, AFailingWriteOrRoomThatCannotBeTakenChangesNothing)
    {
        TTempDir dir;
        const struct {
            const char* Name;
            long Call;
            int Error;
        } calls[] = {
            { "a strip's write", SYS_pwritev, EIO },
            { "no room", SYS_fallocate, ENOSPC },
            { "no such room", SYS_fallocate, EOPNOTSUPP },
        };
        for (const auto& call : calls)
            for (const int64_t limit : { 0, 523000 }) {
                SCOPED_TRACE(::testing::Message() << call.Name << ", limit " << limit);
                const auto differences
                    = InChildWhereCallFails(call.Call, call.Error, [&] { return Compare(limit); });
                ASSERT_TRUE(differences.has_value());
                EXPECT_EQ(*differences, "");
            }
    }

} // namespace
} // namespace anulex::test
