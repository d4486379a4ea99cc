// The generator's proportions mean what `measure` reports: every shape's
// table, crown and pavilion angles, girdle and culet, written as a binary
// STL and loaded again, come back within a small tolerance wherever the
// measurement reports them (the oval's and the cushion's outlines are
// "other", which reports none).  For the outlines measured as "other" the
// stone's own geometry (Grading::geometry) is checked instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "facetgrade/generator.hpp"
#include "facetgrade/grader.hpp"
#include "facetgrade/stone_geometry.hpp"
#include "model/mesh_writer.hpp"

namespace facetgrade {
namespace {

using generate::StoneParams;

struct Reported {
    bool table, crown, pavilion, girdle, culet;
};

Reported reportedFor(std::int32_t shapeCode) {
    switch (shapeCode) {
    case kShapeRound: return {true, true, true, true, true};
    case kShapeStraightFirst:
    case kShapeStraightSecond: return {false, true, false, true, true};
    default: return {false, false, false, false, false};
    }
}

Grading loaded(const StoneParams& p) {
    const std::string path = "/tmp/facetgrade-measure-back-" + std::to_string(::getpid()) + ".stl";
    std::string error;
    EXPECT_TRUE(model::writeStl(path, generate::generateStone(p), &error)) << error;
    GradeOptions options;
    options.stage = Stage::Load;
    const Grading g = gradeFile(path, options);
    std::remove(path.c_str());
    EXPECT_TRUE(g.ok) << g.error;
    return g;
}

StoneDescription measured(const StoneParams& p) { return loaded(p).loadedDescription; }

TEST(MeasureBack, EveryShapesProportionsAreWhatMeasureReports) {
    struct Case {
        const char* shape;
        double table, crown, pavilion, girdle, culet;  // NaN: the shape's default
        std::int32_t shapeCode;
    };
    const double keep = std::nan("");
    const std::vector<Case> cases{
        {"round", keep, keep, keep, keep, keep, kShapeRound},
        {"round", 53, 33, 41.5, 3.5, 1.5, kShapeRound},
        {"round", 60, 36, 40.2, 2.5, 0.8, kShapeRound},
        {"oval", 58, 35, 41, 3, 1, kShapeOther},
        {"princess", keep, keep, keep, keep, keep, kShapeStraightFirst},
        {"princess", 70, 33, 42, 3, 2, kShapeStraightFirst},
        {"emerald", keep, keep, keep, keep, keep, kShapeStraightSecond},
        {"emerald", 64, 42, 50, 3, 1.5, kShapeStraightSecond},
        {"asscher", keep, keep, keep, keep, keep, kShapeStraightSecond},
        {"asscher", 58, 38, 50, 3.5, 2, kShapeStraightSecond},
        {"radiant", keep, keep, keep, keep, keep, kShapeStraightSecond},
        {"radiant", 62, 34, 40, 3, 1.2, kShapeStraightSecond},
        {"cushion", keep, keep, keep, keep, keep, kShapeOther},
        {"marquise", keep, keep, keep, keep, keep, kShapeOther},
        {"pear", keep, keep, keep, keep, keep, kShapeOther},
        {"heart", keep, keep, keep, keep, keep, kShapeOther},
        {"trillion", keep, keep, keep, keep, keep, kShapeOther},
    };
    for (const Case& c : cases) {
        StoneParams p;
        ASSERT_TRUE(generate::paramsForShape(c.shape, p));
        auto set = [](double& field, double value) {
            if (!std::isnan(value)) field = value;
        };
        set(p.tablePct, c.table);
        set(p.crownAngle, c.crown);
        set(p.pavilionAngle, c.pavilion);
        set(p.girdlePct, c.girdle);
        set(p.culetPct, c.culet);
        SCOPED_TRACE(std::string(c.shape) + " table " + std::to_string(p.tablePct));
        const StoneDescription d = measured(p);
        ASSERT_EQ(d.shapeCode, c.shapeCode);
        const Reported r = reportedFor(d.shapeCode);
        // The file's single-precision corners move angles by well under
        // 1e-3 degrees and lengths by a few parts in 1e7.
        if (r.table) {
            EXPECT_NEAR(d.tablePct, p.tablePct, 0.01);
        }
        if (r.crown) {
            EXPECT_NEAR(d.crownAngleMin, p.crownAngle, 1e-3);
            EXPECT_NEAR(d.crownAngleMax, p.crownAngle, 1e-3);
        }
        if (r.pavilion) {
            EXPECT_NEAR(d.pavilionAngleMin, p.pavilionAngle, 1e-3);
            EXPECT_NEAR(d.pavilionAngleMax, p.pavilionAngle, 1e-3);
        }
        // The round's girdle: where the mains touch it, over the equivalent
        // diameter, 0.04 % above the width across the flats.
        if (r.girdle) {
            EXPECT_NEAR(d.girdleMaxPct, p.girdlePct, 0.01);
        }
        if (r.culet) {
            EXPECT_NEAR(d.culetPct, p.culetPct, 0.01);
        }
    }
}

// Whether a tier's angles hold the angle (the mains of one angle can share
// a tier with other facets within half a degree).
bool inSomeTier(const std::vector<GeometryTier>& tiers, double angle) {
    for (const GeometryTier& t : tiers)
        if (t.angleMin - 1e-3 <= angle && angle <= t.angleMax + 1e-3) return true;
    return false;
}

TEST(MeasureBack, DrawnOutlinesGeometryIsTheirParameters) {
    // Measured as "other" outlines: the mesh's own geometry gives the table
    // across the width, the girdle where the mains touch it, the mains'
    // angles among the tiers, and the heights.  Crown height and pavilion
    // depth follow from the mains across the width: the table's edge lies
    // (1 - table) / 2 of the width in from the girdle there, and those
    // pavilion mains run half the width (the marquise, pear and heart) or the
    // corner triangle's inradius (the trillion, a third of its height) to the
    // culet.
    struct Case {
        const char* shape;
        double ratio, table, crown, pavilion, girdle, curve;
    };
    const Case cases[] = {
        {"marquise", 2.0, 58, 34, 41, 3.5, 0},  {"marquise", 1.7, 62, 33, 42, 4, 0},
        {"pear", 1.55, 58, 34, 41, 3.5, 0},     {"pear", 1.3, 55, 35, 40.5, 3.5, 0},
        {"heart", 1.0, 58, 34, 41, 3, 0},       {"heart", 1.2, 56, 33, 42, 3.5, 0},
        {"trillion", 1.1547, 70, 32, 52, 3, 0}, {"trillion", 1.1547, 60, 34, 41, 3, 0},
        {"trillion", 1.1547, 66, 33, 50, 3, 6},
    };
    for (const Case& c : cases) {
        StoneParams p = generate::defaultParams(generate::Shape::Round);
        ASSERT_TRUE(generate::paramsForShape(c.shape, p));
        p.ratio = c.ratio;
        p.tablePct = c.table;
        p.crownAngle = c.crown;
        p.pavilionAngle = c.pavilion;
        p.girdlePct = c.girdle;
        p.curvePct = c.curve;
        SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.ratio) + " curve " + std::to_string(c.curve));
        const Grading g = loaded(p);
        ASSERT_EQ(g.loadedDescription.shapeCode, kShapeOther);
        const StoneGeometry& s = g.geometry;
        ASSERT_TRUE(s.measured);
        EXPECT_NEAR(s.tablePct, c.table, 0.01);
        EXPECT_NEAR(s.girdleMaxPct, c.girdle, 0.01);
        EXPECT_EQ(s.culetPct, 0);
        EXPECT_TRUE(inSomeTier(s.crownTiers, c.crown));
        EXPECT_TRUE(inSomeTier(s.pavilionTiers, c.pavilion));
        const double rad = 3.14159265358979323846 / 180;
        if (std::string(c.shape) != "trillion") {
            EXPECT_NEAR(s.crownHeightPct, (100 - c.table) / 2 * std::tan(c.crown * rad), 0.01);
            EXPECT_NEAR(s.pavilionDepthPct, 50 * std::tan(c.pavilion * rad), 0.01);
        } else if (c.curve == 0) {
            // The equilateral trillion, its height the width W, inradius W / 3:
            // the table's width leaves W - (1 + 2 * 1.2) run (the point's table
            // corner lies 1.2 times as far in as where the moved-in sides
            // meet, twice the run at 60 degrees).  The sides' mains stop at
            // lowerHalfPct (h) of their depth D, where the point mains
            // through them (twice as far out, at 60 degrees to the sides)
            // meet in the culet at 2 h / (2 - (1 - h) / 2) D.
            const double h = p.lowerHalfPct / 100;
            EXPECT_NEAR(s.crownHeightPct, (100 - c.table) / 3.4 * std::tan(c.crown * rad), 0.01);
            EXPECT_NEAR(s.pavilionDepthPct, 100.0 / 3 * std::tan(c.pavilion * rad) * 2 * h / (2 - (1 - h) / 2),
                        0.01);
        }
        EXPECT_NEAR(s.totalDepthPct, s.crownHeightPct + s.girdleMaxPct + s.pavilionDepthPct, 0.01);
    }
}

TEST(MeasureBack, AcrossTheFlatsIsTheFormerConvention) {
    // A 56 % table across the flats measures 56 / cos 22.5 degrees over the
    // equivalent diameter: 60.59 %.
    StoneParams p = generate::defaultParams(generate::Shape::Round);
    p.convention = generate::Convention::AcrossFlats;
    EXPECT_NEAR(measured(p).tablePct, 60.59, 0.01);
    p.convention = generate::Convention::Measured;
    EXPECT_NEAR(measured(p).tablePct, 56.0, 0.01);
}

}  // namespace
}  // namespace facetgrade
