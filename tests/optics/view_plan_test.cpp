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
    // Assumes a cube with corners at 0 and 1. The first nine numbers scale along the diagonal and
    // the last three shift: box(2, 2, -1, 0.5) maps z = 0 to -1 and z = 1 to 1.5 - 1 = 0.5. Keep
    // hx, hy and zHigh - zLow positive, since a negative factor would mirror the mesh and upset
    // the outward normals.
    std::vector<Facet> facets = facetgrade::testing::unitCube();
    geo::transformFacets({2 * hx, 0, 0, 0, 2 * hy, 0, 0, 0, zHigh - zLow, -hx, -hy, zLow}, facets);
    return facets;
}

// The facets must already stand in the attitude of view v. Nothing is turned here, so the caller
// runs turnToView first.
std::unique_ptr<optics::ViewTracer> preparedView(const std::vector<Facet>& facets, const optics::ViewPlan& plan,
                                               std::uint32_t v) {
    auto t = std::make_unique<optics::ViewTracer>(facets, optics::viewSetting(plan, v), optics::TraceSettings{});
    optics::prepareView(*t);
    return t;
}

// Compares corners exactly, with no tolerance, and leaves normals to the caller. A size mismatch
// ends this helper before it indexes past the shorter list, but the calling test carries on.
void expectSameFacets(const std::vector<Facet>& got, const std::vector<Facet>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t f = 0; f < got.size(); ++f)
        for (int v = 0; v < 3; ++v) {
            EXPECT_EQ(got[f].vertices[v].x, want[f].vertices[v].x) << f << "/" << v;
            EXPECT_EQ(got[f].vertices[v].y, want[f].vertices[v].y) << f << "/" << v;
            EXPECT_EQ(got[f].vertices[v].z, want[f].vertices[v].z) << f << "/" << v;
        }
}

TEST(PlanViews, ViewsByShapeCode) {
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
        const optics::ViewPlan plan = optics::planViews(c.shapeCode);
        // The loader keeps its copy of the plan in the model.
        StoneModel m;
        // Set before buildViewList, which has the shape code as its source for the views.
        m.description.shapeCode = c.shapeCode;
        optics::buildViewList(m);
        // The counts are asserted, not just expected, because the loop below indexes all three
        // lists up to the expected size.
        ASSERT_EQ(m.viewCount, plan.count);
        const optics::ViewPlan copy = optics::viewPlanOf(m);
        ASSERT_EQ(copy.count, plan.count);
        ASSERT_EQ(plan.count, c.views->size());
        for (std::size_t i = 0; i < c.views->size(); ++i) {
            const facetgrade::ViewSpec* const specs[] = {&plan.views[i], &m.views[i], &copy.views[i]};
            for (const facetgrade::ViewSpec* v : specs) {
                EXPECT_EQ(v->azimuth, (*c.views)[i].azimuth) << i;
                EXPECT_EQ(v->tilt, (*c.views)[i].tilt) << i;
                EXPECT_EQ(v->eye.x, 0.0);
                EXPECT_EQ(v->eye.y, 0.0);
                EXPECT_EQ(v->eye.z, 250.0);
            }
        }
    }
}

TEST(TurnToView, AttitudeTiltSignAndAxisCodeOfTheFiveViews) {
    const std::vector<Facet> original = {triangle(vec(0.3, 1, 0.2), vec(-1, 0.5, -0.4), vec(0.7, -0.6, 0.9))};
    std::vector<Facet> facets = original;
    const optics::ViewPlan plan = optics::planViews(2);
    // Azimuths 0 and 270 keep the tilt positive, while 180 and 90 negate it. The axis code is 0
    // for the pair 0 and 180, and 1 for the pair 270 and 90.
    const double signedTilt[] = {0, 15, -15, 15, -15};
    const int axisCode[] = {0, 0, 0, 1, 1};

    // View 0 rotates nothing.
    optics::turnToView(facets, plan, 0);
    expectSameFacets(facets, original);
    EXPECT_EQ(optics::signedTilt(plan.views[0]), 0.0);
    EXPECT_EQ(optics::viewAxisCode(plan.views[0]), 0);
    EXPECT_EQ(plan.views[0].eye.z, 250.0);

    // Carried from view to view like the tested mesh, not restarted from the original, so that
    // both gather the same rounding and can be compared exactly.
    std::vector<Facet> expected = original;
    for (std::uint32_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Undo view i-1, then apply view i, each step skipped at angle 0.
        const facetgrade::ViewSpec& p = plan.views[i - 1];
        const facetgrade::ViewSpec& v = plan.views[i];
        auto z = [&expected](double a) {
            if (a != 0) geo::rotateFacetsZ(a, expected);
        };
        auto x = [&expected](double a) {
            if (a != 0) geo::rotateFacetsX(a, expected);
        };
        // For view 1 the previous angles are all 0 and so is its own azimuth, which leaves x(15)
        // as the one rotation done. View 2 does x(-15), then z(180), x(15), z(-180).
        z(p.azimuth);
        x(-p.tilt);
        z(-p.azimuth);
        // Kept apart from the z rotation before it. From view 2 to view 3 that means -180 and then
        // 270; a single turn by 90 could round differently and break the exact comparison.
        z(v.azimuth);
        x(v.tilt);
        z(-v.azimuth);
        optics::turnToView(facets, plan, i);
        expectSameFacets(facets, expected);
        EXPECT_EQ(optics::signedTilt(v), signedTilt[i]);
        EXPECT_EQ(optics::viewAxisCode(v), axisCode[i]);
    }
}

