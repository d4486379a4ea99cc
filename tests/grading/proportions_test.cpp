// The five proportion grades and their rounding and threshold edges.
#include <gtest/gtest.h>

#include <functional>

#include "grading/grading.hpp"

namespace {

using facetgrade::GradeRecord;
using facetgrade::StoneDescription;
namespace grading = facetgrade::grading;

// A round stone that earns 0 in every grade.
StoneDescription goodRound() {
    StoneDescription d;
    d.shapeCode = 1;
    d.crownAngleMin = 34;
    d.tablePct = 57;
    d.pavilionAngleMean = 41;
    d.girdleMaxPct = 3;
    d.girdleMinPct = 1;
    d.weight = 0.8;
    d.culetPct = 1;
    d.normalizedWeight = 1.0;
    return d;
}

GradeRecord grade(const StoneDescription& d) {
    GradeRecord r;
    grading::resetGradeRecord(r);
    grading::gradeProportions(d, r);
    return r;
}

TEST(ProportionGrades, AGoodRoundStoneGetsZeroEverywhere) {
    const GradeRecord r = grade(goodRound());
    EXPECT_EQ(r.crownAngleFlag, 0);
    EXPECT_EQ(r.pavilionTableGrade, 0);
    EXPECT_EQ(r.girdleGrade, 0);
    EXPECT_EQ(r.culetGrade, 0);
    EXPECT_EQ(r.weightRatioGrade, 0);
}

struct Case {
    const char* name;
    std::function<void(StoneDescription&)> change;
    int want;
};

void run(const char* what, int GradeRecord::*field, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << what << ": " << c.name);
        StoneDescription d = goodRound();
        c.change(d);
        EXPECT_EQ(grade(d).*field, c.want);
    }
}

TEST(ProportionGrades, CrownAngleFlag) {
    run("crown", &GradeRecord::crownAngleFlag,
        {
            {"29.99995 rounds to 30.0", [](StoneDescription& d) { d.crownAngleMin = 29.99995; }, 0},
            {"29.99994 rounds to 29.9999", [](StoneDescription& d) { d.crownAngleMin = 29.99994; }, 1},
            {"exactly 30", [](StoneDescription& d) { d.crownAngleMin = 30; }, 0},
            {"other shapes too", [](StoneDescription& d) { d.crownAngleMin = 25, d.shapeCode = 3; }, 1},
        });
}

TEST(ProportionGrades, PavilionAgainstTable) {
    run("pavilion", &GradeRecord::pavilionTableGrade,
        {
            // table 57: L1 = 40.26, L2 = 39.79
            {"40.0 is below L1 only", [](StoneDescription& d) { d.pavilionAngleMean = 40.0; }, 1},
            {"39.7 is below both", [](StoneDescription& d) { d.pavilionAngleMean = 39.7; }, 2},
            {"40.3 is above L1", [](StoneDescription& d) { d.pavilionAngleMean = 40.3; }, 0},
            {"table 56.6 rounds to 57", [](StoneDescription& d) { d.tablePct = 56.6, d.pavilionAngleMean = 40; }, 1},
            // table 47: L1 = 39, L2 = 38.7 (single precision, just above)
            {"table 47, at L1", [](StoneDescription& d) { d.tablePct = 47, d.pavilionAngleMean = 39; }, 0},
            {"table 47, at 38.7", [](StoneDescription& d) { d.tablePct = 47, d.pavilionAngleMean = 38.7; }, 2},
            {"shape code 2", [](StoneDescription& d) { d.shapeCode = 2, d.pavilionAngleMean = 30; }, 0},
            {"shape code 3", [](StoneDescription& d) { d.shapeCode = 3, d.pavilionAngleMean = 30; }, 0},
            {"shape code 4", [](StoneDescription& d) { d.shapeCode = 4, d.pavilionAngleMean = 30; }, 0},
        });
}

