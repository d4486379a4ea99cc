// Proportion measurements: girdle thickness, round-stone alignment and
// proportions, straight-sided proportions and the corner inset.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/stone_analysis.hpp"
#include "analysis_fixtures.hpp"

namespace {

using namespace facetgrade::analysis;
using namespace facetgrade::analysis_fixtures;
namespace model = facetgrade::model;

// ---- girdle thickness -----------------------------------------------------

TEST(GirdleThickness, VerticalBandsOfTheStone) {
    std::vector<Facet> cylinder = prism(regularPolygon(64, 3.0), -0.1, 0.2);
    // Without two of its side quads (0 to 11.25 degrees) the band has
    // windows with no points.  The bottom cap's 62 facets come first.
    std::vector<Facet> gap;
    // Every side quad is split into two triangles and covers 360/64 = 5.625 degrees, so indices 62
    // to 65 are the two quads dropped here. The skip relies on prism() emitting the bottom cap
    // before the sides.
    for (std::size_t i = 0; i < cylinder.size(); ++i)
        if (i < 62 || i >= 66) gap.push_back(cylinder[i]);
    struct Case {
        const char* name;
        std::vector<Facet> mesh;
        double minimum;
        double maximum;
    };
    const Case cases[] = {
        {"no steep facet", stack(rectangle(2, 2), {{0, -1}, {1, 0}, {0, 1}}), 0.0, 0.0},
        {"cylinder of height 0.3", cylinder, 0.3, 0.3},
        {"girdle missing over 11 degrees", gap, 0.0, 0.3},
        {"empty list", {}, 0.0, 0.0},
        {"brilliant girdle of 0.1", Brilliant{}.build(), 0.1, 0.1},
    };
    // The gap case keeps its maximum of 0.3 while the minimum falls to 0: a window without points
    // counts as thickness 0 and is not skipped. The brilliant's minimum equals its maximum, so its
    // other facets do not add to the measured band.
    for (const Case& c : cases) {
        const GirdleThickness t = measureGirdleThickness(c.mesh);
        EXPECT_NEAR(t.minThickness, c.minimum, 1e-12) << c.name;
        EXPECT_NEAR(t.maxThickness, c.maximum, 1e-12) << c.name;
    }
}

TEST(GirdleThickness, SteepnessAndSliverLimits) {
    // Single facets standing on the x axis at radius 3, spanning z 0 .. 0.5;
    // the largest window value is the facet's height if it is sampled.
    auto facetAt = [](double nz, double edge) {
        // A triangle in the plane through (3, 0, 0) with normal (sqrt(1-nz^2), 0, nz).
        const double nx = std::sqrt(1 - nz * nz);
        // The step (dx, 0, dz) has to lie in the facet's plane, so its dot product with the normal
        // is zero: nx * dx + nz * dz = 0, which gives dx = -nz * dz / nx. The height stays 0.5 for
        // whatever nz is passed, so the cases differ in steepness or width alone.
        const double dz = 0.5, dx = -nz * dz / nx;  // move along the plane in x-z
        return tri(pt(3, -edge, 0), pt(3, edge, 0), pt(3 + dx, 0, dz));
    };
    // The angle is 77 degrees in radians. A facet's inclination is the arc cosine of its normal's
    // z, so a smaller z means a steeper facet: 0.999 times this value falls on the sampled side of
    // the limit and 1.001 times on the other.
    const double steep = std::cos(1.3439035240356338);
    struct Case {
        const char* name;
        Facet f;
        bool sampled;
    };
    const Case cases[] = {
        {"vertical", facetAt(0.0, 0.5), true},
        {"just steeper than 77 degrees", facetAt(steep * 0.999, 0.5), true},
        {"just flatter than 77 degrees", facetAt(steep * 1.001, 0.5), false},
        {"sliver", facetAt(0.0, 0.0004), false},
    };
    for (const Case& c : cases) {
        const GirdleThickness t = measureGirdleThickness({c.f});
        // A sampled facet should report close to its height of 0.5 and a rejected one 0, so the
        // 0.4 separates the two without depending on how near to the tip the samples reach.
        EXPECT_EQ(t.maxThickness > 0.4, c.sampled) << c.name << " " << t.maxThickness;
        EXPECT_EQ(t.minThickness, 0.0) << c.name;  // most windows are empty
    }
}

// ---- round-stone helpers --------------------------------------------------

PlaneGroup entry(double azimuth, double inclination, double area = 0) {
    // Fields not set here keep their defaults, so the helpers under test must get by with azimuth,
    // inclination and area.
    PlaneGroup g;
    g.azimuth = azimuth;
    g.inclination = inclination;
    g.area = area;
    return g;
}

TEST(RoundStoneHelpers, SortByAzimuthMovesWholeRecords) {
    const double az[] = {300, 10, 200, 10, 45, 0, 359, 90};
    std::vector<PlaneGroup> list;
    // The area is tied to the azimuth as a + 1, so a sort that moved azimuths without the rest of
    // the record would fail the second check below. The two entries at 10 are identical, so
    // nothing is asserted about the order of ties.
    for (double a : az) list.push_back(entry(a, 0, a + 1));
    sortGroupsByAzimuth(list);
    const double sorted[] = {0, 10, 10, 45, 90, 200, 300, 359};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(list[i].azimuth, sorted[i]) << i;
        EXPECT_EQ(list[i].area, sorted[i] + 1) << i;
    }
}

