// The mesh's own geometry: on generated stones of known cut it agrees with
// the grading's measurements and the cut's angles; degenerate meshes are not
// measured; a fine mesh keeps its outlines but no edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "facetgrade/grader.hpp"
#include "facetgrade/stone_geometry.hpp"
#include "facetgrade/generator.hpp"
#include "analysis/stone_analysis.hpp"

namespace {

using namespace facetgrade;

Grading loaded(const generate::StoneParams& p) {
    GradeOptions options;
    options.stage = Stage::Load;
    return gradeMesh(generate::generateStone(p), options);
}

const GeometryTier* tierAt(const std::vector<GeometryTier>& tiers, double angle) {
    for (const GeometryTier& t : tiers)
        if (t.angleMin - 1e-6 <= angle && angle <= t.angleMax + 1e-6) return &t;
    return nullptr;
}

TEST(StoneGeometry, RoundBrilliantAgreesWithTheGradingAndTheCut) {
    generate::StoneParams p;
    p.culetPct = 2.0;
    const Grading g = loaded(p);
    ASSERT_TRUE(g.ok) << g.error;
    const StoneGeometry& s = g.geometry;
    ASSERT_TRUE(s.measured);
    const StoneDescription& d = g.loadedDescription;
    ASSERT_EQ(d.shapeCode, kShapeRound);
    // The grading's percentages are of the equivalent diameter, these of the width.
    const double toWidth = d.equivalentDiameter / s.width;
    EXPECT_NEAR(s.tablePct, d.tablePct * toWidth, 0.05);
    EXPECT_NEAR(s.girdleMaxPct, d.girdleMaxPct * toWidth, 1e-9);
    EXPECT_NEAR(s.girdleMinPct, d.girdleMinPct * toWidth, 1e-9);
    EXPECT_NEAR(s.culetPct, d.culetPct * toWidth, 0.05);
    EXPECT_NEAR(s.width, p.size, 1e-6);

    // 8 crown mains at 34.5 deg, 8 pavilion mains at 40.8 deg, each its own tier.
    const GeometryTier* crown = tierAt(s.crownTiers, p.crownAngle);
    const GeometryTier* pavilion = tierAt(s.pavilionTiers, p.pavilionAngle);
    ASSERT_TRUE(crown && pavilion);
    EXPECT_EQ(crown->facetCount, 8);
    EXPECT_EQ(pavilion->facetCount, 8);
    EXPECT_NEAR(crown->angleMean, p.crownAngle, 1e-6);
    EXPECT_NEAR(pavilion->angleMean, p.pavilionAngle, 1e-6);
    int crownFacets = 0, pavilionFacets = 0;
    for (const GeometryTier& t : s.crownTiers) crownFacets += t.facetCount;
    for (const GeometryTier& t : s.pavilionTiers) pavilionFacets += t.facetCount;
    EXPECT_EQ(crownFacets, 8 + 8 + 16);   // stars, mains, upper halves
    EXPECT_EQ(pavilionFacets, 8 + 16);    // mains, lower halves (the culet is not a tier)
    EXPECT_EQ(s.planeCount, 1 + 32 + p.girdleSegments + 24 + 1);

    // The heights add up, and the crown height follows from the table and the angle.
    EXPECT_NEAR(s.totalDepth, s.crownHeight + (s.girdleTopZ - s.girdleBottomZ) + s.pavilionDepth, 1e-9);
    EXPECT_GT(s.crownHeightPct, 5);
    EXPECT_LT(s.crownHeightPct, 20);
    EXPECT_FALSE(s.faceUpOutline.empty());
    EXPECT_FALSE(s.sideProfile.empty());
    EXPECT_FALSE(s.edges.empty());
}

TEST(StoneGeometry, StraightSidedStoneHasItsTableAndDepth) {
    generate::StoneParams p;
    ASSERT_TRUE(generate::paramsForShape("princess", p));
    const Grading g = loaded(p);
    ASSERT_TRUE(g.ok) << g.error;
    const StoneGeometry& s = g.geometry;
    ASSERT_TRUE(s.measured);
    EXPECT_NEAR(s.tablePct, p.tablePct, 1e-6);
    EXPECT_NEAR(s.totalDepthPct, g.loadedDescription.depthRatio * 100, 1e-9);
    EXPECT_NEAR(s.girdleMaxPct, g.loadedDescription.girdleMaxPct, 1e-9);
    EXPECT_FALSE(s.pavilionTiers.empty());
}

TEST(StoneGeometry, DegenerateMeshesAreNotMeasured) {
    EXPECT_FALSE(measureStoneGeometry({}).measured);
    std::vector<Facet> facets = generate::generateStone(generate::StoneParams{});
    facets[3].vertices[1].x = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(measureStoneGeometry(facets).measured);
    std::vector<Facet> flat(4);  // all corners at the origin
    EXPECT_FALSE(measureStoneGeometry(flat).measured);
}

// A finely tessellated ball, flattened like a scan of a cabochon: every
// triangle its own plane.
std::vector<Facet> ball(int bands, int sectors) {
    const double pi = 3.141592653589793;
    auto point = [&](int i, int j) {
        const double t = pi * i / bands, a = 2 * pi * j / sectors;
        return Vec4{3 * std::sin(t) * std::cos(a), 3 * std::sin(t) * std::sin(a), 2 * std::cos(t), 0};
    };
    std::vector<Facet> out;
    auto add = [&](Vec4 a, Vec4 b, Vec4 c) {
        Facet f;
        f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c;
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        Vec4 n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx, 0};
        const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (len == 0) return;
        f.normal = Vec4{n.x / len, n.y / len, n.z / len, 0};
        out.push_back(f);
    };
    for (int i = 0; i < bands; ++i)
        for (int j = 0; j < sectors; ++j) {
            add(point(i, j), point(i + 1, j), point(i + 1, j + 1));
            add(point(i, j), point(i + 1, j + 1), point(i, j + 1));
        }
    return out;
}

