// The summary grades and the published 88-byte result record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "facetgrade/grader.hpp"
#include "grading/grading.hpp"

namespace {


namespace grading = facetgrade::grading;
using grading::SummaryInputs;

SummaryInputs deductions(double A, double B, double C, double D) {
    SummaryInputs in;
    in.highBandDeduction = A;
    in.midBandDeduction = B;
    in.dispersionDeduction = C;
    in.lostRayDeduction = D;
    return in;
}

struct Summary {
    int light, proportion, hostMax, overall;
    bool operator==(const Summary&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Summary& s) {
    return os << "light " << s.light << ", proportion " << s.proportion << ", hostMax " << s.hostMax << ", overall "
              << s.overall;
}

Summary summarize(SummaryInputs in) {
    grading::summarizeGrades(in);
    return {in.lightGrade, in.proportionGrade, in.hostGradeMax, in.overallGrade};
}

TEST(SummaryGrades, WorkedCases) {
    struct Case {
        const char* name;
        SummaryInputs in;
        Summary want;
    };
    auto with = [](SummaryInputs in, auto change) {
        change(in);
        return in;
    };
    const SummaryInputs base = deductions(0.8, 1.1, 0.3, 0.2);
    const Case cases[] = {
        {"2.4 gives 2", base, {2, 0, 0, 2}},
        {"host grades 3 and 5 count one less", with(base, [](SummaryInputs& s) { s.hostGrade1 = 3, s.hostGrade2 = 5; }),
         {2, 0, 5, 4}},
        {"host grade 1 counts as 0", with(deductions(0, 0, 0, 0), [](SummaryInputs& s) { s.hostGrade2 = 1; }),
         {0, 0, 1, 0}},
        {"host grades not limited to 10",
         with(base, [](SummaryInputs& s) { s.hostGrade1 = 15, s.hostGrade2 = 2; }), {2, 0, 15, 10}},
        {"a half goes up", deductions(0.5, 1.0, 0.5, 0.5), {3, 0, 0, 3}},
        {"14.2 is limited to 10", deductions(3, 5, 3.2, 3), {10, 0, 0, 10}},
        // B + C + D + A = 6.499999999999999 but B + C + A + D = 6.5
        {"summing order of the overall grade", deductions(1.2429, 0.519, 1.6464, 3.0917), {7, 0, 0, 6}},
        {"proportion grades add into the overall grade",
         with(deductions(0.3, 0.3, 0.3, 0.3),
              [](SummaryInputs& s) { s.weightRatioGrade = 2, s.crownAngleFlag = 1, s.pavilionTableGrade = 1; }),
         {1, 4, 0, 5}},
        {"girdle and culet bound the overall grade from below",
         with(base, [](SummaryInputs& s) { s.girdleGrade = 7, s.culetGrade = 3; }), {2, 7, 0, 7}},
        {"proportion grade: largest of girdle, culet and the sum",
         with(base, [](SummaryInputs& s) { s.culetGrade = 5, s.weightRatioGrade = 2, s.crownAngleFlag = 1; }),
         {2, 5, 0, 5}},
        {"proportion grade limited to 10",
         with(base, [](SummaryInputs& s) { s.weightRatioGrade = 8, s.crownAngleFlag = 1, s.pavilionTableGrade = 2; }),
         {2, 10, 0, 10}},
        {"negative host grade zeroes all", with(base, [](SummaryInputs& s) { s.hostGrade1 = -1, s.hostGrade2 = 5; }),
         {0, 0, 0, 0}},
        {"negative girdle grade zeroes all", with(base, [](SummaryInputs& s) { s.girdleGrade = -1; }), {0, 0, 0, 0}},
        {"negative deduction zeroes all", deductions(0.8, -0.1, 0.3, 0.2), {0, 0, 0, 0}},
        {"NaN deduction zeroes all", deductions(0.8, 1.1, NAN, 0.2), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summarize(c.in), c.want);
    }
}

TEST(PublishedResult, RoundsDeductionsAndKeepsTheLayout) {
    SummaryInputs in = deductions(0.8, 1.005, 0.0, 2.3456);
    in.girdleGrade = 2;
    in.culetGrade = 3;
    in.crownAngleFlag = 1;
    in.weightRatioGrade = 4;
    in.pavilionTableGrade = 2;
    in.hostGrade1 = -1;
    in.hostGrade2 = 6;
    grading::summarizeGrades(in);
    const GradeResult r = grading::makeResult(in);
    EXPECT_EQ(r.midBandDeduction, 1.0);  // 100 * 1.005 lies just below 100.5
    EXPECT_EQ(r.dispersionDeduction, 0.0);
    EXPECT_EQ(r.lostRayDeduction, 2.35);
    EXPECT_EQ(r.highBandDeduction, 0.8);
    EXPECT_EQ(r.crownAngleFlag, 1);
    EXPECT_EQ(r.pavilionTableGrade, 2.0);
    EXPECT_EQ(r.weightRatioGrade, 4.0);
    EXPECT_EQ(r.girdleGrade, 2);
    EXPECT_EQ(r.culetGrade, 3);
    EXPECT_EQ(r.lightGrade, 0);
    EXPECT_EQ(r.overallGrade, 0);

    const std::vector<unsigned char> bytes = facetgrade::resultBytes(r);
    ASSERT_EQ(bytes.size(), 88u);
    auto i32 = [&bytes](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto f64 = [&bytes](std::size_t at) {
        double v;
        std::memcpy(&v, bytes.data() + at, 8);
        return v;
    };
    EXPECT_EQ(f64(0), 1.0);
    EXPECT_EQ(f64(16), 2.35);
    EXPECT_EQ(f64(24), 0.8);
    EXPECT_EQ(i32(32), 1);
    for (std::size_t k = 36; k < 40; ++k) EXPECT_EQ(bytes[k], 0) << k;
    EXPECT_EQ(f64(40), 2.0);
    EXPECT_EQ(f64(48), 4.0);
    EXPECT_EQ(i32(64), 6);  // the host's second grade comes first
    EXPECT_EQ(i32(68), -1);
    EXPECT_EQ(bytes[68], 0xFF);
    EXPECT_EQ(bytes[71], 0xFF);
    EXPECT_EQ(bytes[64], 6);  // little-endian
    EXPECT_EQ(bytes[67], 0);
}

TEST(PublishedResult, SummaryGradesAtTheirOffsets) {
    SummaryInputs in = deductions(0.8, 1.1, 0.3, 0.2);
    in.hostGrade1 = 3;
    in.hostGrade2 = 5;
    in.culetGrade = 1;
    grading::summarizeGrades(in);
    const std::vector<unsigned char> bytes = facetgrade::resultBytes(grading::makeResult(in));
    EXPECT_EQ(bytes[72], 2);  // light
    EXPECT_EQ(bytes[76], 1);  // proportion
    EXPECT_EQ(bytes[80], 5);  // larger host grade
    EXPECT_EQ(bytes[84], 4);  // overall
    EXPECT_EQ(bytes[68], 3);
    EXPECT_EQ(bytes[64], 5);
}

TEST(PublishedResult, CopiesTheSelectedFieldsOfTheGradeRecord) {
    facetgrade::GradeRecord record;
    grading::resetGradeRecord(record);
    record.highBandDeductions[1] = 9;  // not the selected copy
    record.highBandDeduction = 0.25;
    record.midBandDeduction = 0.5;
    record.dispersionDeduction = 0.75;
    record.lostRayDeduction = 1.25;
    record.girdleGrade = 1;
    record.culetGrade = 3;
    record.crownAngleFlag = 1;
    record.weightRatioGrade = 2;
    record.pavilionTableGrade = 1;
    SummaryInputs in;
    in.hostGrade1 = 4;
    grading::copyGradeRecord(record, in);
    EXPECT_EQ(in.highBandDeduction, 0.25);
    EXPECT_EQ(in.midBandDeduction, 0.5);
    EXPECT_EQ(in.dispersionDeduction, 0.75);
    EXPECT_EQ(in.lostRayDeduction, 1.25);
    EXPECT_EQ(in.girdleGrade, 1);
    EXPECT_EQ(in.culetGrade, 3);
    EXPECT_EQ(in.crownAngleFlag, 1);
    EXPECT_EQ(in.weightRatioGrade, 2);
    EXPECT_EQ(in.pavilionTableGrade, 1);
    EXPECT_EQ(in.hostGrade1, 4);
}

}  // namespace
