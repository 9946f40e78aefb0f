#pragma once
// How the last fast path on this thread ran, for tests and benchmarks; the results never depend
// on it.
namespace anulex {

struct TFastPathReport {
    bool Fast = false; // the fast path ran (else the reference loop did the whole job)
    bool Bounded = false; // the save ran from a bounded strip cache, in batches
    bool Spans = false; // the save read only the source strips that its pixels reach, in spans
    bool InPlace = false; // ... and took their pixels in place, from a mapping of the file
    int Threads = 0;
    int GatheredStrips = 0; // output storage strips computed by the fast path
    int ReplayedStrips = 0; // output storage strips redone by the reference loop
};

const TFastPathReport& LastFastPathReport();
TFastPathReport& LastFastPathReportForUpdate();

} // namespace anulex