TEST(RoundStoneHelpers, EvenSpacingAllowsFourDegrees) {
    struct Case {
        const char* name;
        std::vector<double> azimuths;
        std::vector<double> inclinations;
        bool even;
    };
    const std::vector<double> flat(8, 40.0);
    const Case cases[] = {
        {"exact", {10, 55, 100, 145, 190, 235, 280, 325}, flat, true},
        {"one off by 4", {10, 55, 100, 149, 190, 235, 280, 325}, flat, true},
        {"one off by 4.5", {10, 55, 100, 149.5, 190, 235, 280, 325}, flat, false},
        {"inclination step 4", {0, 45, 90, 135, 180, 225, 270, 315}, {40, 44, 40, 36, 40, 40, 40, 40}, true},
        {"inclination step 4.5", {0, 45, 90, 135, 180, 225, 270, 315}, {40, 44.5, 40, 40, 40, 40, 40, 40}, false},
        // The pair (last, first) is not compared.
        {"drifting inclinations", {0, 45, 90, 135, 180, 225, 270, 315}, {40, 43, 46, 49, 52, 55, 58, 61}, true},
        // Reset entries (azimuth 0, inclination 0) sort to the front.
        {"two reset entries", {0, 0, 30, 90, 150, 210, 270, 330}, {0, 0, 40, 40, 40, 40, 40, 40}, false},
    };
    // The lists are handed over already in ascending azimuth. Moving one plane from 145 to 149
    // makes the neighbouring steps 49 and 41, both exactly 4 away from 360/8 = 45, while 149.5
    // gives 49.5 and 40.5. In the drifting case neighbours differ by 3, though the last and first
    // differ by 21. The two reset entries are 0 degrees apart, far from 45.
    for (const Case& c : cases) {
        std::vector<PlaneGroup> list;
        for (int i = 0; i < 8; ++i) list.push_back(entry(c.azimuths[i], c.inclinations[i]));
        EXPECT_EQ(isEvenlySpaced(list, 8), c.even) << c.name;
    }
    // Six entries: a step of 60.
    std::vector<PlaneGroup> six;
    for (int i = 0; i < 6; ++i) six.push_back(entry(30 + 60 * i, 40));
    EXPECT_TRUE(isEvenlySpaced(six, 6));
}

TEST(RoundStoneHelpers, MeanNormalCentreAndLargestArea) {
    std::vector<PlaneGroup> list(8);
    // The x components run from 0 to 0.7 and add up to 2.8, so the mean is 2.8 / 8 = 0.35. The
    // result is the plain average and is not scaled back to unit length; this vector's length is
    // about 0.986.
    for (int i = 0; i < 8; ++i) list[i].normal = pt(0.1 * i, -0.2, -0.9);
    const Vec4 m = meanGroupNormal(list);
    EXPECT_NEAR(m.x, 0.35, 1e-15);
    EXPECT_NEAR(m.y, -0.2, 1e-15);
    EXPECT_NEAR(m.z, -0.9, 1e-15);

    // An empty culet list must give the origin and not a division by zero; a stone with a pointed
    // culet then pivots about that point in alignRoundStone.
    const Vec4 none = culetCentre({});
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
    EXPECT_EQ(none.z, 0.0);
    // The two triangles are the halves of a 3 x 3 square at z = -3, so the centre lies at (1.5,
    // 1.5, -3).
    const Vec4 c = culetCentre({tri(pt(0, 0, -3), pt(3, 0, -3), pt(0, 3, -3)), tri(pt(3, 3, -3), pt(0, 3, -3), pt(3, 0, -3))});
    EXPECT_DOUBLE_EQ(c.x, 1.5);
    EXPECT_DOUBLE_EQ(c.y, 1.5);
    EXPECT_DOUBLE_EQ(c.z, -3.0);

    struct Case {
        const char* name;
        std::vector<double> areas;
        double azimuth;
    };
    const Case cases[] = {
        {"all zero: the first", {0, 0, 0, 0, 0, 0, 0, 0}, 5},
        {"a tie keeps the earlier", {1, 3, 2, 3, 0, 0, 0, 0}, 15},
        {"strictly largest", {1, 3, 2, 3, 0, 0, 0, 3.0000001}, 75},
    };
    for (const Case& k : cases) {
        std::vector<PlaneGroup> l;
        // The azimuth encodes the index as 5 + 10 * i: an expected 15 means entry 1 won the tie
        // against entry 3, and 75 means the last entry won by a margin of 1e-7.
        for (int i = 0; i < 8; ++i) l.push_back(entry(5 + 10 * i, 0, k.areas[i]));
        EXPECT_EQ(largestAreaAzimuth(l, 8), k.azimuth) << k.name;
    }
}

