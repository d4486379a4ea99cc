// Measures over facet lists: edges, extreme vertices, spans, areas, distinct
// vertices, culet facets and the in-plane rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "analysis/measures.hpp"
#include "analysis_fixtures.hpp"

namespace {

using namespace facetgrade::analysis;
using namespace facetgrade::analysis_fixtures;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ShortestEdge, TakesTheShortestOfTheThreeSides) {
    struct Case {
        const char* name;
        Facet f;
        double expected;
    };
    const Case cases[] = {
        {"AB shortest", tri(pt(0, 0, 0), pt(3, 0, 0), pt(0, 4, 0)), 3.0},
        {"AC shortest", tri(pt(0, 0, 0), pt(0, 4, 0), pt(3, 0, 0)), 3.0},
        {"BC shortest", tri(pt(0, 4, 0), pt(0, 0, 0), pt(3, 0, 0)), 3.0},
        {"3-D lengths", tri(pt(0, 0, 0), pt(2, 3, 6), pt(10, 0, 0)), 7.0},
        {"coincident A and C", tri(pt(1, 2, 3), pt(4, 6, 3), pt(1, 2, 3)), 0.0},
        {"coincident B and C", tri(pt(1, 2, 3), pt(4, 6, 3), pt(4, 6, 3)), 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(shortestEdge(c.f), c.expected) << c.name;
}

// The w component marks which vertex a query returned.
Vec4 tagged(double x, double y, double z, double tag) { return Vec4{x, y, z, tag}; }

TEST(ExtremeVertices, FirstVisitedOfEqualExtremesWins) {
    // A horizontal top facet first (A tagged 1), then a second facet whose
    // corners reach the same top height and the same x, y extremes.
    const std::vector<Facet> list = {
        triWithNormal(tagged(0, 0, 5, 1), tagged(2, 0, 5, 2), tagged(0, 3, 5, 3), pt(0, 0, 1)),
        triWithNormal(tagged(2, 3, 5, 4), tagged(0, 0, -1, 5), tagged(2, 0, -1, 6), pt(1, 0, 0)),
    };
    struct Case {
        const char* name;
        std::function<Vec4(const std::vector<Facet>&)> query;
        double tag;
    };
    const Case cases[] = {
        {"highest", highestVertex, 1}, {"lowest", lowestVertex, 5}, {"minX", minXVertex, 1},
        {"maxX", maxXVertex, 2},       {"minY", minYVertex, 1},     {"maxY", maxYVertex, 3},
    };
    for (const Case& c : cases) {
        const Vec4 v = c.query(list);
        EXPECT_EQ(v.w, c.tag) << c.name;
    }
    const Vec4 top = highestVertex(list);
    EXPECT_EQ(top.x, 0.0);
    EXPECT_EQ(top.y, 0.0);
    EXPECT_EQ(top.z, 5.0);
}

TEST(ExtremeVertices, NothingWithinTheBoundGivesTheZeroVertex) {
    const std::vector<Facet> empty;
    // Every coordinate beyond 16777215 on the side the query looks for.
    const std::vector<Facet> far = {tri(tagged(2e7, 2e7, 2e7, 7), tagged(3e7, 2e7, 2e7, 7), tagged(2e7, 3e7, 2e7, 7))};
    const std::vector<Facet> farDown = {
        tri(tagged(-2e7, -2e7, -2e7, 7), tagged(-3e7, -2e7, -2e7, 7), tagged(-2e7, -3e7, -2e7, 7))};
    struct Case {
        const char* name;
        std::function<Vec4(const std::vector<Facet>&)> query;
        const std::vector<Facet>* list;
    };
    const Case cases[] = {
        {"lowest of empty", lowestVertex, &empty},   {"highest of empty", highestVertex, &empty},
        {"minX of empty", minXVertex, &empty},       {"maxY of empty", maxYVertex, &empty},
        {"lowest above bound", lowestVertex, &far},  {"minX above bound", minXVertex, &far},
        {"minY above bound", minYVertex, &far},      {"highest below bound", highestVertex, &farDown},
        {"maxX below bound", maxXVertex, &farDown},  {"maxY below bound", maxYVertex, &farDown},
    };
    for (const Case& c : cases) {
        const Vec4 v = c.query(*c.list);
        EXPECT_EQ(v.x, 0.0) << c.name;
        EXPECT_EQ(v.y, 0.0) << c.name;
        EXPECT_EQ(v.z, 0.0) << c.name;
        EXPECT_EQ(v.w, 0.0) << c.name;
    }
}

TEST(ZSpan, SpanOfTheVertexHeights) {
    EXPECT_EQ(zSpan({}), -33554430.0);
    EXPECT_EQ(zSpan({tri(pt(0, 0, -1.5), pt(1, 0, 2), pt(0, 1, 0.25))}), 3.5);
    EXPECT_EQ(zSpan({tri(pt(0, 0, 2), pt(1, 0, 2), pt(0, 1, 2))}), 0.0);
}

TEST(SurfaceArea, SumsTheTriangleAreas) {
    EXPECT_EQ(surfaceArea({}), 0.0);
    const std::vector<Facet> two = {tri(pt(0, 0, 0), pt(1, 0, 0), pt(0, 1, 0)),
                                    tri(pt(0, 0, 0), pt(0, 0, 2), pt(0, 3, 0))};  // 0.5 + 3
    EXPECT_DOUBLE_EQ(surfaceArea(two), 3.5);
}

TEST(FaceUpArea, CountsOnlyFacetsWithPositiveNormalZ) {
    const Vec4 a = pt(0, 0, 0), b = pt(2, 0, 1), c = pt(0, 3, 2);  // projected area 3
    struct Case {
        const char* name;
        double normalZ;
        double expected;
    };
    const Case cases[] = {
        {"up", 0.5, 3.0},
        {"barely up", std::numeric_limits<double>::denorm_min(), 3.0},
        {"exactly 0", 0.0, 0.0},
        {"minus 0", -0.0, 0.0},
        {"down", -0.5, 0.0},
        {"NaN", kNaN, 0.0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(faceUpArea({triWithNormal(a, b, c, pt(0, 0, k.normalZ))}), k.expected) << k.name;
    }
    EXPECT_EQ(faceUpArea({}), 0.0);
    // The projected area does not depend on the winding of the corners.
    EXPECT_EQ(faceUpArea({triWithNormal(a, c, b, pt(0, 0, 1))}), 3.0);
}

TEST(UniqueVertices, ExactlyEqualCoordinatesAreOneVertex) {
    const Vec4 p = pt(0, 0, 0), q = pt(1, 0, 0), r = pt(0, 1, 0), s = pt(1, 1, 0);
    struct Case {
        const char* name;
        std::vector<Facet> facets;
        std::size_t expected;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"one facet", {tri(p, q, r)}, 3},
        {"two facets sharing an edge", {tri(p, q, s), tri(p, s, r)}, 4},
        {"the same facet twice", {tri(p, q, r), tri(r, p, q)}, 3},
        {"a degenerate facet", {tri(p, p, p)}, 1},
        {"-0 and +0 are the same", {tri(pt(-0.0, 0, 0), q, r), tri(p, q, r)}, 3},
        {"w is not compared", {tri(Vec4{0, 0, 0, 1}, q, r), tri(p, q, r)}, 3},
        {"a last-bit difference is a new vertex", {tri(p, q, r), tri(pt(std::nextafter(0.0, 1.0), 0, 0), q, r)}, 4},
        // A NaN coordinate equals nothing, so every such vertex stays.
        {"NaN vertices", {tri(pt(kNaN, 0, 0), pt(kNaN, 0, 0), pt(0, kNaN, 0)), tri(pt(kNaN, 0, 0), q, r)}, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(uniqueVertices(c.facets).size(), c.expected) << c.name;
}

TEST(SelectCuletFacets, InclusiveLimitInListOrderUpToCapacity) {
    const double limit = double(-0.996195f);
    auto facetWithZ = [](double nz, double tag) {
        return triWithNormal(tagged(0, 0, 0, tag), pt(1, 0, 0), pt(0, 1, 0), pt(0, 0, nz));
    };
    const std::vector<Facet> mixed = {
        facetWithZ(limit, 1), facetWithZ(std::nextafter(limit, 0.0), 2), facetWithZ(-1.0, 3),
        facetWithZ(-0.996195, 4),  // the double constant lies above the single-precision limit
        facetWithZ(kNaN, 5),       facetWithZ(1.0, 6),
    };
    const std::vector<Facet> got = selectCuletFacets(mixed, 100);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].vertices[0].w, 1);
    EXPECT_EQ(got[1].vertices[0].w, 3);

    std::vector<Facet> many;
    for (int i = 0; i < 60; ++i) many.push_back(facetWithZ(-1.0, i));
    const std::vector<Facet> capped = selectCuletFacets(many, 50);
    ASSERT_EQ(capped.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(capped[i].vertices[0].w, i);
    EXPECT_TRUE(selectCuletFacets(many, 0).empty());
}

TEST(RotatePoints2D, PositiveAngleTurnsClockwiseSeenFromAbove) {
    std::vector<Vec4> points = {Vec4{1, 0, 5, 7}, Vec4{0, 2, -1, 0}};
    rotatePoints2D(90, points);
    EXPECT_NEAR(points[0].x, 0.0, 1e-15);
    EXPECT_EQ(points[0].y, -1.0);
    EXPECT_EQ(points[0].z, 5.0);
    EXPECT_EQ(points[0].w, 7.0);
    EXPECT_EQ(points[1].x, 2.0);
    EXPECT_NEAR(points[1].y, 0.0, 1e-15);
    EXPECT_EQ(points[1].z, -1.0);

    std::vector<Vec4> p = {Vec4{2, 1, 0, 0}};
    rotatePoints2D(30, p);
    const double a = 30 * 0.017453292519943295;
    EXPECT_EQ(p[0].x, 2 * std::cos(a) + 1 * std::sin(a));
    EXPECT_EQ(p[0].y, 1 * std::cos(a) - 2 * std::sin(a));
}

}  // namespace
