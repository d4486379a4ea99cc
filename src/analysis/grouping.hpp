// Facet plane grouping: triangles with (nearly) the same normal direction
// form one plane group.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/measures.hpp"

namespace facetgrade::analysis {

inline constexpr int kMaxGroups = 1000;
inline constexpr int kMemberCapacity = 100;

struct PlaneGroup {
    double inclination = 0.0;
    double azimuth = 0.0;
    double zSpan = 0.0;
    Vec4 normal;
    std::int32_t memberCount = 0;
    double area = 0.0;
    Vec4 lowestVertex;
    Vec4 highestVertex;
    Vec4 minXVertex;
    Vec4 maxXVertex;
    Vec4 minYVertex;
    Vec4 maxYVertex;
    double planarDiagonal = 0.0;
    // Stored members; never more than kMemberCapacity - 1 of them are kept
    // (the 100th member of a group makes the grouping start over).
    std::vector<Facet> members;
};

// Groups the facets into `groups` (resized to kMaxGroups) and returns the
// group count.
std::int32_t groupFacetPlanes(const std::vector<Facet>& facets, std::vector<PlaneGroup>& groups);

void resetGroups(std::vector<PlaneGroup>& groups, std::size_t n);
void resetGroup(PlaneGroup& g);
void copyGroup(PlaneGroup& dst, const PlaneGroup& src);

}  // namespace facetgrade::analysis