TEST(RoundStoneHelpers, InclinationStatsStartFromTheGivenExtremes) {
    std::vector<PlaneGroup> list = {entry(0, 30), entry(0, 10), entry(0, 50), entry(0, 5)};
    InclinationStats s{16777215.0, 0.0};
    // The count of 3 leaves out the fourth entry; had it been read, the minimum would be 5. The
    // mean is (30 + 10 + 50) / 3 = 30.
    inclinationStats(list, 3, s);
    EXPECT_EQ(s.minimum, 10);
    EXPECT_EQ(s.maximum, 50);
    EXPECT_EQ(s.mean, 30);
    // The extremes passed in are kept when the list does not go beyond them: 8 is below the
    // smallest inclination 10, and 60 is above the largest, 50. A caller must therefore set both
    // before the call. The mean does not depend on them.
    InclinationStats bounded{8.0, 60.0};
    inclinationStats(list, 3, bounded);
    EXPECT_EQ(bounded.minimum, 8);
    EXPECT_EQ(bounded.maximum, 60);
    EXPECT_EQ(bounded.mean, 30);
}

// ---- round-stone alignment ------------------------------------------------

MainGroups mainsOf(const std::vector<Facet>& mesh) {
    // Repeats the grouping, selection and sorting on a mesh so that the tests can look at its
    // mains. The lists are sized to 8 and reset before the selection, so slots for which no plane
    // is found hold reset entries; after sorting, these come first because their azimuth is 0.
    std::vector<PlaneGroup> groups;
    const std::int32_t n = groupFacetPlanes(mesh, groups);
    MainGroups mains;
    mains.crownMains.resize(8);
    mains.pavilionMains.resize(8);
    resetGroups(mains.crownMains, 8);
    resetGroups(mains.pavilionMains, 8);
    selectMainGroups(groups, n, mains);
    sortGroupsByAzimuth(mains.crownMains);
    sortGroupsByAzimuth(mains.pavilionMains);
    return mains;
}

// Some crown main faces azimuth 0, within tolerance degrees.
bool aCrownMainFacesZero(const std::vector<Facet>& mesh, double tolerance = 1e-9) {
    // A reset entry also has azimuth 0 and would pass as a main facing zero, so entries without
    // members are skipped. An azimuth that rounding leaves just below 360 is the same direction
    // and has to count too.
    for (const PlaneGroup& g : mainsOf(mesh).crownMains)
        if (g.memberCount > 0 && (std::fabs(g.azimuth) < tolerance || std::fabs(g.azimuth - 360) < tolerance))
            return true;
    return false;
}

double radius(const Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

TEST(SelectMainGroups, EightLargestSpansOfEachSide) {
    const Brilliant b;
    const MainGroups mains = mainsOf(b.build());
    for (int i = 0; i < 8; ++i) {
        // The index matches the azimuth because mainsOf sorts both lists: entry 0 faces 22.5,
        // entry 1 faces 67.5, up to 337.5.
        const double expected = 22.5 + 45 * i;
        EXPECT_NEAR(mains.crownMains[i].azimuth, expected, 1e-9) << i;
        EXPECT_NEAR(mains.crownMains[i].inclination, b.crownAngle, 1e-9) << i;
        // A crown main consists of two coplanar triangles that grouping must merge into one plane,
        // while a pavilion main is a single triangle.
        EXPECT_EQ(mains.crownMains[i].memberCount, 2) << i;
        EXPECT_NEAR(mains.pavilionMains[i].azimuth, expected, 1e-9) << i;
        EXPECT_NEAR(mains.pavilionMains[i].inclination, b.pavilionAngle, 1e-9) << i;
        EXPECT_EQ(mains.pavilionMains[i].memberCount, 1) << i;
    }
}

TEST(AlignRoundStone, LevelStoneIsOnlyTurned) {
    const std::vector<Facet> before = Brilliant{}.build();
    std::vector<Facet> after = before;
    alignRoundStone(after);
    ASSERT_EQ(after.size(), before.size());
    // Comparing vertex by vertex also requires the alignment to keep the order of facets and of
    // their corners. Unchanged height and distance from the axis together leave a rotation about z
    // as the permitted movement.
    for (std::size_t i = 0; i < before.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(after[i].vertices[k].z, before[i].vertices[k].z, 1e-12);
            EXPECT_NEAR(radius(after[i].vertices[k]), radius(before[i].vertices[k]), 1e-12);
        }
    }
    EXPECT_TRUE(aCrownMainFacesZero(after));
    EXPECT_FALSE(aCrownMainFacesZero(before));  // the mains face 22.5 + 45 k
}

