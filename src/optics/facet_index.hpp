// The facet index: a bounding-volume hierarchy over the facets of one view
// (facet_index.cpp builds it, tracer.cpp searches it).
#pragma once

#include <cstdint>
#include <vector>

#include "facetgrade/types.hpp"
#include "optics/facet_lanes.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

// What the intersection test computes from a facet alone, computed once per
// view: corner A, edges e1 = B - A and e2 = C - A, n = e1 x e2 and the
// in-triangle constants e11 = e1.e1, e22 = e2.e2, e12 = e1.e2 and
// den2 = e11 e22 - e12^2, each by the same operations in the same order as
// intersectFacet, so that intersectTerms gives its bits.
struct FacetTerms {
    Vec4 a, e1, e2, n;
    double e11 = 0, e22 = 0, e12 = 0, den2 = 0;
    bool flat = false;  // n == (0, 0, 0): intersectFacet returns -1
};

// A bounding-volume hierarchy over the facets in their current attitude,
// used to find every facet a ray may meet without scanning them all.
struct FacetIndex {
    struct Node {
        double lo[3] = {0, 0, 0};
        double hi[3] = {0, 0, 0};
        std::int32_t first = 0;   // leaf: first entry of `order`; inner: left child
        std::int32_t count = 0;   // leaf: number of facets; inner: 0
        std::int32_t right = 0;   // inner: right child
    };
    std::vector<Node> nodes;
    std::vector<std::int32_t> order;      // facet indices, leaf by leaf
    std::vector<double> boxes;            // padded box of each entry of order: lo xyz, hi xyz
    std::vector<std::int32_t> unbounded;  // facets with an ill-conditioned in-triangle test: always tested
    // By facet index: 0, or for a sliver whose hits can be bounded, the
    // half-width of the box about its corner A that holds every hit the
    // intersection test can accept (its entry's box is that box, padded).
    std::vector<double> reach;
    // The facets always tested, in groups of identical facets (the same
    // corners and normal, bit for bit), in the order of their first facet:
    // identical facets give every ray the same answer, so a search tests
    // one facet of each group.  A group's facets are
    // sliverMembers[first .. first + count), in ascending order.
    struct SliverGroup {
        std::int32_t first = 0;
        std::int32_t count = 0;
    };
    std::vector<SliverGroup> sliverGroups;
    std::vector<std::int32_t> sliverMembers;
    std::vector<std::int32_t> sliverGroupOf;  // the group of each entry of unbounded
    std::vector<FacetLanes> sliverLanes;      // the terms of each group's first facet, four groups a block
    std::vector<FacetTerms> terms;        // of every facet, by facet index
    bool built = false;
};

// Builds the index; with more than one thread, the halves of large
// subtrees are built side by side (the same tree, numbered otherwise).
void buildFacetIndex(const std::vector<Facet>& facets, FacetIndex& index, int threads = 1,
                     const ThreadStarter& start = {});
// The index of the same facets turned to another attitude, keeping the tree
// of the last build and setting its boxes anew; false (index untouched)
// when it must be built again instead.
bool refitFacetIndex(const std::vector<Facet>& facets, FacetIndex& index);
FacetTerms facetTerms(const Facet& facet);

}  // namespace facetgrade::optics
