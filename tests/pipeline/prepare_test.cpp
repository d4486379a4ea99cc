// The preparation pass: attitude, centring, sorting, and the description it
// leaves, for meshes given in any attitude.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/measures.hpp"
#include "analysis/analysis_fixtures.hpp"
#include "facetgrade/generator.hpp"
#include "model/parallel.hpp"
#include "model/thread_pool.hpp"
#include "pipeline/json_output.hpp"
#include "model/geometry.hpp"
#include "model/readers.hpp"
#include "pipeline/prepare.hpp"
#include "support/fixtures.hpp"

namespace {

using namespace facetgrade::analysis_fixtures;
using facetgrade::StoneDescription;
using facetgrade::model::StoneModel;
using facetgrade::pipeline::loadFacets;
using facetgrade::pipeline::MeshFormat;
namespace model = facetgrade::model;

struct DoubleField {
    const char* name;
    double StoneDescription::*field;
};

const DoubleField kDoubleFields[] = {
    {"cornerInsetPct", &StoneDescription::cornerInsetPct},
    {"girdleMaxPct", &StoneDescription::girdleMaxPct},
    {"girdleMinPct", &StoneDescription::girdleMinPct},
    {"tablePct", &StoneDescription::tablePct},
    {"culetPct", &StoneDescription::culetPct},
    {"depthRatio", &StoneDescription::depthRatio},
    {"crownAngleMax", &StoneDescription::crownAngleMax},
    {"crownAngleMin", &StoneDescription::crownAngleMin},
    {"crownAngleMean", &StoneDescription::crownAngleMean},
    {"pavilionAngleMax", &StoneDescription::pavilionAngleMax},
    {"pavilionAngleMin", &StoneDescription::pavilionAngleMin},
    {"pavilionAngleMean", &StoneDescription::pavilionAngleMean},
    {"equivalentDiameter", &StoneDescription::equivalentDiameter},
    {"weight", &StoneDescription::weight},
    {"normalizedWeight", &StoneDescription::normalizedWeight},
    {"faceUpArea", &StoneDescription::faceUpArea},
    {"length", &StoneDescription::length},
    {"width", &StoneDescription::width},
    {"minX", &StoneDescription::minX},
    {"maxX", &StoneDescription::maxX},
    {"minY", &StoneDescription::minY},
    {"maxY", &StoneDescription::maxY},
    {"maxCaliper", &StoneDescription::maxCaliper},
    {"minCaliper", &StoneDescription::minCaliper},
};

// Every field within a relative tolerance (absolute below 1).
void expectSameDescription(const StoneDescription& want, const StoneDescription& got, double tolerance,
                           const std::string& where) {
    for (const DoubleField& f : kDoubleFields) {
        const double a = want.*f.field, b = got.*f.field;
        EXPECT_NEAR(b, a, tolerance * std::max(1.0, std::fabs(a))) << where << ": " << f.name;
    }
    EXPECT_EQ(got.shapeCode, want.shapeCode) << where;
    EXPECT_EQ(got.planeGroupCount, want.planeGroupCount) << where;
    EXPECT_EQ(got.elongationClass, want.elongationClass) << where;
}

std::unique_ptr<StoneModel> loaded(std::vector<Facet> facets, MeshFormat format = MeshFormat::BinaryStl) {
    auto m = std::make_unique<StoneModel>();
    const std::int32_t n = static_cast<std::int32_t>(facets.size());
    EXPECT_EQ(loadFacets(*m, std::move(facets), 0, format).facetCount, n);
    return m;
}

std::vector<Facet> octagonStepCut() {
    return stack(cutCornerRectangle(6, 4, 0.6), {{0.2, -2.0}, {0.5, -1.2}, {1.0, -0.05}, {1.0, 0.05}, {0.7, 0.5}});
}

struct Stone {
    const char* name;
    std::function<std::vector<Facet>()> mesh;
    int shapeCode;
};

const Stone kStones[] = {
    {"round brilliant", [] { return Brilliant{}.build(); }, 1},
    {"round brilliant with a culet", [] { Brilliant b; b.culetRadius = 0.3; return b.build(); }, 1},
    {"rectangular step cut", [] { return stepCut(6, 4); }, 3},
    {"octagonal step cut", octagonStepCut, 3},
    {"square bipyramid", [] { return stack(rectangle(2, 2), {{0, -0.5}, {1, 0}, {0, 1.5}}); }, 4},
};

TEST(PrepareStone, UprightStonesKeepTheirMeasuredShape) {
    for (const Stone& s : kStones) {
        const auto m = loaded(s.mesh());
        EXPECT_EQ(m->description.shapeCode, s.shapeCode) << s.name;
    }
}

TEST(PrepareStone, UpsideDownMeshEndsLikeTheUprightOne) {
    for (const Stone& s : kStones) {
        std::vector<Facet> flipped = s.mesh();
        model::rotateFacetsY(180, flipped);  // table towards -z
        const auto upright = loaded(s.mesh());
        const auto turned = loaded(flipped);
        expectSameDescription(upright->description, turned->description, 1e-9, s.name);
        // Turned over before the classes are set: the same facets lead the sort.
        EXPECT_EQ(turned->facets.front().facetClass, upright->facets.front().facetClass) << s.name;
    }
}

TEST(PrepareStone, DescriptionDoesNotDependOnTheInputsAzimuthOrPosition) {
    // Turns on the half-degree grid of the outline sampling, so that the
    // straight-sided stones come back exactly to their axes.
    const double turns[] = {17, 200, 30, 120};
    for (const Stone& s : kStones) {
        const auto reference = loaded(s.mesh());
        for (double turn : turns) {
            std::vector<Facet> mesh = s.mesh();
            model::rotateFacetsZ(turn, mesh);
            model::translateFacets(1.5, -2.0, 0.75, mesh);
            const auto m = loaded(std::move(mesh));
            expectSameDescription(reference->description, m->description, 1e-9,
                                  std::string(s.name) + " turned " + std::to_string(turn));
        }
    }
}

TEST(PrepareStone, CentresOnTheAxisWithTheGirdleBandAtZero) {
    for (const Stone& s : kStones) {
        std::vector<Facet> mesh = s.mesh();
        model::translateFacets(2.0, -1.0, 5.0, mesh);
        const auto m = loaded(std::move(mesh));
        const model::VolumeCentroid vc = model::volumeAndCentroid(m->facets);
        EXPECT_NEAR(vc.centroid.x, 0.0, 1e-12) << s.name;
        EXPECT_NEAR(vc.centroid.y, 0.0, 1e-12) << s.name;
        EXPECT_NEAR(model::meanGirdleHeight(m->facets), 0.0, 1e-12) << s.name;
        bool hasBand = false;
        for (const Facet& f : m->facets) hasBand = hasBand || std::fabs(f.normal.z) < 0.1;
        if (!hasBand) {
            // Without near-vertical facets the volume centroid stays at z = 0.
            EXPECT_NEAR(vc.centroid.z, 0.0, 1e-12) << s.name;
        } else {
            EXPECT_GT(std::fabs(vc.centroid.z), 0.05) << s.name;  // the girdle, not the centroid, is at 0
        }
        // Sorted: table facets (if any) first, then rising keys.
        if (s.shapeCode != 4) {
            EXPECT_EQ(m->facets.front().facetClass, facetgrade::kClassTable) << s.name;
        }
        for (std::size_t i = 1; i < m->facets.size(); ++i)
            ASSERT_LE(m->facets[i - 1].sortKey, m->facets[i].sortKey) << s.name << " at " << i;
    }
}

TEST(PrepareStone, TwoFacetsAreLeftExactlyAsGiven) {
    // Facing down, with stale normals, keys and classes: nothing is touched,
    // not even by the unit scale.
    std::vector<Facet> two = {tri(pt(0, 0, 0), pt(0, 1, 0), pt(1, 0, 0)), tri(pt(5, 5, 5), pt(5, 6, 5), pt(6, 5, 5))};
    two[0].normal = pt(0.3, 0.4, -0.5);
    two[1].sortKey = 42;
    two[1].facetClass = 7;
    StoneModel m;
    m.facets = two;
    facetgrade::pipeline::prepareStone(m, true, true);
    ASSERT_EQ(m.facets.size(), 2u);
    EXPECT_EQ(std::memcmp(m.facets.data(), two.data(), sizeof(Facet) * 2), 0);
    EXPECT_EQ(m.description.weight, 0.0);
    EXPECT_EQ(m.description.shapeCode, 0);
    EXPECT_EQ(m.description.length, 0.0);
}

TEST(PrepareStone, DegenerateMeshesStillLoad) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A flat square seen from both sides encloses no volume: its centroid,
    // and with it every coordinate, is not a number after centring.
    const std::vector<Facet> sheet = {tri(pt(0, 0, 0), pt(1, 0, 0), pt(1, 1, 0)), tri(pt(0, 0, 0), pt(1, 1, 0), pt(0, 1, 0)),
                                      tri(pt(0, 0, 0), pt(1, 1, 0), pt(1, 0, 0)), tri(pt(0, 0, 0), pt(0, 1, 0), pt(1, 1, 0))};
    struct Case {
        const char* name;
        std::vector<Facet> facets;
    };
    const Case cases[] = {
        {"zero volume", sheet},
        {"NaN corners, more than the group array holds",
         std::vector<Facet>(1200, tri(pt(nan, 0, 0), pt(0, nan, 0), pt(0, 0, nan)))},
    };
    for (const Case& c : cases) {
        for (MeshFormat format : {MeshFormat::BinaryStl, MeshFormat::TextMesh}) {
            auto m = std::make_unique<StoneModel>();
            const std::int32_t n = static_cast<std::int32_t>(c.facets.size());
            EXPECT_EQ(loadFacets(*m, c.facets, 0, format).facetCount, n) << c.name;
            EXPECT_GE(m->description.shapeCode, 1) << c.name;
            EXPECT_LE(m->description.shapeCode, 4) << c.name;
        }
    }
}