TEST(AlignRoundStone, TiltedStoneIsLevelledAboutItsCulet) {
    struct Case {
        const char* name;
        double culetRadius;
    };
    const Case cases[] = {{"pointed culet: pivot about the origin", 0.0}, {"flat culet: pivot about its centre", 0.3}};
    for (const Case& c : cases) {
        Brilliant b;
        b.culetRadius = c.culetRadius;
        std::vector<Facet> mesh = b.build();
        model::rotateFacetsX(2, mesh);
        // The pivot has to be taken while the mesh is still tilted, because alignRoundStone moves
        // the facets in place.
        const Vec4 pivot = culetCentre(selectCuletFacets(mesh, 100));
        alignRoundStone(mesh);

        const Vec4 m = meanGroupNormal(mainsOf(mesh).pavilionMains);
        EXPECT_NEAR(m.x, 0.0, 1e-12) << c.name;
        EXPECT_NEAR(m.y, 0.0, 1e-12) << c.name;
        // The turn uses the crown azimuths measured before the levelling.
        EXPECT_FALSE(aCrownMainFacesZero(mesh)) << c.name;
        // An unturned stone's mains are about 22.5 degrees away from zero, so a tolerance of 5
        // still proves that the turn took place, while allowing for the azimuth shift that
        // levelling causes after the measurement.
        EXPECT_TRUE(aCrownMainFacesZero(mesh, 5.0)) << c.name;
        if (c.culetRadius == 0) {
            // The apex comes back onto the axis at its original depth.
            const Vec4 apex = lowestVertex(mesh);
            EXPECT_NEAR(apex.x, 0.0, 1e-12) << c.name;
            EXPECT_NEAR(apex.y, 0.0, 1e-12) << c.name;
            EXPECT_NEAR(apex.z, b.apexDepth(), 1e-12) << c.name;
        } else {
            // The culet centre stays where it was, up to the final turn.
            const Vec4 p = culetCentre(selectCuletFacets(mesh, 100));
            EXPECT_NEAR(p.z, pivot.z, 1e-12) << c.name;
            EXPECT_NEAR(radius(p), radius(pivot), 1e-12) << c.name;
            // Tilting by 2 degrees shifts the culet centre sideways by its depth times sin(2
            // degrees), about 0.035 of the depth. Levelling about the culet centre keeps that
            // offset; levelling about the origin would bring it back to the axis.
            EXPECT_GT(radius(p), 0.05) << c.name;  // off the axis, so not levelled about the origin
        }
    }
}

TEST(AlignRoundStone, SixMainsAreNotLevelledButTurned) {
    Brilliant b;
    b.folds = 6;
    std::vector<Facet> mesh = b.build();
    model::rotateFacetsX(2, mesh);
    const std::vector<Facet> before = mesh;
    alignRoundStone(mesh);
    // Equal heights alone would also hold for a mesh that was left untouched, so this flag records
    // that at least one vertex really moved.
    bool turned = false;
    for (std::size_t i = 0; i < mesh.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            // A turn about the vertical axis keeps every height bit for bit.
            EXPECT_EQ(mesh[i].vertices[k].z, before[i].vertices[k].z);
            if (std::fabs(mesh[i].vertices[k].x - before[i].vertices[k].x) > 1e-3) turned = true;
        }
    }
    EXPECT_TRUE(turned);
    // The strict default tolerance holds here, unlike for the levelled stone: without levelling,
    // nothing changes the crown azimuths between measuring them and turning. Two of the eight
    // crown slots are reset entries, which the helper ignores.
    EXPECT_TRUE(aCrownMainFacesZero(mesh));
}

