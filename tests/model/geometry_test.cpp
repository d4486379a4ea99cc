// Whole-mesh transforms and the shared geometric functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/geometry.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
namespace fx = facetgrade::testing;
namespace model = facetgrade::model;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is absolute and very tight: it absorbs the 6e-17 that cos(90°) leaves near zero,
// but at magnitudes such as 21, where doubles lie about 3.6e-15 apart, it amounts to exact
// equality. The fourth component is not compared.
void expectNear(const Vec4& v, double x, double y, double z, const std::string& what) {
    EXPECT_NEAR(v.x, x, 1e-15) << what;
    EXPECT_NEAR(v.y, y, 1e-15) << what;
    EXPECT_NEAR(v.z, z, 1e-15) << what;
}

// ---- transforms ----------------------------------------------------------------

TEST(Transforms, RotationsByNinetyDegrees) {
    struct Case {
        std::string what;
        // The three rotation functions share this signature, so one table can drive them all
        // through a plain function pointer.
        void (*rotate)(double, std::vector<Facet>&);
        double degrees;
        Vec4 from, to;
    };
    // The table pins the turning sense of each axis. A positive angle about Z takes +x to +y, the
    // right-handed sense, while about Y it takes +x to +z and about X it takes +y to -z, both the
    // opposite sense. Changing a sign in one matrix breaks at least one row.
    const std::vector<Case> cases = {
        {"Z 90", model::rotateFacetsZ, 90, fx::vec(1, 0, 0), fx::vec(0, 1, 0)},
        {"Y 90", model::rotateFacetsY, 90, fx::vec(1, 0, 0), fx::vec(0, 0, 1)},
        {"X 90", model::rotateFacetsX, 90, fx::vec(0, 1, 0), fx::vec(0, 0, -1)},
        {"Z -90", model::rotateFacetsZ, -90, fx::vec(1, 0, 0), fx::vec(0, -1, 0)},
        {"X 90 of z", model::rotateFacetsX, 90, fx::vec(0, 0, 1), fx::vec(0, 1, 0)},
        {"Y 90 of z", model::rotateFacetsY, 90, fx::vec(0, 0, 1), fx::vec(-1, 0, 0)},
    };
    for (const Case& c : cases) {
        // The corner under test is A; B and C keep the facet non-degenerate.
        std::vector<Facet> f = {fx::triangle(c.from, fx::vec(2, 3, 5), fx::vec(-7, 11, 13))};
        c.rotate(c.degrees, f);
        expectNear(f[0].vertices[0], c.to.x, c.to.y, c.to.z, c.what);
    }
}

TEST(Transforms, TurnOverAboutYRecomputesTheNormal) {
    // Counter-clockwise seen from +z; the stored normal is deliberately wrong.
    std::vector<Facet> f = {fx::triangle(fx::vec(1, 2, 3), fx::vec(4, 2, 3), fx::vec(1, 5, 3))};
    // If the old normal were merely rotated along with the corners, the half turn would give
    // (-0.3, 0.3, -0.3). Only a normal rebuilt from the new corners gives the expected (0, 0, -1).
    f[0].normal = fx::vec(0.3, 0.3, 0.3);
    model::rotateFacetsY(180, f);
    expectNear(f[0].vertices[0], -1, 2, -3, "A");
    expectNear(f[0].vertices[1], -4, 2, -3, "B");
    expectNear(f[0].vertices[2], -1, 5, -3, "C");
    expectNear(f[0].normal, 0, 0, -1, "normal");
}

TEST(Transforms, NormalIsTheRightHandUnitNormalOfTheNewCorners) {
    // A zero translation leaves the corners but still recomputes the normal.
    std::vector<Facet> f = {fx::triangle(fx::vec(0, 0, 0), fx::vec(2, 0, 0), fx::vec(0, 2, 0)),
                            fx::triangle(fx::vec(0, 0, 0), fx::vec(0, 2, 0), fx::vec(2, 0, 0))};
    // The two facets have the same corners with B and C swapped, so their normals must come out
    // opposite. Zeroing the stored ones first shows that the values checked below were computed by
    // the call.
    f[0].normal = f[1].normal = fx::vec(0, 0, 0);
    model::translateFacets(0, 0, 0, f);
    EXPECT_EQ(f[0].normal.z, 1.0);
    EXPECT_EQ(f[1].normal.z, -1.0);
    EXPECT_EQ(f[0].normal.x, 0.0);
    EXPECT_EQ(f[0].normal.y, 0.0);
}

