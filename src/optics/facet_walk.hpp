// The walk of the facet index (tracer.cpp) and its box tests: a ray against
// the children's boxes of a wide node (facet_index.hpp), one box after
// another or several side by side.
// The side-by-side form uses the compiler's generic vectors, which become
// SSE2 pairs in ordinary code and AVX2 registers inside a function built
// for AVX2 (tracer.cpp, facet_walk.cpp); every lane performs the operations of
// the one-by-one form in the same order, so all forms give the same answer.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "optics/facet_index.hpp"
#include "optics/tracer.hpp"

#if defined(__GNUC__) || defined(__clang__)
#define FACETGRADE_VECTOR_BOXES 1
#define FACETGRADE_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define FACETGRADE_ALWAYS_INLINE inline
#endif

// AVX2 is used on x86-64 CPUs that report it (with the operating system's
// support for its registers), chosen when the index is built.  Not in the
// Windows builds: there the compiler does not keep the stack aligned for
// spilled AVX registers.
#if defined(FACETGRADE_VECTOR_BOXES) && defined(__x86_64__) && !defined(_WIN32)
#define FACETGRADE_AVX2_BOXES 1
#include <immintrin.h>
#endif

namespace facetgrade::optics {

// A ray prepared for box tests.  A direction component of zero is replaced
// by a tiny one of the same sign, so that the slab test needs no special
// case; the boxes are padded far beyond what that changes.  For each axis,
// `nearPlane` is the row of WideNode::plane the ray crosses first (lo when
// the direction is positive) and `farPlane` the other.  `reach` bounds the
// ray parameter of every hit nearer than the search's range: a hit at
// distance r lies at parameter r / |direction|, and the bound carries a
// relative margin far above the rounding of either (infinite when the
// length of the direction cannot be trusted).
struct BoxRay {
    double o[3];
    double inv[3];
    int nearPlane[3];
    int farPlane[3];
    double length;  // |direction|, or 0 when it cannot be trusted
    double reach;