// The load levels a round stone with the groups its shape was recognised
// from; that turn must be, bit for bit, the one found by grouping again.
TEST(AlignRoundStone, WithTheShapesGroupsIsTheTurnWithItsOwnGrouping) {
    struct Case {
        const char* name;
        int folds;
        double culetRadius;
        double tilt;
    };
    const Case cases[] = {{"level", 8, 0.0, 0.0}, {"tilted, flat culet", 8, 0.3, 2.0}, {"six mains, tilted", 6, 0.0, 2.0}};
    for (const Case& c : cases) {
        Brilliant b;
        b.folds = c.folds;
        b.culetRadius = c.culetRadius;
        std::vector<Facet> mesh = b.build();
        model::rotateFacetsX(c.tilt, mesh);
        model::rotateFacetsZ(7.0, mesh);
        for (int threads : {1, 4}) {
            std::vector<Facet> own = mesh;
            alignRoundStone(own, threads);
            std::vector<Facet> reused = mesh;
            // The groups must come from the mesh as it stands before the alignment, since they
            // describe the planes in their present position. Both paths use the same thread count,
            // so the comparison is between reused and fresh grouping, not between 1 and 4 threads.
            const ShapeGroups groups = shapeGroups(reused, threads);
            alignRoundStone(reused, groups, threads);
            ASSERT_EQ(own.size(), reused.size());
            for (std::size_t i = 0; i < own.size(); ++i)
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(own[i].vertices[k].x, reused[i].vertices[k].x) << c.name << ", facet " << i;
                    EXPECT_EQ(own[i].vertices[k].y, reused[i].vertices[k].y) << c.name << ", facet " << i;
                    EXPECT_EQ(own[i].vertices[k].z, reused[i].vertices[k].z) << c.name << ", facet " << i;
                }
        }
    }
}

// ---- round-stone proportions ----------------------------------------------

TEST(MeasureRoundStone, BrilliantProportions) {
    struct Case {
        const char* name;
        double culetRadius;
        double culetPct;
        std::int32_t groups;
    };
    // The flat culet is one more plane, hence 226 groups instead of 225. Its width of 0.6 on a
    // diameter of 6.4 is 9.375 percent.
    const Case cases[] = {{"pointed culet", 0.0, 0.0, 225}, {"flat culet", 0.3, 0.6 * 100 / 6.4, 226}};
    for (const Case& c : cases) {
        Brilliant b;
        b.culetRadius = c.culetRadius;
        StoneDescription d;
        d.weight = 1.25;
        measureRoundStone(b.build(), d);
        EXPECT_NEAR(d.equivalentDiameter, 6.4, 1e-12) << c.name;
        EXPECT_NEAR(d.tablePct, 56.25, 1e-9) << c.name;  // table 3.6 across on D = 6.4
        EXPECT_NEAR(d.culetPct, c.culetPct, 1e-9) << c.name;
        EXPECT_NEAR(d.girdleMinPct, 0.1 * 100 / 6.4, 1e-9) << c.name;
        EXPECT_NEAR(d.girdleMaxPct, 0.1 * 100 / 6.4, 1e-9) << c.name;
        EXPECT_NEAR(d.crownAngleMin, 34, 1e-9) << c.name;
        EXPECT_NEAR(d.crownAngleMax, 34, 1e-9) << c.name;
        EXPECT_NEAR(d.crownAngleMean, 34, 1e-9) << c.name;
        EXPECT_NEAR(d.pavilionAngleMin, 41, 1e-9) << c.name;
        EXPECT_NEAR(d.pavilionAngleMax, 41, 1e-9) << c.name;
        EXPECT_NEAR(d.pavilionAngleMean, 41, 1e-9) << c.name;
        EXPECT_EQ(d.planeGroupCount, c.groups) << c.name;
        // Weight is scaled with the cube of the diameter ratio to a reference diameter of 6.47:
        // (6.47 / 6.4)^3 is about 1.0332, so 1.25 becomes about 1.2915. The input weight itself
        // must stay as it was.
        EXPECT_NEAR(d.normalizedWeight, std::pow(6.47 / 6.4, 3.0) * 1.25, 1e-12) << c.name;
        EXPECT_EQ(d.weight, 1.25) << c.name;
        // Fields of straight-sided stones are not written.
        EXPECT_EQ(d.cornerInsetPct, 0.0) << c.name;
        EXPECT_EQ(d.depthRatio, 0.0) << c.name;
        EXPECT_EQ(d.faceUpArea, 0.0) << c.name;
        EXPECT_EQ(d.minX, 0.0) << c.name;
        EXPECT_EQ(d.maxY, 0.0) << c.name;
    }
}

