// Outline calipers: the minimum-area rectangle, the extreme caliper widths
// and the orientation angles over the half-degree sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/stone_analysis.hpp"
#include "analysis_fixtures.hpp"

namespace {

using namespace facetgrade::analysis;
using namespace facetgrade::analysis_fixtures;

// The half-degree sampling can miss the diagonal by up to 0.25 degree.
double sampledBelow(double exact) { return exact * (1 - std::cos(0.25 * kPi / 180)) + 1e-12; }

TEST(MeasureOutline, RectangleTurnedCounterClockwise) {
    struct Case {
        double turnDeg;
        double minAreaAngle;
    };
    // 120 degrees is sampled at 30 with the long side along y: 30 + 90.
    const Case cases[] = {{0, 0}, {30, 30}, {120, 120}, {60.5, 60.5}, {95, 95}};
    for (const Case& c : cases) {
        std::vector<Facet> mesh = box(4, 2, 1);
        facetgrade::model::rotateFacetsZ(c.turnDeg, mesh);
        StoneDescription d;
        const OutlineAngles angles = measureOutline(mesh, d);
        EXPECT_NEAR(d.length, 4.0, 1e-12) << c.turnDeg;
        EXPECT_NEAR(d.width, 2.0, 1e-12) << c.turnDeg;
        EXPECT_NEAR(angles.minAreaAngle, c.minAreaAngle, 1e-12) << c.turnDeg;
        EXPECT_NEAR(angles.minWidthAngle, c.minAreaAngle, 1e-12) << c.turnDeg;
        EXPECT_NEAR(d.minCaliper, 2.0, 1e-12) << c.turnDeg;
        EXPECT_LE(d.maxCaliper, std::sqrt(20.0) + 1e-12) << c.turnDeg;
        EXPECT_GE(d.maxCaliper, std::sqrt(20.0) - sampledBelow(std::sqrt(20.0))) << c.turnDeg;
        // Other fields are not written.
        EXPECT_EQ(d.shapeCode, 0);
        EXPECT_EQ(d.weight, 0.0);
    }
}

TEST(MeasureOutline, AlignedRectangleIsExact) {
    const std::vector<Facet> mesh = box(4, 2, 1);
    StoneDescription d;
    const OutlineAngles angles = measureOutline(mesh, d);
    EXPECT_EQ(d.length, 4.0);
    EXPECT_EQ(d.width, 2.0);
    EXPECT_EQ(d.minCaliper, 2.0);
    EXPECT_EQ(angles.minAreaAngle, 0.0);
    EXPECT_EQ(angles.minWidthAngle, 0.0);
}

TEST(MeasureOutline, SquareKeepsItsOrientationWithoutTheQuarterTurn) {
    const std::vector<Facet> mesh = box(3, 3, 1);
    StoneDescription d;
    const OutlineAngles angles = measureOutline(mesh, d);
    EXPECT_EQ(d.length, 3.0);
    EXPECT_EQ(d.width, 3.0);
    EXPECT_EQ(angles.minAreaAngle, 0.0);
    EXPECT_EQ(angles.minWidthAngle, 0.0);
    EXPECT_NEAR(d.maxCaliper, 3 * std::sqrt(2.0), sampledBelow(3 * std::sqrt(2.0)));
}

TEST(MeasureOutline, PolygonalCircleHasEqualCalipers) {
    const std::vector<Facet> mesh = prism(regularPolygon(360, 2.0), -0.5, 0.5);
    StoneDescription d;
    measureOutline(mesh, d);
    EXPECT_NEAR(d.length, 4.0, 1e-3);
    EXPECT_NEAR(d.width, 4.0, 1e-3);
    EXPECT_NEAR(d.maxCaliper, 4.0, 1e-3);
    EXPECT_NEAR(d.minCaliper, 4.0, 1e-3);
    EXPECT_LE(d.minCaliper, d.width);
    EXPECT_GE(d.maxCaliper, d.length);
}

TEST(MaxCaliperDiameter, LargestSampledExtent) {
    EXPECT_EQ(maxCaliperDiameter({}), 0.0);
    // Three coincident corners: every extent is 0.
    EXPECT_EQ(maxCaliperDiameter({tri(pt(1, 1, 0), pt(1, 1, 0), pt(1, 1, 0))}), 0.0);
    const double diag = std::sqrt(20.0);
    const double rect = maxCaliperDiameter(box(4, 2, 1));
    EXPECT_LE(rect, diag + 1e-12);
    EXPECT_GE(rect, diag - sampledBelow(diag));
    // Only x and y count, not the height.
    EXPECT_EQ(maxCaliperDiameter({tri(pt(0, 0, 0), pt(1, 0, 0), pt(0, 0, 50))}), 1.0);
    // An octagon of corner radius 1 with a corner on the x axis: 2 at orientation 0.
    EXPECT_NEAR(maxCaliperDiameter(prism(regularPolygon(8, 1.0), 0, 0.1)), 2.0, 1e-12);
}

}  // namespace
