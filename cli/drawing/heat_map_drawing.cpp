// The heat map of a sweep drawn with Cairo (part of the drawing module).
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "drawing.hpp"
#include "drawing_parts.hpp"
#include "heat_map_layout.hpp"

namespace facetgrade::cli {

namespace {

// ---- what the map shows -----------------------------------------------------------------

struct Rgb {
    double r, g, b;
};

// Viridis, reversed by the caller so that the best (lowest) values are the
// brightest.
Rgb viridis(double t) {
    static const Rgb stops[] = {{68, 1, 84},    {71, 44, 122},  {59, 81, 139},  {44, 113, 142}, {33, 144, 141},
                                {39, 173, 129}, {92, 200, 99},  {170, 220, 50}, {253, 231, 37}};
    t = std::clamp(t, 0.0, 1.0) * 8.0;
    const int i = std::min(7, static_cast<int>(t));
    const double f = t - i;
    const Rgb a = stops[i], b = stops[i + 1];
    return {(a.r + (b.r - a.r) * f) / 255, (a.g + (b.g - a.g) * f) / 255, (a.b + (b.b - a.b) * f) / 255};
}

std::string cellText(bool grades, double value) {
    char text[40];
    std::snprintf(text, sizeof text, grades ? "%.0f" : "%.2f", value);
    return text;
}

// ---- drawing helpers ------------------------------------------------------------------------

struct Canvas {
    cairo_t* cr;

    void fill(Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }
    void rect(double x, double y, double w, double h, Rgb c) {
        fill(c);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
    }
    void outline(double x, double y, double w, double h, Rgb c, double width) {
        fill(c);
        cairo_set_line_width(cr, width);
        cairo_rectangle(cr, x, y, w, h);
        cairo_stroke(cr);
    }
    void line(double x0, double y0, double x1, double y1, Rgb c, double width) {
        fill(c);
        cairo_set_line_width(cr, width);
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
        cairo_stroke(cr);
    }
    double textWidth(const std::string& s, double size) {
        cairo_set_font_size(cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        return e.x_advance;
    }
    // Text with its anchor at (x, y): ax 0 left, 0.5 centre, 1 right; the
    // baseline placed so that the text is vertically centred on y.
    void text(const std::string& s, double x, double y, double ax, double size, Rgb c, bool bold = false,
              bool vertical = false) {
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, s.c_str(), &e);
        fill(c);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        if (vertical) cairo_rotate(cr, -M_PI / 2);
        cairo_move_to(cr, -e.x_advance * ax, size * 0.35);
        cairo_show_text(cr, s.c_str());
        cairo_restore(cr);
    }
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{1, 1, 1};
constexpr Rgb kGrey{0.82, 0.82, 0.82};
constexpr Rgb kDarkGrey{0.35, 0.35, 0.35};
constexpr Rgb kBest{0.86, 0.08, 0.24};

// ---- layout -------------------------------------------------------------------------------------

using Layout = HeatMapLayout;

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    bool any() const { return lo <= hi; }
    double t(double v) const { return hi > lo ? (v - lo) / (hi - lo) : 0.0; }
};

Rgb colourOf(const Range& range, double v) { return viridis(1.0 - range.t(v)); }

bool darkColour(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 0.55; }

// Every k-th tick so that labels of the given width do not overlap.
std::size_t tickStride(double cell, double labelWidth) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil((labelWidth + 8) / cell)));
}

// ---- the parts ------------------------------------------------------------------------------------

