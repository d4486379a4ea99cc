// The facet search of small meshes: every facet's terms in blocks of four
// in facet order, tested a block pair at a time outward from the hint's
// block, so that the scan meets the facets nearly in the linear search's
// order and stops as soon as no facet left can come before what it found.
// Built per view beside the facet index (from its terms); tracer.cpp
// decides how the hits found are taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "facetgrade/types.hpp"
#include "optics/facet_index.hpp"
#include "optics/facet_lanes.hpp"

namespace facetgrade::optics {

struct RaySegment;
struct SearchHit;

// Meshes up to this many facets are searched by the scan (where a search
// meets the facets' blocks in rank order faster than the index's walk).
inline constexpr std::size_t kScanMostFacets = 512;

// Below the first segment (firstMetInRange), meshes of more than this many
// groups of eight blocks (128 facets) have each group's boxes tested only
// when the search first comes to one of its blocks; smaller ones have all
// boxes tested first.
inline constexpr std::size_t kAllBoxesFirst = 4;

// A set of the scan's blocks, bit b % 64 of word b / 64 for block b.
struct BlockSet {
    static constexpr int kWords = static_cast<int>((kScanMostFacets / 4 + 63) / 64);
    std::uint64_t words[kWords] = {};
};

// A range of distances nearest < d < farthest, with the squares that
// compare as the distances do: for every double q >= 0 (or NaN),
// sqrt(q) > nearest exactly when q > above, and sqrt(q) < farthest exactly
// when q < below.  (The square root is correctly rounded, hence never
// decreasing in q: the q whose root exceeds `nearest` are those above the
// greatest one whose root does not; alike for `below`.)  So a distance
// computed as sqrt(q) need not be computed to be tested.
struct DistanceRange {
    double nearest = 0.0, farthest = 0.0;
    double above = 0.0, below = 0.0;
};
// For finite 0 <= nearest < farthest.
DistanceRange distanceRange(double nearest, double farthest);

// The facets' terms four to a block, facet i in lane i % 4 of block i / 4
// (lanes after the last facet are zeros, never met), and a box about each
// block: the union of the index's padded boxes of its facets, rounded
// outward to single precision, which holds every hit the intersection
// test can accept on them.  A block with a facet the index does not bound
// (one it always tests, or leaves out) is always tested.
struct FacetScan {
    std::vector<FacetLanes> blocks;
    std::vector<WideNode> boxes;     // block 8 g + c is child c of boxes[g]
    // The box about the boxes of the blocks not always tested (lo x, y, z,
    // hi x, y, z; lo +inf and hi -inf when there are none).
    float whole[6] = {kNoBox, kNoBox, kNoBox, -kNoBox, -kNoBox, -kNoBox};
    static constexpr float kNoBox = std::numeric_limits<float>::infinity();
    BlockSet alwaysTested;
    std::int32_t facets = 0;
    bool avx2 = false;  // the blocks are tested with AVX2 (chosen at build, where the CPU has it)
    bool built = false;
};

// Whether a mesh of `facets` facets is searched by the scan.
inline bool scansFacets(std::size_t facets) { return facets > 0 && facets <= kScanMostFacets; }

// Fills the scan from a built index of the facets (its terms and boxes);
// `avx2` false keeps the baseline code whatever the CPU has (for tests).
// Not built (scan.built false) for a mesh scansFacets refuses.
void buildFacetScan(const FacetIndex& index, FacetScan& scan, bool avx2 = true);

// A facet is met in range when intersectTerms returns 1 for it and its hit
// lies at a distance d from the ray's origin with nearest < d < farthest
// (the distance computed as the tracer computes it).  Ranks are the linear
// search's order from facet s: facet s, s + 1, s - 1, s + 2, s - 2, ...
// The scan tests the hint's block, then the blocks whose boxes the ray
// meets, nearest to the hint's block in rank first.

// The facet of least rank met in range, with its hit point; -1: none.
// (The blocks' boxes all tested first, or group by group as the blocks are
// come to: kAllBoxesFirst.)
std::int32_t firstMetInRange(const FacetScan& scan, const RaySegment& ray, std::int32_t s,
                             const DistanceRange& range, Vec4& hit);

// A scan taken a step at a time: blocks below .. above are tested, and
// mayMeet holds the blocks that may hold a facet met (every block until the
// boxes are tested).
struct ScanCursor {
    std::int32_t below = 0, above = 0;
    BlockSet mayMeet;
    bool boxesTested = false;
};
// Tests the hint's block (with a cursor of scanBoxes, only when its box is
// met; otherwise the cursor starts anew); each step after it tests the
// boxes (the first step, unless tested already) or the next block.  Every
// facet met in range in a block tested is appended to `hits` (members 1),
// in no particular order.  Both return the
// least rank of the facets not yet tested that may be met, or -1 when none
// is left.
std::int64_t startScan(const FacetScan& scan, const RaySegment& ray, std::int32_t s, const DistanceRange& range,
                       ScanCursor& cursor, std::vector<SearchHit>& hits);
// The boxes tested first, as a step would test them, before the hint's
// block (which startScan then tests only when its box is met): false when
// the ray meets no block's box and no block is always tested, so that no
// facet is met in range (most rays of a view that miss the stone).
bool scanBoxes(const FacetScan& scan, const RaySegment& ray, ScanCursor& cursor);
std::int64_t stepScan(const FacetScan& scan, const RaySegment& ray, std::int32_t s, const DistanceRange& range,
                      ScanCursor& cursor, std::vector<SearchHit>& hits);

// Every facet met in range (members 1), in no particular order (the blocks
// whose boxes the ray meets).
void allMetInRange(const FacetScan& scan, const RaySegment& ray, std::int32_t s, const DistanceRange& range,
                   std::vector<SearchHit>& hits);

}  // namespace facetgrade::optics
