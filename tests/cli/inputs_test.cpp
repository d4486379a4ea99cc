// The tool's inputs, run as a separate process: every format through the
// same grading, "-" for standard input and output, convert, the checks in
// the report and --json, --strict's exit status and the fixes' notes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pipeline/json_output.hpp"
#include "support/fixtures.hpp"
#include "support/tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using facetgrade::json::Json;
using facetgrade::testing::readWholeFile;
using facetgrade::testing::runTool;
using facetgrade::testing::shellQuote;
using facetgrade::testing::ToolRun;

const std::string kGolden = std::string(FACETGRADE_TEST_DATA) + "/golden/";
const std::string kDesigns = std::string(FACETGRADE_TEST_DATA) + "/designs/";

class Inputs : public ::testing::Test {
protected:
    // Runs the tool with args (already quoted where needed) through the shell.
    ToolRun tool(const std::string& args) { return runTool(args, dir_.path()); }
    std::string file(const std::string& name) { return dir_.file(name); }

    facetgrade::testing::TempDir dir_;
};

TEST_F(Inputs, EveryFormatAndStandardInputGradeAlike) {
    if (std::string(FACETGRADE_CLI_PATH).empty()) GTEST_SKIP() << "the tool is not built";
    const std::string stone = kGolden + "round-55-33-41.stl";
    const ToolRun reference = tool("grade " + shellQuote(stone) + " --json --threads 2");
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const char* format : {"ascii-stl", "obj", "ply", "text-mesh"}) {
        SCOPED_TRACE(format);
        const std::string out = file(std::string("stone.") + format);
        const ToolRun convert = tool("convert " + shellQuote(stone) + " -o " + shellQuote(out) + " --format " + format);
        ASSERT_EQ(convert.status, 0) << convert.err;
        // Read from standard input, so the object names the stone "-".
        const ToolRun g = tool("grade - --json --threads 2 < " + shellQuote(out));
        ASSERT_EQ(g.status, 0) << g.err;
        std::string expected = reference.out;
        expected.replace(expected.find(stone), stone.size(), "-");
        if (std::string(format) != "text-mesh") EXPECT_EQ(g.out, expected);  // the text mesh prepares in two passes
        else EXPECT_NE(g.out.find("\"gradingSystemCode\":100"), std::string::npos) << g.out;
    }
    // convert to standard output, and back through standard input.
    const ToolRun piped = tool("convert " + shellQuote(stone) + " -o - --format obj | " + shellQuote(FACETGRADE_CLI_PATH) +
                               " convert - -o " + shellQuote(file("back.stl")));
    ASSERT_EQ(piped.status, 0) << piped.err;
    const ToolRun back = tool("grade " + shellQuote(file("back.stl")) + " --json --threads 2");
    std::string expected = reference.out;
    expected.replace(expected.find(stone), stone.size(), file("back.stl"));
    EXPECT_EQ(back.out, expected);
}

TEST_F(Inputs, ChecksStrictAndNotes) {
    if (std::string(FACETGRADE_CLI_PATH).empty()) GTEST_SKIP() << "the tool is not built";
    const std::string stone = kGolden + "round-55-33-41.stl";
    // Read in inches: the size check names the unit; the grading goes on.
    ToolRun inches = tool("measure " + shellQuote(stone) + " --units in");
    EXPECT_EQ(inches.status, 0) << inches.err;
    const std::size_t checks = inches.out.find("\nChecks\n");
    ASSERT_NE(checks, std::string::npos) << inches.out;
    EXPECT_NE(inches.out.find("\n  implausible-size: ", checks), std::string::npos) << inches.out;
    ToolRun strict = tool("measure " + shellQuote(stone) + " --units in --strict --json");
    EXPECT_EQ(strict.status, 4) << strict.err;
    EXPECT_NE(strict.out.find("\"warnings\":[{\"code\":\"implausible-size\""), std::string::npos) << strict.out;
    EXPECT_EQ(tool("measure " + shellQuote(stone) + " --strict").status, 0);
    // The fixes say what they did.
    const ToolRun fine = tool("generate round --subdivide 3 -o " + shellQuote(file("fine.stl")));
    ASSERT_EQ(fine.status, 0) << fine.err;
    const ToolRun merged = tool("measure " + shellQuote(file("fine.stl")) + " --merge-coplanar --level");
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_NE(merged.out.find("note: --merge-coplanar: 121 planes merged"), std::string::npos) << merged.out;
    EXPECT_NE(merged.out.find("note: --level:"), std::string::npos) << merged.out;
    // With --json the notes are the object's last field, and still on standard error.
    for (const char* command : {"measure", "trace", "grade"}) {
        SCOPED_TRACE(command);
        const ToolRun json = tool(std::string(command) + " " + shellQuote(file("fine.stl")) + " --merge-coplanar --json");
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_NE(json.err.find("facetgrade: note: --merge-coplanar"), std::string::npos) << json.err;
        const Json j = Json::parse(json.out);
        EXPECT_EQ((--j.end()).key(), "notes");
        ASSERT_EQ(j["notes"].size(), 1u) << j["notes"];
        EXPECT_EQ(j["notes"][0].get<std::string>().rfind("--merge-coplanar: 121 planes merged", 0), 0u);
        const Json none = Json::parse(tool(std::string(command) + " " + shellQuote(stone) + " --json").out);
        EXPECT_EQ(none["notes"], Json::array()) << "no fix asked for, no note";
    }
    const Json traced = Json::parse(
        tool("grade " + shellQuote(stone) + " --json --refractive-index 1.76 --level").out);
    ASSERT_EQ(traced["notes"].size(), 2u) << traced["notes"];
    EXPECT_EQ(traced["notes"][0].get<std::string>().rfind("--level:", 0), 0u) << "in the order they were made";
    EXPECT_EQ(traced["notes"][1].get<std::string>().rfind("traced with refractive index 1.76", 0), 0u);
    // Every command's help lists exit status 4.
    for (const char* command : {"grade", "measure", "trace", "convert", "batch"})
        EXPECT_NE(tool(std::string(command) + " --help").out.find("4  --strict"), std::string::npos) << command;
}

TEST_F(Inputs, DesignsAndBadFiles) {
    if (std::string(FACETGRADE_CLI_PATH).empty()) GTEST_SKIP() << "the tool is not built";
    const ToolRun design = tool("measure " + shellQuote(kDesigns + "brilliant.asc") + " --size 7");
    EXPECT_EQ(design.status, 0) << design.err;
    EXPECT_NE(design.out.find("round (code 1)"), std::string::npos) << design.out;
    EXPECT_NE(design.out.find("calipers            7.000 .. 7.0"), std::string::npos) << design.out;
    facetgrade::testing::writeText(file("bad.obj"), "v 0 0 0\nv 1 0 0\nf 1 2 3\n");
    const ToolRun bad = tool("grade " + shellQuote(file("bad.obj")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("line 3: vertex 3 is not among the 2 vertices"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << bad.err;
    EXPECT_EQ(tool("convert " + shellQuote(kDesigns + "brilliant.asc") + " -o " + shellQuote(file("x.unknown"))).status, 2);
    EXPECT_EQ(tool("convert " + shellQuote(file("missing.stl")) + " -o " + shellQuote(file("x.stl"))).status, 1);
}

}  // namespace
