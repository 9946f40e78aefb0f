#pragma once
// anulex-cli detect: finds the ring of a picture and prints its centre, radii, residual and
// confidence, one "key: value" a line or one JSON object.
#include "core/detect/RingDetect.h"
#include "fullpath/ReadPicture.h"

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

// The ring of a file's picture, read as every command reads a source (fullpath/ReadPicture.h).
using fullpath::DetectFileRing;
using fullpath::DetectPictureBytes;

// Adds the detect command to App, its options and file into Arguments.
CLI::App* AddDetectCommand(CLI::App& App, TDetectArguments& Arguments);

// Runs detect: the ring on out, a refusal (exit 1) or a fault (exit 2) as "anulex-cli: <text>" on
// err. A write on out that fails is a fault.
int RunDetect(
    const TDetectArguments& Arguments, bool Classic, std::ostream& out, std::ostream& err);

} // namespace anulex
