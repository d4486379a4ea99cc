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

// The work a grouping did, for tests that bound it: normal comparisons
// (dot products against a group's normal), attempts run and attempts passed
// over because they provably start over.
struct GroupingWork {
    std::int64_t comparisons = 0;
    std::int64_t attemptsRun = 0;
    std::int64_t attemptsSkipped = 0;
};

// Groups the facets into `groups` (resized to kMaxGroups) and returns the
// group count.  A facet joins the first group (in creation order) whose
// normal it matches; a group reaching 100 members or the 1000th group makes
// the grouping start over with a coarser sliver threshold.  The groups are
// found through a grid of the normals, and attempts that provably start over
// are not run; the result is the one groupFacetPlanesReference gives.
// With threads > 1 the work facet by facet and cell by cell of a large mesh
// is shared out over up to that many threads; the groups and the work counts
// are the same.
std::int32_t groupFacetPlanes(const std::vector<Facet>& facets, std::vector<PlaneGroup>& groups,
                              GroupingWork* work = nullptr, int threads = 1);

// The same grouping done plainly: every attempt run, every facet compared
// with every group.  Kept for the tests that compare the two.
std::int32_t groupFacetPlanesReference(const std::vector<Facet>& facets, std::vector<PlaneGroup>& groups,
                                       GroupingWork* work = nullptr);

void resetGroups(std::vector<PlaneGroup>& groups, std::size_t n);
void resetGroup(PlaneGroup& g);
void copyGroup(PlaneGroup& dst, const PlaneGroup& src);

}  // namespace facetgrade::analysis
