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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The test by the given path, called once per node (for tests and
// benchmarks: the walk inlines its own).
unsigned meetsBoxes(BoxTestPath path, const BoxRay& r, const WideNode& n);

// ---- Box tests on quantised nodes

// The planes of axis a of a QuantNode the ray crosses first (near) and
// last (far): row, anchor and multiplier (quantPlane).
struct QuantAxis {
    const std::uint8_t* nearRow;
    const std::uint8_t* farRow;
    double nearAnchor, nearMult, farAnchor, farMult;
};

FACETGRADE_ALWAYS_INLINE QuantAxis quantAxis(const BoxRay& r, const QuantNode& n, int a) {
    const double step = static_cast<double>(n.step[a]);
    const double base = static_cast<double>(n.base[a]), top = static_cast<double>(n.top[a]);
    const bool lowFirst = r.nearPlane[a] < 3;
    return QuantAxis{n.offset[r.nearPlane[a]], n.offset[r.farPlane[a]], lowFirst ? base : top,
                     lowFirst ? step : -step,  lowFirst ? top : base,   lowFirst ? -step : step};
}

// As meetsBoxesScalar, each plane computed as quantPlane computes it.
FACETGRADE_ALWAYS_INLINE unsigned meetsQuantScalar(const BoxRay& r, const QuantNode& n, double* entry = nullptr) {
    double tmin[QuantNode::kWidth], tmax[QuantNode::kWidth];
    for (int c = 0; c < QuantNode::kWidth; ++c) {
        tmin[c] = 0.0;
        tmax[c] = r.reach;
    }
    for (int a = 0; a < 3; ++a) {
        const QuantAxis x = quantAxis(r, n, a);
        for (int c = 0; c < QuantNode::kWidth; ++c) {
            const double nearPlane = x.nearAnchor + static_cast<double>(x.nearRow[c]) * x.nearMult;
            const double farPlane = x.farAnchor + static_cast<double>(x.farRow[c]) * x.farMult;
            const double t0 = (nearPlane - r.o[a]) * r.inv[a];
            const double t1 = (farPlane - r.o[a]) * r.inv[a];
            tmin[c] = t0 > tmin[c] ? t0 : tmin[c];
            tmax[c] = t1 < tmax[c] ? t1 : tmax[c];
        }
    }
    unsigned mask = 0;
    for (int c = 0; c < QuantNode::kWidth; ++c) {
        mask |= static_cast<unsigned>(tmin[c] <= tmax[c]) << c;
        if (entry) entry[c] = tmin[c];
    }
    return mask & n.used;
}

#ifdef FACETGRADE_VECTOR_BOXES
typedef std::int32_t OffsetQuad __attribute__((vector_size(16)));

// The eight offsets of a row as integers, children 0-3 and 4-7 (SSE2 on
// x86-64: the bytes widened with zeros, a few instructions).
FACETGRADE_ALWAYS_INLINE void rowOffsets(const std::uint8_t* row, OffsetQuad& low, OffsetQuad& high) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(bytes, zero);
    low = std::bit_cast<OffsetQuad>(_mm_unpacklo_epi16(words, zero));
    high = std::bit_cast<OffsetQuad>(_mm_unpackhi_epi16(words, zero));
#else
    for (int l = 0; l < 4; ++l) {
        low[l] = row[l];
        high[l] = row[4 + l];
    }
#endif
}

// Lanes first .. first + kLanes - 1 of the offsets, as doubles (exact).
// (Written to `out`: vectors are not passed by value, see facet_lanes.cpp.)
template <class Lanes>
FACETGRADE_ALWAYS_INLINE void offsetLanes(const OffsetQuad& low, const OffsetQuad& high, int first, Lanes& out) {
    if constexpr (sizeof(Lanes) == sizeof(BoxQuad)) {
        out = __builtin_convertvector(first == 0 ? low : high, Lanes);
    } else {
        const OffsetQuad& q = first < 4 ? low : high;
#if defined(__SSE2__)
        const __m128i v = std::bit_cast<__m128i>(q);
        out = std::bit_cast<Lanes>(_mm_cvtepi32_pd(first % 4 == 0 ? v : _mm_shuffle_epi32(v, 0xee)));
#else
        out = Lanes{static_cast<double>(q[first % 4]), static_cast<double>(q[first % 4 + 1])};
#endif
    }
}

