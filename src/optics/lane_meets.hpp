// The intersection test of four facets side by side, shared by the lane
// tests of the facets always tested (facet_lanes.cpp) and the scan of small
// meshes (facet_scan.cpp).  Every lane runs intersectTerms's operations on
// its own facet in the same order: IEEE additions, subtractions,
// multiplications and divisions give the same bits in a vector lane as
// alone (no fused multiply-add: contraction is off), and the comparisons are
// those of the scalar test with NaN failing each as it does there, so a lane
// is met exactly when intersectTerms returns 1 and its hit point has the
// same bits.  Everything here is always inlined, into code built for the
// baseline instruction set and into code built for AVX2 alike, so that no
// call passes a vector in registers whose use depends on the instruction set.
#pragma once

#include <cstring>

#include "optics/facet_lanes.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace facetgrade::optics::lanes {

#define FACETGRADE_LANES_INLINE inline __attribute__((always_inline))

typedef double V4 __attribute__((vector_size(32)));
typedef long long M4 __attribute__((vector_size(32)));

FACETGRADE_LANES_INLINE V4 load(const double* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

FACETGRADE_LANES_INLINE V4 splat(double x) { return V4{x, x, x, x}; }

// A ray's origin and direction in every lane.
struct RayLanes {
    V4 ox, oy, oz, dx, dy, dz;
};

FACETGRADE_LANES_INLINE RayLanes rayLanes(const Vec4& o, const Vec4& d) {
    return RayLanes{splat(o.x), splat(o.y), splat(o.z), splat(d.x), splat(d.y), splat(d.z)};
}

// Whether the quotients u = U / D and v = V / D of the intersection test,
// rounded, pass its corner tests u >= 0, u <= 1, v >= 0, u + v <= 1
// (`inside`) or fail one of them (`outside`), where that is shown without
// dividing; a lane in neither must divide.  Only for 2^-900 <= D <= 2^1000
// (else neither), with S = fl(U + V):
//  - inside: U, V >= 0 (a zero of either sign gives a zero quotient),
//    U, V <= D (quotients at most 1, and so their roundings) and
//    S <= fl(D (1 - 2^-50)): then U + V <= D (1 - 2^-50)(1 + 2^-53) /
//    (1 - 2^-53), each rounded quotient is at most its quotient times
//    1 + 2^-53 (or plus the least subnormal), so their sum is below 1 and
//    its rounding at most 1;
//  - outside: U or V <= -D 2^-60 (D 2^-60 is exact: a quotient at most
//    -2^-60, rounded below 0); or U or V > fl(D (1 + 2^-50)) (a quotient
//    above 1 + 2^-51, rounded above 1); or U, V >= 0 and
//    S >= fl(D (1 + 2^-49)): then U + V >= D (1 + 2^-50), and the sum of
//    the rounded quotients is above 1 + 2^-51, rounded above 1.
// A NaN fails every comparison and leaves its lane in neither.
struct InsideBounds {
    M4 inside, outside;
};

FACETGRADE_LANES_INLINE InsideBounds insideByBounds(const V4& U, const V4& V, const V4& D) {
    const V4 zero = splat(0.0);
    const M4 usable = (D >= splat(0x1p-900)) & (D <= splat(0x1p1000));
    const V4 S = U + V;
    const M4 bothAtLeastZero = (U >= zero) & (V >= zero);
    const V4 tiny = D * splat(-0x1p-60);
    const V4 above = D * splat(1 + 0x1p-50);
    InsideBounds b;
    b.inside = usable & bothAtLeastZero & (U <= D) & (V <= D) & (S <= D * splat(1 - 0x1p-50));
    b.outside = usable & ((U <= tiny) | (V <= tiny) | (U > above) | (V > above) |
                          (bothAtLeastZero & (S >= D * splat(1 + 0x1p-49))));
    return b;
}

// Bit l set: lane l of the mask m (a comparison's answers and their
// combinations: each lane all ones or all zeros) is set.  Where SSE2 is
// there, from the lanes' sign bits a pair at a time (one instruction a
// pair, instead of each lane moved out on its own).
FACETGRADE_LANES_INLINE unsigned laneMask(const M4& m) {
#if defined(__SSE2__)
    typedef double Pair __attribute__((vector_size(16)));
    Pair low, high;
    std::memcpy(&low, &m, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&m) + sizeof low, sizeof high);
    return static_cast<unsigned>(__builtin_ia32_movmskpd(low)) |
           static_cast<unsigned>(__builtin_ia32_movmskpd(high)) << 2;
#else
    unsigned bits = 0;
    for (int l = 0; l < 4; ++l) bits |= static_cast<unsigned>(m[l] != 0) << l;
    return bits;
#endif
}

