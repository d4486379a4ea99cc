// The facet index: a bounding-volume hierarchy over the facets of one view
// (facet_index.cpp builds it, tracer.cpp searches it).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "facetgrade/types.hpp"
#include "optics/facet_lanes.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

// What the intersection test computes from a facet alone, computed once per
// view: corner A, edges e1 = B - A and e2 = C - A, n = e1 x e2 and the
// in-triangle constants e11 = e1.e1, e22 = e2.e2, e12 = e1.e2 and
// den2 = e11 e22 - e12^2, each by the same operations in the same order as
// intersectFacet, so that intersectTerms gives its bits.  Sixteen doubles,
// two cache lines.
struct alignas(64) FacetTerms {
    double a[3] = {0, 0, 0};
    double e1[3] = {0, 0, 0};
    double e2[3] = {0, 0, 0};
    double n[3] = {0, 0, 0};  // (0, 0, 0): intersectFacet returns -1
    double e11 = 0, e22 = 0, e12 = 0, den2 = 0;
};

// How the boxes of a wide node are tested: one box after another, in pairs
// in the CPU's baseline vector registers (SSE2 on x86-64), or in fours in
// AVX2 registers on CPUs that have them.  Every way performs the same IEEE operations on
// each box and gives the same answer.
enum class BoxTestPath : std::uint8_t { Scalar, Vector, Avx2 };

// The fastest way this CPU runs, and whether it runs a given way.
BoxTestPath bestBoxTestPath();
bool boxTestPathRuns(BoxTestPath path);

// A node of the collapsed tree the search walks: up to eight children,
// each an inner node or a single entry of `order`, with their boxes stored
// plane by plane so that they are tested side by side, and the least and
// greatest facet index under each child.  The boxes are the binary tree's,
// rounded outward to single precision (the tests convert them back, which
// is exact), which halves the node; a child not in use has the box
// lo = +inf, hi = -inf.  A child's facets often come from two runs of
// facet indices far apart, so each child also keeps the widest gap between
// its facets: they all lie in leastFacet .. firstRunEnd or in
// secondRunStart .. greatestFacet (for one facet, all four are its index).
struct alignas(16) WideNode {
    static constexpr int kWidth = 8;
    float plane[6][kWidth];                  // lo x, lo y, lo z, hi x, hi y, hi z of each child
    std::int32_t child[kWidth];              // >= 0: a wide node; < 0: entry -1 - child of `order`
    std::int32_t leastFacet[kWidth];
    std::int32_t greatestFacet[kWidth];
    std::int32_t firstRunEnd[kWidth];        // the facet below the widest gap
    std::int32_t secondRunStart[kWidth];     // the facet above it
};

// A bounding-volume hierarchy over the facets in their current attitude,
// used to find every facet a ray may meet without scanning them all.  The
// build makes a binary tree (`nodes`); the search walks the same tree with
// the descendants of each node brought up to eight a node (`wide`), whose
// boxes are the binary ones rounded outward.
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
    std::vector<FacetTerms> entryTerms;   // of the facet of each entry of order, in that order
    std::vector<WideNode> wide;           // root first
    std::vector<std::int32_t> wideFrom;   // per child of `wide`: its binary node, -1 - entry, or kNoChild
    static constexpr std::int32_t kNoChild = std::numeric_limits<std::int32_t>::min();
    BoxTestPath path = BoxTestPath::Scalar;  // set by the build to bestBoxTestPath()
    bool built = false;
};

// Builds the index; with more than one thread, the halves of large
// subtrees are built side by side (the same tree, numbered otherwise).
void buildFacetIndex(const std::vector<Facet>& facets, FacetIndex& index, int threads = 1,
                     const ThreadStarter& start = {});
// The index of the same facets turned to another attitude, keeping the tree
// of the last build and setting its boxes anew; false (index untouched)
// when it must be built again instead.  With more than one thread, the
// work on each facet and the subtrees' boxes are shared out: the same boxes.
bool refitFacetIndex(const std::vector<Facet>& facets, FacetIndex& index, int threads = 1,
                     const ThreadStarter& start = {});
FacetTerms facetTerms(const Facet& facet);

// A copy of an index for a refit to another attitude, made in parts that
// may be made side by side (each part writes its own lists of `into`):
// Tree copies what a refit reads or keeps (the binary and wide trees, the
// entries' order, the facets always tested and the slivers' reach and
// groups); Terms and EntryBoxes only make room, the facets' terms and the
// entries' terms and boxes being set anew by the refit, item by item.
// With every part made, refitFacetIndex(facets, into) gives the index that
// a whole copy of `from` refitted to `facets` would be, list for list.
enum class RefitPart : std::uint8_t { Tree, Terms, EntryBoxes };
inline constexpr int kRefitParts = 3;
void copyForRefit(const FacetIndex& from, FacetIndex& into, RefitPart part);

}  // namespace facetgrade::optics