template <class Lanes, class LaneMask>
FACETGRADE_ALWAYS_INLINE unsigned meetsQuantBy(const BoxRay& r, const QuantNode& n, double* entry) {
    constexpr int kLanes = sizeof(Lanes) / sizeof(double);
    constexpr int kGroups = QuantNode::kWidth / kLanes;
    Lanes tmin[kGroups], tmax[kGroups];
    for (int g = 0; g < kGroups; ++g)
        for (int l = 0; l < kLanes; ++l) {
            tmin[g][l] = 0.0;
            tmax[g][l] = r.reach;
        }
    const auto splat = [](Lanes& v, double x) {
        for (int l = 0; l < kLanes; ++l) v[l] = x;
    };
    for (int a = 0; a < 3; ++a) {
        const QuantAxis x = quantAxis(r, n, a);
        OffsetQuad nearLow, nearHigh, farLow, farHigh;
        rowOffsets(x.nearRow, nearLow, nearHigh);
        rowOffsets(x.farRow, farLow, farHigh);
        Lanes o, inv, nearAnchor, nearMult, farAnchor, farMult;
        splat(o, r.o[a]);
        splat(inv, r.inv[a]);
        splat(nearAnchor, x.nearAnchor);
        splat(nearMult, x.nearMult);
        splat(farAnchor, x.farAnchor);
        splat(farMult, x.farMult);
        for (int g = 0; g < kGroups; ++g) {
            Lanes nearOffset, farOffset;
            offsetLanes(nearLow, nearHigh, g * kLanes, nearOffset);
            offsetLanes(farLow, farHigh, g * kLanes, farOffset);
            const Lanes nearPlane = nearAnchor + nearOffset * nearMult;
            const Lanes farPlane = farAnchor + farOffset * farMult;
            const Lanes t0 = (nearPlane - o) * inv;
            const Lanes t1 = (farPlane - o) * inv;
            tmin[g] = t0 > tmin[g] ? t0 : tmin[g];
            tmax[g] = t1 < tmax[g] ? t1 : tmax[g];
        }
    }
    unsigned mask = 0;
    for (int g = 0; g < kGroups; ++g) {
        const LaneMask m = tmin[g] <= tmax[g];
        mask |= laneBits(m) << (g * kLanes);
        if (entry) std::memcpy(entry + g * kLanes, &tmin[g], sizeof tmin[g]);
    }
    return mask & n.used;
}

FACETGRADE_ALWAYS_INLINE unsigned meetsQuantPairs(const BoxRay& r, const QuantNode& n, double* entry = nullptr) {
    return meetsQuantBy<BoxPair, BoxPairMask>(r, n, entry);
}
FACETGRADE_ALWAYS_INLINE unsigned meetsQuantQuads(const BoxRay& r, const QuantNode& n, double* entry = nullptr) {
    return meetsQuantBy<BoxQuad, BoxQuadMask>(r, n, entry);
}
#else
FACETGRADE_ALWAYS_INLINE unsigned meetsQuantPairs(const BoxRay& r, const QuantNode& n, double* entry = nullptr) {
    return meetsQuantScalar(r, n, entry);
}
FACETGRADE_ALWAYS_INLINE unsigned meetsQuantQuads(const BoxRay& r, const QuantNode& n, double* entry = nullptr) {
    return meetsQuantScalar(r, n, entry);
}
#endif

// The quantised test by the given path (for tests and benchmarks).
unsigned meetsQuantBoxes(BoxTestPath path, const BoxRay& r, const QuantNode& n);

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
