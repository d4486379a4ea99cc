#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/stone_analysis.hpp"
#include "model/geometry.hpp"

namespace facetgrade::analysis {

namespace {

double foldedDistance(double a, double b) {
    double d = std::fabs(a - b);
    if (d > 180) d = 360 - d;
    return d;
}

constexpr int kDegrees = 360;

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

    // The points near each whole degree a, in list order: a point lies near
    // at most the five degrees around its azimuth (fewer than 1.5 degrees
    // away, across 0 too), so only those are tested, with the same test as
    // a scan of every point for every degree would make, and each degree
    // then sees the same points in the same order as that scan.
    std::vector<std::size_t> start(kDegrees + 1, 0);
    auto forEachNear = [&](const Vec4& p, auto&& take) {
        if (!(p.y >= 0.0 && p.y <= 360.0)) {
            for (int a = 0; a < kDegrees; ++a)  // never from azimuthDeg; NaN is near nothing
                if (foldedDistance(p.y, a) < 1.5) take(a);
            return;
        }
        const int whole = static_cast<int>(std::floor(p.y));
        for (int k = -2; k <= 2; ++k) {
            const int a = ((whole + k) % kDegrees + kDegrees) % kDegrees;
            if (foldedDistance(p.y, a) < 1.5) take(a);
        }
    };
    for (const Vec4& p : points) forEachNear(p, [&](int a) { ++start[static_cast<std::size_t>(a) + 1]; });
    for (int a = 0; a < kDegrees; ++a) start[static_cast<std::size_t>(a) + 1] += start[static_cast<std::size_t>(a)];
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    std::vector<double> nearZ(start.back());
    for (const Vec4& p : points) forEachNear(p, [&](int a) { nearZ[fill[static_cast<std::size_t>(a)]++] = p.z; });

    GirdleThickness out{100000000.0, 0.0};
    for (int a = 0; a < kDegrees; ++a) {
        double hi = -100000000.0, lo = 100000000.0;
        const std::size_t from = start[static_cast<std::size_t>(a)], to = start[static_cast<std::size_t>(a) + 1];
        const bool any = to > from;
        for (std::size_t k = from; k < to; ++k) {
            const double z = nearZ[k];
            if (z > hi) hi = z;
            if (z < lo) lo = z;
        }
        double value = any ? hi - lo : 0.0;
        if (value < 0) value = 0.0;
        if (value > out.maxThickness) out.maxThickness = value;
        if (value < out.minThickness) out.minThickness = value;
    }
    return out;
}

}  // namespace facetgrade::analysis
