#include <cstdio>

#include "commands.hpp"

int main(int argc, char** argv) {
    CLI::App app{"facetgrade: grades a faceted gemstone from a triangle mesh of it"};
    app.require_subcommand(1);
    int exitCode = 0;
    facetgrade::cli::registerLoadCommand(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : facetgrade::cli::kExitUsage;
    }
    return exitCode;
}
