#include "analysis/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "model/geometry.hpp"
#include "model/large_arrays.hpp"
#include "model/parallel.hpp"

namespace facetgrade::analysis {

void resetGroup(PlaneGroup& g) {
    g.inclination = 0.0;
    g.azimuth = 0.0;
    g.zSpan = 0.0;
    g.normal = Vec4{};
    g.memberCount = 0;
    g.area = 0.0;
    g.lowestVertex = Vec4{};
    g.highestVertex = Vec4{};
    // The four x and y extremes and the diagonal are left as they are; the
    // members beyond memberCount are never read.
    g.members.clear();
}

void resetGroups(std::vector<PlaneGroup>& groups, std::size_t n) {
    for (std::size_t i = 0; i < n && i < groups.size(); ++i) resetGroup(groups[i]);
}

void copyGroup(PlaneGroup& dst, const PlaneGroup& src) {
    dst.area = src.area;
    dst.azimuth = src.azimuth;
    dst.inclination = src.inclination;
    dst.zSpan = src.zSpan;
    dst.highestVertex = src.highestVertex;
    dst.lowestVertex = src.lowestVertex;
    dst.normal = src.normal;
    dst.memberCount = src.memberCount;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(src.memberCount, 0)),
                                                 src.members.size());
    dst.members.assign(src.members.begin(), src.members.begin() + static_cast<std::ptrdiff_t>(n));
}

namespace {

// The attributes of the first n groups, from their members.
void finishGroups(std::vector<PlaneGroup>& groups, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        PlaneGroup& g = groups[i];
        g.zSpan = zSpan(g.members);
        g.inclination = model::inclinationDeg(g.normal);
        g.azimuth = model::azimuthDeg(g.normal);
        g.area = surfaceArea(g.members);
        g.lowestVertex = lowestVertex(g.members);
        g.highestVertex = highestVertex(g.members);
        g.minXVertex = minXVertex(g.members);
        g.maxXVertex = maxXVertex(g.members);
        g.minYVertex = minYVertex(g.members);
        g.maxYVertex = maxYVertex(g.members);
        const double dx = g.maxXVertex.x - g.minXVertex.x;
        const double dy = g.maxYVertex.y - g.minYVertex.y;
        g.planarDiagonal = std::sqrt(dx * dx + dy * dy);
    }
}

}  // namespace

std::int32_t groupFacetPlanesReference(const std::vector<Facet>& facets, std::vector<PlaneGroup>& groups,
                                       GroupingWork* work) {
    groups.resize(kMaxGroups);
    const double matchLimit = double(0.999994f);
    const double step = double(0.001f);
    std::vector<double> edges(facets.size());
    for (std::size_t i = 0; i < facets.size(); ++i) edges[i] = shortestEdge(facets[i]);
    std::int32_t n = 0;
    std::int64_t attempt = 1;
    for (;;) {
        resetGroups(groups, kMaxGroups);
        if (work) ++work->attemptsRun;
        n = 0;
        bool overflow = false;
        bool restart = false;
        const double threshold = static_cast<double>(attempt) * step;
        for (std::size_t i = 0; i < facets.size(); ++i) {
            const Facet& f = facets[i];
            if (edges[i] < threshold) continue;
            PlaneGroup* taker = nullptr;
            for (std::int32_t g = 0; g < n; ++g) {
                if (work) ++work->comparisons;
                if (model::dot3(groups[g].normal, f.normal) > matchLimit) {
                    taker = &groups[g];
                    break;
                }
            }
            if (taker) {
                ++taker->memberCount;
                if (taker->memberCount < kMemberCapacity) {
                    taker->members.push_back(f);
                    continue;
                }
                // A full group: the facet opens a group of its own and the
                // grouping starts over with a coarser sliver threshold.
                overflow = true;
            }
            PlaneGroup& g = groups[n];
            g.members.assign(1, f);
            g.normal = f.normal;
            g.memberCount = 1;
            ++n;
            if (n >= kMaxGroups) {
                restart = true;
                break;
            }
        }
        if (!restart && !overflow) break;
        // The next attempts that skip exactly the same facets would end the
        // same way: go straight to the first attempt that skips one more.
        // When no kept facet has a finite shortest edge (NaN or infinite
        // corners), no attempt can skip more, and the grouping stops here
        // with what it has instead of starting over for ever.
        std::int64_t next = 0;
        for (std::size_t i = 0; i < facets.size(); ++i) {
            const double e = edges[i];
            if (e < threshold || !std::isfinite(e)) continue;
            const double q = std::floor(e / step);
            if (q > 4.0e18) continue;  // out of reach of any attempt count
            std::int64_t k = static_cast<std::int64_t>(q);
            if (k <= attempt) k = attempt + 1;
            while (k > attempt + 1 && e < static_cast<double>(k - 1) * step) --k;
            while (!(e < static_cast<double>(k) * step)) ++k;
            if (next == 0 || k < next) next = k;
        }
        if (next == 0) break;
        attempt = next;
    }
    finishGroups(groups, n);
    return n;
}

