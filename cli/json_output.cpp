#include "json_output.hpp"

#include <cmath>

namespace facetgrade::cli {

Json number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

Json descriptionJson(const StoneDescription& d) {
    Json j;
    j["cornerInsetPct"] = number(d.cornerInsetPct);
    j["girdleMaxPct"] = number(d.girdleMaxPct);
    j["girdleMinPct"] = number(d.girdleMinPct);
    j["tablePct"] = number(d.tablePct);
    j["culetPct"] = number(d.culetPct);
    j["depthRatio"] = number(d.depthRatio);
    j["crownAngleMax"] = number(d.crownAngleMax);
    j["crownAngleMin"] = number(d.crownAngleMin);
    j["crownAngleMean"] = number(d.crownAngleMean);
    j["pavilionAngleMax"] = number(d.pavilionAngleMax);
    j["pavilionAngleMin"] = number(d.pavilionAngleMin);
    j["pavilionAngleMean"] = number(d.pavilionAngleMean);
    j["equivalentDiameter"] = number(d.equivalentDiameter);
    j["weight"] = number(d.weight);
    j["normalizedWeight"] = number(d.normalizedWeight);
    j["faceUpArea"] = number(d.faceUpArea);
    j["planeGroupCount"] = d.planeGroupCount;
    j["length"] = number(d.length);
    j["width"] = number(d.width);
    j["minX"] = number(d.minX);
    j["maxX"] = number(d.maxX);
    j["minY"] = number(d.minY);
    j["maxY"] = number(d.maxY);
    j["maxCaliper"] = number(d.maxCaliper);
    j["minCaliper"] = number(d.minCaliper);
    j["shapeCode"] = d.shapeCode;
    j["elongationClass"] = d.elongationClass;
    return j;
}

Json tallyJson(const ObservationTally& t) {
    Json cells = Json::array();
    for (double c : t.cells) cells.push_back(number(c));
    Json j;
    j["cells"] = std::move(cells);
    j["rayTotal"] = t.rayTotal;
    j["missCount"] = t.missCount;
    return j;
}

Json gradeResultJson(const GradeResult& r) {
    Json j;
    j["midBandDeduction"] = number(r.midBandDeduction);
    j["dispersionDeduction"] = number(r.dispersionDeduction);
    j["lostRayDeduction"] = number(r.lostRayDeduction);
    j["highBandDeduction"] = number(r.highBandDeduction);
    j["crownAngleFlag"] = r.crownAngleFlag;
    j["pavilionTableGrade"] = number(r.pavilionTableGrade);
    j["weightRatioGrade"] = number(r.weightRatioGrade);
    j["girdleGrade"] = r.girdleGrade;
    j["culetGrade"] = r.culetGrade;
    j["hostGrade2"] = r.hostGrade2;
    j["hostGrade1"] = r.hostGrade1;
    j["lightGrade"] = r.lightGrade;
    j["proportionGrade"] = r.proportionGrade;
    j["hostGradeMax"] = r.hostGradeMax;
    j["overallGrade"] = r.overallGrade;
    return j;
}

Json gradeRecordJson(const GradeRecord& r) {
    auto pair = [](const double (&v)[2]) { return Json::array({number(v[0]), number(v[1])}); };
    Json j;
    j["selectedVariant"] = r.selectedVariant;
    j["highBandDeductions"] = pair(r.highBandDeductions);
    j["highBandDeduction"] = number(r.highBandDeduction);
    j["midBandDeductions"] = pair(r.midBandDeductions);
    j["midBandDeduction"] = number(r.midBandDeduction);
    j["dispersionDeductions"] = pair(r.dispersionDeductions);
    j["dispersionDeduction"] = number(r.dispersionDeduction);
    j["lostRayDeductions"] = pair(r.lostRayDeductions);
    j["lostRayDeduction"] = number(r.lostRayDeduction);
    j["totalDeductions"] = pair(r.totalDeductions);
    j["totalDeduction"] = number(r.totalDeduction);
    j["weightRatioGrade"] = r.weightRatioGrade;
    j["girdleGrade"] = r.girdleGrade;
    j["culetGrade"] = r.culetGrade;
    j["pavilionTableGrade"] = r.pavilionTableGrade;
    j["crownAngleFlag"] = r.crownAngleFlag;
    j["gradingSystem"] = r.gradingSystem;
    return j;
}

Json metricsJson(const LightMetrics& m) {
    Json j = Json::array();
    for (double v : m) j.push_back(number(v));
    return j;
}

std::string resultHex(const GradeResult& r) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : resultBytes(r)) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

Json measureJson(const std::string& file, const Grading& g) {
    Json j;
    j["file"] = file;
    j["facetCount"] = g.facetCount;
    j["description"] = descriptionJson(g.loadedDescription);
    if (!g.ok) j["error"] = g.error;
    return j;
}

Json traceJson(const std::string& file, const Grading& g) {
    Json j = measureJson(file, g);
    j.erase("error");
    Json views = Json::array();
    for (const ViewOutcome& v : g.views) {
        Json view;
        view["index"] = v.index;
        view["azimuth"] = number(v.setting.azimuth);
        view["tilt"] = number(v.setting.tilt);
        view["entryTallies"] = tallyJson(v.entryTallies);
        view["ringTallies"] = tallyJson(v.ringTallies);
        views.push_back(std::move(view));
    }
    j["views"] = std::move(views);
    if (!g.ok) j["error"] = g.error;
    return j;
}

Json gradeJson(const std::string& file, const Grading& g) {
    Json j;
    j["file"] = file;
    j["return"] = g.ok;
    j["errorCode"] = g.errorCode;
    j["gradingSystemCode"] = g.gradingSystemCode;
    if (g.hasResult) {
        j["result"] = gradeResultJson(g.result);
        j["resultHex"] = resultHex(g.result);
    }
    if (g.facetCount > 0) {
        j["description"] = descriptionJson(g.description);
    }
    if (g.hasResult) {
        j["gradeRecord"] = gradeRecordJson(g.gradeRecord);
        j["ringMetrics"] = metricsJson(g.ringMetrics);
        j["entryMetrics"] = metricsJson(g.entryMetrics);
    }
    if (!g.ok) j["error"] = g.error;
    return j;
}

std::string dumpJson(const Json& j) { return j.dump(); }

}  // namespace facetgrade::cli