TEST(ProportionGrades, Girdle) {
    run("girdle", &GradeRecord::girdleGrade,
        {
            {"4.95 rounds to 5.0", [](StoneDescription& d) { d.girdleMaxPct = 4.95; }, 1},
            {"4.94 rounds to 4.9", [](StoneDescription& d) { d.girdleMaxPct = 4.94; }, 0},
            {"7.2", [](StoneDescription& d) { d.girdleMaxPct = 7.2; }, 5},
            {"9.5", [](StoneDescription& d) { d.girdleMaxPct = 9.5; }, 10},
            {"30", [](StoneDescription& d) { d.girdleMaxPct = 30; }, 10},
            {"thin 0.54 rounds to 0.5", [](StoneDescription& d) { d.girdleMinPct = 0.54; }, 1},
            {"thin 0.55 rounds to 0.6", [](StoneDescription& d) { d.girdleMinPct = 0.55; }, 0},
            {"thin and thick: the larger", [](StoneDescription& d) { d.girdleMinPct = 0, d.girdleMaxPct = 6; }, 3},
        });
}

TEST(ProportionGrades, CuletByWeight) {
    run("culet", &GradeRecord::culetGrade,
        {
            {"3.75 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 3.75; }, 0},
            {"3.76 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 3.76; }, 1},
            {"8.05 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 8.05; }, 3},
            {"12.05 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 12.05; }, 5},
            {"12.3 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 12.3; }, 7},
            {"12.55 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 12.55; }, 8},
            {"13.05 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 13.05; }, 9},
            {"13.55 at 0.8 ct", [](StoneDescription& d) { d.culetPct = 13.55; }, 10},
            {"3.5 at exactly 1 ct", [](StoneDescription& d) { d.culetPct = 3.5, d.weight = 1; }, 0},
            {"3.5 above 1 ct", [](StoneDescription& d) { d.culetPct = 3.5, d.weight = 1.01; }, 1},
            {"12.0 at 5 ct", [](StoneDescription& d) { d.culetPct = 12.0, d.weight = 5; }, 10},
            {"11.99 at 5 ct", [](StoneDescription& d) { d.culetPct = 11.99, d.weight = 5; }, 9},
            {"3.0 at exactly 5 ct", [](StoneDescription& d) { d.culetPct = 3.0, d.weight = 5; }, 0},
            {"3.0 above 5 ct", [](StoneDescription& d) { d.culetPct = 3.0, d.weight = 5.01; }, 1},
            {"10.1 above 5 ct", [](StoneDescription& d) { d.culetPct = 10.1, d.weight = 6; }, 10},
        });
}

TEST(ProportionGrades, WeightRatio) {
    run("weight ratio", &GradeRecord::weightRatioGrade,
        {
            {"round 1.05", [](StoneDescription& d) { d.normalizedWeight = 1.05; }, 1},
            {"round 1.1", [](StoneDescription& d) { d.normalizedWeight = 1.1; }, 1},
            {"round 1.5", [](StoneDescription& d) { d.normalizedWeight = 1.5; }, 9},
            {"round 1.501", [](StoneDescription& d) { d.normalizedWeight = 1.501; }, 10},
            {"round 1.5004 rounds to 1.5", [](StoneDescription& d) { d.normalizedWeight = 1.5004; }, 9},
            {"round 1.0495 rounds to 1.05", [](StoneDescription& d) { d.normalizedWeight = 1.0495; }, 1},
            {"other 1.885", [](StoneDescription& d) { d.shapeCode = 4, d.normalizedWeight = 1.885; }, 7},
            {"other 1.74", [](StoneDescription& d) { d.shapeCode = 3, d.normalizedWeight = 1.74; }, 4},
            {"other 2.03", [](StoneDescription& d) { d.shapeCode = 2, d.normalizedWeight = 2.03; }, 9},
            {"other 1.45", [](StoneDescription& d) { d.shapeCode = 0, d.normalizedWeight = 1.45; }, 0},
            {"other 2.2", [](StoneDescription& d) { d.shapeCode = 4, d.normalizedWeight = 2.2; }, 10},
            {"other 1.3: round thresholds not used", [](StoneDescription& d) { d.shapeCode = 4, d.normalizedWeight = 1.3; },
             0},
        });
}

}  // namespace
