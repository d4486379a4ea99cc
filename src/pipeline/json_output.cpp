#include "pipeline/json_output.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "facetgrade/fields.hpp"
#include "facetgrade/json.hpp"
#include "facetgrade/measurements.hpp"
#include "facetgrade/version.hpp"

namespace facetgrade::json {

Json number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

namespace {

// A JSON object of a record's fields, in record order.
template <typename Record>
Json recordJson(const Record& record) {
    Json j = Json::object();
    forEachField(record, [&](const char* name, const auto& value) {
        using Field = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<Field, double>) j[name] = number(value);
        else if constexpr (std::is_array_v<Field>) j[name] = Json::array({number(value[0]), number(value[1])});
        else j[name] = value;
    });
    return j;
}

}  // namespace

Json descriptionJson(const StoneDescription& d) { return recordJson(d); }

// ---- the self-describing blocks after the record fields ----------------------

namespace {

const char* const kSelfDescriptionKeys[] = {"tool", "shapeName", "measurements", "geometry"};

Json optionalNumber(const std::optional<double>& v) { return v ? number(*v) : Json(nullptr); }

Json tiersJson(const std::vector<GeometryTier>& tiers) {
    Json list = Json::array();
    for (const GeometryTier& t : tiers)
        list.push_back(Json{{"angleMeanDeg", number(t.angleMean)},
                            {"angleMinDeg", number(t.angleMin)},
                            {"angleMaxDeg", number(t.angleMax)},
                            {"facetCount", t.facetCount}});
    return list;
}

}  // namespace

Json toolJson() { return Json{{"name", "facetgrade"}, {"version", version()}}; }

Json measurementsJson(const StoneDescription& d, std::int32_t facetCount) {
    Json j = Json::object();
    j["shape"] = shapeName(d.shapeCode);
    j["facetCount"] = facetCount;
    const char* base = percentBase(d);
    j["percentOf"] = base ? Json(base) : Json(nullptr);
    for (const MeasuredValue& m : gradingMeasurements(d)) j[m.key] = optionalNumber(m.value);
    return j;
}

Json geometryJson(const StoneGeometry& s) {
    if (!s.measured) return nullptr;
    Json j = Json::object();
    j["planeCount"] = s.planeCount;
    j["percentOf"] = "width";
    j["lengthMm"] = number(s.length);
    j["widthMm"] = number(s.width);
    j["tableLengthMm"] = number(s.tableLength);
    j["tableWidthMm"] = number(s.tableWidth);
    j["tablePct"] = number(s.tablePct);
    j["crownHeightMm"] = number(s.crownHeight);
    j["crownHeightPct"] = number(s.crownHeightPct);
    j["pavilionDepthMm"] = number(s.pavilionDepth);
    j["pavilionDepthPct"] = number(s.pavilionDepthPct);
    j["totalDepthMm"] = number(s.totalDepth);
    j["totalDepthPct"] = number(s.totalDepthPct);
    j["girdleMinMm"] = number(s.girdleMin);
    j["girdleMaxMm"] = number(s.girdleMax);
    j["girdleMinPct"] = number(s.girdleMinPct);
    j["girdleMaxPct"] = number(s.girdleMaxPct);
    j["culetMm"] = number(s.culetSize);
    j["culetPct"] = number(s.culetPct);
    j["crownTiers"] = tiersJson(s.crownTiers);
    j["pavilionTiers"] = tiersJson(s.pavilionTiers);
    return j;
}

void appendSelfDescription(Json& j, const Grading& g, const StoneDescription& d) {
    j["tool"] = toolJson();
    j["shapeName"] = g.facetCount > 0 ? Json(shapeName(d.shapeCode)) : Json(nullptr);
    j["measurements"] = g.facetCount > 0 ? measurementsJson(d, g.facetCount) : Json(nullptr);
    j["geometry"] = geometryJson(g.geometry);
}

void eraseSelfDescription(Json& j) {
    for (const char* key : kSelfDescriptionKeys) j.erase(key);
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

Json gradeResultJson(const GradeResult& r) { return recordJson(r); }

Json gradeRecordJson(const GradeRecord& r) { return recordJson(r); }

Json warningsJson(const std::vector<Warning>& warnings) {
    Json j = Json::array();
    for (const Warning& w : warnings) j.push_back(Json{{"code", w.code}, {"message", w.message}});
    return j;
}

namespace {

// What was done to the mesh before grading (Grading::notes), in order: the
// last field of every object.
Json notesJson(const std::vector<std::string>& notes) {
    Json j = Json::array();
    for (const std::string& note : notes) j.push_back(note);
    return j;
}

}  // namespace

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
    j["warnings"] = warningsJson(g.warnings);
    appendSelfDescription(j, g, g.loadedDescription);
    j["notes"] = notesJson(g.notes);
    return j;
}

Json traceJson(const std::string& file, const Grading& g) {
    Json j = measureJson(file, g);
    j.erase("error");
    j.erase("warnings");
    eraseSelfDescription(j);
    j.erase("notes");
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
    j["warnings"] = warningsJson(g.warnings);
    appendSelfDescription(j, g, g.description);
    j["notes"] = notesJson(g.notes);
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
    j["warnings"] = warningsJson(g.warnings);
    appendSelfDescription(j, g, g.description);
    j["notes"] = notesJson(g.notes);
    return j;
}

// Names are bytes: any text that is not valid UTF-8 is written with U+FFFD
// in place of each invalid byte rather than aborting the output.
std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- file names that are not UTF-8 ------------------------------------------

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t length;
        std::uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + length > s.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        // No overlong forms, no surrogates, nothing beyond U+10FFFF.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string escapedBytes(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char ch : s) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out.push_back(ch);
        } else {
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        }
    }
    return out;
}

void addFileBytes(Json& j, const std::string& file) {
    if (!isValidUtf8(file)) j["fileBytes"] = escapedBytes(file);
}

}  // namespace facetgrade::json

namespace facetgrade {

std::string toJson(const std::string& file, const Grading& g, JsonObject what) {
    json::Json j;
    switch (what) {
        case JsonObject::Measure: j = json::measureJson(file, g); break;
        case JsonObject::Trace: j = json::traceJson(file, g); break;
        case JsonObject::Grade: j = json::gradeJson(file, g); break;
    }
    json::addFileBytes(j, file);
    return json::dumpJson(j);
}

}  // namespace facetgrade
