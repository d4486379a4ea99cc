// The scan of small meshes gives the linear search's answers: the same
// facet, hit point bits and hint updates on every path, and the same
// certification as the index's walk when tracing ahead, on meshes with
// slivers, identical facets, corners that are not finite, rays through
// edges and corners, both eye positions, and either side of the facet
// count where the scan takes over from the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "facetgrade/generator.hpp"
#include "model/geometry.hpp"
#include "optics/optics.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::optics::FacetIndex;
using facetgrade::optics::FacetScan;
using facetgrade::optics::kHintCount;
using facetgrade::optics::RaySegment;
using facetgrade::optics::Tracer;
using facetgrade::testing::triangle;

std::vector<Facet> generated(const char* shape) {
    facetgrade::generate::StoneParams params;
    EXPECT_TRUE(facetgrade::generate::paramsForShape(shape, params));
    return facetgrade::generate::generateStone(params);
}

struct Random {
    std::mt19937_64 bits;
    explicit Random(std::uint64_t seed) : bits(seed) {}
    double operator()() { return static_cast<double>(bits() >> 11) * 0x1.0p-53 * 2 - 1; }  // [-1, 1)
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(bits() % n); }
};

Vec4 mix(const Vec4& a, const Vec4& b, double t) {
    return Vec4{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z), 0};
}

Vec4 single(double x, double y, double z) {
    return Vec4{facetgrade::model::toSingle(x), facetgrade::model::toSingle(y), facetgrade::model::toSingle(z), 0};
}

// Thin triangles through the stone: three points of a line in single
// precision, and a few barely off it.
std::vector<Facet> slivers(int count, std::uint64_t seed) {
    Random u(seed);
    std::vector<Facet> out;
    for (int k = 0; k < count; ++k) {
        const double p[3] = {2 * u(), 2 * u(), u() - 0.5};
        const double d[3] = {u(), u(), u()};
        const double s1 = 0.1 + std::fabs(u()), s2 = 1.2 + std::fabs(u());
        const double off = k % 3 == 0 ? 1.0e-7 : 0.0;
        out.push_back(triangle(single(p[0], p[1], p[2]),
                               single(p[0] + s1 * d[0], p[1] + s1 * d[1] + off, p[2] + s1 * d[2]),
                               single(p[0] + s2 * d[0], p[1] + s2 * d[1], p[2] + s2 * d[2])));
    }
    return out;
}

// What one trace left: its segments and the hints after it.
struct Traced {
    std::vector<RaySegment> log;
    std::int32_t hints[kHintCount];
    bool tainted = false;
};

void expectSame(const Traced& want, const Traced& got, const std::string& where) {
    ASSERT_EQ(want.log.size(), got.log.size()) << where;
    for (std::size_t k = 0; k < want.log.size(); ++k) {
        EXPECT_EQ(0, std::memcmp(want.log[k].end, got.log[k].end, sizeof want.log[k].end)) << where << " segment " << k;
        EXPECT_EQ(want.log[k].endCode, got.log[k].endCode) << where << " segment " << k;
    }
    EXPECT_EQ(0, std::memcmp(want.hints, got.hints, sizeof want.hints)) << where;
}

// One mesh searched four ways: the linear scan, the index's walk and the
// scan of blocks in both compiled forms.
struct Searches {
    std::vector<Facet> facets;
    FacetIndex index;
    FacetScan scan, baseline;

    explicit Searches(std::vector<Facet> f) : facets(std::move(f)) {
        facetgrade::optics::buildFacetIndex(facets, index);
        facetgrade::optics::buildFacetScan(index, scan);
        facetgrade::optics::buildFacetScan(index, baseline, false);
    }

    // `way`: 0 linear, 1 walk, 2 scan, 3 scan in baseline code.  With
    // `ahead`, every hint is unknown (as tracing ahead of the sequence).
    Traced trace(int way, const Vec4& eye, std::int32_t maxDepth, const std::int32_t* hints, const RaySegment& ray,
                 std::int32_t depth, bool ahead) const {
        Traced out;
        std::memcpy(out.hints, hints, sizeof out.hints);
        Tracer tracer;
        tracer.facets = &facets;
        tracer.log = &out.log;
        if (way >= 1) tracer.index = &index;
        if (way == 2) tracer.scan = &scan;
        if (way == 3) tracer.scan = &baseline;
        std::int8_t valid[kHintCount] = {};
        if (ahead) tracer.valid = valid;
        facetgrade::optics::traceRay(tracer, eye, maxDepth, out.hints, ray, depth, 0.4116835448939579, 0);
        out.tainted = tracer.tainted;
        return out;
    }

