// The facet index answers every search exactly as the linear scan does,
// also on meshes that make its tree deep and uneven and with facets that it
// cannot bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "optics/facet_walk.hpp"
#include "optics/optics.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::optics::RaySegment;
using facetgrade::optics::SearchMode;

Facet plate(double z, double size, bool up) {
    Facet f;
    f.vertices[0] = Vec4{-size, -size, z, 0};
    f.vertices[1] = up ? Vec4{size, -size, z, 0} : Vec4{-size, size, z, 0};
    f.vertices[2] = up ? Vec4{-size, size, z, 0} : Vec4{size, -size, z, 0};
    f.normal = Vec4{0, 0, up ? 1.0 : -1.0, 0};
    return f;
}

// Plates stacked at geometrically shrinking spacing (a tree that splits one
// plate off at a time), a sliver, and a facet with an infinite corner.
std::vector<Facet> awkwardMesh() {
    std::vector<Facet> facets;
    double z = 0;
    for (int k = 0; k < 300; ++k) {
        facets.push_back(plate(z, 0.2 + 0.15 * (k % 7), k % 2 == 0));  // some plates too small for some rays
        z += std::pow(0.9, k);
    }
    Facet sliver = plate(3.0, 1.0, true);
    sliver.vertices[2] = Vec4{-1.0 + 1e-9, -1.0 + 1e-9, 3.0, 0};
    facets.push_back(sliver);
    Facet far = plate(5.0, 1.0, false);
    far.vertices[1].x = std::numeric_limits<double>::infinity();
    facets.push_back(far);
    return facets;
}

std::vector<RaySegment> trace(SearchMode mode, const std::vector<Facet>& facets, const RaySegment& ray,
                              std::int32_t depth0Hint, std::int32_t maxDepth) {
    facetgrade::optics::FacetIndex index;
    std::vector<RaySegment> log;
    facetgrade::optics::Tracer tracer;
    tracer.facets = &facets;
    tracer.log = &log;
    if (mode == SearchMode::Accelerated) {
        facetgrade::optics::buildFacetIndex(facets, index);
        tracer.index = &index;
    }
    std::int32_t hints[facetgrade::optics::kHintCount] = {};
    for (int k = 0; k < facetgrade::optics::kHintCount; ++k) hints[k] = depth0Hint;
    facetgrade::optics::traceRay(tracer, Vec4{0, 0, 250, 0}, maxDepth, hints, ray, 0, 0.4116835448939579, 0);
    return log;
}

TEST(FacetIndex, SameAnswersAsTheLinearScanOnAnUnevenMesh) {
    const std::vector<Facet> facets = awkwardMesh();
    for (int hint : {0, 17, 150, 299, 300, 301}) {  // 300 and 301 are never hit
        for (double x : {-0.05, -0.3, -0.5, 0.1}) {  // the plates are triangles over x + y <= 0
            for (int maxDepth : {1, 5, 100}) {
                RaySegment ray;
                ray.origin = Vec4{x, -2.6, 250, 0};
                const double len = std::sqrt(0.01 * 0.01 + 1);
                ray.direction = Vec4{0.0, 0.01 / len, -1.0 / len, 0};
                const std::vector<RaySegment> want = trace(SearchMode::Reference, facets, ray, hint, maxDepth);
                const std::vector<RaySegment> got = trace(SearchMode::Accelerated, facets, ray, hint, maxDepth);
                ASSERT_EQ(want.size(), got.size()) << hint << " " << x << " " << maxDepth;
                for (std::size_t r = 0; r < want.size(); ++r) {
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(want[r].end[c], got[r].end[c]);
                    EXPECT_EQ(want[r].endCode, got[r].endCode);
                    EXPECT_EQ(want[r].direction.z, got[r].direction.z);
                }
            }
        }
    }
}

// Facets that no ray can meet, of every kind: repeated corners, corners on a
// line along which the cross product cancels exactly, corners whose
// in-triangle denominator is exactly zero, finite corners whose cross product
// overflows to NaN, and NaN or infinite coordinates on each corner in turn.
std::vector<Facet> unmeetableFacets() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Vec4 a{0.1, -0.2, 2.0, 0}, b{0.7, 0.3, 2.5, 0}, c{-0.4, 0.6, 1.5, 0};
    std::vector<Facet> out;
    const auto add = [&](const Vec4& p, const Vec4& q, const Vec4& r) {
        Facet f;
        f.vertices[0] = p;
        f.vertices[1] = q;
        f.vertices[2] = r;
        f.normal = Vec4{0, 0, 1, 0};
        out.push_back(f);
    };
    add(a, a, a);
    add(a, a, b);
    add(a, b, a);
    add(b, a, a);
    add(Vec4{0, 0, 1, 0}, Vec4{1, 1, 2, 0}, Vec4{2, 2, 3, 0});     // e2 = 2 e1
    add(Vec4{0, 0, 1, 0}, Vec4{0, 0, 2, 0}, Vec4{0, 0, -7, 0});    // along the axis
    add(Vec4{-1, 0, 1, 0}, Vec4{1e-300, 0, 1, 0}, Vec4{0, 1e-300, 1, 0});  // den2 underflows to 0
    add(Vec4{0, 0, 0, 0}, Vec4{1e200, 1e200, 0, 0}, Vec4{1e200, 1e200, 1, 0});  // n.z = inf - inf
    for (int corner = 0; corner < 3; ++corner) {
        for (int axis = 0; axis < 3; ++axis) {
            for (double bad : {nan, inf, -inf}) {
                Vec4 v[3] = {a, b, c};
                double* coords[3] = {&v[corner].x, &v[corner].y, &v[corner].z};
                *coords[axis] = bad;
                add(v[0], v[1], v[2]);
            }
        }
    }
    add(Vec4{inf, 0, 0, 0}, Vec4{inf, 1, 0, 0}, Vec4{0, inf, 1, 0});
    add(Vec4{inf, inf, inf, 0}, Vec4{-inf, -inf, -inf, 0}, Vec4{1, 2, 3, 0});
    add(Vec4{nan, nan, nan, 0}, b, c);
    return out;
}

