// The batch table's columns after the result record: every column named,
// every row as wide as the header, the measured values equal to the JSON
// object's, and a value the grading did not measure an empty cell, never 0.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "facetgrade/grader.hpp"
#include "facetgrade/json.hpp"
#include "pipeline/json_output.hpp"
#include "support/csv_fields.hpp"
#include "table_rows.hpp"

namespace {

using facetgrade::json::Json;
using facetgrade::testing::csvFields;

const std::string kGolden = std::string(FACETGRADE_TEST_DATA) + "/golden/";

std::size_t column(const std::vector<std::string>& header, const std::string& name) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

TEST(TableRows, HeaderNamesEveryColumnOnce) {
    const std::vector<std::string> header = csvFields(facetgrade::cli::csvHeader());
    std::set<std::string> seen;
    for (const std::string& h : header) {
        EXPECT_FALSE(h.empty());
        EXPECT_TRUE(seen.insert(h).second) << h << " twice";
    }
    for (const char* name : {"shapeName", "facetCount", "gradingSystem", "weightCt", "lengthMm", "widthMm",
                             "diameterMm", "tablePct", "crownAngleMeanDeg", "pavilionAngleMeanDeg", "totalDepthPct",
                             "girdleMinPct", "girdleMaxPct", "culetPct", "cornerInsetPct", "geometryTablePct",
                             "geometryCrownHeightPct", "geometryPavilionDepthPct", "geometryTotalDepthPct",
                             "geometryCrownTiers", "warnings"})
        EXPECT_TRUE(seen.count(name)) << name;
    EXPECT_EQ(header.back(), "warnings");
}

// One stone per measurement path (round, straight-sided, other) and a file
// that does not load.
TEST(TableRows, MeasuredValuesMatchTheJsonAndUnmeasuredOnesAreEmpty) {
    const std::vector<std::string> header = csvFields(facetgrade::cli::csvHeader());
    struct Case {
        std::string file;
        std::vector<std::string> empty;   // not measured for this outline
        std::vector<std::string> filled;  // measured
    };
    const std::vector<Case> cases = {
        {"round-55-33-41.stl", {"faceUpAreaMm2", "totalDepthPct", "cornerInsetPct"},
         {"diameterMm", "tablePct", "pavilionAngleMeanDeg", "culetPct", "geometryTotalDepthPct"}},
        {"princess-110.stl", {"diameterMm", "tablePct", "pavilionAngleMeanDeg"},
         {"totalDepthPct", "cornerInsetPct", "crownAngleMinDeg", "geometryTablePct", "geometryPavilionTiers"}},
        {"oval-125.stl",
         {"diameterMm", "tablePct", "crownAngleMinDeg", "pavilionAngleMeanDeg", "girdleMinPct", "girdleMaxPct",
          "culetPct", "totalDepthPct", "normalizedWeightCt"},
         {"weightCt", "lengthMm", "geometryTablePct", "geometryGirdleMinPct", "geometryCrownTiers"}},
    };
    facetgrade::GradeOptions options;
    options.threads = 2;
    for (const Case& c : cases) {
        const facetgrade::Grading g = facetgrade::gradeFile(kGolden + c.file, options);
        ASSERT_TRUE(g.ok) << c.file << ": " << g.error;
        const std::vector<std::string> row = csvFields(facetgrade::cli::csvRow(c.file, g));
        ASSERT_EQ(row.size(), header.size()) << c.file;
        for (const std::string& name : c.empty) EXPECT_EQ(row[column(header, name)], "") << name << " of " << c.file;
        for (const std::string& name : c.filled) EXPECT_NE(row[column(header, name)], "") << name << " of " << c.file;

        const Json j = Json::parse(facetgrade::toJson(c.file, g, facetgrade::JsonObject::Grade));
        EXPECT_EQ(row[column(header, "shapeName")], j["shapeName"].get<std::string>());
        EXPECT_EQ(row[column(header, "facetCount")], std::to_string(j["measurements"]["facetCount"].get<int>()));
        for (auto it = j["measurements"].begin(); it != j["measurements"].end(); ++it) {
            if (it.key() == "shape" || it.key() == "facetCount" || it.key() == "percentOf") continue;
            const std::string& cell = row[column(header, it.key())];
            if (it.value().is_null()) EXPECT_EQ(cell, "") << it.key() << " of " << c.file;
            else EXPECT_EQ(std::stod(cell), it.value().get<double>()) << it.key() << " of " << c.file;
        }
        for (const char* key : {"tablePct", "crownHeightPct", "pavilionDepthPct", "totalDepthPct"}) {
            std::string name = std::string("geometry") + key;
            name[8] = static_cast<char>(std::toupper(name[8]));
            EXPECT_EQ(std::stod(row[column(header, name)]), j["geometry"][key].get<double>()) << name;
        }
    }

    const facetgrade::Grading bad = facetgrade::gradeFile(kGolden + "no-such-file.stl", options);
    ASSERT_FALSE(bad.ok);
    const std::vector<std::string> row = csvFields(facetgrade::cli::csvRow("no-such-file.stl", bad));
    ASSERT_EQ(row.size(), header.size());
    for (std::size_t i = column(header, "shapeName"); i < header.size(); ++i)
        EXPECT_EQ(row[i], "") << header[i] << " of a file that did not load";
}

}  // namespace
