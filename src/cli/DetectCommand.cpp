#include "cli/DetectCommand.h"

#include "cli/Cli.h"

#include "core/runtime/Fault.h"
#include "core/runtime/Messages.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace anulex {

namespace {

    // Three decimals, in no locale; any finite double fits the buffer.
    std::string Fixed(double value)
    {
        char text[400];
        return std::string(
            text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr);
    }

} // namespace

CLI::App* AddDetectCommand(CLI::App& App, TDetectArguments& Arguments)
{
    auto* detect = App.add_subcommand("detect",
                          "Find the ring of an image and print its centre, inner and outer "
                          "radius, residual and confidence, one key: value a line")
                       ->fallthrough();
    detect
        ->add_option("FILE", Arguments.File,
            "The image: a TIFF, PNG or JPEG file, RGB or greyscale (- for standard input)")
        ->required();
    detect->add_flag("--json", Arguments.Json,
        "Print one JSON object instead: "
        "{\"centre\":[x,y],\"inner\":r,\"outer\":r,\"residual\":e,\"confidence\":c}");
    detect
        ->add_option("--page", Arguments.Page,
            "The page (image) of a multi-page TIFF to read, from 1 (default 1; full decoders)")
        ->check(CLI::Range(1, 65536))
        ->type_name("N");
    return detect;
}

int RunDetect(const TDetectArguments& Arguments, bool Classic, std::ostream& out, std::ostream& err)
{
    const std::string name = Arguments.File == "-" ? "/dev/stdin" : Arguments.File;
    try {
        const TRingDetection ring = DetectFileRing(name, Arguments.Page - 1, Classic);
        if (!ring.Found) {
            err << msg::CliPrefix << ring.Refusal << '\n';
            return CliRefused;
        }
        const std::string x = Fixed(ring.CentreX), y = Fixed(ring.CentreY);
        const std::string inner = Fixed(ring.Inner), outer = Fixed(ring.Outer);
        const std::string residual = Fixed(ring.Residual), confidence = Fixed(ring.Confidence);
        errno = 0;
        if (Arguments.Json)
            out << "{\"centre\":[" << x << ',' << y << "],\"inner\":" << inner
                << ",\"outer\":" << outer << ",\"residual\":" << residual
                << ",\"confidence\":" << confidence << "}\n";
        else
            out << "centre: " << x << ',' << y << '\n'
                << "inner: " << inner << '\n'
                << "outer: " << outer << '\n'
                << "residual: " << residual << '\n'
                << "confidence: " << confidence << '\n';
        out.flush();
        // Output that did not all reach out is a fault, "Disk full" for a write cut short without
        // an error.
        if (!out)
            RaiseIoError(errno != 0 ? errno : ENOSPC);
        return CliOk;
    } catch (...) {
        const std::string text = CurrentFaultText();
        if (std::string_view advice = LimitAdvice(CurrentFaultLimit()); !advice.empty())
            err << msg::CliPrefix << advice << '\n';
        err << msg::CliPrefix << text << '\n';
        return CliFault;
    }
}

} // namespace anulex
