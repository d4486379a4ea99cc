// Four facets' intersection tests at once: the same operations as
// intersectTerms in every lane, for the facets the index always tests.
#pragma once

#include <cstdint>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::optics {

struct FacetTerms;
struct RaySegment;

// The terms of four facets, lane by lane (a lane of zeros is never met).
struct FacetLanes {
    double ax[4], ay[4], az[4];
    double nx[4], ny[4], nz[4];
    double e1x[4], e1y[4], e1z[4];
    double e2x[4], e2y[4], e2z[4];
    double e11[4], e22[4], e12[4], den2[4];
};

// Blocks of four facets' terms, zeros after the last.
std::vector<FacetLanes> facetLanes(const std::vector<const FacetTerms*>& facets);

// The lanes whose facet intersectTerms reports as met (1), as bits 0..3,
// with their hit points.
unsigned meetLanes(const FacetLanes& lanes, const RaySegment& ray, Vec4 hits[4]);
// The same with the baseline code, whatever the CPU has (for tests).
unsigned meetLanesBaseline(const FacetLanes& lanes, const RaySegment& ray, Vec4 hits[4]);

}  // namespace facetgrade::optics