// Whether any lane of m is set.
FACETGRADE_LANES_INLINE bool anyLane(const M4& m) { return laneMask(m) != 0; }

// The four tests: the lanes met (all bits set) and every lane's hit point
// (meaningful where met).
struct LaneMeets {
    M4 met;
    V4 hx, hy, hz;
};

FACETGRADE_LANES_INLINE LaneMeets meetFour(const FacetLanes& b, const RayLanes& r) {
    const V4 ax = load(b.ax), ay = load(b.ay), az = load(b.az);
    const V4 nx = load(b.nx), ny = load(b.ny), nz = load(b.nz);
    // dot3(a, b) is b.y a.y + b.x a.x + b.z a.z.
    const V4 den = r.dy * ny + r.dx * nx + r.dz * nz;
    const V4 px = ax - r.ox, py = ay - r.oy, pz = az - r.oz;
    const V4 num = py * ny + px * nx + pz * nz;
    M4 bits;
    std::memcpy(&bits, &den, sizeof bits);
    bits &= M4{0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    V4 absDen;
    std::memcpy(&absDen, &bits, sizeof absDen);
    const V4 zero = splat(0.0), one = splat(1.0);
    const V4 t = num / den;
    LaneMeets out;
    out.hx = r.ox + t * r.dx;
    out.hy = r.oy + t * r.dy;
    out.hz = r.oz + t * r.dz;
    const V4 e1x = load(b.e1x), e1y = load(b.e1y), e1z = load(b.e1z);
    const V4 e2x = load(b.e2x), e2y = load(b.e2y), e2z = load(b.e2z);
    const V4 wx = out.hx - ax, wy = out.hy - ay, wz = out.hz - az;
    const V4 e1w = wy * e1y + wx * e1x + wz * e1z;
    const V4 e2w = wy * e2y + wx * e2x + wz * e2z;
    const V4 e11 = load(b.e11), e22 = load(b.e22), e12 = load(b.e12), den2 = load(b.den2);
    const V4 U = e22 * e1w - e12 * e2w;
    const V4 V = e11 * e2w - e12 * e1w;
    // |den| < 1e-10 and t < 0 end the scalar test before the corners.
    const M4 ahead = ~(absDen < splat(1.0e-10)) & ~(t < zero);
    // The corner tests of u = U / den2 and v = V / den2 are decided without
    // dividing where the quotients lie clearly inside or clearly outside
    // (insideByBounds); the divisions are made only when a lane ahead is
    // left undecided.
    const InsideBounds bounds = insideByBounds(U, V, den2);
    const M4 undecided = ahead & ~bounds.inside & ~bounds.outside;
    if (!anyLane(undecided)) {
        out.met = ahead & bounds.inside;
        return out;
    }
    const V4 u = U / den2;
    const V4 v = V / den2;
    out.met = ahead & (u >= zero) & (u <= one) & (v >= zero) & ((u + v) <= one);
    return out;
}

#undef FACETGRADE_LANES_INLINE

}  // namespace facetgrade::optics::lanes

#pragma GCC diagnostic pop
