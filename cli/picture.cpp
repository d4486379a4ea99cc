#include "picture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "drawing.hpp"
#include "report_content.hpp"

namespace facetgrade::cli {

// ---- enlarging -----------------------------------------------------------------------

RgbImage enlarge(const RgbImage& image, int scale) {
    if (scale <= 1 || image.width <= 0) return image;
    RgbImage out;
    out.width = image.width * scale;
    out.height = image.height * scale;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const unsigned char* p = &image.pixels[(static_cast<std::size_t>(y / scale) * image.width + x / scale) * 3];
            std::memcpy(&out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 3], p, 3);
        }
    return out;
}

// ---- title and key -------------------------------------------------------------------

RgbImage withLegend(const RgbImage& image, const std::string& title) {
    std::string error;
    const DrawingFunctions* drawing = drawingFunctions(error);
    if (!drawing) return {};
    return drawing->withLegend(image, title, colourKeys());
}

RgbImage viewPicture(const ViewOutcome& view, const std::string& stone, int scale, bool legend) {
    RgbImage picture = enlarge(viewImage(view.image), std::clamp(scale, 1, kMaxPictureScale));
    if (picture.pixels.empty() || !legend) return picture;
    return withLegend(picture, stone + " - " + viewTitle(view));
}

std::string viewPictureName(const ViewOutcome& view) {
    char buf[96];
    if (view.setting.tilt == 0.0) std::snprintf(buf, sizeof buf, "view%u-face-up.png", view.index);
    else
        std::snprintf(buf, sizeof buf, "view%u-tilt%.0f-az%.0f.png", view.index, view.setting.tilt, view.setting.azimuth);
    return buf;
}

// ---- the commands' options and files -----------------------------------------------

void addPictureOptions(CLI::App& cmd, PictureArgs& args) {
    cmd.add_option("--png-dir", args.dir, "Write every traced view as a PNG picture into this directory "
                                          "(view0-face-up.png, view1-tilt15-az0.png, ...)");
    cmd.add_option("--scale", args.scale, "Enlarge the pictures N times, without smoothing (1-" +
                                              std::to_string(kMaxPictureScale) + ", default 1: 200 x 200)")
        ->check(CLI::Range(1, kMaxPictureScale));
    cmd.add_flag("--legend", args.legend, "Add a title and the key of the colours to the pictures");
}

namespace {

bool writePicture(const std::string& path, const RgbImage& picture, std::string& error) {
    if (picture.pixels.empty()) {
        error = path + ": no rendered view";
        return false;
    }
    const std::vector<unsigned char> bytes = encodePng(picture, error);
    if (bytes.empty()) return false;
    return writeFileBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error);
}

}  // namespace

bool writeFaceUpPicture(const std::string& path, const Grading& g, const std::string& stone, const PictureArgs& args,
                        std::string& error) {
    if (g.views.empty()) {
        error = path + ": no rendered view";
        return false;
    }
    return writePicture(path, viewPicture(g.views.front(), stone, args.scale, args.legend), error);
}

bool writeViewPictures(const Grading& g, const std::string& stone, const PictureArgs& args, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(args.dir, ec);
    if (ec) {
        error = args.dir + ": cannot create the directory: " + ec.message();
        return false;
    }
    for (const ViewOutcome& v : g.views) {
        const std::string path = (std::filesystem::path(args.dir) / viewPictureName(v)).string();
        if (!writePicture(path, viewPicture(v, stone, args.scale, args.legend), error)) return false;
    }
    return true;
}

}  // namespace facetgrade::cli
