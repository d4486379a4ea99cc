// Four intersection tests at once (lane_meets.hpp: every lane runs
// intersectTerms's operations on its own facet, with the same bits).  The
// code is compiled twice, for the baseline instruction set and for AVX2,
// and the second is used where the CPU has it (not in Windows builds, whose
// compiler does not keep the stack aligned for AVX values).
#include "optics/facet_lanes.hpp"

#include <cstring>

#include "optics/lane_meets.hpp"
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

// The vectors are passed only inside always-inlined code (lane_meets.hpp).
#pragma GCC diagnostic ignored "-Wpsabi"

// The test, inlined into each compiled version.
inline __attribute__((always_inline)) unsigned meetBody(const FacetLanes& b, const Vec4& o, const Vec4& d,
                                                        Vec4* hits) {
    const lanes::LaneMeets m = lanes::meetFour(b, lanes::rayLanes(o, d));
    unsigned met = 0;
    for (int l = 0; l < 4; ++l) {
        if (!m.met[l]) continue;
        met |= 1u << l;
        hits[l] = Vec4{m.hx[l], m.hy[l], m.hz[l], 0.0};
    }
    return met;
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
