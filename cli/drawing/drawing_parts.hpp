// The parts of the drawing module, gathered into its table of functions by
// drawing_module.cpp.
#pragma once

#include <string>
#include <vector>

#include "drawing.hpp"

namespace facetgrade::cli {

RgbImage drawViewLegend(const RgbImage& image, const std::string& title, const std::vector<ColourKey>& keys);
std::vector<unsigned char> drawHeatMapPng(const HeatMap& map, std::string& error);
void releaseDrawingFonts();

}  // namespace facetgrade::cli
