// facetgrade sweep SHAPE --crown 33:36:0.25 --pavilion 40:42:0.1 ...: grades
// every combination of the given values of the generator's parameters and
// writes a table (CSV or JSON lines) and, with --map, a heat map.
//
// The sweeping itself is the library's (facetgrade/sweep.hpp); this command
// parses the options, shows progress and writes what came back.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "drawing.hpp"
#include "facetgrade/json.hpp"
#include "facetgrade/sweep.hpp"
#include "generator_help.hpp"
#include "heat_map.hpp"
#include "output_file.hpp"
#include "stone_input.hpp"
#include "table_rows.hpp"

namespace facetgrade::cli {

namespace {

const char* kSweepHelp =
    "Grade every combination of values of the generator's parameters.\n"
    "\n"
    "Every cut option of `generate` takes a value (--girdle 3.5), a range FROM:TO:STEP\n"
    "(--crown 33:36:0.25, both ends included) or a list (--table 54,56,58).  Ranges and\n"
    "lists are the sweep's axes, in the order they are given; the first axis is the outermost\n"
    "loop of the rows.  Each cell is generated in memory and graded as the binary STL file\n"
    "`generate` would write for it (--exact: the generator's own doubles, as --sample).\n"
    "\n"
    "--format csv writes a header and per cell: the swept values, then the columns of\n"
    "`batch` (the file column names the cell).  --format jsonl writes per cell the object\n"
    "`grade --json` prints, with \"sweep\": {parameter: value, ...} added at its end.\n"
    "The table goes to -o FILE, or to standard output unless --map is given.\n"
    "\n"
    "--map FILE.png draws a heat map of one quantity (--show) over the first two axes; every\n"
    "combination of further axes gets a panel of its own.  Lower is better for every\n"
    "quantity; the best cells are outlined.\n"
    "\n"
    "On a terminal a progress bar is drawn on standard error; a summary line ends the run.\n"
    "Exit status 1 when any cell could not be generated or graded, 2 for bad arguments, 3\n"
    "when an output file cannot be written.\n";

struct SweepArgs {
    std::string shape;
    std::vector<std::string> ranges;     // one per generate::paramInfos() entry
    std::vector<CLI::Option*> options;   // the same order
    std::string format = "csv";
    std::string output;
    std::string map;
    std::string show = "overall";
    unsigned jobs = 0;
    unsigned stoneThreads = 0;
    std::int32_t mode = 0;
    bool exact = false;
    bool acrossFlats = false;
};

// ---- values and ranges ----------------------------------------------------------------

bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// "" and the values of "V", "A,B,C" or "FROM:TO:STEP"; swept says whether
// it was a range or a list.
std::string parseValues(const std::string& text, std::vector<double>& values, bool& swept) {
    values.clear();
    swept = text.find_first_of(":,") != std::string::npos;
    if (text.find(':') != std::string::npos) {
        const std::size_t a = text.find(':'), b = text.find(':', a + 1);
        double from, to, step;
        if (b == std::string::npos || !parseNumber(text.substr(0, a), from) ||
            !parseNumber(text.substr(a + 1, b - a - 1), to) || !parseNumber(text.substr(b + 1), step))
            return "expected FROM:TO:STEP, not \"" + text + "\"";
        if (!(step > 0)) return "the step of \"" + text + "\" must be above 0";
        if (to < from) return "the range \"" + text + "\" ends before it starts";
        values = sweepRange(from, to, step);
        if (values.empty())
            return "the range \"" + text + "\" has more than " + std::to_string(kMaxSweepAxisValues) + " values";
        return "";
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        double v;
        if (!parseNumber(text.substr(start, comma - start), v)) return "not a number or list: \"" + text + "\"";
        values.push_back(v);
        if (comma == std::string::npos) return "";
        start = comma + 1;
    }
}

// Shortest text that reads back to the same double.
std::string valueText(double value) {
    char buffer[40];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

// ---- the rows --------------------------------------------------------------------------

std::string cellName(const std::string& shape, const SweepResult& r, const SweepCell& cell) {
    std::string name = shape;
    for (std::size_t k = 0; k < r.axes.size(); ++k) name += " " + r.axes[k].param + "=" + valueText(cell.values[k]);
    return name;
}

std::string tableText(const std::string& shape, const SweepResult& r, bool csv) {
    std::string out;
    if (csv) {
        for (const SweepAxis& a : r.axes) out += csvField(a.param) + ",";
        out += csvHeader();
    }
    for (const SweepCell& cell : r.cells) {
        const std::string name = cellName(shape, r, cell);
        if (csv) {
            for (double v : cell.values) out += valueText(v) + ",";
            out += csvRow(name, cell.grading);
            continue;
        }
        std::string object = toJson(name, cell.grading, JsonObject::Grade);
        std::string added = ",\"sweep\":{";
        for (std::size_t k = 0; k < r.axes.size(); ++k)
            added += (k ? ",\"" : "\"") + r.axes[k].param + "\":" + valueText(cell.values[k]);
        object.insert(object.size() - 1, added + "}");
        out += object + "\n";
    }
    return out;
}

// ---- progress ------------------------------------------------------------------------------

class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(total > 1 && ::isatty(STDERR_FILENO)) {}

    void draw(std::size_t done, double elapsed) {
        if (!shown_) return;
        constexpr std::size_t kWidth = 30;
        std::string bar(total_ ? done * kWidth / total_ : kWidth, '#');
        bar.resize(kWidth, '.');
        const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu cells  %.1f stones/s", bar.c_str(), done, total_, rate);
        std::fflush(stderr);
        drawn_ = true;
    }
    void clear() {
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    std::size_t total_;
    bool shown_;
    bool drawn_ = false;
};

// ---- the run ---------------------------------------------------------------------------------

int usage(const std::string& what) {
    printError("sweep: " + what);
    return kExitUsage;
}

// The base parameters and the axes, in the order the options were given.
std::string readAxes(const SweepArgs& args, const std::vector<CLI::Option*>& order, generate::StoneParams& base,
                     std::vector<SweepAxis>& axes) {
    if (!generate::paramsForShape(args.shape, base)) {
        std::string names;
        for (const std::string& s : generate::shapeNames()) names += (names.empty() ? "" : ", ") + s;
        return "unknown shape \"" + args.shape + "\" (one of " + names + ")";
    }
    const std::vector<generate::ParamInfo>& infos = generate::paramInfos();
    std::vector<bool> seen(infos.size(), false);
    for (CLI::Option* opt : order) {
        for (std::size_t i = 0; i < infos.size(); ++i) {
            if (opt != args.options[i] || seen[i]) continue;
            seen[i] = true;
            std::vector<double> values;
            bool swept = false;
            if (const std::string problem = parseValues(args.ranges[i], values, swept); !problem.empty())
                return std::string("--") + infos[i].name + ": " + problem;
            if (swept) axes.push_back(SweepAxis{infos[i].name, values});
            else if (!generate::setParam(base, infos[i].name, values[0]))
                return std::string("--") + infos[i].name + " takes a whole number";
        }
    }
    if (args.acrossFlats) base.convention = generate::Convention::AcrossFlats;
    if (axes.empty()) return "nothing to sweep: give at least one option a range (FROM:TO:STEP) or a list (A,B)";
    return checkSweep(axes);
}

int runSweepCommand(const SweepArgs& args, const std::vector<CLI::Option*>& order) {
    generate::StoneParams base;
    std::vector<SweepAxis> axes;
    if (const std::string problem = readAxes(args, order, base, axes); !problem.empty()) return usage(problem);
    SweepQuantity quantity;
    if (!sweepQuantityFromName(args.show, quantity)) return usage("unknown quantity \"" + args.show + "\"");
    if (!args.map.empty()) {
        if (const std::string problem = heatMapProblem(axes); !problem.empty()) return usage("--map: " + problem);
        std::string error;  // before the sweep rather than after it
        if (!drawingFunctions(error)) {
            printError("--map: " + error);
            return kExitIo;
        }
    }

    SweepOptions options;
    options.jobs = args.jobs;
    options.grade.mode = args.mode;
    options.grade.threads = static_cast<int>(args.stoneThreads ? args.stoneThreads : 1u);
    options.mesh = args.exact ? SweepMesh::Exact : SweepMesh::Stl;
    const std::size_t total = sweepCellCount(axes);
    Progress progress(total);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&]() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    options.progress = [&](std::size_t done, std::size_t) { progress.draw(done, elapsed()); };
    progress.draw(0, 0.0);
    const SweepResult result = runSweep(base, axes, options);
    const double seconds = elapsed();
    progress.clear();

    std::size_t failed = 0;
    for (const SweepCell& cell : result.cells) {
        if (cell.grading.ok) continue;
        if (++failed <= 5)
            printError(cellName(args.shape, result, cell) + ": " +
                       (cell.grading.error.empty() ? "grading failed" : cell.grading.error));
    }
    if (failed > 5) printError("... and " + std::to_string(failed - 5) + " more cells failed");

    int status = failed > 0 ? kExitGradingFailed : kExitOk;
    std::string error;
    if (!args.output.empty() || args.map.empty()) {
        if (!writeFileBytes(args.output, tableText(args.shape, result, args.format == "csv"), error)) {
            printError(error);
            status = kExitIo;
        }
    }
    if (!args.map.empty()) {
        const std::vector<unsigned char> png = drawHeatMap(args.shape, result, quantity, error);
        releaseHeatMapFonts();
        if (png.empty() ||
            !writeFileBytes(args.map, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()), error)) {
            printError(error);
            status = kExitIo;
        }
    }