TEST(TurnToView, ALargeMeshTurnedInPiecesOnThreadsGivesTheBitsOfOneThread) {
    // 20 000 facets make two pieces: every facet's corners and normal must be
    // what one thread makes of it, through all five views.
    std::vector<Facet> original;
    for (int k = 0; k < 20000; ++k) {
        // k / 200 is meant as integer division: it numbers the rows 0 to 99 while k % 200 numbers
        // the columns, so x runs from -2 to 1.98 and y from -2 to 1.96.
        const double x = -2.0 + 4.0 * (k % 200) / 200, y = -2.0 + 4.0 * (k / 200) / 100;
        original.push_back(triangle(vec(x, y, 0.3 * x), vec(x + 0.01, y, 1.01), vec(x, y + 0.017, -0.99)));
    }
    const optics::ViewPlan plan = optics::planViews(2);
    std::vector<Facet> one = original;
    for (int threads : {2, 4}) {
        SCOPED_TRACE(threads);
        // Turning works in place, so the mesh left in the last view by the previous thread count
        // has to be replaced before starting again at view 0.
        one = original;
        std::vector<Facet> many = original;
        for (std::uint32_t i = 0; i < plan.count; ++i) {
            SCOPED_TRACE(i);
            optics::turnToView(one, plan, i, 1);
            optics::turnToView(many, plan, i, threads);
            expectSameFacets(many, one);
            // Corners are compared for the whole mesh, normals for a sample of 21 facets, 0 to
            // 19940, which reaches both halves of the mesh. As 997 is no multiple of the row
            // length 200, the samples fall in different columns.
            for (std::size_t f = 0; f < one.size(); f += 997) {
                EXPECT_EQ(many[f].normal.x, one[f].normal.x) << f;
                EXPECT_EQ(many[f].normal.y, one[f].normal.y) << f;
                EXPECT_EQ(many[f].normal.z, one[f].normal.z) << f;
            }
        }
    }
}

TEST(TurnToView, ViewOneTiltsTheTableTowardsMinusY) {
    // (x, y, z) -> (x, y cos15 + z sin15, -y sin15 + z cos15)
    std::vector<Facet> facets = {triangle(vec(0, 1, 0), vec(0, 0, 1), vec(1, 0, 0))};
    const optics::ViewPlan plan = optics::planViews(1);
    optics::turnToView(facets, plan, 0);
    optics::turnToView(facets, plan, 1);
    const double c = std::cos(15 * geo::kDegToRad), s = std::sin(15 * geo::kDegToRad);
    const Vec4& a = facets[0].vertices[0];
    const Vec4& b = facets[0].vertices[1];
    // Corner (0, 1, 0) goes to (0, 0.966, -0.259) and corner (0, 0, 1) to (0, 0.259, 0.966). The
    // signs of the two sines fix the sense of the rotation.
    EXPECT_NEAR(a.y, c, 1e-15);
    EXPECT_NEAR(a.z, -s, 1e-15);
    EXPECT_NEAR(b.y, s, 1e-15);
    EXPECT_NEAR(b.z, c, 1e-15);
}

TEST(TurnToView, OtherAzimuthsGiveAxisCodeThree) {
    // 45 is none of the four azimuths used by the plans, so it gets the code 3, and the tilt keeps
    // its sign.
    const facetgrade::ViewSpec v{45.0, 10.0, vec(0, 0, 250)};
    EXPECT_EQ(optics::viewAxisCode(v), 3);
    EXPECT_EQ(optics::signedTilt(v), 10.0);
}