TEST(FacetIndex, FacetsNoRayCanMeetAreNotTested) {
    // The claim the index relies on, tried directly: no finite ray, however
    // it is aimed, meets any of them.
    const std::vector<Facet> bad = unmeetableFacets();
    std::mt19937_64 bits(5);
    const auto uniform = [&] { return static_cast<double>(bits() >> 11) * 0x1.0p-53 * 2 - 1; };
    for (int k = 0; k < 20000; ++k) {
        RaySegment ray;
        ray.origin = Vec4{3 * uniform(), 3 * uniform(), 3 * uniform(), 0};
        if (k % 4 == 0) ray.origin = Vec4{0.1, -0.2, 2.0 + uniform(), 0};
        Vec4 d{uniform(), uniform(), uniform(), 0};
        if (k % 5 == 0) d = Vec4{0, 0, -1, 0};
        if (k % 7 == 0) d = Vec4{1, 0, 0, 0};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        ray.direction = Vec4{d.x / len, d.y / len, d.z / len, 0};
        for (std::size_t i = 0; i < bad.size(); ++i) {
            Vec4 hit;
            ASSERT_NE(facetgrade::optics::intersectFacet(ray, bad[i], hit), 1) << "facet " << i << ", ray " << k;
        }
    }

    // Interleaved with a mesh, with hints that point at them: the same
    // traces as the linear scan.
    std::vector<Facet> facets;
    for (const Facet& f : awkwardMesh()) {
        facets.push_back(f);
        if (facets.size() % 9 == 0) facets.insert(facets.end(), bad.begin(), bad.end());
    }
    for (int hint : {0, 9, 10, 12, 40, 300}) {
        for (double x : {-0.05, -0.3, 0.1}) {
            RaySegment ray;
            ray.origin = Vec4{x, -2.6, 250, 0};
            const double len = std::sqrt(0.01 * 0.01 + 1);
            ray.direction = Vec4{0.0, 0.01 / len, -1.0 / len, 0};
            const std::vector<RaySegment> want = trace(SearchMode::Reference, facets, ray, hint, 100);
            const std::vector<RaySegment> got = trace(SearchMode::Accelerated, facets, ray, hint, 100);
            ASSERT_EQ(want.size(), got.size()) << hint << " " << x;
            for (std::size_t r = 0; r < want.size(); ++r) {
                for (int c = 0; c < 3; ++c) EXPECT_EQ(want[r].end[c], got[r].end[c]);
                EXPECT_EQ(want[r].endCode, got[r].endCode);
            }
        }
    }

    // 200 000 of them after a mesh: the index is the mesh's own, node for
    // node, so every ray tests exactly the facets it tests without them.
    const std::vector<Facet> mesh = awkwardMesh();
    std::vector<Facet> padded = mesh;
    for (int k = 0; k < 200000; ++k) padded.push_back(bad[static_cast<std::size_t>(k) % bad.size()]);
    facetgrade::optics::FacetIndex plain, withBad;
    facetgrade::optics::buildFacetIndex(mesh, plain);
    facetgrade::optics::buildFacetIndex(padded, withBad);
    EXPECT_EQ(plain.order, withBad.order);
    EXPECT_EQ(plain.unbounded, withBad.unbounded);
    EXPECT_TRUE(plain.unbounded.empty());  // the facet with an infinite corner is left out too
    ASSERT_EQ(plain.boxes.size(), withBad.boxes.size());
    EXPECT_EQ(std::memcmp(plain.boxes.data(), withBad.boxes.data(), plain.boxes.size() * sizeof(double)), 0);
    ASSERT_EQ(plain.nodes.size(), withBad.nodes.size());
    for (std::size_t k = 0; k < plain.nodes.size(); ++k) {
        EXPECT_EQ(plain.nodes[k].first, withBad.nodes[k].first);
        EXPECT_EQ(plain.nodes[k].count, withBad.nodes[k].count);
        EXPECT_EQ(plain.nodes[k].right, withBad.nodes[k].right);
        EXPECT_EQ(std::memcmp(plain.nodes[k].lo, withBad.nodes[k].lo, sizeof plain.nodes[k].lo), 0);
        EXPECT_EQ(std::memcmp(plain.nodes[k].hi, withBad.nodes[k].hi, sizeof plain.nodes[k].hi), 0);
    }
}

void expectSameIndex(const facetgrade::optics::FacetIndex& a, const facetgrade::optics::FacetIndex& b) {
    EXPECT_EQ(a.order, b.order);
    EXPECT_EQ(a.unbounded, b.unbounded);
    ASSERT_EQ(a.boxes.size(), b.boxes.size());
    EXPECT_EQ(std::memcmp(a.boxes.data(), b.boxes.data(), a.boxes.size() * sizeof(double)), 0);
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (std::size_t k = 0; k < a.nodes.size(); ++k) {
        EXPECT_EQ(a.nodes[k].first, b.nodes[k].first);
        EXPECT_EQ(a.nodes[k].count, b.nodes[k].count);
        EXPECT_EQ(a.nodes[k].right, b.nodes[k].right);
        EXPECT_EQ(std::memcmp(a.nodes[k].lo, b.nodes[k].lo, sizeof a.nodes[k].lo), 0) << k;
        EXPECT_EQ(std::memcmp(a.nodes[k].hi, b.nodes[k].hi, sizeof a.nodes[k].hi), 0) << k;
    }
    // The tree the search walks, and the terms of its entries.
    ASSERT_EQ(a.wide.size(), b.wide.size());
    EXPECT_EQ(std::memcmp(a.wide.data(), b.wide.data(), a.wide.size() * sizeof(facetgrade::optics::WideNode)), 0);
    EXPECT_EQ(a.wideFrom, b.wideFrom);
    ASSERT_EQ(a.entryTerms.size(), b.entryTerms.size());
    EXPECT_EQ(std::memcmp(a.entryTerms.data(), b.entryTerms.data(),
                          a.entryTerms.size() * sizeof(facetgrade::optics::FacetTerms)),
              0);
}

void turnAboutX(std::vector<Facet>& facets, double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    for (Facet& f : facets) {
        for (Vec4& v : f.vertices) v = Vec4{v.x, c * v.y - s * v.z, s * v.y + c * v.z, 0};
        f.normal = Vec4{f.normal.x, c * f.normal.y - s * f.normal.z, s * f.normal.y + c * f.normal.z, 0};
    }
}

TEST(FacetIndex, RefittedIndexAnswersAsTheLinearScan) {
    namespace optics = facetgrade::optics;
    // Refitted in the attitude it was built in, the index is the build's,
    // box for box: an inner box as the union of its children is the build's
    // box of all their corners.
    std::vector<Facet> facets = awkwardMesh();
    optics::FacetIndex built, refitted;
    optics::buildFacetIndex(facets, built);
    optics::buildFacetIndex(facets, refitted);
    turnAboutX(facets, 0.3);
    ASSERT_TRUE(optics::refitFacetIndex(facets, refitted));
    facets = awkwardMesh();
    ASSERT_TRUE(optics::refitFacetIndex(facets, refitted));
    expectSameIndex(built, refitted);

    // Turned, with the tree of the first attitude: the linear scan's traces.
    std::vector<Facet> turned = awkwardMesh();
    turnAboutX(turned, 0.02);
    optics::FacetIndex index;
    optics::buildFacetIndex(facets, index);
    ASSERT_TRUE(optics::refitFacetIndex(turned, index));
    for (int hint : {0, 17, 150, 299}) {
        for (double x : {-0.05, -0.3, -0.5, 0.1}) {
            RaySegment ray;
            ray.origin = Vec4{x, -2.6, 250, 0};
            const double len = std::sqrt(0.01 * 0.01 + 1);
            ray.direction = Vec4{0.0, 0.01 / len, -1.0 / len, 0};
            const std::vector<RaySegment> want = trace(SearchMode::Reference, turned, ray, hint, 100);
            std::vector<RaySegment> got;
            optics::Tracer tracer;
            tracer.facets = &turned;
            tracer.index = &index;
            tracer.log = &got;
            std::int32_t hints[optics::kHintCount];
            for (std::int32_t& h : hints) h = hint;
            optics::traceRay(tracer, Vec4{0, 0, 250, 0}, 100, hints, ray, 0, 0.4116835448939579, 0);
            ASSERT_EQ(want.size(), got.size()) << hint << " " << x;
            for (std::size_t r = 0; r < want.size(); ++r) {
                for (int c = 0; c < 3; ++c) EXPECT_EQ(want[r].end[c], got[r].end[c]);
                EXPECT_EQ(want[r].endCode, got[r].endCode);
            }
        }
    }

    // A facet that changes side (met, never met, always tested), or another
    // facet count: the index must be built again, and is left as it was.
    const auto collapse = [](Facet& f) { f.vertices[1] = f.vertices[0]; };
    const auto thin = [](Facet& f) {  // a sliver along the first edge
        const Vec4 e1{f.vertices[1].x - f.vertices[0].x, f.vertices[1].y - f.vertices[0].y, 0, 0};
        f.vertices[2] = Vec4{f.vertices[0].x + e1.x / 2, f.vertices[0].y + e1.y / 2 + 1e-6, f.vertices[0].z, 0};
    };
    for (int change = 0; change < 3; ++change) {
        std::vector<Facet> other = awkwardMesh();
        if (change == 0) collapse(other[5]);
        if (change == 1) thin(other[6]);
        if (change == 2) other.pop_back();
        optics::FacetIndex kept;
        optics::buildFacetIndex(facets, kept);
        EXPECT_FALSE(optics::refitFacetIndex(other, kept)) << change;
        expectSameIndex(built, kept);
    }
}

