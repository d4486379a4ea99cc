// The stone checks on generated stones: a clean stone of every shape gives
// no warning; each damage (inside out, inches, open, tilted, finely
// tessellated, ...) gives its own code and nothing changes in the grading;
// the fixes (--merge-coplanar, --level) give the stone back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "facetgrade/grader.hpp"
#include "facetgrade/mesh_fixes.hpp"
#include "facetgrade/stone_checks.hpp"
#include "facetgrade/generator.hpp"
#include "model/geometry.hpp"

namespace facetgrade {
namespace {

namespace gen = facetgrade::generate;

// Builds stones with known parameters, damages or repairs their facet lists, and looks at the
// warnings and measurements that come out. Most tests start from stone(), which returns a fresh
// list on each call, so no damage carries over. The list goes to checkMesh for the warnings alone,
// or to gradeMesh for warnings with measurements. Scaling, turning, merging and levelling work in
// place, so the order of the lines decides which state of a list is checked.
std::vector<Facet> stone(const std::string& shape, const std::function<void(gen::StoneParams&)>& change = {}) {
    gen::StoneParams p;
    gen::paramsForShape(shape, p);
    if (change) change(p);
    return gen::generateStone(p);
}

std::vector<std::string> codes(const std::vector<Warning>& warnings) {
    std::vector<std::string> out;
    for (const Warning& w : warnings) out.push_back(w.code);
    return out;
}

// The pointer is into the caller's vector and lives no longer than it does; the first match wins,
// and nullptr means the code is absent.
const Warning* find(const std::vector<Warning>& warnings, const std::string& code) {
    for (const Warning& w : warnings)
        if (w.code == code) return &w;
    return nullptr;
}

// Load is enough for loadedDescription and the warnings. A test that reads the traced result, like
// the refractive index one, needs options without this stage.
GradeOptions loadWithChecks() {
    GradeOptions o;
    o.stage = Stage::Load;
    o.checks = true;
    return o;
}

TEST(StoneChecks, CleanGeneratedStonesHaveNone) {
    for (const std::string& shape : gen::shapeNames()) {
        SCOPED_TRACE(shape);
        const Grading g = gradeMesh(stone(shape), loadWithChecks());
        ASSERT_TRUE(g.ok) << g.error;
        // The pointed outlines are neither round, straight-sided nor oval:
        // the one warning they get says so.
        const bool pointed = shape == "marquise" || shape == "pear" || shape == "trillion";
        const std::vector<std::string> expected =
            pointed ? std::vector<std::string>{kWarnOutlineUnknown} : std::vector<std::string>{};
        EXPECT_EQ(codes(g.warnings), expected) << ::testing::PrintToString(codes(g.warnings));
        // As a text mesh (micrometres) too.
        std::vector<Facet> um = stone(shape);
        // Times 1000 turns millimetres into micrometres. The same scaling checked without the true
        // argument is one of the damages below and must give kWarnSize.
        model::scaleFacets(1000.0, um);
        EXPECT_TRUE(checkMesh(um, true).empty()) << ::testing::PrintToString(codes(checkMesh(um, true)));
    }
}

struct Damage {
    const char* name;
    std::function<void(std::vector<Facet>&)> apply;
    const char* code;
    const char* inMessage;  // a part of the sentence
};

// Swapping two corners reverses a facet's winding. With all of them reversed, neighbours still
// agree with each other, so this is a stone inside out and not a winding mismatch. The stored
// normals are left alone.
void flipAll(std::vector<Facet>& f) {
    for (Facet& t : f) std::swap(t.vertices[1], t.vertices[2]);
}

std::vector<Damage> damages() {
    return {
        {"inside out", flipAll, kWarnInsideOut, "inside out"},
        {"one facet flipped", [](std::vector<Facet>& f) { std::swap(f[5].vertices[1], f[5].vertices[2]); },
         kWarnWinding, "3 edges"},
        {"open", [](std::vector<Facet>& f) { f.erase(f.begin() + 7); }, kWarnOpenEdges, "3 edges"},
        {"a facet twice", [](std::vector<Facet>& f) { f.push_back(f[9]); }, kWarnNonManifold, "3 edges"},
        {"a facet of no area",
         [](std::vector<Facet>& f) {
             Facet d = f[0];
             d.vertices[2] = d.vertices[1];
             f.push_back(d);
         },
         kWarnDegenerate, "1 facet has"},
        {"inches", [](std::vector<Facet>& f) { model::scaleFacets(1 / 25.4, f); }, kWarnSize, "in (6.45 mm)"},
        {"metres", [](std::vector<Facet>& f) { model::scaleFacets(0.001, f); }, kWarnSize, "m (6.45 mm)"},
        {"micrometres", [](std::vector<Facet>& f) { model::scaleFacets(1000, f); }, kWarnSize, "um (6.45 mm)"},
        {"tilted", [](std::vector<Facet>& f) { model::rotateFacetsX(8, f); }, kWarnTableTilt, "8.00 deg"},
    };
}

TEST(StoneChecks, EachDamageHasItsWarningAndTheGradingStaysAsItWas) {
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.name);
        std::vector<Facet> facets = stone("round");
        d.apply(facets);
        const std::vector<Warning> found = checkMesh(facets);
        const Warning* w = find(found, d.code);
        ASSERT_NE(w, nullptr) << ::testing::PrintToString(codes(found));
        EXPECT_NE(w->message.find(d.inMessage), std::string::npos) << w->message;
        // The warnings never change a grade.
        GradeOptions plain = loadWithChecks();
        // The two runs differ in checks alone and read the same facets, so weight and shape are
        // compared exactly, without a tolerance.
        plain.checks = false;
        const Grading with = gradeMesh(facets, loadWithChecks()), without = gradeMesh(facets, plain);
        EXPECT_TRUE(without.warnings.empty());
        EXPECT_EQ(with.loadedDescription.weight, without.loadedDescription.weight);
        EXPECT_EQ(with.loadedDescription.shapeCode, without.loadedDescription.shapeCode);
    }
}