// The fast grouping.  It gives the groups that groupFacetPlanesReference
// gives; the argument follows, step by step.
//
// Attempts.  Attempt a keeps the facets whose shortest edge e is not below
// a * 0.001f.  The products k * 0.001f grow with k (a rounded product never
// decreases when a factor grows), so a facet with a finite e is kept exactly
// by the attempts below skip(e), the least k >= 1 with e < k * 0.001f.
// After a failed attempt a the reference computes, for every kept facet with
// a finite e (and e / 0.001f at most 4e18), the least k > a with
// e < k * 0.001f: that is skip(e), since a kept facet has e >= a * 0.001f.
// So its attempts are 1 followed by the distinct skip(e) values above 1, in
// increasing order, and it stops at the first attempt that succeeds or at
// the last of them.  Facets with a NaN or infinite e are kept by every
// attempt; one with e / 0.001f above 4e18 does not count for the attempt
// list, and the attempts that skip it are found on that list.
//
// Normals that can match.  The match test is dot3(group normal, n) >
// 0.999994f, and a group's normal is the normal of the facet that opened it.
// A normal with a NaN component matches nothing, either way round: that
// component's product is NaN and so is the sum.  A normal (+-0, +-0, +-0)
// matches nothing: each product is +-0 or NaN.  Such normals are inert.  A
// regular normal is finite with |n|^2 within 1e-10 of 1 (as every normal
// computed from a facet's corners is, up to a few roundings); anything else
// (infinite components, lengths far from 1 after underflow) is wild and
// compared with every group, as in the reference.
//
// The grid.  Write t^2 = 2 - 2 * 0.999994f (about 1.204e-5, t = 0.00347).
// For regular a, b the computed dot product is within 3u|a||b| < 4e-16 of
// the exact one, so a match means a.b > 0.999994f - 4e-16 and
// |a - b|^2 = |a|^2 + |b|^2 - 2 a.b < t^2 + 2.1e-10, |a - b| < 0.003470.
// Each coordinate then differs by less than 0.87 of the grid's side 0.004,
// the quotients by 0.004 by less than 0.87 + 1e-13 after rounding, and the
// cells floor(x / 0.004) by at most one.  So the groups that a regular facet
// can match are the regular ones in the 27 cells around its own and the wild
// ones.  Taking in each of those lists (each in creation order) the first
// that matches, and the least of those, is the first match in creation order,
// exactly what the reference's scan of every group finds.
//
// Attempts that provably start over.  The reference's attempt fails when a
// group's count reaches 100 or the 1000th group opens; two bounds show that
// an attempt fails without running it, and such attempts are passed over,
// except the last one (its groups are the result whether it fails or not).
//
//  1. A facet i kept by attempt a must open a group when no facet before it
//     that attempt keeps matches its normal: the groups at its turn were
//     opened by earlier kept facets.  With m(i) the largest skip(e) of the
//     earlier facets that match it (0 if none), that is exactly when
//     m(i) <= a < skip(e_i).  Attempts with 1000 or more such facets open the
//     1000th group and fail.  (m(i) is found in the 27 cells around i, with a
//     bounded number of looks per facet; a facet whose look runs out, and a
//     wild facet, is not counted, which only weakens the bound.)
//
//  2. A set S of facets with regular normals is coherent when every facet
//     that can ever be kept matches either all of S or none of S.  Then in
//     any attempt all of S's kept facets join the same group: the first
//     group matching one of them matches all, groups are only added at the
//     end, so once one group matches S the first match stays that group; and
//     the first kept member of S, if it opens a group, opens one matching all
//     of S (it is itself a facet that matches itself).  Every later kept
//     member adds one to that group's count, so 100 kept members of S bring
//     it to 100 (or the 1000th group comes first): the attempt fails.  The
//     candidate sets are clusters of normals (cells of side t / 64 joined to
//     their neighbours) of at most t / 8 across with 100 members or more.  A
//     facet whose normal lies within 0.998 t^2 (squared) of every point of
//     the cluster's box matches all of it, since a.b >= 1 - 1e-10 - 0.499 t^2
//     > 0.999994f + 1e-8; one farther than 1.002 t^2 from every point of the
//     box matches none; a facet in between, or a wild one, is compared with
//     every member.  Only facets in the cells around the box can match at
//     all (the grid argument).  The check has a budget; a cluster whose check
//     runs out is not used.
//
// (The rounding of those distances is far inside the 0.2 % margins.)
//
// Both bounds pass over failing attempts only, so the attempt whose groups
// are returned, the first that succeeds or else the last, is the
// reference's; and a run that is not the last stops at its first full
// group, since only whether it succeeds matters.  The work left is the
// attempts that neither bound rules out, each scanning the kept facets up to
// its first full group: few on soups and subdivided stones, but normals
// crowded within a few match angles of each other without forming coherent
// clusters still cost an attempt per facet skipped.

