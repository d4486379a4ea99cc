#include "analysis/grouping.hpp"

#include <algorithm>
#include <cmath>

#include "model/geometry.hpp"

namespace facetgrade::analysis {

void resetGroup(PlaneGroup& g) {
    g.inclination = 0.0;
    g.azimuth = 0.0;
    g.zSpan = 0.0;
    g.normal = Vec4{};
    g.memberCount = 0;
    g.area = 0.0;
    g.lowestVertex = Vec4{};
    g.highestVertex = Vec4{};
    // The four x and y extremes and the diagonal are left as they are; the
    // members beyond memberCount are never read.
    g.members.clear();
}

void resetGroups(std::vector<PlaneGroup>& groups, std::size_t n) {
    for (std::size_t i = 0; i < n && i < groups.size(); ++i) resetGroup(groups[i]);
}

void copyGroup(PlaneGroup& dst, const PlaneGroup& src) {
    dst.area = src.area;
    dst.azimuth = src.azimuth;
    dst.inclination = src.inclination;
    dst.zSpan = src.zSpan;
    dst.highestVertex = src.highestVertex;
    dst.lowestVertex = src.lowestVertex;
    dst.normal = src.normal;
    dst.memberCount = src.memberCount;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(src.memberCount, 0)),
                                                 src.members.size());
    dst.members.assign(src.members.begin(), src.members.begin() + static_cast<std::ptrdiff_t>(n));
}

std::int32_t groupFacetPlanes(const std::vector<Facet>& facets, std::vector<PlaneGroup>& groups) {
    groups.resize(kMaxGroups);
    const double matchLimit = double(0.999994f);
    const double step = double(0.001f);
    std::vector<double> edges(facets.size());
    for (std::size_t i = 0; i < facets.size(); ++i) edges[i] = shortestEdge(facets[i]);
    std::int32_t n = 0;
    std::int64_t attempt = 1;
    for (;;) {
        resetGroups(groups, kMaxGroups);
        n = 0;
        bool overflow = false;
        bool restart = false;
        const double threshold = static_cast<double>(attempt) * step;
        for (std::size_t i = 0; i < facets.size(); ++i) {
            const Facet& f = facets[i];
            if (edges[i] < threshold) continue;
            PlaneGroup* taker = nullptr;
            for (std::int32_t g = 0; g < n; ++g) {
                if (model::dot3(groups[g].normal, f.normal) > matchLimit) {
                    taker = &groups[g];
                    break;
                }
            }
            if (taker) {
                ++taker->memberCount;
                if (taker->memberCount < kMemberCapacity) {
                    taker->members.push_back(f);
                    continue;
                }
                // A full group: the facet opens a group of its own and the
                // grouping starts over with a coarser sliver threshold.
                overflow = true;
            }
            PlaneGroup& g = groups[n];
            g.members.assign(1, f);
            g.normal = f.normal;
            g.memberCount = 1;
            ++n;
            if (n >= kMaxGroups) {
                restart = true;
                break;
            }
        }
        if (!restart && !overflow) break;
        // The next attempts that skip exactly the same facets would end the
        // same way: go straight to the first attempt that skips one more.
        // When no kept facet has a finite shortest edge (NaN or infinite
        // corners), no attempt can skip more, and the grouping stops here
        // with what it has instead of starting over for ever.
        std::int64_t next = 0;
        for (std::size_t i = 0; i < facets.size(); ++i) {
            const double e = edges[i];
            if (e < threshold || !std::isfinite(e)) continue;
            const double q = std::floor(e / step);
            if (q > 4.0e18) continue;  // out of reach of any attempt count
            std::int64_t k = static_cast<std::int64_t>(q);
            if (k <= attempt) k = attempt + 1;
            while (k > attempt + 1 && e < static_cast<double>(k - 1) * step) --k;
            while (!(e < static_cast<double>(k) * step)) ++k;
            if (next == 0 || k < next) next = k;
        }
        if (next == 0) break;
        attempt = next;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        PlaneGroup& g = groups[i];
        g.zSpan = zSpan(g.members);
        g.inclination = model::inclinationDeg(g.normal);
        g.azimuth = model::azimuthDeg(g.normal);
        g.area = surfaceArea(g.members);
        g.lowestVertex = lowestVertex(g.members);
        g.highestVertex = highestVertex(g.members);
        g.minXVertex = minXVertex(g.members);
        g.maxXVertex = maxXVertex(g.members);
        g.minYVertex = minYVertex(g.members);
        g.maxYVertex = maxYVertex(g.members);
        const double dx = g.maxXVertex.x - g.minXVertex.x;
        const double dy = g.maxYVertex.y - g.minYVertex.y;
        g.planarDiagonal = std::sqrt(dx * dx + dy * dy);
    }
    return n;
}

}  // namespace facetgrade::analysis