TEST(MeasureRoundStone, ReferenceDiameterKeepsTheWeight) {
    Brilliant b;
    // With the diameter equal to the reference the factor is (6.47 / 6.47)^3 = 1, so the weight
    // comes through unchanged.
    b.diameter = 6.47;
    b.tableRadius = 1.9;
    StoneDescription d;
    d.weight = 1.0;
    measureRoundStone(b.build(), d);
    EXPECT_NEAR(d.equivalentDiameter, 6.47, 1e-12);
    EXPECT_NEAR(d.normalizedWeight, 1.0, 1e-12);
}

TEST(MeasureRoundStone, FewerThanEightMainsCountResetEntries) {
    // Four crown and four pavilion planes facing 45 + 90 k: the lists are
    // filled up with reset entries (highest vertex at the origin,
    // inclination 0).
    const std::vector<Facet> mesh = stack(regularPolygon(4, 2 * std::sqrt(2.0)), {{0, -2}, {1, -0.05}, {1, 0.05}, {0.5, 0.6}});
    StoneDescription d;
    d.weight = 1;
    measureRoundStone(mesh, d);
    // The diameter is that of a circle with the same face-up area. A square with corner radius 2 *
    // sqrt(2) has sides of 4 and area 16, which gives about 4.51.
    const double diameter = 2 * std::sqrt(16 / kPi);
    // The sides lie 2 from the axis at the girdle and 1 at the table, so the crown rises from 0.05
    // to 0.6 over a run of 1, about 28.8 degrees. The pavilion rises 1.95 over a run of 2, about
    // 44.3 degrees.
    const double crown = std::atan(0.55 / 1.0) * 180 / kPi;
    const double pavilion = std::atan(1.95 / 2.0) * 180 / kPi;
    EXPECT_NEAR(d.equivalentDiameter, diameter, 1e-12);
    // Each opposite pair is a table corner and the origin.
    EXPECT_NEAR(d.tablePct, std::sqrt(2 + 0.36) * 100 / diameter, 1e-9);
    // The four reset entries take part in the statistics with inclination 0: they set the minimum,
    // and the mean over eight entries is half the real angle, 4 * crown / 8.
    EXPECT_EQ(d.crownAngleMin, 0.0);
    EXPECT_NEAR(d.crownAngleMax, crown, 1e-9);
    EXPECT_NEAR(d.crownAngleMean, crown / 2, 1e-9);
    EXPECT_EQ(d.pavilionAngleMin, 0.0);
    EXPECT_NEAR(d.pavilionAngleMax, pavilion, 1e-9);
    EXPECT_NEAR(d.pavilionAngleMean, pavilion / 2, 1e-9);
    EXPECT_EQ(d.culetPct, 0.0);
}

TEST(MeasureRoundStone, NoUpwardFacetGivesZeroDiameter) {
    Brilliant b;
    b.culetRadius = 0.3;
    std::vector<Facet> lower;
    // Dropping the facets that face upward leaves the pavilion, culet and vertical girdle, so
    // there is no face-up area to derive a diameter from.
    for (const Facet& f : b.build())
        if (f.normal.z <= 0) lower.push_back(f);
    StoneDescription d;
    d.weight = 1;
    measureRoundStone(lower, d);
    EXPECT_EQ(d.equivalentDiameter, 0.0);
    EXPECT_NEAR(d.culetPct, 0.6 * 100 / 6.0, 1e-9);  // over 6.0 instead of D
    // These values are divided by the zero diameter. The result is infinity or NaN rather than an
    // error, so a caller has to check before using them; the culet percentage stays finite through
    // its substitute divisor.
    EXPECT_FALSE(std::isfinite(d.tablePct));
    EXPECT_FALSE(std::isfinite(d.girdleMaxPct));
    EXPECT_FALSE(std::isfinite(d.normalizedWeight));
}

// ---- straight-sided stones ------------------------------------------------