namespace {

const double kMatchLimit = double(0.999994f);
const double kStep = double(0.001f);
const double kTau2 = 2.0 - 2.0 * double(0.999994f);
constexpr double kCoarseSide = 0.004;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kUndecided = -1;
// Looks (visits and comparisons) per facet when bounding m(i), and for the
// coherence checks per facet of the mesh (plus a fixed amount).
constexpr int kForcedLooks = 512;
constexpr std::int64_t kCoherenceLooksPerFacet = 64;

bool matches(const Vec4& groupNormal, const Vec4& n, GroupingWork& work) {
    ++work.comparisons;
    return model::dot3(groupNormal, n) > kMatchLimit;
}

enum class NormalKind : std::uint8_t { kRegular, kWild, kInert };

NormalKind normalKind(const Vec4& n) {
    if (std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z)) return NormalKind::kInert;
    if (n.x == 0 && n.y == 0 && n.z == 0) return NormalKind::kInert;
    if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) {
        const double q = n.x * n.x + n.y * n.y + n.z * n.z;
        if (q >= 1.0 - 1.0e-10 && q <= 1.0 + 1.0e-10) return NormalKind::kRegular;
    }
    return NormalKind::kWild;
}

// The first attempt that skips a facet of shortest edge e; kNever for a NaN
// or infinite e, kUndecided when e / 0.001f is above 4e18.
std::int64_t firstSkip(double e) {
    if (!std::isfinite(e)) return kNever;
    const double q = std::floor(e / kStep);
    if (q > 4.0e18) return kUndecided;
    std::int64_t k = static_cast<std::int64_t>(q);
    if (k < 1) k = 1;
    while (k > 1 && e < static_cast<double>(k - 1) * kStep) --k;
    while (!(e < static_cast<double>(k) * kStep)) ++k;
    return k;
}

// Cell coordinates of a regular normal (|x| <= 1.0000001), offset to be
// positive, three to a key.
std::int64_t cellCoordinate(double v, double side) {
    return static_cast<std::int64_t>(std::floor(v / side)) + (std::int64_t{1} << 20);
}
std::int64_t cellKey(std::int64_t cx, std::int64_t cy, std::int64_t cz) { return (cx << 42) | (cy << 21) | cz; }
std::int64_t cellKey(const Vec4& n, double side) {
    return cellKey(cellCoordinate(n.x, side), cellCoordinate(n.y, side), cellCoordinate(n.z, side));
}

// Cell ids by cell key: an open-addressing table (linear probing, at most
// half full), only ever asked for one key or given a new one.
class CellIds {
public:
    // The id of key, or -1.
    std::int32_t find(std::int64_t key) const {
        if (slots_.empty()) return -1;
        for (std::size_t at = slotOf(key);; at = (at + 1) & mask_) {
            const Slot& s = slots_[at];
            if (s.id < 0) return -1;
            if (s.key == key) return s.id;
        }
    }