    // Every way from the same start gives the same trace; ahead of the
    // sequence the scan certifies as the walk does.
    void check(const Vec4& eye, std::int32_t maxDepth, const std::int32_t* hints, const RaySegment& ray,
               std::int32_t depth, const std::string& where) const {
        const Traced want = trace(0, eye, maxDepth, hints, ray, depth, false);
        for (int way = 1; way <= 3; ++way) expectSame(want, trace(way, eye, maxDepth, hints, ray, depth, false), where);
        const Traced walked = trace(1, eye, maxDepth, hints, ray, depth, true);
        for (int way = 2; way <= 3; ++way) {
            const Traced scanned = trace(way, eye, maxDepth, hints, ray, depth, true);
            expectSame(walked, scanned, where + " ahead");
            EXPECT_EQ(walked.tainted, scanned.tainted) << where << " ahead";
        }
    }
};

// Rays from the eye through points of the stone's facets (inside, on
// edges, at corners) and from points on facets into the stone, from hints
// at either end, in the middle, at random and out of range.
void checkMesh(const Searches& mesh, const std::string& name, std::uint64_t seed) {
    ASSERT_TRUE(mesh.scan.built) << name;
    Random u(seed);
    const std::int32_t n = static_cast<std::int32_t>(mesh.facets.size());
    const Vec4 eyes[2] = {Vec4{0, 0, 250, 0}, Vec4{30, -20, 240, 0}};  // on the axis, off it
    for (int k = 0; k < 60; ++k) {
        const Facet& f = mesh.facets[u.below(mesh.facets.size())];
        Vec4 target;
        switch (k % 4) {
            case 0:
                target = f.vertices[k % 3];
                break;  // a corner
            case 1:
                target = mix(f.vertices[k % 3], f.vertices[(k + 1) % 3], 0.5);
                break;  // an edge
            case 2:
                target = mix(mix(f.vertices[0], f.vertices[1], 0.3), f.vertices[2], 0.2);
                break;
            default:
                target = Vec4{2 * u(), 2 * u(), u(), 0};
                break;
        }
        std::int32_t hints[kHintCount];
        const std::int32_t starts[4] = {0, n - 1, static_cast<std::int32_t>(u.below(static_cast<std::size_t>(n))), -7};
        for (int h = 0; h < kHintCount; ++h) hints[h] = starts[(h + k) % 4];
        const std::string where = name + " ray " + std::to_string(k);
        for (const Vec4& eye : eyes) {
            RaySegment ray;
            ray.origin = eye;
            ray.direction = facetgrade::model::normalize3(facetgrade::model::sub3(target, eye));
            mesh.check(eye, 100, hints, ray, 0, where);
            mesh.check(eye, 1, hints, ray, 0, where + " one segment");
        }
        // From the facet's point into the stone, deeper in a path.
        RaySegment inside;
        inside.origin = target;
        inside.direction = facetgrade::model::normalize3(Vec4{u(), u(), u() - 0.5, 0});
        mesh.check(eyes[0], 100, hints, inside, 3, where + " inside");
    }
    // Rays that miss the stone, where the first segment's search ends on
    // the boxes alone: far beside it, and just outside its corners and the
    // middles of its outline's edges (the boxes are met, no facet is).
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (const Facet& f : mesh.facets)
        for (const Vec4& v : f.vertices)
            if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) {
                lo[0] = std::min(lo[0], v.x), lo[1] = std::min(lo[1], v.y), lo[2] = std::min(lo[2], v.z);
                hi[0] = std::max(hi[0], v.x), hi[1] = std::max(hi[1], v.y), hi[2] = std::max(hi[2], v.z);
            }
    const double grow[] = {1 + 1.0e-12, 1 + 1.0e-6, 1.01, 3};
    for (int k = 0; k < 16; ++k) {
        const double g = grow[k % 4];
        const double x = (k / 4) % 2 == 0 ? hi[0] * g : lo[0] * g;
        const double y = k / 8 == 0 ? hi[1] * g : (k % 2 == 0 ? 0.0 : lo[1] * g);
        std::int32_t hints[kHintCount];
        for (int h = 0; h < kHintCount; ++h) hints[h] = (h + k) % n;
        const Vec4 eye = eyes[k % 2];
        RaySegment ray;
        ray.origin = eye;
        ray.direction = facetgrade::model::normalize3(facetgrade::model::sub3(Vec4{x, y, 0, 0}, eye));
        mesh.check(eye, 100, hints, ray, 0, name + " beside " + std::to_string(k));
    }
}

