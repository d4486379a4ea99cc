// The ray tracer: one ray path through the stone (tracer.cpp) with the
// facet search, by linear scan or through the facet index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "facetgrade/types.hpp"
#include "model/geometry.hpp"
#include "optics/facet_index.hpp"
#include "optics/facet_scan.hpp"

namespace facetgrade::optics {

using facetgrade::Facet;
using facetgrade::Vec4;

inline constexpr double kMainIndexRatio = 0.4116835448939579;
inline constexpr double kProbeIndexRatio = 0.4117481269714056;

// The ratios of the refractive indices at the stone's surface (outside over
// inside) that the traces use.
struct OpticalConstants {
    double mainIndexRatio = kMainIndexRatio;    // every pixel's own trace
    double probeIndexRatio = kProbeIndexRatio;  // the two dispersion probes
};

// The ratios for a stone of refractive index n; 0 (or anything not above 0)
// gives the built-in diamond ratios exactly.  The probes' index lies below n
// by the built-in dispersion (the difference of the built-in indices).
OpticalConstants opticalConstantsFor(double n);

// How the tracer searches the facets.
enum class SearchMode {
    Reference,    // the linear scan from the per-depth hints
    Accelerated,  // the same answers through the facet index
};

// Whether a ray inside the stone that meets a facet may leave through it:
// when the angle between its direction and the facet's outward normal,
// acos(c) of their cosine c (clamped to [-1, 1]), lies below the critical
// angle asin(ratio).  exitTestFor finds, with the libm the program runs
// with, the least cosine from which that comparison holds and checks it on
// every double near that cosine (see tracer.cpp); where the check holds,
// `allows` compares the cosine alone and gives the comparison's answer for
// every c.  Otherwise it computes acos(c) itself.
struct ExitTest {
    double ratio = std::numeric_limits<double>::quiet_NaN();  // NaN: not set
    double criticalAngle = 0.0;                               // asin(ratio)
    double inverseRatio = std::numeric_limits<double>::quiet_NaN();  // 1 / ratio, the ratio leaving the stone
    double leastCosine = 0.0;                                 // with byCosine
    bool byCosine = false;
    bool allows(double c) const;
};
// The test for `ratio` with its least cosine found and checked (some
// thousands of acos calls), or the test by the angle where that cannot be
// shown (a ratio near 1, a libm out of bounds).
ExitTest exitTestFor(double ratio);
// The test by the angle alone (one asin).
ExitTest exitTestByAngle(double ratio);
// The tests of the two ratios of `constants` (exitTestFor).
struct ExitTests {
    ExitTest main, probe;
};
ExitTests exitTestsFor(const OpticalConstants& constants);
bool exitTestsMatch(const ExitTests& tests, const OpticalConstants& constants);

// One straight piece of a traced path.
struct RaySegment {
    Vec4 origin;
    Vec4 direction;
    double end[3] = {0.0, 0.0, 0.0};
    std::int32_t endCode = 0;  // -1 sphere, -2 depth limit (last segment only)
};

// A segment's start and its end written in place in 16-byte pieces
// (model::storeVec4): the tracer copies each segment to the log, and reads
// its origin and direction by pairs, soon after writing it.
inline void startSegment(RaySegment& s, const Vec4& origin, const Vec4& direction) {
    model::storeVec4(s.origin, origin.x, origin.y, origin.z, origin.w);
    model::storeVec4(s.direction, direction.x, direction.y, direction.z, direction.w);
}
// The end point and end code, with the 4 bytes after the code (the
// record's padding) written as 0 in the same piece.
inline void endSegment(RaySegment& s, double x, double y, double z, std::int32_t code) {
    static_assert(sizeof(RaySegment) == offsetof(RaySegment, end) + 2 * sizeof(model::LanePair) &&
                  offsetof(RaySegment, endCode) == offsetof(RaySegment, end) + 3 * sizeof(double));
    typedef std::int64_t BitPair __attribute__((vector_size(16)));
    std::int64_t zBits, codeBits = 0;
    std::memcpy(&zBits, &z, sizeof zBits);
    std::memcpy(&codeBits, &code, sizeof code);
    const model::LanePair xy = {x, y};
    const BitPair rest = {zBits, codeBits};
    unsigned char* const bytes = reinterpret_cast<unsigned char*>(&s) + offsetof(RaySegment, end);
    std::memcpy(bytes, &xy, sizeof xy);
    std::memcpy(bytes + sizeof xy, &rest, sizeof rest);
}

// The ends of one traced path, where only those are wanted (a pixel's own
// trace and its probes read its first and last segments and its length):
// the log's back() and front() and its size had the path been logged.
struct PathEnds {
    RaySegment first, last;
    std::size_t segments = 0;
};

// Facet hints: the facet each depth of a path last ended on.
inline constexpr int kHintCount = 102;

// A facet met in range by one search: its rank in the scan order, the
// distance to the hit and the hit point; `members` identical facets met
// alike, of which this is the first in the scan order.
struct SearchHit {
    std::int64_t rank = 0;
    double dist = 0.0;
    Vec4 hit;
    std::int32_t members = 1;
};

// One facet search as the tracer asks for it (logged for benchmarks).
struct SearchQuery {
    RaySegment ray;
    std::int32_t depth = 0;
    std::int32_t maxDepth = 0;
    std::int32_t hint = 0;  // the hint of the depth before the search
    bool eyeOnAxis = false;
};

// What one trace works with: the facets, where the segments go and the
// forced-reflection counter.  Each thread traces with a tracer of its own.
struct Tracer {
    const std::vector<Facet>* facets = nullptr;
    const FacetIndex* index = nullptr;  // null: the linear scan
    // With the index, small meshes are searched by the scan of their blocks
    // instead of the index's walk (facet_scan.hpp); null: the walk.
    const FacetScan* scan = nullptr;
    std::vector<RaySegment>* log = nullptr;
    // When set, a trace records only its path's ends here and leaves the log
    // alone.
    PathEnds* ends = nullptr;
    std::int32_t forcedReflectionCounter = 0;
    // Tracing ahead of the sequence (parallel tracing): `valid` flags which
    // entries of the hints in use are known to hold what tracing in sequence
    // would hold.  A search from an unknown hint looks at every facet met in
    // range and is exact when no other search order could end otherwise;
    // when one could, the trace is `tainted` and must be done again in
    // sequence.  Null: an ordinary trace.
    std::int8_t* valid = nullptr;
    bool tainted = false;
    // Accepted facets written into `writesFor` (the main hints) are logged.
    const std::int32_t* writesFor = nullptr;
    std::vector<std::pair<std::int32_t, std::int32_t>>* writes = nullptr;
    std::vector<SearchHit> scratch;  // working list of one search
    std::int64_t alwaysTestedRuns = 0;  // tests of facets the index always tests (one per group), for work bounds
    std::vector<SearchQuery>* queries = nullptr;  // when set, every facet search is appended
    // Hints filled as the trace reaches them (the probes, whose hints start
    // as a copy of others): from depth `fillFrom` on, each depth's hint is
    // set just before its search, to fillSource[depth] below `fillEnd` and
    // to 0 from there.  A trace reads the hint of each depth once, at its
    // search, before it may write it, so the hints it sees are those of the
    // whole copy made before it.  kHintCount: none filled.
    const std::int32_t* fillSource = nullptr;
    std::int32_t fillFrom = kHintCount;
    std::int32_t fillEnd = 0;
    // The exit tests of the ratios traced with: the view's two (tracerFor),
    // and tests by the angle for others, made as they come.
    static constexpr int kExitTests = 4;
    ExitTest exits[kExitTests];
    int nextExit = 2;  // the slot the next test by the angle goes into (2 .. kExitTests - 1)
};

// Puts the view's tests of its ratios into the tracer.
void useExitTests(Tracer& tracer, const ExitTests& tests);

// Whether the corner tests of the intersection test, u >= 0, u <= 1, v >= 0
// and u + v <= 1 on the rounded quotients u = U / D and v = V / D, pass,
// shown without dividing; false: not shown (divide to decide).  The bounds
// and why they hold are those of `inside` in lanes::insideByBounds
// (lane_meets.hpp), lane by lane the same.
inline bool insideWithoutDividing(double U, double V, double D) {
    return (D >= 0x1p-900) & (D <= 0x1p1000) & (U >= 0) & (V >= 0) & (U <= D) & (V <= D) &
           (U + V <= D * (1 - 0x1p-50));
}
// Whether the same corner tests fail, shown without dividing; false: not
// shown.  The bounds and why they hold are those of `outside` in
// lanes::insideByBounds, lane by lane the same.
inline bool outsideWithoutDividing(double U, double V, double D) {
    const double tiny = D * -0x1p-60;
    const double above = D * (1 + 0x1p-50);
    const bool bothAtLeastZero = (U >= 0) & (V >= 0);
    return (D >= 0x1p-900) & (D <= 0x1p1000) &
           ((U <= tiny) | (V <= tiny) | (U > above) | (V > above) |
            (bothAtLeastZero & (U + V >= D * (1 + 0x1p-49))));
}

int intersectFacet(const RaySegment& ray, const Facet& facet, Vec4& hit);
int intersectTerms(const RaySegment& ray, const FacetTerms& facet, Vec4& hit);
RaySegment refractRay(const RaySegment& ray, const Vec4& normal, double eta);
RaySegment reflectRay(const RaySegment& ray, const Vec4& normal);
Vec4 hitObservationSphere(const RaySegment& ray);
// The facet search alone, through the index when the tracer has one: the
// facet that ends the segment (-1: none).
std::int32_t searchFacet(Tracer& tracer, const SearchQuery& query);
// Traces `ray` at `depth` and everything it leads to; the segments are
// appended to the tracer's log, deepest first (or, with tracer.ends, only
// the path's ends recorded there).  `ray` is read before the log grows (it
// may be a segment of the log).
void traceRay(Tracer& tracer, const Vec4& eye, std::int32_t maxDepth, std::int32_t* hints, const RaySegment& ray,
              std::int32_t depth, double indexRatio, std::int32_t forcedReflections);

}  // namespace facetgrade::optics
