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
#include "optics/single_rounding.hpp"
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

// ---- The box test in single precision

// The same question asked in single precision, eight children a register:
// a test that may report a child the double test above passes over, never
// the reverse, so that the walk tests a superset of the facets (each by
// its own exact test, which alone decides a hit) and finds the same hits.
//
// Per lane and axis it computes t0 = (near - on) * inv and
// t1 = (far - of) * inv in single precision, tmin = max(0, t0 ...),
// tmax = min(reach, t1 ...), and reports the child when
// tmin <= tmax * kWiden + kSlack.  The planes are floats already; `on` and
// `of` are the ray's origin rounded to single precision in the directions
// that make the slab wider (for a positive direction on >= o, of <= o), so
// with the double test's own inverse direction inv_d the exact values
// T0 = (near - on) inv_d and T1 = (far - of) inv_d satisfy T0 <= T0d and
// T1 >= T1d, where T0d = (near - o) inv_d and T1d = (far - o) inv_d are
// what the double test rounds (to within 2.3e-16 relative: two roundings
// of double precision); `reach` is the double reach rounded up.
//  - Where inv_d is a normal double of magnitude in [2^-100, 2^100] and
//    (|plane| + |o|) |inv_d| <= 2^100 for every finite plane (the index's
//    widePlaneBound), the float inverse is inv_d rounded to nearest and no
//    value overflows: each t has three roundings of u = 2^-24 relative
//    (the subtraction, the inverse, the product) and at most one of them
//    (the product) can fall below the normal range, where it errs by at
//    most 2^-150 absolutely: t = T (1 + e) + h, |e| <= 3u / (1 - 3u),
//    |h| <= 2^-150.  A rounding keeps the sign, so a t0 > 0 comes from a
//    T0 > 0.  If the double test reports the child, every T0d <= every T1d,
//    0 <= T1d and T0d <= reach; then max(0, t0) <= (max(0, T0d) (1 + e)
//    + h) and t1 >= T1d (1 - e) - h, hence
//    tmin <= (tmax + 2^-150) (1 + 3.7e-7) + 2^-150 (to within the double
//    roundings, 2.3e-16 relative and 2^-1074 absolute).  The right-hand
//    side of the comparison, rounded twice, is at least
//    tmax (1 + 2^-20) (1 - u)^2 - 2^-149 + 2^-100 (1 - u) when tmax >= 0,
//    which is greater; and tmax >= -2^-150 (1 + 4u) when the double test
//    reports the child, where kSlack alone covers it.  So a child the
//    double test reports passes the float test.
//  - Where |inv_d| >= 2^900 (a zero or denormal component: boxRay puts
//    1e300 for it), the float inverse is infinite of the same sign.  A
//    float (near - on) > 0, with inv > 0, makes t0 = +inf; then
//    near - o >= near - on >= 2^-149 (a nonzero difference of floats), so
//    the double t0 >= 2^-149 2^900 > reach and the double test passes over
//    the child too.  The same for a far plane (t1 = -inf) and for
//    negative directions.  A difference of zero gives NaN, and the
//    comparisons keep the running tmin and tmax (t0 > tmin ? t0 : tmin),
//    so the axis then constrains nothing, which only reports more.
//  - Infinite planes give the same infinities as in double precision.
// Anywhere else (origins beyond 2^100 or far from a huge mesh, inverse
// directions outside both ranges, reach above 2^100, planes not bounded)
// `usable` is false and the walk tests in double precision.
//
// The entry parameter of a child the float test reports is not the
// double test's; entryBelow turns it into a lower bound of it (from the
// bound above, tmin_f <= tmin_d (1 + 1.8e-7) + 2^-149), which is all the
// walk's ordering and its passing over of boxes beyond a hit need.
struct FloatBoxRay {
    float originNear[3];  // the origin rounded for the near plane of each axis
    float originFar[3];
    float inv[3];
    int nearPlane[3];
    int farPlane[3];
    float reach;
    bool usable;
};

constexpr float kFloatBoxWiden = 1.0f + 0x1.0p-20f;
constexpr float kFloatBoxSlack = 0x1.0p-100f;

// The ray of a double box test for the float test, given the bound on the
// planes of the index walked.
FACETGRADE_ALWAYS_INLINE FloatBoxRay floatBoxRay(const BoxRay& r, double planeBound) {
    FloatBoxRay f;
    bool usable = r.reach <= 0x1.0p100 && planeBound <= 0x1.0p100;
    for (int a = 0; a < 3; ++a) {
        const double o = r.o[a], inv = r.inv[a];
        const double size = std::fabs(inv);
        usable = usable && std::fabs(o) <= 0x1.0p100;
        const bool infinite = size >= 0x1.0p900;
        usable = usable && (infinite || (size >= 0x1.0p-100 && size <= 0x1.0p100 &&
                                         (planeBound + std::fabs(o)) * size <= 0x1.0p100));
        const float up = singleAbove(o), down = singleBelow(o);
        f.originNear[a] = inv > 0 ? up : down;
        f.originFar[a] = inv > 0 ? down : up;
        f.inv[a] = infinite ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(inv))
                            : static_cast<float>(inv);
        f.nearPlane[a] = r.nearPlane[a];
        f.farPlane[a] = r.farPlane[a];
    }
    f.reach = singleAbove(r.reach);
    f.usable = usable;
    return f;
}

// A lower bound of the double test's entry parameter from the float test's
// (see above: 1 - 2^-20 is below 1 / (1 + 1.8e-7) with the rounding of
// the product, and 2^-100 above the absolute error).
FACETGRADE_ALWAYS_INLINE double entryBelow(float entry) {
    return static_cast<double>(entry) * (1.0 - 0x1.0p-20) - 0x1.0p-100;
}
FACETGRADE_ALWAYS_INLINE double entryBelow(double entry) { return entry; }