TEST(FacetIndex, CopyInPartsRefitsAsAWholeCopy) {
    namespace optics = facetgrade::optics;
    // A copy made part by part (the terms' and boxes' room left unset, in
    // any order), refitted to a turned mesh, is the whole copy refitted:
    // every list, the terms and slivers' groups too.
    std::vector<Facet> facets = awkwardMesh();
    for (int k = 0; k < 20; ++k) {  // slivers: small ones boxed, identical twins always tested
        Facet f;
        f.normal = Vec4{0, 0, 1, 0};
        const double x = 0.037 * k, y = 0.029 * k;
        f.vertices[0] = Vec4{x, y, 0.2, 0};
        f.vertices[1] = Vec4{x + 0.005, y, 0.2, 0};
        f.vertices[2] = Vec4{x + 0.0025, y + 1e-7, 0.2, 0};
        facets.push_back(f);
        if (k % 5 == 0) facets.push_back(f);
    }
    std::vector<Facet> turned = facets;
    turnAboutX(turned, 0.02);
    optics::FacetIndex from;
    optics::buildFacetIndex(facets, from);
    ASSERT_FALSE(from.unbounded.empty());
    ASSERT_GT(std::count_if(from.reach.begin(), from.reach.end(), [](double r) { return r > 0; }), 0);
    optics::FacetIndex whole = from;
    ASSERT_TRUE(optics::refitFacetIndex(turned, whole));
    using optics::RefitPart;
    for (const std::vector<RefitPart>& parts :
         {std::vector<RefitPart>{RefitPart::Tree, RefitPart::Terms, RefitPart::EntryBoxes},
          std::vector<RefitPart>{RefitPart::EntryBoxes, RefitPart::Terms, RefitPart::Tree}}) {
        optics::FacetIndex copy;
        for (RefitPart part : parts) optics::copyForRefit(from, copy, part);
        ASSERT_TRUE(optics::refitFacetIndex(turned, copy));
        expectSameIndex(whole, copy);
        ASSERT_EQ(whole.terms.size(), copy.terms.size());
        EXPECT_EQ(std::memcmp(whole.terms.data(), copy.terms.data(), whole.terms.size() * sizeof(optics::FacetTerms)), 0);
        EXPECT_EQ(whole.reach, copy.reach);
        EXPECT_EQ(whole.sliverMembers, copy.sliverMembers);
        EXPECT_EQ(whole.sliverGroupOf, copy.sliverGroupOf);
        ASSERT_EQ(whole.sliverGroups.size(), copy.sliverGroups.size());
        for (std::size_t g = 0; g < whole.sliverGroups.size(); ++g) {
            EXPECT_EQ(whole.sliverGroups[g].first, copy.sliverGroups[g].first);
            EXPECT_EQ(whole.sliverGroups[g].count, copy.sliverGroups[g].count);
        }
        ASSERT_EQ(whole.sliverLanes.size(), copy.sliverLanes.size());
        EXPECT_EQ(std::memcmp(whole.sliverLanes.data(), copy.sliverLanes.data(),
                              whole.sliverLanes.size() * sizeof(facetgrade::optics::FacetLanes)),
                  0);
        EXPECT_EQ(whole.path, copy.path);
    }
    // A mesh the tree no longer fits: the copy is refused as the whole one.
    std::vector<Facet> other = facets;
    other.pop_back();
    optics::FacetIndex copy;
    for (RefitPart part : {RefitPart::Tree, RefitPart::Terms, RefitPart::EntryBoxes}) optics::copyForRefit(from, copy, part);
    EXPECT_FALSE(optics::refitFacetIndex(other, copy));
}

TEST(FacetIndex, PrecomputedTermsMeetAsTheFacet) {
    // The terms taken out of the intersection test give its answers and hit
    // points bit for bit, on met, missed and never-met facets.
    std::vector<Facet> facets = awkwardMesh();
    for (const Facet& f : unmeetableFacets()) facets.push_back(f);
    std::mt19937_64 bits(11);
    const auto uniform = [&] { return static_cast<double>(bits() >> 11) * 0x1.0p-53 * 2 - 1; };
    for (int k = 0; k < 2000; ++k) {
        RaySegment ray;
        ray.origin = Vec4{uniform(), uniform(), 10 * uniform(), 0};
        Vec4 d{0.3 * uniform(), 0.3 * uniform(), k % 2 ? 1.0 : -1.0, 0};
        if (k % 9 == 0) d = Vec4{1, 0, 0, 0};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        ray.direction = Vec4{d.x / len, d.y / len, d.z / len, 0};
        for (std::size_t i = 0; i < facets.size(); ++i) {
            Vec4 want{7, 7, 7, 0}, got{7, 7, 7, 0};
            const int a = facetgrade::optics::intersectFacet(ray, facets[i], want);
            const int b = facetgrade::optics::intersectTerms(ray, facetgrade::optics::facetTerms(facets[i]), got);
            ASSERT_EQ(a, b) << i << " " << k;
            ASSERT_EQ(std::memcmp(&want, &got, sizeof want), 0) << i << " " << k;
        }
    }
}

// Node a of one tree and node b of the other hold the same boxes, entries
// and subtrees.
void expectSameTree(const facetgrade::optics::FacetIndex& x, std::int32_t a,
                    const facetgrade::optics::FacetIndex& y, std::int32_t b) {
    const auto& na = x.nodes[static_cast<std::size_t>(a)];
    const auto& nb = y.nodes[static_cast<std::size_t>(b)];
    ASSERT_EQ(std::memcmp(na.lo, nb.lo, sizeof na.lo), 0);
    ASSERT_EQ(std::memcmp(na.hi, nb.hi, sizeof na.hi), 0);
    ASSERT_EQ(na.count, nb.count);
    if (na.count > 0) {
        ASSERT_EQ(na.first, nb.first);
        return;
    }
    expectSameTree(x, na.first, y, nb.first);
    expectSameTree(x, na.right, y, nb.right);
}