TEST(FacetScan, AnswersAsTheLinearSearch) {
    const std::vector<Facet> emerald = generated("emerald");
    const std::vector<Facet> princess = generated("princess");
    struct Case {
        const char* name;
        std::vector<Facet> facets;
    };
    std::vector<Case> cases;
    cases.push_back({"emerald", emerald});
    cases.push_back({"princess", princess});
    // Past 64 blocks (the blocks' sets take a second word): just past, and
    // in the middle of the second.
    cases.push_back({"marquise", generated("marquise")});
    cases.push_back({"round", generated("round")});
    {
        // Identical facets, beside each other and far apart.
        std::vector<Facet> f = princess;
        for (std::size_t k = 0; k < princess.size(); k += 3)
            f.insert(f.begin() + static_cast<std::ptrdiff_t>(k), princess[k]);
        f.insert(f.end(), princess.begin(), princess.begin() + 20);
        cases.push_back({"twins", f});
    }
    {
        std::vector<Facet> f = emerald;
        const std::vector<Facet> thin = slivers(60, 5);
        // Every third place while the stone's facets last, then at the end.
        for (std::size_t k = 0; k < thin.size(); ++k)
            f.insert(f.begin() + static_cast<std::ptrdiff_t>(std::min(3 * k, f.size())), thin[k]);
        cases.push_back({"slivers", f});
    }
    {
        std::vector<Facet> f = emerald;
        const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
        f[5].vertices[1].x = nan;
        f[17] = triangle(Vec4{0, 0, inf, 0}, f[17].vertices[1], f[17].vertices[2]);
        f[40].vertices[2] = Vec4{-inf, 1, 0, 0};
        f[63] = triangle(Vec4{nan, nan, nan, 0}, Vec4{nan, nan, nan, 0}, Vec4{nan, nan, nan, 0});
        f.push_back(triangle(Vec4{0, 0, 0, 0}, Vec4{0, 0, 0, 0}, Vec4{0, 0, 0, 0}));  // no area
        cases.push_back({"corners not finite", f});
    }
    {
        // The largest mesh the scan takes (a princess and the emerald with
        // slivers to make up the count).
        std::vector<Facet> f = emerald;
        f.insert(f.end(), princess.begin(), princess.end());
        const std::vector<Facet> thin = slivers(static_cast<int>(facetgrade::optics::kScanMostFacets - f.size()), 9);
        f.insert(f.end(), thin.begin(), thin.end());
        ASSERT_EQ(f.size(), facetgrade::optics::kScanMostFacets);
        cases.push_back({"largest scanned", f});
    }
    std::uint64_t seed = 1;
    for (Case& c : cases) {
        const Searches mesh(c.facets);
        checkMesh(mesh, c.name, seed++);
    }
}

