// The scan of small meshes.  Each block test runs intersectTerms's
// operations on four facets side by side in the same order (the test of
// facet_lanes.cpp): IEEE additions, subtractions, multiplications and
// divisions give the same bits in a vector lane as alone (contraction is
// off, so no fused multiply-add), and a NaN fails each comparison as it does
// there, so a lane is met exactly when intersectTerms returns 1, with the
// same hit point.  The distance of a met lane is computed alone, as the
// tracer computes it.  The code is compiled for the baseline instruction
// set and for AVX2, and the second is chosen at run time where the CPU has
// it (not in Windows builds, whose compiler does not keep the stack aligned
// for AVX values).
#include "optics/facet_scan.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#include "optics/facet_walk.hpp"
#include "optics/lane_meets.hpp"
#include "optics/tracer.hpp"

namespace facetgrade::optics {

namespace {

// x rounded to a float no greater (lo) or no less (hi) than it.
float floatBelow(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) > x) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}
float floatAbove(double x) {
    float f = static_cast<float>(x);
    if (static_cast<double>(f) < x) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// The block sets.
inline void addBlock(BlockSet& set, std::size_t b) { set.words[b / 64] |= std::uint64_t(1) << (b % 64); }
inline bool holdsBlock(const BlockSet& set, std::size_t b) { return (set.words[b / 64] >> (b % 64)) & 1; }

}  // namespace

DistanceRange distanceRange(double nearest, double farthest) {
    DistanceRange r;
    r.nearest = nearest;
    r.farthest = farthest;
    // The greatest q with sqrt(q) <= nearest, from near nearest^2 (a few
    // steps of one unit in the last place at most).
    const double inf = std::numeric_limits<double>::infinity();
    double q = nearest * nearest;
    while (std::sqrt(q) > nearest) q = std::nextafter(q, -inf);
    while (std::sqrt(std::nextafter(q, inf)) <= nearest) q = std::nextafter(q, inf);
    r.above = q;
    // The least q with sqrt(q) >= farthest (infinity when the root of
    // every finite q is below it).
    q = farthest * farthest;
    if (q == inf) {
        r.below = q;
        return r;
    }
    while (std::sqrt(q) < farthest) q = std::nextafter(q, inf);
    while (std::sqrt(std::nextafter(q, -inf)) >= farthest) q = std::nextafter(q, -inf);
    r.below = q;
    return r;
}

void buildFacetScan(const FacetIndex& index, FacetScan& scan, bool avx2) {
    scan = FacetScan{};
    const std::size_t n = index.terms.size();
    if (!scansFacets(n)) return;
    std::vector<const FacetTerms*> list;
    list.reserve(n);
    for (const FacetTerms& t : index.terms) list.push_back(&t);
    scan.blocks = facetLanes(list);
    scan.facets = static_cast<std::int32_t>(n);
    // The entry of each facet in the tree (-1: not in it).
    std::vector<std::int32_t> entryOf(n, -1);
    for (std::size_t k = 0; k < index.order.size(); ++k)
        entryOf[static_cast<std::size_t>(index.order[k])] = static_cast<std::int32_t>(k);
    const std::size_t blocks = scan.blocks.size();
    scan.boxes.resize((blocks + 7) / 8);
    for (WideNode& node : scan.boxes) {
        for (int c = 0; c < WideNode::kWidth; ++c) {
            for (int a = 0; a < 3; ++a) {
                node.plane[a][c] = std::numeric_limits<float>::infinity();
                node.plane[3 + a][c] = -std::numeric_limits<float>::infinity();
            }
            node.child[c] = node.leastFacet[c] = node.greatestFacet[c] = 0;
            node.firstRunEnd[c] = node.secondRunStart[c] = 0;
        }
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<double>::infinity();
            hi[a] = -std::numeric_limits<double>::infinity();
        }
        bool bounded = true;
        for (std::size_t i = 4 * b; i < std::min(n, 4 * b + 4); ++i) {
            if (entryOf[i] < 0) {
                bounded = false;
                continue;
            }
            const double* box = &index.boxes[static_cast<std::size_t>(entryOf[i]) * 6];
            for (int a = 0; a < 3; ++a) {
                if (!(std::isfinite(box[a]) && std::isfinite(box[3 + a]))) bounded = false;
                lo[a] = std::min(lo[a], box[a]);
                hi[a] = std::max(hi[a], box[3 + a]);
            }
        }
        if (!bounded) addBlock(scan.alwaysTested, b);
        WideNode& node = scan.boxes[b / 8];
        for (int a = 0; a < 3; ++a) {
            node.plane[a][b % 8] = floatBelow(lo[a]);
            node.plane[3 + a][b % 8] = floatAbove(hi[a]);
            if (bounded) {
                scan.whole[a] = std::min(scan.whole[a], node.plane[a][b % 8]);
                scan.whole[3 + a] = std::max(scan.whole[3 + a], node.plane[3 + a][b % 8]);
            }
        }
    }
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
    scan.avx2 = avx2 && __builtin_cpu_supports("avx2");