    // The id of key, and whether it was added with `id` just now.
    std::pair<std::int32_t, bool> emplace(std::int64_t key, std::int32_t id) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        for (std::size_t at = slotOf(key);; at = (at + 1) & mask_) {
            Slot& s = slots_[at];
            if (s.id < 0) {
                s = Slot{key, id};
                ++size_;
                return {id, true};
            }
            if (s.key == key) return {s.id, false};
        }
    }

private:
    struct Slot {
        std::int64_t key = 0;
        std::int32_t id = -1;
    };

    std::size_t slotOf(std::int64_t key) const {
        std::uint64_t h = static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 31;
        return static_cast<std::size_t>(h) & mask_;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        mask_ = slots_.size() - 1;
        for (const Slot& s : old)
            if (s.id >= 0)
                for (std::size_t at = slotOf(s.key);; at = (at + 1) & mask_)
                    if (slots_[at].id < 0) {
                        slots_[at] = s;
                        break;
                    }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// The regular normals of the facets that can be kept, by cell of the
// coarse grid.
struct NormalGrid {
    CellIds ids;
    std::vector<std::int64_t> keys;
    std::vector<std::int32_t> cellOf;                // per facet; -1 when not in the grid
    std::vector<std::vector<std::int32_t>> members;  // per cell, facets in list order
    std::vector<std::vector<std::int32_t>> around;   // per cell, the cells within one step (on demand)
    std::vector<std::uint8_t> aroundKnown;

    std::int32_t find(std::int64_t key) const {
        return ids.find(key);
    }

    const std::vector<std::int32_t>& cellsAround(std::int32_t cell) {
        const std::size_t c = static_cast<std::size_t>(cell);
        if (!aroundKnown[c]) {
            aroundKnown[c] = 1;
            const std::int64_t mask = (std::int64_t{1} << 21) - 1;
            const std::int64_t k = keys[c];
            const std::int64_t cx = k >> 42, cy = (k >> 21) & mask, cz = k & mask;
            for (std::int64_t dx = -1; dx <= 1; ++dx)
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dz = -1; dz <= 1; ++dz) {
                        const std::int32_t id = find(cellKey(cx + dx, cy + dy, cz + dz));
                        if (id >= 0) around[c].push_back(id);
                    }
        }
        return around[c];
    }
};

// One attempt, run with the grid.
struct AttemptRunner {
    const std::vector<Facet>& facets;
    const std::vector<std::int64_t>& skip;
    const std::vector<NormalKind>& kind;
    NormalGrid& grid;
    GroupingWork& work;
    std::vector<std::int32_t> opener = std::vector<std::int32_t>(kMaxGroups);
    std::vector<std::int32_t> count = std::vector<std::int32_t>(kMaxGroups);
    std::vector<std::vector<std::int32_t>> cellGroups = std::vector<std::vector<std::int32_t>>(grid.keys.size());
    std::vector<std::int32_t> touched{};
    std::vector<std::int32_t> wildGroups{};

    // The first of the n groups whose normal matches facet i's, or -1.
    std::int32_t firstMatch(std::size_t i, std::int32_t n) {
        const Vec4& normal = facets[i].normal;
        if (kind[i] == NormalKind::kInert) return -1;
        if (kind[i] == NormalKind::kWild) {
            for (std::int32_t g = 0; g < n; ++g) {
                const std::size_t o = static_cast<std::size_t>(opener[static_cast<std::size_t>(g)]);
                if (kind[o] == NormalKind::kInert) continue;
                if (matches(facets[o].normal, normal, work)) return g;
            }
            return -1;
        }
        std::int32_t best = n;
        for (std::int32_t c : grid.cellsAround(grid.cellOf[i]))
            for (std::int32_t g : cellGroups[static_cast<std::size_t>(c)]) {
                if (g >= best) break;
                if (matches(facets[static_cast<std::size_t>(opener[static_cast<std::size_t>(g)])].normal, normal, work)) {
                    best = g;
                    break;
                }
            }
        for (std::int32_t g : wildGroups) {
            if (g >= best) break;
            if (matches(facets[static_cast<std::size_t>(opener[static_cast<std::size_t>(g)])].normal, normal, work)) {
                best = g;
                break;
            }
        }
        return best < n ? best : -1;
    }

