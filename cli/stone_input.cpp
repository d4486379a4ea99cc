#include "stone_input.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "model/generator.hpp"

namespace facetgrade::cli {

void addStoneOptions(CLI::App& cmd, StoneArgs& args, bool allowSample) {
    auto* file = cmd.add_option("FILE", args.file, "Mesh file: binary STL (.stl, .stlb) or a text mesh");
    if (allowSample) {
        std::string shapes;
        for (const std::string& s : generate::shapeNames()) shapes += (shapes.empty() ? "" : ", ") + s;
        auto* sample = cmd.add_option("--sample", args.sample,
                                      "Grade a built-in generated stone instead of a file (" + shapes + ")");
        sample->excludes(file);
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
}

std::string stoneName(const StoneArgs& args) { return args.sample.empty() ? args.file : "sample:" + args.sample; }

void messageToStderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void printError(const std::string& what) { std::fprintf(stderr, "facetgrade: %s\n", what.c_str()); }

Grading gradeStoneArgs(const StoneArgs& args, GradeOptions options) {
    options.mode = args.mode;
    options.threads = args.threads;
    options.reference = args.reference;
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
        return gradeMesh(std::move(facets), options);
    }
    return gradeFile(args.file, options);
}

bool writeOutput(const std::string& path, const std::string& text) {
    if (path.empty() || path == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        printError(path + ": cannot write: " + std::strerror(errno));
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) {
        printError(path + ": write failed");
        return false;
    }
    return true;
}

bool writePng(const std::string& path, const std::vector<std::uint32_t>& image, std::string& error) {
    if (image.size() != static_cast<std::size_t>(kPixelCount)) {
        error = "no rendered view";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = "cannot start the PNG writer";
        return false;
    }
    std::vector<unsigned char> rows(static_cast<std::size_t>(kGridSize) * kGridSize * 3);
    for (int j = 0; j < kGridSize; ++j)
        for (int i = 0; i < kGridSize; ++i) {
            const std::uint32_t v = image[static_cast<std::size_t>(i * kGridSize + j)];
            unsigned char* p = &rows[(static_cast<std::size_t>(j) * kGridSize + i) * 3];
            p[0] = static_cast<unsigned char>(v & 0xFF);
            p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            p[2] = static_cast<unsigned char>((v >> 16) & 0xFF);
        }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = path + ": PNG write failed";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kGridSize, kGridSize, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int j = 0; j < kGridSize; ++j) png_write_row(png, &rows[static_cast<std::size_t>(j) * kGridSize * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        error = path + ": write failed";
        return false;
    }
    return true;
}

bool writePpm(const std::string& path, const std::vector<std::uint32_t>& image, std::string& error) {
    if (image.size() != static_cast<std::size_t>(kPixelCount)) {
        error = "no rendered view";
        return false;
    }
    std::string out = "P6\n200 200\n255\n";
    for (int j = 0; j < kGridSize; ++j)
        for (int i = 0; i < kGridSize; ++i) {
            const std::uint32_t v = image[static_cast<std::size_t>(i * kGridSize + j)];
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
            out.push_back(static_cast<char>((v >> 16) & 0xFF));
        }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        error = path + ": write failed";
        return false;
    }
    return true;
}

const char* shapeName(std::int32_t code) {
    switch (code) {
        case 1: return "round";
        case 2: return "straight-sided (first kind)";
        case 3: return "straight-sided (second kind)";
        case 4: return "other outline";
        default: return "not recognised";
    }
}

}  // namespace facetgrade::cli
