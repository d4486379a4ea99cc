// The drawing module: the tool starts without Cairo, finds the module beside
// it or in the installed layout, and a missing or foreign module stops the
// commands that draw with one line and exit status 3 before any grading,
// while every other command goes on without it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fixtures.hpp"
#include "support/tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using facetgrade::testing::readWholeFile;
using facetgrade::testing::runShell;
using facetgrade::testing::shellQuote;
using facetgrade::testing::TempDir;
using facetgrade::testing::ToolRun;

// `program ARGS` run in dir, with the environment given as a prefix.
ToolRun runIn(const fs::path& dir, const fs::path& program, const std::string& args, const std::string& env = "") {
    return runShell("cd " + shellQuote(dir.string()) + " && " + env + " " + shellQuote(program.string()) + " " + args,
                    dir / "stderr.txt");
}

class DrawingModule : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(FACETGRADE_CLI_PATH).empty()) GTEST_SKIP() << "the tool is not built";
        module_ = fs::path(FACETGRADE_CLI_PATH).parent_path() / "facetgrade-drawing.so";
        if (!fs::exists(module_)) GTEST_SKIP() << "the drawing is linked into the tool";
    }
    // A copy of the tool in <tmp>/bin/, with the module (when given) at
    // moduleAt below <tmp>.
    fs::path copyTool(const fs::path& moduleFrom, const std::string& moduleAt) {
        fs::create_directories(dir_.path() / "bin");
        const fs::path tool = dir_.path() / "bin" / "facetgrade";
        fs::copy_file(FACETGRADE_CLI_PATH, tool);
        if (!moduleFrom.empty()) {
            fs::create_directories((dir_.path() / moduleAt).parent_path());
            fs::copy_file(moduleFrom, dir_.path() / moduleAt);
        }
        return tool;
    }
    TempDir dir_;
    fs::path module_;
};

TEST_F(DrawingModule, TheToolStartsWithoutCairo) {
    const ToolRun run = runIn(dir_.path(), FACETGRADE_CLI_PATH, "", "LD_TRACE_LOADED_OBJECTS=1");
    ASSERT_NE(run.out.find("libc.so"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libcairo"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libfontconfig"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("libX11"), std::string::npos) << run.out;
}

// The commands that draw, and what each writes when it can.
struct Drawing {
    const char* args;
    const char* written;
    const char* option;  // named in the message when the module is missing
};
const Drawing kDrawings[] = {
    {"grade --sample emerald --png-dir views --legend", "views/view0-face-up.png", "--legend"},
    {"grade --sample emerald --png face-up.png --legend", "face-up.png", "--legend"},
    {"sweep round --crown 33,34 --map map.png", "map.png", "--map"},
};

TEST_F(DrawingModule, FoundBesideTheToolAndInTheInstalledLayout) {
#if defined(FACETGRADE_DRAWING_MODULE_DIR)
    const std::string installed = (fs::path("bin") / FACETGRADE_DRAWING_MODULE_DIR / "facetgrade-drawing.so")
                                      .lexically_normal()
                                      .string();
#else
    const std::string installed = "lib/facetgrade/facetgrade-drawing.so";
#endif
    for (const std::string& place : {std::string("bin/facetgrade-drawing.so"), installed}) {
        SCOPED_TRACE(place);
        const fs::path tool = copyTool(module_, place);
        for (const Drawing& d : kDrawings) {
            SCOPED_TRACE(d.args);
            const ToolRun run = runIn(dir_.path(), tool, d.args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(fs::file_size(dir_.path() / d.written) > 100);
        }
        fs::remove_all(dir_.path() / "bin");
        fs::remove_all(dir_.path() / "lib");
    }
}

TEST_F(DrawingModule, MissingOrForeignStopsOnlyTheCommandsThatDraw) {
    // A file of the module's name that is no module at all.
    const fs::path bogus = dir_.path() / "bogus.so";
    { std::FILE* f = std::fopen(bogus.c_str(), "w"); std::fputs("not a module\n", f); std::fclose(f); }
    struct Case {
        const char* name;
        fs::path from;
        const char* reason;
    };
    for (const Case& c : {Case{"missing", {}, "was not found"}, Case{"not a module", bogus, "cannot be loaded"}}) {
        SCOPED_TRACE(c.name);
        const fs::path tool = copyTool(c.from, "bin/facetgrade-drawing.so");
        for (const Drawing& d : kDrawings) {
            SCOPED_TRACE(d.args);
            const ToolRun run = runIn(dir_.path(), tool, d.args);
            EXPECT_EQ(run.status, 3);
            EXPECT_EQ(run.err.rfind(std::string("facetgrade: ") + d.option + ": the drawing module", 0), 0u) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line, before any grading
            EXPECT_FALSE(fs::exists(dir_.path() / d.written));
        }
        // Pictures without text need no module.
        const ToolRun plain = runIn(dir_.path(), tool, "grade --sample emerald --png plain.png --png-dir plain");
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_TRUE(fs::exists(dir_.path() / "plain.png"));
        EXPECT_TRUE(fs::exists(dir_.path() / "plain/view0-face-up.png"));
        fs::remove_all(dir_.path() / "bin");
        fs::remove_all(dir_.path() / "plain");
        fs::remove(dir_.path() / "plain.png");
    }
}

}  // namespace
