#include <cmath>
#include <utility>

#include "analysis/stone_analysis.hpp"
#include "model/geometry.hpp"

namespace facetgrade::analysis {

namespace {

constexpr int kMainCount = 8;

// Inserts g before the first entry whose zSpan is strictly smaller, shifting
// the later entries down and dropping the last.
void insertBySpan(std::vector<PlaneGroup>& list, const PlaneGroup& g) {
    const int n = static_cast<int>(list.size());
    for (int p = 0; p < n; ++p) {
        if (list[p].zSpan < g.zSpan) {
            for (int i = n - 1; i > p; --i) copyGroup(list[i], list[i - 1]);
            copyGroup(list[p], g);
            return;
        }
    }
}

void resetMainGroups(MainGroups& mains) {
    mains.crownMains.resize(kMainCount);
    mains.pavilionMains.resize(kMainCount);
    resetGroups(mains.crownMains, kMainCount);
    resetGroups(mains.pavilionMains, kMainCount);
}

}  // namespace

// Groups the mesh and fills both main lists, sorted by azimuth; returns the
// group count.
namespace {

void mainsOfGroups(const std::vector<PlaneGroup>& groups, std::int32_t count, MainGroups& mains) {
    resetMainGroups(mains);
    selectMainGroups(groups, count, mains);
    sortGroupsByAzimuth(mains.crownMains);
    sortGroupsByAzimuth(mains.pavilionMains);
}

}  // namespace

std::int32_t groupMains(const std::vector<Facet>& facets, MainGroups& mains, int threads,
                        std::vector<PlaneGroup>* room) {
    std::vector<PlaneGroup> own;
    std::vector<PlaneGroup>& groups = room ? *room : own;
    const std::int32_t count = groupFacetPlanes(facets, groups, nullptr, threads);
    mainsOfGroups(groups, count, mains);
    return count;
}

void selectMainGroups(const std::vector<PlaneGroup>& groups, std::int32_t count, MainGroups& mains) {
    double ref = model::kExtremeStart;
    for (std::int32_t i = 0; i < count; ++i)
        if (groups[i].lowestVertex.z < ref) ref = groups[i].lowestVertex.z;
    const double crownLimit = double(0.01f);
    for (std::int32_t i = 0; i < count; ++i) {
        const PlaneGroup& g = groups[i];
        if (g.normal.z > crownLimit) insertBySpan(mains.crownMains, g);
        if (g.normal.z < 0.01 && std::fabs((g.lowestVertex.z - ref) / ref) < 0.05)
            insertBySpan(mains.pavilionMains, g);
    }
}

void sortGroupsByAzimuth(std::vector<PlaneGroup>& list) {
    const int n = static_cast<int>(list.size());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (list[i].azimuth < list[j].azimuth) std::swap(list[i], list[j]);
}

bool isEvenlySpaced(const std::vector<PlaneGroup>& list, int n) {
    const double step = static_cast<double>(360 / n);
    for (int i = 0; i + 1 < n; ++i) {
        if (!(std::fabs(list[i + 1].azimuth - step - list[i].azimuth) <= 4)) return false;
        if (!(std::fabs(list[i + 1].inclination - list[i].inclination) <= 4)) return false;
    }
    return true;
}

Vec4 meanGroupNormal(const std::vector<PlaneGroup>& list) {
    Vec4 m{0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < kMainCount; ++i) {
        m.x += list[i].normal.x * 0.125;
        m.y += list[i].normal.y * 0.125;
        m.z += list[i].normal.z * 0.125;
    }
    return m;
}

Vec4 culetCentre(const std::vector<Facet>& facets) {
    if (facets.empty()) return Vec4{};
    Vec4 sum{0.0, 0.0, 0.0, 0.0};
    for (const Facet& f : facets) {
        sum.x += f.vertices[0].x + f.vertices[1].x + f.vertices[2].x;
        sum.y += f.vertices[0].y + f.vertices[1].y + f.vertices[2].y;
        sum.z += f.vertices[0].z + f.vertices[1].z + f.vertices[2].z;
    }
    const double n = 3.0 * static_cast<double>(facets.size());
    return Vec4{sum.x / n, sum.y / n, sum.z / n, 0.0};
}

double largestAreaAzimuth(const std::vector<PlaneGroup>& list, int n) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (list[i].area > list[best].area) best = i;
    return list[best].azimuth;
}

