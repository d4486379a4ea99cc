#include "analysis/measures.hpp"

#include <cmath>
#include <cstring>
#include <unordered_set>

#include "model/geometry.hpp"

namespace facetgrade::analysis {

using model::kExtremeStart;

double shortestEdge(const Facet& f) {
    const Vec4& a = f.vertices[0];
    const Vec4& b = f.vertices[1];
    const Vec4& c = f.vertices[2];
    double best = model::length3(model::sub3(b, a));
    const double ac = model::length3(model::sub3(c, a));
    if (ac < best) best = ac;
    const double bc = model::length3(model::sub3(c, b));
    if (bc < best) best = bc;
    return best;
}

namespace {

// Visits every vertex in list order and keeps the first strictly extreme one.
template <typename Coord, typename Beyond>
Vec4 extremeVertex(const std::vector<Facet>& facets, double start, Coord coord, Beyond beyond) {
    Vec4 result{0.0, 0.0, 0.0, 0.0};
    double running = start;
    for (const Facet& f : facets) {
        for (const Vec4& v : f.vertices) {
            const double value = coord(v);
            if (beyond(value, running)) {
                running = value;
                result = v;
            }
        }
    }
    return result;
}

bool smaller(double a, double b) { return a < b; }
bool larger(double a, double b) { return a > b; }

}  // namespace

Vec4 lowestVertex(const std::vector<Facet>& f) {
    return extremeVertex(f, kExtremeStart, [](const Vec4& v) { return v.z; }, smaller);
}
Vec4 highestVertex(const std::vector<Facet>& f) {
    return extremeVertex(f, -kExtremeStart, [](const Vec4& v) { return v.z; }, larger);
}
Vec4 minXVertex(const std::vector<Facet>& f) {
    return extremeVertex(f, kExtremeStart, [](const Vec4& v) { return v.x; }, smaller);
}
Vec4 maxXVertex(const std::vector<Facet>& f) {
    return extremeVertex(f, -kExtremeStart, [](const Vec4& v) { return v.x; }, larger);
}
Vec4 minYVertex(const std::vector<Facet>& f) {
    return extremeVertex(f, kExtremeStart, [](const Vec4& v) { return v.y; }, smaller);
}
Vec4 maxYVertex(const std::vector<Facet>& f) {
    return extremeVertex(f, -kExtremeStart, [](const Vec4& v) { return v.y; }, larger);
}

double zSpan(const std::vector<Facet>& facets) {
    double hi = -kExtremeStart, lo = kExtremeStart;
    for (const Facet& f : facets) {
        for (const Vec4& v : f.vertices) {
            if (v.z > hi) hi = v.z;
            if (v.z < lo) lo = v.z;
        }
    }
    return hi - lo;
}

double surfaceArea(const std::vector<Facet>& facets) {
    double total = 0.0;
    for (const Facet& f : facets) total += model::triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]);
    return total;
}

double faceUpArea(const std::vector<Facet>& facets) {
    double total = 0.0;
    for (const Facet& f : facets) {
        if (!(f.normal.z > 0)) continue;
        const Vec4 e1 = model::sub3(f.vertices[1], f.vertices[0]);
        const Vec4 e2 = model::sub3(f.vertices[2], f.vertices[0]);
        total += 0.5 * std::fabs(e1.x * e2.y - e1.y * e2.x);
    }
    return total;
}

namespace {

struct VertexKey {
    double x, y, z;
    bool operator==(const VertexKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct VertexKeyHash {
    static std::uint64_t bitsOf(double d) {
        if (d == 0.0) d = 0.0;  // -0 and +0 are the same vertex
        std::uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    }
    std::size_t operator()(const VertexKey& k) const {
        std::uint64_t h = bitsOf(k.x);
        h = h * 0x9E3779B97F4A7C15ull ^ bitsOf(k.y);
        h = h * 0x9E3779B97F4A7C15ull ^ bitsOf(k.z);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

}  // namespace

std::vector<Vec4> uniqueVertices(const std::vector<Facet>& facets) {
    // Two vertices are the same when x, y and z are exactly equal.  A vertex
    // with a NaN coordinate equals nothing, so each one is kept.
    std::vector<Vec4> out;
    std::unordered_set<VertexKey, VertexKeyHash> seen;
    seen.reserve(facets.size() * 3);
    for (const Facet& f : facets) {
        for (const Vec4& v : f.vertices) {
            if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) {
                out.push_back(v);
                continue;
            }
            if (seen.insert(VertexKey{v.x, v.y, v.z}).second) out.push_back(v);
        }
    }
    return out;
}

std::vector<Facet> selectCuletFacets(const std::vector<Facet>& facets, std::size_t capacity) {
    std::vector<Facet> out;
    const double limit = double(-0.996195f);
    for (const Facet& f : facets) {
        if (f.normal.z <= limit) {
            if (out.size() >= capacity) break;
            out.push_back(f);
        }
    }
    return out;
}

void rotatePoints2D(double degrees, std::vector<Vec4>& points) {
    const double a = degrees * model::kDegToRad;
    const double c = std::cos(a), s = std::sin(a);
    for (Vec4& p : points) {
        const double x = p.x, y = p.y;
        p.x = x * c + y * s;
        p.y = y * c - x * s;
    }
}

}  // namespace facetgrade::analysis
