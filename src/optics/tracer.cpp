#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "model/geometry.hpp"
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

// intersectFacet with the facet's own terms computed beforehand
// (facetTerms): every value is formed from the same inputs by the same
// operations in the same order, and only the facet's constants are taken
// out of the call, so the answer and the hit point are the same bits.
int intersectTerms(const RaySegment& ray, const FacetTerms& f, Vec4& hit) {
    if (f.flat) return -1;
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

namespace {

Vec4 endPoint(const RaySegment& ray) { return Vec4{ray.end[0], ray.end[1], ray.end[2], 0.0}; }

}  // namespace

RaySegment refractRay(const RaySegment& ray, const Vec4& n, double eta) {
    const Vec4& d = ray.direction;
    const double ci = -dot3(n, d);
    const double k = eta * ci - std::sqrt(1 - eta * eta * (1 - ci * ci));
    RaySegment out;
    out.origin = endPoint(ray);
    out.direction = Vec4{eta * d.x + k * n.x, eta * d.y + k * n.y, eta * d.z + k * n.z, 0.0};
    return out;
}

RaySegment reflectRay(const RaySegment& ray, const Vec4& n) {
    const Vec4& d = ray.direction;
    const double s = 2 * dot3(d, n);
    RaySegment out;
    out.origin = endPoint(ray);
    out.direction = Vec4{d.x - s * n.x, d.y - s * n.y, d.z - s * n.z, 0.0};
    return out;
}

Vec4 hitObservationSphere(const RaySegment& ray) {
    const Vec4& o = ray.origin;
    const Vec4& d = ray.direction;
    const double b = dot3(d, o);
    const double oo = o.x * o.x + o.y * o.y + o.z * o.z;
    const double t = std::sqrt(62500 - oo + b * b) - b;
    return Vec4{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 0.0};
}

namespace {

constexpr double kStartDistance = 1000.0;
const double kMinDistance = double(1.0e-10f);

struct Found {
    int candidate = -1;
    bool accepted = false;
    Vec4 hit;
};

bool accepts(const Facet& f, const RaySegment& ray, std::int32_t depth, std::int32_t maxDepth, bool eyeOnAxis) {
    return depth > 0 || maxDepth == 1 || (eyeOnAxis && f.normal.z > 0) ||
           (!eyeOnAxis && dot3(f.normal, ray.direction) < 0);
}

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

// A ray prepared for box tests.  A direction component of zero is replaced
// by a tiny one of the same sign, so that the slab test needs no special
// case; the boxes are padded far beyond what that changes.
struct BoxRay {
    double o[3];
    double inv[3];
};

BoxRay boxRay(const RaySegment& ray) {
    BoxRay r;
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    for (int a = 0; a < 3; ++a) {
        r.o[a] = o[a];
        const double da = d[a] == 0 ? std::copysign(1.0e-300, d[a]) : d[a];
        double inv = 1.0 / da;
        if (std::isinf(inv)) inv = std::copysign(1.0e300, da);
        r.inv[a] = inv;
    }
    return r;
}

// Whether the ray may meet the box (padded boxes make this conservative).
inline bool rayMeetsBox(const BoxRay& r, const double* lo, const double* hi) {
    double tmin = 0.0, tmax = 1.0e308;
    for (int a = 0; a < 3; ++a) {
        const double t0 = (lo[a] - r.o[a]) * r.inv[a];
        const double t1 = (hi[a] - r.o[a]) * r.inv[a];
        tmin = std::max(tmin, std::min(t0, t1));
        tmax = std::min(tmax, std::max(t0, t1));
    }
    return tmin <= tmax;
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

// The same answer as searchLinear through the facet index: every facet the
// ray meets in range is found, then they are taken in the linear search's
// order with its rules.
Found searchIndexed(Tracer& tracer, const RaySegment& ray, std::int32_t depth, std::int32_t maxDepth,
                    bool eyeOnAxis, std::int32_t* hints, bool certify) {
    const std::vector<Facet>& facets = *tracer.facets;
    const FacetIndex& index = *tracer.index;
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
        if (intersectTerms(ray, index.terms[static_cast<std::size_t>(s)], hit) == 1) {
            const double dist = model::length3(sub3(ray.origin, hit));
            if (dist > kMinDistance && dist < kStartDistance && accepts(f, ray, depth, maxDepth, eyeOnAxis)) {
                hints[depth] = s;
                found.candidate = s;
                found.accepted = true;
                found.hit = hit;
                return found;
            }
        }
    }
    // Collect every facet met in range with its scan rank, hit point and
    // distance; each facet is intersected once (the test is deterministic,
    // so a second call would give the same bits).
    std::vector<SearchHit>& hits = tracer.scratch;
    hits.clear();
    auto consider = [&](std::int32_t i) {
        if (intersectTerms(ray, index.terms[static_cast<std::size_t>(i)], hit) != 1) return;
        const double dist = model::length3(sub3(ray.origin, hit));
        if (dist > kMinDistance && dist < kStartDistance) hits.push_back(SearchHit{scanRank(i, s), dist, hit});
    };
    const BoxRay boxes = boxRay(ray);
    // The tree is at most 48 + 31 levels deep (see the index build), and the
    // walk keeps at most one entry per level plus one.
    std::int32_t stack[128];
    int top = 0;
    if (!index.nodes.empty()) stack[top++] = 0;
    while (top > 0) {
        const FacetIndex::Node& node = index.nodes[static_cast<std::size_t>(stack[--top])];
        if (!rayMeetsBox(boxes, node.lo, node.hi)) continue;
        if (node.count > 0) {
            for (std::int32_t k = node.first; k < node.first + node.count; ++k) {
                const double* box = &index.boxes[static_cast<std::size_t>(k) * 6];
                if (rayMeetsBox(boxes, box, box + 3)) consider(index.order[static_cast<std::size_t>(k)]);
            }
        } else {
            stack[top++] = node.right;
            stack[top++] = node.first;
        }
    }
    // The facets always tested, one of each group of identical facets: the
    // others meet the ray at the same point at the same distance, so in the
    // scan they come after it and never count (the nearest distance so far
    // is then at most theirs); the hit is ranked as the group's first facet
    // in the scan order and carries the group's size for the order check.
    auto considerGroup = [&](const FacetIndex::SliverGroup& g, std::int64_t rank) {
        ++tracer.alwaysTestedRuns;
        const std::int32_t first = index.sliverMembers[static_cast<std::size_t>(g.first)];
        if (intersectTerms(ray, index.terms[static_cast<std::size_t>(first)], hit) != 1) return;
        const double dist = model::length3(sub3(ray.origin, hit));
        if (dist > kMinDistance && dist < kStartDistance) hits.push_back(SearchHit{rank, dist, hit, g.count});
    };
    auto groupRank = [&](const FacetIndex::SliverGroup& g) {
        return firstInScan(&index.sliverMembers[static_cast<std::size_t>(g.first)], g.count, s);
    };
    // Every group at once, four to a test (meetLanes gives intersectTerms's
    // answers and hit points); `keep` picks the groups by their rank.
    auto considerAllGroups = [&](auto keep) {
        const std::size_t groups = index.sliverGroups.size();
        tracer.alwaysTestedRuns += static_cast<std::int64_t>(groups);
        Vec4 laneHits[4];
        for (std::size_t b = 0; b < index.sliverLanes.size(); ++b) {
            unsigned met = meetLanes(index.sliverLanes[b], ray, laneHits);
            for (; met != 0; met &= met - 1) {
                const int l = __builtin_ctz(met);
                const FacetIndex::SliverGroup& g = index.sliverGroups[b * 4 + static_cast<std::size_t>(l)];
                const double dist = model::length3(sub3(ray.origin, laneHits[l]));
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

    if (certify || index.sliverGroups.empty()) {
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

bool finiteRay(const RaySegment& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.origin.z) &&
           std::isfinite(r.direction.x) && std::isfinite(r.direction.y) && std::isfinite(r.direction.z);
}

}  // namespace

std::int32_t searchFacet(Tracer& tracer, const SearchQuery& q) {
    std::int32_t hints[kHintCount] = {};
    hints[q.depth] = q.hint;
    const Found found = tracer.index && finiteRay(q.ray)
                            ? searchIndexed(tracer, q.ray, q.depth, q.maxDepth, q.eyeOnAxis, hints, false)
                            : searchLinear(*tracer.facets, q.ray, q.depth, q.maxDepth, q.eyeOnAxis, hints);
    return found.candidate;
}

void traceRay(Tracer& tracer, const Vec4& eye, std::int32_t maxDepth, std::int32_t* hints, RaySegment ray,
              std::int32_t depth, double indexRatio, std::int32_t forcedReflections) {
    if (depth == 0) tracer.forcedReflectionCounter = 0;
    const bool eyeOnAxis = eye.x == 0 && eye.y == 0;
    const std::vector<Facet>& facets = *tracer.facets;

    Found found;
    if (maxDepth < 900) {
        // Ahead of the sequence, a search from a hint not known to be right
        // must show that its answer does not depend on where it starts.
        const bool certify = tracer.valid && !tracer.tainted && !tracer.valid[depth];
        if (tracer.queries) tracer.queries->push_back(SearchQuery{ray, depth, maxDepth, hints[depth], eyeOnAxis});
        if (tracer.index && finiteRay(ray)) {
            found = searchIndexed(tracer, ray, depth, maxDepth, eyeOnAxis, hints, certify);
        } else {
            found = searchLinear(facets, ray, depth, maxDepth, eyeOnAxis, hints);
            if (certify) tracer.tainted = true;
        }
        if (found.accepted) {
            if (tracer.valid) tracer.valid[depth] = tracer.tainted ? 0 : 1;
            if (tracer.writes && hints == tracer.writesFor) tracer.writes->emplace_back(depth, found.candidate);
        }
    }

    if (found.candidate < 0) {
        const Vec4 p = hitObservationSphere(ray);
        ray.end[0] = p.x;
        ray.end[1] = p.y;
        ray.end[2] = p.z;
        ray.endCode = -1;
    } else {
        ray.end[0] = found.hit.x;
        ray.end[1] = found.hit.y;
        ray.end[2] = found.hit.z;
        if (depth >= maxDepth) {
            ray.end[0] = 0.0;
            ray.end[1] = 0.0;
            ray.end[2] = -250.0;
            ray.endCode = -2;
        } else {
            const Vec4& n = facets[static_cast<std::size_t>(found.candidate)].normal;
            double c = dot3(ray.direction, n);
            if (c > 1) c = 1;
            if (c < -1) c = -1;
            const double theta = std::acos(c);
            const bool exitAllowed = std::asin(indexRatio) > theta;
            if (c < 0 && forcedReflections >= 0) {
                const RaySegment child = refractRay(ray, n, indexRatio);
                traceRay(tracer, eye, maxDepth, hints, child, depth + 1, indexRatio, forcedReflections);
            } else if (exitAllowed && tracer.forcedReflectionCounter >= forcedReflections) {
                const Vec4 inward{-n.x, -n.y, -n.z, 0.0};
                const RaySegment child = refractRay(ray, inward, 1 / indexRatio);
                traceRay(tracer, eye, 999, hints, child, depth + 1, indexRatio, forcedReflections);
            } else {
                if (exitAllowed) ++tracer.forcedReflectionCounter;
                const RaySegment child = reflectRay(ray, n);
                traceRay(tracer, eye, forcedReflections < 0 ? 999 : maxDepth, hints, child, depth + 1, indexRatio,
                         forcedReflections);
            }
        }
    }
    tracer.log->push_back(ray);
}

}  // namespace facetgrade::optics
