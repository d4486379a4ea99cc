// Slivers: triangles whose corners lie on a line up to the rounding of
// single-precision coordinates.  Their in-triangle test is ill-conditioned;
// the index boxes those whose hits it can bound, tests the rest for every
// ray, identical ones once for all, and only as far as the scan can reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "facetgrade/generator.hpp"
#include "model/geometry.hpp"
#include "optics/optics.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::optics::RaySegment;
using facetgrade::testing::triangle;

// (An out-of-line rounding: g++ 12 has been seen to drop inline
// double(float(x)) casts in vectorised loops.)
Vec4 single(double x, double y, double z) {
    return Vec4{facetgrade::model::toSingle(x), facetgrade::model::toSingle(y), facetgrade::model::toSingle(z), 0};
}

struct Random {
    std::mt19937_64 bits;
    explicit Random(std::uint64_t seed) : bits(seed) {}
    double operator()() { return static_cast<double>(bits() >> 11) * 0x1.0p-53 * 2 - 1; }  // [-1, 1)
};

// Three points of a line through the stone's space, in single precision,
// at distances that make edges from a thousandth of a millimetre to two.
std::vector<Facet> distinctSlivers(int count, std::uint64_t seed) {
    Random u(seed);
    std::vector<Facet> out;
    for (int k = 0; k < count; ++k) {
        const double p[3] = {3 * u(), 3 * u(), 1.5 * u() - 1};
        const double d[3] = {u(), u(), u()};
        const double scale = std::pow(10.0, -2 * std::fabs(u()));
        const double s1 = scale * (0.1 + std::fabs(u())), s2 = scale * (1.2 + std::fabs(u()));
        out.push_back(triangle(single(p[0], p[1], p[2]), single(p[0] + s1 * d[0], p[1] + s1 * d[1], p[2] + s1 * d[2]),
                               single(p[0] + s2 * d[0], p[1] + s2 * d[1], p[2] + s2 * d[2])));
    }
    return out;
}

// A polygon of 125 corners over ten points of one line, written as a fan
// from its first corner (as a text mesh's polygons are read): few distinct
// triangles, each many times over.
std::vector<Facet> collinearFans(int polygons, std::uint64_t seed) {
    Random u(seed);
    Vec4 points[10];
    for (int k = 0; k < 10; ++k) points[k] = single(-1.5 + 0.33 * k, -0.8 + 0.27 * k, -1.2 + 0.25 * k);
    std::vector<Facet> out;
    for (int p = 0; p < polygons; ++p) {
        int corner[125];
        for (int& c : corner) c = static_cast<int>((u() + 1) * 5) % 10;
        for (int k = 1; k + 1 < 125; ++k) out.push_back(triangle(points[corner[0]], points[corner[k]], points[corner[k + 1]]));
    }
    return out;
}

facetgrade::optics::FacetIndex indexOf(const std::vector<Facet>& facets) {
    facetgrade::optics::FacetIndex index;
    facetgrade::optics::buildFacetIndex(facets, index);
    return index;
}