    // The bound on the ray parameter of every hit at distance r or nearer.
    double reachOf(double r) const {
        return length > 0 ? r / length * (1 + 1.0e-6) : std::numeric_limits<double>::infinity();
    }
};

inline BoxRay boxRay(const RaySegment& ray, double range) {
    BoxRay r;
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    for (int a = 0; a < 3; ++a) {
        r.o[a] = o[a];
        const double da = d[a] == 0 ? std::copysign(1.0e-300, d[a]) : d[a];
        double inv = 1.0 / da;
        if (std::isinf(inv)) inv = std::copysign(1.0e300, da);
        r.inv[a] = inv;
        r.nearPlane[a] = inv > 0 ? a : a + 3;
        r.farPlane[a] = inv > 0 ? a + 3 : a;
    }
    const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    r.length = dd >= 1.0e-200 && dd <= 1.0e200 ? std::sqrt(dd) : 0.0;
    r.reach = r.reachOf(range);
    return r;
}

// Bit c set: the ray may meet child c's box at a parameter in [0, reach].
// With the planes taken in the ray's order, the entry parameter of a slab is
// (near - o) * inv and the exit (far - o) * inv, the least and the greatest
// of the two since rounding keeps order; unused children have the box
// lo = +inf, hi = -inf, which every ray misses.
FACETGRADE_ALWAYS_INLINE unsigned meetsBoxesScalar(const BoxRay& r, const WideNode& n, double* entry = nullptr) {
    unsigned mask = 0;
    for (int c = 0; c < WideNode::kWidth; ++c) {
        double tmin = 0.0, tmax = r.reach;
        for (int a = 0; a < 3; ++a) {
            const double t0 = (static_cast<double>(n.plane[r.nearPlane[a]][c]) - r.o[a]) * r.inv[a];
            const double t1 = (static_cast<double>(n.plane[r.farPlane[a]][c]) - r.o[a]) * r.inv[a];
            tmin = t0 > tmin ? t0 : tmin;
            tmax = t1 < tmax ? t1 : tmax;
        }
        mask |= static_cast<unsigned>(tmin <= tmax) << c;
        if (entry) entry[c] = tmin;
    }
    return mask;
}

#ifdef FACETGRADE_VECTOR_BOXES
// The same, the children side by side: in pairs (SSE2 registers on every
// x86-64 CPU) or fours (for AVX2 code).
typedef double BoxPair __attribute__((vector_size(16)));
typedef float BoxPairPlane __attribute__((vector_size(8)));
typedef std::int64_t BoxPairMask __attribute__((vector_size(16)));
typedef double BoxQuad __attribute__((vector_size(32)));
typedef float BoxQuadPlane __attribute__((vector_size(16)));
typedef std::int64_t BoxQuadMask __attribute__((vector_size(32)));

template <class Lanes, class Planes, class LaneMask>
FACETGRADE_ALWAYS_INLINE void meetsBoxLanes(const BoxRay& r, const WideNode& n, int first, LaneMask& meets, double* entry) {
    constexpr int kLanes = sizeof(Lanes) / sizeof(double);
    Lanes tmin, tmax;
    for (int l = 0; l < kLanes; ++l) {
        tmin[l] = 0.0;
        tmax[l] = r.reach;
    }
    for (int a = 0; a < 3; ++a) {
        Planes nearSingle, farSingle;
        std::memcpy(&nearSingle, &n.plane[r.nearPlane[a]][first], sizeof nearSingle);
        std::memcpy(&farSingle, &n.plane[r.farPlane[a]][first], sizeof farSingle);
        const Lanes nearPlane = __builtin_convertvector(nearSingle, Lanes);
        const Lanes farPlane = __builtin_convertvector(farSingle, Lanes);
        Lanes o, inv;
        for (int l = 0; l < kLanes; ++l) {
            o[l] = r.o[a];
            inv[l] = r.inv[a];
        }
        const Lanes t0 = (nearPlane - o) * inv;
        const Lanes t1 = (farPlane - o) * inv;
        tmin = t0 > tmin ? t0 : tmin;
        tmax = t1 < tmax ? t1 : tmax;
    }
    meets = tmin <= tmax;
    if (entry) std::memcpy(entry + first, &tmin, sizeof tmin);
}

// Bit l set: lane l of a comparison's answer is true (all ones).  On
// x86-64 from the lanes' sign bits, a pair at a time (an instruction of
// the baseline set, SSE2), instead of lane by lane through memory.
FACETGRADE_ALWAYS_INLINE unsigned laneBits(const BoxPairMask& m) {
#if defined(__x86_64__)
    return static_cast<unsigned>(__builtin_ia32_movmskpd(std::bit_cast<BoxPair>(m)));
#else
    return static_cast<unsigned>(m[0] & 1) | static_cast<unsigned>(m[1] & 2);
#endif
}
FACETGRADE_ALWAYS_INLINE unsigned laneBits(const BoxQuadMask& m) {
    BoxPairMask low, high;
    std::memcpy(&low, &m, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&m) + sizeof low, sizeof high);
    return laneBits(low) | laneBits(high) << 2;
}

template <class Lanes, class Planes, class LaneMask>
FACETGRADE_ALWAYS_INLINE unsigned meetsBoxesBy(const BoxRay& r, const WideNode& n, double* entry) {
    constexpr int kLanes = sizeof(Lanes) / sizeof(double);
    unsigned mask = 0;
    for (int first = 0; first < WideNode::kWidth; first += kLanes) {
        LaneMask m;
        meetsBoxLanes<Lanes, Planes>(r, n, first, m, entry);
        mask |= laneBits(m) << first;
    }
    return mask;
}

FACETGRADE_ALWAYS_INLINE unsigned meetsBoxesPairs(const BoxRay& r, const WideNode& n, double* entry = nullptr) {
    return meetsBoxesBy<BoxPair, BoxPairPlane, BoxPairMask>(r, n, entry);
}

FACETGRADE_ALWAYS_INLINE unsigned meetsBoxesQuads(const BoxRay& r, const WideNode& n, double* entry = nullptr) {
    return meetsBoxesBy<BoxQuad, BoxQuadPlane, BoxQuadMask>(r, n, entry);
}
#else
FACETGRADE_ALWAYS_INLINE unsigned meetsBoxesPairs(const BoxRay& r, const WideNode& n, double* entry = nullptr) {
    return meetsBoxesScalar(r, n, entry);
}
FACETGRADE_ALWAYS_INLINE unsigned meetsBoxesQuads(const BoxRay& r, const WideNode& n, double* entry = nullptr) {
    return meetsBoxesScalar(r, n, entry);
}
#endif

