#include "analysis/measures.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "model/geometry.hpp"
#include "model/parallel.hpp"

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

namespace {

// Running extremes as extremeVertex keeps them.
struct RunningExtremes {
    double minX = kExtremeStart, maxX = -kExtremeStart, minY = kExtremeStart, maxY = -kExtremeStart;
    OutlineExtremes at;

    void take(const Vec4& v) {
        if (v.x < minX) {
            minX = v.x;
            at.minX = v;
        }
        if (v.x > maxX) {
            maxX = v.x;
            at.maxX = v;
        }
        if (v.y < minY) {
            minY = v.y;
            at.minY = v;
        }
        if (v.y > maxY) {
            maxY = v.y;
            at.maxY = v;
        }
    }
};

}  // namespace

OutlineExtremes outlineExtremes(const std::vector<Facet>& facets, int threads) {
    std::vector<RunningExtremes> pieces(model::pieceCount(facets.size(), threads));
    model::forEachPiece(facets.size(), threads, [&](const model::Piece& piece) {
        RunningExtremes e;
        for (std::size_t i = piece.begin; i < piece.end; ++i)
            for (const Vec4& v : facets[i].vertices) e.take(v);
        pieces[piece.index] = e;
    });
    RunningExtremes all;
    for (const RunningExtremes& p : pieces) {
        // Each piece's extreme vertex, in piece order: the first of the list.
        if (p.minX < all.minX) {
            all.minX = p.minX;
            all.at.minX = p.at.minX;
        }
        if (p.maxX > all.maxX) {
            all.maxX = p.maxX;
            all.at.maxX = p.at.maxX;
        }
        if (p.minY < all.minY) {
            all.minY = p.minY;
            all.at.minY = p.at.minY;
        }
        if (p.maxY > all.maxY) {
            all.maxY = p.maxY;
            all.at.maxY = p.at.maxY;
        }
    }
    return all.at;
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

std::uint64_t coordinateBits(double d) {
    if (d == 0.0) d = 0.0;  // -0 and +0 are the same vertex
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

std::uint64_t vertexHash(const Vec4& v) {
    std::uint64_t h = coordinateBits(v.x);
    h = h * 0x9E3779B97F4A7C15ull ^ coordinateBits(v.y);
    h = h * 0x9E3779B97F4A7C15ull ^ coordinateBits(v.z);
    h ^= h >> 29;
    return h * 0xBF58476D1CE4E5B9ull;
}

// The distinct vertices seen so far, in the order first seen, found through
// an open-addressing table of their places in `list` (0: empty), kept at
// most half full.
class VertexSet {
public:
    explicit VertexSet(std::size_t most) {
        std::size_t slots = 16;
        while (slots < 2 * most) slots *= 2;
        table_.assign(slots, 0);
        mask_ = slots - 1;
        list.reserve(most);
    }

    // Appends v unless an equal vertex is in the list already; a vertex with
    // a NaN coordinate equals nothing and is always appended.
    void add(const Vec4& v) {
        if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) {
            list.push_back(v);
            return;
        }
        for (std::size_t at = vertexHash(v) & mask_;; at = (at + 1) & mask_) {
            const std::uint32_t place = table_[at];
            if (place == 0) {
                list.push_back(v);
                table_[at] = static_cast<std::uint32_t>(list.size());
                return;
            }
            const Vec4& known = list[place - 1];
            if (known.x == v.x && known.y == v.y && known.z == v.z) return;
        }
    }

    std::vector<Vec4> list;

private:
    std::vector<std::uint32_t> table_;
    std::size_t mask_ = 0;
};

}  // namespace

std::vector<Vec4> uniqueVertices(const std::vector<Facet>& facets, int threads) {
    // Two vertices are the same when x, y and z are exactly equal.  A vertex
    // with a NaN coordinate equals nothing, so each one is kept.
    //
    // With several pieces, each piece's distinct vertices are found on its
    // own, in the order first seen there; adding them piece by piece to the
    // whole list gives every vertex where the first piece holding it first
    // has it, which is the order of one pass over all the facets.
    const std::size_t pieces = model::pieceCount(facets.size(), threads);
    if (pieces == 1) {
        VertexSet all(3 * facets.size());
        for (const Facet& f : facets)
            for (const Vec4& v : f.vertices) all.add(v);
        return std::move(all.list);
    }
    std::vector<std::vector<Vec4>> local(pieces);
    model::forEachPiece(facets.size(), threads, [&](const model::Piece& piece) {
        VertexSet seen(3 * (piece.end - piece.begin));
        for (std::size_t i = piece.begin; i < piece.end; ++i)
            for (const Vec4& v : facets[i].vertices) seen.add(v);
        local[piece.index] = std::move(seen.list);
    });
    std::size_t most = 0;
    for (const std::vector<Vec4>& l : local) most += l.size();
    VertexSet all(most);
    for (std::vector<Vec4>& l : local) {
        for (const Vec4& v : l) all.add(v);
        std::vector<Vec4>().swap(l);
    }
    return std::move(all.list);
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
