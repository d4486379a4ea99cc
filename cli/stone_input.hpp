// Shared pieces of the subcommands that grade a stone: where the stone comes
// from (a file or a built-in sample), the grading call, the output files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "facetgrade/grader.hpp"
#include "facetgrade/stone_file.hpp"

namespace facetgrade::cli {

// How each mesh is read, fixed, checked and traced: the options that grade,
// measure, trace, report and batch share.
struct InputArgs {
    std::string format = "auto";  // a FileFormat name
    std::string units = "mm";     // STL, OBJ, PLY coordinates
    double designSize = 6.5;      // a GemCad design's girdle width, mm
    bool mergeCoplanar = false;   // merge coplanar triangles into whole facets first
    bool level = false;           // turn the table level first
    bool strict = false;          // any warning: exit status 4
    double refractiveIndex = 0.0; // the stone's index for the trace; 0: the built-in diamond index
    bool indexFromDesign = false; // take it from a GemCad design's "I" line
    std::int64_t maxFacets = GradeOptions{}.maxFacets;  // 0: no limit
};

struct StoneArgs : InputArgs {
    std::string file;
    std::string sample;  // a generated shape instead of a file
    std::int32_t mode = 0;
    int threads = 0;         // 0: one per core
    bool reference = false;  // the straightforward search, one thread
    bool verbose = false;    // show the library's own messages
};

// Adds FILE, --sample and --mode to a subcommand.
void addStoneOptions(CLI::App& cmd, StoneArgs& args, bool allowSample = true);

// Adds --format, --units, --size, --merge-coplanar, --level, --strict,
// --refractive-index, --index-from-design and --max-facets.  formatOption
// names the mesh format option where "--format" means something else (batch:
// "--mesh-format").
void addInputOptions(CLI::App& cmd, InputArgs& args, const std::string& formatOption = "--format");

// Reads path as asked, applies the fixes asked for and grades it with
// options, whose refractive index and facet limit come from args.
Grading gradeInputFile(const std::string& path, const InputArgs& args, GradeOptions options);

// The name the reports use for the stone.
std::string stoneName(const StoneArgs& args);

// Grades the stone up to `stage`; library messages go to standard error.
// A file is graded by gradeStoneFile (facetgrade/stone_file.hpp: every
// format, "-" is standard input, the fixes asked for, the stone checks on).
Grading gradeStoneArgs(const StoneArgs& args, GradeOptions options);

// The exit status of a command that succeeded: kExitWarnings under
// --strict when the grading has warnings, otherwise kExitOk.
int successStatus(const InputArgs& args, const Grading& g);

// Writes text to path, or to standard output when path is empty.  Returns
// false (after a one-line error on standard error) when it cannot.
bool writeOutput(const std::string& path, const std::string& text);

// The face-up image as a PNG (image element i*200 + j: i left to right,
// j top to bottom, red in bits 0-7, green 8-15, blue 16-23).
bool writePng(const std::string& path, const std::vector<std::uint32_t>& image, std::string& error);
// The same picture as a binary PPM.
bool writePpm(const std::string& path, const std::vector<std::uint32_t>& image, std::string& error);

// Sends a library message to standard error.
void messageToStderr(std::string_view text);

// "facetgrade: <what>" on standard error.
void printError(const std::string& what);

const char* shapeName(std::int32_t shapeCode);

}  // namespace facetgrade::cli
