#include <cmath>

#include "analysis/stone_analysis.hpp"
#include "model/geometry.hpp"

namespace facetgrade::analysis {

namespace {

double foldedDistance(double a, double b) {
    double d = std::fabs(a - b);
    if (d > 180) d = 360 - d;
    return d;
}

int edgeSteps(double d) { return static_cast<int>(std::floor(d)) + 1; }  // d lies in [0, 180]

void appendInterior(std::vector<Vec4>& points, const Vec4& from, const Vec4& to, int steps) {
    for (int k = 1; k < steps; ++k) {
        points.push_back(Vec4{from.x + (to.x - from.x) * k / steps, from.y + (to.y - from.y) * k / steps,
                              from.z + (to.z - from.z) * k / steps, 0.0});
    }
}

}  // namespace

GirdleThickness measureGirdleThickness(const std::vector<Facet>& facets) {
    const double steepLimit = std::cos(1.3439035240356338);
    const double edgeLimit = double(0.001f);
    std::vector<Facet> girdle;
    for (const Facet& f : facets)
        if (std::fabs(f.normal.z) < steepLimit && shortestEdge(f) > edgeLimit) girdle.push_back(f);

    const std::size_t capacity = 200 * girdle.size();
    std::vector<Vec4> points;
    points.reserve(capacity);
    for (const Facet& f : girdle) {
        const Vec4& a = f.vertices[0];
        const Vec4& b = f.vertices[1];
        const Vec4& c = f.vertices[2];
        points.push_back(a);
        points.push_back(b);
        points.push_back(c);
        const double aA = model::azimuthDeg(a), aB = model::azimuthDeg(b), aC = model::azimuthDeg(c);
        const int sAB = edgeSteps(foldedDistance(aA, aB));
        const int sAC = edgeSteps(foldedDistance(aA, aC));
        const int sBC = edgeSteps(foldedDistance(aB, aC));
        const std::int64_t room = static_cast<std::int64_t>(capacity) - static_cast<std::int64_t>(points.size()) -
                                  sAB - sAC - sBC;
        if (room < 3) break;
        appendInterior(points, a, b, sAB);
        appendInterior(points, a, c, sAC);
        appendInterior(points, b, c, sBC);
    }
    for (Vec4& p : points) p.y = model::azimuthDeg(p);

    GirdleThickness out{100000000.0, 0.0};
    for (int a = 0; a < 360; ++a) {
        double hi = -100000000.0, lo = 100000000.0;
        bool any = false;
        for (const Vec4& p : points) {
            if (foldedDistance(p.y, a) < 1.5) {
                any = true;
                if (p.z > hi) hi = p.z;
                if (p.z < lo) lo = p.z;
            }
        }
        double value = any ? hi - lo : 0.0;
        if (value < 0) value = 0.0;
        if (value > out.maxThickness) out.maxThickness = value;
        if (value < out.minThickness) out.minThickness = value;
    }
    return out;
}

}  // namespace facetgrade::analysis