#else
    (void)avx2;
#endif
    scan.built = true;
}

namespace {

// The helpers below that take or return a vector are always inlined, so no
// call passes one in registers whose use depends on the instruction set.
#pragma GCC diagnostic ignored "-Wpsabi"

#define FACETGRADE_SCAN_INLINE inline __attribute__((always_inline))

using lanes::M4;
using lanes::RayLanes;
using lanes::splat;
using lanes::V4;

// The rank of facet i in the linear search from s.
FACETGRADE_SCAN_INLINE std::int64_t rankFrom(std::int32_t i, std::int32_t s) {
    return i >= s ? 2 * std::int64_t(i - s) : 2 * std::int64_t(s - i) + 1;
}

// The ray's terms, broadcast once per search.
FACETGRADE_SCAN_INLINE RayLanes rayLanes(const RaySegment& ray) {
    return lanes::rayLanes(ray.origin, ray.direction);
}

// The lanes of block b met in range, as bits 0..3, with their hit points and
// the squares of their distances (meaningful for the met lanes only; the
// squares with kDistances alone).
struct BlockHits {
    double x[4], y[4], z[4], squared[4];
};

template <bool kDistances>
FACETGRADE_SCAN_INLINE unsigned meetBlock(const FacetLanes& b, const RayLanes& r, const DistanceRange& range,
                                          BlockHits& out) {
    const lanes::LaneMeets m = lanes::meetFour(b, r);
    const M4 met = m.met;
    const V4 hx = m.hx, hy = m.hy, hz = m.hz;
    // The tracer's distance is the length of origin - hit: its square is
    // tested against the range's squares (DistanceRange), and the root
    // taken only where the distance itself is wanted (a square root alone
    // per lane: the same bits), so that the test takes no branch on its
    // lanes.
    const V4 qx = r.ox - hx, qy = r.oy - hy, qz = r.oz - hz;
    const V4 qq = qx * qx + qy * qy + qz * qz;
    const M4 inRange = (qq > splat(range.above)) & (qq < splat(range.below));
    const M4 lanesMet = met & inRange;
    std::memcpy(out.x, &hx, sizeof out.x);
    std::memcpy(out.y, &hy, sizeof out.y);
    std::memcpy(out.z, &hz, sizeof out.z);
    // (The squares, whose roots the met lanes take: a lane's root is the
    // same wherever it is taken.)
    if (kDistances) std::memcpy(out.squared, &qq, sizeof out.squared);
    return lanes::laneMask(lanesMet);
}

// Block b's facets met in range, the one of least rank kept when it comes
// before `best`.
FACETGRADE_SCAN_INLINE void keepFirst(const FacetScan& scan, const RayLanes& r, std::int32_t s,
                                      std::int32_t b, const DistanceRange& range, BlockHits& h,
                                      std::int64_t& best, std::int32_t& found, Vec4& hit) {
    for (unsigned m = meetBlock<false>(scan.blocks[static_cast<std::size_t>(b)], r, range, h); m != 0;
         m &= m - 1) {
        const int l = __builtin_ctz(m);
        const std::int32_t i = 4 * b + l;
        const std::int64_t rank = rankFrom(i, s);
        if (rank >= best) continue;
        best = rank;
        found = i;
        hit = Vec4{h.x[l], h.y[l], h.z[l], 0.0};
    }
}

// The blocks of [0, count).
FACETGRADE_SCAN_INLINE BlockSet allBlocks(std::size_t count) {
    BlockSet set;
    for (int w = 0; w < BlockSet::kWords; ++w) {
        const std::size_t from = 64 * static_cast<std::size_t>(w);
        set.words[w] = count >= from + 64 ? ~std::uint64_t(0)
                       : count > from     ? (std::uint64_t(1) << (count - from)) - 1
                                          : 0;
    }
    return set;
}

FACETGRADE_SCAN_INLINE void keepOnly(BlockSet& set, const BlockSet& other) {
    for (int w = 0; w < BlockSet::kWords; ++w) set.words[w] &= other.words[w];
}

// The least block of the set above block a, or -1.
FACETGRADE_SCAN_INLINE std::int32_t leastAbove(const BlockSet& set, std::int32_t a) {
    const std::int32_t from = a + 1;
    for (std::int32_t w = from / 64; w < BlockSet::kWords; ++w) {
        std::uint64_t word = set.words[w];
        if (w == from / 64) word &= ~std::uint64_t(0) << (from % 64);
        if (word != 0) return 64 * w + __builtin_ctzll(word);
    }
    return -1;
}

// The greatest block of the set below block b, or -1.
FACETGRADE_SCAN_INLINE std::int32_t greatestBelow(const BlockSet& set, std::int32_t b) {
    if (b <= 0) return -1;
    const std::int32_t to = b - 1;
    for (std::int32_t w = to / 64; w >= 0; --w) {
        std::uint64_t word = set.words[w];
        if (w == to / 64 && to % 64 != 63) word &= (std::uint64_t(1) << (to % 64 + 1)) - 1;
        if (word != 0) return 64 * w + 63 - __builtin_clzll(word);
    }
    return -1;
}

// The ray prepared for the blocks' boxes as boxRay prepares it, except that
// its parameter is not bounded (`reach` infinite, no length taken: a square
// root and a division less).  That lets more boxes pass, never fewer: with
// tmax starting at infinity instead of at a finite reach, min(t1, tmax) is
// never smaller, so every box that passes with the bound passes without it
// (no operand is NaN: the planes are finite or infinite floats, the origin
// finite and each inv finite and not zero).  A block that passes needlessly
// is only tested needlessly: its facets are still met exactly when the
// intersection test meets them, and in range only when they are.  So the
// scan's answers are those it gives with the bound (the stones the scan
// takes are a few millimetres across, far within the search's range).
// The three divisions are made side by side (each lane's quotient is the
// one made alone), and the near plane is read from the direction's sign,
// which is inv's (da is never zero, and the ray searched is finite), so
// that the boxes' rows can be loaded before the quotients are known.  The
// divisors are put together in registers (set lane by lane in memory, they
// were read back by one 32-byte load that waited for the four 8-byte
// stores to reach the cache).
FACETGRADE_SCAN_INLINE BoxRay scanBoxRay(const RaySegment& ray) {
    BoxRay r;
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const auto away = [](double x) { return x == 0 ? std::copysign(1.0e-300, x) : x; };
    const double da[3] = {away(d[0]), away(d[1]), away(d[2])};
    const V4 inv = splat(1.0) / V4{da[0], da[1], da[2], 1.0};
    for (int a = 0; a < 3; ++a) {
        r.o[a] = o[a];
        r.inv[a] = std::isinf(inv[a]) ? std::copysign(1.0e300, da[a]) : inv[a];
        r.nearPlane[a] = da[a] > 0 ? a : a + 3;
        r.farPlane[a] = da[a] > 0 ? a + 3 : a;
    }
    r.length = 0.0;
    r.reach = std::numeric_limits<double>::infinity();
    return r;
}

// Which of group g's eight boxes the ray meets, a bit a box.
template <bool kQuads>
FACETGRADE_SCAN_INLINE unsigned groupBoxesMet(const BoxRay& r, const FacetScan& scan, std::size_t g) {
    if constexpr (kQuads) {
#ifdef FACETGRADE_AVX2_BOXES
        return meetsBoxesAvx2(r, scan.boxes[g]);
#else
        return meetsBoxesQuads(r, scan.boxes[g]);
#endif
    } else {
        return meetsBoxesPairs(r, scan.boxes[g]);
    }
}

// The blocks whose boxes the ray may meet, and those always tested (the
// boxes side by side: in fours in AVX2 code, written out where the box
// tests have that form).
//
// With kWholeFirst, the box about all of them is tested first, and when the
// ray misses it no other is: a box inside another is missed whenever the
// other is.  (Per axis the inner near plane is no nearer and the far plane
// no farther, and (plane - o) * inv is rounded monotonically in the plane,
// so the inner entry is no less and the exit no greater; max and min keep
// that, so tmin > tmax for the outer box gives it for the inner one.)  For
// the first segment's rays, most of which that miss the stone miss that box.
template <bool kQuads, bool kWholeFirst = false>
FACETGRADE_SCAN_INLINE BlockSet boxesMet(const FacetScan& scan, const RaySegment& ray) {
    const BoxRay r = scanBoxRay(ray);
    BlockSet met = scan.alwaysTested;
    if (kWholeFirst) {
        double tmin = 0.0, tmax = r.reach;
        for (int a = 0; a < 3; ++a) {
            const double t0 = (static_cast<double>(scan.whole[r.nearPlane[a]]) - r.o[a]) * r.inv[a];
            const double t1 = (static_cast<double>(scan.whole[r.farPlane[a]]) - r.o[a]) * r.inv[a];
            tmin = t0 > tmin ? t0 : tmin;
            tmax = t1 < tmax ? t1 : tmax;
        }
        if (!(tmin <= tmax)) return met;
    }
    for (std::size_t g = 0; g < scan.boxes.size(); ++g)
        met.words[g / 8] |= std::uint64_t(groupBoxesMet<kQuads>(r, scan, g)) << (8 * (g % 8));
    keepOnly(met, allBlocks(scan.blocks.size()));
    return met;
}

// The block to test next, the one holding the untested facet of least rank
// that may be met (-1: none), and that rank (-1: none).
FACETGRADE_SCAN_INLINE std::int32_t nextBlock(const ScanCursor& c, std::int32_t s, std::int64_t& rank) {
    const std::int32_t up = leastAbove(c.mayMeet, c.above);
    const std::int32_t down = greatestBelow(c.mayMeet, c.below);
    std::int32_t block = -1;
    rank = -1;
    if (up >= 0) {
        block = up;
        rank = 2 * (std::int64_t(4) * block - s);  // its first facet
    }
    if (down >= 0) {
        const std::int64_t r = 2 * (s - (std::int64_t(4) * down + 3)) + 1;  // its last facet
        if (rank < 0 || r < rank) {
            block = down;
            rank = r;
        }
    }
    return block;
}

FACETGRADE_SCAN_INLINE void markTested(ScanCursor& c, std::int32_t block) {
    if (block > c.above) c.above = block;
    else c.below = block;
}

// The boxes of group g (blocks 8 g .. 8 g + 7) tested, and the group's
// blocks in `mayMeet` kept only where their boxes are met or they are
// always tested, as boxesMet keeps them.
template <bool kQuads>
FACETGRADE_SCAN_INLINE void testGroup(const FacetScan& scan, const BoxRay& r, std::size_t g, BlockSet& mayMeet) {
    const unsigned m = groupBoxesMet<kQuads>(r, scan, g);
    const int shift = static_cast<int>(8 * (g % 8));
    const std::uint64_t always = (scan.alwaysTested.words[g / 8] >> shift) & 0xff;
    mayMeet.words[g / 8] &= ~(std::uint64_t(0xff & ~(m | always)) << shift);
}

template <bool kQuads>
FACETGRADE_SCAN_INLINE std::int32_t firstBody(const FacetScan& scan, const RaySegment& ray, std::int32_t s,
                                              const DistanceRange& range, Vec4& hit) {
    const RayLanes r = rayLanes(ray);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::int32_t found = -1;
    BlockHits h;
    // The boxes first, then the hint's block only when its box is met (the
    // ray meets it in half the searches that come here, and its facets
    // hold the answer in a fifth; a block whose box the ray misses holds no
    // facet met in range, as for every other block).
    ScanCursor c;
    c.below = c.above = s / 4;
    c.mayMeet = boxesMet<kQuads>(scan, ray);
    if (holdsBlock(c.mayMeet, static_cast<std::size_t>(c.below)))
        keepFirst(scan, r, s, c.below, range, h, best, found, hit);
    std::int64_t rank;
    for (std::int32_t block = nextBlock(c, s, rank); block >= 0 && rank < best; block = nextBlock(c, s, rank)) {
        keepFirst(scan, r, s, block, range, h, best, found, hit);
        markTested(c, block);
    }
    return found;
}

// firstBody with each group of eight blocks' boxes tested only when the
// walk first comes to one of its blocks, for meshes of more than
// kAllBoxesFirst groups (most searches end within a block or two of the
// hint's: on the round's twelve groups one or two are tested).  The walk
// takes the blocks in the same order and tests the same ones as firstBody:
// a block is tested only after its group's boxes are, and passed over only
// when its box is missed and it is not always tested (so that it holds no
// facet met in range) or when it comes no earlier than what was found.
// So the answer and its hit point are firstBody's.
template <bool kQuads>
FACETGRADE_SCAN_INLINE std::int32_t firstByGroupsBody(const FacetScan& scan, const RaySegment& ray, std::int32_t s,
                                                      const DistanceRange& range, Vec4& hit) {
    const RayLanes r = rayLanes(ray);
    const BoxRay boxes = scanBoxRay(ray);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::int32_t found = -1;
    BlockHits h;
    // The hint's group's boxes first, then the hint's block only when its
    // box is met.  The blocks of groups not yet tested stay in mayMeet
    // until their group is.
    ScanCursor c;
    c.below = c.above = s / 4;
    c.mayMeet = allBlocks(scan.blocks.size());
    static_assert(kScanMostFacets / 32 <= 32);
    const std::size_t hintGroup = static_cast<std::size_t>(c.below) / 8;
    testGroup<kQuads>(scan, boxes, hintGroup, c.mayMeet);
    std::uint32_t groupsTested = 1u << hintGroup;  // bit g: group g's boxes are tested
    if (holdsBlock(c.mayMeet, static_cast<std::size_t>(c.below)))
        keepFirst(scan, r, s, c.below, range, h, best, found, hit);
    std::int64_t rank;
    for (std::int32_t block = nextBlock(c, s, rank); block >= 0 && rank < best; block = nextBlock(c, s, rank)) {
        const std::size_t g = static_cast<std::size_t>(block) / 8;
        if (!((groupsTested >> g) & 1)) {
            // (Then the next block is looked for again: this one may be
            // passed over now.)
            testGroup<kQuads>(scan, boxes, g, c.mayMeet);
            groupsTested |= 1u << g;
            continue;
        }
        keepFirst(scan, r, s, block, range, h, best, found, hit);
        markTested(c, block);
    }
    return found;
}

FACETGRADE_SCAN_INLINE void collect(const FacetScan& scan, const RayLanes& r, std::int32_t s, std::int32_t b,
                                    const DistanceRange& range, std::vector<SearchHit>& hits) {
    BlockHits h;
    for (unsigned m = meetBlock<true>(scan.blocks[static_cast<std::size_t>(b)], r, range, h); m != 0;
         m &= m - 1) {
        const int l = __builtin_ctz(m);
        hits.push_back(
            SearchHit{rankFrom(4 * b + l, s), std::sqrt(h.squared[l]), Vec4{h.x[l], h.y[l], h.z[l], 0.0}, 1});
    }
}

FACETGRADE_SCAN_INLINE std::int64_t startBody(const FacetScan& scan, const RaySegment& ray, std::int32_t s,
                                              const DistanceRange& range, ScanCursor& c,
                                              std::vector<SearchHit>& hits) {
    // A cursor whose boxes are tested (scanBoxes) keeps them, and its hint's
    // block is tested only when its box is met.
    const bool boxesTested = c.boxesTested;
    const BlockSet met = c.mayMeet;
    c = ScanCursor{};
    c.below = c.above = s / 4;
    c.mayMeet = boxesTested ? met : allBlocks(scan.blocks.size());
    c.boxesTested = boxesTested;
    if (!boxesTested || holdsBlock(met, static_cast<std::size_t>(c.below)))
        collect(scan, rayLanes(ray), s, c.below, range, hits);
    std::int64_t rank;
    nextBlock(c, s, rank);
    return rank;
}

template <bool kQuads>
FACETGRADE_SCAN_INLINE bool boxesBody(const FacetScan& scan, const RaySegment& ray, ScanCursor& c) {
    c = ScanCursor{};
    c.mayMeet = boxesMet<kQuads, true>(scan, ray);
    c.boxesTested = true;
    std::uint64_t any = 0;
    for (int w = 0; w < BlockSet::kWords; ++w) any |= c.mayMeet.words[w];
    return any != 0;
}

template <bool kQuads>
FACETGRADE_SCAN_INLINE std::int64_t stepBody(const FacetScan& scan, const RaySegment& ray, std::int32_t s,
                                             const DistanceRange& range, ScanCursor& c,
                                             std::vector<SearchHit>& hits) {
    std::int64_t rank;
    if (!c.boxesTested) {
        keepOnly(c.mayMeet, boxesMet<kQuads>(scan, ray));
        c.boxesTested = true;
    } else {
        const std::int32_t block = nextBlock(c, s, rank);
        if (block < 0) return -1;
        collect(scan, rayLanes(ray), s, block, range, hits);
        markTested(c, block);
    }
    nextBlock(c, s, rank);
    return rank;
}

template <bool kQuads>
FACETGRADE_SCAN_INLINE void allBody(const FacetScan& scan, const RaySegment& ray, std::int32_t s,
                                    const DistanceRange& range, std::vector<SearchHit>& hits) {
    const RayLanes r = rayLanes(ray);
    const BlockSet met = boxesMet<kQuads, true>(scan, ray);
    for (int w = 0; w < BlockSet::kWords; ++w)
        for (std::uint64_t m = met.words[w]; m != 0; m &= m - 1)
            collect(scan, r, s, 64 * w + __builtin_ctzll(m), range, hits);
}

#define FACETGRADE_SCAN_FORMS(SUFFIX, QUADS, ...)                                                              \
    __VA_ARGS__ std::int32_t first##SUFFIX(const FacetScan& scan, const RaySegment& ray, std::int32_t s,       \
                                           const DistanceRange& range, Vec4& hit) {                            \
        return firstBody<QUADS>(scan, ray, s, range, hit);                                                     \
    }                                                                                                          \
    __VA_ARGS__ std::int32_t firstByGroups##SUFFIX(const FacetScan& scan, const RaySegment& ray, std::int32_t s, \
                                                   const DistanceRange& range, Vec4& hit) {                    \
        return firstByGroupsBody<QUADS>(scan, ray, s, range, hit);                                             \
    }                                                                                                          \
    __VA_ARGS__ std::int64_t start##SUFFIX(const FacetScan& scan, const RaySegment& ray, std::int32_t s,       \
                                           const DistanceRange& range, ScanCursor& c,                          \
                                           std::vector<SearchHit>& hits) {                                     \
        return startBody(scan, ray, s, range, c, hits);                                                        \
    }                                                                                                          \
    __VA_ARGS__ bool boxes##SUFFIX(const FacetScan& scan, const RaySegment& ray, ScanCursor& c) {                \
        return boxesBody<QUADS>(scan, ray, c);                                                                 \
    }                                                                                                          \
    __VA_ARGS__ std::int64_t step##SUFFIX(const FacetScan& scan, const RaySegment& ray, std::int32_t s,        \
                                          const DistanceRange& range, ScanCursor& c,                           \
                                          std::vector<SearchHit>& hits) {                                      \
        return stepBody<QUADS>(scan, ray, s, range, c, hits);                                                  \
    }                                                                                                          \
    __VA_ARGS__ void all##SUFFIX(const FacetScan& scan, const RaySegment& ray, std::int32_t s,                 \
                                 const DistanceRange& range, std::vector<SearchHit>& hits) {                   \
        allBody<QUADS>(scan, ray, s, range, hits);                                                             \
    }

