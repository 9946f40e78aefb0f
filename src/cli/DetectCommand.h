#pragma once
// anulex-cli detect: finds the ring of a picture and prints its centre, radii, residual and
// confidence, one "key: value" a line or one JSON object.
#include "core/detect/RingDetect.h"
#include "fullpath/ReadPicture.h"

#include <cstdint>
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

// The ring of a file's picture, read as every command reads a source (fullpath/ReadPicture.h).
using fullpath::DetectFileRing;
using fullpath::DetectPictureBytes;

// Adds the detect command to App, its options and file into Arguments.
CLI::App* AddDetectCommand(CLI::App& App, TDetectArguments& Arguments);

// What detect prints for a found ring: its lines "key: value", or one JSON object and a line end.
std::string DetectionText(const TRingDetection& Ring, bool Json);

} // namespace anulex
