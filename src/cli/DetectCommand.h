#pragma once
// anulex-cli detect: finds the ring of a picture and prints its centre, radii, residual and
// confidence, one "key: value" a line or one JSON object.
#include "core/detect/RingDetect.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace anulex {

struct TDetectArguments {
    std::string File;
    int Page = 1; // from 1
    bool Json = false;
};

// The most bytes of pixels that a detection reads whole; a larger source is read as a copy
// reduced by the smallest whole factor that brings it within them.
inline constexpr int64_t DetectPictureBytes = int64_t(1) << 30;

// The ring of a file's picture (page Page, from 0), read as every command reads a source: the
// classic reader for a file that it serves whole, the full decoders for the others. Classic: the
// classic reader only. Not Found: the reader's refusal ("ERROR: ...", the classic one for a file
// that neither reads) or the detection's. The readers' faults are raised.
TRingDetection DetectFileRing(
    const std::string& Name, int Page, bool Classic, int64_t MaxPictureBytes = DetectPictureBytes);

// Adds the detect command to App, its options and file into Arguments.
CLI::App* AddDetectCommand(CLI::App& App, TDetectArguments& Arguments);

// Runs detect: the ring on out, a refusal (exit 1) or a fault (exit 2) as "anulex-cli: <text>" on
// err. A write on out that fails is a fault.
int RunDetect(
    const TDetectArguments& Arguments, bool Classic, std::ostream& out, std::ostream& err);

} // namespace anulex