// The hint's own facet, which the tracer tests before any other search:
// rays aimed at its inside, its edges and its corners (where its corner
// tests are left to the divisions), from a point on it (met, but nearer
// than the search's range), and from the far side of its plane (behind),
// each with every hint on that facet.
TEST(FacetScan, HintsFacetAnswersAsTheLinearSearch) {
    const Searches mesh(generated("emerald"));
    const std::int32_t n = static_cast<std::int32_t>(mesh.facets.size());
    const Vec4 eyes[2] = {Vec4{0, 0, 250, 0}, Vec4{30, -20, 240, 0}};
    Random u(77);
    for (std::int32_t i = 0; i < n; i += 3) {
        const Facet& f = mesh.facets[static_cast<std::size_t>(i)];
        const Vec4 centre = mix(mix(f.vertices[0], f.vertices[1], 0.5), f.vertices[2], 1.0 / 3);
        const Vec4 targets[] = {centre, f.vertices[i % 3], mix(f.vertices[0], f.vertices[1], 0.5),
                                mix(f.vertices[1], f.vertices[2], 0.25)};
        std::int32_t hints[kHintCount];
        for (int h = 0; h < kHintCount; ++h) hints[h] = i;
        for (std::size_t t = 0; t < std::size(targets); ++t) {
            const std::string where = "facet " + std::to_string(i) + " target " + std::to_string(t);
            for (const Vec4& eye : eyes) {
                RaySegment ray;
                ray.origin = eye;
                ray.direction = facetgrade::model::normalize3(facetgrade::model::sub3(targets[t], eye));
                mesh.check(eye, 100, hints, ray, 0, where);
                mesh.check(eye, 1, hints, ray, 0, where + " one segment");
            }
            // From the facet's own point, into the stone and out of it.
            const Vec4 d = facetgrade::model::normalize3(Vec4{u(), u(), u(), 0});
            for (double sign : {1.0, -1.0}) {
                RaySegment from;
                from.origin = targets[t];
                from.direction = Vec4{sign * d.x, sign * d.y, sign * d.z, 0};
                mesh.check(eyes[0], 100, hints, from, 3, where + " from it");
            }
            // Towards it from beyond its plane and from in front of it.
            RaySegment back;
            back.origin = mix(centre, targets[t], 2.0);
            back.origin.z += 0.5;
            back.direction = facetgrade::model::normalize3(facetgrade::model::sub3(back.origin, centre));
            mesh.check(eyes[0], 100, hints, back, 2, where + " away");
            back.direction = facetgrade::model::normalize3(facetgrade::model::sub3(centre, back.origin));
            mesh.check(eyes[0], 100, hints, back, 2, where + " towards");
        }
    }
}

// The first segment's scan with its boxes tested first (scanBoxes) finds
// the hits of the scan that tests them as its first step, and says that
// nothing is met only when nothing is.
TEST(FacetScan, BoxesFirstFindWhatTheStepsFind) {
    using facetgrade::optics::ScanCursor;
    using facetgrade::optics::SearchHit;
    const facetgrade::optics::DistanceRange range = facetgrade::optics::distanceRange(double(1.0e-10f), 1000.0);
    auto key = [](const SearchHit& h) {
        std::uint64_t x, y, z;
        std::memcpy(&x, &h.hit.x, sizeof x);
        std::memcpy(&y, &h.hit.y, sizeof y);
        std::memcpy(&z, &h.hit.z, sizeof z);
        return std::make_tuple(h.rank, x, y, z);
    };
    auto everyHit = [&](const FacetScan& scan, const RaySegment& ray, std::int32_t s, ScanCursor& c) {
        std::vector<SearchHit> hits;
        for (std::int64_t next = facetgrade::optics::startScan(scan, ray, s, range, c, hits); next >= 0;)
            next = facetgrade::optics::stepScan(scan, ray, s, range, c, hits);
        std::sort(hits.begin(), hits.end(), [&](const SearchHit& a, const SearchHit& b) { return key(a) < key(b); });
        return hits;
    };
    for (const char* shape : {"emerald", "round"}) {
        const std::vector<Facet> facets = generated(shape);
        FacetIndex index;
        facetgrade::optics::buildFacetIndex(facets, index);
        for (bool avx2 : {true, false}) {
            FacetScan scan;
            facetgrade::optics::buildFacetScan(index, scan, avx2);
            Random u(avx2 ? 5 : 6);
            const std::int32_t n = static_cast<std::int32_t>(facets.size());
            int none = 0, some = 0;
            for (int k = 0; k < 400; ++k) {
                const Facet& f = facets[u.below(facets.size())];
                // Through corners, edges and points of the facets, and past
                // the stone.
                const Vec4 target = k % 3 == 0   ? f.vertices[k % 3]
                                    : k % 3 == 1 ? mix(f.vertices[0], f.vertices[1], 0.5)
                                                 : Vec4{5 * u(), 5 * u(), u(), 0};
                RaySegment ray;
                ray.origin = Vec4{30 * u(), 30 * u(), 240, 0};
                ray.direction = facetgrade::model::normalize3(facetgrade::model::sub3(target, ray.origin));
                const std::int32_t s = static_cast<std::int32_t>(u.below(static_cast<std::size_t>(n)));
                ScanCursor fresh, boxed;
                const std::vector<SearchHit> want = everyHit(scan, ray, s, fresh);
                const bool mayMeet = facetgrade::optics::scanBoxes(scan, ray, boxed);
                const std::string where = std::string(shape) + " ray " + std::to_string(k);
                if (!mayMeet) {
                    EXPECT_TRUE(want.empty()) << where;
                    ++none;
                    continue;
                }
                ++some;
                const std::vector<SearchHit> got = everyHit(scan, ray, s, boxed);
                ASSERT_EQ(want.size(), got.size()) << where;
                for (std::size_t h = 0; h < want.size(); ++h) EXPECT_EQ(key(want[h]), key(got[h])) << where;
            }
            // Both outcomes were put to the test.
            EXPECT_GT(none, 20) << shape;
            EXPECT_GT(some, 200) << shape;
        }
    }
}