// The claim behind a sliver's box, tried as hard as rounding allows: rays
// along the plane's normal onto points of the sliver's own line out to 300
// times its size (where the test's numerators cancel) and rays through
// points scattered about it; every hit the test accepts lies within reach.
TEST(Slivers, AcceptedHitsLieWithinTheReach) {
    std::vector<Facet> slivers = distinctSlivers(3000, 11);
    // A plate far off makes every box small beside the mesh, so that every
    // sliver whose hits can be bounded is boxed.
    slivers.push_back(triangle(Vec4{200, 0, 0, 0}, Vec4{201, 0, 0, 0}, Vec4{200, 1, 0, 0}));
    const facetgrade::optics::FacetIndex index = indexOf(slivers);
    Random u(12);
    int boxed = 0, probes = 0, accepted = 0, outside = 0, farOnUnboxed = 0;
    for (std::size_t i = 0; i + 1 < slivers.size(); ++i) {
        const double reach = index.reach[i];
        const bool isBoxed = reach > 0;
        if (isBoxed) ++boxed;
        const Vec4& a = slivers[i].vertices[0];
        const Vec4 e{slivers[i].vertices[2].x - a.x, slivers[i].vertices[2].y - a.y, slivers[i].vertices[2].z - a.z, 0};
        const double len = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
        const Vec4 e1{slivers[i].vertices[1].x - a.x, slivers[i].vertices[1].y - a.y, slivers[i].vertices[1].z - a.z, 0};
        Vec4 n{e1.y * e.z - e1.z * e.y, e1.z * e.x - e1.x * e.z, e1.x * e.y - e1.y * e.x, 0};  // the plane's normal
        const double nl = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        for (int j = 0; j < 60; ++j) {
            const double along = (j < 40 ? 300 : 3) * u();
            const Vec4 target{a.x + along * e.x + (j < 40 ? 0 : len * u()), a.y + along * e.y + (j < 40 ? 0 : len * u()),
                              a.z + along * e.z + (j < 40 ? 0 : len * u()), 0};
            Vec4 d = j % 5 == 0 ? Vec4{0, 0, -1, 0} : Vec4{n.x / nl, n.y / nl, n.z / nl, 0};
            if (j % 7 == 0) {
                d = Vec4{u(), u(), u(), 0};
                const double dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                d = Vec4{d.x / dl, d.y / dl, d.z / dl, 0};
            }
            RaySegment ray;
            ray.origin = Vec4{target.x - 2 * d.x, target.y - 2 * d.y, target.z - 2 * d.z, 0};
            ray.direction = d;
            Vec4 hit;
            ++probes;
            if (facetgrade::optics::intersectFacet(ray, slivers[i], hit) != 1) continue;
            const double r = std::fmax(std::fabs(hit.x - a.x), std::fmax(std::fabs(hit.y - a.y), std::fabs(hit.z - a.z)));
            if (!isBoxed) {
                if (r > 3 * len) ++farOnUnboxed;
                continue;
            }
            ++accepted;
            if (r > 1.5 * len) ++outside;
            EXPECT_LE(std::fabs(hit.x - a.x), reach) << "sliver " << i;
            EXPECT_LE(std::fabs(hit.y - a.y), reach) << "sliver " << i;
            EXPECT_LE(std::fabs(hit.z - a.z), reach) << "sliver " << i;
        }
    }
    // Both kinds occur among single-precision slivers; the probes meet the
    // boxed ones, never far out, and do find hits accepted far beyond the
    // triangle on slivers left unboxed (which is why those are always tested).
    EXPECT_GT(boxed, 300);
    EXPECT_GT(index.unbounded.size(), 300u);
    EXPECT_GT(accepted, 0) << probes;
    EXPECT_EQ(outside, 0);
    EXPECT_GT(farOnUnboxed, 0);
}

// Traces of pixel-like rays over a stone with slivers among its facets: the
// same segments as the linear scan, and the work on the facets always
// tested stays within one test per group per search.
struct TraceOutcome {
    std::vector<RaySegment> log;
    std::int64_t searches = 0;
    std::int64_t alwaysTested = 0;
};

TraceOutcome traceGrid(const std::vector<Facet>& facets, bool indexed) {
    facetgrade::optics::FacetIndex index;
    TraceOutcome out;
    std::vector<facetgrade::optics::SearchQuery> queries;
    facetgrade::optics::Tracer tracer;
    tracer.facets = &facets;
    tracer.log = &out.log;
    tracer.queries = &queries;
    if (indexed) {
        facetgrade::optics::buildFacetIndex(facets, index);
        tracer.index = &index;
    }
    std::int32_t hints[facetgrade::optics::kHintCount] = {};
    for (int i = 0; i < 14; ++i) {
        for (int j = 0; j < 14; ++j) {
            RaySegment ray;
            ray.origin = Vec4{-3.5 + 0.5 * i, -3.5 + 0.5 * j, 250, 0};
            ray.direction = Vec4{0, 0, -1, 0};
            facetgrade::optics::traceRay(tracer, Vec4{0, 0, 250, 0}, 20, hints, ray, 0, 0.4116835448939579, 0);
        }
    }
    out.searches = static_cast<std::int64_t>(queries.size());
    out.alwaysTested = tracer.alwaysTestedRuns;
    return out;
}

