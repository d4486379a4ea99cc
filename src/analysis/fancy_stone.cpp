#include <cmath>

#include "analysis/stone_analysis.hpp"
#include "model/geometry.hpp"

namespace facetgrade::analysis {

void sideCrownGroups(const std::vector<PlaneGroup>& groups, std::int32_t count, std::vector<PlaneGroup>& slots) {
    for (int s = 0; s < 4; ++s) {
        const double a = 90.0 * s;
        PlaneGroup& slot = slots[static_cast<std::size_t>(s)];
        slot.inclination = -1000;
        for (std::int32_t i = 0; i < count; ++i) {
            const PlaneGroup& g = groups[i];
            const double d = std::fabs(g.azimuth - a);
            if ((d < 20 || d > 340) && g.inclination < 65 && g.normal.z > 0 && slot.inclination < g.inclination)
                copyGroup(slot, g);
        }
    }
}

int azimuthInWindow(const PlaneGroup& g, double c, double w) {
    const double z = g.azimuth;
    if (c < 0 || c > 360 || w < 0 || w >= 180 || z < 0 || z > 360) return 99;
    const double lo = c - w, hi = c + w;
    if (lo <= z && z <= hi) return 1;
    if (lo < 0 && (z >= 360 + lo || z <= hi)) return 1;
    if (hi > 360 && (z >= lo || z <= hi - 360)) return 1;
    return 0;
}

void measureCornerInset(const std::vector<PlaneGroup>& groups, std::int32_t count, StoneDescription& d) {
    const double flatLimit = double(0.97f);
    double yLow[2], yHigh[2];
    bool foundBoth = true;
    for (int end = 0; end < 2; ++end) {
        const double centre = end == 0 ? 0.0 : 180.0;
        yLow[end] = model::kExtremeStart;
        yHigh[end] = -model::kExtremeStart;
        bool found = false;
        // The window widens by 2 degrees per pass; past a half-width of 179
        // every test answers "invalid", so the search ends there.
        for (double w = 5; !found && w <= 179; w += 2) {
            for (std::int32_t i = 0; i < count; ++i) {
                const PlaneGroup& g = groups[i];
                if (azimuthInWindow(g, centre, w) == 1 && std::fabs(g.normal.z) < flatLimit) {
                    const double lo = minYVertex(g.members).y;
                    const double hi = maxYVertex(g.members).y;
                    if (lo < yLow[end]) yLow[end] = lo;
                    if (hi > yHigh[end]) yHigh[end] = hi;
                    found = true;
                }
            }
        }
        if (!found) foundBoth = false;
    }
    if (!foundBoth) {
        // An end without any non-horizontal plane has no corners to measure:
        // the inset is reported as 0.
        d.cornerInsetPct = 0.0;
        return;
    }
    d.cornerInsetPct = 25 * ((d.maxY - yHigh[0]) + (d.maxY - yHigh[1]) + (yLow[0] - d.minY) + (yLow[1] - d.minY)) /
                       (d.maxY - d.minY);
}

void measureFancyStone(const std::vector<Facet>& facets, StoneDescription& d, int threads,
                       std::vector<PlaneGroup>* room) {
    std::vector<PlaneGroup> own;
    std::vector<PlaneGroup>& groups = room ? *room : own;
    const std::int32_t count = groupFacetPlanes(facets, groups, nullptr, threads);
    const double ratio = d.length / d.width;
    const double area = faceUpArea(facets);
    const double normalizedWeight = std::floor(std::pow(36 / area, 1.5) * d.weight * 1000 + 0.5) / 1000;

    std::vector<PlaneGroup> slots(4);
    resetGroups(slots, 4);
    sideCrownGroups(groups, count, slots);
    InclinationStats crown{90.0, 0.0};
    inclinationStats(slots, 4, crown);
    const double crownMean = (slots[0].inclination + slots[1].inclination + slots[2].inclination +
                              slots[3].inclination) / 4;

    const std::vector<Facet> culet = selectCuletFacets(facets, 50);
    double culetSize = 0.0;
    if (!culet.empty()) {
        culetSize = ratio > 1.05 ? maxYVertex(culet).y - minYVertex(culet).y : maxCaliperDiameter(culet);
    }
    const GirdleThickness girdle = measureGirdleThickness(facets);
    const double depth = highestVertex(facets).z - lowestVertex(facets).z;
    const double minX = minXVertex(facets).x, maxX = maxXVertex(facets).x;
    const double minY = minYVertex(facets).y, maxY = maxYVertex(facets).y;

    const double w = d.width;
    d.girdleMinPct = girdle.minThickness * 100 / w;
    d.girdleMaxPct = girdle.maxThickness * 100 / w;
    d.depthRatio = depth / w;
    d.planeGroupCount = count;
    d.crownAngleMax = crown.maximum;
    d.crownAngleMin = crown.minimum;
    d.crownAngleMean = crownMean;
    d.culetPct = culetSize * 100 / w;
    d.faceUpArea = area;
    d.normalizedWeight = normalizedWeight;
    d.minX = minX;
    d.maxX = maxX;
    d.minY = minY;
    d.maxY = maxY;
    measureCornerInset(groups, count, d);
}

}  // namespace facetgrade::analysis
