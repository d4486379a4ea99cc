// The tool's exit statuses and messages at the edges: standard output that
// cannot be written, an unknown sample, the command list of --help, the
// library's messages of `load`, a bitmap that cannot be written whole and
// generate -o through a link.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "facetgrade/generator.hpp"
#include "model/mesh_writer.hpp"
#include "support/fixtures.hpp"
#include "support/tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using facetgrade::testing::readWholeFile;
using facetgrade::testing::runTool;
using facetgrade::testing::shellQuote;
using facetgrade::testing::TempDir;
using facetgrade::testing::ToolRun;

const std::string kStone = std::string(FACETGRADE_TEST_DATA) + "/golden/round-55-33-41.stl";

// Runs the tool with args (shell words) and, when given, standard output
// sent to stdoutPath instead of being read.
ToolRun tool(const std::string& args, const std::string& stdoutPath = "") {
    TempDir scratch;
    return runTool(args, scratch.path(), stdoutPath);
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(FACETGRADE_CLI_PATH).empty()) GTEST_SKIP() << "the tool is not built";
    }
};

TEST_F(Tool, StandardOutputThatCannotBeWrittenExitsThree) {
    const std::string stone = shellQuote(kStone);
    for (const std::string& args : std::vector<std::string>{"load " + stone, "measure " + stone, "measure " + stone + " --json",
                                   "trace " + stone, "grade " + stone, "grade " + stone + " --json",
                                   "batch " + stone, std::string("--help"), std::string("grade --help"),
                                   std::string("--version")}) {
        const ToolRun run = tool(args, "/dev/full");
        EXPECT_EQ(run.status, 3) << args << ": " << run.err;
        EXPECT_NE(run.err.find("write failed"), std::string::npos) << args << ": " << run.err;
    }
    // A stone that fails keeps its own status.
    EXPECT_EQ(tool("trace /nonexistent/stone.stl", "/dev/full").status, 1);
}

TEST_F(Tool, AnUnknownSampleIsABadArgument) {
    const ToolRun run = tool("grade --sample diamond");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("diamond"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(tool("measure --sample round").status, 0);
}

TEST_F(Tool, TheCommandListShowsOneLineEach) {
    const ToolRun run = tool("--help");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::size_t list = run.out.find("Subcommands:\n");
    const std::size_t end = run.out.find("\n\n", list);
    ASSERT_NE(list, std::string::npos) << run.out;
    const std::string commands = run.out.substr(list, end - list);
    for (const char* name : {"load", "measure", "trace", "grade", "generate", "batch"})
        EXPECT_NE(commands.find(std::string("\n  ") + name + " "), std::string::npos) << name << "\n" << commands;
    // Every line of the list names a command: no description runs on.
    std::size_t at = commands.find('\n');
    while (at != std::string::npos) {
        EXPECT_EQ(commands.compare(at + 1, 2, "  "), 0) << commands;
        EXPECT_NE(commands[at + 3], ' ') << commands;
        at = commands.find('\n', at + 1);
    }
    // The whole description is still in the command's own help.
    EXPECT_NE(tool("batch --help").out.find("--format jsonl writes"), std::string::npos);
}

// Only the command that runs is set up: each command of the list still has
// its whole help, with the table of exit statuses once at its end.
TEST_F(Tool, EveryListedCommandHasItsHelpAlone) {
    const std::string list = tool("--help").out;
    const std::size_t start = list.find("Subcommands:\n");
    ASSERT_NE(start, std::string::npos) << list;
    const std::string commands = list.substr(start, list.find("\n\n", start) - start);
    std::size_t count = 0;
    for (std::size_t at = commands.find("\n  "); at != std::string::npos; at = commands.find("\n  ", at + 1)) {
        const std::string name = commands.substr(at + 3, commands.find(' ', at + 3) - at - 3);
        SCOPED_TRACE(name);
        ++count;
        const ToolRun help = tool(name + " --help");
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.out.find(" " + name + " [OPTIONS]"), std::string::npos) << help.out.substr(0, 200);
        const std::size_t table = help.out.find("Exit status:");
        EXPECT_NE(table, std::string::npos);
        EXPECT_EQ(help.out.find("Exit status:", table + 1), std::string::npos);
        EXPECT_EQ(help.out.find("Subcommands:"), std::string::npos);
    }
    EXPECT_EQ(count, 10u) << list;
}

TEST_F(Tool, LoadShowsTheLibraryMessagesOnlyWithVerbose) {
    const ToolRun quiet = tool("load " + shellQuote(kStone));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(quiet.out.find("facets:    366"), std::string::npos) << quiet.out;
    const ToolRun verbose = tool("load -v " + shellQuote(kStone));
    EXPECT_EQ(verbose.err, "Importing " + kStone + "\n");
    EXPECT_EQ(verbose.out, quiet.out);
}

TEST_F(Tool, ABitmapCutShortIsReported) {
    TempDir dir;
    const std::string stone = dir.file("stone.stl");
    fs::copy_file(kStone, stone);
    fs::create_symlink("/dev/full", dir.file("stone.bmp"));
    const ToolRun run = tool("grade " + shellQuote(stone) + " --bitmap --json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("could not create " + dir.file("stone.bmp")), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir.file("stone.bmp")));
    const std::string plain = tool("grade " + shellQuote(kStone) + " --json").out;
    const auto afterTheName = [](const std::string& json) { return json.substr(json.find(",\"return\"")); };
    EXPECT_EQ(afterTheName(run.out), afterTheName(plain)) << "the grading itself is the same";
}

TEST_F(Tool, GenerateWritesThroughALink) {
    TempDir dir;
    fs::create_directories(dir.path() / "meshes");
    fs::create_symlink("meshes/round.stl", dir.path() / "latest.stl");
    const ToolRun run = tool("generate round -o " + shellQuote(dir.file("latest.stl")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "latest.stl"));
    EXPECT_GT(fs::file_size(dir.path() / "meshes" / "round.stl"), 84u);
    EXPECT_EQ(tool("generate round -o /dev/full").status, 3);
}

// generate -o writes the bytes of the library's own writers (the binary STL
// and the text mesh that the readers take back), by name or by --format.
TEST_F(Tool, GenerateWritesTheWritersBytes) {
    using namespace facetgrade;
    generate::StoneParams params;
    ASSERT_TRUE(generate::paramsForShape("round", params));
    const std::vector<Facet> facets = generate::generateStone(params);
    const std::vector<unsigned char> stl = model::stlBytes(facets);
    const std::string text = model::textMeshText(facets);
    TempDir dir;
    const struct {
        std::string args;
        std::string file;
        std::string expected;
    } cases[] = {
        {"", "a.stl", std::string(stl.begin(), stl.end())},
        {"", "a.STLB", std::string(stl.begin(), stl.end())},
        {"", "a.dat", text},
        {"--format text", "b.stl", text},
        {"--format stl", "b.dat", std::string(stl.begin(), stl.end())},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool("generate round " + c.args + " -o " + shellQuote(dir.file(c.file)));
        ASSERT_EQ(run.status, 0) << c.args << " " << c.file << ": " << run.err;
        EXPECT_EQ(readWholeFile(dir.file(c.file)), c.expected) << c.args << " " << c.file;
    }
}

}  // namespace
