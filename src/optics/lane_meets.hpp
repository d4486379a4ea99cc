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
    const V4 u = (e22 * e1w - e12 * e2w) / den2;
    const V4 v = (e11 * e2w - e12 * e1w) / den2;
    // |den| < 1e-10 and t < 0 end the scalar test before the corners.
    out.met = ~(absDen < splat(1.0e-10)) & ~(t < zero) & (u >= zero) & (u <= one) & (v >= zero) &
              ((u + v) <= one);
    return out;
}

#undef FACETGRADE_LANES_INLINE

}  // namespace facetgrade::optics::lanes

#pragma GCC diagnostic pop
