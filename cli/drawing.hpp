// The pictures drawn with Cairo and fontconfig (the legend around a view, the
// heat map of a sweep) come from a module of their own, facetgrade-drawing,
// which only the commands that draw load: every other command starts without
// mapping Cairo, fontconfig, FreeType and the X libraries behind them.
//
// The module is looked for beside the tool (the build tree) and then in the
// installed layout (<prefix>/lib/facetgrade/ for <prefix>/bin/facetgrade).
// Tool and module are built together: the module is accepted only when it
// was built with the same version and compiler.  Where modules are not used
// (Windows), the drawing code is linked into the tool.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "report_content.hpp"

namespace facetgrade::cli {

// ---- what the tool hands to the module -------------------------------------------------------

// A heat map with all its text prepared: the module only lays it out and
// draws it.
struct HeatMapAxis {
    std::string title;                // "crown angle (degrees)"
    std::vector<std::string> labels;  // one per value: "34.5°"
};
struct HeatMap {
    std::string title;                     // the line at the top
    std::string bestLine;                  // the line below it; "" when no cell graded
    std::string quantity;                  // "overall grade": the scale's title, on two lines
    bool grades = false;                   // whole-number values (grades) rather than deductions
    std::vector<HeatMapAxis> axes;         // at least one; the first across, the second up
    std::vector<std::string> panelTitles;  // one per combination of the further axes
    std::vector<double> values;            // one per cell, in cell order; NaN: no stone
    std::size_t best = 0;                  // values.size() when no cell graded
};

// ---- the module's functions ------------------------------------------------------------------

struct DrawingFunctions {
    const char* build;  // kDrawingBuild of the module
    // The picture with a title above it and the keys of the colours below it.
    RgbImage (*withLegend)(const RgbImage& image, const std::string& title, const std::vector<ColourKey>& keys);
    // The map as PNG file bytes; empty (with error set) when it cannot be encoded.
    std::vector<unsigned char> (*drawHeatMap)(const HeatMap& map, std::string& error);
    // Frees the font caches that Cairo and fontconfig keep for the process.
    void (*releaseFonts)();
};

// Names the build of tool and module; they must agree.
#define FACETGRADE_DRAWING_BUILD "facetgrade " FACETGRADE_VERSION " " __VERSION__
inline constexpr const char* kDrawingModuleFile = "facetgrade-drawing.so";

// The drawing functions, the module loaded on the first call (once for the
// process, from any thread).  nullptr with a one-line reason in error when the
// module is missing or does not belong to this tool.
const DrawingFunctions* drawingFunctions(std::string& error);

}  // namespace facetgrade::cli

// The module's one exported function.
extern "C" const facetgrade::cli::DrawingFunctions* facetgrade_drawing_functions();