// Wide node a of one index and node b of the other hold the same boxes,
// facet ranges, entries and subtrees.
void expectSameWide(const facetgrade::optics::FacetIndex& x, std::int32_t a,
                    const facetgrade::optics::FacetIndex& y, std::int32_t b) {
    const auto& na = x.wide[static_cast<std::size_t>(a)];
    const auto& nb = y.wide[static_cast<std::size_t>(b)];
    ASSERT_EQ(std::memcmp(na.plane, nb.plane, sizeof na.plane), 0);
    constexpr int kWidth = facetgrade::optics::WideNode::kWidth;
    for (int c = 0; c < kWidth; ++c) {
        const std::int32_t fromA = x.wideFrom[static_cast<std::size_t>(a * kWidth + c)];
        const std::int32_t fromB = y.wideFrom[static_cast<std::size_t>(b * kWidth + c)];
        ASSERT_EQ(fromA == facetgrade::optics::FacetIndex::kNoChild, fromB == facetgrade::optics::FacetIndex::kNoChild);
        if (fromA == facetgrade::optics::FacetIndex::kNoChild) continue;
        ASSERT_EQ(na.leastFacet[c], nb.leastFacet[c]);
        ASSERT_EQ(na.greatestFacet[c], nb.greatestFacet[c]);
        ASSERT_EQ(na.child[c] < 0, nb.child[c] < 0);
        if (na.child[c] < 0) ASSERT_EQ(na.child[c], nb.child[c]);
        else expectSameWide(x, na.child[c], y, nb.child[c]);
    }
}

// A build on several threads against the build on one: the same entries,
// boxes and trees, and every inner node's children after it, as the refit
// needs.
void expectSameBuild(const facetgrade::optics::FacetIndex& one, const facetgrade::optics::FacetIndex& several) {
    EXPECT_EQ(one.order, several.order);
    EXPECT_EQ(one.boxes, several.boxes);
    ASSERT_EQ(one.nodes.size(), several.nodes.size());
    expectSameTree(one, 0, several, 0);
    ASSERT_EQ(one.wide.size(), several.wide.size());
    expectSameWide(one, 0, several, 0);
    // The wide nodes in the same places (their binary nodes are numbered
    // otherwise), and the same terms, bit for bit.
    EXPECT_EQ(std::memcmp(one.wide.data(), several.wide.data(), one.wide.size() * sizeof one.wide[0]), 0);
    ASSERT_EQ(one.wideFrom.size(), several.wideFrom.size());
    for (std::size_t k = 0; k < one.wideFrom.size(); ++k)
        if (one.wideFrom[k] < 0 || several.wideFrom[k] < 0) {
            ASSERT_EQ(one.wideFrom[k], several.wideFrom[k]) << k;
        }
    ASSERT_EQ(one.terms.size(), several.terms.size());
    EXPECT_EQ(std::memcmp(one.terms.data(), several.terms.data(), one.terms.size() * sizeof one.terms[0]), 0);
    ASSERT_EQ(one.entryTerms.size(), several.entryTerms.size());
    EXPECT_EQ(std::memcmp(one.entryTerms.data(), several.entryTerms.data(),
                          one.entryTerms.size() * sizeof one.entryTerms[0]),
              0);
    for (std::size_t k = 0; k < several.nodes.size(); ++k) {
        if (several.nodes[k].count > 0) continue;
        EXPECT_GT(several.nodes[k].first, static_cast<std::int32_t>(k));
        EXPECT_GT(several.nodes[k].right, static_cast<std::int32_t>(k));
    }
}

TEST(FacetIndex, BuiltOnSeveralThreadsTheSameTree) {
    // 7 200 and 20 000 small triangles on a wavy sheet (the setup in runs
    // from 4 096 facets): the halves of the upper nodes are built side by
    // side, also when no thread can be started.
    for (int side : {60, 100}) {
    std::vector<Facet> facets;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const auto z = [](double x, double y) { return 0.1 * std::sin(3 * x) * std::cos(2 * y); };
            const double x0 = i * 0.05, y0 = j * 0.05, x1 = x0 + 0.05, y1 = y0 + 0.05;
            const Vec4 a{x0, y0, z(x0, y0), 0}, b{x1, y0, z(x1, y0), 0}, c{x1, y1, z(x1, y1), 0},
                d{x0, y1, z(x0, y1), 0};
            Facet f;
            f.normal = Vec4{0, 0, 1, 0};
            f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c;
            facets.push_back(f);
            f.vertices[0] = a, f.vertices[1] = c, f.vertices[2] = d;
            facets.push_back(f);
        }
    }
    facetgrade::optics::FacetIndex one;
    facetgrade::optics::buildFacetIndex(facets, one);
    const facetgrade::optics::ThreadStarter none = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    for (int threads : {2, 3, 8}) {
        for (bool starts : {true, false}) {
            facetgrade::optics::FacetIndex several;
            facetgrade::optics::buildFacetIndex(facets, several, threads,
                                                starts ? facetgrade::optics::ThreadStarter{} : none);
            expectSameBuild(one, several);
        }
    }
    }
}