// One child after another.
FACETGRADE_ALWAYS_INLINE unsigned meetsFloatBoxesScalar(const FloatBoxRay& r, const WideNode& n, float* entry = nullptr) {
    unsigned mask = 0;
    for (int c = 0; c < WideNode::kWidth; ++c) {
        float tmin = 0.0f, tmax = r.reach;
        for (int a = 0; a < 3; ++a) {
            const float t0 = (n.plane[r.nearPlane[a]][c] - r.originNear[a]) * r.inv[a];
            const float t1 = (n.plane[r.farPlane[a]][c] - r.originFar[a]) * r.inv[a];
            tmin = t0 > tmin ? t0 : tmin;
            tmax = t1 < tmax ? t1 : tmax;
        }
        const float widened = tmax * kFloatBoxWiden + kFloatBoxSlack;
        mask |= static_cast<unsigned>(tmin <= widened) << c;
        if (entry) entry[c] = tmin;
    }
    return mask;
}

#ifdef FACETGRADE_VECTOR_BOXES
// Four children a register (SSE on every x86-64 CPU), the same operations.
typedef float FloatBoxFour __attribute__((vector_size(16)));
typedef std::int32_t FloatBoxFourMask __attribute__((vector_size(16)));

FACETGRADE_ALWAYS_INLINE unsigned laneBits(const FloatBoxFourMask& m) {
#if defined(__x86_64__)
    return static_cast<unsigned>(__builtin_ia32_movmskps(std::bit_cast<FloatBoxFour>(m)));
#else
    return static_cast<unsigned>(m[0] & 1) | static_cast<unsigned>(m[1] & 2) | static_cast<unsigned>(m[2] & 4) |
           static_cast<unsigned>(m[3] & 8);
#endif
}

FACETGRADE_ALWAYS_INLINE unsigned meetsFloatBoxesFours(const FloatBoxRay& r, const WideNode& n, float* entry = nullptr) {
    constexpr int kLanes = 4;
    FloatBoxFour tmin[2], tmax[2];
    for (int h = 0; h < 2; ++h)
        for (int l = 0; l < kLanes; ++l) {
            tmin[h][l] = 0.0f;
            tmax[h][l] = r.reach;
        }
    for (int a = 0; a < 3; ++a) {
        FloatBoxFour on, of, inv;
        for (int l = 0; l < kLanes; ++l) {
            on[l] = r.originNear[a];
            of[l] = r.originFar[a];
            inv[l] = r.inv[a];
        }
        for (int h = 0; h < 2; ++h) {
            FloatBoxFour nearPlane, farPlane;
            std::memcpy(&nearPlane, &n.plane[r.nearPlane[a]][kLanes * h], sizeof nearPlane);
            std::memcpy(&farPlane, &n.plane[r.farPlane[a]][kLanes * h], sizeof farPlane);
            const FloatBoxFour t0 = (nearPlane - on) * inv;
            const FloatBoxFour t1 = (farPlane - of) * inv;
            tmin[h] = t0 > tmin[h] ? t0 : tmin[h];
            tmax[h] = t1 < tmax[h] ? t1 : tmax[h];
        }
    }
    unsigned mask = 0;
    for (int h = 0; h < 2; ++h) {
        FloatBoxFour widen, slack;
        for (int l = 0; l < kLanes; ++l) {
            widen[l] = kFloatBoxWiden;
            slack[l] = kFloatBoxSlack;
        }
        const FloatBoxFour widened = tmax[h] * widen + slack;
        mask |= laneBits(FloatBoxFourMask(tmin[h] <= widened)) << (kLanes * h);
        if (entry) std::memcpy(entry + kLanes * h, &tmin[h], sizeof tmin[h]);
    }
    return mask;
}
#else
FACETGRADE_ALWAYS_INLINE unsigned meetsFloatBoxesFours(const FloatBoxRay& r, const WideNode& n, float* entry = nullptr) {
    return meetsFloatBoxesScalar(r, n, entry);
}
#endif

#ifdef FACETGRADE_AVX2_BOXES
// All eight children in one AVX2 register, the same operations
// (maxps and minps return their second operand when a lane is NaN, which
// is the first form's t0 > tmin ? t0 : tmin).
__attribute__((target("avx2"))) inline unsigned meetsFloatBoxesAvx2(const FloatBoxRay& r, const WideNode& n,
                                                                   float* entry = nullptr) {
    __m256 tmin = _mm256_setzero_ps();
    __m256 tmax = _mm256_set1_ps(r.reach);
    for (int a = 0; a < 3; ++a) {
        const __m256 inv = _mm256_set1_ps(r.inv[a]);
        const __m256 t0 = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(n.plane[r.nearPlane[a]]),
                                                      _mm256_set1_ps(r.originNear[a])),
                                        inv);
        const __m256 t1 = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(n.plane[r.farPlane[a]]),
                                                      _mm256_set1_ps(r.originFar[a])),
                                        inv);
        tmin = _mm256_max_ps(t0, tmin);
        tmax = _mm256_min_ps(t1, tmax);
    }
    const __m256 widened =
        _mm256_add_ps(_mm256_mul_ps(tmax, _mm256_set1_ps(kFloatBoxWiden)), _mm256_set1_ps(kFloatBoxSlack));
    if (entry) _mm256_storeu_ps(entry, tmin);
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(tmin, widened, _CMP_LE_OQ)));
}
#endif

// The float test by the given path, once per node (for tests and
// benchmarks), with each child's float entry parameter in `entry`.
unsigned meetsFloatBoxes(BoxTestPath path, const FloatBoxRay& r, const WideNode& n, float* entry = nullptr);

// ---- The walk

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
