// Doubles rounded to single precision in a chosen direction: the wide
// tree's boxes (rounded outward) and the single-precision box test's ray.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace facetgrade::optics {

// x rounded to single precision towards -inf (down): the greatest float
// for anything above it (and for NaN, which no caller passes).
inline float singleBelow(double x) {
    if (!(x <= std::numeric_limits<float>::max())) return std::numeric_limits<float>::max();
    if (!(x >= -std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    const float f = static_cast<float>(x);
    // The next float below f (finite here), as std::nextafter(f, -inf)
    // gives it: from a zero the least negative float (a step from -0), else
    // one unit in the last place down (a step in the bits towards or away
    // from zero); chosen without branches, as half the planes need it.
    const std::uint32_t bits = f == 0 ? 0x80000000u : std::bit_cast<std::uint32_t>(f);
    const float below = std::bit_cast<float>(f > 0 ? bits - 1 : bits + 1);
    return static_cast<double>(f) > x ? below : f;
}

// x rounded to single precision towards +inf (up).
inline float singleAbove(double x) { return -singleBelow(-x); }

}  // namespace facetgrade::optics
