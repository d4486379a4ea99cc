// The stone's own geometry from the prepared mesh: planes, tiers, heights,
// table, culet and the outlines of its drawings.
#include "facetgrade/stone_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "analysis/measures.hpp"
#include "analysis/stone_analysis.hpp"
#include "model/parallel.hpp"

namespace facetgrade {

namespace {

// ---- planes ------------------------------------------------------------------

// Triangles whose normals lie within this angle of a plane's first triangle
// and that share an edge with the plane join it.
const double kPlaneCosine = std::cos(0.5 * 0.017453292519943295);
// Planes whose angles differ by at most this much from a neighbour's form one tier.
constexpr double kTierGap = 0.5;
// Steeper than this (degrees) is girdle; flatter than these is table or culet.
constexpr double kGirdleAngle = 77.0;
const double kTableZ = double(0.99f);
const double kCuletZ = -double(0.996195f);

struct VertexKey {
    double x, y, z;
    bool operator==(const VertexKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct VertexHash {
    std::size_t operator()(const VertexKey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (double v : {k.x, k.y, k.z}) {
            std::uint64_t bits;
            const double w = v == 0.0 ? 0.0 : v;  // -0 and +0 are one vertex
            std::memcpy(&bits, &w, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

struct Plane {
    Vec4 normal;  // area-weighted mean, unit length
    double area = 0.0;
    double angle = 0.0;  // to the girdle plane, degrees
};

double dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

double triangleAreaOf(const Facet& f) {
    const Vec4& a = f.vertices[0];
    const Vec4& b = f.vertices[1];
    const Vec4& c = f.vertices[2];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    return 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
}

// ---- outlines ------------------------------------------------------------------

// The convex hull, counter-clockwise, of a point set (monotone chain).
std::vector<Point2> convexHull(std::vector<Point2> p) {
    std::sort(p.begin(), p.end(), [](const Point2& a, const Point2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end(), [](const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }),
            p.end());
    if (p.size() < 3) return p;
    auto cross = [](const Point2& o, const Point2& a, const Point2& b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Point2> h(2 * p.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

std::vector<GeometryTier> tiersOf(std::vector<double> angles) {
    std::sort(angles.begin(), angles.end());
    std::vector<GeometryTier> tiers;
    double sum = 0.0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        if (i == 0 || angles[i] - angles[i - 1] > kTierGap) {
            if (!tiers.empty()) tiers.back().angleMean = sum / tiers.back().facetCount;
            tiers.push_back(GeometryTier{0.0, angles[i], angles[i], 0});
            sum = 0.0;
        }
        GeometryTier& t = tiers.back();
        t.angleMax = angles[i];
        ++t.facetCount;
        sum += angles[i];
    }
    if (!tiers.empty()) tiers.back().angleMean = sum / tiers.back().facetCount;
    return tiers;
}

bool finite(const Vec4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

StoneGeometry measureStoneGeometry(const std::vector<Facet>& facets) { return analysis::measureStoneGeometry(facets, 1); }

namespace analysis {

StoneGeometry measureStoneGeometry(const std::vector<Facet>& facets, int threads) {
    StoneGeometry g;
    const std::size_t n = facets.size();
    if (n < 4) return g;
    for (const Facet& f : facets)
        if (!finite(f.vertices[0]) || !finite(f.vertices[1]) || !finite(f.vertices[2]) || !finite(f.normal)) return g;

    // Vertices by position, edges by their two vertices.
    std::unordered_map<VertexKey, std::uint32_t, VertexHash> ids;
    ids.reserve(n * 2);
    std::vector<std::uint32_t> corner(3 * n);
    std::vector<Vec4> positions;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const Vec4& v = facets[i].vertices[c];
            auto [it, added] = ids.try_emplace(VertexKey{v.x, v.y, v.z}, static_cast<std::uint32_t>(positions.size()));
            if (added) positions.push_back(v);
            corner[3 * i + c] = it->second;
        }
    struct EdgeRef {
        std::uint64_t key;
        std::uint32_t facet;
    };
    std::vector<EdgeRef> edgeRefs;
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::vector<std::uint32_t> planeOf(n, kNone);
    std::vector<Plane> planes;
    GirdleThickness girdle;
    // The planes (from the edges) beside what needs the positions alone:
    // the extents, the drawings' outlines and the girdle's thickness.  Each
    // side writes only its own values, the same on one thread or two.
    model::bothOf(
        threads,
        [&] {
            edgeRefs.reserve(3 * n);
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c) {
                    std::uint64_t a = corner[3 * i + c], b = corner[3 * i + (c + 1) % 3];
                    if (a == b) continue;
                    if (a > b) std::swap(a, b);
                    edgeRefs.push_back({a << 32 | b, static_cast<std::uint32_t>(i)});
                }
            // By key, then facet: the edges are listed by facet, so a stable
            // counting sort by the second vertex and then by the first gives
            // that order (vertex ids are below positions.size()).
            {
                const std::size_t ids = positions.size();
                std::vector<EdgeRef> sorted(edgeRefs.size());
                std::vector<std::uint32_t> at(ids + 1);
                const auto pass = [&](const std::vector<EdgeRef>& from, std::vector<EdgeRef>& to, int shift) {
                    std::fill(at.begin(), at.end(), 0u);
                    for (const EdgeRef& e : from) ++at[((e.key >> shift) & 0xFFFFFFFFu) + 1];
                    for (std::size_t v = 0; v < ids; ++v) at[v + 1] += at[v];
                    for (const EdgeRef& e : from) to[at[(e.key >> shift) & 0xFFFFFFFFu]++] = e;
                };
                pass(edgeRefs, sorted, 0);
                pass(sorted, edgeRefs, 32);
            }
            // Neighbours across shared edges, as one list per facet (offsets into
            // one array).  An edge shared by more than two triangles (a faulty mesh)
            // links the first two only, so the lists stay linear in the facet count.
            std::vector<std::uint32_t> start(n + 1, 0), neighbours;
            for (std::size_t i = 0; i + 1 < edgeRefs.size(); ++i)
                if (edgeRefs[i].key == edgeRefs[i + 1].key && (i == 0 || edgeRefs[i - 1].key != edgeRefs[i].key)) {
                    ++start[edgeRefs[i].facet + 1];
                    ++start[edgeRefs[i + 1].facet + 1];
                }
            for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
            neighbours.resize(start[n]);
            {
                std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
                for (std::size_t i = 0; i + 1 < edgeRefs.size(); ++i)
                    if (edgeRefs[i].key == edgeRefs[i + 1].key && (i == 0 || edgeRefs[i - 1].key != edgeRefs[i].key)) {
                        neighbours[fill[edgeRefs[i].facet]++] = edgeRefs[i + 1].facet;
                        neighbours[fill[edgeRefs[i + 1].facet]++] = edgeRefs[i].facet;
                    }
            }

            // Planes: grown from each unassigned triangle in list order over shared
            // edges while the normals stay within kPlaneCosine of the seed's.
            std::vector<std::uint32_t> stack;
            for (std::size_t seed = 0; seed < n; ++seed) {
                if (planeOf[seed] != kNone) continue;
                const std::uint32_t id = static_cast<std::uint32_t>(planes.size());
                const Vec4 seedNormal = facets[seed].normal;
                Plane plane;
                planeOf[seed] = id;
                stack.assign(1, static_cast<std::uint32_t>(seed));
                while (!stack.empty()) {
                    const std::uint32_t f = stack.back();
                    stack.pop_back();
                    const double a = triangleAreaOf(facets[f]);
                    plane.area += a;
                    plane.normal.x += a * facets[f].normal.x;
                    plane.normal.y += a * facets[f].normal.y;
                    plane.normal.z += a * facets[f].normal.z;
                    for (std::uint32_t k = start[f]; k < start[f + 1]; ++k)
                        if (const std::uint32_t o = neighbours[k];
                            planeOf[o] == kNone && dot(facets[o].normal, seedNormal) > kPlaneCosine) {
                            planeOf[o] = id;
                            stack.push_back(o);
                        }
                }
                const double len = std::sqrt(dot(plane.normal, plane.normal));
                if (len > 0) {
                    plane.normal.x /= len;
                    plane.normal.y /= len;
                    plane.normal.z /= len;
                } else {
                    plane.normal = seedNormal;
                }
                plane.angle = std::acos(std::min(1.0, std::fabs(plane.normal.z))) * 57.29577951308232;
                planes.push_back(plane);
            }

        },
        [&] {
            // Outline extents and axes.
            double minX = positions[0].x, maxX = minX, minY = positions[0].y, maxY = minY;
            double minZ = positions[0].z, maxZ = minZ;
            for (const Vec4& v : positions) {
                minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
                minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
                minZ = std::min(minZ, v.z), maxZ = std::max(maxZ, v.z);
            }
            g.lengthAlongX = maxX - minX >= maxY - minY;
            g.length = g.lengthAlongX ? maxX - minX : maxY - minY;
            g.width = g.lengthAlongX ? maxY - minY : maxX - minX;
            g.topZ = maxZ;
            g.bottomZ = minZ;
            g.totalDepth = maxZ - minZ;

            // Drawings.
            std::vector<Point2> top, side;
            top.reserve(positions.size());
            side.reserve(positions.size());
            for (const Vec4& v : positions) {
                top.push_back({v.x, v.y});
                side.push_back({g.lengthAlongX ? v.x : v.y, v.z});
            }
            g.faceUpOutline = convexHull(std::move(top));
            g.sideProfile = convexHull(std::move(side));
            girdle = measureGirdleThickness(facets);
        });
    g.planeCount = static_cast<std::int32_t>(planes.size());

    // Girdle: the near-vertical facets; without any, the level of the point
    // farthest from the axis.
    bool girdleFound = false;
    double farthest = -1.0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool steep = planes[planeOf[i]].angle > kGirdleAngle;
        for (const Vec4& v : facets[i].vertices) {
            if (steep) {
                if (!girdleFound) g.girdleTopZ = g.girdleBottomZ = v.z;
                girdleFound = true;
                g.girdleTopZ = std::max(g.girdleTopZ, v.z);
                g.girdleBottomZ = std::min(g.girdleBottomZ, v.z);
            }
            const double r = v.x * v.x + v.y * v.y;
            if (!girdleFound && r > farthest) {
                farthest = r;
                g.girdleTopZ = g.girdleBottomZ = v.z;
            }
        }
    }
    g.crownHeight = g.topZ - g.girdleTopZ;
    g.pavilionDepth = g.girdleBottomZ - g.bottomZ;
    g.girdleMin = girdle.minThickness;
    g.girdleMax = girdle.maxThickness;

    // Table: the largest upward flat plane; its extents along both axes.
    std::uint32_t table = kNone;
    for (std::uint32_t p = 0; p < planes.size(); ++p)
        if (planes[p].normal.z > kTableZ && (table == kNone || planes[p].area > planes[table].area)) table = p;
    if (table != kNone) {
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (std::size_t i = 0; i < n; ++i) {
            if (planeOf[i] != table) continue;
            for (const Vec4& v : facets[i].vertices) {
                lo[0] = std::min(lo[0], v.x), hi[0] = std::max(hi[0], v.x);
                lo[1] = std::min(lo[1], v.y), hi[1] = std::max(hi[1], v.y);
            }
        }
        g.tableLength = g.lengthAlongX ? hi[0] - lo[0] : hi[1] - lo[1];
        g.tableWidth = g.lengthAlongX ? hi[1] - lo[1] : hi[0] - lo[0];
        g.tableCentre = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2};
    }
    std::vector<Facet> culet;
    for (std::size_t i = 0; i < n; ++i)
        if (planes[planeOf[i]].normal.z <= kCuletZ) culet.push_back(facets[i]);
    g.culetSize = culet.empty() ? 0.0 : analysis::maxCaliperDiameter(culet);

    // Tiers of the crown and of the pavilion.
    std::vector<double> crown, pavilion;
    for (std::uint32_t p = 0; p < planes.size(); ++p) {
        const Plane& pl = planes[p];
        if (pl.angle > kGirdleAngle) continue;
        if (pl.normal.z > 0 && pl.normal.z <= kTableZ) crown.push_back(pl.angle);
        if (pl.normal.z < 0 && pl.normal.z > kCuletZ) pavilion.push_back(pl.angle);
    }
    g.crownTiers = tiersOf(std::move(crown));
    g.pavilionTiers = tiersOf(std::move(pavilion));

    if (g.width > 0) {
        const double w = g.width;
        g.tablePct = g.tableWidth * 100 / w;
        g.totalDepthPct = g.totalDepth * 100 / w;
        g.crownHeightPct = g.crownHeight * 100 / w;
        g.pavilionDepthPct = g.pavilionDepth * 100 / w;
        g.girdleMinPct = g.girdleMin * 100 / w;
        g.girdleMaxPct = g.girdleMax * 100 / w;
        g.culetPct = g.culetSize * 100 / w;
    }

    for (std::size_t i = 0; i < edgeRefs.size();) {
        std::size_t j = i + 1;
        while (j < edgeRefs.size() && edgeRefs[j].key == edgeRefs[i].key) ++j;
        const std::uint32_t p1 = planeOf[edgeRefs[i].facet];
        const std::uint32_t p2 = planeOf[edgeRefs[j - 1].facet];
        if (j - i == 1 || p1 != p2) {
            if (g.edges.size() == kMaxDrawnEdges) {
                g.edges.clear();
                break;
            }
            GeometryEdge e;
            e.a = positions[edgeRefs[i].key >> 32];
            e.b = positions[edgeRefs[i].key & 0xFFFFFFFFu];
            e.normals[0] = planes[p1].normal;
            e.normals[1] = planes[p2].normal;
            g.edges.push_back(e);
        }
        i = j;
    }
    g.measured = g.width > 0 && g.totalDepth > 0;
    return g;
}

}  // namespace analysis

}  // namespace facetgrade
