/*
 * Declares the command line of a ring search and turns a finished result into text. The two halves
 * share no state: one binds options to a caller's struct for the parser to fill, the other formats
 * a detection and returns the string without printing it.
 */
#include "cli/DetectCommand.h"

#include <CLI/CLI.hpp>

#include <charconv>

namespace anulex {

namespace {

    // Three decimals, in no locale; any finite double fits the buffer.
    std::string Fixed(double value)
    {
        // The largest double has 309 digits before the point, so sign, point and three decimals
        // bring it to 314 characters. to_chars writes no terminating null, hence the string is
        // built from the end pointer it returns.
        char text[400];
        return std::string(
            text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr);
    }

} // namespace

// The options keep references into Arguments, so it must outlive the parsing of App.
CLI::App* AddDetectCommand(CLI::App& App, TDetectArguments& Arguments)
{
    // With fallthrough, an option unknown to this subcommand is offered to the parent App instead
    // of being rejected here.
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

std::string DetectionText(const TRingDetection& Ring, bool Json)
{
    // Both output forms use these same rounded strings, so their figures agree; 0.9996 reads 1.000
    // in either.
    const std::string x = Fixed(Ring.CentreX), y = Fixed(Ring.CentreY);
    const std::string inner = Fixed(Ring.Inner), outer = Fixed(Ring.Outer);
    const std::string residual = Fixed(Ring.Residual), confidence = Fixed(Ring.Confidence);
    if (Json)
        return "{\"centre\":[" + x + ',' + y + "],\"inner\":" + inner + ",\"outer\":" + outer
            + ",\"residual\":" + residual + ",\"confidence\":" + confidence + "}\n";
    return "centre: " + x + ',' + y + "\ninner: " + inner + "\nouter: " + outer
        + "\nresidual: " + residual + "\nconfidence: " + confidence + '\n';
}

} // namespace anulex
