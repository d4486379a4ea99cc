#include "analysis/mesh_planes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "model/geometry.hpp"

namespace facetgrade::analysis {

namespace {

const double kCoplanarCos = std::cos(0.05 * model::kDegToRad);

bool finite(const Vec4& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Corner ids by the bits of the coordinates: an open-addressing table
// (linear probing, at most half full) of ids into the corner list.
class CornerIds {
public:
    explicit CornerIds(std::size_t most) {
        std::size_t slots = 16;
        while (slots < 2 * most) slots *= 2;
        slots_.assign(slots, kEmpty);
        mask_ = slots - 1;
    }

    // The id of the corner with these bits; a new one (`next`) when none has them.
    std::uint32_t idOf(const std::array<std::uint64_t, 3>& key, std::uint32_t next, bool& added) {
        std::uint64_t h = key[0] * 0x9E3779B97F4A7C15ull ^ key[1];
        h = h * 0x9E3779B97F4A7C15ull ^ key[2];
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        for (std::size_t at = static_cast<std::size_t>(h ^ (h >> 32)) & mask_;; at = (at + 1) & mask_) {
            const std::uint32_t id = slots_[at];
            if (id == kEmpty) {
                slots_[at] = next;
                keys_.push_back(key);
                added = true;
                return next;
            }
            if (keys_[id] == key) {
                added = false;
                return id;
            }
        }
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    std::vector<std::uint32_t> slots_;
    std::vector<std::array<std::uint64_t, 3>> keys_;  // by id
    std::size_t mask_ = 0;
};

std::uint32_t findRoot(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

MeshSurface buildSurface(const std::vector<Facet>& facets) {
    MeshSurface s;
    const std::size_t n = facets.size();
    s.corners.resize(n);
    s.normals.resize(n);
    s.areas.resize(n);
    s.degenerate.resize(n);
    // Corners are the same when their bits are (NaN compares with nothing).
    CornerIds ids(3 * n);
    auto bits = [](double value) {
        if (value == 0.0) value = 0.0;  // -0 is the same corner as +0
        std::uint64_t b;
        std::memcpy(&b, &value, sizeof b);
        return b;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Facet& f = facets[i];
        for (int k = 0; k < 3; ++k) {
            const Vec4& v = f.vertices[k];
            bool added = false;
            const std::uint32_t id =
                ids.idOf({bits(v.x), bits(v.y), bits(v.z)}, static_cast<std::uint32_t>(s.vertices.size()), added);
            if (added) s.vertices.push_back(Vec4{v.x, v.y, v.z, 0.0});
            s.corners[i][std::size_t(k)] = id;
        }
        const Vec4 c = model::cross3(model::sub3(f.vertices[2], f.vertices[1]), model::sub3(f.vertices[0], f.vertices[1]));
        const double len = model::length3(c);
        s.areas[i] = 0.5 * len;
        const bool ok = finite(f.vertices[0]) && finite(f.vertices[1]) && finite(f.vertices[2]) && len > 0 &&
                        std::isfinite(len);
        s.degenerate[i] = !ok;
        s.normals[i] = ok ? Vec4{c.x / len, c.y / len, c.z / len, 0.0} : Vec4{};
    }
    // Every side of every facet, sorted by its edge.
    struct Side {
        std::uint32_t a, b, facet;
        bool forward;
    };
    std::vector<Side> sides;
    sides.reserve(3 * n);
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t p = s.corners[i][std::size_t(k)], q = s.corners[i][std::size_t((k + 1) % 3)];
            if (p == q) continue;
            sides.push_back(Side{std::min(p, q), std::max(p, q), static_cast<std::uint32_t>(i), p < q});
        }
    // Sorted by (a, b, facet): the sides come in facet order, so two stable
    // counting passes, by b and then by a, order them.  (Sides equal in all
    // three, a facet with a corner twice, count alike in either order.)
    {
        std::vector<Side> by(sides.size());
        std::vector<std::size_t> start(s.vertices.size() + 1);
        auto pass = [&](auto vertexOf, std::vector<Side>& from, std::vector<Side>& to) {
            std::fill(start.begin(), start.end(), 0);
            for (const Side& d : from) ++start[vertexOf(d) + 1];
            for (std::size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
            for (const Side& d : from) to[start[vertexOf(d)]++] = d;
        };
        pass([](const Side& d) { return std::size_t(d.b); }, sides, by);
        pass([](const Side& d) { return std::size_t(d.a); }, by, sides);
    }
    s.edgeFacets.reserve(sides.size());
    for (std::size_t i = 0; i < sides.size();) {
        MeshEdge e;
        e.a = sides[i].a;
        e.b = sides[i].b;
        e.firstUse = static_cast<std::uint32_t>(s.edgeFacets.size());
        std::size_t j = i;
        for (; j < sides.size() && sides[j].a == e.a && sides[j].b == e.b; ++j) {
            (sides[j].forward ? e.forward : e.backward) += 1;
            s.edgeFacets.push_back(sides[j].facet);
        }
        s.edges.push_back(e);
        i = j;
    }
    return s;
}

std::vector<MeshPlane> findPlanes(const MeshSurface& s) {
    const std::size_t n = s.corners.size();
    std::vector<std::uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    for (const MeshEdge& e : s.edges) {
        if (e.forward + e.backward != 2) continue;
        const std::uint32_t f = s.edgeFacets[e.firstUse], g = s.edgeFacets[e.firstUse + 1];
        if (s.degenerate[f] || s.degenerate[g]) continue;
        if (model::dot3(s.normals[f], s.normals[g]) < kCoplanarCos) continue;
        const std::uint32_t rf = findRoot(parent, f), rg = findRoot(parent, g);
        if (rf != rg) parent[std::max(rf, rg)] = std::min(rf, rg);
    }
    std::vector<std::int64_t> planeOf(n, -1);
    std::vector<MeshPlane> planes;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (s.degenerate[i]) continue;
        const std::uint32_t r = findRoot(parent, i);
        if (planeOf[r] < 0) {
            planeOf[r] = static_cast<std::int64_t>(planes.size());
            planes.emplace_back();
        }
        MeshPlane& p = planes[static_cast<std::size_t>(planeOf[r])];
        p.facets.push_back(i);
        p.area += s.areas[i];
        p.normal.x += s.normals[i].x * s.areas[i];
        p.normal.y += s.normals[i].y * s.areas[i];
        p.normal.z += s.normals[i].z * s.areas[i];
    }
    for (MeshPlane& p : planes) {
        const double len = model::length3(p.normal);
        if (len > 0) p.normal = Vec4{p.normal.x / len, p.normal.y / len, p.normal.z / len, 0.0};
    }
    return planes;
}

}  // namespace facetgrade::analysis
