// Facet classes, sort keys and the upside-down test of the prepared mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/classify.hpp"
#include "model/geometry.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
namespace fx = facetgrade::testing;
namespace model = facetgrade::model;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kTable = double(0.99f);     // 0.9900000095367432
const double kBand = double(0.15f);      // 0.15000000596046448
const double kKeyBand = double(0.1f);    // 0.10000000149011612
const double kFlat = double(0.984808f);  // 0.9848080277442932

double above(double x) { return std::nextafter(x, 2.0); }
double below(double x) { return std::nextafter(x, -2.0); }

// A facet with only its normal set: both operations read nothing else.
Facet withNormal(double x, double y, double z) {
    Facet f;
    f.normal = fx::vec(x, y, z);
    return f;
}

TEST(ClassifyFacets, ThresholdsAreSinglePrecisionValues) {
    struct Case {
        double z;
        std::int32_t cls;
    };
    const std::vector<Case> cases = {
        {1.0, 100},         {above(kTable), 100}, {kTable, 200},        {0.99, 200},
        {above(kBand), 200}, {kBand, 500},        {0.15, 500},          {0.12, 500},
        {0.0, 500},         {-0.15, 500},         {-kBand, 500},        {below(-kBand), 600},
        {-1.0, 600},        {kNaN, 500},          {-kNaN, 500},
    };
    std::vector<Facet> facets;
    for (const Case& c : cases) facets.push_back(withNormal(0.1, 0.2, c.z));
    model::classifyFacets(facets);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(facets[i].facetClass, cases[i].cls) << "z = " << cases[i].z;
}

TEST(AssignSortKeys, BandOffsetPlusAzimuth) {
    struct Case {
        double x, y, z;
        double key;
    };
    const std::vector<Case> cases = {
        {0, 1, 0.12, 1090},             // girdle by class, crown by key
        {-1, 0, kTable, 1180},          // 0.99 itself is crown
        {1, 0, above(kKeyBand), 1000},
        {1, 0, kKeyBand, 3000},         // 0.1 itself is in the steep band
        {0, -1, 0.1, 3270},             // the double 0.1 is below the single one
        {1, 1, 0.0, 3045},
        {-1, -1, -kKeyBand, 3225},
        {0, 1, below(-kKeyBand), 2090},
        {1, -1, -0.9, 2315},
        {0, 1, kNaN, 3090},             // z not a number: steep band
        {kNaN, 1, 0.5, 1000},           // azimuth of a non-number is 0
    };
    std::vector<Facet> facets;
    for (const Case& c : cases) facets.push_back(withNormal(c.x, c.y, c.z));
    model::assignSortKeys(facets);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_NEAR(facets[i].sortKey, cases[i].key, 1e-9) << "z = " << cases[i].z << " at " << i;
}

TEST(AssignSortKeys, TableFacetsKeepTheirKey) {
    std::vector<Facet> facets = {withNormal(0.1, 0, above(kTable)), withNormal(0, 0, 1), withNormal(0, 1, 0)};
    facets[1].sortKey = 42.0;  // whatever it was
    model::assignSortKeys(facets);
    EXPECT_EQ(facets[0].sortKey, 0.0);
    EXPECT_EQ(facets[1].sortKey, 42.0);
    EXPECT_EQ(facets[2].sortKey, 3090.0);
}

// ---- upside-down test ----------------------------------------------------------

// A horizontal right triangle of legs s whose stored normal z is nz (the
// test reads the normals as they stand, not the corners' orientation).
Facet flat(double s, double nz) {
    Facet f = fx::triangle(fx::vec(0, 0, 0), fx::vec(s, 0, 0), fx::vec(0, s, 0));
    f.normal = fx::vec(0, 0, nz);
    return f;
}

TEST(IsUpsideDown, ComparesTheAreasFacingUpAndDown) {
    const Facet side = fx::triangle(fx::vec(0, 0, 0), fx::vec(1, 0, 0), fx::vec(0, 0, 1));
    struct Case {
        std::string what;
        std::vector<Facet> facets;
        bool upsideDown;
    };
    const std::vector<Case> cases = {
        {"more area down", {flat(1, 1), flat(2, -1), side}, true},
        {"more area up", {flat(2, 1), flat(1, -1), side}, false},
        {"equal areas", {flat(1, 1), flat(1, -1), side}, false},
        {"nothing horizontal", {side, side, side}, false},
        {"fewer than three facets", {flat(1, -1), flat(1, -1)}, false},
        {"limit itself does not count", {flat(1, 1), flat(2, -kFlat), side}, false},
        {"just past the limit counts", {flat(1, 1), flat(2, below(-kFlat)), side}, true},
        {"limit itself does not count upward", {flat(3, kFlat), flat(1, -1), side}, true},
        {"stored normal decides, not the corners", {flat(1, 1), flat(1, -1), flat(1, -1)}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(model::isUpsideDown(c.facets), c.upsideDown) << c.what;
}

}  // namespace
