// facetgrade generate SHAPE -o FILE: builds a parametric cut stone and writes
// it as a binary STL (millimetres) or a text mesh (micrometres).
//
// The cut options are the generator's parameters by name
// (generate::paramInfos); options not given keep the shape's defaults.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "facetgrade/generator.hpp"
#include "facetgrade/mesh_io.hpp"
#include "facetgrade/stone_file.hpp"
#include "generator_help.hpp"
#include "output_file.hpp"

namespace facetgrade::cli {

namespace {

struct GenerateArgs {
    std::string shape;
    std::string output;
    std::string format;
    std::vector<double> values;          // one per generate::paramInfos() entry
    std::vector<CLI::Option*> options;   // the same order
    std::vector<double> offset;
    CLI::Option* offsetOption = nullptr;
    bool upsideDown = false;
    bool acrossFlats = false;
};

// ---- help --------------------------------------------------------------------------

std::string joinedShapeNames(const char* separator) {
    std::string out;
    for (const std::string& s : generate::shapeNames()) out += (out.empty() ? "" : separator) + s;
    return out;
}

std::string formatValue(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

}  // namespace

std::string generateDefaultsText() {
    std::string text = "Shapes and their defaults (options a shape does not use are ignored):\n";
    for (const std::string& name : generate::shapeNames()) {
        generate::Shape shape;
        generate::shapeFromName(name, shape);
        const generate::StoneParams d = generate::defaultParams(shape);
        std::string line = "  " + name + std::string(8 - name.size(), ' ');
        std::size_t width = line.size();
        for (const generate::ParamInfo& info : generate::paramInfos()) {
            const std::string n = info.name;
            if (n == "tilt" || n == "rotation" || n == "subdivide" || !generate::usesParam(shape, n)) continue;
            const std::string item = "  --" + n + " " + formatValue(generate::paramValue(d, n));
            if (width + item.size() > 100) {
                line += "\n" + std::string(10, ' ');
                width = 10;
            }
            line += item;
            width += item.size();
        }
        text += line + "\n";
    }
    return text;
}

namespace {

void addCutOptions(CLI::App& cmd, GenerateArgs& args) {
    const std::vector<generate::ParamInfo>& infos = generate::paramInfos();
    args.values.resize(infos.size());
    for (std::size_t i = 0; i < infos.size(); ++i)
        args.options.push_back(cmd.add_option(std::string("--") + infos[i].name, args.values[i], infos[i].help)
                                   ->type_name(infos[i].integer ? "INT" : "FLOAT"));
    args.offsetOption = cmd.add_option("--offset", args.offset, "Move by X Y Z mm after turning")->expected(3);
    cmd.add_flag("--upside-down", args.upsideDown, "Table facing -z (a half turn about y, before tilting)");
    cmd.add_flag("--across-flats", args.acrossFlats,
                 "Round, oval: take --table and --culet across the octagons' flats over the girdle width "
                 "(default: across the corners over the equivalent diameter, as measure reports them); square "
                 "step cuts: the culet across its flats (default: across its corners)");
}

// The shape's defaults with the given options on top; "" or the problem.
std::string paramsFromArgs(const GenerateArgs& args, generate::StoneParams& params) {
    if (!generate::paramsForShape(args.shape, params))
        return "unknown shape \"" + args.shape + "\" (one of " + joinedShapeNames(", ") + ")";
    const std::vector<generate::ParamInfo>& infos = generate::paramInfos();
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (args.options[i]->count() == 0) continue;
        if (!generate::setParam(params, infos[i].name, args.values[i]))
            return std::string("--") + infos[i].name + " takes a whole number";
    }
    if (args.offsetOption->count() > 0) params.offset = Vec4{args.offset[0], args.offset[1], args.offset[2], 0.0};
    params.upsideDown = args.upsideDown;
    if (args.acrossFlats) params.convention = generate::Convention::AcrossFlats;
    return "";
}

// The extensions that ask for a binary STL: those the C interface reads as one.
bool isStlName(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? path : path.substr(dot);
    return ext == ".stl" || ext == ".STL" || ext == ".Stl" || ext == ".Stlb" || ext == ".stlb" || ext == ".STLB";
}

// The file format: --format stl or text, or by the file name when not given; false for another.
bool chooseFormat(const GenerateArgs& args, bool& stl) {
    if (args.format.empty()) stl = isStlName(args.output);
    else if (args.format == "stl") stl = true;
    else if (args.format == "text") stl = false;
    else return false;
    return true;
}

void printSummary(const GenerateArgs& args, bool stl, const std::vector<Facet>& facets) {
    const MeshExtent e = meshExtent(facets);
    std::fprintf(stderr,
                 "facetgrade: generate: %s -> %s (%s): %zu facets, volume %.4f mm3, box x %.4f..%.4f "
                 "y %.4f..%.4f z %.4f..%.4f mm\n",
                 args.shape.c_str(), args.output.c_str(), stl ? "binary STL" : "text mesh", facets.size(), e.volume,
                 e.low.x, e.high.x, e.low.y, e.high.y, e.low.z, e.high.z);
}

int runGenerate(const GenerateArgs& args) {
    auto usage = [](const std::string& what) {
        std::fprintf(stderr, "facetgrade: generate: %s\n", what.c_str());
        return kExitUsage;
    };
    generate::StoneParams params;
    if (const std::string problem = paramsFromArgs(args, params); !problem.empty()) return usage(problem);
    bool stl = true;
    if (!chooseFormat(args, stl)) return usage("unknown format \"" + args.format + "\" (stl or text)");

    std::vector<Facet> facets;
    try {
        facets = generate::generateStone(params);
    } catch (const std::exception& e) {
        return usage(e.what());
    }
    std::string bytes;
    std::string error;
    if (!writeMeshBytes(facets, stl ? FileFormat::BinaryStl : FileFormat::TextMesh, bytes, error)) {
        std::fprintf(stderr, "facetgrade: generate: %s\n", error.c_str());
        return kExitGradingFailed;
    }
    if (!writeFileBytes(args.output, bytes, error)) {
        std::fprintf(stderr, "facetgrade: generate: %s\n", error.c_str());
        return kExitIo;
    }
    printSummary(args, stl, facets);
    return kExitOk;
}

}  // namespace

void registerGenerateCommand(CLI::App& app, int& exitCode) {
    auto* cmd = app.add_subcommand("generate", "Build a parametric cut stone and write it as a mesh file");
    cmd->footer("Lengths in mm, angles in degrees, percentages of the girdle width (y extent). Options not given "
                "take the shape's defaults; the summary line goes to standard error.\n\n"
                "Marquise, pear, heart, trillion: brilliants on their outlines with a pointed culet. --table is "
                "the table's width across the stone, as measure reports it; the crown mains stand at --crown "
                "except at the points, whose mains run further in at a shallower angle; the pavilion mains across "
                "the width stand at --pavilion, the others (the point mains shallower) meet them in the culet. "
                "--ratio: marquise 1.4 to 3, pear 1.2 to 2.5, heart 0.9 to 1.5 (from the lobes' backs to the "
                "point, over the width), trillion 0.9 to 1.5 (its corner triangle's base over its height); "
                "--curve 0 (straight sides) or 3 to 10 % (with a smaller table than the straight one's, e.g. "
                "--table 60). Longer, more curved or larger-tabled stones need a thicker girdle, as the halves by "
                "the points cut into it; the message says how thick.\n\n" +
                generateDefaultsText());
    auto args = std::make_shared<GenerateArgs>();
    cmd->add_option("SHAPE", args->shape, joinedShapeNames("|"))->required();
    cmd->add_option("-o,--output", args->output, "Mesh file to write")->required();
    cmd->add_option("--format", args->format,
                    "stl (binary STL, mm) or text (text mesh, micrometres); default: stl for a .stl or .stlb "
                    "file, text otherwise");
    addCutOptions(*cmd, *args);
    cmd->callback([args, &exitCode]() { exitCode = runGenerate(*args); });
}

}  // namespace facetgrade::cli
