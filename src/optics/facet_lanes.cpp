// Four intersection tests at once.  Every lane runs intersectTerms's
// operations on its own facet in the same order: IEEE additions,
// subtractions, multiplications and divisions give the same bits in a
// vector lane as alone (no fused multiply-add: contraction is off), and the
// comparisons are those of the scalar test with NaN failing each as it does
// there, so a lane is met exactly when intersectTerms returns 1 and its hit
// point has the same bits.  The code is compiled twice, for the baseline
// instruction set and for AVX2, and the second is used where the CPU has it
// (not in Windows builds, whose compiler does not keep the stack aligned for
// AVX values).
#include "optics/facet_lanes.hpp"

#include <cstring>

#include "optics/optics.hpp"

namespace facetgrade::optics {

std::vector<FacetLanes> facetLanes(const std::vector<const FacetTerms*>& facets) {
    std::vector<FacetLanes> out((facets.size() + 3) / 4);  // value-initialised: zeros
    for (std::size_t i = 0; i < facets.size(); ++i) {
        FacetLanes& b = out[i / 4];
        const std::size_t l = i % 4;
        const FacetTerms& t = *facets[i];
        b.ax[l] = t.a[0], b.ay[l] = t.a[1], b.az[l] = t.a[2];
        b.nx[l] = t.n[0], b.ny[l] = t.n[1], b.nz[l] = t.n[2];
        b.e1x[l] = t.e1[0], b.e1y[l] = t.e1[1], b.e1z[l] = t.e1[2];
        b.e2x[l] = t.e2[0], b.e2y[l] = t.e2[1], b.e2z[l] = t.e2[2];
        b.e11[l] = t.e11, b.e22[l] = t.e22, b.e12[l] = t.e12, b.den2[l] = t.den2;
    }
    return out;
}

namespace {

// The helpers below that return a vector are always inlined, so no call
// passes one in registers whose use depends on the instruction set.
#pragma GCC diagnostic ignored "-Wpsabi"

typedef double V4 __attribute__((vector_size(32)));
typedef long long M4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) V4 load(const double* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline __attribute__((always_inline)) V4 splat(double x) { return V4{x, x, x, x}; }

// The test, inlined into each compiled version.
inline __attribute__((always_inline)) unsigned meetBody(const FacetLanes& b, const Vec4& o, const Vec4& d,
                                                        Vec4* hits) {
    const V4 ax = load(b.ax), ay = load(b.ay), az = load(b.az);
    const V4 nx = load(b.nx), ny = load(b.ny), nz = load(b.nz);
    const V4 e1x = load(b.e1x), e1y = load(b.e1y), e1z = load(b.e1z);
    const V4 e2x = load(b.e2x), e2y = load(b.e2y), e2z = load(b.e2z);
    const V4 e11 = load(b.e11), e22 = load(b.e22), e12 = load(b.e12), den2 = load(b.den2);
    const V4 ox = splat(o.x), oy = splat(o.y), oz = splat(o.z);
    const V4 dx = splat(d.x), dy = splat(d.y), dz = splat(d.z);
    // dot3(a, b) is b.y a.y + b.x a.x + b.z a.z.
    const V4 den = dy * ny + dx * nx + dz * nz;
    const V4 px = ax - ox, py = ay - oy, pz = az - oz;
    const V4 num = py * ny + px * nx + pz * nz;
    M4 bits;
    std::memcpy(&bits, &den, sizeof bits);
    bits &= M4{0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    V4 absDen;
    std::memcpy(&absDen, &bits, sizeof absDen);
    const V4 zero = splat(0.0), one = splat(1.0);
    const V4 t = num / den;
    const V4 hx = ox + t * dx, hy = oy + t * dy, hz = oz + t * dz;
    const V4 wx = hx - ax, wy = hy - ay, wz = hz - az;
    const V4 e1w = wy * e1y + wx * e1x + wz * e1z;
    const V4 e2w = wy * e2y + wx * e2x + wz * e2z;
    const V4 u = (e22 * e1w - e12 * e2w) / den2;
    const V4 v = (e11 * e2w - e12 * e1w) / den2;
    // |den| < 1e-10 and t < 0 end the scalar test before the corners.
    const M4 met = ~(absDen < splat(1.0e-10)) & ~(t < zero) & (u >= zero) & (u <= one) & (v >= zero) &
                   ((u + v) <= one);
    unsigned lanes = 0;
    for (int l = 0; l < 4; ++l) {
        if (!met[l]) continue;
        lanes |= 1u << l;
        hits[l] = Vec4{hx[l], hy[l], hz[l], 0.0};
    }
    return lanes;
}

unsigned meetBaseline(const FacetLanes& b, const Vec4& o, const Vec4& d, Vec4* hits) {
    return meetBody(b, o, d, hits);
}

#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define FACETGRADE_LANES_AVX2 1
__attribute__((target("avx2"))) unsigned meetLanesAvx2(const FacetLanes& b, const Vec4& o, const Vec4& d,
                                                       Vec4* hits) {
    return meetBody(b, o, d, hits);
}
#endif

}  // namespace

unsigned meetLanes(const FacetLanes& lanes, const RaySegment& ray, Vec4 hits[4]) {
#ifdef FACETGRADE_LANES_AVX2
    if (__builtin_cpu_supports("avx2")) return meetLanesAvx2(lanes, ray.origin, ray.direction, hits);
#endif
    return meetBaseline(lanes, ray.origin, ray.direction, hits);
}

unsigned meetLanesBaseline(const FacetLanes& lanes, const RaySegment& ray, Vec4 hits[4]) {
    return meetBaseline(lanes, ray.origin, ray.direction, hits);
}

}  // namespace facetgrade::optics