// The sheet's facets in a shuffled order, so that every run of entries a
// shared split bins holds facets of both halves, with a stack of 64 copies
// of one facet (a node whose centres are all alike, split at the middle
// count), slivers and facets left out: built on one thread and on several,
// with and without threads to start, the same facets in the tree and the
// same tree.
TEST(FacetIndex, BuiltOnSeveralThreadsTheSameTreeFromShuffledFacets) {
    std::vector<Facet> facets;
    for (int i = 0; i < 150; ++i) {
        for (int j = 0; j < 150; ++j) {
            const auto z = [](double x, double y) { return 0.1 * std::sin(3 * x) * std::cos(2 * y); };
            const double x0 = i * 0.05, y0 = j * 0.05, x1 = x0 + 0.05, y1 = y0 + 0.05;
            Facet f;
            f.normal = Vec4{0, 0, 1, 0};
            f.vertices[0] = Vec4{x0, y0, z(x0, y0), 0};
            f.vertices[1] = Vec4{x1, y0, z(x1, y0), 0};
            f.vertices[2] = Vec4{x1, y1, z(x1, y1), 0};
            facets.push_back(f);
            f.vertices[1] = Vec4{x0, y1, z(x0, y1), 0};
            facets.push_back(f);
        }
    }
    for (int k = 0; k < 64; ++k) facets.push_back(facets[1234]);
    // Slivers: small ones boxed in the tree, and identical twins always tested.
    for (int k = 0; k < 20; ++k) {
        Facet f;
        f.normal = Vec4{0, 0, 1, 0};
        const double x = 0.37 * k, y = 0.29 * k;
        f.vertices[0] = Vec4{x, y, 0.2, 0};
        f.vertices[1] = Vec4{x + 0.005, y, 0.2, 0};
        f.vertices[2] = Vec4{x + 0.0025, y + 1e-7, 0.2, 0};
        facets.push_back(f);
        if (k % 5 == 0) facets.push_back(f);
    }
    Facet nan = facets[7];
    nan.vertices[2].x = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 5; ++k) facets.push_back(nan);
    std::shuffle(facets.begin(), facets.end(), std::mt19937_64(19));
    facetgrade::optics::FacetIndex one;
    facetgrade::optics::buildFacetIndex(facets, one);
    ASSERT_EQ(one.order.size() + one.unbounded.size(), facets.size() - 5);
    ASSERT_EQ(one.unbounded.size(), 8u);
    ASSERT_GT(std::count_if(one.reach.begin(), one.reach.end(), [](double r) { return r > 0; }), 0);
    std::vector<Facet> turned = facets;
    turnAboutX(turned, 0.02);
    facetgrade::optics::FacetIndex oneTurned = one;
    ASSERT_TRUE(facetgrade::optics::refitFacetIndex(turned, oneTurned));
    const facetgrade::optics::ThreadStarter none = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    int started = 0;
    const facetgrade::optics::ThreadStarter fewer = [&](std::function<void()> job) -> std::thread {
        if (++started > 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(job));
    };
    struct Case {
        int threads;
        const facetgrade::optics::ThreadStarter* start;
    };
    const facetgrade::optics::ThreadStarter any;
    for (const Case& c : {Case{2, &any}, Case{3, &any}, Case{4, &none}, Case{8, &any}, Case{15, &any},
                          Case{15, &fewer}}) {
        started = 0;
        facetgrade::optics::FacetIndex several;
        facetgrade::optics::buildFacetIndex(facets, several, c.threads, *c.start);
        SCOPED_TRACE(c.threads);
        EXPECT_EQ(one.unbounded, several.unbounded);
        EXPECT_EQ(one.reach, several.reach);
        expectSameBuild(one, several);
        // Refitted on as many threads: turned, the boxes of the refit on one
        // thread; turned back, the build's.
        started = 0;
        ASSERT_TRUE(facetgrade::optics::refitFacetIndex(turned, several, c.threads, *c.start));
        expectSameBuild(oneTurned, several);
        started = 0;
        ASSERT_TRUE(facetgrade::optics::refitFacetIndex(facets, several, c.threads, *c.start));
        expectSameBuild(one, several);
        // The tree of the build on one thread (numbered otherwise) refitted
        // on several.
        facetgrade::optics::FacetIndex builtOnOne = one;
        started = 0;
        ASSERT_TRUE(facetgrade::optics::refitFacetIndex(turned, builtOnOne, c.threads, *c.start));
        expectSameBuild(oneTurned, builtOnOne);
    }
}

}  // namespace

// ---- The wide tree and its walk

namespace {

namespace optics = facetgrade::optics;

namespace wide {

const double kMinDistance = double(1.0e-10f);

// Triangles strewn in a cube of side 2 * scale: one in five a sliver (its
// third corner almost on the first edge), one in seven long and thin, and
// with `flat` all of them in one plane of thickness 1e-9 * scale; the cube
// centred on (shift, shift, shift).
std::vector<Facet> soup(int count, std::uint64_t seed, double scale, bool flat, double shift = 0) {
    std::mt19937_64 bits(seed);
    const auto uniform = [&] { return static_cast<double>(bits() >> 11) * 0x1.0p-53 * 2 - 1; };
    std::vector<Facet> out;
    for (int k = 0; k < count; ++k) {
        Facet f;
        const Vec4 c{scale * uniform(), scale * uniform(), flat ? 1e-9 * scale * uniform() : scale * uniform(), 0};
        const double size = scale * (k % 7 == 0 ? 0.5 : 0.08);
        for (Vec4& v : f.vertices)
            v = Vec4{c.x + size * uniform(), c.y + size * uniform(), flat ? c.z : c.z + size * uniform(), 0};
        if (k % 7 == 0) f.vertices[2] = Vec4{c.x + 0.01 * size, c.y - 0.01 * size, c.z, 0};
        if (k % 5 == 0) {
            const double s = 0.3 + 0.4 * (uniform() + 1) / 2;
            const Vec4& a = f.vertices[0];
            const Vec4& b = f.vertices[1];
            f.vertices[2] = Vec4{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y) + 1e-7 * size, a.z + s * (b.z - a.z), 0};
        }
        for (Vec4& v : f.vertices) v = Vec4{v.x + shift, v.y + shift, v.z + shift, 0};
        f.normal = Vec4{0, 0, k % 2 ? 1.0 : -1.0, 0};
        out.push_back(f);
    }
    return out;
}

struct Case {
    std::string name;
    std::vector<Facet> facets;
    double scale;  // of the rays' origins
    double shift = 0;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"uneven", awkwardMesh(), 3.0});
    out.push_back({"soup", soup(3000, 1, 1.0, false), 1.5});
    out.push_back({"huge", soup(2000, 2, 500.0, false), 700.0});  // beyond the search's range, partly
    out.push_back({"far", soup(2000, 5, 1.0, false, 1.0e6), 1.5, 1.0e6});
    out.push_back({"tiny", soup(2000, 3, 1.0e-4, false), 1.5e-4});
    out.push_back({"thin", soup(2000, 4, 1.0, true), 1.5});
    return out;
}

std::vector<RaySegment> rays(int count, std::uint64_t seed, double scale, double shift = 0) {
    std::mt19937_64 bits(seed);
    const auto uniform = [&] { return static_cast<double>(bits() >> 11) * 0x1.0p-53 * 2 - 1; };
    std::vector<RaySegment> out;
    for (int k = 0; k < count; ++k) {
        RaySegment ray;
        ray.origin = Vec4{shift + scale * uniform(), shift + scale * uniform(), shift + scale * uniform(), 0};
        Vec4 d{uniform(), uniform(), uniform(), 0};
        if (k % 8 == 1) d.y = 0;                          // a zero component
        if (k % 16 == 3) d = Vec4{0, 0, k % 32 ? -1.0 : 1.0, 0};  // along an axis
        if (k % 16 == 5) d = Vec4{-0.0, 1, 0, 0};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        ray.direction = Vec4{d.x / len, d.y / len, d.z / len, 0};
        if (k % 10 == 7) ray.direction = Vec4{3 * d.x / len, 3 * d.y / len, 3 * d.z / len, 0};  // not of unit length
        out.push_back(ray);
    }
    return out;
}