// The search below the first segment, firstMetInRange, finds the facet of
// least rank among every facet met in range, with its hit point, on meshes
// whose blocks' boxes are all tested first and on meshes of more groups
// than that, whose groups' boxes are tested only as the search comes to
// them: the round (twelve groups), the emerald with slivers among its
// facets (blocks always tested in groups not yet tested) and the largest
// mesh scanned (sixteen groups, two words of blocks).  Rays from points of
// the facets (as a path's deeper segments start) and from inside the
// stone's box, each from hints across the mesh, in both compiled forms.
TEST(FacetScan, FirstMetIsTheLeastRankMet) {
    namespace optics = facetgrade::optics;
    const optics::DistanceRange range = optics::distanceRange(double(1.0e-10f), 1000.0);
    const std::vector<Facet> emerald = generated("emerald");
    std::vector<Facet> withSlivers = emerald;
    const std::vector<Facet> thin = slivers(60, 5);
    for (std::size_t k = 0; k < thin.size(); ++k)
        withSlivers.insert(withSlivers.begin() + static_cast<std::ptrdiff_t>(std::min(3 * k, withSlivers.size())), thin[k]);
    std::vector<Facet> largest = emerald;
    const std::vector<Facet> princess = generated("princess");
    largest.insert(largest.end(), princess.begin(), princess.end());
    const std::vector<Facet> more = slivers(static_cast<int>(optics::kScanMostFacets - largest.size()), 9);
    largest.insert(largest.end(), more.begin(), more.end());
    struct Case {
        const char* name;
        std::vector<Facet> facets;
        bool byGroups;  // more groups than are all tested first
    };
    const Case cases[] = {{"emerald", emerald, false},
                          {"round", generated("round"), true},
                          {"emerald with slivers", withSlivers, true},
                          {"largest scanned", largest, true}};
    for (const Case& c : cases) {
        FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        const std::int32_t n = static_cast<std::int32_t>(c.facets.size());
        // The least rank met in range, facet by facet.
        auto leastMet = [&](const RaySegment& ray, std::int32_t s, Vec4& hit) {
            std::int32_t best = -1;
            std::int64_t bestRank = 0;
            for (std::int32_t i = 0; i < n; ++i) {
                Vec4 h;
                if (optics::intersectTerms(ray, index.terms[static_cast<std::size_t>(i)], h) != 1) continue;
                const double dist = facetgrade::model::length3(facetgrade::model::sub3(ray.origin, h));
                if (!(dist > range.nearest && dist < range.farthest)) continue;
                const std::int64_t rank = i >= s ? 2 * std::int64_t(i - s) : 2 * std::int64_t(s - i) + 1;
                if (best < 0 || rank < bestRank) best = i, bestRank = rank, hit = h;
            }
            return best;
        };
        for (bool avx2 : {true, false}) {
            FacetScan scan;
            optics::buildFacetScan(index, scan, avx2);
            ASSERT_TRUE(scan.built) << c.name;
            EXPECT_EQ(c.byGroups, scan.boxes.size() > optics::kAllBoxesFirst) << c.name;
            Random u(avx2 ? 21 : 22);
            int met = 0, farFromHint = 0;
            for (int k = 0; k < 300; ++k) {
                const Facet& f = c.facets[u.below(c.facets.size())];
                RaySegment ray;
                ray.origin = k % 2 == 0 ? mix(mix(f.vertices[0], f.vertices[1], 0.5 * std::fabs(u())), f.vertices[2],
                                              0.5 * std::fabs(u()))
                                        : Vec4{2 * u(), 2 * u(), u() - 0.5, 0};
                // Towards a point of another facet (slivers included), or anywhere.
                const Facet& g = c.facets[u.below(c.facets.size())];
                const Vec4 target = k % 3 == 2 ? Vec4{5 * u(), 5 * u(), 3 * u(), 0}
                                               : mix(mix(g.vertices[0], g.vertices[1], 0.3), g.vertices[2], 0.3);
                ray.direction = facetgrade::model::normalize3(facetgrade::model::sub3(target, ray.origin));
                for (const std::int32_t s : {0, n - 1, n / 2, static_cast<std::int32_t>(u.below(static_cast<std::size_t>(n)))}) {
                    Vec4 want, got;
                    const std::int32_t expected = leastMet(ray, s, want);
                    const std::int32_t found = optics::firstMetInRange(scan, ray, s, range, got);
                    const std::string where = std::string(c.name) + (avx2 ? "" : " baseline") + " ray " +
                                              std::to_string(k) + " hint " + std::to_string(s);
                    ASSERT_EQ(expected, found) << where;
                    if (expected < 0) continue;
                    ++met;
                    if (std::abs(expected / 32 - s / 32) > 1) ++farFromHint;
                    EXPECT_EQ(0, std::memcmp(&want.x, &got.x, sizeof want.x)) << where;
                    EXPECT_EQ(0, std::memcmp(&want.y, &got.y, sizeof want.y)) << where;
                    EXPECT_EQ(0, std::memcmp(&want.z, &got.z, sizeof want.z)) << where;
                }
            }
            // Answers in groups beyond the hint's and its neighbours' were asked for.
            EXPECT_GT(met, 400) << c.name;
            if (c.byGroups) {
                EXPECT_GT(farFromHint, 100) << c.name;
            }
        }
    }
}