// ---- the reference stones, loaded from facets in memory -------------------

TEST(LoadFacets, ReferenceStonesGiveTheirReferenceDescriptions) {
    struct Case {
        const char* file;
        MeshFormat format;
    };
    const Case cases[] = {{"round-55-33-41.stl", MeshFormat::BinaryStl}, {"round-62-36-40.dat", MeshFormat::TextMesh}};
    for (const Case& c : cases) {
        const std::string path = std::string(FACETGRADE_TEST_DATA) + "/golden/" + c.file;
        std::ifstream in(path + ".measure.json");
        ASSERT_TRUE(in) << path;
        const facetgrade::json::Json want = facetgrade::json::Json::parse(in);

        model::MeshReadResult read =
            c.format == MeshFormat::BinaryStl ? model::readStlFile(path) : model::readTextMesh(path);
        const auto m = std::make_unique<StoneModel>();
        ASSERT_EQ(loadFacets(*m, std::move(read.facets), 0, c.format).facetCount,
                  want["facetCount"].get<std::int32_t>())
            << c.file;

        const facetgrade::json::Json got = facetgrade::json::descriptionJson(m->description);
        for (auto it = want["description"].begin(); it != want["description"].end(); ++it) {
            ASSERT_TRUE(got.contains(it.key())) << it.key();
            EXPECT_EQ(got[it.key()].get<double>(), it.value().get<double>()) << c.file << ": " << it.key();
        }
    }
}

