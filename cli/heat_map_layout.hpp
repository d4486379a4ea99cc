// Where the parts of a heat map go: the cells of each panel, the panels in
// rows and columns, the header above and the colour scale on the right.  The
// tool uses it to refuse maps too large to draw before grading; the drawing
// module to draw them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace facetgrade::cli {

struct HeatMapLayout {
    std::size_t nx = 1, ny = 1, panels = 1, columns = 1, rows = 1;
    double cellW = 0, cellH = 0;
    double left = 84, right = 24, top = 56, bottom = 64;  // around each panel's grid
    double panelW = 0, panelH = 0;
    double header = 56, legendW = 150;
    int width = 0, height = 0;
};

// nx values across, ny up, in each of `panels` panels.
inline HeatMapLayout heatMapLayout(std::size_t nx, std::size_t ny, std::size_t panels) {
    HeatMapLayout l;
    l.nx = nx;
    l.ny = ny;
    l.panels = panels;
    l.columns = std::min<std::size_t>(l.panels, static_cast<std::size_t>(std::ceil(std::sqrt(double(l.panels)))));
    l.rows = (l.panels + l.columns - 1) / l.columns;
    const double areaW = l.panels > 1 ? 420.0 : 640.0, areaH = l.panels > 1 ? 320.0 : 480.0;
    l.cellW = std::clamp(std::floor(areaW / l.nx), 3.0, 72.0);
    l.cellH = std::clamp(std::floor(areaH / l.ny), 3.0, 48.0);
    if (l.ny == 1) l.cellH = std::max(l.cellH, 40.0);
    l.panelW = l.left + l.nx * l.cellW + l.right;
    l.panelH = l.top + l.ny * l.cellH + l.bottom;
    l.width = static_cast<int>(l.columns * l.panelW + l.legendW);
    // Room for the legend (title, bar of at least 120 pixels, keys) however small the grid.
    l.height = static_cast<int>(std::max(l.header + l.rows * l.panelH + 40, l.header + l.top + 120 + 110));
    return l;
}

}  // namespace facetgrade::cli