TEST(AzimuthInWindow, InsideOutsideAndInvalid) {
    struct Case {
        double centre;
        double halfWidth;
        double azimuth;
        // The function returns 1 for inside, 0 for outside and 99 for invalid arguments. Centre
        // and azimuth may run from 0 to 360 inclusive, the half-width from 0 up to but not
        // including 180.
        int expected;
    };
    const Case cases[] = {
        // invalid arguments
        {-0.5, 5, 10, 99}, {360.5, 5, 10, 99}, {10, -1, 10, 99}, {10, 180, 10, 99},
        {10, 5, -0.1, 99}, {10, 5, 360.1, 99},
        // limits that are still valid
        {360, 5, 358, 1}, {0, 179.9, 180, 0}, {10, 0, 10, 1}, {10, 5, 360, 0}, {0, 5, 360, 1},
        // plain window, inclusive
        {180, 5, 175, 1}, {180, 5, 185, 1}, {180, 5, 185.01, 0}, {180, 5, 174.99, 0},
        // window reaching below 0
        {0, 5, 355, 1}, {0, 5, 354.99, 0}, {0, 5, 5, 1}, {0, 5, 5.01, 0}, {2, 5, 357, 1}, {2, 5, 7, 1},
        // window reaching beyond 360
        {358, 5, 3, 1}, {358, 5, 3.01, 0}, {358, 5, 353, 1}, {358, 5, 352.99, 0},
        {180, 179, 0.5, 0}, {180, 179, 1, 1},
    };
    // A window that crosses north continues on the other side: centre 2 with half-width 5 covers
    // -3 to 7, so 357 is inside, and centre 358 covers 353 to 363, so 3 is inside and 3.01 is not.
    for (const Case& c : cases) {
        PlaneGroup g;
        g.azimuth = c.azimuth;
        EXPECT_EQ(azimuthInWindow(g, c.centre, c.halfWidth), c.expected)
            << "centre " << c.centre << " half-width " << c.halfWidth << " azimuth " << c.azimuth;
    }
}

// A group facing azimuth az with normal z nz whose members span y lo .. hi.
PlaneGroup endGroup(double az, double nz, double lo, double hi) {
    // The third corner sits at y = 0, so the span is lo to hi as long as lo <= 0 <= hi. The normal
    // is given separately from the triangle, which stands upright whatever nz says.
    PlaneGroup g = groupOf(normalAt(az, nz), {tri(pt(3, lo, 0), pt(3, hi, 0), pt(3, 0, 1))});
    g.azimuth = az;  // exactly
    return g;
}

TEST(MeasureCornerInset, EndPlanesAgainstTheLongSides) {
    struct Case {
        const char* name;
        std::vector<PlaneGroup> groups;
        // The inset is the mean of four gaps, two at either end, as a percentage of the width 4:
        // 100 * (sum / 4) / 4, written as 25 * sum / 4. Planes in one window are merged first:
        // spans -1 to 1 and -1.5 to 0.5 join to -1.5 to 1, leaving gaps of 1.0 and 0.5.
        double inset;
    };
    // Rounded to single precision, 0.97 becomes about 0.97000003, slightly more than the double
    // 0.97. The two cases that use these values therefore sit on opposite sides of the limit.
    const double flat = double(0.97f);
    const Case cases[] = {
        {"ends reach the long sides", {endGroup(0, 0, -2, 2), endGroup(180, 0, -2, 2)}, 0.0},
        {"both planes within the first window",
         {endGroup(3, 0, -1, 1), endGroup(357, 0, -1.5, 0.5), endGroup(180, 0, -2, 2)},
         25 * (1.0 + 0.5) / 4},
        // Found at half-width 11; the plane at 20 would need 21.
        {"the window widens only until something is found",
         {endGroup(10, 0, -1, 0.5), endGroup(20, 0, -2, 2), endGroup(180, 0, -2, 2)},
         25 * (1.5 + 1.0) / 4},
        {"normal z 0.97 is not horizontal",
         {endGroup(0, 0.97, -1, 1), endGroup(20, 0, -2, 2), endGroup(180, 0, -2, 2)},
         25 * (1.0 + 1.0) / 4},
        {"normal z 0.97f is horizontal",
         {endGroup(0, flat, -1, 1), endGroup(20, 0, -2, 2), endGroup(180, 0, -2, 2)},
         0.0},
        {"both ends narrow", {endGroup(0, 0, -1, 1), endGroup(180, 0.5, -0.5, 1.5)}, 25 * (1.0 + 0.5 + 1.0 + 1.5) / 4},
        // Nothing faces the 180 end: the search gives up and reports 0.
        {"nothing at one end", {endGroup(0, 0, -1, 1)}, 0.0},
        {"nothing at all", {}, 0.0},
    };
    for (const Case& c : cases) {
        StoneDescription d;
        d.minY = -2;
        d.maxY = 2;
        // Preset to a value no case expects, so the cases with result 0 prove that the function
        // writes the field even when its search finds nothing. minY and maxY are inputs that must
        // be set before the call.
        d.cornerInsetPct = 99;
        measureCornerInset(c.groups, static_cast<std::int32_t>(c.groups.size()), d);
        EXPECT_NEAR(d.cornerInsetPct, c.inset, 1e-12) << c.name;
    }
}

