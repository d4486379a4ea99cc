// Whole-mesh transforms and the small geometric functions shared by every
// stage.  Angles are in degrees.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::model {

inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kExtremeStart = 16777215.0;

// b.y*a.y + b.x*a.x + b.z*a.z, in that order.
inline double dot3(const Vec4& a, const Vec4& b) { return b.y * a.y + b.x * a.x + b.z * a.z; }
inline Vec4 sub3(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0}; }
inline Vec4 cross3(const Vec4& a, const Vec4& b) {
    return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0};
}
// sqrt(x*x + y*y + z*z).
inline double length3(const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// Each component divided by the length.
inline Vec4 normalize3(const Vec4& v) {
    const double len = length3(v);
    return Vec4{v.x / len, v.y / len, v.z / len, 0.0};
}
// Writes (x, y, z, w) into v as two 16-byte pieces, {x, y} and {z, w}.  A
// record that is read back soon after in 16-byte pieces (copied, or its
// pairs loaded together) then takes each piece from one store on its way
// to the cache; a piece written as two 8-byte stores makes the load wait
// until both have reached the cache.  8-byte loads of either half are
// served from the store as well.
typedef double LanePair __attribute__((vector_size(16)));
inline void storeVec4(Vec4& v, double x, double y, double z, double w = 0.0) {
    const LanePair xy = {x, y};
    const LanePair zw = {z, w};
    static_assert(sizeof(Vec4) == 2 * sizeof(LanePair) && offsetof(Vec4, z) == sizeof(LanePair));
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(&v);
    std::memcpy(bytes, &xy, sizeof xy);
    std::memcpy(bytes + sizeof xy, &zw, sizeof zw);
}
// Unit vector of (C - B) x (A - B): the right-hand normal of A, B, C.
Vec4 facetNormal(const Vec4& a, const Vec4& b, const Vec4& c);

// Twelve doubles: 3x3 matrix column by column, then the translation.
using Transform = std::array<double, 12>;

// Each facet is transformed on its own, so with `threads` a large mesh is
// shared out over up to that many threads (model/parallel.hpp), with the
// same result as on one.
void transformFacets(const Transform& m, std::vector<Facet>& facets, int threads = 1);
void translateFacets(double tx, double ty, double tz, std::vector<Facet>& facets, int threads = 1);
void rotateFacetsX(double degrees, std::vector<Facet>& facets);
void rotateFacetsY(double degrees, std::vector<Facet>& facets);
void rotateFacetsZ(double degrees, std::vector<Facet>& facets);
void scaleFacets(double factor, std::vector<Facet>& facets);
void rotateFacetsX(double degrees, std::vector<Facet>& facets, int threads);
void rotateFacetsY(double degrees, std::vector<Facet>& facets, int threads);
void rotateFacetsZ(double degrees, std::vector<Facet>& facets, int threads);
void scaleFacets(double factor, std::vector<Facet>& facets, int threads);

double azimuthDeg(const Vec4& v);
double inclinationDeg(const Vec4& v);
double triangleArea(const Vec4& a, const Vec4& b, const Vec4& c);

struct VolumeCentroid {
    double volume = 0.0;
    Vec4 centroid;
};
// The sums run in the facets' order; on up to `threads` threads for a large
// mesh each facet's terms are found side by side first (the same bits).
VolumeCentroid volumeAndCentroid(const std::vector<Facet>& facets, int threads = 1);
double meanGirdleHeight(const std::vector<Facet>& facets);

// Stable top-down merge sort of facets[first..last] by sortKey.
void sortFacets(std::int32_t first, std::int32_t last, std::vector<Facet>& facets,
                std::vector<Facet>& work);
// The order sortFacets gives the whole list; the facets are then moved once
// into that order.  A list of 1024 facets or more without a NaN key is
// ordered by a stable radix sort of the keys (the same order: the one
// stable order of keys that `<` orders totally); otherwise by the same
// merges as sortFacets on (sortKey, position) pairs instead of whole
// facets, the independent halves of the upper levels side by side on up to
// `threads` threads.
void sortAllFacets(std::vector<Facet>& facets, int threads = 1);

// The nearest single-precision value, without undefined behaviour for values
// beyond the float range (they round to +-infinity or +-FLT_MAX as IEEE does).
double toSingle(double x);

}  // namespace facetgrade::model