// ---- what the loader passes on -------------------------------------------

TEST(LoadStone, PassesTheReadersErrorsAndWarningsOn) {
    namespace fx = facetgrade::testing;
    fx::TempDir dir;
    const std::vector<std::string> vertices = {"0;0;0;,", "1000;0;0;,", "0;1000;0;,", "0;0;1000;;"};
    const std::string whole = fx::textMesh(vertices, {"3;0,2,1;,", "3;0,1,3;,", "3;0,3,2;,", "3;1,2,3;;"});
    const std::string cutPath = dir.file("cut.dat");
    fx::writeText(cutPath, whole.substr(0, whole.find(" 3;1,2,3;;")));
    const std::string stlPath = dir.file("tetra.stl");
    fx::writeStl(stlPath, fx::tetrahedron());

    struct Case {
        const char* what;
        std::string path;
        std::int64_t maxFacets;
        std::int32_t facets;
        std::string error;
        std::string warning;
    };
    const Case cases[] = {
        {"text mesh cut inside its polygons", cutPath, 0, 3, "", "the file ends after 3 of 4 polygons"},
        {"STL within the limit", stlPath, 4, 4, "", ""},
        {"STL above the limit", stlPath, 3, 0, "the mesh has 4 facets, more than the limit of 3 (--max-facets)", ""},
        {"missing file", dir.file("absent.stl"), 0, 0, "cannot open the file: No such file or directory", ""},
    };
    for (const Case& c : cases) {
        StoneModel m;
        const facetgrade::pipeline::LoadResult r = facetgrade::pipeline::loadStone(m, c.path, 0, c.maxFacets);
        EXPECT_EQ(r.facetCount, c.facets) << c.what;
        EXPECT_EQ(m.facetCount(), c.facets) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        ASSERT_EQ(r.warnings.size(), c.warning.empty() ? 0u : 1u) << c.what;
        if (!c.warning.empty()) {
            EXPECT_EQ(r.warnings[0].code, "text-mesh-truncated");
            EXPECT_EQ(r.warnings[0].message, c.warning);
        }
    }

    // Facets in memory meet the same limit.
    StoneModel m;
    const facetgrade::pipeline::LoadResult r = loadFacets(m, fx::tetrahedron(), 0, MeshFormat::BinaryStl, 3);
    EXPECT_EQ(r.facetCount, 0);
    EXPECT_EQ(r.error, "the mesh has 4 facets, more than the limit of 3 (--max-facets)");
    EXPECT_EQ(loadFacets(m, fx::tetrahedron(), 0, MeshFormat::BinaryStl, 4).facetCount, 4);
}

}  // namespace