#ifdef FACETGRADE_AVX2_BOXES
// The same in AVX2 fours written with the instructions themselves: each
// four planes converted to double in one instruction (what g++ 12 makes of
// __builtin_convertvector there is two conversions and an insert), the
// answers' sign bits read in one.  Per lane the operations of
// meetsBoxesScalar: the exact conversion, (plane - o) * inv, then
// max(t0, tmin) and min(t1, tmax) as t0 > tmin ? t0 : tmin and
// t1 < tmax ? t1 : tmax (what maxpd and minpd return), and tmin <= tmax.
// Only for code built for AVX2 (the walk's AVX2 form inlines it whole).
__attribute__((target("avx2"))) inline unsigned meetsBoxesAvx2(const BoxRay& r, const WideNode& n,
                                                              double* entry = nullptr) {
    // (Both fours at once: two chains of operations side by side.)
    __m256d tmin[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
    __m256d tmax[2] = {_mm256_set1_pd(r.reach), _mm256_set1_pd(r.reach)};
    for (int a = 0; a < 3; ++a) {
        const float* nearRow = n.plane[r.nearPlane[a]];
        const float* farRow = n.plane[r.farPlane[a]];
        const __m256d o = _mm256_set1_pd(r.o[a]);
        const __m256d inv = _mm256_set1_pd(r.inv[a]);
        for (int h = 0; h < 2; ++h) {
            const __m256d nearPlane = _mm256_cvtps_pd(_mm_loadu_ps(nearRow + 4 * h));
            const __m256d farPlane = _mm256_cvtps_pd(_mm_loadu_ps(farRow + 4 * h));
            tmin[h] = _mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(nearPlane, o), inv), tmin[h]);
            tmax[h] = _mm256_min_pd(_mm256_mul_pd(_mm256_sub_pd(farPlane, o), inv), tmax[h]);
        }
    }
    const unsigned low = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(tmin[0], tmax[0], _CMP_LE_OQ)));
    const unsigned high = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(tmin[1], tmax[1], _CMP_LE_OQ)));
    if (entry) {
        _mm256_storeu_pd(entry, tmin[0]);
        _mm256_storeu_pd(entry + 4, tmin[1]);
    }
    return low | high << 4;
}
#endif

// The test by the given path, called once per node (for tests and
// benchmarks: the walk inlines its own), with each child's entry parameter
// in `entry` when given.
unsigned meetsBoxes(BoxTestPath path, const BoxRay& r, const WideNode& n, double* entry = nullptr);

// Which hits a walk of the index must find (collectHits).
enum class WalkGoal : std::uint8_t {
    EveryHit,    // every facet met in range
    LeastRank,   // the one of least scan rank (where every counting hit is accepted)
    ScanAnswer,  // those that can decide the linear search's answer (at depth 0)
};

// Whether the search accepts a facet's hit, for WalkGoal::ScanAnswer
// (defined beside the search's own rule, in tracer.cpp).
struct WalkAccept {
    const std::vector<Facet>* facets = nullptr;
    RaySegment ray;
    std::int32_t depth = 0;
    std::int32_t maxDepth = 0;
    bool eyeOnAxis = false;
    bool operator()(std::int32_t facet) const;
};

// Adds to `hits` every facet of the index's tree (not the facets always
// tested) that the ray meets in the search's range, with its scan rank from
// s, distance and hit point, in no particular order.  With leastRankOnly,
// the facet of least scan rank among them is found and some others may be
// left out.
void collectHits(const FacetIndex& index, const RaySegment& ray, std::int32_t s, bool leastRankOnly,
                 std::vector<SearchHit>& hits);
// The same for any goal: with WalkGoal::ScanAnswer, hits that cannot change
// the linear search's answer may be left out (accept says which facets the
// search accepts).
void collectHits(const FacetIndex& index, const RaySegment& ray, std::int32_t s, WalkGoal goal,
                 const WalkAccept& accept, std::vector<SearchHit>& hits);

}  // namespace facetgrade::optics