// The squares of a range compare as the square roots do, at the
// thresholds, next to them and across the doubles between.
TEST(FacetScan, SquaredRangeTestsAsTheDistance) {
    struct Case {
        double nearest, farthest;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case c : {Case{double(1.0e-10f), 1000.0}, Case{0.0, 1.0}, Case{0.3, 7.0}, Case{1.0e-300, 3.0e150}, Case{2.0, 1.0e200}}) {
        const facetgrade::optics::DistanceRange r = facetgrade::optics::distanceRange(c.nearest, c.farthest);
        auto expectSameTest = [&](double q) {
            EXPECT_EQ(std::sqrt(q) > c.nearest, q > r.above) << c.nearest << " " << q;
            EXPECT_EQ(std::sqrt(q) < c.farthest, q < r.below) << c.farthest << " " << q;
        };
        for (double at : {r.above, r.below, c.nearest * c.nearest, c.farthest * c.farthest}) {
            double q = at;
            for (int k = 0; k < 8; ++k) q = std::nextafter(q, -inf);
            for (int k = 0; k < 16 && q >= 0; ++k, q = std::nextafter(q, inf)) expectSameTest(q);
        }
        Random u(11);
        for (int k = 0; k < 2000; ++k) expectSameTest(std::min(c.farthest * c.farthest, 1.0e300) * 2 * std::fabs(u()));
        for (double q : {0.0, inf, std::numeric_limits<double>::quiet_NaN()}) expectSameTest(q);
    }
}

TEST(FacetScan, TakesMeshesUpToItsFacetCount) {
    const std::size_t most = facetgrade::optics::kScanMostFacets;
    const std::vector<Facet> thin = slivers(static_cast<int>(most + 1), 3);
    struct Case {
        std::size_t facets;
        bool scanned;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{most, true}, Case{most + 1, false}}) {
        const std::vector<Facet> f(thin.begin(), thin.begin() + static_cast<std::ptrdiff_t>(c.facets));
        EXPECT_EQ(c.scanned, facetgrade::optics::scansFacets(c.facets)) << c.facets;
        FacetIndex index;
        facetgrade::optics::buildFacetIndex(f, index);
        FacetScan scan;
        facetgrade::optics::buildFacetScan(index, scan);
        EXPECT_EQ(c.scanned, scan.built) << c.facets;
    }
    // A view of a small stone is traced with the scan, a large one without.
    facetgrade::generate::StoneParams fine;
    ASSERT_TRUE(facetgrade::generate::paramsForShape("round", fine));
    fine.subdivision = 2;  // 1 464 facets
    for (const std::vector<Facet>& f : {generated("emerald"), generated("round"), facetgrade::generate::generateStone(fine)}) {
        facetgrade::optics::ViewSetting view;
        facetgrade::optics::ViewTracer tracer(f, view, facetgrade::optics::TraceSettings{});
        facetgrade::optics::prepareView(tracer);
        EXPECT_EQ(facetgrade::optics::scansFacets(f.size()), facetgrade::optics::tracerFor(tracer).scan != nullptr)
            << f.size();
    }
}

}  // namespace