void expectSameTraces(const TraceOutcome& want, const TraceOutcome& got, const char* name) {
    ASSERT_EQ(want.log.size(), got.log.size()) << name;
    for (std::size_t r = 0; r < want.log.size(); ++r) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(want.log[r].end[c], got.log[r].end[c]) << name << " segment " << r;
        ASSERT_EQ(want.log[r].endCode, got.log[r].endCode) << name << " segment " << r;
    }
}

TEST(Slivers, SearchesAnswerAsTheLinearScanWithBoundedWork) {
    facetgrade::generate::StoneParams params;
    ASSERT_TRUE(facetgrade::generate::paramsForShape("round", params));
    const std::vector<Facet> stone = facetgrade::generate::generateStone(params);
    const std::vector<Facet> fans = collinearFans(40, 3);        // 4 920 triangles
    const std::vector<Facet> distinct = distinctSlivers(600, 4);

    struct Case {
        const char* name;
        std::vector<Facet> facets;
    };
    std::vector<Case> cases;
    {
        std::vector<Facet> f = stone;
        f.insert(f.end(), fans.begin(), fans.end());
        cases.push_back({"collinear fans after the stone", f});
    }
    {
        std::vector<Facet> f;
        for (std::size_t k = 0; k < stone.size(); ++k) {
            f.push_back(stone[k]);
            for (std::size_t j = k * fans.size() / stone.size(); j < (k + 1) * fans.size() / stone.size(); ++j)
                f.push_back(fans[j]);
        }
        cases.push_back({"collinear fans among the facets", f});
    }
    {
        std::vector<Facet> f = stone;
        f.insert(f.end(), distinct.begin(), distinct.end());
        cases.push_back({"distinct slivers after the stone", f});
    }
    {
        std::vector<Facet> f = distinct;
        f.insert(f.end(), stone.begin(), stone.end());
        f.insert(f.end(), fans.begin(), fans.begin() + 300);
        cases.push_back({"slivers before and after the stone", f});
    }
    for (const Case& c : cases) {
        const facetgrade::optics::FacetIndex index = indexOf(c.facets);
        const TraceOutcome want = traceGrid(c.facets, false);
        const TraceOutcome got = traceGrid(c.facets, true);
        expectSameTraces(want, got, c.name);
        const auto groups = static_cast<std::int64_t>(index.sliverGroups.size());
        EXPECT_LE(got.alwaysTested, got.searches * groups) << c.name;
    }

    // The fans' 4 920 triangles are a few hundred distinct ones, each
    // tested once per search.
    const facetgrade::optics::FacetIndex fanIndex = indexOf(cases[0].facets);
    EXPECT_GT(fanIndex.unbounded.size(), 1000u);
    EXPECT_LT(fanIndex.sliverGroups.size() * 5, fanIndex.unbounded.size());

    // After the stone, the slivers lie beyond the stone's own facets in the
    // scan from a hint on the stone: a search that ends on one of those
    // tests few of them.  Rays that meet no facet of the stone test them all.
    const TraceOutcome after = traceGrid(cases[2].facets, true);
    const facetgrade::optics::FacetIndex afterIndex = indexOf(cases[2].facets);
    const auto slivers = static_cast<std::int64_t>(afterIndex.unbounded.size());
    EXPECT_LT(after.alwaysTested, after.searches * slivers / 3);
}