    const std::size_t best = bestCell(result, quantity);
    std::string bestText = "no cell graded";
    if (best < result.cells.size()) {
        bestText = "best " + args.show + " " + valueText(sweepValue(result.cells[best].grading, quantity)) + " at";
        for (std::size_t k = 0; k < axes.size(); ++k)
            bestText += " " + axes[k].param + " " + valueText(result.cells[best].values[k]);
    }
    std::fprintf(stderr, "swept %zu cells (%zu failed), %s; %.1f s, %.1f stones/s\n", total, failed,
                 bestText.c_str(), seconds, seconds > 0 ? static_cast<double>(total) / seconds : 0.0);
    return status;
}

}  // namespace

void registerSweepCommand(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<SweepArgs>();
    auto* cmd = app.add_subcommand("sweep", kSweepHelp);
    std::string shapes;
    for (const std::string& s : generate::shapeNames()) shapes += (shapes.empty() ? "" : "|") + s;
    cmd->add_option("SHAPE", args->shape, shapes)->required();
    const std::vector<generate::ParamInfo>& infos = generate::paramInfos();
    args->ranges.resize(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i)
        args->options.push_back(cmd->add_option(std::string("--") + infos[i].name, args->ranges[i],
                                                std::string(infos[i].help) + "; a value, FROM:TO:STEP or A,B,...")
                                    ->type_name("V|RANGE"));
    std::string quantities;
    for (const std::string& q : sweepQuantityNames()) quantities += (quantities.empty() ? "" : "|") + q;
    cmd->add_option("--format", args->format, "Table format: csv (default) or jsonl")
        ->check(CLI::IsMember({"csv", "jsonl"}));
    cmd->add_option("-o,--output", args->output, "Write the table to this file (\"-\": standard output)");
    cmd->add_option("--map", args->map, "Draw a heat map of --show over the first two axes into this PNG file");
    cmd->add_option("--show", args->show, "The quantity of the map and of the best cell: " + quantities +
                                              " (default overall)")
        ->check(CLI::IsMember(sweepQuantityNames()));
    cmd->add_option("-j,--jobs", args->jobs, "Stones graded at once (default: the number of cores)")
        ->check(CLI::Range(1u, 4096u));
    cmd->add_option("--stone-threads", args->stoneThreads,
                    "Threads tracing each stone (default 1); the results do not depend on it")
        ->check(CLI::Range(1u, 4096u));
    cmd->add_option("--mode", args->mode,
                    "Grading mode: 2 forces grading system 300; any other value lets the recognised shape decide")
        ->default_val(0);
    cmd->add_flag("--exact", args->exact,
                  "Grade the generator's doubles instead of the single-precision corners of its STL file");
    cmd->add_flag("--across-flats", args->acrossFlats,
                  "Take the table and culet across the flats, as generate --across-flats does");
    cmd->footer(generateDefaultsText());
    cmd->callback([args, cmd, &exitCode]() { exitCode = runSweepCommand(*args, cmd->parse_order()); });
}

}  // namespace facetgrade::cli
