// The facet index: a bounding-volume hierarchy whose boxes are padded well
// beyond the rounding of the intersection test, so that a ray that the test
// would let meet a facet always reaches that facet's leaf.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "model/geometry.hpp"
#include "model/large_arrays.hpp"
#include "optics/facet_walk.hpp"
#include "optics/optics.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

namespace {

constexpr std::int32_t kLeafSize = 2;
// Surface-area splits down to this depth, middle splits below: the tree is
// at most this deep plus the 31 halvings of a 32-bit count.
constexpr int kSurfaceSplitDepth = 48;
// The bins of a surface-area split along each axis.
constexpr int kBins = 16;
// The facet numbers of a node's entries are noted in this many equal runs
// of the node's range of facet numbers (one bit each).
constexpr int kNumberRuns = 64;

// A facet of the tree as the build moves it: its centre and its box
// (facetBox), kept together in the order of the build so that the entries
// of a node are read and written in sequence.
struct Entry {
    double centre[3];
    double lo[3], hi[3];
    std::int32_t facet;
};

// The least and greatest centre of a node's entries along each axis, and
// their least and greatest facet number.
struct Spread {
    double lo[3], hi[3];
    double leastNumber, greatestNumber;
};

// The entries of a node (or of a run of them) sorted into the bins of each
// axis: how many, the union of their boxes, and which of the node's
// kNumberRuns runs of facet numbers hold their facets (bit r: run r).
struct Bins {
    double lo[3][kBins][3], hi[3][kBins][3];
    std::int32_t count[3][kBins];
    std::uint64_t numbers[3][kBins];
};

// The weight of a half of a split in the build's cost, for a walk for the
// facet of least scan rank from a hint s.  That walk opens a child only if
// the child holds a facet of lower rank than the answer, that is, a facet
// number within d of s, where d is how far the answer's number lies from
// s; on the generated and scanned meshes, whose facet numbers follow the
// surface, d is mostly well under a hundredth of the facets.  For s spread
// over the facets, the share of walks that may open a child is then the
// measure of the numbers within d of its facets, over the facets: about
// (the runs of numbers it holds) + 2 d (each stretch of them), for d taken
// as kRankReach of the facets; kRankFloor stands for the walks that pass
// over children by distance rather than rank (the first segments').  Only
// which split is chosen depends on it: the tree holds each facet once
// whatever its shape, and the walk collects every hit in range.  Smaller
// nodes (below kRankedEntries entries and below 1 / kRankedShare of the
// tree's) are split by the surface-area cost alone: near the leaves the
// weight changes the choice little (counted over the replayed searches of
// generated stones), and the build is spared the bookkeeping of facet
// numbers there.
constexpr double kRankReach = 0.002;
constexpr double kRankFloor = 0.1;
constexpr double kRankedEntries = 64;
constexpr double kRankedShare = 256;
struct RankWeight {
    double facets = 1;    // in the tree
    double runWidth = 1;  // of the node's runs of facet numbers
    bool ranked = true;   // false: the surface-area cost alone
    // The set bits of x (the baseline instruction set has no instruction
    // for it, and the library's call is slower than these few operations).
    static int bitsOf(std::uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555ull);
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
        return static_cast<int>((x * 0x0101010101010101ull) >> 56);
    }
    double operator()(std::uint64_t numbers) const {
        if (!ranked) return 1;
        const int held = bitsOf(numbers);
        const int stretches = bitsOf(numbers & ~(numbers << 1));
        const double measure = held * runWidth + 2 * kRankReach * facets * stretches;
        return std::min(measure, facets) + kRankFloor * facets;
    }
};

struct Build {
    const std::vector<Facet>& facets;
    const std::vector<double>& box;     // 6 per facet: facetBoxes (for bounds)
    const std::vector<double>& centre;  // 3 per facet
    FacetIndex& index;                  // its order and boxes; each subtree works on a range of its own
    double pad;
    std::vector<FacetIndex::Node>& nodes;  // where this build puts its nodes, parent before child
    // The entries in two buffers: a node at depth d finds its range in
    // entries[d % 2] and splits it into the same range of entries[(d + 1) % 2];
    // a leaf writes its facets and padded boxes to index.order and
    // index.boxes.  bins holds three bytes per entry, the bin of each axis
    // in the split of its node.
    Entry* entries[2] = {nullptr, nullptr};
    std::uint8_t* bins = nullptr;
    double treeFacets = 1;  // the entries of the whole tree