// The walk the wide tree replaces: the binary tree, each node's box and
// each entry's box by the plain slab test.
std::vector<optics::SearchHit> binaryWalk(const optics::FacetIndex& index, const RaySegment& ray, std::int32_t s) {
    double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z}, inv[3];
    const double d[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    for (int a = 0; a < 3; ++a) {
        const double da = d[a] == 0 ? std::copysign(1.0e-300, d[a]) : d[a];
        inv[a] = 1.0 / da;
        if (std::isinf(inv[a])) inv[a] = std::copysign(1.0e300, da);
    }
    const auto meets = [&](const double* lo, const double* hi) {
        double tmin = 0.0, tmax = 1.0e308;
        for (int a = 0; a < 3; ++a) {
            const double t0 = (lo[a] - o[a]) * inv[a], t1 = (hi[a] - o[a]) * inv[a];
            tmin = std::max(tmin, std::min(t0, t1));
            tmax = std::min(tmax, std::max(t0, t1));
        }
        return tmin <= tmax;
    };
    std::vector<optics::SearchHit> hits;
    std::vector<std::int32_t> stack;
    if (!index.nodes.empty()) stack.push_back(0);
    while (!stack.empty()) {
        const optics::FacetIndex::Node& node = index.nodes[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        if (!meets(node.lo, node.hi)) continue;
        if (node.count == 0) {
            stack.push_back(node.right);
            stack.push_back(node.first);
            continue;
        }
        for (std::int32_t k = node.first; k < node.first + node.count; ++k) {
            const double* box = &index.boxes[static_cast<std::size_t>(k) * 6];
            if (!meets(box, box + 3)) continue;
            const std::int32_t i = index.order[static_cast<std::size_t>(k)];
            Vec4 hit;
            if (optics::intersectTerms(ray, index.terms[static_cast<std::size_t>(i)], hit) != 1) continue;
            const Vec4 gap{ray.origin.x - hit.x, ray.origin.y - hit.y, ray.origin.z - hit.z, 0};
            const double dist = std::sqrt(gap.x * gap.x + gap.y * gap.y + gap.z * gap.z);
            if (!(dist > kMinDistance && dist < 1000.0)) continue;
            const std::int64_t rank = i >= s ? 2 * std::int64_t(i - s) : 2 * std::int64_t(s - i) + 1;
            hits.push_back(optics::SearchHit{rank, dist, hit});
        }
    }
    return hits;
}

void byRank(std::vector<optics::SearchHit>& hits) {
    std::sort(hits.begin(), hits.end(),
              [](const optics::SearchHit& x, const optics::SearchHit& y) { return x.rank < y.rank; });
}

// The linear search's rules over hits sorted by rank: the first hit nearer
// than every earlier one that is accepted ends it; the rank and hit point of
// its answer (-1: none accepted).
std::pair<std::int64_t, Vec4> scanAnswer(const std::vector<optics::SearchHit>& hits,
                                         const optics::WalkAccept& accept, std::int32_t s) {
    double best = 1000.0;
    for (const optics::SearchHit& h : hits) {
        if (!(h.dist < best)) continue;
        best = h.dist;
        const std::int32_t i = static_cast<std::int32_t>(h.rank % 2 == 0 ? s + h.rank / 2 : s - (h.rank - 1) / 2);
        if (accept(i)) return {h.rank, h.hit};
    }
    return {-1, Vec4{}};
}

const optics::BoxTestPath kPaths[] = {optics::BoxTestPath::Scalar, optics::BoxTestPath::Vector,
                                      optics::BoxTestPath::Avx2};

}  // namespace wide

TEST(FacetIndex, WideWalkFindsTheFacetsOfTheBinaryWalk) {
    // Every facet met in range, with the same distance and hit point, by
    // every way of testing boxes; where only the first in the scan order is
    // asked for, that one among hits that are all real; and where the walk
    // may leave out what cannot decide the scan at depth 0, the same answer.
    for (const wide::Case& c : wide::cases()) {
        optics::FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        ASSERT_FALSE(index.wide.empty()) << c.name;
        int met = 0;
        std::size_t everyHit = 0, scanHits = 0;
        const std::vector<RaySegment> rays = wide::rays(1500, 7, c.scale, c.shift);
        for (std::size_t r = 0; r < rays.size(); ++r) {
            const std::int32_t s = static_cast<std::int32_t>((r * 7919) % c.facets.size());
            std::vector<optics::SearchHit> want = wide::binaryWalk(index, rays[r], s);
            wide::byRank(want);
            met += !want.empty();
            for (optics::BoxTestPath path : wide::kPaths) {
                if (!optics::boxTestPathRuns(path)) continue;
                index.path = path;
                std::vector<optics::SearchHit> all, first, deciding;
                optics::collectHits(index, rays[r], s, false, all);
                optics::collectHits(index, rays[r], s, true, first);
                // At depth 0, on and off the axis: what decides the scan.
                const optics::WalkAccept accept{&c.facets, rays[r], 0, 100, r % 2 == 0};
                optics::collectHits(index, rays[r], s, optics::WalkGoal::ScanAnswer, accept, deciding);
                wide::byRank(all);
                wide::byRank(first);
                wide::byRank(deciding);
                const auto wantAnswer = wide::scanAnswer(want, accept, s);
                const auto gotAnswer = wide::scanAnswer(deciding, accept, s);
                ASSERT_EQ(wantAnswer.first, gotAnswer.first) << c.name << " ray " << r;
                ASSERT_EQ(std::memcmp(&wantAnswer.second, &gotAnswer.second, sizeof(Vec4)), 0);
                everyHit += all.size();
                scanHits += deciding.size();
                ASSERT_EQ(want.size(), all.size()) << c.name << " ray " << r;
                for (std::size_t k = 0; k < want.size(); ++k) {
                    ASSERT_EQ(want[k].rank, all[k].rank) << c.name << " ray " << r;
                    ASSERT_EQ(std::memcmp(&want[k].dist, &all[k].dist, sizeof(double)), 0);
                    ASSERT_EQ(std::memcmp(&want[k].hit, &all[k].hit, sizeof(Vec4)), 0);
                }
                ASSERT_EQ(want.empty(), first.empty()) << c.name << " ray " << r;
                if (want.empty()) continue;
                EXPECT_EQ(want[0].rank, first[0].rank) << c.name << " ray " << r;
                for (const optics::SearchHit& h : first)
                    EXPECT_TRUE(std::any_of(want.begin(), want.end(),
                                            [&](const optics::SearchHit& w) { return w.rank == h.rank; }));
            }
        }
        EXPECT_GT(met, 20) << c.name;  // the rays do meet the mesh
        if (c.name == "soup") {
            EXPECT_LT(scanHits, everyHit);  // and the scan's walk leaves some out
        }
    }
}

TEST(FacetIndex, WideWalkFindsTheBinaryWalksHitsForRaysWithDenormalComponents) {
    // A direction component that is denormal, tiny or zero of either sign
    // makes the box test's inverse huge or replaced: every way of testing
    // boxes still finds every facet met and the least rank.
    const double components[] = {4.9e-324, -2.0e-310, 1.0e-30, -0.0};
    for (const wide::Case& c : wide::cases()) {
        optics::FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        int met = 0;
        std::vector<RaySegment> rays = wide::rays(400, 71, c.scale, c.shift);
        for (std::size_t r = 0; r < rays.size(); ++r) {
            RaySegment& ray = rays[r];
            const double tiny = components[r % 4];
            if (r % 3 == 0) ray.direction.x = tiny;
            if (r % 3 == 1) ray.direction.y = tiny;
            if (r % 3 == 2) ray.direction.z = tiny;
            const std::int32_t s = static_cast<std::int32_t>((r * 104729) % c.facets.size());
            std::vector<optics::SearchHit> want = wide::binaryWalk(index, ray, s);
            wide::byRank(want);
            met += !want.empty();
            for (optics::BoxTestPath path : wide::kPaths) {
                if (!optics::boxTestPathRuns(path)) continue;
                index.path = path;
                std::vector<optics::SearchHit> all, first;
                optics::collectHits(index, ray, s, false, all);
                optics::collectHits(index, ray, s, true, first);
                wide::byRank(all);
                wide::byRank(first);
                ASSERT_EQ(want.size(), all.size()) << c.name << " ray " << r << " path " << static_cast<int>(path);
                for (std::size_t k = 0; k < want.size(); ++k) {
                    ASSERT_EQ(want[k].rank, all[k].rank) << c.name << " ray " << r;
                    ASSERT_EQ(std::memcmp(&want[k].hit, &all[k].hit, sizeof(Vec4)), 0) << c.name << " ray " << r;
                }
                ASSERT_EQ(want.empty(), first.empty()) << c.name << " ray " << r;
                if (!want.empty()) {
                    EXPECT_EQ(want[0].rank, first[0].rank) << c.name << " ray " << r;
                }
            }
        }
        EXPECT_GT(met, 5) << c.name;
    }
}

