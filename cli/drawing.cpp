#include "drawing.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(FACETGRADE_DRAWING_MODULE)
#include <dlfcn.h>

// Defined when the drawing code is linked in (the tests); the tool loads it.
extern "C" __attribute__((weak)) const facetgrade::cli::DrawingFunctions* facetgrade_drawing_functions();
#endif

namespace facetgrade::cli {

namespace {

struct Loaded {
    const DrawingFunctions* functions = nullptr;
    std::string error;
};

#if defined(FACETGRADE_DRAWING_MODULE)

// The places of the module: beside the tool, then where it is installed
// relative to the tool (FACETGRADE_DRAWING_MODULE_DIR: from the tool's
// directory to the module's).
std::vector<std::filesystem::path> modulePlaces() {
    std::error_code ec;
    const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path dir = tool.parent_path();
    return {dir / kDrawingModuleFile, (dir / FACETGRADE_DRAWING_MODULE_DIR / kDrawingModuleFile).lexically_normal()};
}

Loaded load() {
    if (facetgrade_drawing_functions) return {facetgrade_drawing_functions(), ""};
    const std::vector<std::filesystem::path> places = modulePlaces();
    for (const std::filesystem::path& place : places) {
        std::error_code ec;
        if (!std::filesystem::exists(place, ec)) continue;
        void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = dlerror();
            return {nullptr, "the drawing module " + place.string() + " cannot be loaded: " + (why ? why : "?")};
        }
        using Entry = const DrawingFunctions* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(module, "facetgrade_drawing_functions"));
        const DrawingFunctions* functions = entry ? entry() : nullptr;
        if (!functions || std::strcmp(functions->build, FACETGRADE_DRAWING_BUILD) != 0)
            return {nullptr, "the drawing module " + place.string() + " belongs to another build of facetgrade"};
        return {functions, ""};  // the module stays loaded for the process
    }
    return {nullptr, std::string("the drawing module ") + kDrawingModuleFile + " was not found" +
                         (places.empty() ? "" : " (looked beside the tool and in " + places.back().parent_path().string() + ")") +
                         "; the commands that draw need it"};
}

#else

Loaded load() { return {facetgrade_drawing_functions(), ""}; }

#endif

}  // namespace

const DrawingFunctions* drawingFunctions(std::string& error) {
    static const Loaded loaded = load();
    if (!loaded.functions) error = loaded.error;
    return loaded.functions;
}

}  // namespace facetgrade::cli