TEST(StoneHalfWidth, LargestCoordinateMagnitudeIgnoringZ) {
    const std::vector<Facet> facets = {triangle(vec(-4, 1, 9), vec(3, -3.5, -20), vec(2, 4, 0))};
    // The 4 comes from x = -4 and from y = 4. If z counted, the answer would be 20.
    EXPECT_EQ(optics::stoneHalfWidth(facets), 4.0);
    // An empty mesh has no corner to measure and yields this fixed large value, not 0.
    EXPECT_EQ(optics::stoneHalfWidth({}), 16777215.0);
}

// On several threads the view's half-width is found piece by piece: the
// same value as on one thread when the extreme corner is in the first, a
// middle or the last piece, and when a whole piece has no finite x.
TEST(PrepareView, GridHalfSizeTheSameOnSeveralThreads) {
    constexpr int kFacets = 20000;  // two pieces
    const auto mesh = [](int extremeAt, bool nanPiece) {
        std::vector<Facet> facets;
        for (int k = 0; k < kFacets; ++k) {
            const double x = -2.0 + 4.0 * (k % 200) / 200, y = -2.0 + 4.0 * (k / 200) / 100;
            // (Above the plane of the outline sweep, which meets none of them.)
            facets.push_back(triangle(vec(x, y, 1), vec(x + 0.01, y, 1.01), vec(x, y + 0.01, 0.99)));
            // Spoils x in facets 0 to 9999, the whole first piece, and leaves y finite.
            if (nanPiece && k < kFacets / 2)
                for (Vec4& v : facets.back().vertices) v.x = std::nan("");
        }
        // The other finite x and y values stay within 2 in magnitude, so this corner alone sets
        // the half-width, 3.25. It is a negative y, so a search that looked at x alone or forgot
        // the magnitude would miss it.
        facets[static_cast<std::size_t>(extremeAt)].vertices[2] = vec(0.5, -3.25, 1);
        return facets;
    };
    struct Case {
        int extremeAt;
        bool nanPiece;
    };
    for (const Case& c :
         {Case{0, false}, Case{kFacets / 2 + 3, false}, Case{kFacets - 1, false}, Case{kFacets - 1, true}}) {
        SCOPED_TRACE(c.extremeAt);
        const std::vector<Facet> facets = mesh(c.extremeAt, c.nanPiece);
        const optics::ViewPlan plan = optics::planViews(0);
        double halfSize[2] = {0, 0};
        for (int t = 0; t < 2; ++t) {
            optics::TraceSettings settings;
            settings.threads = t == 0 ? 1 : 4;
            // The mesh goes in unturned because view 0 rotates nothing.
            auto view = std::make_unique<optics::ViewTracer>(facets, optics::viewSetting(plan, 0), settings);
            optics::prepareView(*view);
            halfSize[t] = view->state.gridHalfSize;
        }
        // 3.25 * 1.03 = 3.3475. Equality is exact, so the code under test must do the same single
        // multiplication.
        EXPECT_EQ(halfSize[0], optics::stoneHalfWidth(facets) * 1.03);
        EXPECT_EQ(halfSize[1], halfSize[0]);
    }
}

