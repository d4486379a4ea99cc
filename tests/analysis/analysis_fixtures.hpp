// Hand-built meshes for the stone-analysis tests: prisms and stepped stacks
// of a given outline, a simple eight-fold (or n-fold) round brilliant, and
// hand-filled plane groups.
#pragma once

#include <cmath>
#include <vector>

#include "analysis/grouping.hpp"
#include "facetgrade/types.hpp"
#include "model/geometry.hpp"

namespace facetgrade::analysis_fixtures {

using facetgrade::Facet;
using facetgrade::Vec4;

inline constexpr double kPi = 3.141592653589793;

inline Vec4 pt(double x, double y, double z) { return Vec4{x, y, z, 0.0}; }

// A facet with corners A, B, C and the library's own normal of them.
inline Facet tri(const Vec4& a, const Vec4& b, const Vec4& c) {
    Facet f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    f.normal = model::facetNormal(a, b, c);
    return f;
}

// A facet whose normal is given rather than computed.
inline Facet triWithNormal(const Vec4& a, const Vec4& b, const Vec4& c, const Vec4& n) {
    Facet f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    f.normal = n;
    return f;
}

// Outlines are lists of (x, y) points (z ignored), counter-clockwise seen
// from +z, convex.
using Outline = std::vector<Vec4>;

inline Outline regularPolygon(int n, double radius, double phaseDeg = 0.0) {
    Outline out;
    for (int i = 0; i < n; ++i) {
        const double a = (phaseDeg + 360.0 * i / n) * kPi / 180.0;
        out.push_back(pt(radius * std::cos(a), radius * std::sin(a), 0.0));
    }
    return out;
}

inline Outline rectangle(double lx, double ly) {
    return {pt(-lx / 2, -ly / 2, 0), pt(lx / 2, -ly / 2, 0), pt(lx / 2, ly / 2, 0), pt(-lx / 2, ly / 2, 0)};
}

// A rectangle lx by ly with 45-degree cut corners whose end edges (x = +-lx/2)
// span the middle endFraction of the width.
inline Outline cutCornerRectangle(double lx, double ly, double endFraction) {
    const double e = endFraction * ly / 2;  // half-length of an end edge
    const double c = ly / 2 - e;            // corner cut along x
    const double hx = lx / 2, hy = ly / 2;
    return {pt(hx - c, -hy, 0), pt(hx, -e, 0), pt(hx, e, 0),   pt(hx - c, hy, 0),
            pt(-hx + c, hy, 0), pt(-hx, e, 0), pt(-hx, -e, 0), pt(-hx + c, -hy, 0)};
}

// One ring of a stack: the outline scaled about the z axis, at height z.  A
// scale of 0 is a single apex point (allowed at the bottom or top only).
struct Level {
    double scale;
    double z;
};

// A closed stack of rings, levels from bottom to top; neighbouring rings are
// joined by planar trapezoids (two triangles each), the end rings are capped
// by fans unless they are apexes.  Every facet faces outward.
inline std::vector<Facet> stack(const Outline& outline, const std::vector<Level>& levels) {
    const std::size_t n = outline.size();
    auto ring = [&](const Level& l, std::size_t j) {
        const Vec4& p = outline[j % n];
        return pt(l.scale * p.x, l.scale * p.y, l.z);
    };
    std::vector<Facet> out;
    const Level& bottom = levels.front();
    if (bottom.scale > 0)
        for (std::size_t j = 1; j + 1 < n; ++j) out.push_back(tri(ring(bottom, 0), ring(bottom, j + 1), ring(bottom, j)));
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        const Level& lo = levels[i];
        const Level& hi = levels[i + 1];
        for (std::size_t j = 0; j < n; ++j) {
            if (lo.scale > 0) out.push_back(tri(ring(lo, j), ring(lo, j + 1), ring(hi, j + 1)));
            if (hi.scale > 0) out.push_back(tri(ring(lo, j), ring(hi, j + 1), ring(hi, j)));
        }
    }
    const Level& top = levels.back();
    if (top.scale > 0)
        for (std::size_t j = 1; j + 1 < n; ++j) out.push_back(tri(ring(top, 0), ring(top, j), ring(top, j + 1)));
    return out;
}

