// The fast save against the reference per-pixel loop: the same file, byte for byte, the same status
// texts and the same faults after the same partial output, for every shape of save and for the
// faults that a source strip or the mapping can raise.
#include "core/fastpath/FastUnwrap.h"
#include "core/fastpath/RingMapping.h"
#include "core/fastpath/Sampler.h"
#include "core/imagefiles/Imgfiles.h"
#include "core/runtime/Fault.h"
#include "core/runtime/GuardedMapping.h"
#include "core/runtime/Messages.h"
#include "core/unwrapping/ConvertUnwrapped.h"
#include "core/unwrapping/Geometry.h"
#include "support/FileSizeLimit.h"
#include "support/SavedFiles.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace anulex::test {
namespace {

    // Every strip pixel that UnwrapToSource maps, the tables map to the same source pixel, and
    // where UnwrapToSource raises "Range check error" the tables decline.
    TEST(UnwrapTable, MapsEveryPixelAsUnwrapToSource)
    {
        struct TRing {
            int32_t CentreX, CentreY, Inner, Outer;
            int16_t Rows, Columns;
        };
        const TRing rings[] = {
            { 100, 100, 50, 150, 10, 4 }, // exact values: (100, 250), (250, 100), ...
            { 100, 100, 50, 150, 2, 4 },
            { 500, 350, 212, 425, 76, 384 },
            { 1700, 1700, 850, 1700, 1000, 5952 },
            { 1700, 1700, 850, 1700, 7, 5952 },
            { 40, 40, 300, 100, 13, 97 }, // rows running inward
            { 5, 5, 10, 10, 5, 3 }, // equal radii
            { 32700, 200, 10, 300, 50, 96 }, // leaves the 16-bit range on one side
            { -32700, 1, 10, 300, 50, 96 },
            { 1, 1, 0, 1, 1000, 6000 },
        };
        for (const TRing& ring : rings) {
            SCOPED_TRACE(::testing::Message()
                << "centre " << ring.CentreX << "," << ring.CentreY << " radii " << ring.Inner
                << ".." << ring.Outer << " size " << ring.Columns << "x" << ring.Rows);
            TUnwrapGeometry g;
            g.CentreX = ring.CentreX;
            g.CentreY = ring.CentreY;
            g.Inner = ring.Inner;
            g.Outer = ring.Outer;
            g.Setup(ring.Rows, ring.Columns);
            TExactRingMapping table(g, ring.Rows, ring.Columns);
            int mismatches = 0, declined = 0;
            for (int c = 1; c <= ring.Columns; ++c) {
                for (int k = 1; k <= ring.Rows; ++k) {
                    int16_t x = 0, y = 0;
                    std::string fault;
                    try {
                        g.UnwrapToSource(int16_t(c), int16_t(k), x, y);
                    } catch (const TFault& f) {
                        fault = f.what();
                    }
                    int tx = 0, ty = 0;
                    const bool mapped = table.Map(c, k, tx, ty);
                    if (!fault.empty()) {
                        EXPECT_EQ(fault, msg::RangeCheckError);
                        ++declined;
                        mismatches += mapped;
                    } else {
                        mismatches += !mapped || tx != x || ty != y;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
            // The positions of whole rows and columns, rounded as the nearest sampler rounds
            // them, are the same pixels, and the rows that the mapping says it reaches hold them.
            int rowMismatches = 0, outsideReach = 0;
            for (const bool circles : { true, false }) {
                const int lines = circles ? ring.Rows : ring.Columns;
                const int length = circles ? ring.Columns : ring.Rows;
                std::vector<double> xs(size_t(length) + 1), ys(size_t(length) + 1);
                for (int line = 1; line <= lines; ++line) {
                    if (circles)
                        table.AlongCircle(line, xs.data(), ys.data());
                    else
                        table.AlongRadius(line, xs.data(), ys.data());
                    double low, high;
                    table.ReachY(circles, line, line, low, high);
                    for (int i = 1; i <= length; ++i) {
                        const int c = circles ? i : line, k = circles ? line : i;
                        int tx = 0, ty = 0;
                        const bool mapped = table.Map(c, k, tx, ty);
                        double fx = 0, fy = 0;
                        const bool rounded
                            = RoundToInt16(xs[size_t(i)], fx) && RoundToInt16(ys[size_t(i)], fy);
                        rowMismatches += rounded != mapped || (mapped && (fx != tx || fy != ty));
                        outsideReach += ys[size_t(i)] < low || ys[size_t(i)] > high;
                    }
                }
            }
            EXPECT_EQ(rowMismatches, 0);
            EXPECT_EQ(outsideReach, 0);
            if (ring.CentreX == 32700 || ring.CentreX == -32700) {
                EXPECT_GT(declined, 0);
            }
        }
    }

    // Rounding: the shifted sum agrees with std::nearbyint, ties to even, at the range's edges.
    TEST(UnwrapTable, RoundsHalvesToEvenWithinTheRange)
    {
        struct TCase {
            double Value;
            bool InRange;
            double Rounded;
        };
        const TCase cases[] = {
            { 0.5, true, 0 },
            { 1.5, true, 2 },
            { 2.5, true, 2 },
            { -0.5, true, -0.0 },
            { -1.5, true, -2 },
            { 32767.49, true, 32767 },
            { 32767.5, false, 0 },
            { -32768.5, true, -32768 },
            { -32768.51, false, 0 },
            { 1e300, false, 0 },
            { 0.49999999999999994, true, 0 },
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Value);
            double rounded = 12345;
            ASSERT_EQ(RoundToInt16(c.Value, rounded), c.InRange);
            if (c.InRange) {
                EXPECT_EQ(rounded, c.Rounded);
                EXPECT_EQ(rounded, std::nearbyint(c.Value));
            }
        }
    }

    // The source strips are read on the file that the save has open (a strip that the workers'
    // own readers would serve comes through a reader opened by the source's name, which serves
    // nothing should the name have come to mean another file: TiffPixelSourceTest.cpp). A file
    // put under the name after the save opened it is not read.
    TEST(FastSaveSource, ANameThatNowMeansAnotherFileIsNotRead)
    {
        TTempDir dir;
        WriteBytes("a.tif", MakeRgbTiff(300, 200, PatternRgb, { .RowsPerStrip = 1 }));
        WriteBytes("src.tif", ReadBytes("a.tif"));
        WriteBytes("b.tif",
            MakeRgbTiff(300, 200,
                [](int X, int Y) {
                    return TRgb { uint8_t(Y), uint8_t(X), 7 };
                },
                { .RowsPerStrip = 1 }));
        TUnwrapGeometry g;
        g.CentreX = 150;
        g.CentreY = 100;
        g.Inner = 62;
        g.Outer = 125;
        g.Setup(76, 384);
        const TCommandUi ui;
        auto save = [&](const std::string& sourceName, const std::string& outputName, bool fast) {
            TTiffFile source(sourceName, false);
            ASSERT_EQ(source.ReadHeader(), 0);
            if (fast)
                std::filesystem::rename("b.tif", sourceName);
            TTiffFile output(outputName, true);
            output.XResolution = output.YResolution = 100;
            output.WriteHeader(source.Kind, 384, 76);
            TFastPathSettings settings;
            settings.Threads = 4;
            if (fast)
                FastUnwrapPixels(g, sourceName, source, output, 76, 384, true, ui, settings);
            else
                UnwrapPixels(g, source, output, 76, 384, true, ui);
        };
        save("a.tif", "plain.tif", false);
        save("src.tif", "fast.tif", true);
        EXPECT_TRUE(LastFastPathReport().Fast);
        EXPECT_EQ(LastFastPathReport().ReplayedStrips, 0);
        EXPECT_EQ(FirstDifference(ReadBytes("fast.tif"), ReadBytes("plain.tif")), -1);
    }

    // Threads left open take the job's size into account, and a bound (a batch's share of the
    // processors) caps them without making a small job start threads.
    TEST(FastSaveThreads, ABoundCapsTheThreadsThatTheJobsSizeAsksFor)
    {
        TTempDir dir;
        WriteBytes("source.tif", MakeRgbTiff(1000, 1000, PatternRgb, { .RowsPerStrip = 1 }));
        struct {
            int16_t Height, Width;
            int Bound, Threads;
        } cases[] = {
            { 400, 1536, 0, 3 }, // 614400 pixels: three threads
            { 400, 1536, 2, 2 }, { 400, 1536, 8, 3 }, { 76, 384, 2, 1 }, // too small for threads
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(
                ::testing::Message() << c.Width << "x" << c.Height << " bound " << c.Bound);
            TFastPathSettings settings;
            settings.ThreadBound = c.Bound;
            TUnwrapGeometry g;
            g.CentreX = g.CentreY = 500;
            g.Inner = 100;
            g.Outer = 499;
            ASSERT_TRUE(ConvertUnwrapped(g, "source.tif", "out.tif", c.Height, c.Width, false, true,
                TCommandUi(), settings));
            EXPECT_TRUE(LastFastPathReport().Fast);
            EXPECT_EQ(LastFastPathReport().Threads, std::min(c.Threads, DefaultThreadCount()));
        }
    }

    // A source file and the save asked of it.
    struct TSaveCase {
        const char* Name;
        int SourceWidth, SourceHeight;
        bool Grey;
        int RowsPerStrip; // 0: one strip
        int32_t CentreX, CentreY, Inner, Outer;
        int16_t Height, Width;
        bool Round, Rotate;
        int Threads; // 0: four
        int64_t CacheBudget; // 0: the default
        bool Bounded; // the fast loop must run from a bounded cache
        // Turns the well-formed file into the case's own (cuts it, changes an entry).
        std::function<TBytes(int W, int H, bool Grey, int Rps)> Make;
        std::string Fault; // the fault both loops must raise, or empty
        int64_t FileLimit = 0; // no file may grow beyond this (0: no limit): a full disk
        int64_t RingBytes = 0, RunBytes = 0; // 0: the defaults
        bool Spans = false; // the fast loop must read only the spans of the rows that it needs
    };

    struct TOutcome {
        bool Written = false;
        std::string Fault;
        std::vector<std::string> Statuses;
        std::vector<std::string> Messages;
        TBytes File;
        TFastPathReport Report;
    };

    TBytes WellFormed(int W, int H, bool Grey, int Rps)
    {
        TImageOptions options;
        options.RowsPerStrip = Rps;
        return Grey ? MakeGreyTiff(W, H, PatternGrey, options)
                    : MakeRgbTiff(W, H, PatternRgb, options);
    }

    // Watched: the status texts are shown (and recorded); unwatched: nobody shows them.
    // InPlace: the fast loop may take a small strip's pixels in place from a mapping of the file.
    TOutcome RunSave(const TSaveCase& c, const std::string& source, bool reference, bool watched,
        bool inPlace = true)
    {
        TFastPathSettings settings;
        settings.Reference = reference;
        settings.ReadInPlace = inPlace;
        // Several threads even for these small files, unless the case asks for one.
        settings.Threads = c.Threads == 0 ? 4 : c.Threads;
        if (c.CacheBudget > 0)
            settings.CacheBudget = c.CacheBudget;
        if (c.RingBytes > 0)
            settings.RingBytes = c.RingBytes;
        if (c.RunBytes > 0)
            settings.RunBytes = c.RunBytes;
        TOutcome o;
        TCommandUi ui;
        if (watched)
            ui.ShowStatus = [&](std::string_view text) { o.Statuses.emplace_back(text); };
        ui.ShowMessage = [&](std::string_view text) { o.Messages.emplace_back(text); };
        TUnwrapGeometry g;
        g.CentreX = c.CentreX;
        g.CentreY = c.CentreY;
        g.Inner = c.Inner;
        g.Outer = c.Outer;
        const std::string output
            = reference ? "reference.tif" : (watched ? "fast.tif" : "unwatched.tif");
        TDiscardedOutput discarded;
        try {
            o.Written = ConvertUnwrapped(
                g, source, output, c.Height, c.Width, c.Round, c.Rotate, ui, settings);
        } catch (const TFault& fault) {
            o.Fault = fault.what();
        }
        o.Report = LastFastPathReport();
        o.File = discarded.Of(output);
        return o;
    }

    void PrintTo(const TSaveCase& c, std::ostream* os) { *os << c.Name; }

    class FastSave : public ::testing::TestWithParam<TSaveCase> { };

    TEST_P(FastSave, GivesTheReferenceLoopsFileTextsAndFaults)
    {
        const TSaveCase& c = GetParam();
        TTempDir dir;
        const auto make = c.Make ? c.Make : WellFormed;
        WriteBytes("source.tif", make(c.SourceWidth, c.SourceHeight, c.Grey, c.RowsPerStrip));

        std::optional<TFileSizeLimit> limit;
        if (c.FileLimit > 0)
            limit.emplace(rlim_t(c.FileLimit));
        const TOutcome plain = RunSave(c, "source.tif", true, true);
        const TOutcome fast = RunSave(c, "source.tif", false, true);
        const TOutcome unwatched = RunSave(c, "source.tif", false, false);
        // Spans read through the reader instead of taken in place: the same file.
        const std::optional<TOutcome> read
            = c.Spans ? std::optional(RunSave(c, "source.tif", false, true, false)) : std::nullopt;
        limit.reset();
        if (read) {
            EXPECT_FALSE(read->Report.InPlace);
            EXPECT_EQ(read->Fault, plain.Fault);
            EXPECT_EQ(read->Statuses, plain.Statuses);
            EXPECT_EQ(FirstDifference(read->File, plain.File), -1);
        }

        EXPECT_EQ(plain.Fault, c.Fault);
        EXPECT_EQ(fast.Fault, plain.Fault);
        EXPECT_EQ(fast.Written, plain.Written);
        EXPECT_EQ(fast.Messages, plain.Messages);
        EXPECT_EQ(fast.Statuses, plain.Statuses);
        ASSERT_FALSE(plain.File.empty());
        EXPECT_EQ(fast.File.size(), plain.File.size());
        EXPECT_EQ(FirstDifference(fast.File, plain.File), -1);
        // Without status texts the fast loop writes runs of strips at once: the same file.
        EXPECT_EQ(unwatched.Fault, plain.Fault);
        EXPECT_EQ(unwatched.File.size(), plain.File.size());
        EXPECT_EQ(FirstDifference(unwatched.File, plain.File), -1);
        EXPECT_TRUE(unwatched.Statuses.empty());
        // The fast loop did the job itself, not by handing all of it to the reference loop (a disk
        // that is full within the header ends the save before the pixel loop).
        const bool loopRan = c.FileLimit == 0 || c.FileLimit >= 1000;
        if (!loopRan)
            return;
        EXPECT_FALSE(plain.Report.Fast);
        EXPECT_TRUE(fast.Report.Fast);
        EXPECT_EQ(fast.Report.Bounded, c.Bounded);
        EXPECT_EQ(fast.Report.Spans, c.Spans);
        // A fault of the source or the mapping comes from the reference loop redoing that strip.
        EXPECT_EQ(fast.Report.ReplayedStrips, c.Fault.empty() || c.FileLimit > 0 ? 0 : 1);
        if (c.Threads == 1) {
            EXPECT_EQ(fast.Report.Threads, 1);
        }
    }

    // A source of W x H whose strip data stops at the given fraction of its length.
    auto CutAt(double fraction)
    {
        return [fraction](int W, int H, bool Grey, int Rps) {
            TBytes bytes = WellFormed(W, H, Grey, Rps);
            bytes.resize(size_t(double(bytes.size()) * fraction));
            return bytes;
        };
    }

    // Strip 'strip' (from 0) declares only 'count' bytes.
    auto ShortStrip(int strip, uint32_t count)
    {
        return [strip, count](int W, int H, bool Grey, int Rps) {
            TBytes samples = Grey ? GreySamples(W, H, PatternGrey) : RgbSamples(W, H, PatternRgb);
            TTiffBuilder b = ImageBuilder(W, H, Grey, samples, { .RowsPerStrip = Rps });
            TBytes bytes = b.Build();
            // The count table of LONGs: find strip 'strip''s entry through the 279 entry.
            for (size_t i = 0; i < b.EntryCount(); ++i) {
                size_t at = b.EntryPosition(i);
                if (bytes[at] + 256 * bytes[at + 1] != 279)
                    continue;
                uint32_t table = bytes[at + 8] | bytes[at + 9] << 8 | bytes[at + 10] << 16
                    | uint32_t(bytes[at + 11]) << 24;
                size_t slot = table + 4 * size_t(strip);
                bytes[slot] = uint8_t(count);
                bytes[slot + 1] = uint8_t(count >> 8);
                bytes[slot + 2] = 0;
                bytes[slot + 3] = 0;
            }
            return bytes;
        };
    }

    // The image claims more rows than its strips hold.
    auto TallerThanStrips(int claimed)
    {
        return [claimed](int W, int H, bool Grey, int Rps) {
            TBytes samples = Grey ? GreySamples(W, H, PatternGrey) : RgbSamples(W, H, PatternRgb);
            TTiffBuilder b = ImageBuilder(W, H, Grey, samples, { .RowsPerStrip = Rps });
            b.SetEntry(257, ttShort, 1, uint32_t(claimed));
            return b.Build();
        };
    }

    const std::string none;
    const std::string rangeCheck(msg::RangeCheckError);
    const std::string beyondEnd(msg::ReadBeyondEnd);
    const std::string overflow(msg::IntegerOverflow);
    const std::string diskFull(msg::DiskFull);

    const TSaveCase saveCases[] = {
        // name, source W, H, grey, rows per strip, centre, inner, outer, height, width, round,
        // rotate, threads, budget, bounded, make, fault
        { "RotatedDefault", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0, false,
            {}, none },
        { "RotatedOneThread", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 1, 0,
            false, {}, none },
        { "Unrotated", 300, 200, false, 1, 150, 100, 62, 125, 50, 100, false, false, 0, 0, false,
            {}, none },
        { "Rounded", 300, 200, false, 3, 150, 100, 62, 125, 78, 433, true, true, 0, 0, false, {},
            none },
        { "RoundedUnrotated", 300, 200, false, 3, 150, 100, 62, 125, 78, 433, true, false, 0, 0,
            false, {}, none },
        { "PartlyOutside", 300, 200, false, 1, 20, 30, 40, 180, 60, 200, false, true, 0, 0, false,
            {}, none },
        { "WhollyOutside", 300, 200, false, 1, 2000, 2000, 10, 50, 20, 96, false, true, 0, 0, false,
            {}, none },
        { "Grey", 300, 200, true, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0, false, {},
            none },
        { "GreyUnrotated", 300, 200, true, 5, 150, 100, 62, 125, 90, 250, false, false, 0, 0, false,
            {}, none },
        { "ExactPositions", 300, 300, false, 1, 100, 100, 50, 150, 10, 4, false, false, 0, 0, false,
            {}, none, 0, 0, 0, true },
        { "InwardRows", 300, 200, false, 2, 150, 100, 120, 30, 33, 190, false, true, 0, 0, false,
            {}, none },
        { "OneStripSource", 300, 200, false, 0, 150, 100, 62, 125, 76, 384, true, true, 0, 0, false,
            {}, none },
        { "OneStripGrey", 300, 200, true, 0, 150, 100, 62, 125, 76, 384, true, true, 0, 0, false,
            {}, none },
        { "BoundedCache", 50, 4000, false, 1, 25, 2000, 100, 1990, 76, 384, true, false, 0,
            64 << 10, true, {}, none },
        { "BoundedCacheOneThread", 50, 4000, false, 1, 25, 2000, 100, 1990, 76, 384, true, false, 1,
            64 << 10, true, {}, none },
        { "BoundedCacheRotated", 50, 4000, false, 1, 25, 2000, 100, 1990, 76, 384, true, true, 0,
            64 << 10, true, {}, none },
        // A ring of two output strips, written one at a time: the workers wait for room.
        { "SmallRing", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0, false, {},
            none, 0, 1, 1 },
        { "SmallRingOneThread", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 1, 0,
            false, {}, none, 0, 1, 1 },
        { "SmallRingFault", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0, false,
            CutAt(0.6), beyondEnd, 0, 1, 1 },
        { "SmallRingDiskFull", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0,
            false, {}, diskFull, 50000, 20000, 20000 },
        // Faults: the reference loop's text after the reference loop's bytes.
        { "TruncatedSource", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0,
            false, CutAt(0.6), beyondEnd },
        { "TruncatedSourceUnrotated", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, false,
            0, 0, false, CutAt(0.6), beyondEnd },
        { "TruncatedBounded", 50, 4000, false, 1, 25, 2000, 100, 1990, 76, 384, true, false, 0,
            64 << 10, true, CutAt(0.7), beyondEnd },
        { "BeyondStripBuffer", 4000, 30, false, 0, 2000, 15, 10, 1990, 76, 384, true, true, 0, 0,
            false, {}, rangeCheck },
        { "BeyondLoadedBytes", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0,
            false, ShortStrip(120, 300), rangeCheck },
        { "BeyondStripCount", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0,
            false, TallerThanStrips(260), rangeCheck },
        { "MappingOutOfRange", 300, 200, false, 1, 32700, 100, 10, 300, 76, 384, true, true, 0, 0,
            false, {}, rangeCheck },
        // Strip 8193 and beyond: the table offset 4 x 8192 leaves 16 bits.
        { "StripBeyond8192", 20, 12000, true, 1, 10, 6000, 100, 5990, 76, 384, true, true, 0, 0,
            false, {}, overflow },
        // A full disk: the 92445-byte file may not grow beyond 50000 bytes.
        { "DiskFull", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0, false, {},
            diskFull, 50000 },
        { "DiskFullUnrotated", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, false, 0, 0,
            false, {}, diskFull, 50000 },
        // A small strip of a large source: only the spans of the source rows around its pixels
        // are read; a pixel beyond what a span's read brings is left to the reference loop.
        { "Spans", 1000, 1000, false, 1, 500, 500, 200, 480, 20, 96, false, true, 0, 0, false, {},
            none, 0, 0, 0, true },
        { "SpansUnrotatedGrey", 1000, 1000, true, 1, 500, 500, 200, 480, 20, 96, false, false, 0, 0,
            false, {}, none, 0, 0, 0, true },
        { "SpansStripsOfRows", 1000, 1000, false, 3, 500, 500, 200, 480, 20, 96, false, true, 0, 0,
            false, {}, none, 0, 0, 0, true },
        { "SpansPartlyOutside", 1000, 1000, false, 1, 30, 900, 200, 480, 20, 96, false, true, 0, 0,
            false, {}, none, 0, 0, 0, true },
        { "SpansTruncated", 1000, 1000, false, 1, 500, 500, 200, 480, 20, 96, false, true, 0, 0,
            false, CutAt(0.6), beyondEnd, 0, 0, 0, true },
        { "SpansShortStrip", 1000, 1000, false, 1, 500, 500, 200, 480, 20, 96, false, true, 0, 0,
            false, ShortStrip(20, 300), rangeCheck, 0, 0, 0, true },
        { "SpansBeyondStripBuffer", 1000, 1000, false, 4, 500, 500, 200, 480, 20, 96, false, true,
            0, 0, false, {}, rangeCheck, 0, 0, 0, true },
        { "SpansBeyondStripCount", 1000, 1000, false, 1, 500, 700, 200, 480, 20, 96, false, true, 0,
            0, false, TallerThanStrips(1200), rangeCheck, 0, 0, 0, true },
        { "SpansMappingOutOfRange", 1000, 1000, false, 1, 32600, 500, 200, 480, 20, 96, false, true,
            0, 0, false, {}, rangeCheck, 0, 0, 0, true },
        { "SpansDiskFull", 1000, 1000, false, 1, 500, 500, 200, 480, 20, 96, false, true, 0, 0,
            false, {}, diskFull, 4000, 0, 0, true },
        { "DiskFullInTheHeader", 300, 200, false, 1, 150, 100, 62, 125, 76, 384, true, true, 0, 0,
            false, {}, diskFull, 200 },
    };

    // A small strip of a large source takes its pixels in place, from a mapping of the file. A
    // source cut short by another program once it is mapped gives the same file and fault as the
    // reference loop on the cut file: where the cut loses whole pages, their reads end the gather
    // (not the process); where it falls within the page of the last pixel read, which then reads
    // as zeros, the file's size says so. The spans are then read as the file is now.
    TEST(FastSaveInPlace, ASourceCutOnceMappedGivesTheReferenceLoopsFileAndFault)
    {
        TSaveCase c = saveCases[0];
        for (const TSaveCase& table : saveCases)
            if (std::string_view(table.Name) == "Spans")
                c = table;
        ASSERT_TRUE(c.Spans);
        TTempDir dir;
        const TBytes whole = WellFormed(c.SourceWidth, c.SourceHeight, c.Grey, c.RowsPerStrip);

        WriteBytes("source.tif", whole);
        const TOutcome intact = RunSave(c, "source.tif", false, true);
        EXPECT_TRUE(intact.Report.InPlace);
        EXPECT_EQ(intact.Report.ReplayedStrips, 0);
        EXPECT_EQ(FirstDifference(intact.File, RunSave(c, "source.tif", true, true).File), -1);

        // The last byte that the strip reads: the strips lie at the file's end, row after row.
        TUnwrapGeometry g;
        g.CentreX = c.CentreX;
        g.CentreY = c.CentreY;
        g.Inner = c.Inner;
        g.Outer = c.Outer;
        g.Setup(c.Height, c.Width);
        const size_t rowBytes = size_t(c.SourceWidth) * 3;
        const size_t data = whole.size() - rowBytes * size_t(c.SourceHeight);
        size_t lastByte = 0;
        for (int column = 1; column <= c.Width; ++column)
            for (int row = 1; row <= c.Height; ++row) {
                int16_t x, y;
                g.UnwrapToSource(int16_t(column), int16_t(row), x, y);
                if (x >= 1 && x <= c.SourceWidth && y >= 1 && y <= c.SourceHeight)
                    lastByte = std::max(
                        lastByte, data + size_t(y - 1) * rowBytes + size_t(x - 1) * 3 + 2);
            }
        ASSERT_LT(lastByte, whole.size() - 4096); // rows after it are not read

        const struct {
            const char* Name;
            size_t Size;
        } cuts[] = {
            { "pages lost", whole.size() * 6 / 10 },
            { "within the last page read", lastByte },
        };
        for (const auto& cut : cuts) {
            for (const bool watched : { true, false }) {
                SCOPED_TRACE(
                    ::testing::Message() << cut.Name << (watched ? ", watched" : ", unwatched"));
                WriteBytes("cut.tif", TBytes(whole.begin(), whole.begin() + ptrdiff_t(cut.Size)));
                const TOutcome plain = RunSave(c, "cut.tif", true, watched);
                ASSERT_EQ(plain.Fault, msg::ReadBeyondEnd);
                WriteBytes("source.tif", whole);
                int made = 0;
                SetGuardedRunObserverForTests([&] {
                    ++made;
                    std::filesystem::resize_file("source.tif", cut.Size);
                });
                const TOutcome fast = RunSave(c, "source.tif", false, watched);
                SetGuardedRunObserverForTests(nullptr);
                EXPECT_EQ(made, 1);
                EXPECT_TRUE(fast.Report.Spans);
                EXPECT_FALSE(fast.Report.InPlace);
                EXPECT_EQ(fast.Fault, plain.Fault);
                EXPECT_EQ(fast.Statuses, plain.Statuses);
                EXPECT_EQ(fast.File.size(), plain.File.size());
                EXPECT_EQ(FirstDifference(fast.File, plain.File), -1);
            }
        }
    }

    // A batch worker keeps its buffers from one save to the next: every case of the table in turn,
    // twice, on one thread with the buffers of the saves before, gives the reference loop's file
    // and fault.
    TEST(FastSaveKeptBuffers, EveryCaseInTurnGivesTheReferenceLoopsFileAndFault)
    {
        const TKeptFastPathBuffers kept;
        TTempDir dir;
        for (int round = 0; round < 2; ++round) {
            for (const TSaveCase& table : saveCases) {
                SCOPED_TRACE(::testing::Message() << table.Name << ", round " << round);
                TSaveCase c = table;
                c.Threads = 1;
                const auto make = c.Make ? c.Make : WellFormed;
                WriteBytes(
                    "source.tif", make(c.SourceWidth, c.SourceHeight, c.Grey, c.RowsPerStrip));
                std::optional<TFileSizeLimit> limit;
                if (c.FileLimit > 0)
                    limit.emplace(rlim_t(c.FileLimit));
                const TOutcome plain = RunSave(c, "source.tif", true, false);
                const TOutcome fast = RunSave(c, "source.tif", false, false);
                limit.reset();
                EXPECT_EQ(fast.Fault, plain.Fault);
                EXPECT_EQ(fast.Written, plain.Written);
                EXPECT_EQ(fast.Messages, plain.Messages);
                EXPECT_EQ(fast.File.size(), plain.File.size());
                EXPECT_EQ(FirstDifference(fast.File, plain.File), -1);
            }
        }
    }

    INSTANTIATE_TEST_SUITE_P(Cases, FastSave, ::testing::ValuesIn(saveCases),
        [](const ::testing::TestParamInfo<TSaveCase>& test) {
            return std::string(test.param.Name);
        });

} // namespace
} // namespace anulex::test