void alignRoundStone(std::vector<Facet>& facets, int threads) {
    MainGroups mains;
    groupMains(facets, mains, threads);
    alignRoundStone(facets, mains, threads);
}

void alignRoundStone(std::vector<Facet>& facets, const ShapeGroups& groups, int threads) {
    MainGroups mains;
    mainsOfGroups(groups.groups, groups.count, mains);
    alignRoundStone(facets, mains, threads);
}

void alignRoundStone(std::vector<Facet>& facets, const MainGroups& mains, int threads) {
    if (isEvenlySpaced(mains.pavilionMains, kMainCount)) {
        const std::vector<Facet> culet = selectCuletFacets(facets, 100);
        const Vec4 p = culetCentre(culet);
        const Vec4 m = meanGroupNormal(mains.pavilionMains);
        const double a = model::azimuthDeg(m);
        const double t = std::atan(std::sqrt(m.x * m.x + m.y * m.y) / std::fabs(m.z)) * model::kRadToDeg;
        model::translateFacets(-p.x, -p.y, -p.z, facets, threads);
        model::rotateFacetsZ(-a, facets, threads);
        model::rotateFacetsY(-t, facets, threads);
        model::rotateFacetsZ(a, facets, threads);
        model::translateFacets(p.x, p.y, p.z, facets, threads);
    }
    model::rotateFacetsZ(-largestAreaAzimuth(mains.crownMains, kMainCount), facets, threads);
}

void inclinationStats(const std::vector<PlaneGroup>& list, int n, InclinationStats& stats) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double v = list[i].inclination;
        if (v < stats.minimum) stats.minimum = v;
        if (v > stats.maximum) stats.maximum = v;
        sum += v;
    }
    stats.mean = sum / n;
}

void measureRoundStone(const std::vector<Facet>& facets, StoneDescription& d, int threads,
                       std::vector<PlaneGroup>* room) {
    MainGroups mains;
    const std::int32_t count = groupMains(facets, mains, threads, room);

    double t[4];
    for (int i = 0; i < 4; ++i) {
        const Vec4 far = highestVertex(mains.crownMains[i + 4].members);
        const Vec4 near = highestVertex(mains.crownMains[i].members);
        t[i] = model::length3(model::sub3(far, near));
    }
    const GirdleThickness girdle = measureGirdleThickness(facets);
    const double diameter = 2 * std::sqrt(faceUpArea(facets) / 3.141592653589793);
    const double normalizedWeight = std::pow(6.47 / diameter, 3.0) * d.weight;
    const std::vector<Facet> culet = selectCuletFacets(facets, 50);
    const double culetSize = culet.empty() ? 0.0 : maxCaliperDiameter(culet);
    InclinationStats crown{model::kExtremeStart, -model::kExtremeStart};
    inclinationStats(mains.crownMains, kMainCount, crown);
    InclinationStats pavilion{model::kExtremeStart, 0.0};
    inclinationStats(mains.pavilionMains, kMainCount, pavilion);

    d.girdleMaxPct = girdle.maxThickness * 100 / diameter;
    d.girdleMinPct = girdle.minThickness * 100 / diameter;
    d.crownAngleMax = crown.maximum;
    d.crownAngleMin = crown.minimum;
    d.crownAngleMean = crown.mean;
    d.pavilionAngleMax = pavilion.maximum;
    d.pavilionAngleMin = pavilion.minimum;
    d.pavilionAngleMean = pavilion.mean;
    d.tablePct = (t[0] + t[1] + t[2] + t[3]) * 0.25 * 100 / diameter;
    d.culetPct = diameter > 0 ? culetSize * 100 / diameter : culetSize * 100 / 6.0;
    d.planeGroupCount = count;
    d.equivalentDiameter = diameter;
    d.normalizedWeight = normalizedWeight;
}

}  // namespace facetgrade::analysis
