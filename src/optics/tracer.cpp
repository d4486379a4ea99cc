#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "model/geometry.hpp"
#include "optics/facet_scan.hpp"
#include "optics/facet_walk.hpp"
#include "optics/optics.hpp"

namespace facetgrade::optics {

OpticalConstants opticalConstantsFor(double n) {
    OpticalConstants c;
    if (!(n > 0)) return c;
    const double dispersion = 1 / kMainIndexRatio - 1 / kProbeIndexRatio;
    c.mainIndexRatio = 1 / n;
    c.probeIndexRatio = 1 / (n - dispersion);
    return c;
}

using model::cross3;
using model::dot3;
using model::sub3;

int intersectFacet(const RaySegment& ray, const Facet& facet, Vec4& hit) {
    const Vec4& a = facet.vertices[0];
    const Vec4 e1 = sub3(facet.vertices[1], a);
    const Vec4 e2 = sub3(facet.vertices[2], a);
    const Vec4 n = cross3(e1, e2);
    if (n.x == 0 && n.y == 0 && n.z == 0) return -1;
    const Vec4& o = ray.origin;
    const Vec4& d = ray.direction;
    const double den = dot3(n, d);
    const double num = dot3(n, sub3(a, o));
    if (std::fabs(den) < 1.0e-10) return num == 0 ? 2 : 0;
    const double t = num / den;
    if (t < 0) return 0;
    hit = Vec4{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 0.0};
    const Vec4 w = sub3(hit, a);
    const double e11 = dot3(e1, e1), e22 = dot3(e2, e2), e12 = dot3(e1, e2);
    const double e1w = dot3(e1, w), e2w = dot3(e2, w);
    const double den2 = e11 * e22 - e12 * e12;
    const double u = (e22 * e1w - e12 * e2w) / den2;
    const double v = (e11 * e2w - e12 * e1w) / den2;
    return (u >= 0 && u <= 1 && v >= 0 && u + v <= 1) ? 1 : 0;
}

namespace {

// intersectFacet with the facet's own terms computed beforehand
// (facetTerms): every value is formed from the same inputs by the same
// operations in the same order, and only the facet's constants are taken
// out of the call, so the answer and the hit point are the same bits.
// (The body of intersectTerms, inlined into the index's walk.)
FACETGRADE_ALWAYS_INLINE int meetTerms(const RaySegment& ray, const FacetTerms& terms, Vec4& hit) {
    const struct {
        Vec4 a, e1, e2, n;
        double e11, e22, e12, den2;
    } f = {Vec4{terms.a[0], terms.a[1], terms.a[2], 0.0},    Vec4{terms.e1[0], terms.e1[1], terms.e1[2], 0.0},
           Vec4{terms.e2[0], terms.e2[1], terms.e2[2], 0.0}, Vec4{terms.n[0], terms.n[1], terms.n[2], 0.0},
           terms.e11, terms.e22, terms.e12, terms.den2};
    if (f.n.x == 0 && f.n.y == 0 && f.n.z == 0) return -1;
    const Vec4& o = ray.origin;
    const Vec4& d = ray.direction;
    const double den = dot3(f.n, d);
    const double num = dot3(f.n, sub3(f.a, o));
    if (std::fabs(den) < 1.0e-10) return num == 0 ? 2 : 0;
    const double t = num / den;
    if (t < 0) return 0;
    hit = Vec4{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 0.0};
    const Vec4 w = sub3(hit, f.a);
    const double e1w = dot3(f.e1, w), e2w = dot3(f.e2, w);
    const double u = (f.e22 * e1w - f.e12 * e2w) / f.den2;
    const double v = (f.e11 * e2w - f.e12 * e1w) / f.den2;
    return (u >= 0 && u <= 1 && v >= 0 && u + v <= 1) ? 1 : 0;
}

// The intersection test's terms for one facet, up to its corner tests: the
// hit point on the facet's plane, whether the test gets as far as the
// corners (a facet with a normal, a ray not along its plane, a plane not
// behind the origin), and the numerators of the quotients u = U / den2 and
// v = V / den2 that the corner tests take.
struct TermsQuotients {
    bool ahead;
    double U, V;
};

// (The ray's origin o and direction d given apart, so that the tracer's
// loop can hand over the values it holds.)
FACETGRADE_ALWAYS_INLINE TermsQuotients termsQuotients(const Vec4& o, const Vec4& d, const FacetTerms& terms,
                                                       Vec4& hit) {
    const Vec4 a{terms.a[0], terms.a[1], terms.a[2], 0.0};
    const Vec4 e1{terms.e1[0], terms.e1[1], terms.e1[2], 0.0};
    const Vec4 e2{terms.e2[0], terms.e2[1], terms.e2[2], 0.0};
    const Vec4 n{terms.n[0], terms.n[1], terms.n[2], 0.0};
    const bool flat = (n.x == 0) & (n.y == 0) & (n.z == 0);
    const double den = dot3(n, d);
    const double num = dot3(n, sub3(a, o));
    const bool along = std::fabs(den) < 1.0e-10;
    const double t = num / den;
    const bool behind = t < 0;
    hit = Vec4{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 0.0};
    const Vec4 w = sub3(hit, a);
    const double e1w = dot3(e1, w), e2w = dot3(e2, w);
    const bool ahead = !flat & !along & !behind;
    return TermsQuotients{ahead, terms.e22 * e1w - terms.e12 * e2w, terms.e11 * e2w - terms.e12 * e1w};
}
FACETGRADE_ALWAYS_INLINE TermsQuotients termsQuotients(const RaySegment& ray, const FacetTerms& terms, Vec4& hit) {
    return termsQuotients(ray.origin, ray.direction, terms, hit);
}

// The corner tests on the divided quotients.
FACETGRADE_ALWAYS_INLINE bool insideByDividing(const TermsQuotients& q, const FacetTerms& terms) {
    const double u = q.U / terms.den2;
    const double v = q.V / terms.den2;
    return (u >= 0) & (u <= 1) & (v >= 0) & (u + v <= 1);
}

// Whether meetTerms returns 1, with its hit point when it does: the same
// operations, carried through to the end where meetTerms returns early (a
// ray along the plane, a plane behind the origin) and the tests combined
// at the end, so that the walk branches once per facet.
FACETGRADE_ALWAYS_INLINE bool meetsTerms(const RaySegment& ray, const FacetTerms& terms, Vec4& hit) {
    const TermsQuotients q = termsQuotients(ray, terms, hit);
    return q.ahead & insideByDividing(q, terms);
}

}  // namespace

int intersectTerms(const RaySegment& ray, const FacetTerms& f, Vec4& hit) { return meetTerms(ray, f, hit); }

namespace {

Vec4 endPoint(const RaySegment& ray) { return Vec4{ray.end[0], ray.end[1], ray.end[2], 0.0}; }

}  // namespace

namespace {

// The directions of refractRay and reflectRay (the trace makes its
// segments in place with them).
FACETGRADE_ALWAYS_INLINE Vec4 refracted(const Vec4& d, const Vec4& n, double eta) {
    const double ci = -dot3(n, d);
    const double k = eta * ci - std::sqrt(1 - eta * eta * (1 - ci * ci));
    return Vec4{eta * d.x + k * n.x, eta * d.y + k * n.y, eta * d.z + k * n.z, 0.0};
}
FACETGRADE_ALWAYS_INLINE Vec4 reflected(const Vec4& d, const Vec4& n) {
    const double s = 2 * dot3(d, n);
    return Vec4{d.x - s * n.x, d.y - s * n.y, d.z - s * n.z, 0.0};
}

}  // namespace

RaySegment refractRay(const RaySegment& ray, const Vec4& n, double eta) {
    RaySegment out;
    out.origin = endPoint(ray);
    out.direction = refracted(ray.direction, n, eta);
    return out;
}

RaySegment reflectRay(const RaySegment& ray, const Vec4& n) {
    RaySegment out;
    out.origin = endPoint(ray);
    out.direction = reflected(ray.direction, n);
    return out;
}

namespace {

// Where a ray from inside the observation sphere (radius 250) meets it; the
// body of hitObservationSphere, inlined into the trace.
FACETGRADE_ALWAYS_INLINE Vec4 sphereHit(const Vec4& o, const Vec4& d) {
    const double b = dot3(d, o);
    const double oo = o.x * o.x + o.y * o.y + o.z * o.z;
    const double t = std::sqrt(62500 - oo + b * b) - b;
    return Vec4{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 0.0};
}

}  // namespace

Vec4 hitObservationSphere(const RaySegment& ray) { return sphereHit(ray.origin, ray.direction); }

namespace {

constexpr double kStartDistance = 1000.0;
const double kMinDistance = double(1.0e-10f);
// The searches' range with its squares (a hit's distance tested without
// its square root where only the test is wanted).
const DistanceRange kSearchRange = distanceRange(kMinDistance, kStartDistance);

// The square of a hit's distance model::length3(sub3(o, hit)), which is
// its square root.
FACETGRADE_ALWAYS_INLINE double hitSquared(const Vec4& o, const Vec4& hit) {
    const double x = o.x - hit.x, y = o.y - hit.y, z = o.z - hit.z;
    return x * x + y * y + z * z;
}

struct Found {
    int candidate = -1;
    bool accepted = false;
    Vec4 hit;
};

// (By the ray's direction d alone, which the tracer's loop holds.)
FACETGRADE_ALWAYS_INLINE bool acceptsAlong(const Facet& f, const Vec4& d, std::int32_t depth, std::int32_t maxDepth,
                                           bool eyeOnAxis) {
    return depth > 0 || maxDepth == 1 || (eyeOnAxis && f.normal.z > 0) || (!eyeOnAxis && dot3(f.normal, d) < 0);
}
bool accepts(const Facet& f, const RaySegment& ray, std::int32_t depth, std::int32_t maxDepth, bool eyeOnAxis) {
    return acceptsAlong(f, ray.direction, depth, maxDepth, eyeOnAxis);
}

}  // namespace

bool WalkAccept::operator()(std::int32_t facet) const {
    return accepts((*facets)[static_cast<std::size_t>(facet)], ray, depth, maxDepth, eyeOnAxis);
}

namespace {

// The search as the tracer defines it: facets s, s+1, s-1, s+2, s-2, ...
// from the hint s of this depth; a hit counts when it is nearer than every
// earlier counting hit, and the first counting hit that is accepted ends it.
Found searchLinear(const std::vector<Facet>& facets, const RaySegment& ray, std::int32_t depth,
                   std::int32_t maxDepth, bool eyeOnAxis, std::int32_t* hints) {
    Found found;
    const std::int32_t n = static_cast<std::int32_t>(facets.size());
    std::int32_t s = hints[depth];
    if (s < 0 || s > n - 1) s = 0;
    std::int32_t passes = s > n - s ? s : n - s;
    if (passes <= n / 2) passes = n / 2 + 1;
    passes += 1;
    double best = kStartDistance;
    Vec4 hit;
    auto test = [&](std::int32_t index) -> bool {
        const Facet& f = facets[static_cast<std::size_t>(index)];
        if (intersectFacet(ray, f, hit) != 1) return false;
        const double dist = model::length3(sub3(ray.origin, hit));
        if (!(dist > kMinDistance && dist < best)) return false;
        best = dist;
        found.candidate = index;
        found.hit = hit;
        if (!accepts(f, ray, depth, maxDepth, eyeOnAxis)) return false;
        hints[depth] = index;
        found.accepted = true;
        return true;
    };
    for (std::int32_t t = 0; t < passes; ++t) {
        const std::int32_t up = s + t;
        if (up >= 0 && up <= n - 1 && test(up)) break;
        const std::int32_t down = s - t;
        if (t > 0 && down >= 0 && down <= n - 1 && test(down)) break;
    }
    return found;
}

// The order in which the linear search from s tests facet i, and back.
inline std::int64_t scanRank(std::int32_t i, std::int32_t s) {
    return i >= s ? 2 * std::int64_t(i - s) : 2 * std::int64_t(s - i) + 1;
}
inline std::int32_t facetOfRank(std::int64_t rank, std::int32_t s) {
    return static_cast<std::int32_t>(rank % 2 == 0 ? s + rank / 2 : s - (rank - 1) / 2);
}
// The rank of the first of facets[0 .. count - 1] (ascending) in the scan
// from s: the first at or after s, or the last before it.
inline std::int64_t firstInScan(const std::int32_t* facets, std::int32_t count, std::int32_t s) {
    const std::int32_t* up = std::lower_bound(facets, facets + count, s);
    std::int64_t rank = std::numeric_limits<std::int64_t>::max();
    if (up != facets + count) rank = scanRank(*up, s);
    if (up != facets) rank = std::min(rank, scanRank(*(up - 1), s));
    return rank;
}

// ---- The walk of the facet index

// model::length3(sub3(o, hit)), inlined: the same operations.
FACETGRADE_ALWAYS_INLINE double hitDistance(const Vec4& o, const Vec4& hit) {
    const double x = o.x - hit.x, y = o.y - hit.y, z = o.z - hit.z;
    return std::sqrt(x * x + y * y + z * z);
}

// The least scan rank from s of the facets least .. greatest.
inline std::int64_t leastRank(std::int32_t least, std::int32_t greatest, std::int32_t s) {
    const std::int64_t above = 2 * (std::int64_t(least) - s);        // s below the facets
    const std::int64_t below = 2 * (std::int64_t(s) - greatest) + 1;  // s above them
    return std::max<std::int64_t>({above, s > greatest ? below : 0, 0});
}

// The least scan rank from s of the facets under child c of a node: each
// lies in one of its two runs (WideNode), so its rank is at least that
// run's bound, hence at least the lesser of the two bounds.
FACETGRADE_ALWAYS_INLINE std::int64_t childRank(const WideNode& node, int c, std::int32_t s) {
    return std::min(leastRank(node.leastFacet[c], node.firstRunEnd[c], s),
                    leastRank(node.secondRunStart[c], node.greatestFacet[c], s));
}

// The wide tree is no deeper than the binary one (at most 48 + 31 levels
// below its root, see the index build), and each level of the walk leaves
// at most kWidth - 1 children waiting.
constexpr int kWalkStack = 80 * (WideNode::kWidth - 1) + 1;

// The order in which waiting children are taken: least rank first (rank
// bounds clamped below 2^32, which keeps them lower bounds), and among
// equal ranks the child whose box the ray enters farthest first (a ray
// from the surface of a stone leaves it at its far end; the boxes about
// its origin are met by every ray from there).  The order changes how soon
// the walk finds its hits, never which it must find.
inline std::uint64_t waitingKey(std::int64_t rank, double entry) {
    const std::uint64_t r = static_cast<std::uint64_t>(std::min<std::int64_t>(rank, 0xffffffffLL));
    float e = static_cast<float>(entry);
    if (!(e >= 0)) e = 0;
    std::uint32_t bits;
    std::memcpy(&bits, &e, sizeof bits);  // non-negative floats order as their bits
    return r << 32 | (0xffffffffu - bits);
}

// The walk, for one way of testing boxes (inlined into each form below).
// Every entry whose own box the ray meets is intersected, and each hit in
// range is added to `hits`, except what the goal lets it pass over:
//  - WalkGoal::LeastRank: a child whose facets cannot come before a hit
//    already found in the scan order.
//  - WalkGoal::ScanAnswer: a child whose facets all come after an
//    accepted hit a in the scan order and lie farther than a (its box
//    entered beyond the parameter of a's distance; the margin is that of
//    BoxRay::reach).  In the scan, either the search ends before a, or a
//    is tested: it ends the search if it counts, and if it does not, an
//    earlier hit is at least as near, so no hit after a and farther than
//    it can count; a hit that does not count changes nothing.  So those
//    facets never change the answer.
template <unsigned (*MeetsBoxes)(const BoxRay&, const WideNode&, double*), WalkGoal kGoal>
FACETGRADE_ALWAYS_INLINE void walkIndex(const FacetIndex& index, const RaySegment& ray, std::int32_t s,
                                        const WalkAccept& accept, std::vector<SearchHit>& hits) {
    if (index.wide.empty()) return;
    constexpr bool kRanked = kGoal != WalkGoal::EveryHit;
    const BoxRay boxes = boxRay(ray, kStartDistance);
    struct Waiting {
        std::int32_t node;
        double entry;        // the parameter where the ray enters its box
        std::uint64_t key;   // waitingKey: its least rank in the high half
    };
    Waiting stack[kWalkStack];
    int top = 0;
    stack[top++] = Waiting{0, 0.0, 0};
    // LeastRank: the least rank of a hit so far.  ScanAnswer: the rank of
    // the nearest accepted hit so far and the parameter bound of its distance.
    std::int64_t found = std::numeric_limits<std::int64_t>::max();
    double beyond = std::numeric_limits<double>::infinity();
    double acceptedDist = kStartDistance;
    auto passOver = [&](std::int64_t rank, double entry) {
        if (kGoal == WalkGoal::LeastRank) return rank >= found;
        if (kGoal == WalkGoal::ScanAnswer) return rank > found && entry > beyond;
        return false;
    };
    Vec4 hit;
    while (top > 0) {
        // (The record's fields read one by one, each as it was written: a
        // load spanning two of the push's stores would wait for them to
        // reach the cache instead of taking their values on the way.)
        --top;
        if (kRanked && passOver(static_cast<std::int64_t>(stack[top].key >> 32), stack[top].entry)) continue;
        const WideNode& node = index.wide[static_cast<std::size_t>(stack[top].node)];
        const int below = top;
        alignas(32) double entry[WideNode::kWidth];
        const unsigned met = MeetsBoxes(boxes, node, kRanked ? entry : nullptr);
        unsigned entries = 0;
        for (int c = 0; c < WideNode::kWidth; ++c) entries |= static_cast<unsigned>(node.child[c] < 0) << c;
        // The terms of the entries to test are fetched while the inner
        // children go onto the stack (each written, kept when it may count).
        for (unsigned mask = met & entries; mask != 0; mask &= mask - 1) {
            const std::size_t k = static_cast<std::size_t>(-1 - node.child[__builtin_ctz(mask)]);
            __builtin_prefetch(&index.entryTerms[k]);
            __builtin_prefetch(reinterpret_cast<const char*>(&index.entryTerms[k]) + 64);
        }
        for (unsigned mask = met & ~entries; mask != 0; mask &= mask - 1) {
            const int c = __builtin_ctz(mask);
            const std::int32_t child = node.child[c];
            std::int64_t rank = 0;
            if (kRanked) rank = childRank(node, c, s);
            stack[top] = Waiting{child, kRanked ? entry[c] : 0.0, kRanked ? waitingKey(rank, entry[c]) : 0};
            top += !kRanked || !passOver(rank, entry[c]);
            // (The lines of its boxes: the rest is read only where they are met.)
            const char* line = reinterpret_cast<const char*>(&index.wide[static_cast<std::size_t>(child)]);
            for (std::size_t b = 0; b < sizeof(WideNode::plane); b += 64) __builtin_prefetch(line + b);
        }
        if (kGoal == WalkGoal::LeastRank) {
            // Each entry that may come before the hits found so far (an
            // entry's least facet is its facet), in the node's order: of its
            // hits only the first in the scan order is kept, as the others
            // rank higher, and each entry that cannot come before the hits
            // already met is passed over.
            std::int64_t least = found;
            Vec4 leastHit;
            double leastDist = 0.0;
            for (unsigned mask = met & entries; mask != 0; mask &= mask - 1) {
                const int c = __builtin_ctz(mask);
                const std::int64_t rank = scanRank(node.leastFacet[c], s);
                if (rank >= least) continue;
                const std::size_t k = static_cast<std::size_t>(-1 - node.child[c]);
                if (!meetsTerms(ray, index.entryTerms[k], hit)) continue;
                const double dist = hitDistance(ray.origin, hit);
                if (!(dist > kMinDistance && dist < kStartDistance)) continue;
                least = rank;
                leastHit = hit;
                leastDist = dist;
            }
            if (least < found) {
                hits.push_back(SearchHit{least, leastDist, leastHit});
                found = least;
            }
        }
        for (unsigned mask = kGoal == WalkGoal::LeastRank ? 0u : met & entries; mask != 0; mask &= mask - 1) {
            const int c = __builtin_ctz(mask);
            if (kRanked && passOver(scanRank(node.leastFacet[c], s), entry[c])) continue;
            const std::size_t k = static_cast<std::size_t>(-1 - node.child[c]);
            if (!meetsTerms(ray, index.entryTerms[k], hit)) continue;
            const double dist = hitDistance(ray.origin, hit);
            if (!(dist > kMinDistance && dist < kStartDistance)) continue;
            const std::int32_t facet = index.order[k];
            hits.push_back(SearchHit{scanRank(facet, s), dist, hit});
            if (kGoal == WalkGoal::LeastRank) found = std::min(found, hits.back().rank);
            if (kGoal == WalkGoal::ScanAnswer && dist <= acceptedDist && accept(facet) &&
                (dist < acceptedDist || hits.back().rank < found)) {
                acceptedDist = dist;
                found = hits.back().rank;
                beyond = boxes.reachOf(dist);
            }
        }
        if (kRanked) {
            // The children just put on the stack in order, the one to take
            // first on top.
            for (int k = below + 1; k < top; ++k)
                for (int j = k; j > below && stack[j - 1].key < stack[j].key; --j) std::swap(stack[j - 1], stack[j]);
        }
    }
}

#define FACETGRADE_WALK_FORMS(NAME, TEST, ...)                                                               \
    template <WalkGoal kGoal>                                                                                  \
    __VA_ARGS__ void NAME(const FacetIndex& index, const RaySegment& ray, std::int32_t s,                      \
                          const WalkAccept& accept, std::vector<SearchHit>& hits) {                            \
        walkIndex<TEST, kGoal>(index, ray, s, accept, hits);                                                   \
    }

FACETGRADE_WALK_FORMS(walkScalar, meetsBoxesScalar)
FACETGRADE_WALK_FORMS(walkVector, meetsBoxesPairs)
#ifdef FACETGRADE_AVX2_BOXES
// (Flattened: the walk, and the box test it calls, inlined into this
// function built for AVX2, which a test built for AVX2 needs.)
FACETGRADE_WALK_FORMS(walkAvx2, meetsBoxesAvx2, __attribute__((target("avx2"), flatten)))
#endif
#undef FACETGRADE_WALK_FORMS

template <WalkGoal kGoal>
void walkBy(const FacetIndex& index, const RaySegment& ray, std::int32_t s, const WalkAccept& accept,
            std::vector<SearchHit>& hits) {
    switch (index.path) {
        case BoxTestPath::Vector:
            return walkVector<kGoal>(index, ray, s, accept, hits);
        case BoxTestPath::Avx2:
#ifdef FACETGRADE_AVX2_BOXES
            return walkAvx2<kGoal>(index, ray, s, accept, hits);
#else
            break;
#endif
        case BoxTestPath::Scalar:
            break;
    }
    walkScalar<kGoal>(index, ray, s, accept, hits);
}

}  // namespace

void collectHits(const FacetIndex& index, const RaySegment& ray, std::int32_t s, WalkGoal goal,
                 const WalkAccept& accept, std::vector<SearchHit>& hits) {
    switch (goal) {
        case WalkGoal::EveryHit:
            return walkBy<WalkGoal::EveryHit>(index, ray, s, accept, hits);
        case WalkGoal::LeastRank:
            return walkBy<WalkGoal::LeastRank>(index, ray, s, accept, hits);
        case WalkGoal::ScanAnswer:
            return walkBy<WalkGoal::ScanAnswer>(index, ray, s, accept, hits);
    }
}

void collectHits(const FacetIndex& index, const RaySegment& ray, std::int32_t s, bool leastRankOnly,
                 std::vector<SearchHit>& hits) {
    collectHits(index, ray, s, leastRankOnly ? WalkGoal::LeastRank : WalkGoal::EveryHit, WalkAccept{}, hits);
}

namespace {

// Whether the hint's facet is met in range: meetsTerms with its in-triangle
// test decided without the two divisions where insideWithoutDividing shows
// it passes (the usual case of the hint's facet, which the ray mostly
// meets) or outsideWithoutDividing that it fails; elsewhere by the
// divisions, as there; and the hit's distance tested by its square
// (kSearchRange).  The hit point is formed by the same operations.  The
// usual case, ahead, in range and shown inside, is decided by one branch
// on all three (the square is formed whatever the facet: where it is not
// ahead the square may be meaningless, but it is then never used); the
// rest is taken only when that test fails.  insideWithoutDividing and
// outsideWithoutDividing never hold together and each agrees with the
// divided test, so the answer is the divided test's in every case.
FACETGRADE_ALWAYS_INLINE bool hintMet(const Vec4& o, const Vec4& d, const FacetTerms& terms, Vec4& hit) {
    const TermsQuotients q = termsQuotients(o, d, terms, hit);
    const double d2 = hitSquared(o, hit);
    const bool inRange = (d2 > kSearchRange.above) & (d2 < kSearchRange.below);
    const bool usable = q.ahead & inRange;
    if (usable & insideWithoutDividing(q.U, q.V, terms.den2)) return true;
    return usable && !outsideWithoutDividing(q.U, q.V, terms.den2) && insideByDividing(q, terms);
}

// The search past the hint's facet and the scan of small meshes' first
// hit below the first segment (searchIndexed's start): from hint s, the
// hint's facet already tested unless `certify`.  Out of line, so that the
// tracer's loop holds only the short start.
__attribute__((noinline)) Found searchIndexedRest(Tracer& tracer, const RaySegment& ray, std::int32_t depth,
                                                  std::int32_t maxDepth, bool eyeOnAxis, std::int32_t* hints,
                                                  bool certify, std::int32_t s) {
    const std::vector<Facet>& facets = *tracer.facets;
    const FacetIndex& index = *tracer.index;
    Found found;
    Vec4 hit;
    const FacetScan* const scanned = tracer.scan;
    const bool leastRankOnly = !certify && (depth > 0 || maxDepth == 1);
    // Collect every facet met in range with its scan rank, hit point and
    // distance; each facet is intersected once (the test is deterministic,
    // so a second call would give the same bits).
    std::vector<SearchHit>& hits = tracer.scratch;
    hits.clear();
    // At depth > 0 (and on one-segment paths) every counting hit is
    // accepted, so the search ends on the hit in range that comes first in
    // the scan order: the walk needs to find only that one.
    // Elsewhere (depth 0) the walk may leave out what lies beyond an
    // accepted hit in both the scan order and distance; the order check
    // of a certified search needs every hit.
    const WalkGoal goal =
        certify ? WalkGoal::EveryHit : (leastRankOnly ? WalkGoal::LeastRank : WalkGoal::ScanAnswer);
    if (!scanned) collectHits(index, ray, s, goal, WalkAccept{&facets, ray, depth, maxDepth, eyeOnAxis}, hits);
    // The facets always tested, one of each group of identical facets: the
    // others meet the ray at the same point at the same distance, so in the
    // scan they come after it and never count (the nearest distance so far
    // is then at most theirs); the hit is ranked as the group's first facet
    // in the scan order and carries the group's size for the order check.
    auto considerGroup = [&](const FacetIndex::SliverGroup& g, std::int64_t rank) {
        ++tracer.alwaysTestedRuns;
        const std::int32_t first = index.sliverMembers[static_cast<std::size_t>(g.first)];
        if (intersectTerms(ray, index.terms[static_cast<std::size_t>(first)], hit) != 1) return;
        const double dist = hitDistance(ray.origin, hit);
        if (dist > kMinDistance && dist < kStartDistance) hits.push_back(SearchHit{rank, dist, hit, g.count});
    };
    auto groupRank = [&](const FacetIndex::SliverGroup& g) {
        return firstInScan(&index.sliverMembers[static_cast<std::size_t>(g.first)], g.count, s);
    };
    // Every group at once, four to a test (meetLanes gives intersectTerms's
    // answers and hit points); `keep` picks the groups by their rank.
    auto considerAllGroups = [&](auto keep) {
        const std::size_t groups = index.sliverGroups.size();
        if (groups == 0) return;  // (most meshes: nothing to set up)
        tracer.alwaysTestedRuns += static_cast<std::int64_t>(groups);
        Vec4 laneHits[4];
        for (std::size_t b = 0; b < index.sliverLanes.size(); ++b) {
            unsigned met = meetLanes(index.sliverLanes[b], ray, laneHits);
            for (; met != 0; met &= met - 1) {
                const int l = __builtin_ctz(met);
                const FacetIndex::SliverGroup& g = index.sliverGroups[b * 4 + static_cast<std::size_t>(l)];
                const double dist = hitDistance(ray.origin, laneHits[l]);
                if (!(dist > kMinDistance && dist < kStartDistance)) continue;
                const std::int64_t rank = groupRank(g);
                if (keep(rank)) hits.push_back(SearchHit{rank, dist, laneHits[l], g.count});
            }
        }
    };
    const auto byRank = [](const SearchHit& x, const SearchHit& y) { return x.rank < y.rank; };

    // The linear search's rules over the hits in scan order: a hit counts
    // when it is nearer than every earlier counting hit, and the first
    // counting hit that is accepted ends the search (its rank: stopRank).
    double best = kStartDistance;
    bool stopped = false;
    std::int64_t stopRank = std::numeric_limits<std::int64_t>::max();
    // Whether another search order could have ended otherwise: where every
    // counting hit is accepted, any second hit could come first; at depth 0
    // the answer is the same in every order when the only accepted hit is
    // nearer than every other hit, or when nothing is accepted and one hit
    // is the nearest.  The counts are of facets, a group's hit counting for
    // each of them.
    const bool acceptsAll = depth > 0 || maxDepth == 1;
    int acceptedCount = 0;
    double acceptedDist = 0.0, nearestOther = kStartDistance;
    int nearestOtherCount = 0;
    std::int64_t facetsMet = 0;
    auto scan = [&]() {
        found = Found{};
        best = kStartDistance;
        stopped = false;
        stopRank = std::numeric_limits<std::int64_t>::max();
        acceptedCount = 0;
        acceptedDist = 0.0;
        nearestOther = kStartDistance;
        nearestOtherCount = 0;
        facetsMet = 0;
        for (const SearchHit& h : hits) {
            const std::int32_t i = facetOfRank(h.rank, s);
            const Facet& f = facets[static_cast<std::size_t>(i)];
            const double dist = h.dist;
            const bool accepted = accepts(f, ray, depth, maxDepth, eyeOnAxis);
            facetsMet += h.members;
            if (certify && !acceptsAll) {
                if (accepted) {
                    acceptedCount += h.members;
                    acceptedDist = dist;
                } else if (dist < nearestOther) {
                    nearestOther = dist;
                    nearestOtherCount = h.members;
                } else if (dist == nearestOther) {
                    nearestOtherCount += h.members;
                }
            }
            if (stopped || !(dist < best)) continue;
            best = dist;
            found.candidate = i;
            found.hit = h.hit;
            if (accepted) {
                found.accepted = true;
                stopped = true;
                stopRank = h.rank;
                if (!certify) break;
            }
        }
    };

    if (scanned && certify) {
        // The order check needs every facet met (identical facets each
        // count for one, as a group counts for its members).
        allMetInRange(*scanned, ray, s, kSearchRange, hits);
        std::sort(hits.begin(), hits.end(), byRank);
        scan();
    } else if (scanned) {
        // Step after step until the scan over the hits so far ends before
        // the least rank that may still be met: every facet before its end
        // has then been tested (or cannot be met), so it is the scan of all
        // facets.
        // The boxes first: most rays that come here (the hint's facet not
        // met or not accepted on the first segment) miss the stone and so
        // every box, and then meet no facet.
        ScanCursor cursor;
        if (!scanBoxes(*scanned, ray, cursor)) return found;
        std::int64_t next = startScan(*scanned, ray, s, kSearchRange, cursor, hits);
        std::sort(hits.begin(), hits.end(), byRank);
        scan();
        while (next >= 0 && !(stopped && stopRank < next)) {
            const std::size_t before = hits.size();
            next = stepScan(*scanned, ray, s, kSearchRange, cursor, hits);
            if (hits.size() > before) {
                std::sort(hits.begin(), hits.end(), byRank);
                scan();
            }
        }
    } else if (certify || index.sliverGroups.empty()) {
        // The order check needs every facet met.
        considerAllGroups([](std::int64_t) { return true; });
        std::sort(hits.begin(), hits.end(), byRank);
        scan();
    } else {
        // Where the facets of the tree alone end the scan at rank r, the
        // facets always tested can change the answer only from below r:
        // with those of them added, a scan that still ends at a rank up to
        // r has seen every facet before its end, so it is the scan of all
        // facets.  Otherwise, or with no such end, all of them are tested.
        std::sort(hits.begin(), hits.end(), byRank);
        scan();
        const std::int64_t limit = stopRank;
        const std::size_t treeHits = hits.size();
        if (stopped) {
            const std::int64_t half = limit / 2 + 1;
            const auto lo = std::lower_bound(index.unbounded.begin(), index.unbounded.end(),
                                             static_cast<std::int32_t>(std::max<std::int64_t>(0, s - half)));
            for (auto it = lo; it != index.unbounded.end() && *it <= s + half; ++it) {
                const std::int64_t rank = scanRank(*it, s);
                if (rank >= limit) continue;
                const FacetIndex::SliverGroup& g =
                    index.sliverGroups[static_cast<std::size_t>(index.sliverGroupOf[static_cast<std::size_t>(it - index.unbounded.begin())])];
                if (groupRank(g) == rank) considerGroup(g, rank);  // once per group: at its first facet
            }
        }
        if (hits.size() > treeHits) {
            std::sort(hits.begin(), hits.end(), byRank);
            scan();
        }
        if (!stopped || stopRank > limit) {
            // (Those before the limit were tested in the window already.)
            const bool windowTested = limit < std::numeric_limits<std::int64_t>::max();
            considerAllGroups([&](std::int64_t rank) { return !windowTested || rank >= limit; });
            std::sort(hits.begin(), hits.end(), byRank);
            scan();
        }
    }
    if (found.accepted) hints[depth] = found.candidate;
    if (certify && facetsMet > 1) {
        bool orderFree;
        if (acceptsAll) orderFree = false;
        else if (acceptedCount == 1) orderFree = acceptedDist < nearestOther;
        else if (acceptedCount == 0) orderFree = nearestOtherCount == 1;
        else orderFree = false;
        if (!orderFree) tracer.tainted = true;
    }
    return found;
}

// x - x is 0 for every finite x and NaN otherwise, and a sum of zeros is 0
// in any grouping (summed in pairs, so that the terms do not wait on each
// other).
FACETGRADE_ALWAYS_INLINE bool finiteRay(const Vec4& o, const Vec4& d) {
    const double a = (o.x - o.x) + (o.y - o.y), b = (o.z - o.z) + (d.x - d.x), c = (d.y - d.y) + (d.z - d.z);
    return (a + b) + c == 0;
}
FACETGRADE_ALWAYS_INLINE bool finiteRay(const RaySegment& r) { return finiteRay(r.origin, r.direction); }

// The same answer as searchLinear through the facet index: every facet the
// ray meets in range is found, then they are taken in the linear search's
// order with its rules.  Inlined into the tracer's loop: the hint's facet
// (which ends most searches) and, on small meshes, the first hit below the
// first segment are tested here, the rest in searchIndexedRest.  o and d
// hold the values of the ray's origin and direction (the tracer's loop
// gives those it holds, not reading back the segment it has just written).
FACETGRADE_ALWAYS_INLINE Found searchIndexed(Tracer& tracer, const RaySegment& ray, const Vec4& o, const Vec4& d,
                                             std::int32_t depth, std::int32_t maxDepth, bool eyeOnAxis,
                                             std::int32_t* hints, bool certify) {
    const std::vector<Facet>& facets = *tracer.facets;
    const std::int32_t n = static_cast<std::int32_t>(facets.size());
    std::int32_t s = hints[depth];
    if (s < 0 || s > n - 1) s = 0;
    Found found;
    if (n == 0) return found;
    Vec4 hit;
    // The facet of the hint is tested first by the linear search too: when
    // it is hit in range and accepted, nothing else can come before it.
    if (!certify) {
        const Facet& f = facets[static_cast<std::size_t>(s)];
        if (hintMet(o, d, tracer.index->terms[static_cast<std::size_t>(s)], hit) &&
            acceptsAlong(f, d, depth, maxDepth, eyeOnAxis)) {
            hints[depth] = s;
            found.candidate = s;
            found.accepted = true;
            found.hit = hit;
            return found;
        }
        // Small meshes: the scan in blocks from the hint's block
        // (facet_scan.hpp).  Every hit in range is accepted (depth > 0 or
        // a one-segment path): the one of least rank ends it.
        if (tracer.scan && (depth > 0 || maxDepth == 1)) {
            const std::int32_t first = firstMetInRange(*tracer.scan, ray, s, kSearchRange, hit);
            if (first >= 0) {
                hints[depth] = first;
                found.candidate = first;
                found.accepted = true;
                found.hit = hit;
            }
            return found;
        }
    }
    return searchIndexedRest(tracer, ray, depth, maxDepth, eyeOnAxis, hints, certify, s);
}

}  // namespace

std::int32_t searchFacet(Tracer& tracer, const SearchQuery& q) {
    // Each search reads and writes the hint of its own depth alone.
    std::int32_t hints[kHintCount];
    hints[q.depth] = q.hint;
    const Found found = tracer.index && finiteRay(q.ray)
                            ? searchIndexed(tracer, q.ray, q.ray.origin, q.ray.direction, q.depth, q.maxDepth,
                                            q.eyeOnAxis, hints, false)
                            : searchLinear(*tracer.facets, q.ray, q.depth, q.maxDepth, q.eyeOnAxis, hints);
    return found.candidate;
}

// ---- leaving the stone ----
//
// The tracer lets a ray inside the stone leave through a facet when
// asin(ratio) > acos(c).  For a fixed ratio that comparison is a test of c
// alone, true from some least cosine t on: the true arc cosine falls
// steadily, by at least as much as c rises (its slope is at most -1).  With
// the libm in use, t is found by bisection over the doubles of [0, 1] and
// the comparison is evaluated on every double within a distance W of t,
// where it must be false below t and true from t on.  That settles every
// other c as well, for any acos within E of the true value, E a little
// under W / 4 (two units in the last place of t under it):
//   below the window: take the last double d checked at or below t - W/2;
//   the comparison is false there, so the libm's acos at d is at least
//   asin(ratio) and the true one at least asin(ratio) - E; c lies more than
//   W/2 - 2 ulp(t) > 2E below d, so the true acos at c exceeds
//   asin(ratio) + E, the libm's value at c exceeds asin(ratio), and the
//   comparison is false;
//   above the window: alike, the libm's value at c is below asin(ratio).
// W = 2^-42 covers E = 2^-45, about 64 units in the last place of values
// near pi and 500 near the diamond's critical angle, far beyond the errors
// of the libms in use (glibc's table of known errors gives acos 1 or 2).
// The check takes 2W / ulp(t)
// evaluations, 4 096 for the diamond's ratios (t near 0.91); where it would
// take more than kMostExitChecks (a ratio near 1, with t near 0) or finds
// the comparison otherwise, the test stays by the angle.

namespace {

constexpr double kExitWindow = 0x1p-42;
constexpr std::uint64_t kMostExitChecks = 1u << 16;

std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
double fromBits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

}  // namespace

bool ExitTest::allows(double c) const { return byCosine ? c >= leastCosine : criticalAngle > std::acos(c); }

ExitTest exitTestByAngle(double ratio) {
    ExitTest test;
    test.ratio = ratio;
    test.criticalAngle = std::asin(ratio);
    test.inverseRatio = 1 / ratio;
    return test;
}

ExitTest exitTestFor(double ratio) {
    ExitTest test = exitTestByAngle(ratio);
    const double critical = test.criticalAngle;
    const auto exits = [critical](double c) { return critical > std::acos(c); };
    if (exits(0.0) || !exits(1.0)) return test;
    // On non-negative doubles the order of the bits is that of the values.
    std::uint64_t below = bitsOf(0.0), from = bitsOf(1.0);
    while (from - below > 1) {
        const std::uint64_t mid = below + (from - below) / 2;
        if (exits(fromBits(mid))) from = mid;
        else below = mid;
    }
    const double least = fromBits(from);
    if (least - kExitWindow < 0) return test;
    const std::uint64_t first = bitsOf(least - kExitWindow);
    const std::uint64_t last = bitsOf(std::min(1.0, least + kExitWindow));
    if (last - first > kMostExitChecks) return test;
    for (std::uint64_t b = first; b <= last; ++b)
        if (exits(fromBits(b)) != (b >= from)) return test;
    test.leastCosine = least;
    test.byCosine = true;
    return test;
}

ExitTests exitTestsFor(const OpticalConstants& constants) {
    ExitTests tests;
    tests.main = exitTestFor(constants.mainIndexRatio);
    tests.probe = constants.probeIndexRatio == constants.mainIndexRatio ? tests.main
                                                                        : exitTestFor(constants.probeIndexRatio);
    return tests;
}

bool exitTestsMatch(const ExitTests& tests, const OpticalConstants& constants) {
    return tests.main.ratio == constants.mainIndexRatio && tests.probe.ratio == constants.probeIndexRatio;
}

void useExitTests(Tracer& tracer, const ExitTests& tests) {
    tracer.exits[0] = tests.main;
    tracer.exits[1] = tests.probe;
}

namespace {

ExitTest exitTestOf(Tracer& tracer, double ratio) {
    for (const ExitTest& e : tracer.exits)
        if (e.ratio == ratio) return e;
    ExitTest& slot = tracer.exits[tracer.nextExit];
    tracer.nextExit = tracer.nextExit + 1 < Tracer::kExitTests ? tracer.nextExit + 1 : 2;
    slot = exitTestByAngle(ratio);
    return slot;
}

}  // namespace

// ---- one path ----
//
// A path is traced segment after segment: each segment's search, then the
// segment that follows from where it ends (refracted into the stone,
// refracted out of it, or reflected), until a segment ends on the
// observation sphere or at the depth limit.  The log receives the
// segments deepest first, as the path's last segment is what most readers
// look at (log.front()).

void traceRay(Tracer& tracer, const Vec4& eye, std::int32_t maxDepth, std::int32_t* hints, const RaySegment& start,
              std::int32_t depth, double indexRatio, std::int32_t forcedReflections) {
    if (depth == 0) tracer.forcedReflectionCounter = 0;
    const bool eyeOnAxis = eye.x == 0 && eye.y == 0;
    const std::vector<Facet>& facets = *tracer.facets;
    const ExitTest exit = exitTestOf(tracer, indexRatio);
    PathEnds* const ends = tracer.ends;
    std::vector<RaySegment>* const log = ends ? nullptr : tracer.log;
    // The segments are made and completed in a run of storage on the stack,
    // in path order, and go to the log at the end, deepest first (a path
    // longer than the run goes to the log a run at a time and is turned
    // round there).  Each segment is written whole in 16-byte pieces, its
    // start when it is made and its end when it is found (startSegment,
    // endSegment), so that the copies to the log and the search's loads of
    // its pairs take their values from those stores.  The current segment's
    // origin and direction are also kept in o and d, which the search and
    // the turn at its end read instead of the segment just written.  With
    // tracer.ends, only the first and the last segment are kept.
    constexpr int kRun = 24;
    alignas(16) unsigned char storage[kRun * sizeof(RaySegment)];
    RaySegment* const run = reinterpret_cast<RaySegment*>(storage);
    int inRun = 0;
    std::size_t spilled = 0;  // segments of this path already in the log
    const std::size_t firstLogged = log ? log->size() : 0;
    Vec4 o = start.origin, d = start.direction;
    RaySegment* ray = &run[inRun++];
    startSegment(*ray, o, d);
    // (Held here: the hints' stores may alias the tracer's fields.)
    const std::int32_t fillFrom = tracer.fillFrom, fillEnd = tracer.fillEnd;
    const std::int32_t* const fillSource = tracer.fillSource;

    for (;;) {
        Found found;
        if (maxDepth < 900) {
            // Every search of this path is at a depth of its own, read once
            // here before the search may write it.
            if (depth >= fillFrom) hints[depth] = depth < fillEnd ? fillSource[depth] : 0;
            // Ahead of the sequence, a search from a hint not known to be
            // right must show that its answer does not depend on where it
            // starts.
            const bool certify = tracer.valid && !tracer.tainted && !tracer.valid[depth];
            if (tracer.queries) tracer.queries->push_back(SearchQuery{*ray, depth, maxDepth, hints[depth], eyeOnAxis});
            if (tracer.index && finiteRay(o, d)) {
                found = searchIndexed(tracer, *ray, o, d, depth, maxDepth, eyeOnAxis, hints, certify);
            } else {
                found = searchLinear(facets, *ray, depth, maxDepth, eyeOnAxis, hints);
                if (certify) tracer.tainted = true;
            }
            if (found.accepted) {
                if (tracer.valid) tracer.valid[depth] = tracer.tainted ? 0 : 1;
                if (tracer.writes && hints == tracer.writesFor) tracer.writes->emplace_back(depth, found.candidate);
            }
        }

        if (found.candidate < 0) {
            const Vec4 p = sphereHit(o, d);
            endSegment(*ray, p.x, p.y, p.z, -1);
            break;
        }
        if (depth >= maxDepth) {
            endSegment(*ray, 0.0, 0.0, -250.0, -2);
            break;
        }
        endSegment(*ray, found.hit.x, found.hit.y, found.hit.z, 0);
        const Vec4& n = facets[static_cast<std::size_t>(found.candidate)].normal;
        double c = dot3(d, n);
        if (c > 1) c = 1;
        if (c < -1) c = -1;
        Vec4 direction;
        std::int32_t nextMaxDepth = maxDepth;
        if (c < 0 && forcedReflections >= 0) {
            direction = refracted(d, n, indexRatio);
        } else {
            const bool exitAllowed = exit.allows(c);
            if (exitAllowed && tracer.forcedReflectionCounter >= forcedReflections) {
                const Vec4 inward{-n.x, -n.y, -n.z, 0.0};
                direction = refracted(d, inward, exit.inverseRatio);  // 1 / indexRatio
                nextMaxDepth = 999;
            } else {
                if (exitAllowed) ++tracer.forcedReflectionCounter;
                direction = reflected(d, n);
                if (forcedReflections < 0) nextMaxDepth = 999;
            }
        }
        // The next segment starts where this one ends (endPoint).
        o = Vec4{found.hit.x, found.hit.y, found.hit.z, 0.0};
        d = direction;
        if (inRun == kRun) {
            if (log) log->insert(log->end(), run, run + kRun);
            else if (spilled == 0) ends->first = run[0];
            spilled += kRun;
            inRun = 0;
        }
        ray = &run[inRun++];
        startSegment(*ray, o, d);
        ++depth;
        maxDepth = nextMaxDepth;
    }
    if (!log) {
        if (spilled == 0) ends->first = run[0];
        ends->last = run[inRun - 1];
        ends->segments = spilled + static_cast<std::size_t>(inRun);
    } else if (spilled == 0) {
        log->insert(log->end(), std::make_reverse_iterator(run + inRun), std::make_reverse_iterator(run));
    } else {
        log->insert(log->end(), run, run + inRun);
        std::reverse(log->begin() + static_cast<std::ptrdiff_t>(firstLogged), log->end());
    }
}

}  // namespace facetgrade::optics
