// The observation plan: the view lists, the attitude of each view, and the
// per-view state (grid size, tally reset, outline radii).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "model/geometry.hpp"
#include "optics/optics.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::model::StoneModel;
using facetgrade::testing::triangle;
using facetgrade::testing::vec;
namespace optics = facetgrade::optics;
namespace geo = facetgrade::model;

// The box [-hx, hx] x [-hy, hy] x [zLow, zHigh], normals outward.
std::vector<Facet> box(double hx, double hy, double zLow, double zHigh) {
    std::vector<Facet> facets = facetgrade::testing::unitCube();
    geo::transformFacets({2 * hx, 0, 0, 0, 2 * hy, 0, 0, 0, zHigh - zLow, -hx, -hy, zLow}, facets);
    return facets;
}

std::unique_ptr<StoneModel> modelWith(std::vector<Facet> facets, int shapeCode) {
    auto m = std::make_unique<StoneModel>();
    m->facets = std::move(facets);
    m->description.shapeCode = shapeCode;
    return m;
}

void expectSameFacets(const std::vector<Facet>& got, const std::vector<Facet>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t f = 0; f < got.size(); ++f)
        for (int v = 0; v < 3; ++v) {
            EXPECT_EQ(got[f].vertices[v].x, want[f].vertices[v].x) << f << "/" << v;
            EXPECT_EQ(got[f].vertices[v].y, want[f].vertices[v].y) << f << "/" << v;
            EXPECT_EQ(got[f].vertices[v].z, want[f].vertices[v].z) << f << "/" << v;
        }
}

TEST(BuildViewList, ViewsByShapeCode) {
    struct View {
        double azimuth, tilt;
    };
    const std::vector<View> five = {{0, 0}, {0, 15}, {180, 15}, {270, 15}, {90, 15}};
    const std::vector<View> two = {{0, 0}, {0, 15}};
    const struct {
        int shapeCode;
        const std::vector<View>* views;
    } cases[] = {{0, &five}, {1, &two}, {2, &five}, {3, &five}, {4, &two}, {7, &two}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shapeCode);
        auto m = modelWith({}, c.shapeCode);
        m->optics.signedTilt = -3;
        optics::buildViewList(*m);
        EXPECT_EQ(m->optics.signedTilt, 15.0);
        ASSERT_EQ(m->viewCount, c.views->size());
        for (std::size_t i = 0; i < c.views->size(); ++i) {
            EXPECT_EQ(m->views[i].azimuth, (*c.views)[i].azimuth) << i;
            EXPECT_EQ(m->views[i].tilt, (*c.views)[i].tilt) << i;
            EXPECT_EQ(m->views[i].eye.x, 0.0);
            EXPECT_EQ(m->views[i].eye.y, 0.0);
            EXPECT_EQ(m->views[i].eye.z, 250.0);
        }
    }
}

TEST(ApplyView, AttitudeTiltSignAndAxisCodeOfTheFiveViews) {
    const std::vector<Facet> original = {triangle(vec(0.3, 1, 0.2), vec(-1, 0.5, -0.4), vec(0.7, -0.6, 0.9))};
    auto m = modelWith(original, 2);
    optics::buildViewList(*m);
    const double signedTilt[] = {0, 15, -15, 15, -15};
    const int axisCode[] = {0, 0, 0, 1, 1};

    // View 0 rotates nothing.
    optics::applyView(*m, 0);
    expectSameFacets(m->facets, original);
    EXPECT_EQ(m->optics.signedTilt, 0.0);
    EXPECT_EQ(m->optics.viewAxisCode, 0);
    EXPECT_EQ(m->eyePosition.z, 250.0);

    std::vector<Facet> expected = original;
    for (std::uint32_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Undo view i-1, then apply view i, each step skipped at angle 0.
        const facetgrade::ViewSpec& p = m->views[i - 1];
        const facetgrade::ViewSpec& v = m->views[i];
        auto z = [&expected](double a) {
            if (a != 0) geo::rotateFacetsZ(a, expected);
        };
        auto x = [&expected](double a) {
            if (a != 0) geo::rotateFacetsX(a, expected);
        };
        z(p.azimuth);
        x(-p.tilt);
        z(-p.azimuth);
        z(v.azimuth);
        x(v.tilt);
        z(-v.azimuth);
        optics::applyView(*m, i);
        expectSameFacets(m->facets, expected);
        EXPECT_EQ(m->optics.signedTilt, signedTilt[i]);
        EXPECT_EQ(m->optics.viewAxisCode, axisCode[i]);
    }
}

TEST(ApplyView, ViewOneTiltsTheTableTowardsMinusY) {
    // (x, y, z) -> (x, y cos15 + z sin15, -y sin15 + z cos15)
    auto m = modelWith({triangle(vec(0, 1, 0), vec(0, 0, 1), vec(1, 0, 0))}, 1);
    optics::buildViewList(*m);
    optics::applyView(*m, 0);
    optics::applyView(*m, 1);
    const double c = std::cos(15 * geo::kDegToRad), s = std::sin(15 * geo::kDegToRad);
    const Vec4& a = m->facets[0].vertices[0];
    const Vec4& b = m->facets[0].vertices[1];
    EXPECT_NEAR(a.y, c, 1e-15);
    EXPECT_NEAR(a.z, -s, 1e-15);
    EXPECT_NEAR(b.y, s, 1e-15);
    EXPECT_NEAR(b.z, c, 1e-15);
}

