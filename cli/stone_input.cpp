#include "stone_input.hpp"

#include <cstdio>
#include <exception>

#include "commands.hpp"
#include "facetgrade/generator.hpp"
#include "facetgrade/measurements.hpp"
#include "facetgrade/mesh_io.hpp"
#include "output_file.hpp"

namespace facetgrade::cli {

void addStoneOptions(CLI::App& cmd, StoneArgs& args, bool allowSample) {
    auto* file = cmd.add_option("FILE", args.file,
                                "Mesh file (\"-\": standard input): binary or ASCII STL, OBJ, PLY, a text mesh or a "
                                "GemCad .asc design, told apart by content");
    if (allowSample) {
        std::string shapes;
        for (const std::string& s : generate::shapeNames()) shapes += (shapes.empty() ? "" : ", ") + s;
        auto* sample = cmd.add_option("--sample", args.sample,
                                      "Grade a built-in generated stone instead of a file (" + shapes + ")");
        sample->excludes(file);
        sample->check(CLI::IsMember(generate::shapeNames()));  // an unknown shape is a bad argument
    }
    cmd.add_option("--mode", args.mode, "Grading mode: 2 forces grading system 300; any other value lets the "
                                        "recognised shape decide")
        ->default_val(0);
    cmd.add_option("--threads", args.threads, "Tracing threads (0 = one per core); results are the same for any "
                                              "number")
        ->default_val(0)
        ->check(CLI::NonNegativeNumber);
    cmd.add_flag("-v,--verbose", args.verbose, "Show the library's own messages (\"Importing ...\") on standard error");
    cmd.add_flag("--reference", args.reference,
                 "Use the straightforward facet search on one thread (the yardstick for the fast path)");
    addInputOptions(cmd, args);
}

// ---- reading the mesh: format, units, fixes, checks -----------------------------

void addInputOptions(CLI::App& cmd, InputArgs& args, const std::string& formatOption) {
    cmd.add_option(formatOption, args.format,
                   "Read the mesh file as this format: auto (by content), stl, ascii-stl, obj, ply, text-mesh, "
                   "gemcad")
        ->default_val("auto")
        ->check([](const std::string& v) {
            FileFormat f;
            return formatFromName(v, f) ? std::string() : "unknown format \"" + v + "\"";
        });
    cmd.add_option("--units", args.units, "Unit of STL, OBJ and PLY coordinates: mm, cm, m, in, um (the text mesh "
                                          "is always in micrometres)")
        ->default_val("mm")
        ->check(CLI::IsMember({"mm", "cm", "m", "in", "um"}));
    cmd.add_option("--size", args.designSize, "Girdle width of a GemCad design, mm")
        ->default_val(6.5)
        ->check(CLI::Range(0.01, 1000.0));
    cmd.add_flag("--merge-coplanar", args.mergeCoplanar,
                 "Merge coplanar, edge-connected triangles into whole facets before grading (finely tessellated "
                 "scans)");
    cmd.add_flag("--level", args.level, "Turn the mesh so that its table is level before grading");
    cmd.add_flag("--strict", args.strict, "Exit with status 4 when the stone checks give any warning");
    auto* index = cmd.add_option("--refractive-index", args.refractiveIndex,
                                 "The stone's refractive index for the trace (default: diamond's); the grading "
                                 "systems' thresholds were made for diamond")
                      ->check(CLI::Range(1.01, 5.0));
    cmd.add_flag("--index-from-design", args.indexFromDesign,
                 "Trace with the refractive index of the GemCad design's \"I\" line")
        ->excludes(index);
    cmd.add_option("--max-facets", args.maxFacets,
                   "Refuse a mesh with more facets than this, before storing them (0 = no limit)")
        ->default_val(args.maxFacets)
        ->check(CLI::NonNegativeNumber);
}

int successStatus(const InputArgs& args, const Grading& g) {
    return args.strict && !g.warnings.empty() ? kExitWarnings : kExitOk;
}

namespace {

// The reading options as the library takes them.
InputOptions inputOptions(const InputArgs& args) {
    InputOptions input;
    formatFromName(args.format, input.read.format);
    unitFromName(args.units, input.read.units);
    input.read.designSize = args.designSize;
    input.mergeCoplanar = args.mergeCoplanar;
    input.level = args.level;
    input.indexFromDesign = args.indexFromDesign;
    return input;
}

}  // namespace

Grading gradeInputFile(const std::string& path, const InputArgs& args, GradeOptions options) {
    options.refractiveIndex = args.refractiveIndex;
    options.maxFacets = args.maxFacets;
    return gradeStoneFile(path, options, inputOptions(args));
}

std::string stoneName(const StoneArgs& args) { return args.sample.empty() ? args.file : "sample:" + args.sample; }

void messageToStderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void printError(const std::string& what) { std::fprintf(stderr, "facetgrade: %s\n", what.c_str()); }

Grading gradeStoneArgs(const StoneArgs& args, GradeOptions options) {
    options.mode = args.mode;
    options.threads = args.threads;
    options.refractiveIndex = args.refractiveIndex;
    options.reference = args.reference;
    options.maxFacets = args.maxFacets;
    if (!options.messages) {
        // Without -v only the library's warning that a bitmap could not be
        // written is shown: the user asked for that file.
        if (args.verbose) options.messages = messageToStderr;
        else
            options.messages = [](std::string_view text) {
                if (text.rfind("could not create ", 0) == 0) messageToStderr("facetgrade: " + std::string(text));
            };
    }
    if (!args.sample.empty()) {
        generate::StoneParams params;
        if (!generate::paramsForShape(args.sample, params)) {
            Grading g;
            g.errorCode = kErrorLoad;
            g.error = "unknown sample shape \"" + args.sample + "\"";
            return g;
        }
        options.writeBitmap = false;
        std::vector<Facet> facets;
        try {
            facets = generate::generateStone(params);
        } catch (const std::exception& e) {
            Grading g;
            g.errorCode = kErrorLoad;
            g.error = e.what();
            return g;
        }
        return gradeStoneMesh(std::move(facets), options);
    }
    return gradeInputFile(args.file, args, options);
}

bool writeOutput(const std::string& path, const std::string& text) {
    std::string error;
    if (writeFileBytes(path, text, error)) return true;
    printError(error);
    return false;
}

namespace {

bool writePicture(const std::string& path, const std::vector<std::uint32_t>& image, bool png, std::string& error) {
    const RgbImage picture = viewImage(image);
    if (picture.pixels.empty()) {
        error = "no rendered view";
        return false;
    }
    const std::vector<unsigned char> bytes = png ? encodePng(picture, error) : encodePpm(picture);
    if (bytes.empty()) return false;
    return writeFileBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

}  // namespace

bool writePng(const std::string& path, const std::vector<std::uint32_t>& image, std::string& error) {
    return writePicture(path, image, true, error);
}

bool writePpm(const std::string& path, const std::vector<std::uint32_t>& image, std::string& error) {
    return writePicture(path, image, false, error);
}

const char* shapeName(std::int32_t code) { return facetgrade::shapeName(code); }

}  // namespace facetgrade::cli