inline std::vector<Facet> prism(const Outline& outline, double z0, double z1) {
    return stack(outline, {{1.0, z0}, {1.0, z1}});
}

inline std::vector<Facet> box(double lx, double ly, double lz) { return prism(rectangle(lx, ly), -lz / 2, lz / 2); }

// A rectangular step cut lx by ly: girdle of height 0.1 at z = 0, two crown
// steps and a table, three pavilion steps down to a flat culet of 0.2 of the
// outline.
inline std::vector<Facet> stepCut(double lx, double ly) {
    return stack(rectangle(lx, ly),
                 {{0.2, -2.0}, {0.5, -1.2}, {0.8, -0.5}, {1.0, -0.05}, {1.0, 0.05}, {0.85, 0.35}, {0.65, 0.6}});
}

// Orders the corners so that the normal points away from the origin (for
// surfaces of a body that is star-shaped about the origin).
inline Facet outward(const Vec4& a, const Vec4& b, const Vec4& c) {
    Facet f = tri(a, b, c);
    const double mx = a.x + b.x + c.x, my = a.y + b.y + c.y, mz = a.z + b.z + c.z;
    if (f.normal.x * mx + f.normal.y * my + f.normal.z * mz < 0) f = tri(a, c, b);
    return f;
}

// A simple round brilliant with `folds` main facets on crown and pavilion,
// girdle centred at z = 0:
// - girdle: folds * perSector vertical facets, radius chosen so that the
//   face-up area is that of a circle of diameter `diameter`;
// - crown: bezels at crownAngle from the girdle up to the corners of a
//   folds-gon table of corner radius tableRadius, star facets between them
//   reaching half-way down, and fans of upper girdle facets below the stars;
// - pavilion: a narrow band of fill triangles below the girdle, then mains
//   at pavilionAngle down to a point (culetRadius 0) or a flat folds-gon culet.
// Bezels, table corners and pavilion mains face azimuths 180/folds + 360 k/folds.
struct Brilliant {
    int folds = 8;
    int perSector = 8;  // even
    double diameter = 6.4;
    double girdleHeight = 0.1;
    double bandHeight = 0.08;  // height of the pavilion fill band
    double ringFactor = 0.96;  // pavilion main ring corner radius / girdle radius
    double tableRadius = 1.8;
    double crownAngle = 34.0;
    double pavilionAngle = 41.0;
    double culetRadius = 0.0;

    int girdleSides() const { return folds * perSector; }
    double girdleRadius() const {
        const int n = girdleSides();
        return diameter / 2 * std::sqrt(kPi / (n / 2.0 * std::sin(2 * kPi / n)));
    }
    // Plane groups: table, bezels, stars, upper girdle facets, girdle,
    // pavilion fills, pavilion mains and the culet.
    int groupCount() const {
        return 1 + folds + folds + folds * perSector + girdleSides() + folds * (perSector + 1) + folds +
               (culetRadius > 0 ? 1 : 0);
    }
    double apexDepth() const {  // z of the culet
        const double cosHalf = std::cos(kPi / folds);
        const double rq = ringFactor * girdleRadius();
        return -girdleHeight / 2 - bandHeight - (rq - culetRadius) * cosHalf * std::tan(pavilionAngle * kPi / 180);
    }