TEST(Transforms, LeaveSortKeyClassAndFourthComponentsAlone) {
    std::vector<Facet> f = {fx::tetrahedron()[3]};
    // These marker values are unrelated to the facet's shape, so a transform that rebuilt the
    // facet or reset a field would be caught after any of the three calls below.
    f[0].sortKey = 2123.5;
    f[0].facetClass = 600;
    f[0].normal.w = 0.25;
    for (Vec4& v : f[0].vertices) v.w = 0.5;
    model::translateFacets(1, 2, 3, f);
    model::scaleFacets(0.001, f);
    model::rotateFacetsZ(30, f);
    EXPECT_EQ(f[0].sortKey, 2123.5);
    EXPECT_EQ(f[0].facetClass, 600);
    EXPECT_EQ(f[0].normal.w, 0.25);
    for (const Vec4& v : f[0].vertices) EXPECT_EQ(v.w, 0.5);
}

TEST(Transforms, TranslateScaleAndMatrixLayout) {
    std::vector<Facet> f = {fx::triangle(fx::vec(1, 0, 0), fx::vec(0, 1, 0), fx::vec(0, 0, 1))};
    // f stays untouched as the source. g is reset from it before each transform, so that the
    // expected values below don't build on one another.
    std::vector<Facet> g = f;
    // Column by column, then the translation.
    model::transformFacets({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, g);
    // Corner (1, 0, 0) picks out the first column (1, 2, 3), and adding the translation (10, 11,
    // 12) gives (11, 13, 15). The other two corners pick out columns two and three in the same
    // way, so reading the matrix row by row would fail here.
    expectNear(g[0].vertices[0], 11, 13, 15, "first column");
    expectNear(g[0].vertices[1], 14, 16, 18, "second column");
    expectNear(g[0].vertices[2], 17, 19, 21, "third column");

    g = f;
    model::translateFacets(1, -2, 0.5, g);
    expectNear(g[0].vertices[0], 2, -2, 0.5, "translated");
    g = f;
    model::scaleFacets(0.001, g);
    EXPECT_EQ(g[0].vertices[0].x, 0.001);
    EXPECT_EQ(g[0].vertices[1].y, 0.001);
    // The corners lie one on each axis, so the normal is (1, 1, 1) divided by its length. It must
    // still have unit length after scaling by 0.001, which shows that the scale factor does not
    // leak into it.
    const double third = 1 / std::sqrt(3.0);
    expectNear(g[0].normal, third, third, third, "scaled normal");
}

TEST(Transforms, CollinearCornersGiveANormalThatIsNotANumber) {
    // Edges along one line have a zero cross product, and normalising that divides 0 by 0. The
    // corners are moved all the same, so callers may receive a facet with valid positions and a
    // NaN normal.
    std::vector<Facet> f = {fx::triangle(fx::vec(0, 0, 0), fx::vec(1, 0, 0), fx::vec(2, 0, 0))};
    model::translateFacets(0, 0, 1, f);
    EXPECT_TRUE(std::isnan(f[0].normal.x));
    EXPECT_TRUE(std::isnan(f[0].normal.z));
    EXPECT_EQ(f[0].vertices[2].z, 1.0);
}

// ---- azimuth and inclination ------------------------------------------------------

TEST(Angles, Azimuth) {
    struct Case {
        double x, y, deg;
    };
    // Angles run counter-clockwise from +x and negative ones wrap, so (1, -1) is 315 and not -45.
    // The rows with y = -0.0 matter because atan2 honours the sign of zero: for (-1, -0.0) it
    // returns -180 degrees, which must end up as 180. A NaN in x or y gives 0.
    const std::vector<Case> cases = {
        {1, 0, 0},       {0, 1, 90},       {-1, 0, 180},   {0, -1, 270},   {1, -1, 315},
        {0, 0, 0},       {1, 1, 45},       {-1, 1, 135},   {-1, -1, 225},  {1, -0.0, 0},
        {-1, -0.0, 180}, {0, 5, 90},       {kNaN, 1, 0},   {1, kNaN, 0},   {kNaN, kNaN, 0},
        {std::sqrt(3.0), 1, 30},
    };
    for (const Case& c : cases) {
        const double a = model::azimuthDeg(fx::vec(c.x, c.y, 0.7));
        EXPECT_NEAR(a, c.deg, 1e-12) << c.x << ", " << c.y;
        // The near check alone would accept -1e-13 where 0 is expected. These two bounds hold the
        // result to the half-open range from 0 to 360.
        EXPECT_GE(a, 0.0);
        EXPECT_LT(a, 360.0);
    }
}

TEST(Angles, Inclination) {
    struct Case {
        double x, y, z, deg;
    };
    // Inclination is measured from the z axis without regard to up or down, so z = 1 and z = -1
    // both give 45 here. For (0, 1, -√3) the tangent is 1/√3, hence 30. The zero vector and any
    // NaN component give 0.
    const std::vector<Case> cases = {
        {0, 0, 1, 0},    {0, 0, -1, 0},     {1, 0, 1, 45},    {1, 0, -1, 45},
        {1, 0, 0, 90},   {0, 0, 0, 0},      {0, 1, -std::sqrt(3.0), 30},
        {1, 1, kNaN, 0}, {kNaN, 0, 1, 0},   {0, 0, kNaN, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(model::inclinationDeg(fx::vec(c.x, c.y, c.z)), c.deg, 1e-12)
            << c.x << ", " << c.y << ", " << c.z;
}

// ---- areas, volume, girdle height ----------------------------------------------------

TEST(Measures, HeronAreaOfTheUnitRightTriangle) {
    // The exact value records the rounding of Heron's formula with sides 1, 1 and √2. A
    // cross-product area would give exactly 0.5 and fail, so replacing the formula changes results
    // even though the geometry is the same.
    EXPECT_EQ(model::triangleArea(fx::vec(0, 0, 0), fx::vec(1, 0, 0), fx::vec(0, 1, 0)), 0.4999999999999999);
    EXPECT_EQ(model::triangleArea(fx::vec(0, 0, 0), fx::vec(1, 0, 0), fx::vec(2, 0, 0)), 0.0);
    // Sides 3, 4 and 5 have half-perimeter 6, and the root of 6·3·2·1 = 36 is 6.
    EXPECT_NEAR(model::triangleArea(fx::vec(0, 0, 5), fx::vec(3, 0, 5), fx::vec(0, 4, 5)), 6.0, 1e-14);
}

TEST(Measures, VolumeAndCentroidOfTheUnitCube) {
    const model::VolumeCentroid vc = model::volumeAndCentroid(fx::unitCube());
    EXPECT_EQ(vc.volume, 1.0000000298023224);  // 6 times the single-precision 1/6
    // The volume's relative excess of about 3e-8 must not reach the centroid: EXPECT_DOUBLE_EQ
    // allows only four units in the last place.
    EXPECT_DOUBLE_EQ(vc.centroid.x, 0.5);
    EXPECT_DOUBLE_EQ(vc.centroid.y, 0.5);
    EXPECT_DOUBLE_EQ(vc.centroid.z, 0.5);

    // Shifted, and turned inside out: the centroid follows the cube and does
    // not depend on the sign of the volume.
    std::vector<Facet> inside = fx::unitCube();
    for (Facet& f : inside) {
        // Swapping two corners reverses the winding, which flips the sign of the volume while the
        // solid stays where it is.
        std::swap(f.vertices[1], f.vertices[2]);
        for (Vec4& v : f.vertices) {
            v.x += 10;
            v.y -= 20;
            v.z += 3;
        }
    }
    const model::VolumeCentroid out = model::volumeAndCentroid(inside);
    // The tolerances are looser than for the cube at the origin because the larger coordinates
    // bring larger rounding errors.
    EXPECT_NEAR(out.volume, -1.0000000298023224, 1e-12);
    EXPECT_NEAR(out.centroid.x, 10.5, 1e-9);
    EXPECT_NEAR(out.centroid.y, -19.5, 1e-9);
    EXPECT_NEAR(out.centroid.z, 3.5, 1e-9);
}

TEST(Measures, ZeroVolumeGivesACentroidThatIsNotANumber) {
    // Three ways to reach a volume of exactly 0: no facets at all, a single triangle in a plane
    // through the origin, and two opposite windings that cancel. The centroid then has no defined
    // value, so callers must expect NaN.
    const std::vector<std::vector<Facet>> meshes = {
        {},
        {fx::triangle(fx::vec(0, 0, 0), fx::vec(1, 0, 0), fx::vec(0, 1, 0))},
        // the same triangle from both sides
        {fx::triangle(fx::vec(0, 0, 2), fx::vec(1, 0, 2), fx::vec(0, 1, 2)),
         fx::triangle(fx::vec(0, 0, 2), fx::vec(0, 1, 2), fx::vec(1, 0, 2))},
    };
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const model::VolumeCentroid vc = model::volumeAndCentroid(meshes[i]);
        EXPECT_EQ(vc.volume, 0.0) << i;
        EXPECT_TRUE(std::isnan(vc.centroid.x) && std::isnan(vc.centroid.y) && std::isnan(vc.centroid.z)) << i;
    }
}

// The expected 3.5 is the mean of the corner heights 1 to 6 from the two facets let in. The
// heights of 100 on the others make a wrongly admitted facet obvious. A NaN normal stays out
// because it fails the comparison.
TEST(Measures, MeanGirdleHeightUsesSteepFacetsOnly) {
    // The normals are read as stored, so they are set independently of the
    // corners here.
    auto facet = [](double normalZ, double z0, double z1, double z2) {
        Facet f;
        f.normal = fx::vec(0, 0, normalZ);
        f.vertices[0] = fx::vec(0, 0, z0);
        f.vertices[1] = fx::vec(1, 0, z1);
        f.vertices[2] = fx::vec(0, 1, z2);
        return f;
    };
    // With no facet steep enough the result is 0 and not a NaN from dividing by a zero count,
    // unlike the centroid of an empty mesh.
    EXPECT_EQ(model::meanGirdleHeight({}), 0.0);
    EXPECT_EQ(model::meanGirdleHeight({facet(1, 5, 5, 5), facet(-0.5, 7, 7, 7)}), 0.0);
    // |z| < 0.1 with the double 0.1: 0.1 itself is out, -0.0999 in.
    EXPECT_EQ(model::meanGirdleHeight({facet(0, 1, 2, 3), facet(-0.0999, 4, 5, 6), facet(0.1, 100, 100, 100),
                                       facet(-0.1, 100, 100, 100), facet(kNaN, 100, 100, 100)}),
              3.5);
    EXPECT_EQ(model::meanGirdleHeight(fx::unitCube()), 0.5);
}

// ---- sorting --------------------------------------------------------------------

std::vector<Facet> keyed(const std::vector<double>& keys) {
    // Facets with equal keys would otherwise look alike. The position stored in each one lets a
    // test see whether ties kept their input order.
    std::vector<Facet> f(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        f[i].sortKey = keys[i];
        f[i].vertices[0].x = static_cast<double>(i);  // the input position
    }
    return f;
}

TEST(SortFacets, StableAscendingByKey) {
    struct Case {
        std::vector<double> keys;
        std::vector<int> order;
    };
    // Each order lists the input positions after sorting. For keys 5, 3, 3, 1, 4 it is 3, 1, 2, 4,
    // 0: the two 3s stay in the order 1, 2.
    const std::vector<Case> cases = {
        {{3000, 1000, 1000, 2000}, {1, 2, 3, 0}},
        {{5, 3, 3, 1, 4}, {3, 1, 2, 4, 0}},
        {{2, 1, 2, 1, 2, 1, 0}, {6, 1, 3, 5, 0, 2, 4}},
        {{7}, {0}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Facet> f = keyed(c.keys);
        // A work buffer of exactly (count + 1) / 2 facets.
        std::vector<Facet> work((f.size() + 1) / 2);
        // The last index is inclusive, so an empty list is passed as the range 0 to -1 and must be
        // left alone. The cast comes before the subtraction because an unsigned 0 - 1 would wrap.
        model::sortFacets(0, static_cast<std::int32_t>(f.size()) - 1, f, work);
        std::vector<int> order;
        for (const Facet& g : f) order.push_back(static_cast<int>(g.vertices[0].x));
        EXPECT_EQ(order, c.order) << c.keys.size() << " keys";
    }
}

TEST(SortFacets, SubrangeAndWholeArrayMatchAStableSort) {
    std::vector<double> keys;
    // Only 11 distinct keys are spread over 257 facets, so there are many ties and an unstable
    // sort would show.
    for (int i = 0; i < 257; ++i) keys.push_back(static_cast<double>((i * 37) % 11) + 1000);
    std::vector<Facet> f = keyed(keys);
    std::vector<Facet> want = f;
    std::stable_sort(want.begin(), want.end(), [](const Facet& a, const Facet& b) { return a.sortKey < b.sortKey; });
    model::sortAllFacets(f);
    for (std::size_t i = 0; i < f.size(); ++i) ASSERT_EQ(f[i].vertices[0].x, want[i].vertices[0].x) << i;

    // Only first ... last move.
    std::vector<Facet> part = keyed({9, 8, 7, 6, 5, 4});
    // The range 1 to 4 holds four facets and needs a buffer of two, so a larger one is accepted.
    // The outer keys 9 and 4 would both move if the sort reached beyond its range.
    std::vector<Facet> work(3);
    model::sortFacets(1, 4, part, work);
    std::vector<double> got;
    for (const Facet& g : part) got.push_back(g.sortKey);
    EXPECT_EQ(got, (std::vector<double>{9, 5, 6, 7, 8, 4}));
}

}  // namespace

// Long lists (the radix sort's) in the merge sort's order: ties, both zeros,
// negative and infinite keys, keys apart in one low bit, a byte every key
// shares; and a NaN (left to the merges).
TEST(SortFacets, WholeListSortGivesTheMergeSortsOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    struct Case {
        const char* name;
        double (*key)(std::size_t i);
    };
    // It is static so that the lambda below can read it without a capture, which it needs in order
    // to convert to a function pointer. The step of 7 shares no factor with the 12 entries, so
    // every entry is visited. 0.0 and -0.0 compare equal and must keep their input order, although
    // their bits differ.
    static double pattern[] = {0.0, -0.0, -1.5, 1.5, 1000.0, 1000.0, 2000.25, -inf, inf, tiny, -tiny, 1e300};
    const std::vector<Case> cases = {
        {"mixed signs, zeros, infinities",
         [](std::size_t i) { return pattern[(i * 7) % (sizeof pattern / sizeof pattern[0])]; }},
        {"azimuths in three bands", [](std::size_t i) { return 1000.0 * double(1 + i % 3) + double(i % 360) * 0.7; }},
        {"one low bit apart", [](std::size_t i) { return std::nextafter(1000.0, 2000.0 * double(i % 2)); }},
        {"all equal", [](std::size_t) { return 3000.0; }},
        {"descending", [](std::size_t i) { return -static_cast<double>(i); }},
    };
    for (std::size_t n : {1023u, 1024u, 5000u}) {
        for (const Case& c : cases) {
            std::vector<double> keys;
            for (std::size_t i = 0; i < n; ++i) keys.push_back(c.key(i));
            // The plain run has to come first, since the NaN written into keys stays there until
            // the next case builds a new list.
            for (bool withNaN : {false, true}) {
                if (withNaN) keys[n / 3] = std::numeric_limits<double>::quiet_NaN();
                // The reference is the merge sort itself and not std::stable_sort, because a NaN
                // breaks the strict weak ordering that the standard algorithm requires.
                std::vector<Facet> want = keyed(keys);
                std::vector<Facet> work((want.size() + 1) / 2);
                model::sortFacets(0, static_cast<std::int32_t>(want.size()) - 1, want, work);
                for (int threads : {1, 4}) {
                    std::vector<Facet> got = keyed(keys);
                    model::sortAllFacets(got, threads);
                    // Comparing input positions checks the whole permutation, ties included, and
                    // also works for the NaN facet, whose key would not equal itself.
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_EQ(got[i].vertices[0].x, want[i].vertices[0].x)
                            << c.name << ", " << n << " keys, NaN " << withNaN << ", " << threads << " threads, slot " << i;
                }
            }
        }
    }
}