    // Runs attempt a as the reference does and tells whether it succeeded.
    // With `record` the groups are filled in as the reference fills them;
    // with `stopAtFailure` the run ends at the first full group.
    bool run(std::int64_t a, bool stopAtFailure, std::vector<PlaneGroup>* record, std::int32_t& n) {
        ++work.attemptsRun;
        for (std::int32_t c : touched) cellGroups[static_cast<std::size_t>(c)].clear();
        touched.clear();
        wildGroups.clear();
        n = 0;
        bool failed = false;
        for (std::size_t i = 0; i < facets.size(); ++i) {
            if (!(skip[i] > a)) continue;
            const Facet& f = facets[i];
            const std::int32_t taker = firstMatch(i, n);
            if (taker >= 0) {
                const std::size_t t = static_cast<std::size_t>(taker);
                ++count[t];
                if (record) ++(*record)[t].memberCount;
                if (count[t] < kMemberCapacity) {
                    if (record) (*record)[t].members.push_back(f);
                    continue;
                }
                failed = true;
                if (stopAtFailure) return false;
            }
            const std::size_t g = static_cast<std::size_t>(n);
            opener[g] = static_cast<std::int32_t>(i);
            count[g] = 1;
            if (kind[i] == NormalKind::kRegular) {
                const std::int32_t c = grid.cellOf[i];
                if (cellGroups[static_cast<std::size_t>(c)].empty()) touched.push_back(c);
                cellGroups[static_cast<std::size_t>(c)].push_back(n);
            } else if (kind[i] == NormalKind::kWild) {
                wildGroups.push_back(n);
            }
            if (record) {
                PlaneGroup& pg = (*record)[g];
                pg.members.assign(1, f);
                pg.normal = f.normal;
                pg.memberCount = 1;
            }
            ++n;
            if (n >= kMaxGroups) return false;
        }
        return !failed;
    }
};

// Union-find over the cells of the fine grid.
std::int32_t findRoot(std::vector<std::int32_t>& parent, std::int32_t x) {
    while (parent[static_cast<std::size_t>(x)] != x) {
        parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
        x = parent[static_cast<std::size_t>(x)];
    }
    return x;
}

