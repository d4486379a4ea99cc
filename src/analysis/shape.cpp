#include <cmath>

#include "analysis/stone_analysis.hpp"
#include "model/geometry.hpp"

namespace facetgrade::analysis {

namespace {

// Longest run of empty bins that a non-empty bin ends, scanning 0 ... 359
// without wrapping round.
int longestGap(const int (&histogram)[360]) {
    int best = 0, run = 0;
    for (int b = 0; b < 360; ++b) {
        if (histogram[b] == 0) {
            ++run;
        } else {
            if (run > best) best = run;
            run = 0;
        }
    }
    return best;
}

int azimuthBin(double azimuth) {
    const double f = std::floor(azimuth + 0.5);
    // Azimuths lie in [0, 360]; anything else (never produced) folds to 0.
    if (!(f >= 0.0) || f >= 360.0) return 0;
    return static_cast<int>(f);
}

}  // namespace

ShapeGroups shapeGroups(const std::vector<Facet>& facets, int threads) {
    ShapeGroups out;
    out.count = groupFacetPlanes(facets, out.groups, nullptr, threads);
    return out;
}

void recognizeShape(const std::vector<Facet>& facets, StoneDescription& d, int threads) {
    recognizeShape(facets, shapeGroups(facets, threads), d);
}

void recognizeShape(const std::vector<Facet>& facets, const ShapeGroups& grouped, StoneDescription& d) {
    const double fillRatio = faceUpArea(facets) / (d.length * d.width);
    const std::vector<PlaneGroup>& groups = grouped.groups;
    const std::int32_t count = grouped.count;

    const double sideLimit = double(0.2f);
    int sideHistogram[360] = {};
    int sideCount = 0;
    double rMax = -model::kExtremeStart, rMin = model::kExtremeStart;
    for (std::int32_t i = 0; i < count; ++i) {
        const PlaneGroup& g = groups[i];
        if (!(std::fabs(g.normal.z) <= sideLimit)) continue;
        ++sideCount;
        ++sideHistogram[azimuthBin(g.azimuth)];
        for (const Facet& f : g.members) {
            for (const Vec4& v : f.vertices) {
                const double r = std::sqrt(v.x * v.x + v.y * v.y);
                if (r >= rMax) rMax = r;
                if (r <= rMin) rMin = r;
            }
        }
    }
    const double sideRadiusRatio = rMax / rMin;
    const int sideGap = longestGap(sideHistogram);

    int lowerHistogram[360] = {};
    double zTop = -model::kExtremeStart, zBottom = model::kExtremeStart, tallestLower = 0.0;
    for (std::int32_t i = 0; i < count; ++i) {
        const PlaneGroup& g = groups[i];
        if (!(g.normal.z < sideLimit)) continue;
        if (g.highestVertex.z > zTop) zTop = g.highestVertex.z;
        if (g.lowestVertex.z < zBottom) zBottom = g.lowestVertex.z;
        if (g.zSpan > tallestLower) tallestLower = g.zSpan;
        ++lowerHistogram[azimuthBin(g.azimuth)];
    }
    const double lowerDepth = zTop - zBottom;
    const int lowerGap = longestGap(lowerHistogram);

    int code;
    if (sideGap > 30 && fillRatio > double(0.825f)) {
        const bool a = tallestLower / lowerDepth > double(0.7f);
        const bool b = lowerGap > 40;
        if (a && !b) code = 2;
        else if (b && !a) code = 3;
        else if (fillRatio >= 0.98) code = 2;
        else if (fillRatio > 0.97 && lowerGap < 30) code = 2;
        else code = 3;
    } else if (sideRadiusRatio < double(1.1f) && sideCount > 30) {
        code = 1;
    } else {
        code = 4;
    }
    d.shapeCode = code;
}

}  // namespace facetgrade::analysis