TEST(PrepareView, SetsTheViewStateAndItsTallies) {
    std::vector<Facet> facets = {triangle(vec(-4, 1, 0.5), vec(3, -3.5, -0.5), vec(2, 4, 0))};
    const optics::ViewPlan plan = optics::planViews(2);
    // Passes through views 0 and 1 because each turn starts from the attitude of the view before
    // it.
    for (std::uint32_t i = 0; i <= 2; ++i) optics::turnToView(facets, plan, i);
    auto t = std::make_unique<optics::ViewTracer>(facets, optics::viewSetting(plan, 2), optics::TraceSettings{});
    // Plants leftovers from an imagined earlier run. The cell, the miss count, main hint 3 and the
    // exit shift must read zero again after prepareView.
    t->result.entry.cells[17] = 5;
    t->result.ring.missCount = 9;
    t->state.mainHints[3] = 8;
    t->state.sweepHints[0] = 1;
    t->state.exitShift = 2;
    optics::prepareView(*t);

    const auto& o = t->state;
    // 4 * 1.03: the turn to view 2 leaves x = -4 in place, and the tilted y values stay below 4 in
    // magnitude.
    EXPECT_EQ(o.gridHalfSize, 4.12);
    EXPECT_EQ(o.gridSize, 200);
    EXPECT_EQ(o.maxTraceDepth, 100);
    EXPECT_EQ(o.gridElevation, 90.0);
    EXPECT_EQ(o.forcedExitReflections, 0);
    EXPECT_EQ(o.exitShift, 0.0);
    // The limits are the single-precision values nearest 1.8, 3.8 and 5.8 held as doubles, so
    // comparing with the plain decimals would fail.
    EXPECT_EQ(o.spreadBandLimits[0], 1.7999999523162842);
    EXPECT_EQ(o.spreadBandLimits[1], 3.799999952316284);
    EXPECT_EQ(o.spreadBandLimits[2], 5.800000190734863);
    for (double r : o.bandRamps) EXPECT_EQ(r, 3.0);
    EXPECT_EQ(o.mainHints[3], 0);
    EXPECT_EQ(o.walk.legLength, 1);
    EXPECT_EQ(o.walk.stepInLeg, 0);
    // The walk starts at the middle of the grid, 200 / 2 = 100 in both directions.
    EXPECT_EQ(o.walk.pixelI, 100);
    EXPECT_EQ(o.walk.pixelJ, 100);
    EXPECT_EQ(o.walk.turns, 0);
    EXPECT_EQ(o.walk.direction, 0);
    // View 2 has signedTilt -15.
    EXPECT_EQ(o.signedTilt, -15.0);
    EXPECT_EQ(o.viewAxisCode, 0);
    EXPECT_EQ(o.sinTilt, std::sin(-15 * geo::kDegToRad));
    EXPECT_EQ(o.sinNegTilt, std::sin(15 * geo::kDegToRad));
    EXPECT_EQ(o.cosTilt, std::cos(-15 * geo::kDegToRad));
    EXPECT_EQ(o.cosNegTilt, std::cos(15 * geo::kDegToRad));
    EXPECT_TRUE(t->index.built);

    for (const facetgrade::ObservationTally* records : {&t->result.entry, &t->result.ring}) {
        for (double c : records->cells) EXPECT_EQ(c, 0.0);
        // The total is 200 * 200, one ray per grid cell, and is already set before anything is
        // traced.
        EXPECT_EQ(records->rayTotal, 40000u);
        EXPECT_EQ(records->missCount, 0u);
    }
    // The reference search builds no index.
    optics::TraceSettings reference;
    reference.search = optics::SearchMode::Reference;
    auto r = std::make_unique<optics::ViewTracer>(facets, optics::viewSetting(plan, 2), reference);
    optics::prepareView(*r);
    EXPECT_FALSE(r->index.built);
}

// The radius of the square prism [-2, 2]^2 along azimuth a.
double squareRadius(double degrees) {
    const double a = degrees * geo::kDegToRad;
    // A ray from the centre leaves through the side its larger component reaches first: radius 2
    // at 0 degrees, 2 / 0.7071 = 2.828 at the 45 degree corner. The larger component is at least
    // 0.7071, so the division cannot meet zero.
    return 2 / std::fmax(std::fabs(std::cos(a)), std::fabs(std::sin(a)));
}

TEST(PrepareView, OutlineRadiiOfASquarePrismInEveryView) {
    // Off-centre in z, so that no sweep direction of the list runs exactly
    // along the diagonal that splits a side face.
    std::vector<Facet> facets = box(2, 2, -1, 0.5);
    const optics::ViewPlan plan = optics::planViews(3);
    ASSERT_EQ(plan.count, 5u);
    for (std::uint32_t v = 0; v < 5; ++v) {
        SCOPED_TRACE(v);
        // The same mesh is turned on from view to view, so the views must be visited in ascending
        // order.
        optics::turnToView(facets, plan, v);
        const auto t = preparedView(facets, plan, v);
        // The sweep follows the tilted girdle plane, so every view sees the
        // same outline.
        for (int k : {0, 1, 150, 449, 450, 451, 900, 1234, 1800, 2250, 2700, 3333, 3599}) {
            // Entries are a tenth of a degree apart: 450 is the corner at 45 degrees, with 449 and
            // 451 on the two sides next to it.
            EXPECT_NEAR(t->outlineRadius[static_cast<std::size_t>(k)], squareRadius(k / 10.0), 1e-9) << k;
        }
        // Entry 3600 stands for 360 degrees and repeats entry 0, closing the outline.
        EXPECT_NEAR(t->outlineRadius[3600], t->outlineRadius[0], 1e-12);
        EXPECT_TRUE(t->rayLog.empty());
    }
}

}  // namespace
