#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace {

const char* kExitCodes =
    "\nExit status:\n"
    "  0  success\n"
    "  1  the stone could not be loaded, traced or graded (or, in a batch, some file failed)\n"
    "  2  bad arguments (an unknown option, command or sample shape, a bad value)\n"
    "  3  an output file, or standard output, could not be written\n"
    "  4  --strict: the stone checks gave warnings\n";

// The commands, in the order of the top-level help.
struct Command {
    std::string_view name;
    void (*add)(CLI::App& app, int& exitCode);
};
const Command kCommands[] = {
    {"load", facetgrade::cli::registerLoadCommand},       {"measure", facetgrade::cli::registerMeasureCommand},
    {"trace", facetgrade::cli::registerTraceCommand},     {"grade", facetgrade::cli::registerGradeCommand},
    {"report", facetgrade::cli::registerReportCommand},   {"generate", facetgrade::cli::registerGenerateCommand},
    {"batch", facetgrade::cli::registerBatchCommand},     {"convert", facetgrade::cli::registerConvertCommand},
    {"sweep", facetgrade::cli::registerSweepCommand},     {"compare", facetgrade::cli::registerCompareCommand},
};

// The command list of the top-level help shows the first line of each
// command's description; the whole text is in the command's own --help.
class CommandListFormatter : public CLI::Formatter {
public:
    std::string make_subcommand(const CLI::App* sub) const override {
        const std::string& description = sub->get_description();
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true), description.substr(0, description.find('\n')),
                                 column_width_);
        return out.str();
    }
};

// Standard output that could not be written (a full disk, a closed pipe)
// is a failed output, whatever the command printed.
int checkStandardOutput(int exitCode) {
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout.good()) return exitCode;
    if (exitCode != 0) return exitCode;  // the failure has been reported
    std::fprintf(stderr, "facetgrade: standard output: write failed\n");
    return facetgrade::cli::kExitIo;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"facetgrade: grades a faceted gemstone from a triangle mesh of it"};
    app.set_version_flag("--version", std::string("facetgrade ") + FACETGRADE_VERSION);
    app.require_subcommand(1);
    int exitCode = 0;
    // Only the command that runs is set up (each one's options, checks and
    // help text take a while to build); all of them for the top-level help,
    // --version and a command name that is not known.
    const Command* named = nullptr;
    for (const Command& c : kCommands)
        if (argc >= 2 && c.name == std::string_view(argv[1])) named = &c;
    for (const Command& c : kCommands)
        if (!named || &c == named) c.add(app, exitCode);
    // Set after the commands are made: a command takes its parent's footer
    // when it is made, and each gets the table once, after its own text.
    for (CLI::App* sub : app.get_subcommands({})) sub->footer(sub->get_footer() + kExitCodes);
    app.footer(kExitCodes);
    app.formatter(std::make_shared<CommandListFormatter>());
    if (argc >= 2 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (CLI::App* sub : app.get_subcommands({})) {
            if (sub->get_name() == argv[1]) known = true;
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            std::fprintf(stderr, "facetgrade: unknown command \"%s\" (commands: %s; see facetgrade --help)\n",
                         argv[1], names.c_str());
            return facetgrade::cli::kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return checkStandardOutput(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return checkStandardOutput(app.exit(e));
    } catch (const CLI::CallForVersion& e) {
        return checkStandardOutput(app.exit(e));
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return checkStandardOutput(app.exit(e));
        std::string what = e.what();
        if (argc < 2) what = "no command given";
        std::fprintf(stderr, "facetgrade: %s (see facetgrade --help)\n", what.c_str());
        return facetgrade::cli::kExitUsage;
    }
    return checkStandardOutput(exitCode);
}
