// The title and the colour key drawn around a view's picture with Cairo
// (part of the drawing module).
#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "drawing_parts.hpp"

namespace facetgrade::cli {

namespace {

constexpr int kMargin = 10;
constexpr int kTitleHeight = 26;
constexpr int kKeyRow = 18;
constexpr double kFontSize = 12.0;

void setFont(cairo_t* cr, bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, bold ? 13.0 : kFontSize);
}

double textWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

}  // namespace

RgbImage drawViewLegend(const RgbImage& image, const std::string& title, const std::vector<ColourKey>& keys) {
    // Measure the text first, on a scratch surface.
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* measure = cairo_create(scratch);
    setFont(measure, true);
    double widest = textWidth(measure, title);
    setFont(measure, false);
    for (const ColourKey& k : keys)
        widest = std::max(widest, 22 + textWidth(measure, std::string(k.name) + ": " + k.meaning));
    cairo_destroy(measure);
    cairo_surface_destroy(scratch);

    const int width = std::max(image.width, static_cast<int>(widest) + 1) + 2 * kMargin;
    const int height = kTitleHeight + image.height + kMargin + static_cast<int>(keys.size()) * kKeyRow + kMargin;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
    cairo_paint(cr);

    // The view, pixel for pixel, centred.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int left = (width - image.width) / 2;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned char* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
            auto* q = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(kTitleHeight + y) * stride) +
                      left + x;
            *q = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
    cairo_surface_mark_dirty(surface);

    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    setFont(cr, true);
    cairo_move_to(cr, kMargin, 18);
    cairo_show_text(cr, title.c_str());
    setFont(cr, false);
    double y = kTitleHeight + image.height + kMargin;
    for (const ColourKey& k : keys) {
        cairo_rectangle(cr, kMargin + 0.5, y + 2.5, 12, 12);
        cairo_set_source_rgb(cr, k.rgb[0] / 255.0, k.rgb[1] / 255.0, k.rgb[2] / 255.0);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_move_to(cr, kMargin + 20, y + 13);
        cairo_show_text(cr, (std::string(k.name) + ": " + k.meaning).c_str());
        y += kKeyRow;
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    RgbImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(row) * stride)[x];
            unsigned char* p = &out.pixels[(static_cast<std::size_t>(row) * width + x) * 3];
            p[0] = static_cast<unsigned char>(v >> 16);
            p[1] = static_cast<unsigned char>(v >> 8);
            p[2] = static_cast<unsigned char>(v);
        }
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace facetgrade::cli