TEST(FacetIndex, WideBoxesAreTheBinaryBoxesRoundedOutward) {
    // Each child's single-precision box holds its binary box and is the
    // least such box (the next float inward would not hold it), on meshes
    // of every size, about zero and far from it.
    for (const wide::Case& c : wide::cases()) {
        optics::FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        constexpr int kWidth = optics::WideNode::kWidth;
        for (std::size_t w = 0; w < index.wide.size(); ++w) {
            for (int k = 0; k < kWidth; ++k) {
                const std::int32_t from = index.wideFrom[w * kWidth + static_cast<std::size_t>(k)];
                const float* plane[6];
                for (int p = 0; p < 6; ++p) plane[p] = &index.wide[w].plane[p][k];
                if (from == optics::FacetIndex::kNoChild) {
                    for (int a = 0; a < 3; ++a) {
                        ASSERT_EQ(*plane[a], std::numeric_limits<float>::infinity());
                        ASSERT_EQ(*plane[a + 3], -std::numeric_limits<float>::infinity());
                    }
                    continue;
                }
                const double* lo = from >= 0 ? index.nodes[static_cast<std::size_t>(from)].lo
                                             : &index.boxes[static_cast<std::size_t>(-1 - from) * 6];
                const double* hi = from >= 0 ? index.nodes[static_cast<std::size_t>(from)].hi : lo + 3;
                for (int a = 0; a < 3; ++a) {
                    ASSERT_LE(static_cast<double>(*plane[a]), lo[a]) << c.name;
                    ASSERT_GT(static_cast<double>(std::nextafter(*plane[a], std::numeric_limits<float>::infinity())),
                              lo[a])
                        << c.name;
                    ASSERT_GE(static_cast<double>(*plane[a + 3]), hi[a]) << c.name;
                    ASSERT_LT(static_cast<double>(std::nextafter(*plane[a + 3], -std::numeric_limits<float>::infinity())),
                              hi[a])
                        << c.name;
                }
            }
        }
    }
}

TEST(FacetIndex, BoxTestsAgreeOnEveryPath) {
    // The nodes of built trees (with unused children among them) and boxes
    // with infinite planes, against rays of every kind, including rays that
    // start on a plane.
    std::vector<optics::WideNode> nodes;
    for (const wide::Case& c : wide::cases()) {
        optics::FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        nodes.insert(nodes.end(), index.wide.begin(), index.wide.begin() + std::min<std::size_t>(index.wide.size(), 200));
    }
    optics::WideNode open = nodes.front();
    open.plane[0][1] = -std::numeric_limits<float>::infinity();
    open.plane[4][2] = std::numeric_limits<float>::infinity();
    open.plane[2][3] = -std::numeric_limits<float>::infinity();
    open.plane[5][3] = std::numeric_limits<float>::infinity();
    nodes.push_back(open);
    std::vector<RaySegment> rays = wide::rays(400, 9, 2.0);
    for (const RaySegment& r : wide::rays(100, 10, 2.0e5)) rays.push_back(r);
    for (int c = 0; c < optics::WideNode::kWidth; ++c) {
        RaySegment onPlane = rays[static_cast<std::size_t>(c)];
        onPlane.origin.x = static_cast<double>(nodes[1].plane[0][c]);
        rays.push_back(onPlane);
    }
    int meets = 0;
    for (const RaySegment& ray : rays) {
        const optics::BoxRay boxes = optics::boxRay(ray, 1000.0);
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            const unsigned want = optics::meetsBoxes(optics::BoxTestPath::Scalar, boxes, nodes[n]);
            meets += want != 0;
            for (optics::BoxTestPath path : wide::kPaths) {
                if (!optics::boxTestPathRuns(path)) continue;
                ASSERT_EQ(optics::meetsBoxes(path, boxes, nodes[n]), want) << static_cast<int>(path) << " node " << n;
            }
        }
    }
    EXPECT_GT(meets, 1000);
    EXPECT_TRUE(optics::boxTestPathRuns(optics::bestBoxTestPath()));
}

TEST(FacetIndex, BoxTestsGiveEveryChildTheSameEntryOnEveryPath) {
    // The parameter where the ray enters each child's box orders the walk
    // and, on the first segment, lets it pass over boxes beyond an accepted
    // hit: every path must give each child of every node the same bits,
    // whichever lane and half of the node it is in.  Nodes of built trees
    // (unused children among them) against rays from inside and outside
    // the meshes, some along an axis.
    std::vector<optics::WideNode> nodes;
    for (const wide::Case& c : wide::cases()) {
        optics::FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        nodes.insert(nodes.end(), index.wide.begin(), index.wide.begin() + std::min<std::size_t>(index.wide.size(), 100));
    }
    std::vector<RaySegment> rays = wide::rays(300, 23, 2.0);
    for (const RaySegment& r : wide::rays(60, 29, 3.0e4)) rays.push_back(r);
    constexpr int kWidth = optics::WideNode::kWidth;
    int entered = 0;
    for (const RaySegment& ray : rays) {
        const optics::BoxRay boxes = optics::boxRay(ray, 1000.0);
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            double want[kWidth];
            const unsigned met = optics::meetsBoxes(optics::BoxTestPath::Scalar, boxes, nodes[n], want);
            for (int c = 0; c < kWidth; ++c) entered += (met >> c & 1u) && want[c] > 0;
            for (optics::BoxTestPath path : wide::kPaths) {
                if (!optics::boxTestPathRuns(path)) continue;
                double got[kWidth];
                std::fill(got, got + kWidth, std::numeric_limits<double>::quiet_NaN());
                ASSERT_EQ(optics::meetsBoxes(path, boxes, nodes[n], got), met) << static_cast<int>(path);
                for (int c = 0; c < kWidth; ++c)
                    ASSERT_EQ(std::memcmp(&want[c], &got[c], sizeof(double)), 0)
                        << "path " << static_cast<int>(path) << " node " << n << " child " << c;
            }
        }
    }
    EXPECT_GT(entered, 1000);  // boxes entered ahead of the origin, not only those about it
}

