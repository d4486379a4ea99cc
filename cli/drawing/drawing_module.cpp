// The drawing module's one exported function: its table of functions.
#include "drawing_parts.hpp"

#if defined(_WIN32)
#define FACETGRADE_DRAWING_EXPORT
#else
#define FACETGRADE_DRAWING_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FACETGRADE_DRAWING_EXPORT const facetgrade::cli::DrawingFunctions* facetgrade_drawing_functions() {
    static const facetgrade::cli::DrawingFunctions functions{FACETGRADE_DRAWING_BUILD, &facetgrade::cli::drawViewLegend,
                                                             &facetgrade::cli::drawHeatMapPng,
                                                             &facetgrade::cli::releaseDrawingFonts};
    return &functions;
}
