// Light-performance evaluation and grading: metric tables, light metrics,
// the three grading systems, proportion grades, the grading run and the
// summary grades of the published result.
#pragma once

#include <cstdint>

#include "facetgrade/types.hpp"
#include "model/stone_model.hpp"

namespace facetgrade::grading {

using facetgrade::GradeRecord;
using facetgrade::LightMetrics;
using facetgrade::ObservationTally;
using facetgrade::StoneDescription;

double powInt(double base, int n);
double roundTo(double x, int n);

void resetGradeRecord(GradeRecord& record);

struct MetricTable {
    double cell[6][25][5][6] = {};
    std::int32_t rows = 0;
    std::int32_t variants = 0;
    std::int32_t columns = 0;
};

void clearMetricTable(MetricTable& table, int n, int rows, int variants, int columns);
void fillRingTable(const ObservationTally* ringTallies, MetricTable& table, int n);
void fillEntryTable(const ObservationTally* entryTallies, MetricTable& table, int n);
void mergeTiltedViews(MetricTable& table, int n, int rows, int variants, int columns);
void mergeTiltedViewsWeighted(MetricTable& table, int n, int rows, int variants, int columns);

LightMetrics computeRingMetrics(const MetricTable& ringTable);
LightMetrics computeEntryMetrics(const MetricTable& entryTable);

double below(double x, double limit, double width);
double above(double x, double limit, double width);
void gradeSystem100(const LightMetrics& m, const StoneDescription& d, GradeRecord& record);
void gradeSystem200(const LightMetrics& m, const StoneDescription& d, GradeRecord& record);
void gradeSystem300(const LightMetrics& m, StoneDescription& d, GradeRecord& record);
void gradeProportions(const StoneDescription& d, GradeRecord& record);

struct GradingRun {
    LightMetrics ringMetrics{};
    LightMetrics entryMetrics{};
};
// Fills the model's grade record from its tallies and description.
GradingRun gradeStone(model::StoneModel& model);

struct SummaryInputs {
    double highBandDeduction = 0.0;
    double midBandDeduction = 0.0;
    double dispersionDeduction = 0.0;
    double lostRayDeduction = 0.0;
    std::int32_t girdleGrade = 0;
    std::int32_t culetGrade = 0;
    std::int32_t crownAngleFlag = 0;
    std::int32_t weightRatioGrade = 0;
    std::int32_t pavilionTableGrade = 0;
    std::int32_t hostGrade1 = 0;
    std::int32_t hostGrade2 = 0;
    std::int32_t lightGrade = 0;
    std::int32_t proportionGrade = 0;
    std::int32_t hostGradeMax = 0;
    std::int32_t overallGrade = 0;
};

void copyGradeRecord(const GradeRecord& record, SummaryInputs& inputs);
void summarizeGrades(SummaryInputs& inputs);
GradeResult makeResult(const SummaryInputs& inputs);

}  // namespace facetgrade::grading
