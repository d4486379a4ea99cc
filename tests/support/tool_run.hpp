// Runs the facetgrade tool as a separate process and keeps its standard
// output, standard error and exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace facetgrade::testing {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// s as one shell word, in single quotes.
inline std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string readWholeFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell command line run to its end: its standard output read, its
// standard error through errFile.
inline ToolRun runShell(const std::string& command, const std::filesystem::path& errFile) {
    ToolRun run;
    std::FILE* pipe = ::popen((command + " 2>" + shellQuote(errFile.string())).c_str(), "r");
    if (!pipe) return run;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.out.append(buf, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readWholeFile(errFile);
    return run;
}

// `facetgrade ARGS` (ARGS as a shell would split them); standard error goes
// through a file in dir, and standard output, when stdoutPath is given, to
// that file instead of being read.
inline ToolRun runTool(const std::string& args, const std::filesystem::path& dir,
                       const std::string& stdoutPath = "") {
    static int counter = 0;
    const std::filesystem::path errFile = dir / ("stderr-" + std::to_string(counter++) + ".txt");
    return runShell(shellQuote(FACETGRADE_CLI_PATH) + " " + args +
                        (stdoutPath.empty() ? "" : " >" + shellQuote(stdoutPath)),
                    errFile);
}

}  // namespace facetgrade::testing
