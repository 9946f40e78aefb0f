#pragma once
// Automatic detection of the dominant ring of a picture: the centre and the inner and outer
// radii of an annulus of distinct content (a lens's donut image, a bottle base, a tree disc, a
// gasket, an iris).
//
// A coarse stage works on a reduced grey copy (longest side about Options.WorkSize): each strong
// gradient votes along its direction, both ways, for the centre; the mean radial gradient by
// radius around the best centres gives the two radii. The refinement works on the full picture:
// on rays from the centre, the sub-pixel peak of the derivative near each radius gives an edge
// point; a least-squares fit (algebraic, then geometric) with outliers dropped gives each circle,
// and one common centre for both when they are concentric. This is done in a wide band, again
// until the centre settles, and last in a narrow band around the result.
//
// Deterministic and single-threaded: the same picture gives the same doubles on every run.
#include "core/sampling/Image.h"

#include <cstddef>
#include <string>

namespace anulex {

// The picture is a TImageView of 1 (grey) or 3 (RGB) channels, 8 or 16 bits per sample (16 as
// uint16_t in the machine's byte order, Data and Stride then even). The caller keeps the pixels
// alive during the call.

struct TDetectOptions {
    // The longest side of the reduced copy that the coarse stage works on (taken within 64 to
    // 4096). The reduction is a whole factor, so a smaller picture is used as it is.
    int WorkSize = 256;
    // A ring found with a lower confidence is refused.
    double MinConfidence = 0.3;
};

struct TRingDetection {
    bool Found = false;
    // In the program's convention: source pixel (i, j), counted from 1, has its centre at (i, j).
    double CentreX = 0, CentreY = 0;
    double Inner = 0, Outer = 0;
    // The RMS distance of the inlier edge points from their circles, in source pixels.
    double Residual = 0;
    // 0 to 1: the product of the angular coverage of the kept edge points, the root of the share
    // of rays kept, how far the weaker edge stands out of the gradients beside it (in standard
    // errors, over all rays), and the residual against that of points spread over the band.
    double Confidence = 0;
    // When not Found: the "ERROR: " message that says why. Empty when Found.
    std::string Refusal;
};

// The dominant ring of Image, whose centre must lie in the picture (its circles may run beyond
// the borders). Refused (Found false), in this order: msg::DetectBadPicture when the view is not
// 8-bit or 16-bit grey or RGB of at least 16 x 16 pixels with a row stride that holds a row;
// msg::DetectNoRing when no ring stands out (a flat picture, pure noise, no two circles about one
// centre, or a fit whose confidence stays below Options.MinConfidence; Confidence then holds the
// low value when a fit was made). Raises no fault; std::bad_alloc when memory runs out.
TRingDetection DetectRing(const TImageView& Image, const TDetectOptions& Options = {});

} // namespace anulex