// Turned to another attitude, identical facets stay grouped and the refit
// index answers as a fresh one.
TEST(Slivers, RefitKeepsTheGroupsOfAFreshBuild) {
    std::vector<Facet> facets = collinearFans(10, 5);
    const std::vector<Facet> extra = distinctSlivers(200, 6);
    facets.insert(facets.end(), extra.begin(), extra.end());
    facetgrade::optics::FacetIndex index = indexOf(facets);
    const double c = std::cos(0.3), s = std::sin(0.3);
    for (Facet& f : facets) {
        for (Vec4& v : f.vertices) v = Vec4{v.x, c * v.y - s * v.z, s * v.y + c * v.z, 0};
        f.normal = Vec4{f.normal.x, c * f.normal.y - s * f.normal.z, s * f.normal.y + c * f.normal.z, 0};
    }
    if (!facetgrade::optics::refitFacetIndex(facets, index)) facetgrade::optics::buildFacetIndex(facets, index);
    const facetgrade::optics::FacetIndex fresh = indexOf(facets);
    EXPECT_EQ(index.unbounded, fresh.unbounded);
    EXPECT_EQ(index.order, fresh.order);
    EXPECT_EQ(index.sliverMembers, fresh.sliverMembers);
    EXPECT_EQ(index.sliverGroupOf, fresh.sliverGroupOf);
    EXPECT_EQ(index.reach, fresh.reach);
    ASSERT_EQ(index.sliverGroups.size(), fresh.sliverGroups.size());
    for (std::size_t g = 0; g < index.sliverGroups.size(); ++g) {
        EXPECT_EQ(index.sliverGroups[g].first, fresh.sliverGroups[g].first);
        EXPECT_EQ(index.sliverGroups[g].count, fresh.sliverGroups[g].count);
    }
}

}  // namespace

namespace {

// Four lanes at once give intersectTerms's answers and hit points, bit for
// bit, on facets of every kind: ordinary, slivers, edge-on, with corners
// that are not finite, and the zero lanes after the last facet.
TEST(FacetLanes, MeetAsTheFacetTermsDo) {
    std::vector<Facet> facets = distinctSlivers(400, 21);
    Random u(22);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < 400; ++k) {
        const Vec4 a{u(), u(), u(), 0};
        facets.push_back(triangle(a, Vec4{a.x + u(), a.y + u(), a.z, 0}, Vec4{a.x + u(), a.y, a.z + u(), 0}));
    }
    facets.push_back(triangle(Vec4{0, 0, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}));  // met by rays along z only
    facets.push_back(triangle(Vec4{inf, 0, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}));
    facets.push_back(triangle(Vec4{nan, 0, 0, 0}, Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}));
    std::vector<facetgrade::optics::FacetTerms> terms;
    for (const Facet& f : facets) terms.push_back(facetgrade::optics::facetTerms(f));
    std::vector<const facetgrade::optics::FacetTerms*> pointers;
    for (const auto& t : terms) pointers.push_back(&t);
    const std::vector<facetgrade::optics::FacetLanes> lanes = facetgrade::optics::facetLanes(pointers);
    ASSERT_EQ(lanes.size(), (facets.size() + 3) / 4);
    int met = 0;
    for (int r = 0; r < 300; ++r) {
        RaySegment ray;
        ray.origin = Vec4{2 * u(), 2 * u(), 2 * u(), 0};
        Vec4 d = r % 5 == 0 ? Vec4{0, 0, -1, 0} : Vec4{u(), u(), u(), 0};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        ray.direction = Vec4{d.x / len, d.y / len, d.z / len, 0};
        for (std::size_t b = 0; b < lanes.size(); ++b) {
            Vec4 fast[4], plain[4];
            const unsigned gotFast = facetgrade::optics::meetLanes(lanes[b], ray, fast);
            const unsigned gotPlain = facetgrade::optics::meetLanesBaseline(lanes[b], ray, plain);
            for (unsigned l = 0; l < 4; ++l) {
                const std::size_t i = b * 4 + l;
                Vec4 hit;
                const bool want = i < facets.size() && facetgrade::optics::intersectTerms(ray, terms[i], hit) == 1;
                met += want;
                ASSERT_EQ(want, ((gotFast >> l) & 1) != 0) << "facet " << i << ", ray " << r;
                ASSERT_EQ(want, ((gotPlain >> l) & 1) != 0) << "facet " << i << ", ray " << r;
                if (!want) continue;
                for (const Vec4* h : {&fast[l], &plain[l]}) {
                    EXPECT_EQ(std::memcmp(&h->x, &hit.x, sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(&h->y, &hit.y, sizeof(double)), 0);
                    EXPECT_EQ(std::memcmp(&h->z, &hit.z, sizeof(double)), 0);
                }
            }
        }
    }
    EXPECT_GT(met, 300);
}

}  // namespace