void drawPanel(Canvas& c, const Layout& l, const HeatMap& m, const Range& range,
               std::size_t panel, double ox, double oy, std::size_t best) {
    const std::size_t perPanel = l.nx * l.ny;
    const double gx = ox + l.left, gy = oy + l.top;
    const double gridH = l.ny * l.cellH;

    if (!m.panelTitles[panel].empty())  // the further axes' values of this panel
        c.text(m.panelTitles[panel], gx + l.nx * l.cellW / 2, oy + l.top / 2, 0.5, 13, kBlack, true);

    const bool writeValues = l.cellW >= 30 && l.cellH >= 15;
    for (std::size_t ix = 0; ix < l.nx; ++ix) {
        for (std::size_t iy = 0; iy < l.ny; ++iy) {
            // Cell order: axis 0 outermost, then axis 1, then the panels' axes.
            const std::size_t index = (ix * l.ny + iy) * l.panels + panel;
            const double x = gx + ix * l.cellW, y = gy + gridH - (iy + 1) * l.cellH;  // axis 1 upwards
            const double v = m.values[index];
            if (std::isnan(v)) {
                c.rect(x, y, l.cellW, l.cellH, kGrey);
                c.line(x + 2, y + 2, x + l.cellW - 2, y + l.cellH - 2, kDarkGrey, 1);
                c.line(x + 2, y + l.cellH - 2, x + l.cellW - 2, y + 2, kDarkGrey, 1);
                continue;
            }
            const Rgb colour = colourOf(range, v);
            c.rect(x, y, l.cellW, l.cellH, colour);
            if (writeValues)
                c.text(cellText(m.grades, v), x + l.cellW / 2, y + l.cellH / 2, 0.5, std::min(11.0, l.cellH * 0.62),
                       darkColour(colour) ? kWhite : kBlack);
        }
    }
    // The best cells: every cell at the lowest value, and the best one.
    for (std::size_t ix = 0; ix < l.nx; ++ix) {
        for (std::size_t iy = 0; iy < l.ny; ++iy) {
            const std::size_t index = (ix * l.ny + iy) * l.panels + panel;
            const double v = m.values[index];
            if (!(v == range.lo)) continue;
            const double x = gx + ix * l.cellW, y = gy + gridH - (iy + 1) * l.cellH;
            const double inset = std::min(2.0, l.cellW / 6);
            if (index == best) c.outline(x + inset, y + inset, l.cellW - 2 * inset, l.cellH - 2 * inset, kBest, 3);
            else c.outline(x + 1, y + 1, l.cellW - 2, l.cellH - 2, kBlack, 1.5);
        }
    }
    c.outline(gx, gy, l.nx * l.cellW, gridH, kBlack, 1);

    // Ticks and labels of the two axes.
    const HeatMapAxis& ax = m.axes[0];
    double widest = 0;
    for (const std::string& label : ax.labels) widest = std::max(widest, c.textWidth(label, 11));
    const std::size_t sx = tickStride(l.cellW, widest);
    for (std::size_t ix = 0; ix < l.nx; ix += sx) {
        const double x = gx + (ix + 0.5) * l.cellW;
        c.line(x, gy + gridH, x, gy + gridH + 4, kBlack, 1);
        c.text(ax.labels[ix], x, gy + gridH + 14, 0.5, 11, kBlack);
    }
    c.text(ax.title, gx + l.nx * l.cellW / 2, gy + gridH + 38, 0.5, 13, kBlack);
    if (m.axes.size() > 1) {
        const HeatMapAxis& ay = m.axes[1];
        const std::size_t sy = tickStride(l.cellH, 11);
        for (std::size_t iy = 0; iy < l.ny; iy += sy) {
            const double y = gy + gridH - (iy + 0.5) * l.cellH;
            c.line(gx - 4, y, gx, y, kBlack, 1);
            c.text(ay.labels[iy], gx - 7, y, 1.0, 11, kBlack);
        }
        c.text(ay.title, ox + 16, gy + gridH / 2, 0.5, 13, kBlack, false, true);
    }
    (void)perPanel;
}

