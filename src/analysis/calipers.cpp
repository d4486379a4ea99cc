#include <algorithm>
#include <cmath>

#include "analysis/stone_analysis.hpp"
#include "model/geometry.hpp"
#include "model/parallel.hpp"

namespace facetgrade::analysis {

namespace {

struct Extents {
    double x;
    double y;
};

Extents axisExtents(const std::vector<Vec4>& points) {
    double minX = model::kExtremeStart, maxX = -model::kExtremeStart;
    double minY = model::kExtremeStart, maxY = -model::kExtremeStart;
    for (const Vec4& p : points) {
        if (p.x < minX) minX = p.x;
        if (p.x > maxX) maxX = p.x;
        if (p.y < minY) minY = p.y;
        if (p.y > maxY) maxY = p.y;
    }
    return Extents{maxX - minX, maxY - minY};
}

constexpr int kOrientations = 180;  // 0, 0.5, ... 89.5 degrees
constexpr std::size_t kLeastOutlineBlocks = 2;  // blocks of a piece, when shared out

}  // namespace

// ---- the extents of every orientation ----
//
// Each point is turned by 0.5 deg after each of the 180 orientations, the
// same operations on each point whatever the others do, so the points can
// be turned in blocks, side by side, each block keeping its own extents per
// orientation.  A block's extents are those of its points in list order
// (the first strictly smaller or larger value wins, NaN never does); taking
// the blocks' extents in block order the same way gives, bit for bit, what
// one pass over the whole list gives: the first value equal to the least is
// in the first block holding such a value, and is that block's own.

namespace {

constexpr std::size_t kOutlineBlock = 2048;  // points turned together (they stay in cache)

struct AxisBounds {
    double minX = model::kExtremeStart, maxX = -model::kExtremeStart;
    double minY = model::kExtremeStart, maxY = -model::kExtremeStart;

    void take(const AxisBounds& b) {
        if (b.minX < minX) minX = b.minX;
        if (b.maxX > maxX) maxX = b.maxX;
        if (b.minY < minY) minY = b.minY;
        if (b.maxY > maxY) maxY = b.maxY;
    }
};

// The cosine and sine of rotatePoints2D(0.5, ...).
struct Turn {
    double c, s;
};
Turn halfDegreeTurn() {
    const double a = 0.5 * model::kDegToRad;
    return Turn{std::cos(a), std::sin(a)};
}

// The extents of every orientation, one entry per orientation.
std::vector<Extents> orientationExtents(const std::vector<Vec4>& points, int threads) {
    const Turn turn = halfDegreeTurn();
    const std::size_t blocks = (points.size() + kOutlineBlock - 1) / kOutlineBlock;
    std::vector<AxisBounds> bounds(std::max<std::size_t>(blocks, 1) * kOrientations);
    model::forEachPiece(
        blocks, threads,
        [&](const model::Piece& piece) {
            for (std::size_t b = piece.begin; b < piece.end; ++b) {
                const std::size_t from = b * kOutlineBlock, to = std::min(points.size(), from + kOutlineBlock);
                // x and y of the block's points; each orientation takes their
                // extents, then turns them as rotatePoints2D(0.5) does.
                double xs[kOutlineBlock], ys[kOutlineBlock];
                const std::size_t m = to - from;
                for (std::size_t i = 0; i < m; ++i) {
                    xs[i] = points[from + i].x;
                    ys[i] = points[from + i].y;
                }
                for (int k = 0; k < kOrientations; ++k) {
                    AxisBounds e;
                    for (std::size_t i = 0; i < m; ++i) {
                        const double x = xs[i], y = ys[i];
                        if (x < e.minX) e.minX = x;
                        if (x > e.maxX) e.maxX = x;
                        if (y < e.minY) e.minY = y;
                        if (y > e.maxY) e.maxY = y;
                        xs[i] = x * turn.c + y * turn.s;
                        ys[i] = y * turn.c - x * turn.s;
                    }
                    bounds[b * kOrientations + static_cast<std::size_t>(k)] = e;
                }
            }
        },
        kLeastOutlineBlocks);
    std::vector<Extents> out(kOrientations);
    for (int k = 0; k < kOrientations; ++k) {
        AxisBounds all;
        for (std::size_t b = 0; b < blocks; ++b) all.take(bounds[b * kOrientations + static_cast<std::size_t>(k)]);
        out[static_cast<std::size_t>(k)] = Extents{all.maxX - all.minX, all.maxY - all.minY};
    }
    return out;
}

}  // namespace

OutlineAngles measureOutline(const std::vector<Facet>& facets, StoneDescription& d, int threads) {
    const std::vector<Extents> extents = orientationExtents(uniqueVertices(facets, threads), threads);
    double bestArea = model::kExtremeStart;
    double bestWidth = model::kExtremeStart;
    double bestExtent = -model::kExtremeStart;
    double xa = 0.0, ya = 0.0;
    OutlineAngles angles;
    for (int k = 0; k < kOrientations; ++k) {
        const double a = k * 0.5;
        const Extents e = extents[static_cast<std::size_t>(k)];
        const double area = e.x * e.y;
        if (bestArea >= area) {
            bestArea = area;
            xa = e.x;
            ya = e.y;
            angles.minAreaAngle = e.y > e.x ? a + 90 : a;
        }
        double s = e.x;
        if (e.y < s) s = e.y;
        if (bestWidth >= s) {
            bestWidth = s;
            angles.minWidthAngle = e.x < e.y ? a + 90 : a;
        }
        double b = e.x;
        if (e.y > b) b = e.y;
        if (bestExtent <= b) bestExtent = b;
    }
    double length = xa;
    if (ya > length) length = ya;
    double width = xa;
    if (ya < width) width = ya;
    d.length = length;
    d.width = width;
    d.maxCaliper = bestExtent;
    d.minCaliper = bestWidth;
    return angles;
}

double maxCaliperDiameter(const std::vector<Facet>& facets) {
    std::vector<Vec4> points = uniqueVertices(facets);
    double result = 0.0;
    for (int k = 0; k < kOrientations; ++k) {
        const Extents e = axisExtents(points);
        if (e.x > result) result = e.x;
        if (e.y > result) result = e.y;
        rotatePoints2D(0.5, points);
    }
    return result;
}

}  // namespace facetgrade::analysis