TEST(MeasureFancyStone, RectangularStepCut) {
    StoneDescription d;
    d.length = 6;
    d.width = 4;
    d.weight = 1;
    measureFancyStone(stepCut(6, 4), d);
    // Crown steps: ends rise 0.3 over 0.45, long sides 0.3 over 0.3.
    const double endAngle = std::atan(0.3 / 0.45) * 180 / kPi;
    EXPECT_NEAR(d.crownAngleMax, 45, 1e-9);
    EXPECT_NEAR(d.crownAngleMin, endAngle, 1e-9);
    EXPECT_NEAR(d.crownAngleMean, (2 * endAngle + 2 * 45) / 4, 1e-9);
    EXPECT_NEAR(d.depthRatio, 2.6 / 4, 1e-12);
    EXPECT_NEAR(d.faceUpArea, 24, 1e-12);
    // Exact equality is possible because the result is rounded to three decimals; the ratio 6 / 4
    // = 1.5 enters with the power 1.5.
    EXPECT_EQ(d.normalizedWeight, 1.837);  // 1.5^1.5 = 1.83712, to 3 decimals
    EXPECT_EQ(d.minX, -3);
    EXPECT_EQ(d.maxX, 3);
    EXPECT_EQ(d.minY, -2);
    EXPECT_EQ(d.maxY, 2);
    EXPECT_NEAR(d.culetPct, 0.8 * 100 / 4, 1e-9);  // the culet's extent across the width
    EXPECT_NEAR(d.girdleMinPct, 0.1 * 100 / 4, 1e-9);
    EXPECT_NEAR(d.girdleMaxPct, 0.1 * 100 / 4, 1e-9);
    EXPECT_EQ(d.cornerInsetPct, 0.0);
    EXPECT_EQ(d.planeGroupCount, 26);
    // Fields of round stones are not written.
    EXPECT_EQ(d.tablePct, 0.0);
    EXPECT_EQ(d.pavilionAngleMean, 0.0);
    EXPECT_EQ(d.equivalentDiameter, 0.0);
}

TEST(MeasureFancyStone, CutCornersOverTheMiddleSixtyPercent) {
    const std::vector<Facet> mesh = stack(cutCornerRectangle(6, 4, 0.6),
                                          {{0.2, -2.0}, {0.5, -1.2}, {1.0, -0.05}, {1.0, 0.05}, {0.7, 0.5}});
    StoneDescription d;
    d.length = 6;
    d.width = 4;
    d.weight = 1;
    measureFancyStone(mesh, d);
    // An inset of 20 percent of the width 4 is a gap of 0.8 at every corner: the end planes span y
    // from -1.2 to 1.2, the middle 60 percent.
    EXPECT_NEAR(d.cornerInsetPct, 20, 1e-9);
}

TEST(MeasureFancyStone, CuletAcrossTheWidthOnlyAboveRatio105) {
    struct Case {
        const char* name;
        double length;
        double culet;
    };
    const double diagonal = std::sqrt(1.2 * 1.2 + 0.8 * 0.8);  // the 1.2 x 0.8 culet
    const Case cases[] = {
        {"ratio exactly 1.05: largest caliper", 1.05, diagonal},
        {"ratio just above 1.05: extent across", std::nextafter(1.05, 2.0), 0.8},
    };
    for (const Case& c : cases) {
        // Length and width are set independently of the 6 x 4 mesh. A width of 1 makes the length
        // equal to the ratio being tested and turns the culet size into a percentage by a factor
        // of 100.
        StoneDescription d;
        d.length = c.length;
        d.width = 1.0;
        measureFancyStone(stepCut(6, 4), d);
        // The caliper may miss the exact diagonal by up to 0.25 degrees, where it reads the
        // diagonal times cos(0.25 degrees). That shortfall is about 0.0014 percentage points here;
        // the 1e-9 covers rounding.
        EXPECT_NEAR(d.culetPct, c.culet * 100, diagonal * 100 * (1 - std::cos(0.25 * kPi / 180)) + 1e-9) << c.name;
    }
}

TEST(MeasureFancyStone, MissingCrownSideKeepsMinusThousand) {
    // A plain box: only the table qualifies, and only for the 0-degree side.
    StoneDescription d;
    d.length = 6;
    d.width = 4;
    d.weight = 1;
    measureFancyStone(box(6, 4, 1), d);
    // The table, with inclination 0, supplies the one side that is found. The other three keep
    // -1000, so the mean is (0 - 3 * 1000) / 4 = -750, and callers must be ready for negative
    // angles.
    EXPECT_EQ(d.crownAngleMax, 0.0);
    EXPECT_EQ(d.crownAngleMin, -1000.0);
    EXPECT_EQ(d.crownAngleMean, -750.0);
}

}  // namespace