TEST(FacetIndex, BoxTestsReportEachChildAtItsOwnBit) {
    // Eight unit boxes in a row along x, 1 apart: rays across the row
    // through the middle of each, either way, and rays along it from
    // between two of them: every path must report child c as bit c,
    // whichever half of the node's lanes it falls in.
    optics::WideNode node{};
    constexpr int kWidth = optics::WideNode::kWidth;
    for (int c = 0; c < kWidth; ++c) {
        node.plane[0][c] = static_cast<float>(2 * c);
        node.plane[3][c] = static_cast<float>(2 * c + 1);
        node.plane[1][c] = node.plane[2][c] = 0.0f;
        node.plane[4][c] = node.plane[5][c] = 1.0f;
        node.child[c] = -1 - c;
    }
    struct Ray {
        Vec4 origin, direction;
        unsigned want;
    };
    std::vector<Ray> cases;
    for (int c = 0; c < kWidth; ++c) {
        cases.push_back({Vec4{2.0 * c + 0.5, -5.0, 0.5, 0.0}, Vec4{0.0, 1.0, 0.0, 0.0}, 1u << c});
        cases.push_back({Vec4{2.0 * c + 0.5, 6.0, 0.5, 0.0}, Vec4{0.0, -1.0, 0.0, 0.0}, 1u << c});
    }
    cases.push_back({Vec4{-1.0, 0.5, 0.5, 0.0}, Vec4{1.0, 0.0, 0.0, 0.0}, 0xffu});
    cases.push_back({Vec4{9.5, 0.5, 0.5, 0.0}, Vec4{-1.0, 0.0, 0.0, 0.0}, 0x1fu});
    cases.push_back({Vec4{9.5, 0.5, 0.5, 0.0}, Vec4{1.0, 0.0, 0.0, 0.0}, 0xe0u});
    cases.push_back({Vec4{5.5, 0.5, 0.5, 0.0}, Vec4{1.0, 0.0, 0.0, 0.0}, 0xf8u});
    cases.push_back({Vec4{100.0, -5.0, 0.5, 0.0}, Vec4{0.0, 1.0, 0.0, 0.0}, 0u});
    for (const Ray& r : cases) {
        RaySegment ray;
        ray.origin = r.origin;
        ray.direction = r.direction;
        const optics::BoxRay boxes = optics::boxRay(ray, 1000.0);
        for (optics::BoxTestPath path : wide::kPaths) {
            if (!optics::boxTestPathRuns(path)) continue;
            EXPECT_EQ(optics::meetsBoxes(path, boxes, node), r.want)
                << "path " << static_cast<int>(path) << " from x " << r.origin.x << " y " << r.origin.y;
        }
    }
}

namespace wide {

// The facet indices under a child of a wide node, ascending.
void facetsUnder(const optics::FacetIndex& index, std::int32_t child, std::vector<std::int32_t>& out) {
    if (child < 0) {
        out.push_back(index.order[static_cast<std::size_t>(-1 - child)]);
        return;
    }
    const std::size_t w = static_cast<std::size_t>(child);
    for (int c = 0; c < optics::WideNode::kWidth; ++c)
        if (index.wideFrom[w * optics::WideNode::kWidth + static_cast<std::size_t>(c)] != optics::FacetIndex::kNoChild)
            facetsUnder(index, index.wide[w].child[c], out);
}

}  // namespace wide

TEST(FacetIndex, WideChildrenKeepTheirFacetsInTwoRuns) {
    // The walk passes over a child by the scan ranks of its two runs of
    // facet indices: every facet under it must lie in one of them, and the
    // gap between them is the widest between its facets.  And the tree has
    // few nodes of one or two children, so the walk is not a binary one.
    for (const wide::Case& c : wide::cases()) {
        optics::FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        constexpr int kWidth = optics::WideNode::kWidth;
        std::size_t sparse = 0;
        for (std::size_t w = 0; w < index.wide.size(); ++w) {
            const optics::WideNode& node = index.wide[w];
            int used = 0;
            for (int k = 0; k < kWidth; ++k) {
                if (index.wideFrom[w * kWidth + static_cast<std::size_t>(k)] == optics::FacetIndex::kNoChild) continue;
                ++used;
                std::vector<std::int32_t> facets;
                wide::facetsUnder(index, node.child[k], facets);
                std::sort(facets.begin(), facets.end());
                ASSERT_FALSE(facets.empty()) << c.name;
                EXPECT_EQ(node.leastFacet[k], facets.front()) << c.name;
                EXPECT_EQ(node.greatestFacet[k], facets.back()) << c.name;
                std::int64_t widest = 0;
                for (std::size_t f = 1; f < facets.size(); ++f)
                    widest = std::max<std::int64_t>(widest, std::int64_t(facets[f]) - facets[f - 1]);
                EXPECT_EQ(std::int64_t(node.secondRunStart[k]) - node.firstRunEnd[k], widest) << c.name;
                for (std::int32_t f : facets)
                    ASSERT_TRUE((f >= node.leastFacet[k] && f <= node.firstRunEnd[k]) ||
                                (f >= node.secondRunStart[k] && f <= node.greatestFacet[k]))
                        << c.name << " facet " << f;
            }
            sparse += used <= 2;
        }
        if (index.order.size() > 100) {
            EXPECT_LT(sparse * 20, index.wide.size()) << c.name;
        }
    }
}

TEST(FacetIndex, CentresSpreadByLessThanTheLeastNormalNumberAreBinned) {
    // 200 unit triangles stacked 1e-310 apart: their centres' spread along
    // z is so small that the number of bins over it overflows, so the
    // binning must not convert an infinite or NaN position to an integer.
    // Every facet is in the tree once, and a ray down through the stack
    // meets every one.
    std::vector<Facet> facets;
    for (int k = 0; k < 200; ++k) {
        const double z = k * 1.0e-310;
        Facet f;
        f.vertices[0] = Vec4{0, 0, z, 0};
        f.vertices[1] = Vec4{1, 0, z, 0};
        f.vertices[2] = Vec4{0, 1, z, 0};
        f.normal = Vec4{0, 0, 1, 0};
        facets.push_back(f);
    }
    optics::FacetIndex index;
    optics::buildFacetIndex(facets, index);
    std::vector<std::int32_t> order = index.order;
    std::sort(order.begin(), order.end());
    ASSERT_EQ(order.size(), facets.size());
    for (std::size_t k = 0; k < order.size(); ++k) ASSERT_EQ(order[k], static_cast<std::int32_t>(k));
    RaySegment ray;
    ray.origin = Vec4{0.25, 0.25, 1, 0};
    ray.direction = Vec4{0, 0, -1, 0};
    std::vector<optics::SearchHit> all;
    optics::collectHits(index, ray, 100, false, all);
    EXPECT_EQ(all.size(), facets.size());
}

TEST(FacetIndex, SearchesThroughTheWideTreeAnswerAsTheLinearScan) {
    // Searches from many hints and depths: at depth > 0 the walk looks for
    // the first hit in the scan order alone.
    for (const wide::Case& c : wide::cases()) {
        optics::FacetIndex index;
        optics::buildFacetIndex(c.facets, index);
        std::vector<RaySegment> log;
        optics::Tracer linear, indexed;
        linear.facets = indexed.facets = &c.facets;
        linear.log = indexed.log = &log;
        indexed.index = &index;
        const std::vector<RaySegment> rays = wide::rays(600, 11, c.scale, c.shift);
        for (std::size_t r = 0; r < rays.size(); ++r) {
            optics::SearchQuery q;
            q.ray = rays[r];
            q.depth = static_cast<std::int32_t>(r % 3);
            q.maxDepth = r % 5 == 0 ? 1 : 100;
            q.hint = static_cast<std::int32_t>((r * 104729) % c.facets.size());
            q.eyeOnAxis = r % 2 == 0;
            ASSERT_EQ(optics::searchFacet(linear, q), optics::searchFacet(indexed, q)) << c.name << " ray " << r;
        }
    }
}

}  // namespace