    // The box of entries first .. first + count - 1 of index.order, padded.
    void bounds(std::int32_t first, std::int32_t count, double* lo, double* hi) const {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<double>::infinity();
            hi[a] = -std::numeric_limits<double>::infinity();
        }
        for (std::int32_t k = first; k < first + count; ++k) grow(lo, hi, index.order[static_cast<std::size_t>(k)]);
        for (int a = 0; a < 3; ++a) {
            lo[a] -= pad;
            hi[a] += pad;
        }
    }

    // A node with the box of the entries first .. first + count - 1 (at
    // `depth`), or with `known` (lo xyz, hi xyz), the union of their boxes
    // unpadded, when the split has it: the same values, least and greatest
    // being exact in any order.
    std::int32_t makeNode(std::int32_t first, std::int32_t count, int depth, const double* known = nullptr) {
        const std::int32_t self = static_cast<std::int32_t>(nodes.size());
        nodes.emplace_back();
        double lo[3], hi[3];
        if (known) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = known[a];
                hi[a] = known[3 + a];
            }
        } else {
            empty(lo, hi);
            const Entry* e = entries[depth & 1] + first;
            for (std::int32_t k = 0; k < count; ++k) merge(lo, hi, e[k].lo, e[k].hi);
        }
        for (int a = 0; a < 3; ++a) {
            nodes[static_cast<std::size_t>(self)].lo[a] = lo[a] - pad;
            nodes[static_cast<std::size_t>(self)].hi[a] = hi[a] + pad;
        }
        return self;
    }

    // The facets and padded boxes of a leaf's entries, in their places.
    void leaf(std::int32_t first, std::int32_t count, int depth) {
        const Entry* e = entries[depth & 1];
        for (std::int32_t k = first; k < first + count; ++k) {
            index.order[static_cast<std::size_t>(k)] = e[k].facet;
            double* b = &index.boxes[static_cast<std::size_t>(k) * 6];
            for (int a = 0; a < 3; ++a) {
                b[a] = e[k].lo[a] - pad;
                b[3 + a] = e[k].hi[a] + pad;
            }
        }
    }

    // The subtree of entries first .. first + count - 1 at `depth`; `spread`
    // is their spread of centres when the parent's split has it.
    std::int32_t node(std::int32_t first, std::int32_t count, int depth, const double* known = nullptr,
                      const Spread* spread = nullptr) {
        const std::int32_t self = makeNode(first, count, depth, known);
        if (count <= kLeafSize) {
            leaf(first, count, depth);
            nodes[static_cast<std::size_t>(self)].first = first;
            nodes[static_cast<std::size_t>(self)].count = count;
            return self;
        }
        Halves h;
        const std::int32_t leftCount = split(first, count, depth, spread, h);
        const std::int32_t left = node(first, leftCount, depth + 1, h.known(0), h.spread(0));
        const std::int32_t right = node(first + leftCount, count - leftCount, depth + 1, h.known(1), h.spread(1));
        nodes[static_cast<std::size_t>(self)].first = left;
        nodes[static_cast<std::size_t>(self)].count = 0;
        nodes[static_cast<std::size_t>(self)].right = right;
        return self;
    }

    // What a split knows of its two halves: with a surface-area split, the
    // unions of their boxes and their spreads of centres.
    struct Halves {
        double box[2][6];
        Spread spreads[2];
        bool known_ = false;
        const double* known(int h) const { return known_ ? box[h] : nullptr; }
        const Spread* spread(int h) const { return known_ ? &spreads[h] : nullptr; }
    };

    // Splits entries first .. first + count - 1 (more than a leaf holds) of
    // depth d into the two halves of a node, in the same range at depth
    // d + 1, and returns the size of the first.  With `ways` > 1 and many
    // entries, the binning and the partition are shared out in runs: the
    // same bins (counts add up, least and greatest are exact in any order)
    // and the same halves.
    std::int32_t split(std::int32_t first, std::int32_t count, int depth, const Spread* given, Halves& halves,
                       int ways = 1, const ThreadStarter& start = {}) {
        Entry* from = entries[depth & 1] + first;
        Entry* to = entries[(depth + 1) & 1] + first;
        std::uint8_t* bin = bins + static_cast<std::size_t>(first) * 3;
        const int runs = ways > 1 && count >= kSharedSplitEntries ? std::min(ways, count / kSharedRunEntries) : 1;
        const auto runBegin = [&](int r) {
            return static_cast<std::int32_t>(static_cast<std::int64_t>(count) * r / runs);
        };
        Spread s;
        if (given) {
            s = *given;
        } else {
            emptySpread(s);
            for (std::int32_t k = 0; k < count; ++k) spreadTo(s, from[k]);
        }
        // Split where the cost of the two halves is least (the surface-area
        // cost weighed by RankWeight), with the centres sorted into a few
        // bins along each axis.  Deep down (only very uneven meshes get
        // there) the halves are split at the middle count, which bounds the
        // depth of the tree.
        bool binned[3] = {false, false, false};
        for (int axis = 0; axis < 3 && depth < kSurfaceSplitDepth; ++axis) binned[axis] = s.hi[axis] - s.lo[axis] > 0;
        RankWeight weight;
        weight.facets = treeFacets;
        weight.runWidth = (s.greatestNumber - s.leastNumber + 1) / kNumberRuns;
        weight.ranked = count >= std::max(kRankedEntries, treeFacets / kRankedShare);
        int bestAxis = -1;
        int bestBin = 0;
        // (One run, the usual case deep down, on the stack.)
        Bins oneRun;
        Spread oneRunSpreads[2];
        std::vector<Bins> manyRuns(runs > 1 ? static_cast<std::size_t>(runs) : 0);
        Bins* runBins = runs > 1 ? manyRuns.data() : &oneRun;
        if (binned[0] || binned[1] || binned[2]) {
            shareOut(runs, ways, start, [&](int r) {
                binRun(from + runBegin(r), bin + static_cast<std::size_t>(runBegin(r)) * 3,
                       runBegin(r + 1) - runBegin(r), s, binned, runBins[r]);
            });
            if (runs > 1) {
                Bins all = runBins[0];
                for (int r = 1; r < runs; ++r) mergeBins(all, runBins[r], binned);
                bestSplit(all, binned, weight, bestAxis, bestBin, halves.box);
            } else {
                bestSplit(oneRun, binned, weight, bestAxis, bestBin, halves.box);
            }
        }
        if (bestAxis >= 0) {
            // The left half's entries in their order, then the right's.
            const auto leftIn = [&](int r) {
                std::int32_t left = 0;
                for (int b = 0; b < bestBin; ++b) left += runBins[r].count[bestAxis][b];
                return left;
            };
            if (runs == 1) {
                const std::int32_t leftCount = leftIn(0);
                partitionRun(from, bin, count, bestAxis, bestBin, to, to + leftCount, oneRunSpreads);
                halves.spreads[0] = oneRunSpreads[0];
                halves.spreads[1] = oneRunSpreads[1];
                halves.known_ = true;
                return leftCount;
            }
            std::vector<std::int32_t> leftAt(static_cast<std::size_t>(runs) + 1, 0);
            for (int r = 0; r < runs; ++r)
                leftAt[static_cast<std::size_t>(r) + 1] = leftAt[static_cast<std::size_t>(r)] + leftIn(r);
            const std::int32_t leftCount = leftAt[static_cast<std::size_t>(runs)];
            std::vector<Spread> runSpreads(static_cast<std::size_t>(runs) * 2);
            shareOut(runs, ways, start, [&](int r) {
                const std::int32_t b = runBegin(r), l = leftAt[static_cast<std::size_t>(r)];
                partitionRun(from + b, bin + static_cast<std::size_t>(b) * 3, runBegin(r + 1) - b, bestAxis,
                             bestBin, to + l, to + leftCount + (b - l), &runSpreads[static_cast<std::size_t>(r) * 2]);
            });
            for (int h = 0; h < 2; ++h) {
                halves.spreads[h] = runSpreads[static_cast<std::size_t>(h)];
                for (int r = 1; r < runs; ++r)
                    mergeSpread(halves.spreads[h], runSpreads[static_cast<std::size_t>(r) * 2 + h]);
            }
            halves.known_ = true;
            return leftCount;
        }
        // All centres alike, or past the surface-split depth: split at the
        // middle count along the widest spread of centres.
        halves.known_ = false;
        int axis = 0;
        for (int a = 1; a < 3; ++a)
            if (s.hi[a] - s.lo[a] > s.hi[axis] - s.lo[axis]) axis = a;
        const std::int32_t leftCount = count / 2;
        std::nth_element(from, from + leftCount, from + count, [axis](const Entry& x, const Entry& y) {
            return x.centre[axis] < y.centre[axis] || (x.centre[axis] == y.centre[axis] && x.facet < y.facet);
        });
        std::copy(from, from + count, to);
        return leftCount;
    }

    // Sorts `count` entries into `out`, noting the bin of each on each axis.
    // (The box and runs of a bin are set by its first entry: of an empty bin
    // only the count is read.)
    static void binRun(const Entry* e, std::uint8_t* bin, std::int32_t count, const Spread& s, const bool* binned,
                       Bins& out) {
        double perBin[3];
        for (int axis = 0; axis < 3; ++axis) perBin[axis] = kBins / (s.hi[axis] - s.lo[axis]);
        const double perRun = kNumberRuns / (s.greatestNumber - s.leastNumber + 1);
        for (int axis = 0; axis < 3; ++axis)
            for (int b = 0; b < kBins; ++b) out.count[axis][b] = 0;
        for (std::int32_t k = 0; k < count; ++k) {
            const double number = static_cast<double>(e[k].facet);
            const int run = std::min(kNumberRuns - 1, static_cast<int>((number - s.leastNumber) * perRun));
            const std::uint64_t runBit = std::uint64_t{1} << run;
            for (int axis = 0; axis < 3; ++axis) {
                if (!binned[axis]) continue;
                const int b = binOf(e[k].centre[axis], s.lo[axis], perBin[axis]);
                bin[static_cast<std::size_t>(k) * 3 + static_cast<std::size_t>(axis)] = static_cast<std::uint8_t>(b);
                if (out.count[axis][b]++ == 0) {
                    std::copy(e[k].lo, e[k].lo + 3, out.lo[axis][b]);
                    std::copy(e[k].hi, e[k].hi + 3, out.hi[axis][b]);
                    out.numbers[axis][b] = runBit;
                } else {
                    merge(out.lo[axis][b], out.hi[axis][b], e[k].lo, e[k].hi);
                    out.numbers[axis][b] |= runBit;
                }
            }
        }
    }
    // Adds the bins of a later run to those of the runs before it.
    static void mergeBins(Bins& to, const Bins& from, const bool* binned) {
        for (int axis = 0; axis < 3; ++axis) {
            if (!binned[axis]) continue;
            for (int b = 0; b < kBins; ++b) {
                if (from.count[axis][b] == 0) continue;
                if (to.count[axis][b] == 0) {
                    std::copy(from.lo[axis][b], from.lo[axis][b] + 3, to.lo[axis][b]);
                    std::copy(from.hi[axis][b], from.hi[axis][b] + 3, to.hi[axis][b]);
                    to.numbers[axis][b] = from.numbers[axis][b];
                } else {
                    merge(to.lo[axis][b], to.hi[axis][b], from.lo[axis][b], from.hi[axis][b]);
                    to.numbers[axis][b] |= from.numbers[axis][b];
                }
                to.count[axis][b] += from.count[axis][b];
            }
        }
    }
    // The axis and bin of least cost (bestAxis -1: none): of each half its
    // box's area times its entries times `weight` of its runs of facet
    // numbers; with the unions of the boxes of the two halves.  Each axis is
    // swept over its bins in use only: an empty bin adds nothing to a union,
    // and the split just above an empty bin has the same halves as the one
    // below it, weighed first; so the splits weighed, in their order, their
    // costs and the one chosen are those of a sweep over every bin.
    static void bestSplit(const Bins& bins, const bool* binned, const RankWeight& weight, int& bestAxis, int& bestBin,
                          double (&halves)[2][6]) {
        double bestCost = std::numeric_limits<double>::infinity();
        for (int axis = 0; axis < 3; ++axis) {
            if (!binned[axis]) continue;
            int used[kBins];
            int n = 0;
            for (int b = 0; b < kBins; ++b)
                if (bins.count[axis][b] > 0) used[n++] = b;
            if (n < 2) continue;
            // By place in `used`: the bins from there up.
            double rightArea[kBins];
            std::int32_t rightCount[kBins];
            double rightBox[kBins][6];
            double rlo[3], rhi[3];
            empty(rlo, rhi);
            std::int32_t rc = 0;
            std::uint64_t rightNumbers = 0;
            for (int j = n - 1; j > 0; --j) {
                const int b = used[j];
                merge(rlo, rhi, bins.lo[axis][b], bins.hi[axis][b]);
                rc += bins.count[axis][b];
                rightNumbers |= bins.numbers[axis][b];
                rightArea[j] = area(rlo, rhi) * weight(rightNumbers);
                rightCount[j] = rc;
                for (int a = 0; a < 3; ++a) {
                    rightBox[j][a] = rlo[a];
                    rightBox[j][3 + a] = rhi[a];
                }
            }
            double llo[3], lhi[3];
            empty(llo, lhi);
            std::int32_t lc = 0;
            std::uint64_t leftNumbers = 0;
            for (int j = 1; j < n; ++j) {
                const int b = used[j - 1];
                merge(llo, lhi, bins.lo[axis][b], bins.hi[axis][b]);
                lc += bins.count[axis][b];
                leftNumbers |= bins.numbers[axis][b];
                const double cost = area(llo, lhi) * weight(leftNumbers) * lc + rightArea[j] * rightCount[j];
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = axis;
                    bestBin = b + 1;
                    for (int a = 0; a < 3; ++a) {
                        halves[0][a] = llo[a];
                        halves[0][3 + a] = lhi[a];
                    }
                    std::copy(rightBox[j], rightBox[j] + 6, halves[1]);
                }
            }
        }
    }
    // Moves `count` entries, in their order, to `left` (bin below bestBin on
    // `axis`) or `right`, with the spread of centres of each side.
    static void partitionRun(const Entry* e, const std::uint8_t* bin, std::int32_t count, int axis, int bestBin,
                             Entry* left, Entry* right, Spread* spreads) {
        for (int h = 0; h < 2; ++h) emptySpread(spreads[h]);
        for (std::int32_t k = 0; k < count; ++k) {
            const bool toLeft = bin[static_cast<std::size_t>(k) * 3 + static_cast<std::size_t>(axis)] < bestBin;
            Spread& s = spreads[toLeft ? 0 : 1];
            spreadTo(s, e[k]);
            *(toLeft ? left++ : right++) = e[k];
        }
    }

    // Runs job(0) .. job(jobs - 1) on `ways` threads (one: in place).
    template <class Job>
    static void shareOut(int jobs, int ways, const ThreadStarter& start, const Job& job) {
        if (jobs == 1) {
            job(0);
            return;
        }
        std::atomic<int> next{0};
        runWorkers(
            std::min(ways, jobs),
            [&](int) {
                for (int j = next.fetch_add(1); j < jobs; j = next.fetch_add(1)) job(j);
            },
            start);
    }

    // The bin of c, with perBin = kBins / (the extent of the bins); an
    // extent so small that perBin is infinite gives an infinite or NaN x,
    // which the comparisons send to the last or the first bin before any
    // conversion.
    static int binOf(double c, double lo, double perBin) {
        const double x = (c - lo) * perBin;
        return x >= kBins ? kBins - 1 : (x > 0 ? static_cast<int>(x) : 0);
    }
    static void merge(double* lo, double* hi, const double* olo, const double* ohi) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], olo[a]);
            hi[a] = std::max(hi[a], ohi[a]);
        }
    }
    static void empty(double* lo, double* hi) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<double>::infinity();
            hi[a] = -std::numeric_limits<double>::infinity();
        }
    }
    static void emptySpread(Spread& s) {
        empty(s.lo, s.hi);
        s.leastNumber = std::numeric_limits<double>::infinity();
        s.greatestNumber = -std::numeric_limits<double>::infinity();
    }
    // An entry's centre and facet number added to a spread, and a spread to
    // another (least and greatest: exact in any order).
    static void spreadTo(Spread& s, const Entry& e) {
        for (int a = 0; a < 3; ++a) {
            s.lo[a] = std::min(s.lo[a], e.centre[a]);
            s.hi[a] = std::max(s.hi[a], e.centre[a]);
        }
        s.leastNumber = std::min(s.leastNumber, static_cast<double>(e.facet));
        s.greatestNumber = std::max(s.greatestNumber, static_cast<double>(e.facet));
    }
    static void mergeSpread(Spread& s, const Spread& other) {
        merge(s.lo, s.hi, other.lo, other.hi);
        s.leastNumber = std::min(s.leastNumber, other.leastNumber);
        s.greatestNumber = std::max(s.greatestNumber, other.greatestNumber);
    }
    // The box of a facet's corners and a bounded sliver's box of hits.
    void grow(double* lo, double* hi, std::int32_t facet) const {
        const double* b = &box[static_cast<std::size_t>(facet) * 6];
        merge(lo, hi, b, b + 3);
    }
    static double area(const double* lo, const double* hi) {
        const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
        return dx * dy + dy * dz + dz * dx;
    }

    // From this many entries a split with several threads shares out its
    // binning and partition, in runs of at least kSharedRunEntries.
    static constexpr std::int32_t kSharedSplitEntries = 1 << 12;
    static constexpr std::int32_t kSharedRunEntries = 1 << 11;
};