// Bound 2: the least attempt from which no coherent cluster keeps 100
// members (0 when there is no coherent cluster of 100).
std::int64_t clusterBound(const std::vector<Facet>& facets, const std::vector<std::int64_t>& skip,
                          const std::vector<std::int32_t>& wild,
                          NormalGrid& grid, GroupingWork& work, int threads) {
    // A candidate spans less than the coarse side in every coordinate, so
    // all its members lie in the cells around each member's: only facets
    // with 100 or more facets in the cells around their own can belong to
    // one.  (Leaving the others out only changes which sets are tried;
    // every set tried is checked against all facets.)
    // (The grid's neighbour lists are all known: only read here.)
    std::vector<std::uint8_t> crowded(grid.keys.size(), 0);
    model::forEachPiece(
        grid.keys.size(), threads,
        [&](const model::Piece& piece) {
            for (std::size_t c = piece.begin; c < piece.end; ++c) {
                std::size_t around = 0;
                for (std::int32_t d : grid.cellsAround(static_cast<std::int32_t>(c)))
                    around += grid.members[static_cast<std::size_t>(d)].size();
                crowded[c] = around >= static_cast<std::size_t>(kMemberCapacity);
            }
        },
        1024);
    const double side = std::sqrt(kTau2) / 64;
    std::vector<std::int64_t> fineKey;
    model::assignTouched(fineKey, facets.size(), std::int64_t{0});
    model::forEachPiece(facets.size(), threads, [&](const model::Piece& piece) {
        for (std::size_t i = piece.begin; i < piece.end; ++i)
            if (grid.cellOf[i] >= 0 && crowded[static_cast<std::size_t>(grid.cellOf[i])])
                fineKey[i] = cellKey(facets[i].normal, side);
    });
    CellIds ids;
    std::vector<std::int64_t> keys;
    std::vector<std::int32_t> cellOf;
    model::assignTouched(cellOf, facets.size(), std::int32_t{-1});
    for (std::size_t i = 0; i < facets.size(); ++i) {
        if (grid.cellOf[i] < 0 || !crowded[static_cast<std::size_t>(grid.cellOf[i])]) continue;
        const std::int64_t key = fineKey[i];
        const auto [id, added] = ids.emplace(key, static_cast<std::int32_t>(keys.size()));
        if (added) keys.push_back(key);
        cellOf[i] = id;
    }
    std::vector<std::int32_t> parent(keys.size());
    std::iota(parent.begin(), parent.end(), 0);
    const std::int64_t mask = (std::int64_t{1} << 21) - 1;
    for (std::size_t c = 0; c < keys.size(); ++c) {
        const std::int64_t k = keys[c];
        const std::int64_t cx = k >> 42, cy = (k >> 21) & mask, cz = k & mask;
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy)
                for (std::int64_t dz = -1; dz <= 1; ++dz) {
                    const std::int32_t id = ids.find(cellKey(cx + dx, cy + dy, cz + dz));
                    if (id < 0) continue;
                    const std::int32_t a = findRoot(parent, static_cast<std::int32_t>(c));
                    const std::int32_t b = findRoot(parent, id);
                    if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
                }
    }
    std::vector<std::vector<std::int32_t>> clusters(keys.size());
    for (std::size_t i = 0; i < facets.size(); ++i)
        if (cellOf[i] >= 0)
            clusters[static_cast<std::size_t>(findRoot(parent, cellOf[i]))].push_back(static_cast<std::int32_t>(i));

    std::int64_t budget = kCoherenceLooksPerFacet * static_cast<std::int64_t>(facets.size()) + 65536;
    std::int64_t bound = 0;
    const double across = std::sqrt(kTau2) / 8;
    for (const std::vector<std::int32_t>& s : clusters) {
        if (s.size() < static_cast<std::size_t>(kMemberCapacity)) continue;
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::numeric_limits<double>::infinity();
            hi[a] = -std::numeric_limits<double>::infinity();
        }
        for (std::int32_t x : s) {
            const Vec4& n = facets[static_cast<std::size_t>(x)].normal;
            const double c[3] = {n.x, n.y, n.z};
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], c[a]);
                hi[a] = std::max(hi[a], c[a]);
            }
        }
        if (hi[0] - lo[0] > across || hi[1] - lo[1] > across || hi[2] - lo[2] > across) continue;
        // Every member compared with facet j's normal: all alike?
        const auto sameForAll = [&](std::size_t j) {
            budget -= static_cast<std::int64_t>(s.size());
            const Vec4& nj = facets[j].normal;
            const bool first = matches(nj, facets[static_cast<std::size_t>(s[0])].normal, work);
            for (std::int32_t x : s)
                if (matches(nj, facets[static_cast<std::size_t>(x)].normal, work) != first) return false;
            return true;
        };
        bool coherent = true;
        for (std::int32_t j : wild) {
            if (budget < 0 || !sameForAll(static_cast<std::size_t>(j))) {
                coherent = false;
                break;
            }
        }
        std::int64_t clo[3], chi[3];
        for (int a = 0; a < 3; ++a) {
            clo[a] = cellCoordinate(lo[a], kCoarseSide) - 1;
            chi[a] = cellCoordinate(hi[a], kCoarseSide) + 1;
        }
        for (std::int64_t cx = clo[0]; coherent && cx <= chi[0]; ++cx)
            for (std::int64_t cy = clo[1]; coherent && cy <= chi[1]; ++cy)
                for (std::int64_t cz = clo[2]; coherent && cz <= chi[2]; ++cz) {
                    const std::int32_t cell = grid.find(cellKey(cx, cy, cz));
                    if (cell < 0) continue;
                    for (std::int32_t j : grid.members[static_cast<std::size_t>(cell)]) {
                        if (--budget < 0) {
                            coherent = false;
                            break;
                        }
                        const Vec4& n = facets[static_cast<std::size_t>(j)].normal;
                        const double c[3] = {n.x, n.y, n.z};
                        double near = 0, far = 0;
                        for (int a = 0; a < 3; ++a) {
                            const double below = lo[a] - c[a], above = c[a] - hi[a];
                            const double d = std::max({below, above, 0.0});
                            const double e = std::max(std::fabs(c[a] - lo[a]), std::fabs(c[a] - hi[a]));
                            near += d * d;
                            far += e * e;
                        }
                        if (far <= 0.998 * kTau2 || near >= 1.002 * kTau2) continue;
                        if (!sameForAll(static_cast<std::size_t>(j))) {
                            coherent = false;
                            break;
                        }
                    }
                }
        if (budget < 0) break;
        if (!coherent) continue;
        std::vector<std::int64_t> skips;
        skips.reserve(s.size());
        for (std::int32_t x : s) skips.push_back(skip[static_cast<std::size_t>(x)]);
        std::nth_element(skips.begin(), skips.begin() + (kMemberCapacity - 1), skips.end(), std::greater<>());
        bound = std::max(bound, skips[static_cast<std::size_t>(kMemberCapacity - 1)]);
    }
    return bound;
}

}  // namespace