void drawLegend(Canvas& c, const Layout& l, const HeatMap& m, const Range& range, bool anyFailed) {
    const double x = l.width - l.legendW + 20, top = l.header + l.top, barW = 22;
    const double barH = std::max(120.0, std::min(320.0, l.rows * l.panelH - l.top - l.bottom - 90));
    // The title on two lines: "overall" / "grade", "high-band" / "deduction".
    const std::string& title = m.quantity;
    const std::size_t space = title.rfind(' ');
    c.text(title.substr(0, space), x, top - 44, 0.0, 12, kBlack, true);
    c.text(title.substr(space + 1), x, top - 29, 0.0, 12, kBlack, true);
    c.text("best at the top", x, top - 13, 0.0, 9, kDarkGrey);
    // Best (lowest) at the top.
    const int steps = 128;
    for (int i = 0; i < steps; ++i)
        c.rect(x, top + barH * i / steps, barW, barH / steps + 0.5, viridis(1.0 - double(i) / (steps - 1)));
    c.outline(x, top, barW, barH, kBlack, 1);
    std::vector<double> ticks;
    if (m.grades && range.hi - range.lo <= 10) {
        for (double v = std::ceil(range.lo); v <= range.hi; v += 1) ticks.push_back(v);
        if (ticks.empty()) ticks.push_back(range.lo);
    } else {
        for (int i = 0; i <= 4; ++i) ticks.push_back(range.lo + (range.hi - range.lo) * i / 4);
    }
    for (double v : ticks) {
        const double y = top + (range.hi > range.lo ? range.t(v) * barH : 0.0);
        c.line(x + barW, y, x + barW + 4, y, kBlack, 1);
        c.text(cellText(m.grades, v), x + barW + 7, y, 0.0, 11, kBlack);
        if (range.hi == range.lo) break;
    }
    double y = top + barH + 24;
    c.outline(x, y - 7, 14, 14, kBest, 3);
    c.text("best cell", x + 22, y, 0.0, 11, kBlack);
    y += 22;
    c.outline(x, y - 7, 14, 14, kBlack, 1.5);
    c.text("as good", x + 22, y, 0.0, 11, kBlack);
    if (anyFailed) {
        y += 22;
        c.rect(x, y - 7, 14, 14, kGrey);
        c.line(x + 2, y - 5, x + 12, y + 5, kDarkGrey, 1);
        c.line(x + 2, y + 5, x + 12, y - 5, kDarkGrey, 1);
        c.text("no stone", x + 22, y, 0.0, 11, kBlack);
    }
}

}  // namespace

void releaseDrawingFonts() {
    cairo_debug_reset_static_data();
    FcFini();
}

std::vector<unsigned char> drawHeatMapPng(const HeatMap& m, std::string& error) {
    const Layout l = heatMapLayout(m.axes[0].labels.size(), m.axes.size() > 1 ? m.axes[1].labels.size() : 1,
                                   std::max<std::size_t>(1, m.panelTitles.size()));
    Range range;
    bool anyFailed = false;
    for (const double v : m.values) {
        if (std::isnan(v)) {
            anyFailed = true;
            continue;
        }
        range.lo = std::min(range.lo, v);
        range.hi = std::max(range.hi, v);
    }
    if (!range.any()) range = Range{0.0, 1.0};

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height), cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
    Canvas c{cr.get()};
    c.rect(0, 0, l.width, l.height, kWhite);

    c.text(m.title, 20, 24, 0.0, 16, kBlack, true);
    if (!m.bestLine.empty()) c.text(m.bestLine, 20, 44, 0.0, 12, kDarkGrey);
    for (std::size_t p = 0; p < l.panels; ++p) {
        const double ox = (p % l.columns) * l.panelW, oy = l.header + (p / l.columns) * l.panelH;
        drawPanel(c, l, m, range, p, ox, oy, m.best);
    }
    drawLegend(c, l, m, range, anyFailed);

    cairo_surface_flush(surface.get());
    std::vector<unsigned char> bytes;
    if (cairo_surface_write_to_png_stream(surface.get(), appendBytes, &bytes) != CAIRO_STATUS_SUCCESS) {
        error = "could not encode the map as PNG";
        return {};
    }
    return bytes;
}

}  // namespace facetgrade::cli