TEST(ApplyView, OtherAzimuthsGiveAxisCodeThree) {
    auto m = modelWith({}, 1);
    m->views[0] = facetgrade::ViewSpec{45.0, 10.0, vec(0, 0, 250)};
    optics::applyView(*m, 0);
    EXPECT_EQ(m->optics.viewAxisCode, 3);
    EXPECT_EQ(m->optics.signedTilt, 10.0);
}

TEST(StoneHalfWidth, LargestCoordinateMagnitudeIgnoringZ) {
    const std::vector<Facet> facets = {triangle(vec(-4, 1, 9), vec(3, -3.5, -20), vec(2, 4, 0))};
    EXPECT_EQ(optics::stoneHalfWidth(facets), 4.0);
    EXPECT_EQ(optics::stoneHalfWidth({}), 16777215.0);
}

TEST(PrepareView, SetsTheViewStateAndClearsOnlyItsTallies) {
    auto m = modelWith({triangle(vec(-4, 1, 0.5), vec(3, -3.5, -0.5), vec(2, 4, 0))}, 2);
    optics::buildViewList(*m);
    for (auto* records : {m->entryTallies, m->ringTallies})
        for (int v = 0; v < 6; ++v) {
            records[v].cells[17] = 5;
            records[v].missCount = 9;
            records[v].rayTotal = 3;
        }
    m->optics.mainHints[3] = 8;
    m->optics.sweepHints[0] = 1;
    m->optics.exitShift = 2;
    for (std::uint32_t i = 0; i <= 2; ++i) optics::applyView(*m, i);
    optics::prepareView(*m, 2);

    const auto& o = m->optics;
    EXPECT_EQ(o.gridHalfSize, 4.12);
    EXPECT_EQ(o.gridSize, 200);
    EXPECT_EQ(o.maxTraceDepth, 100);
    EXPECT_EQ(o.gridElevation, 90.0);
    EXPECT_EQ(o.forcedExitReflections, 0);
    EXPECT_EQ(o.exitShift, 0.0);
    EXPECT_EQ(o.spreadBandLimits[0], 1.7999999523162842);
    EXPECT_EQ(o.spreadBandLimits[1], 3.799999952316284);
    EXPECT_EQ(o.spreadBandLimits[2], 5.800000190734863);
    for (double r : o.bandRamps) EXPECT_EQ(r, 3.0);
    EXPECT_EQ(o.mainHints[3], 0);
    EXPECT_EQ(o.legLength, 1);
    EXPECT_EQ(o.stepInLeg, 0);
    EXPECT_EQ(o.pixelI, 100);
    EXPECT_EQ(o.pixelJ, 100);
    EXPECT_EQ(o.turns, 0);
    EXPECT_EQ(o.direction, 0);
    // View 2 has signedTilt -15.
    EXPECT_EQ(o.sinTilt, std::sin(-15 * geo::kDegToRad));
    EXPECT_EQ(o.sinNegTilt, std::sin(15 * geo::kDegToRad));
    EXPECT_EQ(o.cosTilt, std::cos(-15 * geo::kDegToRad));
    EXPECT_EQ(o.cosNegTilt, std::cos(15 * geo::kDegToRad));

    for (auto* records : {m->entryTallies, m->ringTallies})
        for (int v = 0; v < 6; ++v) {
            SCOPED_TRACE(v);
            if (v == 2) {
                for (double c : records[v].cells) EXPECT_EQ(c, 0.0);
                EXPECT_EQ(records[v].rayTotal, 40000u);
                EXPECT_EQ(records[v].missCount, 0u);
            } else {
                EXPECT_EQ(records[v].cells[17], 5.0);
                EXPECT_EQ(records[v].rayTotal, 3u);
                EXPECT_EQ(records[v].missCount, 9u);
            }
        }
}

// The radius of the square prism [-2, 2]^2 along azimuth a.
double squareRadius(double degrees) {
    const double a = degrees * geo::kDegToRad;
    return 2 / std::fmax(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
}

TEST(PrepareView, OutlineRadiiOfASquarePrismInEveryView) {
    // Off-centre in z, so that no sweep direction of the list runs exactly
    // along the diagonal that splits a side face.
    auto m = modelWith(box(2, 2, -1, 0.5), 3);
    optics::buildViewList(*m);
    ASSERT_EQ(m->viewCount, 5u);
    for (std::uint32_t v = 0; v < 5; ++v) {
        SCOPED_TRACE(v);
        optics::applyView(*m, v);
        optics::prepareView(*m, v);
        // The sweep follows the tilted girdle plane, so every view sees the
        // same outline.
        for (int k : {0, 1, 150, 449, 450, 451, 900, 1234, 1800, 2250, 2700, 3333, 3599}) {
            EXPECT_NEAR(m->outlineRadius[static_cast<std::size_t>(k)], squareRadius(k / 10.0), 1e-9) << k;
        }
        EXPECT_NEAR(m->outlineRadius[3600], m->outlineRadius[0], 1e-12);
        EXPECT_TRUE(m->rayLog.empty());
    }
}

}  // namespace
