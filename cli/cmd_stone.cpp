// facetgrade measure | trace | grade: one stone through the library.
#include <cstdio>
#include <memory>
#include <sstream>

#include "commands.hpp"
#include "drawing.hpp"
#include "facetgrade/json.hpp"
#include "html_report.hpp"
#include "picture.hpp"
#include "report.hpp"
#include "stone_input.hpp"

namespace facetgrade::cli {

namespace {

struct CommonArgs {
    StoneArgs stone;
    bool json = false;
    std::string output;
};

bool checkStone(const StoneArgs& s) {
    if (s.file.empty() && s.sample.empty()) {
        printError("give a mesh FILE or --sample SHAPE");
        return false;
    }
    return true;
}

// With --json the notes of what was done to the mesh go to standard error.
void printNotes(const Grading& g) {
    for (const std::string& note : g.notes) std::fprintf(stderr, "facetgrade: note: %s\n", note.c_str());
}

void failLine(const std::string& name, const Grading& g) {
    printError(name + ": " + (g.error.empty() ? "grading failed" : g.error) + " (error " +
               std::to_string(g.errorCode) + ")");
}

}  // namespace

void registerMeasureCommand(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<CommonArgs>();
    auto* cmd = app.add_subcommand("measure", "Load a stone as the grading does and print its measurements");
    addStoneOptions(*cmd, args->stone);
    cmd->add_flag("--json", args->json, "Print one JSON object");
    cmd->add_option("-o,--output", args->output, "Write the report to this file (only on success)");
    cmd->callback([args, &exitCode]() {
        if (!checkStone(args->stone)) return void(exitCode = kExitUsage);
        GradeOptions options;
        options.stage = Stage::Load;
        const Grading g = gradeStoneArgs(args->stone, options);
        const std::string name = stoneName(args->stone);
        if (!g.ok) {
            failLine(name, g);
            if (args->json) writeOutput("", toJson(name, g, JsonObject::Measure) + "\n");
            return void(exitCode = kExitGradingFailed);
        }
        if (args->json) printNotes(g);
        const std::string text = args->json ? toJson(name, g, JsonObject::Measure) + "\n" : measureReport(name, g);
        exitCode = writeOutput(args->output, text) ? successStatus(args->stone, g) : kExitIo;
    });
}

void registerTraceCommand(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<CommonArgs>();
    auto image = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("trace", "Load and ray-trace a stone and print every view's tallies");
    addStoneOptions(*cmd, args->stone);
    cmd->add_flag("--json", args->json, "Print one JSON object (the default output)");
    cmd->add_option("-o,--output", args->output, "Write the JSON to this file (only on success)");
    cmd->add_option("--image", *image, "Write the rendered face-up view as FILE.ppm or FILE.png");
    cmd->callback([args, image, &exitCode]() {
        if (!checkStone(args->stone)) return void(exitCode = kExitUsage);
        GradeOptions options;
        options.stage = Stage::Trace;
        const Grading g = gradeStoneArgs(args->stone, options);
        const std::string name = stoneName(args->stone);
        if (!g.ok) {
            failLine(name, g);
            writeOutput("", toJson(name, g, JsonObject::Trace) + "\n");
            return void(exitCode = kExitGradingFailed);
        }
        printNotes(g);
        if (!image->empty()) {
            std::string error;
            const bool png = image->size() >= 4 && image->substr(image->size() - 4) == ".png";
            if (!(png ? writePng(*image, g.image, error) : writePpm(*image, g.image, error))) {
                printError(error);
                return void(exitCode = kExitIo);
            }
        }
        exitCode = writeOutput(args->output, toJson(name, g, JsonObject::Trace) + "\n") ? successStatus(args->stone, g)
                                                                                       : kExitIo;
    });
}

void registerGradeCommand(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<CommonArgs>();
    auto hostGrades = std::make_shared<std::vector<std::int32_t>>();
    auto bitmap = std::make_shared<bool>(false);
    auto png = std::make_shared<std::string>();
    auto pictures = std::make_shared<PictureArgs>();
    auto html = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand("grade", "Grade a stone: proportions, light performance and summary grades");
    addStoneOptions(*cmd, args->stone);
    cmd->add_option("--host-grades", *hostGrades, "Two grades of your own, G1,G2, folded into the summary")
        ->delimiter(',')
        ->expected(2);
    cmd->add_flag("--bitmap", *bitmap, "Write the face-up view as a 24-bit BMP beside the input file");
    cmd->add_option("--png", *png, "Write the face-up view as a PNG picture (only on success)");
    addPictureOptions(*cmd, *pictures);
    cmd->add_option("--html", *html, "Write the report as one self-contained HTML page (only on success)");
    cmd->add_flag("--json", args->json, "Print one JSON object");
    cmd->add_option("-o,--output", args->output, "Write the report to this file (only on success)");
    cmd->callback([args, hostGrades, bitmap, png, pictures, html, &exitCode]() {
        if (!checkStone(args->stone)) return void(exitCode = kExitUsage);
        if (pictures->legend && (!png->empty() || !pictures->dir.empty())) {
            std::string error;  // before the grading rather than after it
            if (!drawingFunctions(error)) {
                printError("--legend: " + error);
                return void(exitCode = kExitIo);
            }
        }
        GradeOptions options;
        options.stage = Stage::Grade;
        if (hostGrades->size() == 2) {
            options.hostGrade1 = (*hostGrades)[0];
            options.hostGrade2 = (*hostGrades)[1];
        }
        options.writeBitmap = *bitmap;
        const Grading g = gradeStoneArgs(args->stone, options);
        const std::string name = stoneName(args->stone);
        if (!g.ok) {
            failLine(name, g);
            if (args->json) writeOutput("", toJson(name, g, JsonObject::Grade) + "\n");
            return void(exitCode = kExitGradingFailed);
        }
        if (!png->empty()) {
            std::string error;
            if (!writeFaceUpPicture(*png, g, name, *pictures, error)) {
                printError(error);
                return void(exitCode = kExitIo);
            }
        }
        if (!pictures->dir.empty() || !html->empty()) {
            std::string error;
            if ((!pictures->dir.empty() && !writeViewPictures(g, name, *pictures, error)) ||
                (!html->empty() && !writeHtmlReport(*html, name, g, error))) {
                printError(error);
                return void(exitCode = kExitIo);
            }
        }
        if (args->json) printNotes(g);
        const std::string text = args->json ? toJson(name, g, JsonObject::Grade) + "\n" : gradeReport(name, g);
        exitCode = writeOutput(args->output, text) ? successStatus(args->stone, g) : kExitIo;
    });
}

}  // namespace facetgrade::cli