std::int32_t groupFacetPlanes(const std::vector<Facet>& facets, std::vector<PlaneGroup>& groups,
                              GroupingWork* workOut, int threadsAsked) {
    // A mesh too small for two pieces keeps its cells on the calling thread too.
    const int threads = model::pieceCount(facets.size(), threadsAsked) > 1 ? threadsAsked : 1;
    GroupingWork work;
    groups.resize(kMaxGroups);
    resetGroups(groups, kMaxGroups);
    const std::size_t count = facets.size();

    // The attempts, and the first attempt that skips each facet.  Facet by
    // facet, shared out over the threads; the attempts are the distinct
    // skips above 1 in increasing order, found piece by piece.
    // (Each list's room first touched on the grading's pool, if any.)
    std::vector<double> edges;
    std::vector<std::int64_t> skip, coarseKey;
    std::vector<NormalKind> kind;
    model::assignTouched(edges, count, 0.0);
    model::assignTouched(skip, count, std::int64_t{0});
    model::assignTouched(kind, count, NormalKind::kInert);
    model::assignTouched(coarseKey, count, std::int64_t{0});
    std::vector<std::vector<std::int64_t>> pieceAttempts(model::pieceCount(count, threads));
    model::forEachPiece(count, threads, [&](const model::Piece& piece) {
        std::vector<std::int64_t>& mine = pieceAttempts[piece.index];
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            edges[i] = shortestEdge(facets[i]);
            skip[i] = firstSkip(edges[i]);
            if (skip[i] != kNever && skip[i] > 1) mine.push_back(skip[i]);
            // Kinds for the facets some attempt after the first keeps (an
            // undecided skip is settled below, and above 1).
            if (!(skip[i] > 1) && skip[i] != kUndecided) continue;
            kind[i] = normalKind(facets[i].normal);
            if (kind[i] == NormalKind::kRegular) coarseKey[i] = cellKey(facets[i].normal, kCoarseSide);
        }
        std::sort(mine.begin(), mine.end());
        mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    });
    std::vector<std::int64_t> attempts{1};
    for (const std::vector<std::int64_t>& mine : pieceAttempts) attempts.insert(attempts.end(), mine.begin(), mine.end());
    std::sort(attempts.begin(), attempts.end());
    attempts.erase(std::unique(attempts.begin(), attempts.end()), attempts.end());
    for (std::size_t i = 0; i < count; ++i) {
        if (skip[i] != kUndecided) continue;
        const double e = edges[i];
        const auto it = std::partition_point(attempts.begin(), attempts.end(), [e](std::int64_t a) {
            return !(e < static_cast<double>(a) * kStep);
        });
        skip[i] = it == attempts.end() ? kNever : *it;
    }

    // The normals of the facets that some attempt keeps (their kinds and
    // cells found above).
    std::vector<std::int32_t> wild;
    NormalGrid grid;
    model::assignTouched(grid.cellOf, count, std::int32_t{-1});
    for (std::size_t i = 0; i < count; ++i) {
        if (!(skip[i] > 1)) {
            kind[i] = NormalKind::kInert;
            continue;
        }
        if (kind[i] == NormalKind::kWild) wild.push_back(static_cast<std::int32_t>(i));
        if (kind[i] != NormalKind::kRegular) continue;
        const std::int64_t key = coarseKey[i];
        const auto [id, added] = grid.ids.emplace(key, static_cast<std::int32_t>(grid.keys.size()));
        if (added) {
            grid.keys.push_back(key);
            grid.members.emplace_back();
        }
        grid.cellOf[i] = id;
        grid.members[static_cast<std::size_t>(id)].push_back(static_cast<std::int32_t>(i));
    }
    grid.around.resize(grid.keys.size());
    grid.aroundKnown.assign(grid.keys.size(), 0);
    // Every cell's neighbours, cell by cell (each is asked for below anyway).
    model::forEachPiece(
        grid.keys.size(), threads,
        [&](const model::Piece& piece) {
            for (std::size_t c = piece.begin; c < piece.end; ++c) grid.cellsAround(static_cast<std::int32_t>(c));
        },
        1024);

    // Bound 1: facets that must open a group, counted per attempt.  Each
    // facet's range of attempts is found on its own (the grid is only read
    // now), piece by piece with the pieces' own work counts; the ranges are
    // then counted in.
    constexpr std::int64_t kNoRange = -1;
    std::vector<std::int64_t> forcedFrom, forcedTo;
    model::assignTouched(forcedFrom, count, kNoRange);
    model::assignTouched(forcedTo, count, kNoRange);
    std::vector<GroupingWork> pieceWork(model::pieceCount(count, threads));
    model::forEachPiece(count, threads, [&](const model::Piece& piece) {
        GroupingWork work;  // counted here, not in the shared list, which would bounce between caches
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            if (!(skip[i] > 1) || kind[i] == NormalKind::kWild) continue;
            std::int64_t m = 0;
            if (kind[i] == NormalKind::kRegular) {
                int looks = kForcedLooks;
                const auto look = [&](std::int32_t j) {  // false: stop looking
                    if (skip[static_cast<std::size_t>(j)] <= m) return true;
                    if (--looks < 0) {
                        m = kNever;
                        return false;
                    }
                    if (matches(facets[static_cast<std::size_t>(j)].normal, facets[i].normal, work))
                        m = skip[static_cast<std::size_t>(j)];
                    return m < skip[i];
                };
                bool going = true;
                for (std::int32_t c : grid.cellsAround(grid.cellOf[i])) {
                    for (std::int32_t j : grid.members[static_cast<std::size_t>(c)]) {
                        if (static_cast<std::size_t>(j) >= i) break;
                        if (--looks < 0) {
                            m = kNever;
                            going = false;
                        } else {
                            going = look(j);
                        }
                        if (!going) break;
                    }
                    if (!going) break;
                }
                for (std::size_t w = 0; going && w < wild.size() && static_cast<std::size_t>(wild[w]) < i; ++w)
                    going = look(wild[w]);
            }
            if (!(m < skip[i])) continue;
            forcedFrom[i] = std::lower_bound(attempts.begin(), attempts.end(), m) - attempts.begin();
            forcedTo[i] = std::lower_bound(attempts.begin(), attempts.end(), skip[i]) - attempts.begin();
        }
        pieceWork[piece.index] = work;
    });
    for (const GroupingWork& w : pieceWork) work.comparisons += w.comparisons;
    std::vector<std::int64_t> forced(attempts.size() + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (forcedFrom[i] == kNoRange) continue;
        ++forced[static_cast<std::size_t>(forcedFrom[i])];
        --forced[static_cast<std::size_t>(forcedTo[i])];
    }
    for (std::size_t k = 1; k < forced.size(); ++k) forced[k] += forced[k - 1];

    // Bound 2: coherent clusters of 100.
    const std::int64_t clusterFail = clusterBound(facets, skip, wild, grid, work, threads);

    AttemptRunner runner{facets, skip, kind, grid, work};
    std::int32_t n = 0;
    const std::size_t last = attempts.size() - 1;
    for (std::size_t k = 0; k <= last; ++k) {
        const std::int64_t a = attempts[k];
        if (k < last) {
            if (forced[k] >= kMaxGroups || a < clusterFail) {
                ++work.attemptsSkipped;
                continue;
            }
            if (!runner.run(a, true, nullptr, n)) continue;
        }
        runner.run(a, false, &groups, n);
        break;
    }
    finishGroups(groups, n);
    if (workOut) *workOut = work;
    return n;
}

}  // namespace facetgrade::analysis