// The grader copies the facets for the measured geometry when the loader
// calls back: they must be the model's facets as the load leaves them, for
// both kinds of preparation; a load that gives no facets does not call.
namespace {

bool sameFacetBits(const std::vector<Facet>& a, const std::vector<Facet>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Facet)) == 0);
}

TEST(LoadFacets, CallsBackWithTheFacetsAsTheLoadLeavesThem) {
    for (const Stone& s : kStones)
        for (MeshFormat format : {MeshFormat::BinaryStl, MeshFormat::TextMesh}) {
            for (int threads : {1, 4}) {
                StoneModel m;
                int calls = 0;
                std::vector<Facet> seen;
                loadFacets(m, s.mesh(), 0, format, 0, threads, [&](const std::vector<Facet>& facets) {
                    ++calls;
                    seen = facets;
                });
                EXPECT_EQ(calls, 1) << s.name;
                EXPECT_TRUE(sameFacetBits(seen, m.facets)) << s.name << ", " << threads << " threads";
            }
        }
    StoneModel m;
    int calls = 0;
    const auto count = [&](const std::vector<Facet>&) { ++calls; };
    EXPECT_EQ(loadFacets(m, Brilliant{}.build(), 0, MeshFormat::BinaryStl, 10, 1, count).facetCount, 0);
    EXPECT_EQ(loadFacets(m, {}, 0, MeshFormat::BinaryStl, 0, 1, count).facetCount, 0);
    EXPECT_EQ(calls, 0);
}

// On a pool, a mesh of two pieces or more has the call run beside the rest
// of the load: it still sees the facets as the load leaves them, the load
// is the one without a call, and what the call throws fails the load.
TEST(LoadFacets, CallsBackBesideTheRestOfTheLoadWithTheFacetsItLeaves) {
    facetgrade::generate::StoneParams params;
    ASSERT_TRUE(facetgrade::generate::paramsForShape("round", params));
    params.subdivision = 5;
    const std::vector<Facet> mesh = facetgrade::generate::generateStone(params);
    model::ThreadPool pool(3);
    const model::PoolScope scope(&pool);
    ASSERT_GE(model::pieceCount(mesh.size(), 4), 2u);
    StoneModel plain;
    ASSERT_GT(loadFacets(plain, mesh, 0, MeshFormat::BinaryStl, 0, 4).facetCount, 0);
    StoneModel m;
    int calls = 0;
    std::vector<Facet> seen;
    ASSERT_GT(loadFacets(m, mesh, 0, MeshFormat::BinaryStl, 0, 4,
                         [&](const std::vector<Facet>& facets) {
                             ++calls;
                             seen = facets;
                         })
                  .facetCount,
              0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sameFacetBits(seen, m.facets));
    EXPECT_TRUE(sameFacetBits(m.facets, plain.facets));
    EXPECT_EQ(m.description.shapeCode, plain.description.shapeCode);
    EXPECT_EQ(m.viewCount, plain.viewCount);
    StoneModel failing;
    EXPECT_THROW(loadFacets(failing, mesh, 0, MeshFormat::BinaryStl, 0, 4,
                            [](const std::vector<Facet>&) { throw std::runtime_error("the call"); }),
                 std::runtime_error);
}

}  // namespace