FACETGRADE_SCAN_FORMS(Baseline, false)
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32)
#define FACETGRADE_SCAN_AVX2 1
FACETGRADE_SCAN_FORMS(Avx2, true, __attribute__((target("avx2"))))
#endif
#undef FACETGRADE_SCAN_FORMS

}  // namespace

#ifdef FACETGRADE_SCAN_AVX2
#define FACETGRADE_SCAN_CALL(NAME, ...) return scan.avx2 ? NAME##Avx2(__VA_ARGS__) : NAME##Baseline(__VA_ARGS__)
#else
#define FACETGRADE_SCAN_CALL(NAME, ...) return NAME##Baseline(__VA_ARGS__)
#endif

std::int32_t firstMetInRange(const FacetScan& scan, const RaySegment& ray, std::int32_t s,
                             const DistanceRange& range, Vec4& hit) {
    if (scan.blocks.empty()) return -1;
    if (scan.boxes.size() > kAllBoxesFirst) FACETGRADE_SCAN_CALL(firstByGroups, scan, ray, s, range, hit);
    FACETGRADE_SCAN_CALL(first, scan, ray, s, range, hit);
}

std::int64_t startScan(const FacetScan& scan, const RaySegment& ray, std::int32_t s, const DistanceRange& range,
                       ScanCursor& cursor, std::vector<SearchHit>& hits) {
    if (scan.blocks.empty()) return -1;
    FACETGRADE_SCAN_CALL(start, scan, ray, s, range, cursor, hits);
}

bool scanBoxes(const FacetScan& scan, const RaySegment& ray, ScanCursor& cursor) {
    if (scan.blocks.empty()) {
        cursor = ScanCursor{};
        return false;
    }
    FACETGRADE_SCAN_CALL(boxes, scan, ray, cursor);
}

std::int64_t stepScan(const FacetScan& scan, const RaySegment& ray, std::int32_t s, const DistanceRange& range,
                      ScanCursor& cursor, std::vector<SearchHit>& hits) {
    if (scan.blocks.empty()) return -1;
    FACETGRADE_SCAN_CALL(step, scan, ray, s, range, cursor, hits);
}

void allMetInRange(const FacetScan& scan, const RaySegment& ray, std::int32_t s, const DistanceRange& range,
                   std::vector<SearchHit>& hits) {
    FACETGRADE_SCAN_CALL(all, scan, ray, s, range, hits);
}
#undef FACETGRADE_SCAN_CALL

}  // namespace facetgrade::optics