// The box of a facet of the tree (lo xyz, hi xyz): its corners, and a
// bounded sliver's box of hits about corner A (reach r > 0).
void facetBox(const Facet& f, double r, double* lo, double* hi) {
    Build::empty(lo, hi);
    for (const Vec4& v : f.vertices) {
        const double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a]);
            hi[a] = std::max(hi[a], c[a]);
        }
    }
    if (r > 0) {
        const double c[3] = {f.vertices[0].x, f.vertices[0].y, f.vertices[0].z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], c[a] - r);
            hi[a] = std::max(hi[a], c[a] + r);
        }
    }
}

// From this many facets the setup of a build with several threads shares
// out its work on each facet.
constexpr std::size_t kParallelSetupFacets = 4096;
// A build with several threads splits the nodes of at least this many
// entries (and of at least half an even share of the entries) itself,
// its large nodes' splits shared out among the threads, and hands the
// subtrees below to the threads one by one, the largest first.
constexpr std::int32_t kParallelBuildEntries = 1024;

// A subtree handed to a thread: its entries at `depth`, what the split
// above it knows of them, and the node whose child it becomes.
struct Subtree {
    std::int32_t first = 0, count = 0;
    int depth = 0;
    bool known = false;
    double box[6] = {};
    Spread spread{};
    std::int32_t parent = -1;
    bool right = false;
};

// Makes `child` the left or right child of node `parent` (none: the root).
void linkChild(Build& build, std::int32_t parent, bool right, std::int32_t child) {
    if (parent < 0) return;
    FacetIndex::Node& p = build.nodes[static_cast<std::size_t>(parent)];
    p.count = 0;
    (right ? p.right : p.first) = child;
}

// The upper nodes of the tree, down to the subtrees left in `later`.
void upperNodes(Build& build, std::int32_t first, std::int32_t count, int depth, const double* known,
                const Spread* spread, int ways, const ThreadStarter& start, std::int32_t cut,
                std::vector<Subtree>& later, std::int32_t parent, bool right) {
    if (count < cut || count <= kLeafSize) {
        Subtree t;
        t.first = first;
        t.count = count;
        t.depth = depth;
        t.known = known != nullptr && spread != nullptr;
        if (t.known) {
            std::copy(known, known + 6, t.box);
            t.spread = *spread;
        }
        t.parent = parent;
        t.right = right;
        later.push_back(t);
        return;
    }
    const std::int32_t self = build.makeNode(first, count, depth, known);
    linkChild(build, parent, right, self);
    Build::Halves h;
    const std::int32_t leftCount = build.split(first, count, depth, spread, h, ways, start);
    if (ways < 2) {
        upperNodes(build, first, leftCount, depth + 1, h.known(0), h.spread(0), ways, start, cut, later, self, false);
        upperNodes(build, first + leftCount, count - leftCount, depth + 1, h.known(1), h.spread(1), ways, start, cut,
                   later, self, true);
        return;
    }
    // The two halves side by side, each with its share of the threads (so
    // that the upper splits of a level run at once, not one after another):
    // the right half's nodes made in nodes of their own and appended after
    // the left half's, their subtrees after the left half's subtrees.
    std::vector<FacetIndex::Node> rightNodes;
    std::vector<Subtree> rightLater;
    Build rightBuild{build.facets, build.box, build.centre, build.index, build.pad, rightNodes,
                     {build.entries[0], build.entries[1]}, build.bins, build.treeFacets};
    const int leftWays = (ways + 1) / 2;
    Build::shareOut(2, 2, start, [&](int half) {
        if (half == 0)
            upperNodes(build, first, leftCount, depth + 1, h.known(0), h.spread(0), leftWays, start, cut, later, self,
                       false);
        else
            upperNodes(rightBuild, first + leftCount, count - leftCount, depth + 1, h.known(1), h.spread(1),
                       ways - leftWays, start, cut, rightLater, -1, true);
    });
    const std::int32_t offset = static_cast<std::int32_t>(build.nodes.size());
    for (FacetIndex::Node n : rightNodes) {
        // (Upper nodes are inner nodes; a child still to come is set below.)
        n.first += offset;
        n.right += offset;
        build.nodes.push_back(n);
    }
    if (!rightNodes.empty()) linkChild(build, self, true, offset);
    for (Subtree t : rightLater) {
        if (t.parent < 0) t.parent = self;
        else t.parent += offset;
        later.push_back(t);
    }
}

// The same tree as build.node, on `ways` threads: the upper nodes first,
// then the subtrees below them, each built on a thread into nodes of its
// own and appended in the tree's order.  The splits are the same, only the
// numbering of the nodes differs (a subtree after the upper nodes instead
// of interleaved, children still after their parent), and the search does
// not depend on the tree.
std::int32_t nodeSideBySide(Build& build, std::int32_t first, std::int32_t count, int depth, int ways,
                            const ThreadStarter& start, const double* known = nullptr,
                            const Spread* spread = nullptr) {
    if (ways < 2) return build.node(first, count, depth, known, spread);
    const std::int32_t cut = std::max(kParallelBuildEntries, count / (2 * ways));
    std::vector<Subtree> later;
    const std::int32_t root = static_cast<std::int32_t>(build.nodes.size());
    upperNodes(build, first, count, depth, known, spread, ways, start, cut, later, -1, false);
    std::vector<std::size_t> largestFirst(later.size());
    std::iota(largestFirst.begin(), largestFirst.end(), std::size_t{0});
    std::stable_sort(largestFirst.begin(), largestFirst.end(),
                     [&](std::size_t x, std::size_t y) { return later[x].count > later[y].count; });
    std::vector<std::vector<FacetIndex::Node>> parts(later.size());
    Build::shareOut(static_cast<int>(later.size()), ways, start, [&](int j) {
        const std::size_t k = largestFirst[static_cast<std::size_t>(j)];
        const Subtree& t = later[k];
        Build sub{build.facets, build.box,  build.centre, build.index, build.pad, parts[k],
                  {build.entries[0], build.entries[1]}, build.bins, build.treeFacets};
        sub.node(t.first, t.count, t.depth, t.known ? t.box : nullptr, t.known ? &t.spread : nullptr);
    });
    // The subtrees' nodes in place after the upper nodes, in the order of
    // `later`, each copied on a thread.
    std::vector<std::int32_t> offsets(later.size());
    std::size_t total = build.nodes.size();
    for (std::size_t k = 0; k < later.size(); ++k) {
        offsets[k] = static_cast<std::int32_t>(total);
        total += parts[k].size();
    }
    model::resizeTouched(build.nodes, total);
    Build::shareOut(static_cast<int>(later.size()), ways, start, [&](int j) {
        const std::size_t k = largestFirst[static_cast<std::size_t>(j)];
        const std::int32_t offset = offsets[k];
        FacetIndex::Node* to = &build.nodes[static_cast<std::size_t>(offset)];
        for (FacetIndex::Node n : parts[k]) {
            if (n.count == 0) {
                n.first += offset;
                n.right += offset;
            }
            *to++ = n;
        }
        std::vector<FacetIndex::Node>().swap(parts[k]);
    });
    for (std::size_t k = 0; k < later.size(); ++k) linkChild(build, later[k].parent, later[k].right, offsets[k]);
    return root;
}

