#include "heat_map.hpp"

#include <cstdio>

#include "drawing.hpp"
#include "heat_map_layout.hpp"

namespace facetgrade::cli {

namespace {

// ---- what the map shows -----------------------------------------------------------------

const char* quantityTitle(SweepQuantity q) {
    switch (q) {
    case SweepQuantity::Overall: return "overall grade";
    case SweepQuantity::Light: return "light grade";
    case SweepQuantity::Proportion: return "proportion grade";
    case SweepQuantity::HighBand: return "high-band deduction";
    case SweepQuantity::MidBand: return "mid-band deduction";
    case SweepQuantity::Dispersion: return "dispersion deduction";
    case SweepQuantity::LostRay: return "lost-ray deduction";
    }
    return "";
}

bool isGrade(SweepQuantity q) {
    return q == SweepQuantity::Overall || q == SweepQuantity::Light || q == SweepQuantity::Proportion;
}

std::string axisName(const std::string& param) {
    return param == "crown" || param == "pavilion" ? param + " angle" : param;
}

std::string axisTitle(const std::string& param) {
    const generate::ParamInfo* info = generate::findParam(param);
    const std::string name = axisName(param);
    if (!info) return name;
    switch (info->unit) {
    case generate::ParamUnit::Degree: return name + " (degrees)";
    case generate::ParamUnit::Percent: return name + " (% of the width)";
    case generate::ParamUnit::Millimetre: return name + " (mm)";
    case generate::ParamUnit::Ratio: return name + " (length / width)";
    case generate::ParamUnit::Count: return name;
    }
    return name;
}

std::string valueWithUnit(const std::string& param, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    const generate::ParamInfo* info = generate::findParam(param);
    if (!info) return text;
    switch (info->unit) {
    case generate::ParamUnit::Degree: return std::string(text) + "\u00b0";
    case generate::ParamUnit::Percent: return std::string(text) + "%";
    case generate::ParamUnit::Millimetre: return std::string(text) + " mm";
    default: return text;
    }
}

std::string cellText(SweepQuantity q, double value) {
    char text[40];
    std::snprintf(text, sizeof text, isGrade(q) ? "%.0f" : "%.2f", value);
    return text;
}

HeatMapLayout layoutFor(const std::vector<SweepAxis>& axes) {
    std::size_t panels = 1;
    for (std::size_t k = 2; k < axes.size(); ++k) panels *= axes[k].values.size();
    return heatMapLayout(axes.size() > 0 ? axes[0].values.size() : 1, axes.size() > 1 ? axes[1].values.size() : 1,
                         panels);
}

// The map with its text, as the drawing module takes it.
HeatMap heatMapOf(const std::string& shape, const SweepResult& r, SweepQuantity q) {
    HeatMap m;
    m.title = shape + ": " + quantityTitle(q) + " by " + axisName(r.axes[0].param);
    if (r.axes.size() > 1) m.title += " and " + axisName(r.axes[1].param);
    m.title += " (lower is better)";
    m.quantity = quantityTitle(q);
    m.grades = isGrade(q);
    for (std::size_t k = 0; k < r.axes.size() && k < 2; ++k) {
        HeatMapAxis axis;
        axis.title = axisTitle(r.axes[k].param);
        for (const double v : r.axes[k].values) axis.labels.push_back(valueWithUnit(r.axes[k].param, v));
        m.axes.push_back(std::move(axis));
    }
    // Cell order: axis 0 outermost, then axis 1, then the panels' axes; so
    // the first cells hold the further axes' values of each panel.
    const std::size_t panels = layoutFor(r.axes).panels;
    for (std::size_t p = 0; p < panels; ++p) {
        std::string title;
        for (std::size_t k = 2; k < r.axes.size(); ++k)
            title += (k > 2 ? ",  " : "") + r.axes[k].param + " " + valueWithUnit(r.axes[k].param, r.cells[p].values[k]);
        m.panelTitles.push_back(std::move(title));
    }
    for (const SweepCell& cell : r.cells) m.values.push_back(sweepValue(cell.grading, q));
    m.best = bestCell(r, q);
    if (m.best < r.cells.size()) {
        m.bestLine = "best " + cellText(q, m.values[m.best]) + " at";
        for (std::size_t k = 0; k < r.axes.size(); ++k)
            m.bestLine += "  " + r.axes[k].param + " " + valueWithUnit(r.axes[k].param, r.cells[m.best].values[k]);
    }
    return m;
}

}  // namespace

void releaseHeatMapFonts() {
    std::string error;
    if (const DrawingFunctions* drawing = drawingFunctions(error)) drawing->releaseFonts();
}

std::string heatMapProblem(const std::vector<SweepAxis>& axes) {
    if (axes.empty()) return "nothing to draw: the sweep has no axes";
    const HeatMapLayout l = layoutFor(axes);
    if (l.panels > 100 || l.width > 12000 || l.height > 12000)
        return "the map would be too large (" + std::to_string(l.panels) + " panels, " + std::to_string(l.width) +
               " x " + std::to_string(l.height) + " pixels): sweep fewer values";
    return "";
}

std::vector<unsigned char> drawHeatMap(const std::string& shape, const SweepResult& r, SweepQuantity q,
                                       std::string& error) {
    error = heatMapProblem(r.axes);
    if (!error.empty()) return {};
    if (r.cells.empty()) {
        error = "nothing to draw: the sweep has no cells";
        return {};
    }
    const DrawingFunctions* drawing = drawingFunctions(error);
    if (!drawing) return {};
    return drawing->drawHeatMap(heatMapOf(shape, r, q), error);
}

}  // namespace facetgrade::cli