TEST(StoneGeometry, FineMeshKeepsItsOutlinesButDrawsNoEdges) {
    const StoneGeometry s = measureStoneGeometry(ball(100, 120));
    ASSERT_TRUE(s.measured);
    EXPECT_TRUE(s.edges.empty());
    EXPECT_GT(s.faceUpOutline.size(), 100u);
    EXPECT_FALSE(s.sideProfile.empty());
    EXPECT_NEAR(s.totalDepth, 4.0, 1e-9);
    const StoneGeometry coarse = measureStoneGeometry(ball(10, 12));
    EXPECT_FALSE(coarse.edges.empty());
}

// Every value of a geometry as bytes, so that two are compared bit for bit.
std::string bitsOf(const StoneGeometry& g) {
    std::string out;
    const auto put = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(g.measured), put(g.planeCount), put(g.lengthAlongX);
    for (double v : {g.length, g.width, g.topZ, g.bottomZ, g.girdleTopZ, g.girdleBottomZ, g.totalDepth, g.crownHeight,
                     g.pavilionDepth, g.girdleMin, g.girdleMax, g.tableLength, g.tableWidth, g.tableCentre.x,
                     g.tableCentre.y, g.culetSize, g.tablePct, g.totalDepthPct, g.crownHeightPct, g.pavilionDepthPct,
                     g.girdleMinPct, g.girdleMaxPct, g.culetPct})
        put(v);
    for (const auto* tiers : {&g.crownTiers, &g.pavilionTiers}) {
        put(tiers->size());
        for (const GeometryTier& t : *tiers) put(t.angleMean), put(t.angleMin), put(t.angleMax), put(t.facetCount);
    }
    for (const auto* outline : {&g.faceUpOutline, &g.sideProfile}) {
        put(outline->size());
        for (const Point2& q : *outline) put(q.x), put(q.y);
    }
    put(g.edges.size());
    for (const GeometryEdge& e : g.edges)
        for (const Vec4& v : {e.a, e.b, e.normals[0], e.normals[1]}) put(v.x), put(v.y), put(v.z);
    return out;
}

// The planes grown beside the outlines and the girdle (two threads) give
// the geometry of one thread, bit for bit: cut stones, a fine mesh whose
// edges are dropped, a stone with a culet, and meshes that are not measured.
TEST(StoneGeometry, TwoThreadsMeasureWhatOneDoes) {
    const auto stone = [](const char* shape, int subdivision, double culetPct = 0.0) {
        generate::StoneParams p;
        generate::paramsForShape(shape, p);
        p.subdivision = subdivision;
        if (culetPct > 0) p.culetPct = culetPct;
        return generate::generateStone(p);
    };
    std::vector<Facet> withNaN = stone("round", 1);
    withNaN[3].vertices[1].x = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<Facet> facets;
    } cases[] = {
        {"round", stone("round", 1)},
        {"round with a culet", stone("round", 1, 2.0)},
        {"subdivided emerald", stone("emerald", 3)},
        {"subdivided princess", stone("princess", 2)},
        {"fine ball", ball(100, 120)},
        {"corner not a number", withNaN},
        {"all corners at the origin", std::vector<Facet>(4)},
    };
    for (const auto& c : cases) {
        const StoneGeometry one = analysis::measureStoneGeometry(c.facets, 1);
        const StoneGeometry two = analysis::measureStoneGeometry(c.facets, 2);
        EXPECT_EQ(bitsOf(one), bitsOf(two)) << c.name;
        EXPECT_EQ(bitsOf(one), bitsOf(measureStoneGeometry(c.facets))) << c.name;
    }
}

}  // namespace