// A facet whose hits are decided well inside its padded box: finite corners
// and edges far enough from parallel that the in-triangle test is well
// conditioned.  Slivers and facets with corners that are not finite could
// pass that test at points far from the triangle through rounding, so they
// are tested for every ray instead.
bool boundedFacet(const Facet& f) {
    for (const Vec4& v : f.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
    const Vec4 e1 = model::sub3(f.vertices[1], f.vertices[0]);
    const Vec4 e2 = model::sub3(f.vertices[2], f.vertices[0]);
    const double e11 = model::dot3(e1, e1), e22 = model::dot3(e2, e2), e12 = model::dot3(e1, e2);
    const double d = e11 * e22 - e12 * e12;
    if (!std::isfinite(e11 * e22) || !(e11 > 0) || !(e22 > 0)) return false;
    return d > 1.0e-6 * (e11 * e22);
}

// How far from its corner A a sliver (a facet that boundedFacet refuses)
// can be met, or 0 when no bound is shown.  With the edges e1, e2 as
// intersectFacet computes them, n* = e1 x e2 exactly, D* = |n*|^2 and
// s = sin of the angle between the edges (D* = |e1|^2 |e2|^2 s^2), and eps
// the unit roundoff 2^-53:
//  - w = hit - A.  The exact barycentric coordinates of w's projection on
//    the plane are u* = Nu*/D*, v* = Nv*/D* with Nu* = e22 (e1.w) -
//    e12 (e2.w) and Nv* = e11 (e2.w) - e12 (e1.w) formed exactly; the
//    test's Nu, Nv (its numerators) differ from them by at most
//    20 eps |e1| |e2|^2 |w| and 20 eps |e1|^2 |e2| |w| (three-term dot
//    products and the computed e11, e22, e12 err by 3 eps relatively, the
//    products and the difference by eps each), and its den2 differs from D*
//    by at most 5 eps e11 e22.
//  - An accepted hit has 0 <= u <= 1 and 0 <= v <= 1 + 2 eps, so
//    |Nu|, |Nv| <= (1 + 3 eps) |den2|; hence |u*| <= (1 + 3 eps)(1 + 5 eps /
//    s^2) + 20 eps |w| / (|e1| s^2), the same for v* with |e2|, and the part
//    of w in the plane is at most |u*| |e1| + |v*| |e2| <= (|e1| + |e2|)
//    (1 + 3 eps)(1 + 5 eps / s^2) + 40 eps |w| / s^2.
//  - The hit lies on the computed plane through A within the rounding of
//    t, the hit point and w (a few eps times the coordinates, which the
//    index's padding covers many times over), and the computed normal is
//    within 4 eps |e1| |e2| of n*, which turns the plane by less than
//    4 eps / s: off the plane, w is at most that rounding plus 4 eps |w| / s.
//  - So |w| <= (|e1| + |e2|)(1 + 3 eps)(1 + 5 eps / s^2) + c |w| + (padded
//    rounding) with c = 40 eps / s^2 + 4 eps / s; where c <= 1/2, |w| <=
//    2.1 (|e1| + |e2|) + (padded rounding) once s^2 >= 256 eps.
// s is bounded below from the computed cross product, whose components err
// by at most 3 eps times the sum of their two products' sizes.
double sliverReach(const Facet& f) {
    for (const Vec4& v : f.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return 0;
    constexpr double eps = 0x1p-53;
    const Vec4 e1 = model::sub3(f.vertices[1], f.vertices[0]);
    const Vec4 e2 = model::sub3(f.vertices[2], f.vertices[0]);
    const Vec4 n = model::cross3(e1, e2);
    const double ex = 3 * eps * (std::fabs(e1.y * e2.z) + std::fabs(e1.z * e2.y));
    const double ey = 3 * eps * (std::fabs(e1.z * e2.x) + std::fabs(e1.x * e2.z));
    const double ez = 3 * eps * (std::fabs(e1.x * e2.y) + std::fabs(e1.y * e2.x));
    const double nlo = std::sqrt(model::dot3(n, n)) * (1 - 4 * eps) - std::sqrt(ex * ex + ey * ey + ez * ez) * (1 + 4 * eps);
    const double e11 = model::dot3(e1, e1), e22 = model::dot3(e2, e2);
    if (!(nlo > 0) || !std::isfinite(e11 * e22) || !(e11 > 0) || !(e22 > 0)) return 0;
    // s^2 >= nlo^2 / (|e1|^2 |e2|^2), with e11 e22 within 8 eps of it.
    if (!(nlo * nlo >= 256 * eps * (e11 * e22) * (1 + 16 * eps))) return 0;
    return 2.2 * (std::sqrt(e11) + std::sqrt(e22));
}

// A facet that intersectFacet never reports as met (1) by a ray of finite
// origin and direction; the index leaves it out, since such a facet is never
// a candidate, never accepted and never sets a hint (the search tests the
// hint's own facet directly, not through the index).  intersectFacet
// computes e1 = B - A, e2 = C - A, n = e1 x e2, and, after the plane, the
// constants e11, e22, e12 of the facet alone and den2 = e11 e22 - e12^2;
// the same expressions are evaluated here, so they give the same bits.
//  - A corner coordinate that is NaN or infinite makes that coordinate of e1
//    or e2 NaN or infinite (x - inf, inf - inf, NaN).  Each of the other two
//    components of n multiplies it by a coordinate of the other edge and
//    subtracts another product: the result is infinite or NaN (inf * 0 is
//    NaN).  So n has a component that is not finite, and den = n.d has a
//    term that is NaN, or infinite (a zero coordinate of d gives NaN): den is
//    NaN or infinite, never below 1e-10 in size.  If den is NaN, t is NaN;
//    if it is infinite, num = n.(A - O) is NaN or infinite in the same way
//    and t = num / den is NaN.  A NaN t passes "t < 0", but the hit point,
//    w, u and v are then NaN and the in-triangle comparisons fail: 0.
//  - n = (0, 0, 0) (repeated corners, and corners on a line along which the
//    products cancel exactly): -1 before anything else.
//  - n with a NaN component (finite corners whose products overflow): den
//    is NaN, and so are t, the hit point, u and v: 0.
//  - den2 zero or NaN: u is +-inf or NaN (any numerator over +-0, or NaN),
//    and "u >= 0 && u <= 1" fails: 0.
bool neverMet(const Facet& f) {
    for (const Vec4& v : f.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return true;
    const Vec4 e1 = model::sub3(f.vertices[1], f.vertices[0]);
    const Vec4 e2 = model::sub3(f.vertices[2], f.vertices[0]);
    const Vec4 n = model::cross3(e1, e2);
    if (n.x == 0 && n.y == 0 && n.z == 0) return true;
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) return true;
    const double e11 = model::dot3(e1, e1), e22 = model::dot3(e2, e2), e12 = model::dot3(e1, e2);
    const double den2 = e11 * e22 - e12 * e12;
    return !(den2 < 0 || den2 > 0);
}

// Identical facets: the same bits in every coordinate of the corners and the
// normal, the only parts of a facet that the search reads.  The intersection
// test is a fixed sequence of operations on those bits and the ray's, so
// identical facets give every ray the same answer and hit point.
using FacetKey = std::array<std::uint64_t, 12>;
struct FacetKeyHash {
    std::size_t operator()(const FacetKey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint64_t x : k) {
            h ^= x;
            h *= 1099511628211ull;
            h ^= h >> 29;
        }
        return static_cast<std::size_t>(h);
    }
};
FacetKey keyOf(const Facet& f) {
    FacetKey k;
    std::size_t n = 0;
    for (const Vec4& v : {f.vertices[0], f.vertices[1], f.vertices[2], f.normal}) {
        k[n++] = std::bit_cast<std::uint64_t>(v.x);
        k[n++] = std::bit_cast<std::uint64_t>(v.y);
        k[n++] = std::bit_cast<std::uint64_t>(v.z);
    }
    return k;
}

// A bounded sliver goes into the tree when its box is small beside the mesh
// (as the slivers of scanned meshes are); a larger box would be walked by
// most rays, where testing it four at a time with the others costs less.
constexpr double kTreeSliverReach = 1.0 / 64;

// Where each facet goes: left out, always tested, in the tree, or in the
// tree as a bounded sliver (with its reach).  A sliver with an identical
// twin is always tested instead: there the twins are tested once for all.
enum : std::int8_t { kLeftOut = 0, kAlwaysTested = 1, kInTree = 2, kBoundedSliver = 3 };
// With `runs` > 1, the tests of each facet alone are shared out in runs of
// the facets among `threads` threads (the greatest coordinate is the same in
// any order).
void classifyFacets(const std::vector<Facet>& facets, std::vector<std::int8_t>& kind, std::vector<double>& reach,
                    int runs = 1, int threads = 1, const ThreadStarter& start = {}) {
    kind.assign(facets.size(), kLeftOut);
    model::assignTouched(reach, facets.size(), 0.0);
    std::unordered_map<FacetKey, std::int32_t, FacetKeyHash> twins;
    std::vector<double> runExtent(static_cast<std::size_t>(runs), 0.0);
    const std::size_t n = facets.size();
    const auto runBegin = [&](int r) { return n * static_cast<std::size_t>(r) / static_cast<std::size_t>(runs); };
    Build::shareOut(runs, threads, start, [&](int r) {
        double extent = 0.0;
        for (std::size_t i = runBegin(r); i < runBegin(r + 1); ++i) {
            if (neverMet(facets[i])) continue;
            for (const Vec4& v : facets[i].vertices)
                extent = std::max({extent, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
            kind[i] = boundedFacet(facets[i]) ? kInTree : kAlwaysTested;
        }
        runExtent[static_cast<std::size_t>(r)] = extent;
    });
    const double extent = *std::max_element(runExtent.begin(), runExtent.end());
    for (std::size_t i = 0; i < n; ++i)
        if (kind[i] == kAlwaysTested) ++twins[keyOf(facets[i])];
    for (std::size_t i = 0; i < facets.size(); ++i) {
        if (kind[i] != kAlwaysTested || twins[keyOf(facets[i])] != 1) continue;
        const double r = sliverReach(facets[i]);
        if (r > 0 && r <= kTreeSliverReach * extent) {
            kind[i] = kBoundedSliver;
            reach[i] = r;
        }
    }
}

// ---- The wide tree

double boxArea(const double* lo, const double* hi) {
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    return dx * dy + dy * dz + dz * dx;
}

// The box of a child of the wide tree: a binary node (>= 0) or an entry.
void sourceBox(const FacetIndex& index, std::int32_t from, const double*& lo, const double*& hi) {
    if (from >= 0) {
        const FacetIndex::Node& node = index.nodes[static_cast<std::size_t>(from)];
        lo = node.lo;
        hi = node.hi;
    } else {
        lo = &index.boxes[static_cast<std::size_t>(-1 - from) * 6];
        hi = lo + 3;
    }
}

// x rounded to single precision towards -inf (down) or +inf (up).
float floatBelow(double x) {
    if (!(x <= std::numeric_limits<float>::max())) return std::numeric_limits<float>::max();
    if (!(x >= -std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
    const float f = static_cast<float>(x);
    // The next float below f (finite here), as std::nextafter(f, -inf)
    // gives it: from a zero the least negative float (a step from -0), else
    // one unit in the last place down (a step in the bits towards or away
    // from zero); chosen without branches, as half the planes need it.
    const std::uint32_t bits = f == 0 ? 0x80000000u : std::bit_cast<std::uint32_t>(f);
    const float below = std::bit_cast<float>(f > 0 ? bits - 1 : bits + 1);
    return static_cast<double>(f) > x ? below : f;
}
float floatAbove(double x) { return -floatBelow(-x); }

// The planes of wide node w of `wide` (its children in wideFrom), from the
// boxes of the binary nodes and entries it was made of.
void setWideBoxes(const FacetIndex& index, std::vector<WideNode>& wide, const std::vector<std::int32_t>& wideFrom,
                  std::size_t w) {
    WideNode& node = wide[w];
    for (int c = 0; c < WideNode::kWidth; ++c) {
        const std::int32_t from = wideFrom[w * WideNode::kWidth + static_cast<std::size_t>(c)];
        if (from == FacetIndex::kNoChild) {
            for (int a = 0; a < 3; ++a) {
                node.plane[a][c] = std::numeric_limits<float>::infinity();
                node.plane[a + 3][c] = -std::numeric_limits<float>::infinity();
            }
            continue;
        }
        const double *lo, *hi;
        sourceBox(index, from, lo, hi);
        for (int a = 0; a < 3; ++a) {
            node.plane[a][c] = floatBelow(lo[a]);
            node.plane[a + 3][c] = floatAbove(hi[a]);
        }
    }
}

// The boxes of every wide node set anew after the binary tree's boxes and
// the entries' boxes are, with the values setWideBoxes gives, but without
// reading the binary nodes.  A binary node's box is the union of the
// entries' boxes below it (least and greatest are exact in any order, and
// x - pad, x + pad are monotonic in x, so the padded union of the corners
// is the union of the padded boxes), and the children of the wide node
// made from it hold exactly those entries.  floatBelow and floatAbove are
// monotonic too and no box holds a NaN (facets with a coordinate that is
// not finite are left out), so the rounded union is the union of the
// rounded boxes: a child that is a wide node gets, plane by plane, the
// least (lo) or greatest (hi) of that node's planes, where an unused child
// (+inf, -inf) changes nothing.  Children are made after their parent, so
// a walk from the last node back sets every child before its parent.
// The boxes of wide node w set anew from its entries' boxes and its wide
// children's planes (see refitWideBoxes).
void refitWideNode(FacetIndex& index, std::size_t w) {
    constexpr int kWidth = WideNode::kWidth;
    WideNode& node = index.wide[w];
    for (int c = 0; c < kWidth; ++c) {
        const std::int32_t from = index.wideFrom[w * kWidth + static_cast<std::size_t>(c)];
        if (from == FacetIndex::kNoChild) {
            for (int a = 0; a < 3; ++a) {
                node.plane[a][c] = std::numeric_limits<float>::infinity();
                node.plane[a + 3][c] = -std::numeric_limits<float>::infinity();
            }
        } else if (node.child[c] < 0) {
            const double* lo = &index.boxes[static_cast<std::size_t>(-1 - node.child[c]) * 6];
            for (int a = 0; a < 3; ++a) {
                node.plane[a][c] = floatBelow(lo[a]);
                node.plane[a + 3][c] = floatAbove(lo[3 + a]);
            }
        } else {
            const WideNode& below = index.wide[static_cast<std::size_t>(node.child[c])];
            for (int a = 0; a < 3; ++a) {
                float lo = below.plane[a][0], hi = below.plane[a + 3][0];
                for (int k = 1; k < kWidth; ++k) {
                    lo = std::min(lo, below.plane[a][k]);
                    hi = std::max(hi, below.plane[a + 3][k]);
                }
                node.plane[a][c] = lo;
                node.plane[a + 3][c] = hi;
            }
        }
    }
}

// A refit with several threads sets the subtrees below this depth of a
// tree side by side (up to 2^depth of them for the binary tree, 8^depth
// for the wide one), each on one thread, and then the nodes above them.
constexpr int kBinaryRefitDepth = 6;
constexpr int kWideRefitDepth = 2;
// From this many nodes a refit shares out its nodes.
constexpr std::size_t kParallelRefitNodes = 8192;

// Sets every node of a tree from its children, children first: node m
// after the nodes that children(m, add) adds.  With more than one thread,
// the subtrees below `depth` are set side by side, then the nodes above
// them in reverse of their order from the root.  Each node is set from its
// own children alone, so the order gives the same values.
template <class Children, class Set>
void setChildrenFirst(std::int32_t root, int depth, int ways, const ThreadStarter& start, const Children& children,
                      const Set& set) {
    // (Iterative: a subtree's nodes in the order from its root, set in
    // reverse.)
    const auto subtree = [&](std::int32_t top, std::vector<std::int32_t>& stack, std::vector<std::int32_t>& seen) {
        stack.assign(1, top);
        seen.clear();
        while (!stack.empty()) {
            const std::int32_t m = stack.back();
            stack.pop_back();
            seen.push_back(m);
            children(m, [&](std::int32_t c) { stack.push_back(c); });
        }
        for (std::size_t k = seen.size(); k-- > 0;) set(seen[k]);
    };
    std::vector<std::int32_t> upper, later, level{root}, next;
    for (int d = 0; d < depth && !level.empty(); ++d) {
        next.clear();
        for (std::int32_t m : level) {
            upper.push_back(m);
            children(m, [&](std::int32_t c) { next.push_back(c); });
        }
        level.swap(next);
    }
    later = level;
    Build::shareOut(static_cast<int>(later.size()), ways, start, [&](int j) {
        std::vector<std::int32_t> stack, seen;
        subtree(later[static_cast<std::size_t>(j)], stack, seen);
    });
    for (std::size_t k = upper.size(); k-- > 0;) set(upper[k]);
}

void refitWideBoxes(FacetIndex& index, int threads = 1, const ThreadStarter& start = {}) {
    if (threads < 2 || index.wide.size() * WideNode::kWidth < kParallelRefitNodes) {
        for (std::size_t w = index.wide.size(); w-- > 0;) refitWideNode(index, w);
        return;
    }
    setChildrenFirst(
        0, kWideRefitDepth, threads, start,
        [&](std::int32_t w, const auto& add) {
            const WideNode& node = index.wide[static_cast<std::size_t>(w)];
            for (int c = 0; c < WideNode::kWidth; ++c)
                if (index.wideFrom[static_cast<std::size_t>(w) * WideNode::kWidth + static_cast<std::size_t>(c)] !=
                        FacetIndex::kNoChild &&
                    node.child[c] >= 0)
                    add(node.child[c]);
        },
        [&](std::int32_t w) { refitWideNode(index, static_cast<std::size_t>(w)); });
}

// The box of binary node m set anew: a leaf's the union of its entries'
// boxes, an inner node's the union of its children's.
void refitNode(FacetIndex& index, std::size_t m) {
    FacetIndex::Node& node = index.nodes[m];
    if (node.count > 0) {
        const double* box = &index.boxes[static_cast<std::size_t>(node.first) * 6];
        for (int a = 0; a < 3; ++a) {
            node.lo[a] = box[a];
            node.hi[a] = box[3 + a];
        }
        for (std::int32_t k = 1; k < node.count; ++k) {
            box += 6;
            for (int a = 0; a < 3; ++a) {
                node.lo[a] = std::min(node.lo[a], box[a]);
                node.hi[a] = std::max(node.hi[a], box[3 + a]);
            }
        }
    } else {
        const FacetIndex::Node& l = index.nodes[static_cast<std::size_t>(node.first)];
        const FacetIndex::Node& r = index.nodes[static_cast<std::size_t>(node.right)];
        for (int a = 0; a < 3; ++a) {
            node.lo[a] = std::min(l.lo[a], r.lo[a]);
            node.hi[a] = std::max(l.hi[a], r.hi[a]);
        }
    }
}

// Every binary node's box set anew, children first.  Nodes are made parent
// before child, so on one thread a walk from the last node back will do.
void refitNodes(FacetIndex& index, int threads, const ThreadStarter& start) {
    if (index.nodes.empty()) return;
    if (threads < 2 || index.nodes.size() < kParallelRefitNodes) {
        for (std::size_t m = index.nodes.size(); m-- > 0;) refitNode(index, m);
        return;
    }
    setChildrenFirst(
        0, kBinaryRefitDepth, threads, start,
        [&](std::int32_t m, const auto& add) {
            const FacetIndex::Node& node = index.nodes[static_cast<std::size_t>(m)];
            if (node.count > 0) return;
            add(node.first);
            add(node.right);
        },
        [&](std::int32_t m) { refitNode(index, static_cast<std::size_t>(m)); });
}

// Sorts the facets always tested (index.unbounded, ascending) into groups
// of identical facets.
void groupSlivers(const std::vector<Facet>& facets, FacetIndex& index) {
    std::unordered_map<FacetKey, std::int32_t, FacetKeyHash> groupOf;
    std::vector<std::int32_t>& group = index.sliverGroupOf;
    group.assign(index.unbounded.size(), 0);
    std::vector<std::int32_t> counts;
    for (std::size_t k = 0; k < index.unbounded.size(); ++k) {
        const Facet& f = facets[static_cast<std::size_t>(index.unbounded[k])];
        const auto [it, fresh] = groupOf.emplace(keyOf(f), static_cast<std::int32_t>(counts.size()));
        if (fresh) counts.push_back(0);
        group[k] = it->second;
        ++counts[static_cast<std::size_t>(it->second)];
    }
    index.sliverGroups.assign(counts.size(), {});
    std::int32_t first = 0;
    for (std::size_t g = 0; g < counts.size(); ++g) {
        index.sliverGroups[g].first = first;
        first += counts[g];
    }
    index.sliverMembers.assign(index.unbounded.size(), 0);
    for (std::size_t k = 0; k < index.unbounded.size(); ++k) {
        FacetIndex::SliverGroup& g = index.sliverGroups[static_cast<std::size_t>(group[k])];
        index.sliverMembers[static_cast<std::size_t>(g.first + g.count++)] = index.unbounded[k];
    }
    std::vector<const FacetTerms*> firsts;
    firsts.reserve(index.sliverGroups.size());
    for (const FacetIndex::SliverGroup& g : index.sliverGroups)
        firsts.push_back(&index.terms[static_cast<std::size_t>(index.sliverMembers[static_cast<std::size_t>(g.first)])]);
    index.sliverLanes = facetLanes(firsts);
}

// The entries under binary node m, as children of a wide node (-1 - entry).
void appendEntries(const FacetIndex& index, std::int32_t m, std::int32_t* from, int& used) {
    const FacetIndex::Node& node = index.nodes[static_cast<std::size_t>(m)];
    if (node.count > 0) {
        for (std::int32_t k = node.first; k < node.first + node.count; ++k) from[used++] = -1 - k;
        return;
    }
    appendEntries(index, node.first, from, used);
    appendEntries(index, node.right, from, used);
}

// The children of the wide node for binary node m: the children of m, with
// the one of greatest box area replaced by its own children (a leaf by its
// entries) while they fit.  A subtree of at most kWidth entries is either
// replaced by all its entries at once or left whole, to become a wide node
// of its entries alone: opened part way, it would leave wide nodes of two
// or three entries below.  Returns how many (binary nodes >= 0, entries
// -1 - entry); `entriesBelow` holds the number of entries under each
// binary node.
int wideChildren(const FacetIndex& index, std::int32_t m, const std::vector<std::int32_t>& entriesBelow,
                 std::int32_t (&from)[WideNode::kWidth + 1]) {  // (one over while a subtree is opened)
    constexpr int kWidth = WideNode::kWidth;
    int used = 0;
    const FacetIndex::Node top = index.nodes[static_cast<std::size_t>(m)];
    if (top.count > 0) {
        for (std::int32_t k = top.first; k < top.first + top.count; ++k) from[used++] = -1 - k;
    } else {
        from[used++] = top.first;
        from[used++] = top.right;
    }
    for (;;) {
        int pick = -1;
        double pickArea = -std::numeric_limits<double>::infinity();
        for (int c = 0; c < used; ++c) {
            if (from[c] < 0) continue;
            const FacetIndex::Node& node = index.nodes[static_cast<std::size_t>(from[c])];
            const std::int32_t entries = entriesBelow[static_cast<std::size_t>(from[c])];
            const int opens = entries <= kWidth ? entries : node.count > 0 ? node.count : 2;
            if (used - 1 + opens > kWidth) continue;
            const double area = boxArea(node.lo, node.hi);
            if (pick < 0 || area > pickArea) {
                pick = c;
                pickArea = area;
            }
        }
        if (pick < 0) break;
        const std::int32_t opened = from[pick];
        const FacetIndex::Node node = index.nodes[static_cast<std::size_t>(opened)];
        if (entriesBelow[static_cast<std::size_t>(opened)] <= kWidth) {
            // (The last entry takes the child's place.)
            appendEntries(index, opened, from, used);
            from[pick] = from[--used];
        } else if (node.count > 0) {
            from[pick] = -1 - node.first;
            for (std::int32_t k = node.first + 1; k < node.first + node.count; ++k) from[used++] = -1 - k;
        } else {
            from[pick] = node.first;
            from[used++] = node.right;
        }
    }
    return used;
}

// Sets child c of `node` from the ascending facet indices under it: the
// least and greatest, and the widest gap between consecutive facets (the
// first of equal widths) with the two runs on either side of it.
void setChildFacets(WideNode& node, int c, std::int32_t child, const std::vector<std::int32_t>& facets) {
    const std::int32_t least = facets.front();
    std::int32_t runEnd = least, runStart = least;
    for (std::size_t k = 1; k < facets.size(); ++k) {
        if (std::int64_t(facets[k]) - facets[k - 1] > std::int64_t(runStart) - runEnd) {
            runEnd = facets[k - 1];
            runStart = facets[k];
        }
    }
    node.child[c] = child;
    node.leastFacet[c] = least;
    node.greatestFacet[c] = facets.back();
    node.firstRunEnd[c] = runEnd;
    node.secondRunStart[c] = runStart;
}

// Adds ascending `facets` to ascending `below`.
void mergeBelow(std::vector<std::int32_t>& below, const std::vector<std::int32_t>& facets) {
    const std::size_t mid = below.size();
    below.insert(below.end(), facets.begin(), facets.end());
    std::inplace_merge(below.begin(), below.begin() + static_cast<std::ptrdiff_t>(mid), below.end());
}

// The wide node for binary node m (wideChildren) and, below it, those of
// its subtree, numbered from the root down, each node before the subtrees
// of its children, in `wide` with their children's sources in `wideFrom`.
// Sets `below` to the facet indices under the node, ascending.
std::int32_t collapse(const FacetIndex& index, std::vector<WideNode>& wide, std::vector<std::int32_t>& wideFrom,
                      std::int32_t m, const std::vector<std::int32_t>& entriesBelow, std::vector<std::int32_t>& below) {
    constexpr int kWidth = WideNode::kWidth;
    const std::size_t self = wide.size();
    wide.emplace_back();
    wideFrom.resize(wide.size() * kWidth, FacetIndex::kNoChild);
    std::int32_t from[kWidth + 1];
    const int used = wideChildren(index, m, entriesBelow, from);
    below.clear();
    std::vector<std::int32_t> facets;
    for (int c = 0; c < used; ++c) {
        wideFrom[self * kWidth + static_cast<std::size_t>(c)] = from[c];
        std::int32_t child = from[c];
        if (from[c] < 0) facets.assign(1, index.order[static_cast<std::size_t>(-1 - from[c])]);
        else child = collapse(index, wide, wideFrom, from[c], entriesBelow, facets);
        setChildFacets(wide[self], c, child, facets);  // (the vector grows in collapse)
        mergeBelow(below, facets);
    }
    setWideBoxes(index, wide, wideFrom, self);
    return static_cast<std::int32_t>(self);
}

// A collapse with several threads makes the wide nodes of binary nodes of
// more than this many entries (and of more than a quarter of an even share
// of the entries) itself, and hands the subtrees below to the threads.
constexpr std::int32_t kParallelWideEntries = 1024;

// An item of the upper wide tree, in the order of the numbering: a wide
// node made here (binary node m, its children and the items they became:
// -1 for an entry), or a subtree of binary node m collapsed on a thread
// into nodes of its own.
struct WideItem {
    std::int32_t m = 0;
    bool subtree = false;
    int used = 0;
    std::int32_t from[WideNode::kWidth + 1] = {};
    std::int32_t item[WideNode::kWidth] = {};
};

// The upper items of the wide node for binary node m, appended in order.
std::int32_t upperWide(const FacetIndex& index, std::int32_t m, const std::vector<std::int32_t>& entriesBelow,
                       std::int32_t cut, std::vector<WideItem>& items) {
    const std::int32_t self = static_cast<std::int32_t>(items.size());
    items.emplace_back();
    items.back().m = m;
    std::int32_t from[WideNode::kWidth + 1];
    const int used = wideChildren(index, m, entriesBelow, from);
    std::copy(from, from + used, items[static_cast<std::size_t>(self)].from);
    items[static_cast<std::size_t>(self)].used = used;
    for (int c = 0; c < used; ++c) {
        std::int32_t item = -1;
        if (from[c] >= 0 && entriesBelow[static_cast<std::size_t>(from[c])] > cut) {
            item = upperWide(index, from[c], entriesBelow, cut, items);
        } else if (from[c] >= 0) {
            item = static_cast<std::int32_t>(items.size());
            items.emplace_back();
            items.back().m = from[c];
            items.back().subtree = true;
        }
        items[static_cast<std::size_t>(self)].item[c] = item;
    }
    return self;
}

// The same wide tree as collapse from the root, on `ways` threads: the upper
// items first, then the subtrees below them, each collapsed on a thread and
// copied into its place (the numbering of collapse, where a node's subtree
// follows it in one run), then the upper nodes, from the last back, with the
// facets under their children.
void collapseSideBySide(FacetIndex& index, const std::vector<std::int32_t>& entriesBelow, int ways,
                        const ThreadStarter& start) {
    constexpr int kWidth = WideNode::kWidth;
    const std::int32_t cut = std::max(kParallelWideEntries, entriesBelow[0] / (4 * ways));
    std::vector<WideItem> items;
    upperWide(index, 0, entriesBelow, cut, items);
    std::vector<std::int32_t> subtrees;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (items[k].subtree) subtrees.push_back(static_cast<std::int32_t>(k));
    struct Part {
        std::vector<WideNode> wide;
        std::vector<std::int32_t> wideFrom;
        std::vector<std::int32_t> below;
    };
    std::vector<Part> parts(items.size());
    Build::shareOut(static_cast<int>(subtrees.size()), ways, start, [&](int j) {
        const std::size_t k = static_cast<std::size_t>(subtrees[static_cast<std::size_t>(j)]);
        collapse(index, parts[k].wide, parts[k].wideFrom, items[k].m, entriesBelow, parts[k].below);
    });
    std::vector<std::int32_t> at(items.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        at[k] = static_cast<std::int32_t>(total);
        total += items[k].subtree ? parts[k].wide.size() : 1;
    }
    model::resizeTouched(index.wide, total);
    model::resizeTouched(index.wideFrom, total * kWidth);
    Build::shareOut(static_cast<int>(subtrees.size()), ways, start, [&](int j) {
        const std::size_t k = static_cast<std::size_t>(subtrees[static_cast<std::size_t>(j)]);
        const std::int32_t offset = at[k];
        WideNode* to = &index.wide[static_cast<std::size_t>(offset)];
        for (WideNode node : parts[k].wide) {
            // (A subtree's root, its node 0, is no child of its own nodes:
            // child 0 is a child not in use.)
            for (int c = 0; c < kWidth; ++c)
                if (node.child[c] > 0) node.child[c] += offset;
            *to++ = node;
        }
        std::copy(parts[k].wideFrom.begin(), parts[k].wideFrom.end(),
                  index.wideFrom.begin() + static_cast<std::ptrdiff_t>(offset) * kWidth);
        std::vector<WideNode>().swap(parts[k].wide);
        std::vector<std::int32_t>().swap(parts[k].wideFrom);
    });
    // The upper nodes in waves of their height above the subtrees, each
    // wave's nodes side by side: a node reads only its children's facets
    // and boxes, and writes only its own node and its own facets, so every
    // node gets the values it gets from last to first.
    std::vector<int> height(items.size(), 0);
    int tallest = -1;
    for (std::size_t k = items.size(); k-- > 0;) {
        if (items[k].subtree) continue;
        for (int c = 0; c < items[k].used; ++c)
            if (items[k].from[c] >= 0 && !items[static_cast<std::size_t>(items[k].item[c])].subtree)
                height[k] = std::max(height[k], height[static_cast<std::size_t>(items[k].item[c])] + 1);
        tallest = std::max(tallest, height[k]);
    }
    const auto setUpper = [&](std::size_t k) {
        const WideItem& item = items[k];
        const std::size_t self = static_cast<std::size_t>(at[k]);
        std::vector<std::int32_t>& below = parts[k].below;
        std::vector<std::int32_t> facets;
        for (int c = 0; c < kWidth; ++c) index.wideFrom[self * kWidth + static_cast<std::size_t>(c)] = FacetIndex::kNoChild;
        for (int c = 0; c < item.used; ++c) {
            index.wideFrom[self * kWidth + static_cast<std::size_t>(c)] = item.from[c];
            std::int32_t child = item.from[c];
            const std::vector<std::int32_t>* under = &facets;
            if (item.from[c] < 0) {
                facets.assign(1, index.order[static_cast<std::size_t>(-1 - item.from[c])]);
            } else {
                child = at[static_cast<std::size_t>(item.item[c])];
                under = &parts[static_cast<std::size_t>(item.item[c])].below;
            }
            setChildFacets(index.wide[self], c, child, *under);
            if (k > 0) mergeBelow(below, *under);  // (the root's own are not needed)
        }
        for (int c = 0; c < item.used; ++c)
            if (item.from[c] >= 0) std::vector<std::int32_t>().swap(parts[static_cast<std::size_t>(item.item[c])].below);
        setWideBoxes(index, index.wide, index.wideFrom, self);
    };
    std::vector<std::size_t> wave;
    for (int h = 0; h <= tallest; ++h) {
        wave.clear();
        for (std::size_t k = 0; k < items.size(); ++k)
            if (!items[k].subtree && height[k] == h) wave.push_back(k);
        Build::shareOut(static_cast<int>(wave.size()), ways, start,
                        [&](int j) { setUpper(wave[static_cast<std::size_t>(j)]); });
    }
}

void buildWide(FacetIndex& index, int threads, const ThreadStarter& start) {
    index.wide.clear();
    index.wideFrom.clear();
    index.path = bestBoxTestPath();
    if (index.nodes.empty()) return;
    // Nodes are made parent before child: a walk back counts every child first.
    std::vector<std::int32_t> entriesBelow(index.nodes.size(), 0);
    for (std::size_t m = index.nodes.size(); m-- > 0;) {
        const FacetIndex::Node& node = index.nodes[m];
        entriesBelow[m] = node.count > 0 ? node.count
                                         : entriesBelow[static_cast<std::size_t>(node.first)] +
                                               entriesBelow[static_cast<std::size_t>(node.right)];
    }
    if (threads > 1 && entriesBelow[0] > 2 * kParallelWideEntries) {
        collapseSideBySide(index, entriesBelow, threads, start);
        return;
    }
    std::vector<std::int32_t> below;
    collapse(index, index.wide, index.wideFrom, 0, entriesBelow, below);
}

// The terms of each entry, in runs of the entries on `threads` threads.
void setEntryTerms(FacetIndex& index, int threads, const ThreadStarter& start) {
    const std::size_t entries = index.order.size();
    const int runs = threads > 1 && entries >= kParallelSetupFacets ? threads : 1;
    model::resizeTouched(index.entryTerms, entries);
    Build::shareOut(runs, threads, start, [&](int r) {
        const std::size_t end = entries * static_cast<std::size_t>(r + 1) / static_cast<std::size_t>(runs);
        for (std::size_t k = entries * static_cast<std::size_t>(r) / static_cast<std::size_t>(runs); k < end; ++k)
            index.entryTerms[k] = index.terms[static_cast<std::size_t>(index.order[k])];
    });
}

}  // namespace

FacetTerms facetTerms(const Facet& facet) {
    const Vec4 a = facet.vertices[0];
    const Vec4 e1 = model::sub3(facet.vertices[1], a);
    const Vec4 e2 = model::sub3(facet.vertices[2], a);
    const Vec4 n = model::cross3(e1, e2);
    FacetTerms t;
    const Vec4* from[4] = {&a, &e1, &e2, &n};
    double* to[4] = {t.a, t.e1, t.e2, t.n};
    for (int k = 0; k < 4; ++k) {
        to[k][0] = from[k]->x;
        to[k][1] = from[k]->y;
        to[k][2] = from[k]->z;
    }
    t.e11 = model::dot3(e1, e1);
    t.e22 = model::dot3(e2, e2);
    t.e12 = model::dot3(e1, e2);
    t.den2 = t.e11 * t.e22 - t.e12 * t.e12;
    return t;
}

void buildFacetIndex(const std::vector<Facet>& facets, FacetIndex& index, int threads,
                     const ThreadStarter& start) {
    index.nodes.clear();
    index.order.clear();
    index.unbounded.clear();
    // The work on each facet alone is shared out in runs of the facets.
    const std::size_t n = facets.size();
    const int runs = threads > 1 && n >= kParallelSetupFacets ? threads : 1;
    const auto runBegin = [&](std::size_t size, int r) { return size * static_cast<std::size_t>(r) / static_cast<std::size_t>(runs); };
    model::resizeTouched(index.terms, n);
    Build::shareOut(runs, threads, start, [&](int r) {
        for (std::size_t i = runBegin(n, r); i < runBegin(n, r + 1); ++i) index.terms[i] = facetTerms(facets[i]);
    });
    std::vector<std::int8_t> kind;
    classifyFacets(facets, kind, index.reach, runs, threads, start);
    // The entries and the facets always tested, each run's in the facets'
    // order and the runs one after another; the greatest coordinate of the
    // entries is the same in any order.
    struct RunLists {
        std::vector<std::int32_t> order, unbounded;
        double extent = 0.0;
    };
    std::vector<RunLists> lists(static_cast<std::size_t>(runs));
    Build::shareOut(runs, threads, start, [&](int r) {
        RunLists& l = lists[static_cast<std::size_t>(r)];
        for (std::size_t i = runBegin(n, r); i < runBegin(n, r + 1); ++i) {
            if (kind[i] == kLeftOut) continue;
            if (kind[i] == kAlwaysTested) {
                l.unbounded.push_back(static_cast<std::int32_t>(i));
                continue;
            }
            l.order.push_back(static_cast<std::int32_t>(i));
            for (const Vec4& v : facets[i].vertices)
                l.extent = std::max({l.extent, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
        }
    });
    double extent = 0.0;
    for (const RunLists& l : lists) {
        index.order.insert(index.order.end(), l.order.begin(), l.order.end());
        index.unbounded.insert(index.unbounded.end(), l.unbounded.begin(), l.unbounded.end());
        extent = std::max(extent, l.extent);
    }
    groupSlivers(facets, index);
    // The entries in the facets' order, each with its centre and box (each
    // run of them first written by its own thread), and the box and spread
    // of centres of them all, for the root.
    const std::size_t entries = index.order.size();
    std::unique_ptr<Entry[]> buffers[2] = {std::make_unique_for_overwrite<Entry[]>(entries),
                                           std::make_unique_for_overwrite<Entry[]>(entries)};
    std::unique_ptr<std::uint8_t[]> bins = std::make_unique_for_overwrite<std::uint8_t[]>(entries * 3);
    for (const std::unique_ptr<Entry[]>& b : buffers) model::adviseLargePages(b.get(), entries * sizeof(Entry));
    std::vector<double> runBoxes(static_cast<std::size_t>(runs) * 6);
    std::vector<Spread> runSpreads(static_cast<std::size_t>(runs));
    Build::shareOut(runs, threads, start, [&](int r) {
        double* b = &runBoxes[static_cast<std::size_t>(r) * 6];
        Spread& s = runSpreads[static_cast<std::size_t>(r)];
        Build::empty(b, b + 3);
        Build::emptySpread(s);
        for (std::size_t k = runBegin(entries, r); k < runBegin(entries, r + 1); ++k) {
            const std::int32_t i = index.order[k];
            const Facet& f = facets[static_cast<std::size_t>(i)];
            Entry& e = buffers[0][k];
            e.facet = i;
            e.centre[0] = (f.vertices[0].x + f.vertices[1].x + f.vertices[2].x) / 3;
            e.centre[1] = (f.vertices[0].y + f.vertices[1].y + f.vertices[2].y) / 3;
            e.centre[2] = (f.vertices[0].z + f.vertices[1].z + f.vertices[2].z) / 3;
            facetBox(f, index.reach[static_cast<std::size_t>(i)], e.lo, e.hi);
            Build::merge(b, b + 3, e.lo, e.hi);
            Build::spreadTo(s, e);
        }
    });
    for (int r = 1; r < runs; ++r) {
        Build::merge(&runBoxes[0], &runBoxes[3], &runBoxes[static_cast<std::size_t>(r) * 6],
                     &runBoxes[static_cast<std::size_t>(r) * 6 + 3]);
        Build::mergeSpread(runSpreads[0], runSpreads[static_cast<std::size_t>(r)]);
    }
    // Boxes grow by a millionth of the mesh's extent (and of the distance to
    // the eye): many orders of magnitude above the rounding of a hit point.
    const std::vector<double> none;
    Build build{facets, none, none, index, 1.0e-6 * (extent + 250.0), index.nodes,
                {buffers[0].get(), buffers[1].get()}, bins.get(), static_cast<double>(entries)};
    model::resizeTouched(index.boxes, entries * 6);
    if (entries > 0)
        nodeSideBySide(build, 0, static_cast<std::int32_t>(entries), 0, threads, start, runBoxes.data(), runSpreads.data());
    buildWide(index, threads, start);
    setEntryTerms(index, threads, start);
    index.built = true;
}

}  // namespace facetgrade::optics

namespace facetgrade::optics {

// The index of the same facets in another attitude, with the tree kept: the
// search collects every facet met in range and takes them in the scan order
// whatever the tree, so only the boxes matter, and they are set as the
// build sets them.  Each entry's box is computed by the build's own bounds;
// a leaf's box is the union of its entries' boxes and an inner box the
// union of its children's boxes, which is the build's box of all their
// corners: rounding is monotonic, so the least of x - pad
// over the corners is (the least x) - pad exactly, and the same for the
// greatest.  The facets left out and those always tested are decided anew
// by the build's rules; if any facet changes side, the index is built
// again.  Nodes are made parent before child, so a walk from the last node
// back sets every child before its parent.
bool refitFacetIndex(const std::vector<Facet>& facets, FacetIndex& index, int threads, const ThreadStarter& start) {
    if (!index.built || index.terms.size() != facets.size()) return false;
    // The work on each facet or entry alone is shared out in runs of them,
    // as in the build.
    const std::size_t n = facets.size();
    const int runs = threads > 1 && n >= kParallelSetupFacets ? threads : 1;
    const auto runBegin = [&](std::size_t size, int r) {
        return size * static_cast<std::size_t>(r) / static_cast<std::size_t>(runs);
    };
    std::vector<std::int8_t> kind(n, kLeftOut);
    for (std::int32_t i : index.unbounded) kind[static_cast<std::size_t>(i)] = kAlwaysTested;
    for (std::int32_t i : index.order)
        kind[static_cast<std::size_t>(i)] = index.reach[static_cast<std::size_t>(i)] > 0 ? kBoundedSliver : kInTree;
    std::vector<std::int8_t> now;
    std::vector<double> reach;
    classifyFacets(facets, now, reach, runs, threads, start);
    if (now != kind) return false;
    // The greatest coordinate, as the build finds it (the greatest of
    // finite values, the same in any order), each axis on its own.
    std::vector<std::array<double, 3>> runGreatest(static_cast<std::size_t>(runs), {0.0, 0.0, 0.0});
    Build::shareOut(runs, threads, start, [&](int r) {
        double greatest[3] = {0.0, 0.0, 0.0};
        for (std::size_t i = runBegin(n, r); i < runBegin(n, r + 1); ++i) {
            if (kind[i] != kInTree && kind[i] != kBoundedSliver) continue;
            for (const Vec4& v : facets[i].vertices) {
                const double x = std::fabs(v.x), y = std::fabs(v.y), z = std::fabs(v.z);
                greatest[0] = x > greatest[0] ? x : greatest[0];
                greatest[1] = y > greatest[1] ? y : greatest[1];
                greatest[2] = z > greatest[2] ? z : greatest[2];
            }
        }
        std::copy(greatest, greatest + 3, runGreatest[static_cast<std::size_t>(r)].begin());
    });
    double greatest[3] = {0.0, 0.0, 0.0};
    for (const std::array<double, 3>& g : runGreatest)
        for (int a = 0; a < 3; ++a) greatest[a] = g[static_cast<std::size_t>(a)] > greatest[a] ? g[static_cast<std::size_t>(a)] : greatest[a];
    const double extent = std::max({greatest[0], greatest[1], greatest[2]});
    index.reach = std::move(reach);
    Build::shareOut(runs, threads, start, [&](int r) {
        for (std::size_t i = runBegin(n, r); i < runBegin(n, r + 1); ++i) index.terms[i] = facetTerms(facets[i]);
    });
    groupSlivers(facets, index);
    // Each entry's box is the build's: the facet's box (facetBox), padded
    // (the least of +inf and a value is that value), and its terms.  The
    // facets' boxes are found in the facets' order, which reads them in
    // sequence, and then gathered in the entries' order.
    const double pad = 1.0e-6 * (extent + 250.0);
    std::vector<double> box;
    model::resizeTouched(box, n * 6);
    Build::shareOut(runs, threads, start, [&](int r) {
        for (std::size_t i = runBegin(n, r); i < runBegin(n, r + 1); ++i)
            if (kind[i] == kInTree || kind[i] == kBoundedSliver) facetBox(facets[i], index.reach[i], &box[i * 6], &box[i * 6 + 3]);
    });
    const std::size_t entries = index.order.size();
    Build::shareOut(runs, threads, start, [&](int r) {
        for (std::size_t k = runBegin(entries, r); k < runBegin(entries, r + 1); ++k) {
            const std::size_t i = static_cast<std::size_t>(index.order[k]);
            double* b = &index.boxes[k * 6];
            for (int a = 0; a < 3; ++a) {
                b[a] = box[i * 6 + static_cast<std::size_t>(a)] - pad;
                b[3 + a] = box[i * 6 + 3 + static_cast<std::size_t>(a)] + pad;
            }
            index.entryTerms[k] = index.terms[i];
        }
    });
    refitNodes(index, threads, start);
    refitWideBoxes(index, threads, start);
    return true;
}

// The refit writes every facet's terms and every entry's terms and box, so
// their room is only made here (its first touch, not a copy: at 9 150
// facets the copy of those lists took most of a later view's preparation,
// in page faults on one thread).
void copyForRefit(const FacetIndex& from, FacetIndex& into, RefitPart part) {
    switch (part) {
    case RefitPart::Tree:
        into.nodes = from.nodes;
        into.order = from.order;
        into.unbounded = from.unbounded;
        into.reach = from.reach;
        into.sliverGroups = from.sliverGroups;
        into.sliverMembers = from.sliverMembers;
        into.sliverGroupOf = from.sliverGroupOf;
        into.sliverLanes = from.sliverLanes;
        into.wide = from.wide;
        into.wideFrom = from.wideFrom;
        into.path = from.path;
        into.built = from.built;
        break;
    case RefitPart::Terms:
        into.terms = std::vector<FacetTerms>(from.terms.size());
        break;
    case RefitPart::EntryBoxes:
        into.entryTerms = std::vector<FacetTerms>(from.entryTerms.size());
        into.boxes = std::vector<double>(from.boxes.size());
        break;
    }
}

}  // namespace facetgrade::optics