TEST(StoneChecks, OtherOutlinesNearAKnownShape) {
    // A round brilliant of 16 girdle facets is recognised as "other".
    const Grading sixteen = gradeMesh(stone("round", [](gen::StoneParams& p) {
                                          p.girdleSegments = 32;
                                          p.subdivision = 5;
                                      }),
                                      loadWithChecks());
    ASSERT_EQ(sixteen.loadedDescription.shapeCode, kShapeOther);
    EXPECT_NE(find(sixteen.warnings, kWarnOutlineNearRound), nullptr) << ::testing::PrintToString(codes(sixteen.warnings));
    EXPECT_NE(find(sixteen.warnings, kWarnPlaneCapacity), nullptr);
    // A stone tilted 30 degrees: "other", tilted, its outline far from every shape.
    std::vector<Facet> tilted = stone("round");
    model::rotateFacetsX(30, tilted);
    const Grading t = gradeMesh(tilted, loadWithChecks());
    // At 30 degrees the outline may still pass for a known shape, so an outline warning is
    // demanded just when it does not; the tilt warning is demanded either way.
    if (t.loadedDescription.shapeCode == kShapeOther) {
        EXPECT_TRUE(find(t.warnings, kWarnOutlineNearRound) || find(t.warnings, kWarnOutlineUnknown))
            << ::testing::PrintToString(codes(t.warnings));
    }
    EXPECT_NE(find(t.warnings, kWarnTableTilt), nullptr);
    // Forced system 300 (mode 2) is asked for: no outline warning.
    GradeOptions forced = loadWithChecks();
    forced.mode = 2;
    EXPECT_EQ(find(gradeMesh(stone("round", [](gen::StoneParams& p) { p.subdivision = 5; }), forced).warnings,
                   kWarnOutlineNearRound),
              nullptr);
}

TEST(MeshFixes, MergeCoplanarGivesTheFinelyTessellatedRoundBack) {
    std::vector<Facet> fine = stone("round", [](gen::StoneParams& p) { p.subdivision = 5; });
    GradeOptions load = loadWithChecks();
    ASSERT_EQ(gradeMesh(fine, load).loadedDescription.shapeCode, kShapeOther);
    const MergeOutcome merged = mergeCoplanar(fine);
    // The 121 planes are the table, 32 crown, 24 pavilion and 64 girdle facets; the 9150 triangles
    // are 366 cut into 5 x 5 parts each.
    EXPECT_EQ(merged.planes, 121u);
    EXPECT_EQ(merged.trianglesBefore, 9150u);
    const std::vector<Facet> whole = stone("round");
    EXPECT_EQ(merged.trianglesAfter, whole.size());
    // mergeCoplanar has changed the list in place, so the same call that gave kShapeOther above
    // must now give round.
    const Grading g = gradeMesh(fine, load);
    EXPECT_EQ(g.loadedDescription.shapeCode, kShapeRound);
    EXPECT_TRUE(g.warnings.empty()) << ::testing::PrintToString(codes(g.warnings));
    const Grading reference = gradeMesh(whole, load);
    EXPECT_NEAR(g.loadedDescription.weight, reference.loadedDescription.weight, 1e-9);
    EXPECT_NEAR(g.loadedDescription.crownAngleMean, reference.loadedDescription.crownAngleMean, 1e-6);
    // A mesh of whole facets has nothing to merge.
    std::vector<Facet> again = whole;
    // The count is of planes that were merged, not of planes in the stone, so an untouched mesh
    // gives 0 and not 121.
    EXPECT_EQ(mergeCoplanar(again).planes, 0u);
}

TEST(MeshFixes, LevelTurnsATiltedTableLevel) {
    std::vector<Facet> tilted = stone("round", [](gen::StoneParams& p) { p.tilt = 8; });
    ASSERT_NE(find(checkMesh(tilted), kWarnTableTilt), nullptr);
    // levelTable turns the facets in place and returns the angle in degrees; the check after it
    // therefore reads the levelled mesh.
    EXPECT_NEAR(levelTable(tilted), 8.0, 1e-4);
    EXPECT_EQ(find(checkMesh(tilted), kWarnTableTilt), nullptr);
    const Grading g = gradeMesh(tilted, loadWithChecks());
    EXPECT_NEAR(g.loadedDescription.crownAngleMean, 34.5, 1e-3);
    std::vector<Facet> level = stone("round");
    EXPECT_EQ(levelTable(level), 0.0);
}

}  // namespace
}  // namespace facetgrade

namespace facetgrade {
namespace {

// A stone of a lower index (quartz, 1.54) loses light through a pavilion cut
// for diamond; the index only reaches the trace, not the measurements.
TEST(RefractiveIndex, ALowerIndexLosesLightThroughThePavilion) {
    const std::vector<Facet> round = stone("round");
    GradeOptions diamond;
    diamond.threads = 2;
    // Copied from the first options so that the index is the sole difference. The stage stays at
    // its default because lostRayDeduction comes from the trace.
    GradeOptions quartz = diamond;
    quartz.refractiveIndex = 1.54;
    const Grading d = gradeMesh(round, diamond), q = gradeMesh(round, quartz);
    ASSERT_TRUE(d.ok && q.ok) << d.error << q.error;
    EXPECT_GT(q.result.lostRayDeduction, d.result.lostRayDeduction);
    EXPECT_EQ(q.loadedDescription.weight, d.loadedDescription.weight);
}

}  // namespace
}  // namespace facetgrade
