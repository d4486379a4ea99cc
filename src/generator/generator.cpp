#include "generator/generator.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "model/geometry.hpp"

namespace facetgrade::generate {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrtHalf = 0.70710678118654752440;

double rad(double degrees) { return degrees * (kPi / 180.0); }

struct V3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(V3 a) { return std::sqrt(dot(a, a)); }
V3 unit(V3 a) { return a * (1.0 / norm(a)); }
V3 polar(double radius, double azimuthDeg, double z) {
    return {radius * std::cos(rad(azimuthDeg)), radius * std::sin(rad(azimuthDeg)), z};
}
Vec4 toVec4(V3 a) { return Vec4{a.x, a.y, a.z, 0.0}; }

[[noreturn]] void reject(const std::string& why) { throw std::invalid_argument(why); }

std::string num(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3g", value);
    return buffer;
}

// The half-space n.p <= d; n is a unit vector pointing out of the stone.
struct Plane {
    V3 n;
    double d = 0.0;
    const char* role = "";
};

struct PlaneSet {
    std::vector<Plane> planes;

    void add(V3 normal, V3 point, const char* role) {
        const V3 n = unit(normal);
        planes.push_back(Plane{n, dot(n, point), role});
    }
    // The plane through the horizontal lines {p.u = s0, z = z0} and
    // {p.u = s1, z = z1} (u a horizontal unit vector, s1 <= s0): the facet
    // profile seen in the vertical section along u.
    void addProfile(V3 u, double s0, double z0, double s1, double z1, const char* role) {
        const double ds = s0 - s1;  // >= 0: the facet moves inwards
        const double dz = z1 - z0;  // > 0 on the crown, < 0 on the pavilion
        const double nz = dz > 0 ? ds : -ds;
        add(V3{u.x * std::fabs(dz), u.y * std::fabs(dz), nz}, V3{u.x * s0, u.y * s0, z0}, role);
    }
    void addVertical(V3 u, double s, const char* role) { add(u, u * s, role); }
};

// ---- the convex polyhedron of a set of half-spaces ---------------------------

struct Polyhedron {
    std::vector<V3> vertices;
    struct Face {
        V3 normal;
        std::vector<std::size_t> loop;
    };
    std::vector<Face> faces;
};

// Keeps the part of the convex polygon poly with n.p <= d.
void clipPolygon(std::vector<V3>& poly, const Plane& plane) {
    std::vector<V3> out;
    out.reserve(poly.size() + 1);
    const std::size_t m = poly.size();
    for (std::size_t k = 0; k < m; ++k) {
        const V3 a = poly[k];
        const V3 b = poly[(k + 1) % m];
        const double da = dot(plane.n, a) - plane.d;
        const double db = dot(plane.n, b) - plane.d;
        if (da <= 0) out.push_back(a);
        if ((da <= 0) != (db <= 0)) out.push_back(a + (b - a) * (da / (da - db)));
    }
    poly.swap(out);
}

// Every plane must give one facet of the stone; extent is the size of the
// stone (it sets the starting polygons and the welding tolerance).
Polyhedron intersectHalfSpaces(const std::vector<Plane>& planes, double extent) {
    const double big = 8.0 * extent;
    const double weld = 1e-9 * extent;
    Polyhedron out;
    std::vector<std::vector<V3>> polygons(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const V3 n = planes[i].n;
        V3 axis{1, 0, 0};
        if (std::fabs(n.y) < std::fabs(n.x) && std::fabs(n.y) <= std::fabs(n.z)) axis = V3{0, 1, 0};
        else if (std::fabs(n.z) < std::fabs(n.x) && std::fabs(n.z) < std::fabs(n.y)) axis = V3{0, 0, 1};
        const V3 u = unit(cross(n, axis));
        const V3 v = cross(n, u);  // u x v = n: counter-clockwise seen from outside
        const V3 o = n * planes[i].d;
        std::vector<V3> poly{o - u * big - v * big, o + u * big - v * big, o + u * big + v * big,
                             o - u * big + v * big};
        for (std::size_t j = 0; j < planes.size() && !poly.empty(); ++j)
            if (j != i) clipPolygon(poly, planes[j]);
        polygons[i] = std::move(poly);
    }

    auto weldPoint = [&](V3 p) {
        for (std::size_t k = 0; k < out.vertices.size(); ++k)
            if (norm(out.vertices[k] - p) <= weld) return k;
        out.vertices.push_back(p);
        return out.vertices.size() - 1;
    };
    for (std::size_t i = 0; i < planes.size(); ++i) {
        std::vector<std::size_t> loop;
        for (const V3& p : polygons[i]) {
            const std::size_t k = weldPoint(p);
            if (loop.empty() || loop.back() != k) loop.push_back(k);
        }
        while (loop.size() > 1 && loop.front() == loop.back()) loop.pop_back();
        if (loop.size() < 3)
            reject(std::string("these proportions leave no room for the ") + planes[i].role + " facets");
        out.faces.push_back(Polyhedron::Face{planes[i].n, std::move(loop)});
    }

    // A closed surface: every directed edge once, and its reverse once.
    std::map<std::pair<std::size_t, std::size_t>, int> edges;
    double shortest = std::numeric_limits<double>::infinity();
    for (const Polyhedron::Face& f : out.faces) {
        for (std::size_t k = 0; k < f.loop.size(); ++k) {
            const std::size_t a = f.loop[k], b = f.loop[(k + 1) % f.loop.size()];
            if (a == b || ++edges[{a, b}] > 1)
                reject("these proportions do not give a well-formed stone (a facet folds back on itself)");
            shortest = std::min(shortest, norm(out.vertices[a] - out.vertices[b]));
        }
    }
    for (const auto& [edge, count] : edges)
        if (!edges.count({edge.second, edge.first}))
            reject("these proportions do not give a well-formed stone (an edge without a neighbour)");
    if (shortest < 1e-6 * extent)
        reject("these proportions give a facet edge of " + num(shortest) + " mm, too short to keep");
    return out;
}

// ---- triangulation ------------------------------------------------------------

double smallestAngle(V3 a, V3 b, V3 c) {
    auto angle = [](V3 p, V3 q, V3 r) {  // at p
        const V3 u = q - p, v = r - p;
        return std::atan2(norm(cross(u, v)), dot(u, v));
    };
    return std::min({angle(a, b, c), angle(b, c, a), angle(c, a, b)});
}

// The triangulation of a convex polygon that makes the smallest angle as
// large as possible; every triangle keeps the polygon's orientation.
std::vector<std::array<std::size_t, 3>> triangulate(const std::vector<std::size_t>& loop,
                                                     const std::vector<V3>& vertices) {
    const std::size_t k = loop.size();
    std::vector<std::array<std::size_t, 3>> out;
    if (k == 3) {
        out.push_back({loop[0], loop[1], loop[2]});
        return out;
    }
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> best(k * k, inf);
    std::vector<std::size_t> split(k * k, 0);
    auto at = [k](std::size_t i, std::size_t j) { return i * k + j; };
    for (std::size_t span = 2; span < k; ++span) {
        for (std::size_t i = 0; i + span < k; ++i) {
            const std::size_t j = i + span;
            double value = -1.0;
            for (std::size_t m = i + 1; m < j; ++m) {
                const double q = std::min(
                    {best[at(i, m)], best[at(m, j)],
                     smallestAngle(vertices[loop[i]], vertices[loop[m]], vertices[loop[j]])});
                if (q > value) {
                    value = q;
                    split[at(i, j)] = m;
                }
            }
            best[at(i, j)] = value;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> pending{{0, k - 1}};
    while (!pending.empty()) {
        const auto [i, j] = pending.back();
        pending.pop_back();
        if (j - i < 2) continue;
        const std::size_t m = split[at(i, j)];
        out.push_back({loop[i], loop[m], loop[j]});
        pending.push_back({i, m});
        pending.push_back({m, j});
    }
    return out;
}

// ---- the shapes ----------------------------------------------------------------

struct Frame {
    double width = 0.0;   // y extent
    double halfW = 0.0;   // b
    double halfL = 0.0;   // a
    double corner = 0.0;  // c
    double zTop = 0.0;    // girdle top
    double zBottom = 0.0; // girdle bottom
};

Frame frameOf(const StoneParams& p, bool straight) {
    Frame f;
    f.width = p.size;
    f.halfW = p.size / 2;
    f.halfL = straight ? p.ratio * p.size / 2 : p.size / 2;
    f.corner = straight ? p.cornerPct / 100 * p.size : 0.0;
    f.zTop = p.girdlePct / 100 * p.size / 2;
    f.zBottom = -f.zTop;
    return f;
}

// Height of the crown (top) or pavilion (bottom) surface over (x, y).
double surfaceHeight(const std::vector<Plane>& planes, double x, double y, bool top) {
    double z = top ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    for (const Plane& q : planes) {
        if (top && q.n.z > 1e-12) z = std::min(z, (q.d - q.n.x * x - q.n.y * y) / q.n.z);
        if (!top && q.n.z < -1e-12) z = std::max(z, (q.d - q.n.x * x - q.n.y * y) / q.n.z);
    }
    return z;
}

// ---- the round brilliant (and the oval, stretched from it) ----------------------

// Where the crown's facets meet: the table's octagon and the star tips.
struct RoundCrownLayout {
    double rFlat = 0.0;    // table, across its flats (half)
    double rCorner = 0.0;  // table, across its corners (half)
    double zTable = 0.0;
    double rStar = 0.0;    // star tips, from the axis
    double zStar = 0.0;
};


double roundCos225() { return std::cos(rad(22.5)); }

// Half the equivalent diameter: the radius of the circle with the area of
// the girdle polygon (segments sides around the circle of radius R).
double equivalentRadius(const StoneParams& p, double R) {
    const double n = p.girdleSegments;
    return R * std::sqrt(n * std::tan(kPi / n) / kPi);
}

RoundCrownLayout roundCrownLayout(const StoneParams& p, const Frame& f) {
    const double R = f.halfW;
    const double c225 = roundCos225();
    const double tanC = std::tan(rad(p.crownAngle));
    RoundCrownLayout c;
    double largest;  // the largest table, in the convention's terms
    if (p.convention == Convention::AcrossFlats) {
        c.rFlat = p.tablePct / 100 * R;
        c.rCorner = c.rFlat / c225;
        largest = 99.9 * c225;
    } else {
        c.rCorner = p.tablePct / 100 * equivalentRadius(p, R);
        c.rFlat = c.rCorner * c225;
        largest = 99.9 * R / equivalentRadius(p, R);
    }
    if (c.rCorner >= R * (1 - 1e-3))
        reject("a " + num(p.tablePct) + " % table is too large: its corners would reach the girdle (at most " +
               num(largest) + " %)");
    c.zTable = f.zTop + (R - c.rCorner) * tanC;
    // Star tips: on the mains, starPct of the way from table edge to girdle.
    c.rStar = c.rFlat + p.starPct / 100 * (R - c.rFlat);
    if (c.rStar * c225 <= c.rCorner * (1 + 1e-3)) {
        const double least = (c.rCorner * (1 + 1e-3) / c225 - c.rFlat) / (R - c.rFlat) * 100;
        reject("a " + num(p.starPct) + " % star length is too short for a " + num(p.tablePct) +
               " % table: the star tips would rise above the table (use more than " + num(least) + " %)");
    }
    c.zStar = c.zTable - (c.rStar * c225 - c.rCorner) * tanC;
    return c;
}

// The plane through the girdle points at azimuths alpha and beta (both at
// height z) and a tip, its normal pointing up (up = true) or down.
void addHalf(PlaneSet& set, double R, double alpha, double beta, double z, V3 tip, bool up, const char* role) {
    const V3 g = polar(R, alpha, z), h = polar(R, beta, z);
    V3 n = cross(h - g, tip - g);
    if (up ? n.z < 0 : n.z > 0) n = n * -1.0;
    set.add(n, g, role);
}

// Table, 8 crown mains, 8 stars and 16 upper halves.
void addRoundCrown(const StoneParams& p, const Frame& f, const RoundCrownLayout& c, PlaneSet& set) {
    const double R = f.halfW;
    const double sinC = std::sin(rad(p.crownAngle)), cosC = std::cos(rad(p.crownAngle));
    set.add(V3{0, 0, 1}, V3{0, 0, c.zTable}, "table");
    for (int j = 0; j < 8; ++j) {
        const double alpha = 45.0 * j;
        set.add(V3{sinC * std::cos(rad(alpha)), sinC * std::sin(rad(alpha)), cosC}, polar(R, alpha, f.zTop),
                "crown main");
    }
    const double tanS = (c.zTable - c.zStar) / (c.rStar - c.rFlat);
    const double sinS = tanS / std::sqrt(1 + tanS * tanS), cosS = 1 / std::sqrt(1 + tanS * tanS);
    for (int j = 0; j < 8; ++j) {
        const double beta = 45.0 * j + 22.5;
        set.add(V3{sinS * std::cos(rad(beta)), sinS * std::sin(rad(beta)), cosS}, polar(c.rFlat, beta, c.zTable),
                "star");
    }
    // Upper halves: from the star tip down to the girdle, level with the
    // point where the main touches the girdle.
    for (int j = 0; j < 8; ++j) {
        for (int side : {-1, 1}) {
            const double alpha = 45.0 * j, beta = alpha + 22.5 * side;
            addHalf(set, R, alpha, beta, f.zTop, polar(c.rStar, beta, c.zStar), true, "upper half");
        }
    }
}

void addRoundGirdle(const StoneParams& p, const Frame& f, PlaneSet& set) {
    for (int k = 0; k < p.girdleSegments; ++k) {
        const double phi = 360.0 * k / p.girdleSegments;
        set.addVertical(V3{std::cos(rad(phi)), std::sin(rad(phi)), 0}, f.halfW, "girdle");
    }
}

// 8 pavilion mains, 16 lower halves and the culet facet, if any.
void addRoundPavilion(const StoneParams& p, const Frame& f, PlaneSet& set) {
    const double R = f.halfW;
    const double c225 = roundCos225();
    const double tanP = std::tan(rad(p.pavilionAngle));
    const double sinP = std::sin(rad(p.pavilionAngle)), cosP = std::cos(rad(p.pavilionAngle));
    for (int j = 0; j < 8; ++j) {
        const double alpha = 45.0 * j;
        set.add(V3{sinP * std::cos(rad(alpha)), sinP * std::sin(rad(alpha)), -cosP}, polar(R, alpha, f.zBottom),
                "pavilion main");
    }
    // Lower halves: from the girdle down to lowerHalfPct of the way to the culet.
    const double rLower = R * (1 - p.lowerHalfPct / 100);
    const double zLower = f.zBottom - (R - rLower * c225) * tanP;
    for (int j = 0; j < 8; ++j) {
        for (int side : {-1, 1}) {
            const double alpha = 45.0 * j, beta = alpha + 22.5 * side;
            addHalf(set, R, alpha, beta, f.zBottom, polar(rLower, beta, zLower), false, "lower half");
        }
    }
    if (p.culetPct > 0) {
        // rCulet: half the culet octagon across its flats.
        const double rCulet = p.convention == Convention::AcrossFlats
                                  ? p.culetPct / 100 * R
                                  : p.culetPct / 100 * equivalentRadius(p, R) * c225;
        if (rCulet / c225 >= rLower * (1 - 1e-3))
            reject("a " + num(p.culetPct) + " % culet reaches the tips of " + num(p.lowerHalfPct) +
                   " % lower halves");
        set.add(V3{0, 0, -1}, V3{0, 0, f.zBottom - (R - rCulet) * tanP}, "culet");
    }
}

// The halves cut into the girdle under their middles: it must survive.
void checkRoundGirdle(const StoneParams& p, const Frame& f, const PlaneSet& set) {
    const int segments = p.girdleSegments;
    const double R = f.halfW;
    double thinnest = std::numeric_limits<double>::infinity();
    const double rEdge = R / std::cos(kPi / segments);
    for (int k = 0; k < segments; ++k) {
        for (const auto& [radius, phi] : {std::pair{R, 360.0 * k / segments},
                                          std::pair{rEdge, 360.0 * (k + 0.5) / segments}}) {
            const V3 q = polar(radius, phi, 0);
            thinnest = std::min(thinnest, surfaceHeight(set.planes, q.x, q.y, true) -
                                              surfaceHeight(set.planes, q.x, q.y, false));
        }
    }
    const double least = 1e-3 * f.width;
    if (thinnest < least)
        reject("a " + num(p.girdlePct) + " % girdle is too thin: the halves would cut through it (use more than " +
               num((2 * f.zTop - thinnest + least) / f.width * 100) + " %)");
}

// The planes in the order table, crown mains, stars, upper halves, girdle,
// pavilion mains, lower halves, culet.
void buildRound(const StoneParams& p, PlaneSet& set) {
    const Frame f = frameOf(p, false);
    const RoundCrownLayout crown = roundCrownLayout(p, f);
    addRoundCrown(p, f, crown, set);
    addRoundGirdle(p, f, set);
    addRoundPavilion(p, f, set);
    checkRoundGirdle(p, f, set);
}

// Horizontal directions of the straight-sided outlines: the two sides along
// x, the two along y and the four 45-degree corners.
enum class Side { X, Y, Corner };
struct Direction {
    V3 u;
    Side side;
};
std::vector<Direction> outlineDirections(bool corners) {
    std::vector<Direction> out{{V3{1, 0, 0}, Side::X}, {V3{0, 1, 0}, Side::Y}, {V3{-1, 0, 0}, Side::X},
                               {V3{0, -1, 0}, Side::Y}};
    if (corners) {
        for (double sx : {1.0, -1.0})
            for (double sy : {1.0, -1.0}) out.push_back({V3{sx * kSqrtHalf, sy * kSqrtHalf, 0}, Side::Corner});
    }
    return out;
}

// The outline inset by d on every side, its corner legs shrinking with the
// width: the support value of one direction.
double ringSupport(const Frame& f, double d, Side side) {
    const double a = f.halfL - d, b = f.halfW - d;
    const double c = f.corner * b / f.halfW;
    switch (side) {
    case Side::X: return a;
    case Side::Y: return b;
    case Side::Corner: return (a + b - c) * kSqrtHalf;
    }
    return 0.0;
}

void addGirdle(const Frame& f, PlaneSet& set) {
    for (const Direction& dir : outlineDirections(f.corner > 0))
        set.addVertical(dir.u, ringSupport(f, 0.0, dir.side), "girdle");
}

// Step crown: steps of equal horizontal width from girdle to table, the one
// at the girdle at crownAngle, each further one crownStepDrop shallower.
void addStepCrown(const StoneParams& p, const Frame& f, PlaneSet& set) {
    const double inset = f.halfW * (1 - p.tablePct / 100);
    const double w = inset / p.crownSteps;
    double z = f.zTop;
    for (int k = 0; k < p.crownSteps; ++k) {
        const double z1 = z + w * std::tan(rad(p.crownAngle - k * p.crownStepDrop));
        for (const Direction& dir : outlineDirections(f.corner > 0))
            set.addProfile(dir.u, ringSupport(f, k * w, dir.side), z, ringSupport(f, (k + 1) * w, dir.side), z1,
                           "crown step");
        z = z1;
    }
    set.add(V3{0, 0, 1}, V3{0, 0, z}, "table");
}

// Half the y extent of a step pavilion's culet facet.  The measurement
// takes a culet across its widest diagonal when the outline is square
// (length / width up to 1.05) and across y otherwise; Convention::Measured
// follows it, AcrossFlats always takes the y extent.
double stepCuletHalfWidth(const StoneParams& p, const Frame& f) {
    const double target = p.culetPct / 100 * f.width;
    if (p.convention == Convention::AcrossFlats || p.ratio > 1.05) return target / 2;
    // The culet is the outline inset to y support sy: x support sx, corner
    // legs c; its widest diagonal joins opposite corners of the octagon.
    auto diagonal = [&](double sy) {
        const double sx = f.halfL - f.halfW + sy, c = f.corner * sy / f.halfW;
        return 2 * std::max(std::sqrt(sx * sx + (sy - c) * (sy - c)), std::sqrt((sx - c) * (sx - c) + sy * sy));
    };
    if (diagonal(0.0) >= target)
        reject("a " + num(p.culetPct) + " % culet is shorter than the keel of this outline (use more than " +
               num(diagonal(0.0) / f.width * 100) + " %, or a length / width of 1)");
    double lo = 0.0, hi = f.halfW;
    for (int it = 0; it < 100; ++it) {
        const double mid = (lo + hi) / 2;
        (diagonal(mid) < target ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// Step pavilion: steps of equal horizontal width from girdle to keel.
void addStepPavilion(const StoneParams& p, const Frame& f, PlaneSet& set) {
    const double w = f.halfW / p.pavilionSteps;
    double z = f.zBottom, zPrevious = z;
    for (int k = 0; k < p.pavilionSteps; ++k) {
        const double z1 = z - w * std::tan(rad(p.pavilionAngle - k * p.pavilionStepDrop));
        for (const Direction& dir : outlineDirections(f.corner > 0))
            set.addProfile(dir.u, ringSupport(f, k * w, dir.side), z, ringSupport(f, (k + 1) * w, dir.side), z1,
                           "pavilion step");
        zPrevious = z;
        z = z1;
    }
    if (p.culetPct > 0) {
        const double half = stepCuletHalfWidth(p, f);
        if (half >= w * (1 - 1e-3))
            reject("a " + num(p.culetPct) + " % culet is wider than the last pavilion step");
        set.add(V3{0, 0, -1}, V3{0, 0, z + half / w * (zPrevious - z)}, "culet");
    }
}

// Tier angles (degrees) of equal horizontal width run/n that together drop
// by `drop` over `run`, neighbouring tiers `spread` degrees apart, the
// steepest at the top.
std::vector<double> tierAngles(int n, double run, double drop, double spread) {
    std::vector<double> angles(static_cast<std::size_t>(n));
    const double half = spread * (n - 1) / 2;
    auto fill = [&](double mid) {
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            angles[static_cast<std::size_t>(i)] = mid + half - spread * i;
            total += run / n * std::tan(rad(angles[static_cast<std::size_t>(i)]));
        }
        return total;
    };
    double lo = half, hi = 90.0 - half;
    if (!(lo < hi)) reject("the side facets' angle spread is too wide");
    for (int it = 0; it < 200; ++it) {
        const double mid = (lo + hi) / 2;
        (fill(mid) < drop ? lo : hi) = mid;
    }
    fill((lo + hi) / 2);
    if (angles.back() <= 0.5) reject("the side facets' angle spread is too wide for these proportions");
    return angles;
}

// Brilliant (chevron) pavilion: four corner mains from the girdle corners to
// a pointed culet, and on every side pavilionSteps side facets stacked from
// the girdle edge to a tip on the line where two mains meet.
void addChevronPavilion(const StoneParams& p, const Frame& f, PlaneSet& set) {
    const double h0 = (f.halfL + f.halfW - f.corner) * kSqrtHalf;
    const double zCulet = f.zBottom - h0 * std::tan(rad(p.pavilionAngle));
    // Height of the main-main edge above the point at distance r from the axis.
    auto mainHeight = [&](double r) { return zCulet + r * kSqrtHalf / h0 * (f.zBottom - zCulet); };

    for (const Direction& dir : outlineDirections(true))
        if (dir.side == Side::Corner) set.addProfile(dir.u, h0, f.zBottom, 0.0, zCulet, "pavilion main");

    for (const Direction& dir : outlineDirections(false)) {
        const double s0 = dir.side == Side::X ? f.halfL : f.halfW;
        const double sTip = s0 * (1 - p.lowerHalfPct / 100);
        const double zTip = mainHeight(sTip);
        const double run = s0 - sTip;
        const std::vector<double> angles = tierAngles(p.pavilionSteps, run, f.zBottom - zTip, p.pavilionStepDrop);
        double s = s0, z = f.zBottom;
        for (int i = 0; i < p.pavilionSteps; ++i) {
            const bool last = i + 1 == p.pavilionSteps;
            const double s1 = last ? sTip : s - run / p.pavilionSteps;
            const double z1 = last ? zTip : z - run / p.pavilionSteps * std::tan(rad(angles[std::size_t(i)]));
            set.addProfile(dir.u, s, z, s1, z1, "pavilion side");
            s = s1;
            z = z1;
        }
    }
    if (p.culetPct > 0) {
        const double half = p.culetPct / 100 * f.width / 2;
        if (half >= f.halfW * (1 - p.lowerHalfPct / 100) * (1 - 1e-3))
            reject("a " + num(p.culetPct) + " % culet reaches the tips of the pavilion side facets");
        set.add(V3{0, 0, -1}, V3{0, 0, mainHeight(half)}, "culet");
    }
}

// ---- the cushion: a brilliant on a rounded-square outline --------------------------
//
// The outline is the squircle |x/a|^3 + |y/b|^3 = 1 (a dense convex
// polygon).  Positions on it are fractions of the perimeter from the +x
// axis, so that the facets spread evenly whatever the ratio.  The planes:
// - the table, and 8 crown mains at the crown angle through the outline's
//   tangents at the girdle top, running the same horizontal distance in to
//   the table all round (the table's share of the way in from the nearest
//   main's tangent);
// - 8 stars through two neighbouring table corners and a star tip on the
//   ridge of the two mains, starPct of the way down from table to girdle (in
//   height); 16 upper halves from a star tip to the girdle points of a main
//   and of the half's own position;
// - girdleSegments vertical planes tangent to the outline;
// - 8 pavilion mains at the pavilion angle and 16 lower halves reaching
//   lowerHalfPct of the way down to the depth where the shallowest mains
//   meet the axis.

// The outline as a dense convex polygon, counter-clockwise, and the points
// where rays from the centre meet it.
struct Outline {
    std::vector<V3> polygon;
    double a = 0.0, b = 0.0;  // the squircle's half-length and half-width

    // The squircle's outward normal at (or next to) the point p.
    V3 normalAt(V3 p) const {
        return unit(V3{p.x * std::fabs(p.x) / (a * a * a), p.y * std::fabs(p.y) / (b * b * b), 0});
    }

    struct Hit {
        V3 point;
        V3 normal;  // of the polygon's edge there, horizontal, unit
    };
    Hit at(double azimuthDeg) const {
        const V3 d = polar(1.0, azimuthDeg, 0.0);
        const std::size_t n = polygon.size();
        for (std::size_t k = 0; k < n; ++k) {
            const V3 q = polygon[k], r = polygon[(k + 1) % n];
            const double cq = q.x * d.y - q.y * d.x, cr = r.x * d.y - r.y * d.x;
            if (cq >= 0 && cr < 0) {
                const double t = cq / (cq - cr);
                const V3 e = r - q;
                return Hit{q + e * t, normalAt(q + e * t)};
            }
        }
        return Hit{polygon[0], normalAt(polygon[0])};
    }

    // The point a fraction t of the perimeter on (counter-clockwise) from
    // where the ray at azimuth startDeg meets the outline.
    Hit along(double startDeg, double t) const {
        const V3 d = polar(1.0, startDeg, 0.0);
        const std::size_t n = polygon.size();
        std::size_t k0 = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const V3 q = polygon[k], r = polygon[(k + 1) % n];
            if (q.x * d.y - q.y * d.x >= 0 && r.x * d.y - r.y * d.x < 0) k0 = k;
        }
        double perimeter = 0.0;
        for (std::size_t k = 0; k < n; ++k) perimeter += norm(polygon[(k + 1) % n] - polygon[k]);
        const Hit start = at(startDeg);
        double left = t * perimeter;
        V3 from = start.point;
        for (std::size_t i = 0; i <= n; ++i) {
            const std::size_t k = (k0 + i) % n;
            const V3 to = polygon[(k + 1) % n];
            const double length = norm(to - from);
            if (left <= length || i == n) {
                const double u = length > 0 ? std::min(1.0, left / length) : 0.0;
                return Hit{from + (to - from) * u, normalAt(from + (to - from) * u)};
            }
            left -= length;
            from = to;
        }
        return start;
    }
};

Outline cushionOutline(const StoneParams& p) {
    const double a = p.ratio * p.size / 2, b = p.size / 2;
    constexpr int kSamples = 720;
    constexpr double kExponent = 2.0 / 3.0;  // |x/a|^3 + |y/b|^3 = 1
    Outline o;
    o.a = a;
    o.b = b;
    for (int i = 0; i < kSamples; ++i) {
        const double t = 2 * kPi * i / kSamples, c = std::cos(t), s = std::sin(t);
        o.polygon.push_back(V3{a * std::copysign(std::pow(std::fabs(c), kExponent), c),
                               b * std::copysign(std::pow(std::fabs(s), kExponent), s), 0});
    }
    return o;
}

// The point at height z on the line where two planes meet.
V3 ridgePoint(const Plane& a, const Plane& b, double z) {
    const double ra = a.d - a.n.z * z, rb = b.d - b.n.z * z;
    const double det = a.n.x * b.n.y - a.n.y * b.n.x;
    return V3{(ra * b.n.y - rb * a.n.y) / det, (a.n.x * rb - b.n.x * ra) / det, z};
}

Plane planeThrough(V3 p0, V3 p1, V3 p2, bool up) {
    V3 n = unit(cross(p1 - p0, p2 - p0));
    if (up ? n.z < 0 : n.z > 0) n = n * -1.0;
    return Plane{n, dot(n, p0), ""};
}

void buildCushion(const StoneParams& p, PlaneSet& set) {
    const Frame f = frameOf(p, false);
    const Outline o = cushionOutline(p);
    constexpr int m = 8;
    const double a0 = 0.0, step = 360.0 / m;
    // Positions on the outline are fractions of its perimeter from the first
    // main, so that the facets are spread evenly however long the outline.
    auto mainAz = [&](int j) { return step * j; };
    auto hitAt = [&](double position) {
        const double t = position / 360.0;
        return o.along(a0, t - std::floor(t));
    };
    auto girdlePoint = [&](double az, double z) { return hitAt(az).point + V3{0, 0, z}; };
    // A main: its plane holds the outline's tangent at the girdle top (crown)
    // or bottom (pavilion) at its position.
    auto mainPlane = [&](double az, double angle, bool crown) {
        const Outline::Hit hit = hitAt(az);
        const double s = std::sin(rad(angle)), c = std::cos(rad(angle));
        const V3 n{s * hit.normal.x, s * hit.normal.y, crown ? c : -c};
        return Plane{n, dot(n, hit.point + V3{0, 0, crown ? f.zTop : f.zBottom}), ""};
    };

    // Crown: the mains run in by `run` from the girdle to the table, the
    // table's share of the way in from the nearest main's tangent.
    double nearest = std::numeric_limits<double>::infinity();
    for (int j = 0; j < m; ++j) nearest = std::min(nearest, dot(hitAt(mainAz(j)).point, hitAt(mainAz(j)).normal));
    const double run = nearest * (1 - p.tablePct / 100);
    const double zTable = f.zTop + run * std::tan(rad(p.crownAngle));
    set.add(V3{0, 0, 1}, V3{0, 0, zTable}, "table");
    std::vector<Plane> crownMains, pavilionMains;
    for (int j = 0; j < m; ++j) {
        crownMains.push_back(mainPlane(mainAz(j), p.crownAngle, true));
        set.add(crownMains.back().n, girdlePoint(mainAz(j), f.zTop), "crown main");
    }
    auto tableCorner = [&](int j) {
        return girdlePoint(mainAz(j), zTable) - hitAt(mainAz(j)).normal * run;
    };
    const double zStar = zTable - p.starPct / 100 * (zTable - f.zTop);
    std::vector<V3> starTips;
    for (int j = 0; j < m; ++j) {
        const V3 tip = ridgePoint(crownMains[std::size_t(j)], crownMains[std::size_t((j + 1) % m)], zStar);
        starTips.push_back(tip);
        const Plane star = planeThrough(tableCorner(j), tableCorner((j + 1) % m), tip, true);
        set.add(star.n, tableCorner(j), "star");
    }
    for (int j = 0; j < m; ++j) {
        for (int side : {-1, 1}) {
            const double beta = mainAz(j) + step / 2 * side;
            const V3 tip = starTips[std::size_t(side > 0 ? j : (j + m - 1) % m)];
            const V3 g = girdlePoint(mainAz(j), f.zTop);
            set.add(planeThrough(g, girdlePoint(beta, f.zTop), tip, true).n, g, "upper half");
        }
    }
    // Girdle: tangent planes at evenly spaced azimuths; a straight stretch
    // of the outline gives one plane, not several of the same.
    V3 previous{0, 0, 0};
    for (int k = 0; k < p.girdleSegments; ++k) {
        const Outline::Hit hit = hitAt(360.0 * k / p.girdleSegments);
        if (k > 0 && norm(hit.normal - previous) < 1e-9) continue;
        set.add(hit.normal, hit.point, "girdle");
        previous = hit.normal;
    }
    // Pavilion: the lower halves reach lowerHalfPct of the way down to the
    // deepest point, where the shallowest mains meet.
    double deepest = 0.0;
    for (int j = 0; j < m; ++j) {
        pavilionMains.push_back(mainPlane(mainAz(j), p.pavilionAngle, false));
        set.add(pavilionMains.back().n, girdlePoint(mainAz(j), f.zBottom), "pavilion main");
        const Outline::Hit hit = hitAt(mainAz(j));
        const double reach = dot(hit.point, hit.normal) * std::tan(rad(p.pavilionAngle));
        deepest = j == 0 ? reach : std::min(deepest, reach);
    }
    const double zLower = f.zBottom - p.lowerHalfPct / 100 * deepest;
    for (int j = 0; j < m; ++j) {
        for (int side : {-1, 1}) {
            const double beta = mainAz(j) + step / 2 * side;
            const int k = side > 0 ? (j + 1) % m : (j + m - 1) % m;
            const V3 tip = ridgePoint(pavilionMains[std::size_t(j)], pavilionMains[std::size_t(k)], zLower);
            const V3 g = girdlePoint(mainAz(j), f.zBottom);
            set.add(planeThrough(g, girdlePoint(beta, f.zBottom), tip, false).n, g, "lower half");
        }
    }
}

// ---- brilliants on a drawn outline: marquise, pear, heart, trillion ------------------
//
// The outline is drawn counter-clockwise from circular arcs and straight
// sides that meet tangentially or at points (the tips).  Stations on it
// carry the mains: a station on a smooth stretch takes the outline's
// tangent there, a station at a tip the bisector of the two sides.  The
// planes:
// - the table, and a crown main at every station at the crown angle,
//   running the same horizontal distance in from the girdle to the table all
//   round (set so that the table's y extent is tablePct of the width); the
//   table's corners are where the mains touch it.  A point's main runs
//   further in (kTipTableReach) and so comes out shallower;
// - a star between neighbouring stations, through their table corners and
//   a tip on the ridge of the two mains starPct of the way down from table to
//   girdle (in height); two upper halves per stretch, from a station's
//   girdle point and the stretch's middle on the girdle up to the star tip;
// - vertical girdle planes tangent to the outline, their normals evenly
//   spread (the `segments` of a full turn);
// - a pavilion main at every station, all of them meeting at the pointed
//   culet: the mains across the width at the pavilion angle, the others at
//   the angles that reach the culet (the point mains come out shallower);
//   two lower halves per stretch down to lowerHalfPct of the pavilion depth.
// A stretch that is one straight side carries no halves: planes through the
// same straight girdle edge would coincide with its main.
// The heart is built as its half on the +y side of the axis, with the
// mirror plane y = 0 closing it; joinMirrorHalves adds the mirror image and
// drops the plane, leaving the cleft as a valley between the two lobes.

struct OutlinePiece {
    bool straight = false;
    V3 centre;                    // arc
    double radius = 0.0;
    double from = 0.0, to = 0.0;  // arc: angles in radians, to > from; side: 0 to 1
    V3 a, b;                      // side: from a to b

    V3 pointAt(double t) const {
        if (straight) return a + (b - a) * t;
        return centre + V3{radius * std::cos(t), radius * std::sin(t), 0};
    }
    V3 normalAt(double t) const {
        if (straight) return unit(V3{b.y - a.y, a.x - b.x, 0});
        return V3{std::cos(t), std::sin(t), 0};
    }
};

OutlinePiece arcPiece(V3 centre, double radius, double from, double to) {
    OutlinePiece p;
    p.centre = centre;
    p.radius = radius;
    p.from = from;
    p.to = to;
    return p;
}

// The side from a to b bulging outward by sagitta (0: straight).
OutlinePiece sidePiece(V3 a, V3 b, double sagitta) {
    OutlinePiece p;
    if (sagitta <= 0) {
        p.straight = true;
        p.a = a;
        p.b = b;
        p.to = 1.0;
        return p;
    }
    const double chord = norm(b - a);
    const double radius = (chord * chord / 4 + sagitta * sagitta) / (2 * sagitta);
    const V3 out = unit(V3{b.y - a.y, a.x - b.x, 0});
    const V3 centre = (a + b) * 0.5 - out * (radius - sagitta);
    const double from = std::atan2(a.y - centre.y, a.x - centre.x);
    double to = std::atan2(b.y - centre.y, b.x - centre.x);
    while (to <= from) to += 2 * kPi;
    return arcPiece(centre, radius, from, to);
}

struct StationPlace {
    std::size_t piece;
    double t;          // on the piece; a tip: the piece's end
    bool tip = false;  // the normal bisects the piece's end and the next piece's start
};

struct Station {
    V3 p;                // on the girdle, z = 0
    V3 n;                // horizontal, unit, outward
    double s = 0.0;      // arc length along the girdle from its start
    double reach = 1.0;  // a tip: 1 / sin of half its angle, where the moved-in sides meet per unit of run
    bool tip = false;
};

struct DrawnOutline {
    std::vector<V3> points;   // the girdle's tangent points in order
    std::vector<V3> normals;  // their outward normals
    std::vector<double> arc;  // arc length at each point (the polyline through them)
    std::vector<Station> stations;
    bool closed = true;       // false: the heart's half, open from tip to cleft
    std::size_t widthStation = 0;  // its pavilion main takes the pavilion angle
    V3 culet;                 // x, y of the culet point

    double perimeter() const {
        return arc.back() + (closed ? norm(points.front() - points.back()) : 0.0);
    }
    // The point on the polyline at arc length s (wrapping round a closed one).
    V3 pointAlong(double s) const {
        if (closed) s = std::fmod(s, perimeter());
        const std::size_t n = points.size();
        for (std::size_t k = 0; k + 1 < n + (closed ? 1 : 0); ++k) {
            const double s0 = arc[k], s1 = k + 1 < n ? arc[k + 1] : perimeter();
            if (s <= s1 && s1 > s0) {
                const V3 q = points[(k + 1) % n];
                return points[k] + (q - points[k]) * ((s - s0) / (s1 - s0));
            }
        }
        return points.back();
    }
    std::size_t stretches() const { return closed ? stations.size() : stations.size() - 1; }
    std::size_t after(std::size_t j) const { return (j + 1) % stations.size(); }
    // The girdle point halfway (by arc length) between station j and the next.
    V3 middle(std::size_t j) const {
        const double s0 = stations[j].s;
        double s1 = stations[after(j)].s;
        if (s1 <= s0) s1 += perimeter();
        return pointAlong((s0 + s1) / 2);
    }
};

// Samples the pieces with normals evenly spread (at most stepRad apart),
// breaking every arc at the stations and where its normal is along x or y
// (so that the outline's extremes are girdle planes of their own).
DrawnOutline drawOutline(const std::vector<OutlinePiece>& pieces, const std::vector<StationPlace>& places,
                         double stepRad, bool closed) {
    DrawnOutline o;
    o.closed = closed;
    o.stations.resize(places.size());
    // A tangent point; a station on a smooth stretch takes the point it sits at.
    auto emit = [&](std::size_t i, double t) {
        const V3 p = pieces[i].pointAt(t), n = pieces[i].normalAt(t);
        o.arc.push_back(o.points.empty() ? 0.0 : o.arc.back() + norm(p - o.points.back()));
        o.points.push_back(p);
        o.normals.push_back(n);
        for (std::size_t j = 0; j < places.size(); ++j)
            if (places[j].piece == i && places[j].t == t && !places[j].tip)
                o.stations[j] = Station{p, n, o.arc.back(), 1.0, false};
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const OutlinePiece& piece = pieces[i];
        std::vector<double> breaks{piece.from, piece.to};
        for (const StationPlace& s : places)
            if (s.piece == i) breaks.push_back(s.t);
        if (!piece.straight) {
            for (double q = std::ceil(piece.from / (kPi / 2)) * (kPi / 2); q < piece.to; q += kPi / 2)
                breaks.push_back(q);
        }
        std::sort(breaks.begin(), breaks.end());
        breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
        for (std::size_t b = 0; b + 1 < breaks.size(); ++b) {
            const double t0 = breaks[b], t1 = breaks[b + 1];
            const int n = piece.straight ? 1 : std::max(1, static_cast<int>(std::ceil((t1 - t0) / stepRad - 1e-9)));
            for (int k = 0; k < n; ++k) emit(i, k == 0 ? t0 : t0 + (t1 - t0) * k / n);
        }
        emit(i, piece.to);
        // A tip at the piece's end: the bisector of the two sides' normals.
        for (std::size_t j = 0; j < places.size(); ++j) {
            if (places[j].piece != i || !places[j].tip) continue;
            const OutlinePiece& next = pieces[(i + 1) % pieces.size()];
            const V3 n = unit(piece.normalAt(piece.to) + next.normalAt(next.from));
            o.stations[j] = Station{o.points.back(), n, o.arc.back(), 1.0 / dot(n, piece.normalAt(piece.to)), true};
        }
    }
    return o;
}

// Moves the outline so that its box is centred on the axis (x only for a
// half), scaled first to the width when asked.
void fitOutline(DrawnOutline& o, double width, bool scale) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const V3& q : o.points) {
        lo[0] = std::min(lo[0], q.x);
        hi[0] = std::max(hi[0], q.x);
        lo[1] = std::min(lo[1], q.y);
        hi[1] = std::max(hi[1], q.y);
    }
    const double k = scale ? width / (hi[1] - lo[1]) : 1.0;
    const V3 shift{-(lo[0] + hi[0]) / 2, o.closed ? -(lo[1] + hi[1]) / 2 : 0.0, 0.0};
    auto move = [&](V3& q) { q = scale ? (q + shift) * k : q + shift; };
    for (V3& q : o.points) move(q);
    for (Station& s : o.stations) {
        move(s.p);
        s.s *= k;
    }
    for (double& s : o.arc) s *= k;
    move(o.culet);
}

// The marquise: two arcs through the tips (+-a, 0) and (0, +-b).
DrawnOutline marquiseOutline(const StoneParams& p, double stepRad) {
    const double a = p.ratio * p.size / 2, b = p.size / 2;
    const double c = (a * a - b * b) / (2 * b), R = b + c;
    const double tipAngle = std::atan2(c, a);  // of the tip seen from the upper arc's centre
    const std::vector<OutlinePiece> pieces{arcPiece(V3{0, -c, 0}, R, tipAngle, kPi - tipAngle),
                                           arcPiece(V3{0, c, 0}, R, kPi + tipAngle, 2 * kPi - tipAngle)};
    const double shoulder = (tipAngle + kPi / 2) / 2;
    const std::vector<StationPlace> places{
        {1, 2 * kPi - tipAngle, true}, {0, shoulder},         {0, kPi / 2},           {0, kPi - shoulder},
        {0, kPi - tipAngle, true},     {1, kPi + shoulder},   {1, 3 * kPi / 2},       {1, 2 * kPi - shoulder}};
    DrawnOutline o = drawOutline(pieces, places, stepRad, true);
    o.widthStation = 2;
    o.culet = V3{0, 0, 0};
    return o;
}

// The pear: a half circle of radius b at the round end (-x) and two arcs
// tangent to it at (xc, +-b) that meet in the tip on +x.
DrawnOutline pearOutline(const StoneParams& p, double stepRad) {
    const double b = p.size / 2, d = p.ratio * p.size - b;  // from the widest line to the tip
    const double R = (d * d + b * b) / (2 * b);
    const double tipAngle = std::atan2(R - b, d);  // of the tip seen from the upper arc's centre
    const std::vector<OutlinePiece> pieces{arcPiece(V3{0, b - R, 0}, R, tipAngle, kPi / 2),
                                           arcPiece(V3{0, 0, 0}, b, kPi / 2, 3 * kPi / 2),
                                           arcPiece(V3{0, R - b, 0}, R, 3 * kPi / 2, 2 * kPi - tipAngle)};
    const double shoulder = (tipAngle + kPi / 2) / 2;
    const std::vector<StationPlace> places{{2, 2 * kPi - tipAngle, true}, {0, shoulder},
                                         {1, kPi / 2},                  {1, 3 * kPi / 4},
                                         {1, kPi},                      {1, 5 * kPi / 4},
                                         {1, 3 * kPi / 2},              {2, 2 * kPi - shoulder}};
    DrawnOutline o = drawOutline(pieces, places, stepRad, true);
    o.widthStation = 2;
    o.culet = V3{0, 0, 0};  // under the widest line
    return o;
}

// The heart's half on +y: a lobe (radius r about (0, 0.6 r)) from the cleft
// on the axis round its back to its top, and an arc tangent to it there
// down to the tip on the axis.
constexpr double kHeartLobeRise = 0.6;  // the lobe's centre above the axis, in lobe radii

double heartLobeRadius(const StoneParams& p) { return p.size / (2 * (1 + kHeartLobeRise)); }

DrawnOutline heartOutline(const StoneParams& p, double stepRad) {
    const double r = heartLobeRadius(p), yl = kHeartLobeRise * r, top = yl + r;
    const double d = p.ratio * p.size - r;  // from the lobe centres to the tip
    const double R = (d * d + top * top) / (2 * top);
    const double tipAngle = std::atan2(R - top, d);
    const double cleftAngle = kPi + std::atan2(yl, std::sqrt(r * r - yl * yl));
    const std::vector<OutlinePiece> pieces{arcPiece(V3{0, top - R, 0}, R, tipAngle, kPi / 2),
                                           arcPiece(V3{0, yl, 0}, r, kPi / 2, cleftAngle)};
    const double lobeStep = (cleftAngle - kPi / 2) / 3;
    const std::vector<StationPlace> places{{0, tipAngle},
                                         {0, (tipAngle + kPi / 2) / 2},
                                         {1, kPi / 2},
                                         {1, kPi / 2 + lobeStep},
                                         {1, kPi / 2 + 2 * lobeStep},
                                         {1, cleftAngle}};
    DrawnOutline o = drawOutline(pieces, places, stepRad, false);
    // The tip lies on the axis: its bisector is +x, the other side being
    // the mirror image of the first arc.
    Station& tip = o.stations[0];
    tip.reach = 1.0 / tip.n.x;
    tip.n = V3{1, 0, 0};
    tip.tip = true;
    o.widthStation = 2;
    // The culet under the middle of the length.
    o.culet = V3{(d - r) / 2, 0, 0};
    return o;
}

// The trillion: the triangle of corners (-L/2, 0), (L/2, 0), (0, H) with
// L / H the ratio, each side bulging outward by curvePct of its length.
DrawnOutline trillionOutline(const StoneParams& p, double stepRad) {
    const double H = 1.0, L = p.ratio * H;
    const V3 c0{-L / 2, 0, 0}, c1{L / 2, 0, 0}, c2{0, H, 0};
    const double k = p.curvePct / 100;
    const std::vector<OutlinePiece> pieces{sidePiece(c0, c1, k * norm(c1 - c0)), sidePiece(c1, c2, k * norm(c2 - c1)),
                                           sidePiece(c2, c0, k * norm(c0 - c2))};
    std::vector<StationPlace> places;
    for (std::size_t i = 0; i < 3; ++i) {
        const OutlinePiece& q = pieces[i];
        places.push_back({i, (q.from + q.to) / 2});
        places.push_back({i, q.to, true});
    }
    DrawnOutline o = drawOutline(pieces, places, stepRad, true);
    o.widthStation = 0;  // the middle of the side along x
    // The culet over the corner triangle's incentre.
    const double a0 = norm(c2 - c1), a1 = norm(c0 - c2), a2 = norm(c1 - c0);
    o.culet = (c0 * a0 + c1 * a1 + c2 * a2) * (1.0 / (a0 + a1 + a2));
    fitOutline(o, p.size, true);
    return o;
}

DrawnOutline outlineFor(const StoneParams& p) {
    const double step = 2 * kPi / p.girdleSegments;
    DrawnOutline o;
    switch (p.shape) {
    case Shape::Marquise: o = marquiseOutline(p, step); break;
    case Shape::Pear: o = pearOutline(p, step); break;
    case Shape::Heart: o = heartOutline(p, step); break;
    default: o = trillionOutline(p, step); return o;
    }
    fitOutline(o, p.size, false);
    return o;
}

// The halves cut into the girdle between the stations: it must survive,
// at the tangent points and at the corners between neighbouring girdle
// planes.
void checkDrawnGirdle(const StoneParams& p, const DrawnOutline& o, const PlaneSet& set) {
    std::vector<V3> probes = o.points;
    const std::size_t n = o.points.size();
    for (std::size_t k = 0; k + 1 < n + (o.closed ? 1 : 0); ++k) {
        const V3 a = o.points[k], b = o.points[(k + 1) % n], na = o.normals[k], nb = o.normals[(k + 1) % n];
        const double det = na.x * nb.y - na.y * nb.x;
        if (std::fabs(det) < 1e-12) continue;
        const double da = dot(na, a), db = dot(nb, b);
        probes.push_back(V3{(da * nb.y - db * na.y) / det, (na.x * db - nb.x * da) / det, 0});
    }
    double thinnest = std::numeric_limits<double>::infinity();
    for (const V3& q : probes)
        thinnest = std::min(thinnest, surfaceHeight(set.planes, q.x, q.y, true) -
                                          surfaceHeight(set.planes, q.x, q.y, false));
    const double least = 1e-3 * p.size;
    const double girdle = p.girdlePct / 100 * p.size;
    const double needed = (girdle - thinnest + least) / p.size * 100;
    if (thinnest < least && !(needed < 50))
        reject("the halves by the points would cut through any girdle: a smaller table, shorter halves or stars, "
               "or less curved sides");
    if (thinnest < least)
        reject("a " + num(p.girdlePct) + " % girdle is too thin: the halves would cut through it (use more than " +
               num(needed) + " %)");
}

// How much further in than the girdle's point the table's point lies at a
// tip: 1 would put it where the table's sides, the girdle's sides moved in,
// meet; a little more keeps the point main's table corner clear of its
// neighbours' planes, which a straight side would otherwise fold into.
constexpr double kTipTableReach = 1.2;

void buildOnOutline(const StoneParams& p, PlaneSet& set) {
    const DrawnOutline o = outlineFor(p);
    const Frame f = frameOf(p, false);
    const std::size_t m = o.stations.size();
    const double W = p.size;
    auto at = [](V3 q, double z) { return V3{q.x, q.y, z}; };
    auto reachOf = [&](std::size_t j) { return o.stations[j].tip ? kTipTableReach * o.stations[j].reach : 1.0; };

    // The run from girdle to table that gives the table its width.
    auto corner = [&](std::size_t j, double run, double z) {
        return at(o.stations[j].p - o.stations[j].n * (run * reachOf(j)), z);
    };
    auto tableWidth = [&](double run) {
        double lo = 1e300, hi = -1e300;
        for (std::size_t j = 0; j < m; ++j) {
            const double y = corner(j, run, 0).y;
            lo = std::min(lo, o.closed ? y : -std::fabs(y));
            hi = std::max(hi, o.closed ? y : std::fabs(y));
        }
        return hi - lo;
    };
    // The width shrinks as the run grows until the corners cross: search
    // up to the narrowest table.
    const double target = p.tablePct / 100 * W;
    double lo = 0.0, hi = 0.0;
    for (int k = 1; k <= 500; ++k) {
        const double r = W / 2 * k / 500;
        if (tableWidth(r) < tableWidth(hi)) hi = r;
    }
    if (tableWidth(hi) > target)
        reject("a " + num(p.tablePct) + " % table is too small for this outline (at least " +
               num(tableWidth(hi) / W * 100) + " %)");
    for (int it = 0; it < 200; ++it) {
        const double mid = (lo + hi) / 2;
        (tableWidth(mid) > target ? lo : hi) = mid;
    }
    const double run = (lo + hi) / 2;
    const double rise = run * std::tan(rad(p.crownAngle));
    const double zTable = f.zTop + rise;

    // Crown.
    set.add(V3{0, 0, 1}, V3{0, 0, zTable}, "table");
    std::vector<Plane> crownMains;
    for (std::size_t j = 0; j < m; ++j) {
        const Station& st = o.stations[j];
        const double angle = std::atan2(rise, run * reachOf(j));
        const V3 n{std::sin(angle) * st.n.x, std::sin(angle) * st.n.y, std::cos(angle)};
        crownMains.push_back(Plane{n, dot(n, at(st.p, f.zTop)), ""});
        set.add(n, at(st.p, f.zTop), "crown main");
    }
    const double zStar = zTable - p.starPct / 100 * rise;
    std::vector<V3> starTips;
    for (std::size_t j = 0; j < o.stretches(); ++j) {
        const std::size_t k = o.after(j);
        const V3 tip = ridgePoint(crownMains[j], crownMains[k], zStar);
        starTips.push_back(tip);
        set.add(planeThrough(corner(j, run, zTable), corner(k, run, zTable), tip, true).n, corner(j, run, zTable),
                "star");
    }
    // A stretch that is one straight side has no halves.
    std::vector<bool> straight(o.stretches());
    for (std::size_t j = 0; j < o.stretches(); ++j) {
        const V3 a = o.stations[j].p, b = o.stations[o.after(j)].p, mid = o.middle(j);
        straight[j] = std::fabs(cross(b - a, mid - a).z) < 1e-12 * W * W;
    }
    auto addHalves = [&](double z, const std::vector<V3>& tips, bool up, const char* role) {
        for (std::size_t j = 0; j < o.stretches(); ++j) {
            if (straight[j]) continue;
            const V3 mid = at(o.middle(j), z);
            for (std::size_t k : {j, o.after(j)}) {
                const V3 g = at(o.stations[k].p, z);
                set.add(planeThrough(g, mid, tips[j], up).n, g, role);
            }
        }
    };
    addHalves(f.zTop, starTips, true, "upper half");

    // Girdle: one vertical plane per tangent point, a straight side one.
    for (std::size_t k = 0; k < o.points.size(); ++k) {
        const bool same = (k > 0 && norm(o.normals[k] - o.normals[k - 1]) < 1e-9) ||
                          (o.closed && k + 1 == o.points.size() && norm(o.normals[k] - o.normals[0]) < 1e-9);
        if (!same) set.add(o.normals[k], o.points[k], "girdle");
    }

    // Pavilion: every main reaches the culet, the one across the width at
    // the pavilion angle.  Between two straight sides the sides' mains would
    // meet in the ridge from the point to the culet, leaving a point main no
    // room: there the point main runs from the point through the places
    // where the sides' mains reach lowerHalfPct of the depth (on their own
    // lines to the culet), and the point mains meet in the culet instead,
    // a little higher.
    const Station& across = o.stations[o.widthStation];
    const double depth = dot(across.n, across.p - o.culet) * std::tan(rad(p.pavilionAngle));
    const V3 culet = at(o.culet, f.zBottom - depth);
    const double zLower = f.zBottom - p.lowerHalfPct / 100 * depth;
    std::vector<Plane> pavilionMains;
    for (std::size_t j = 0; j < m; ++j) {
        const Station& st = o.stations[j];
        const double reach = dot(st.n, st.p - o.culet);
        if (!(reach > 1e-3 * W)) reject("the culet lies outside the outline");
        const double angle = std::atan2(depth, reach);
        const V3 n{std::sin(angle) * st.n.x, std::sin(angle) * st.n.y, -std::cos(angle)};
        pavilionMains.push_back(Plane{n, dot(n, culet), ""});
    }
    auto sideApex = [&](std::size_t j) {
        const Station& st = o.stations[j];
        return at(o.culet + st.n * ((1 - p.lowerHalfPct / 100) * dot(st.n, st.p - o.culet)), zLower);
    };
    for (std::size_t j = 0; j < m; ++j) {
        const Station& st = o.stations[j];
        const std::size_t before = (j + m - 1) % m;
        if (st.tip && o.closed && straight[j] && straight[before])
            set.add(planeThrough(at(st.p, f.zBottom), sideApex(o.after(j)), sideApex(before), false).n,
                    at(st.p, f.zBottom), "pavilion main");
        else
            set.add(pavilionMains[j].n, culet, "pavilion main");
    }
    std::vector<V3> lowerTips;
    for (std::size_t j = 0; j < o.stretches(); ++j)
        lowerTips.push_back(straight[j] ? V3{} : ridgePoint(pavilionMains[j], pavilionMains[o.after(j)], zLower));
    addHalves(f.zBottom, lowerTips, false, "lower half");

    checkDrawnGirdle(p, o, set);
    if (!o.closed) set.add(V3{0, -1, 0}, V3{0, 0, 0}, "mirror");
}

// The heart: the half built on +y (its last plane the mirror y = 0) and its
// mirror image, joined where the mirror plane was.  Corners on the mirror
// are shared by both halves; every other corner and facet is mirrored, the
// facets' corner order reversed so that they still face outward.
void joinMirrorHalves(Polyhedron& poly) {
    const Polyhedron::Face cut = poly.faces.back();
    poly.faces.pop_back();
    const std::size_t n = poly.vertices.size();
    std::vector<bool> onMirror(n, false);
    for (std::size_t k : cut.loop) {
        onMirror[k] = true;
        poly.vertices[k].y = 0.0;
    }
    std::vector<std::size_t> image(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (onMirror[k]) {
            image[k] = k;
        } else {
            image[k] = poly.vertices.size();
            poly.vertices.push_back(V3{poly.vertices[k].x, -poly.vertices[k].y, poly.vertices[k].z});
        }
    }
    const std::size_t faces = poly.faces.size();
    for (std::size_t i = 0; i < faces; ++i) {
        const Polyhedron::Face& f = poly.faces[i];
        Polyhedron::Face g;
        g.normal = V3{f.normal.x, -f.normal.y, f.normal.z};
        for (auto it = f.loop.rbegin(); it != f.loop.rend(); ++it) g.loop.push_back(image[*it]);
        poly.faces.push_back(std::move(g));
    }
}

// The lengths over widths each drawn outline takes.
struct RatioRange {
    double low, high;
};
RatioRange drawnRatioRange(Shape s) {
    switch (s) {
    case Shape::Marquise: return {1.4, 3.0};
    case Shape::Pear: return {1.2, 2.5};
    case Shape::Heart: return {0.9, 1.5};
    default: return {0.9, 1.5};  // the trillion's corner triangle
    }
}

bool isStraight(Shape s) {
    return s == Shape::Princess || s == Shape::Emerald || s == Shape::Asscher || s == Shape::Radiant;
}

std::vector<Plane> planesFor(const StoneParams& p) {
    PlaneSet set;
    const Frame f = frameOf(p, isStraight(p.shape));
    switch (p.shape) {
    case Shape::Round:
    case Shape::Oval: buildRound(p, set); break;
    case Shape::Princess:
    case Shape::Radiant:
        addStepCrown(p, f, set);
        addGirdle(f, set);
        addChevronPavilion(p, f, set);
        break;
    case Shape::Emerald:
    case Shape::Asscher:
        addStepCrown(p, f, set);
        addGirdle(f, set);
        addStepPavilion(p, f, set);
        break;
    case Shape::Cushion: buildCushion(p, set); break;
    case Shape::Marquise:
    case Shape::Pear:
    case Shape::Heart:
    case Shape::Trillion: buildOnOutline(p, set); break;
    }
    return set.planes;
}

// Same order and arithmetic as model::transformFacets; normals turn with the
// 3x3 part so that they stay the facet planes' exact unit normals.
void applyTransform(const model::Transform& m, std::vector<Facet>& facets) {
    auto map = [&m](Vec4& p, bool point) {
        const double x = p.x, y = p.y, z = p.z;
        p.x = m[0] * x + m[3] * y + m[6] * z + (point ? m[9] : 0.0);
        p.y = m[1] * x + m[4] * y + m[7] * z + (point ? m[10] : 0.0);
        p.z = m[2] * x + m[5] * y + m[8] * z + (point ? m[11] : 0.0);
    };
    for (Facet& f : facets) {
        for (Vec4& v : f.vertices) map(v, true);
        map(f.normal, false);
    }
}

void place(const StoneParams& p, std::vector<Facet>& facets) {
    using model::kDegToRad;
    if (p.upsideDown) {
        // A half turn about y, exact: (x, y, z) -> (-x, y, -z).
        for (Facet& f : facets) {
            for (Vec4* v : {&f.vertices[0], &f.vertices[1], &f.vertices[2], &f.normal}) {
                v->x = -v->x;
                v->z = -v->z;
            }
        }
    }
    if (p.tilt != 0.0) {
        const double t = p.tilt * kDegToRad, c = std::cos(t), s = std::sin(t);
        applyTransform({1, 0, 0, 0, c, -s, 0, s, c, 0, 0, 0}, facets);
    }
    if (p.rotation != 0.0) {
        const double t = p.rotation * kDegToRad, c = std::cos(t), s = std::sin(t);
        applyTransform({c, s, 0, -s, c, 0, 0, 0, 1, 0, 0, 0}, facets);
    }
    if (p.offset.x != 0.0 || p.offset.y != 0.0 || p.offset.z != 0.0)
        applyTransform({1, 0, 0, 0, 1, 0, 0, 0, 1, p.offset.x, p.offset.y, p.offset.z}, facets);
}

bool inOpenRange(double v, double lo, double hi) { return std::isfinite(v) && v > lo && v < hi; }

const char* const kShapeNames[] = {"round",   "oval",     "princess", "emerald", "asscher", "radiant",
                                   "cushion", "marquise", "pear",     "heart",   "trillion"};
constexpr int kShapeCount = static_cast<int>(std::size(kShapeNames));

}  // namespace

std::vector<std::string> shapeNames() {
    return std::vector<std::string>(std::begin(kShapeNames), std::end(kShapeNames));
}

std::string shapeName(Shape shape) { return kShapeNames[static_cast<int>(shape)]; }

bool shapeFromName(const std::string& name, Shape& shape) {
    for (int i = 0; i < kShapeCount; ++i) {
        if (name == kShapeNames[i]) {
            shape = static_cast<Shape>(i);
            return true;
        }
    }
    return false;
}

// ---- parameters by name -------------------------------------------------------

namespace {

struct ParamSlot {
    ParamInfo info;
    double StoneParams::*real;  // one of these two is set
    int StoneParams::*whole;
};

const std::vector<ParamSlot>& paramSlots() {
    using U = ParamUnit;
    static const std::vector<ParamSlot> slots{
        {{"size", U::Millimetre, false, "Girdle width across the flats, mm (the diameter of a round)"},
         &StoneParams::size, nullptr},
        {{"ratio", U::Ratio, false, "Length / width (not round; trillion: of its corner triangle, 1.1547 equilateral)"},
         &StoneParams::ratio, nullptr},
        {{"table", U::Percent, false, "Table width across its flats, %"}, &StoneParams::tablePct, nullptr},
        {{"crown", U::Degree, false, "Crown main angle; step crowns: the step at the girdle"},
         &StoneParams::crownAngle, nullptr},
        {{"pavilion", U::Degree, false,
          "Pavilion main angle (princess, radiant: the corner mains; marquise, pear, heart, trillion: the mains "
          "across the width); step pavilions: the step at the girdle"},
         &StoneParams::pavilionAngle, nullptr},
        {{"girdle", U::Percent, false, "Girdle thickness, % (brilliants: where the mains touch the girdle)"},
         &StoneParams::girdlePct, nullptr},
        {{"star", U::Percent, false, "Star length, % of table edge to girdle (brilliants)"}, &StoneParams::starPct,
         nullptr},
        {{"lower-half", U::Percent, false,
          "Lower-half length, % of girdle to culet (brilliants; princess, radiant: side facets)"},
         &StoneParams::lowerHalfPct, nullptr},
        {{"culet", U::Percent, false, "Culet facet width, % (0: pointed)"}, &StoneParams::culetPct, nullptr},
        {{"corner", U::Percent, false, "Cut-corner leg, % (princess, emerald, asscher, radiant)"},
         &StoneParams::cornerPct, nullptr},
        {{"crown-step-drop", U::Degree, false, "Degrees between neighbouring crown steps"},
         &StoneParams::crownStepDrop, nullptr},
        {{"pavilion-step-drop", U::Degree, false, "Degrees between neighbouring pavilion steps or side facets"},
         &StoneParams::pavilionStepDrop, nullptr},
        {{"tilt", U::Degree, false, "Turn about x after building, degrees"}, &StoneParams::tilt, nullptr},
        {{"rotation", U::Degree, false, "Turn about z after tilting, degrees"}, &StoneParams::rotation, nullptr},
        {{"segments", U::Count, true, "Girdle segments of a full turn (brilliants): a multiple of 16, >= 32"}, nullptr,
         &StoneParams::girdleSegments},
        {{"crown-steps", U::Count, true, "Crown steps (princess, emerald, asscher, radiant)"}, nullptr,
         &StoneParams::crownSteps},
        {{"pavilion-steps", U::Count, true,
          "Pavilion steps (emerald, asscher) or side facets per side (princess, radiant)"},
         nullptr, &StoneParams::pavilionSteps},
        {{"subdivide", U::Count, true, "Split every triangle into N*N (1: none)"}, nullptr,
         &StoneParams::subdivision},
        {{"curve", U::Percent, false, "Trillion: how far each side bulges out, % of its length (0: straight)"},
         &StoneParams::curvePct, nullptr},
    };
    return slots;
}

const ParamSlot* findSlot(std::string_view name) {
    for (const ParamSlot& s : paramSlots())
        if (name == s.info.name) return &s;
    return nullptr;
}

}  // namespace

const std::vector<ParamInfo>& paramInfos() {
    static const std::vector<ParamInfo> infos = [] {
        std::vector<ParamInfo> out;
        for (const ParamSlot& s : paramSlots()) out.push_back(s.info);
        return out;
    }();
    return infos;
}

const ParamInfo* findParam(std::string_view name) {
    const ParamSlot* s = findSlot(name);
    return s ? &s->info : nullptr;
}

bool usesParam(Shape shape, std::string_view name) {
    static const std::vector<std::string_view> brilliant{"size", "table", "crown", "pavilion", "girdle",
                                                         "star", "lower-half", "culet", "segments"};
    static const std::vector<std::string_view> straight{"size", "ratio", "table", "crown", "pavilion", "girdle",
                                                        "culet", "corner", "crown-steps", "crown-step-drop",
                                                        "pavilion-steps", "pavilion-step-drop"};
    static const std::vector<std::string_view> placement{"tilt", "rotation", "subdivide"};
    auto in = [&](const std::vector<std::string_view>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (in(placement)) return true;
    switch (shape) {
    case Shape::Round: return in(brilliant);
    case Shape::Oval: return in(brilliant) || name == "ratio";
    case Shape::Princess:
    case Shape::Radiant: return in(straight) || name == "lower-half";
    case Shape::Emerald:
    case Shape::Asscher: return in(straight);
    case Shape::Cushion:
    case Shape::Marquise:
    case Shape::Pear:
    case Shape::Heart:
        return name == "size" || name == "ratio" || name == "table" || name == "crown" || name == "pavilion" ||
               name == "girdle" || name == "star" || name == "lower-half" || name == "segments";
    case Shape::Trillion:
        return name == "size" || name == "ratio" || name == "curve" || name == "table" || name == "crown" ||
               name == "pavilion" || name == "girdle" || name == "star" || name == "lower-half" ||
               name == "segments";
    }
    return false;
}

double paramValue(const StoneParams& params, std::string_view name) {
    const ParamSlot* s = findSlot(name);
    if (!s) return std::numeric_limits<double>::quiet_NaN();
    return s->real ? params.*(s->real) : static_cast<double>(params.*(s->whole));
}

bool setParam(StoneParams& params, std::string_view name, double value) {
    const ParamSlot* s = findSlot(name);
    if (!s) return false;
    if (s->real) {
        params.*(s->real) = value;
        return true;
    }
    if (!(std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e9)) return false;
    params.*(s->whole) = static_cast<int>(value);
    return true;
}

// ---- defaults and checks ----------------------------------------------------------

StoneParams defaultParams(Shape shape) {
    StoneParams p;  // the round brilliant
    p.shape = shape;
    switch (shape) {
    case Shape::Round: break;
    case Shape::Oval:
        p.size = 5.8;
        p.ratio = 1.4;
        break;
    case Shape::Princess:
        p.size = 5.45;
        p.tablePct = 68;
        p.crownAngle = 36;
        p.crownSteps = 2;
        p.crownStepDrop = 10;
        p.pavilionAngle = 41;
        p.pavilionSteps = 3;
        p.pavilionStepDrop = 4;
        p.lowerHalfPct = 60;
        p.girdlePct = 2.5;
        break;
    case Shape::Radiant:
        p.size = 5.2;
        p.ratio = 1.25;
        p.cornerPct = 12;
        p.tablePct = 65;
        p.crownAngle = 36;
        p.crownSteps = 2;
        p.crownStepDrop = 10;
        p.pavilionAngle = 39;
        p.pavilionSteps = 3;
        p.pavilionStepDrop = 4;
        p.lowerHalfPct = 60;
        p.girdlePct = 2.5;
        break;
    case Shape::Emerald:
        p.size = 5.0;
        p.ratio = 1.4;
        p.cornerPct = 15;
        p.tablePct = 60;
        p.crownAngle = 40;
        p.crownSteps = 3;
        p.crownStepDrop = 10;
        p.pavilionAngle = 52;
        p.pavilionSteps = 3;
        p.pavilionStepDrop = 7;
        p.girdlePct = 2.5;
        break;
    case Shape::Cushion:
        p.size = 6.2;
        p.girdlePct = 4;  // the halves cut into it where the outline bulges; longer cushions need more
        p.tablePct = 60;
        p.crownAngle = 35;
        p.pavilionAngle = 41;
        p.starPct = 30;
        p.lowerHalfPct = 60;
        break;
    case Shape::Marquise:
        p.size = 5.3;
        p.ratio = 2.0;
        p.girdlePct = 3.5;  // the halves by the points cut into it
        p.tablePct = 58;
        p.crownAngle = 35;
        p.pavilionAngle = 41;
        p.starPct = 50;
        p.lowerHalfPct = 75;
        break;
    case Shape::Pear:
        p.size = 5.7;
        p.ratio = 1.55;
        p.girdlePct = 3.5;
        p.tablePct = 58;
        p.crownAngle = 34;
        p.pavilionAngle = 41;
        p.starPct = 50;
        p.lowerHalfPct = 75;
        break;
    case Shape::Heart:
        p.size = 6.5;
        p.ratio = 1.0;
        p.girdleSegments = 96;  // 64 leaves a girdle edge of a micrometre by the point
        p.tablePct = 58;
        p.crownAngle = 35;
        p.pavilionAngle = 41;
        p.starPct = 50;
        p.lowerHalfPct = 75;
        break;
    case Shape::Trillion:
        p.size = 7.75;
        p.ratio = 2 / std::sqrt(3.0);  // equilateral
        p.tablePct = 70;  // the table stays the largest facet
        p.crownAngle = 32;
        // The point mains run twice as far to the culet as the sides' mains:
        // steep sides keep them from leaking light.
        p.pavilionAngle = 52;
        p.starPct = 50;
        p.lowerHalfPct = 90;
        break;
    case Shape::Asscher:
        p.size = 5.9;
        p.cornerPct = 27;
        p.tablePct = 55;
        p.crownAngle = 40;
        p.crownSteps = 3;
        p.crownStepDrop = 8;
        p.pavilionAngle = 52;
        p.pavilionSteps = 3;
        p.pavilionStepDrop = 7;
        p.girdlePct = 2.5;
        break;
    }
    return p;
}

bool paramsForShape(const std::string& name, StoneParams& params) {
    Shape shape;
    if (!shapeFromName(name, shape)) return false;
    params = defaultParams(shape);
    return true;
}

std::string checkParams(const StoneParams& p) {
    const bool straight = isStraight(p.shape);
    const bool brilliantPavilion = p.shape == Shape::Princess || p.shape == Shape::Radiant;
    if (static_cast<int>(p.shape) < 0 || static_cast<int>(p.shape) >= kShapeCount) return "unknown shape";
    if (!inOpenRange(p.size, 0, 1000)) return "size must be above 0 and below 1000 mm";
    const bool drawn = p.shape == Shape::Marquise || p.shape == Shape::Pear || p.shape == Shape::Heart ||
                       p.shape == Shape::Trillion;
    if (p.shape != Shape::Round && !drawn && !(std::isfinite(p.ratio) && p.ratio >= 1 && p.ratio <= 4))
        return "ratio must be from 1 to 4";
    if (drawn) {
        const RatioRange r = drawnRatioRange(p.shape);
        if (!(std::isfinite(p.ratio) && p.ratio >= r.low && p.ratio <= r.high))
            return "a " + shapeName(p.shape) + "'s ratio must be from " + num(r.low) + " to " + num(r.high);
        if (p.culetPct != 0) return "a " + shapeName(p.shape) + " has a pointed culet: culet must be 0";
        if (p.shape == Shape::Trillion &&
            !(std::isfinite(p.curvePct) && (p.curvePct == 0 || (p.curvePct >= 3 && p.curvePct <= 10))))
            return "curve must be 0 (straight sides) or from 3 to 10 %";
    }
    if (!inOpenRange(p.tablePct, 0, 100)) return "table must be above 0 and below 100 %";
    if (!inOpenRange(p.crownAngle, 0, 90)) return "crown angle must be above 0 and below 90 degrees";
    if (!inOpenRange(p.pavilionAngle, 0, 90)) return "pavilion angle must be above 0 and below 90 degrees";
    if (!inOpenRange(p.girdlePct, 0, 50)) return "girdle must be above 0 and below 50 %";
    if (!(std::isfinite(p.culetPct) && p.culetPct >= 0 && p.culetPct < 50)) return "culet must be from 0 to below 50 %";
    if (!straight || brilliantPavilion) {
        if (!inOpenRange(p.lowerHalfPct, 0, 100)) return "lower-half length must be above 0 and below 100 %";
    }
    if (p.shape == Shape::Cushion) {
        if (p.culetPct != 0) return "a cushion has a pointed culet: culet must be 0";
        if (p.girdleSegments < 32 || p.girdleSegments > 1024 || p.girdleSegments % 16 != 0)
            return "girdle segments must be a multiple of 16 from 32 to 1024";
    }
    if (!straight) {
        if (!inOpenRange(p.starPct, 0, 100)) return "star length must be above 0 and below 100 %";
        if (p.girdleSegments < 32 || p.girdleSegments > 1024 || p.girdleSegments % 16 != 0)
            return "girdle segments must be a multiple of 16 from 32 to 1024";
    } else {
        if (!(std::isfinite(p.cornerPct) && p.cornerPct >= 0 && p.cornerPct < 50))
            return "corner must be from 0 to below 50 %";
        if ((p.shape == Shape::Emerald || p.shape == Shape::Asscher) && p.cornerPct > 0 && p.cornerPct < 1)
            return "corner must be 0 or at least 1 %";
        if (p.crownSteps < 1 || p.crownSteps > 8) return "crown steps must be from 1 to 8";
        if (p.pavilionSteps < 1 || p.pavilionSteps > 8) return "pavilion steps must be from 1 to 8";
        if (!(std::isfinite(p.crownStepDrop) && p.crownStepDrop >= 0 && p.crownStepDrop < 45))
            return "crown step drop must be from 0 to below 45 degrees";
        if (!(std::isfinite(p.pavilionStepDrop) && p.pavilionStepDrop >= 0 && p.pavilionStepDrop < 45))
            return "pavilion step drop must be from 0 to below 45 degrees";
        if (p.crownAngle - (p.crownSteps - 1) * p.crownStepDrop < 1)
            return "the top crown step would be flatter than 1 degree: fewer steps or a smaller drop";
        if (!brilliantPavilion && p.pavilionAngle - (p.pavilionSteps - 1) * p.pavilionStepDrop < 1)
            return "the last pavilion step would be flatter than 1 degree: fewer steps or a smaller drop";
    }
    if (p.convention != Convention::Measured && p.convention != Convention::AcrossFlats) return "unknown convention";
    if (p.subdivision < 1 || p.subdivision > 64) return "subdivision must be from 1 to 64";
    if (!std::isfinite(p.tilt) || !std::isfinite(p.rotation) || !std::isfinite(p.offset.x) ||
        !std::isfinite(p.offset.y) || !std::isfinite(p.offset.z))
        return "tilt, rotation and offset must be finite";
    return "";
}

StonePolygons generatePolygons(const StoneParams& p) {
    const std::string problem = checkParams(p);
    if (!problem.empty()) reject(problem);
    const double extent = p.shape == Shape::Round || p.shape == Shape::Oval ? p.size : p.size * p.ratio;
    Polyhedron poly = intersectHalfSpaces(planesFor(p), extent);
    if (p.shape == Shape::Heart) joinMirrorHalves(poly);

    if (p.shape == Shape::Oval) {
        // Stretching the convex stone along x keeps it convex; normals take
        // the inverse stretch.
        for (V3& v : poly.vertices) v.x *= p.ratio;
        for (Polyhedron::Face& face : poly.faces)
            face.normal = unit(V3{face.normal.x / p.ratio, face.normal.y, face.normal.z});
    }
    StonePolygons out;
    out.vertices.reserve(poly.vertices.size());
    for (const V3& v : poly.vertices) out.vertices.push_back(toVec4(v));
    for (const Polyhedron::Face& face : poly.faces) out.facets.push_back(FacetPolygon{toVec4(face.normal), face.loop});
    return out;
}

std::vector<Facet> generateStone(const StoneParams& p) {
    const StonePolygons polygons = generatePolygons(p);
    std::vector<V3> vertices;
    vertices.reserve(polygons.vertices.size());
    for (const Vec4& v : polygons.vertices) vertices.push_back(V3{v.x, v.y, v.z});
    std::vector<Facet> facets;
    for (const FacetPolygon& face : polygons.facets) {
        for (const auto& tri : triangulate(face.loop, vertices)) {
            Facet f;
            f.normal = face.normal;
            for (int k = 0; k < 3; ++k) f.vertices[k] = polygons.vertices[tri[std::size_t(k)]];
            facets.push_back(f);
        }
    }
    if (p.subdivision > 1) facets = subdivideFacets(facets, p.subdivision);
    place(p, facets);
    return facets;
}

std::vector<Facet> subdivideFacets(const std::vector<Facet>& facets, int level) {
    if (level <= 1) return facets;
    const int n = level;
    auto before = [](const Vec4& a, const Vec4& b) {
        if (a.x != b.x) return a.x < b.x;
        if (a.y != b.y) return a.y < b.y;
        return a.z < b.z;
    };
    // Point k of n along the edge p-q, the same from either end.
    auto edgePoint = [&](Vec4 p, Vec4 q, int k) {
        if (before(q, p)) {
            std::swap(p, q);
            k = n - k;
        }
        if (k == 0) return p;
        if (k == n) return q;
        const double t = static_cast<double>(k) / n;
        return Vec4{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t, 0.0};
    };
    std::vector<Facet> out;
    out.reserve(facets.size() * static_cast<std::size_t>(n * n));
    std::vector<Vec4> grid(static_cast<std::size_t>((n + 1) * (n + 2) / 2));
    auto index = [n](int i, int j) {  // i along A->B, j along A->C, i + j <= n
        return static_cast<std::size_t>(j * (n + 1) - j * (j - 1) / 2 + i);
    };
    for (const Facet& f : facets) {
        const Vec4 &a = f.vertices[0], &b = f.vertices[1], &c = f.vertices[2];
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i + j <= n; ++i) {
                Vec4 v;
                if (j == 0) v = edgePoint(a, b, i);
                else if (i == 0) v = edgePoint(a, c, j);
                else if (i + j == n) v = edgePoint(b, c, j);
                else {
                    const double s = static_cast<double>(i) / n, t = static_cast<double>(j) / n;
                    v = Vec4{a.x + (b.x - a.x) * s + (c.x - a.x) * t, a.y + (b.y - a.y) * s + (c.y - a.y) * t,
                             a.z + (b.z - a.z) * s + (c.z - a.z) * t, 0.0};
                }
                grid[index(i, j)] = v;
            }
        }
        auto emit = [&](std::size_t p, std::size_t q, std::size_t r) {
            Facet t = f;
            t.vertices[0] = grid[p];
            t.vertices[1] = grid[q];
            t.vertices[2] = grid[r];
            out.push_back(t);
        };
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i + j < n; ++i) {
                emit(index(i, j), index(i + 1, j), index(i, j + 1));
                if (i + j + 1 < n) emit(index(i + 1, j), index(i + 1, j + 1), index(i, j + 1));
            }
        }
    }
    return out;
}

}  // namespace facetgrade::generate