    std::vector<Facet> build() const {
        const int n = girdleSides();
        const int half = perSector / 2;
        const double r = girdleRadius();
        const double gh = girdleHeight / 2;
        const double cosHalf = std::cos(kPi / folds);
        const double tanCrown = std::tan(crownAngle * kPi / 180);
        const double zt = gh + (r - tableRadius) * tanCrown;
        const double zs = gh + 0.5 * (zt - gh);
        const double rs = (r - (zs - gh) / tanCrown) / cosHalf;  // star points lie on two bezel planes
        const double rq = ringFactor * r;
        const double zp = -gh - bandHeight;
        const double zc = apexDepth();
        auto at = [](double radius, double deg, double z) {
            const double a = deg * kPi / 180;
            return pt(radius * std::cos(a), radius * std::sin(a), z);
        };
        auto girdle = [&](int j, double z) { return at(r, 360.0 * (((j % n) + n) % n) / n, z); };
        auto corner = [&](double radius, int k, double z) { return at(radius, 360.0 * (k % folds) / folds, z); };
        auto mainCorner = [&](double radius, int k, double z) {
            return at(radius, 180.0 / folds + 360.0 * (k % folds) / folds, z);
        };

        std::vector<Facet> out;
        for (int k = 1; k + 1 < folds; ++k)
            out.push_back(
                outward(mainCorner(tableRadius, 0, zt), mainCorner(tableRadius, k, zt), mainCorner(tableRadius, k + 1, zt)));
        for (int k = 0; k < folds; ++k) {
            const Vec4 t0 = mainCorner(tableRadius, k, zt), t1 = mainCorner(tableRadius, k + 1, zt);
            const Vec4 s0 = corner(rs, k, zs), s1 = corner(rs, k + 1, zs);
            const Vec4 b = girdle(k * perSector + half, gh);
            out.push_back(outward(b, s1, t0));  // bezel
            out.push_back(outward(b, t0, s0));
            out.push_back(outward(t0, s1, t1));  // star
            for (int j = k * perSector - half; j < k * perSector + half; ++j)  // upper girdle facets
                out.push_back(outward(s0, girdle(j, gh), girdle(j + 1, gh)));
        }
        for (int j = 0; j < n; ++j) {
            out.push_back(outward(girdle(j, -gh), girdle(j + 1, -gh), girdle(j + 1, gh)));
            out.push_back(outward(girdle(j, -gh), girdle(j + 1, gh), girdle(j, gh)));
        }
        for (int k = 0; k < folds; ++k) {
            const Vec4 p0 = corner(rq, k, zp), p1 = corner(rq, k + 1, zp);
            const int j0 = k * perSector;
            for (int j = j0; j < j0 + half; ++j) out.push_back(outward(p0, girdle(j + 1, -gh), girdle(j, -gh)));
            for (int j = j0 + half; j < j0 + perSector; ++j) out.push_back(outward(p1, girdle(j + 1, -gh), girdle(j, -gh)));
            out.push_back(outward(p0, p1, girdle(j0 + half, -gh)));
            if (culetRadius > 0) {
                const Vec4 c0 = corner(culetRadius, k, zc), c1 = corner(culetRadius, k + 1, zc);
                out.push_back(outward(c0, c1, p1));
                out.push_back(outward(c0, p1, p0));
            } else {
                out.push_back(outward(pt(0, 0, zc), p1, p0));
            }
        }
        if (culetRadius > 0)
            for (int k = 1; k + 1 < folds; ++k)
                out.push_back(outward(corner(culetRadius, 0, zc), corner(culetRadius, k + 1, zc),
                                      corner(culetRadius, k, zc)));
        return out;
    }
};

// A plane group filled by hand: orientation from the normal, members as given.
inline analysis::PlaneGroup groupOf(const Vec4& normal, std::vector<Facet> members = {}) {
    analysis::PlaneGroup g;
    g.normal = normal;
    g.azimuth = model::azimuthDeg(normal);
    g.inclination = model::inclinationDeg(normal);
    g.memberCount = static_cast<std::int32_t>(members.size());
    g.members = std::move(members);
    return g;
}

// The horizontal unit vector at an azimuth, tilted up by nz.
inline Vec4 normalAt(double azimuthDeg, double nz) {
    const double h = std::sqrt(1 - nz * nz);
    const double a = azimuthDeg * kPi / 180;
    return pt(h * std::cos(a), h * std::sin(a), nz);
}

}  // namespace facetgrade::analysis_fixtures
