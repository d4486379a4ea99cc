#include <cmath>

#include "analysis/stone_analysis.hpp"
#include "model/geometry.hpp"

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

}  // namespace

OutlineAngles measureOutline(const std::vector<Facet>& facets, StoneDescription& d) {
    std::vector<Vec4> points = uniqueVertices(facets);
    double bestArea = model::kExtremeStart;
    double bestWidth = model::kExtremeStart;
    double bestExtent = -model::kExtremeStart;
    double xa = 0.0, ya = 0.0;
    OutlineAngles angles;
    for (int k = 0; k < kOrientations; ++k) {
        const double a = k * 0.5;
        const Extents e = axisExtents(points);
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
        rotatePoints2D(0.5, points);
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
