/*
 * Builds stones with the generator and measures the resulting triangles to see whether the
 * requested design comes back out. Most tests take a shape's defaults, change some parameters and
 * pass the result to generateStone; the helpers at the top then reduce the facet list to a few
 * numbers such as a box, a plane count or an angle. Expected values are worked out separately from
 * the proportions by trigonometry. Later tests cover rejected parameters, subdivision, the mesh
 * writers with their readers, and the command-line tool run as a child process. Tests that write
 * files share the temporary directory, so file names must not clash.
 */
#include "generator/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/geometry.hpp"
#include "model/mesh_writer.hpp"
#include "model/readers.hpp"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace facetgrade {
namespace {

using generate::Shape;
using generate::StoneParams;
using model::dot3;
using model::length3;
using model::sub3;

// Radians in one degree: multiply to go from degrees to radians, divide to turn the result of acos
// or atan2 back into degrees.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// Uses EXPECT because the ASSERT macros need a function returning void. An unknown name therefore
// marks the test as failed, but the caller still carries on with whatever p holds.
StoneParams defaults(const std::string& name) {
    StoneParams p;
    EXPECT_TRUE(generate::paramsForShape(name, p)) << name;
    return p;
}

// Starts inside out, so the first point sets both ends on each axis. A box of no points keeps an
// extent of -2e300, which fails a comparison with a real size instead of passing as zero.
struct Box {
    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {-1e300, -1e300, -1e300};
    double extent(int k) const { return hi[k] - lo[k]; }
};
// Uses x, y and z; the fourth component of the points plays no part.
Box boxOf(const std::vector<Vec4>& points) {
    Box b;
    for (const Vec4& v : points) {
        const double c[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = std::min(b.lo[k], c[k]);
            b.hi[k] = std::max(b.hi[k], c[k]);
        }
    }
    return b;
}
// A corner shared by several triangles is repeated once for each. That does no harm to boxes,
// widths and minima, but the size of the result is not a vertex count.
std::vector<Vec4> corners(const std::vector<Facet>& facets) {
    std::vector<Vec4> out;
    for (const Facet& f : facets) out.insert(out.end(), f.vertices, f.vertices + 3);
    return out;
}

// Number of directed edges that do not appear exactly once with their
// reverse exactly once, comparing coordinates exactly.
int unmatchedEdges(const std::vector<Facet>& facets) {
    using Key = std::array<double, 6>;
    // Keyed by start point, then end point, so the two directions of an edge are separate entries.
    // Comparison is by value without tolerance: 0.0 and -0.0 match, but a difference in the last
    // bit opens the surface.
    std::map<Key, int> count;
    auto key = [](const Vec4& a, const Vec4& b) { return Key{a.x, a.y, a.z, b.x, b.y, b.z}; };
    for (const Facet& f : facets)
        for (int k = 0; k < 3; ++k) ++count[key(f.vertices[k], f.vertices[(k + 1) % 3])];
    int bad = 0;
    for (const auto& [k, n] : count) {
        // In a closed, consistently wound surface two neighbours run along their common edge in
        // opposite directions. A border edge A to B without B to A adds 1. If A to B occurs twice
        // and B to A once, both entries are bad and add 2.
        const auto reverse = count.find(Key{k[3], k[4], k[5], k[0], k[1], k[2]});
        if (n != 1 || reverse == count.end() || reverse->second != 1) ++bad;
    }
    return bad;
}

// Groups of triangles with the same stored normal (within tolerance).
std::vector<std::vector<const Facet*>> planeGroups(const std::vector<Facet>& facets) {
    // Each facet is compared with the first member of a group, not the latest, so small
    // differences cannot add up along a chain. Distance from the origin is not looked at: parallel
    // planes facing the same way share a group, while opposite faces do not.
    std::vector<std::vector<const Facet*>> groups;
    for (const Facet& f : facets) {
        bool placed = false;
        for (auto& g : groups) {
            if (length3(sub3(g.front()->normal, f.normal)) < 1e-6) {
                g.push_back(&f);
                placed = true;
                break;
            }
        }
        if (!placed) groups.push_back({&f});
    }
    return groups;
}

// Returns 1e300 for an empty list, so a caller that wants a lower bound has to check elsewhere
// that there are facets.
double shortestEdge(const std::vector<Facet>& facets) {
    double shortest = 1e300;
    for (const Facet& f : facets)
        for (int k = 0; k < 3; ++k)
            shortest = std::min(shortest, length3(sub3(f.vertices[k], f.vertices[(k + 1) % 3])));
    return shortest;
}

// Corners of the triangles whose stored normal is close to n.
std::vector<Vec4> cornersFacing(const std::vector<Facet>& facets, Vec4 n) {
    // The direction n must have unit length, since it is subtracted from stored unit normals. An
    // empty result means that no facet faces that way, which callers use to test that a culet or a
    // cut corner is absent.
    std::vector<Vec4> out;
    for (const Facet& f : facets)
        if (length3(sub3(f.normal, n)) < 1e-9) out.insert(out.end(), f.vertices, f.vertices + 3);
    return out;
}

// The smallest width of a point set over directions in steps of 0.05 degree.
double acrossFlats(const std::vector<Vec4>& points) {
    // 3600 steps of 0.05 degree make half a turn, which is enough because the width is the same
    // from the opposite side. A polygon's flats are measured exactly only when their direction is
    // one of the steps, as 22.5 degrees is at k = 450; between steps the result comes out slightly
    // too large.
    double best = 1e300;
    for (int k = 0; k < 3600; ++k) {
        const double a = k * 0.05 * kDeg, c = std::cos(a), s = std::sin(a);
        double lo = 1e300, hi = -1e300;
        for (const Vec4& p : points) {
            lo = std::min(lo, c * p.x + s * p.y);
            hi = std::max(hi, c * p.x + s * p.y);
        }
        best = std::min(best, hi - lo);
    }
    return best;
}

// Angle between a facet plane and the horizontal, of the first stored normal
// that satisfies pick.
template <typename Pick>
double facetAngle(const std::vector<Facet>& facets, Pick pick) {
    // Keeps the largest angle among the matching normals, so for a stack of steps it gives the
    // steepest one. A horizontal facet has |z| = 1 and gives 0, a vertical one 90, and |z| =
    // 0.8241 gives about 34.5. With no match the result is -1, which no expected angle equals.
    double best = -1;
    for (const Facet& f : facets)
        if (pick(f.normal)) best = std::max(best, std::acos(std::fabs(f.normal.z)) / kDeg);
    return best;
}

// How many times the closed surface winds round the point p (1 inside, 0
// outside), from the solid angles of its triangles.
double windingNumber(const std::vector<Facet>& facets, const Vec4& p) {
    // Adds the signed solid angle of each triangle as seen from p. Counter-clockwise corners seen
    // from outside count positive for a point inside. The point must not lie on the surface, where
    // the angle is undefined.
    double total = 0.0;
    for (const Facet& f : facets) {
        const Vec4 a = sub3(f.vertices[0], p), b = sub3(f.vertices[1], p), c = sub3(f.vertices[2], p);
        const double la = length3(a), lb = length3(b), lc = length3(c);
        const double det = dot3(a, model::cross3(b, c));
        const double den = la * lb * lc + dot3(a, b) * lc + dot3(a, c) * lb + dot3(b, c) * la;
        // Two arguments to atan2 keep the right quadrant when den is negative, as it is for large
        // angles. For unit corners on the three axes seen from the origin, det = 1 and den = 1,
        // giving 2 * 45 degrees = pi/2; eight such octants add up to 4 pi, a winding of 1.
        total += 2 * std::atan2(det, den);
    }
    return total / (4 * 3.14159265358979323846);
}

// Facets whose stored normal does not point out of the solid: just in front
// of the facet's centre lies outside, just behind it inside.
int inwardFacets(const std::vector<Facet>& facets, double step) {
    // Works for stones that are not convex too, where comparing a normal with the direction from
    // the centroid would not do. Each facet costs two passes over the whole mesh, so the time
    // grows with the square of the facet count.
    int bad = 0;
    for (const Facet& f : facets) {
        const Vec4 centre{(f.vertices[0].x + f.vertices[1].x + f.vertices[2].x) / 3,
                          (f.vertices[0].y + f.vertices[1].y + f.vertices[2].y) / 3,
                          (f.vertices[0].z + f.vertices[1].z + f.vertices[2].z) / 3, 0};
        // The step has to be large enough to leave the surface despite rounding, yet smaller than
        // the material behind the facet and the gap in front of it, or the probe comes out on the
        // far side.
        const Vec4 out{centre.x + f.normal.x * step, centre.y + f.normal.y * step, centre.z + f.normal.z * step, 0};
        const Vec4 in{centre.x - f.normal.x * step, centre.y - f.normal.y * step, centre.z - f.normal.z * step, 0};
        // Away from the surface of a closed mesh the winding is a whole number, so 1e-6 only has
        // to cover rounding.
        if (std::fabs(windingNumber(facets, out)) > 1e-6 || std::fabs(windingNumber(facets, in) - 1) > 1e-6) ++bad;
    }
    return bad;
}

// ---- every shape -----------------------------------------------------------

struct ShapeCase {
    const char* name;
    int planes;          // distinct facet planes of the design
    bool convex = true;  // the heart's cleft is not
};

// GoogleTest finds this by the argument's namespace and uses it to show the parameter in failures;
// without it the struct would be printed as raw bytes. It has to stay in the same namespace as
// ShapeCase.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it carries the ShapeCase that the instantiation further down
// supplies, so each TEST_P below runs once for each shape listed there.
class EveryShape : public ::testing::TestWithParam<ShapeCase> {};

// Takes the default stone of the shape through every general property: closed surface, weight,
// normals, flat facets, plane count and outer size. Tests further down rely on these basics and
// look at single proportions.
TEST_P(EveryShape, IsAClosedConvexStoneWithOutwardNormalsAndOneFacetPerPlane) {
    const ShapeCase c = GetParam();
    const std::vector<Facet> facets = generate::generateStone(defaults(c.name));
    // The loops below would pass without checking anything on an empty mesh.
    ASSERT_FALSE(facets.empty());
    EXPECT_EQ(unmatchedEdges(facets), 0);

    // Lengths are in millimetres, so the volume is in cubic millimetres. Times 3.52 and divided by
    // 1000 it is grams, and a carat is 0.2 g, hence the 200: a volume of 56.8 gives 56.8 * 3.52 /
    // 200 = 1.00 ct.
    const model::VolumeCentroid vc = model::volumeAndCentroid(facets);
    EXPECT_GT(vc.volume, 0);
    // The defaults are sized to about 1 ct of diamond (3.52 g/cm3).
    EXPECT_NEAR(vc.volume * 3.52 / 200.0, 1.0, 0.05);

    for (const Facet& f : facets) {
        // Computes the normal again from the corner order, so a facet wound the wrong way round
        // fails even if its stored normal is right. A dot product above 1 - 1e-9 allows about
        // 4.5e-5 radians between the two.
        const Vec4 geometric = model::facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
        EXPECT_GT(dot3(geometric, f.normal), 1 - 1e-9);
        EXPECT_NEAR(length3(f.normal), 1.0, 1e-12);
        const Vec4 centre{(f.vertices[0].x + f.vertices[1].x + f.vertices[2].x) / 3,
                          (f.vertices[0].y + f.vertices[1].y + f.vertices[2].y) / 3,
                          (f.vertices[0].z + f.vertices[1].z + f.vertices[2].z) / 3, 0};
        // The centroid of a convex solid lies behind all of its faces. The heart has no such
        // guarantee and relies on the winding check after this loop.
        if (c.convex) {
            EXPECT_GT(dot3(f.normal, sub3(centre, vc.centroid)), 0);
        }
    }
    EXPECT_EQ(inwardFacets(facets, 1e-4), 0);

    // The groups come from normals alone, so the count would not notice two parallel planes at
    // different heights. The comparison of each corner with d in the loop below closes that gap.
    const auto groups = planeGroups(facets);
    EXPECT_EQ(static_cast<int>(groups.size()), c.planes);
    const std::vector<Vec4> all = corners(facets);
    for (const auto& g : groups) {
        // One plane per normal, and (convex) the whole stone behind it.
        const double d = dot3(g.front()->normal, g.front()->vertices[0]);
        for (const Facet* f : g)
            for (const Vec4& v : f->vertices) EXPECT_NEAR(dot3(f->normal, v), d, 1e-9);
        if (c.convex) {
            // A solid is convex when each facet plane has all corners on it or behind it; the 1e-9
            // lets the corners of the facet itself pass.
            for (const Vec4& v : all) EXPECT_LE(dot3(g.front()->normal, v), d + 1e-9);
        }
    }
    EXPECT_GT(shortestEdge(facets), 1e-3);

    const Box box = boxOf(all);
    const StoneParams p = defaults(c.name);
    // The size is the width along y, and the length along x follows from it through the ratio. The
    // round is expected to be as long as it is wide whatever its ratio field says.
    EXPECT_NEAR(box.extent(1), p.size, 1e-9);
    EXPECT_NEAR(box.extent(0), p.size * (std::string(c.name) == "round" ? 1.0 : p.ratio), 1e-9);
    // Opposite ends that add up to zero mean the outline's box is centred on the z axis.
    EXPECT_NEAR(box.lo[0] + box.hi[0], 0, 1e-9);
    EXPECT_NEAR(box.lo[1] + box.hi[1], 0, 1e-9);
}

// Moves, turns and splits must not alter the stone itself, so volume, plane count and closedness
// are compared with the unplaced stone.
TEST_P(EveryShape, PlacementAndSubdivisionKeepTheStone) {
    const ShapeCase c = GetParam();
    const StoneParams base = defaults(c.name);
    const std::vector<Facet> plain = generate::generateStone(base);
    const double volume = model::volumeAndCentroid(plain).volume;
    const Box plainBox = boxOf(corners(plain));

    struct Placement {
        const char* what;
        bool upsideDown;
        double tilt, rotation;
        Vec4 offset;
        // Number of parts each triangle side is cut into; 1 leaves the triangles as they are.
        int subdivision;
    };
    const Placement cases[] = {
        {"upside down", true, 0, 0, {}, 1},
        {"tilted", false, 17.5, 0, {}, 1},
        {"rotated and moved", false, 0, 33, {1.5, -2, 0.25, 0}, 1},
        {"everything", true, -8, 200, {-3, 4, 5, 0}, 1},
        {"subdivided 3", false, 0, 0, {}, 3},
        {"subdivided and tilted", false, 40, 10, {}, 4},
    };
    for (const Placement& pl : cases) {
        SCOPED_TRACE(pl.what);
        // A fresh copy for each case, so that a tilt or offset does not carry over into the next
        // one.
        StoneParams p = base;
        p.upsideDown = pl.upsideDown;
        p.tilt = pl.tilt;
        p.rotation = pl.rotation;
        p.offset = pl.offset;
        p.subdivision = pl.subdivision;
        const std::vector<Facet> facets = generate::generateStone(p);
        // Cutting the sides into n parts gives n * n triangles for each original one: 9 times as
        // many for 3 and 16 times for 4.
        EXPECT_EQ(facets.size(), plain.size() * static_cast<std::size_t>(pl.subdivision * pl.subdivision));
        EXPECT_EQ(unmatchedEdges(facets), 0);
        const model::VolumeCentroid vc = model::volumeAndCentroid(facets);
        EXPECT_NEAR(vc.volume, volume, 1e-9 * volume);
        // The parts of a split triangle keep its plane, and a rigid move keeps different normals
        // different, so the number of groups stays that of the design.
        EXPECT_EQ(static_cast<int>(planeGroups(facets).size()), c.planes);
        for (const Facet& f : facets)
            EXPECT_GT(dot3(model::facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]), f.normal), 1 - 1e-9);
        // Among the cases above, "upside down" and "subdivided 3" have both angles at zero. A
        // tilted or rotated box would depend on which corners become the extremes.
        if (pl.tilt == 0 && pl.rotation == 0) {
            // Only the offset and the half turn: the box is known exactly.
            const Box box = boxOf(corners(facets));
            // The half turn changes the sign of z, so the old top becomes the new bottom: a stone
            // from -3 to 1 would then reach from -1 to 3.
            const double zLo = pl.upsideDown ? -plainBox.hi[2] : plainBox.lo[2];
            EXPECT_NEAR(box.lo[2], zLo + pl.offset.z, 1e-12);
            // The turn is about the y axis, so x changes sign together with z. Changing z alone
            // would be a mirror image and would reverse the winding of the triangles.
            EXPECT_NEAR(box.lo[0], (pl.upsideDown ? -plainBox.hi[0] : plainBox.lo[0]) + pl.offset.x, 1e-12);
        }
    }
    StoneParams down = base;
    down.upsideDown = true;
    // The table's normal goes from +z to -z. That nothing faces +z afterwards also shows that the
    // default stone has no flat culet.
    const std::vector<Facet> flipped = generate::generateStone(down);
    EXPECT_FALSE(cornersFacing(flipped, Vec4{0, 0, -1, 0}).empty()) << "the table faces -z";
    EXPECT_TRUE(cornersFacing(flipped, Vec4{0, 0, 1, 0}).empty());
}

TEST_P(EveryShape, BothFileFormatsReadBackToTheSameTriangles) {
    const ShapeCase c = GetParam();
    StoneParams p = defaults(c.name);
    p.tilt = 12;  // coordinates that are not short decimals
    p.offset = Vec4{0.3, -0.7, 0.1, 0};
    const std::vector<Facet> facets = generate::generateStone(p);
    const std::string dir = ::testing::TempDir();

    // The shape's name is part of the file name, so the instances of this test do not write to the
    // same file.
    const std::string stlPath = dir + "/generated_" + c.name + ".stl";
    std::string error;
    ASSERT_TRUE(model::writeStl(stlPath, facets, &error)) << error;
    const model::MeshReadResult stl = model::readStlFile(stlPath);
    // An assertion rather than an expectation, because the loop reads both lists by the same
    // index.
    ASSERT_EQ(stl.facets.size(), facets.size()) << stl.error;
    for (std::size_t i = 0; i < facets.size(); ++i) {
        // Facets are compared pairwise, so the writer and the reader must both keep their order.
        const Facet &a = facets[i], &b = stl.facets[i];
        for (int k = 0; k < 3; ++k) {
            // Binary STL stores 32-bit floats. Narrowing the generated value to float and widening
            // it again gives exactly what the reader should return, so no tolerance is needed.
            EXPECT_EQ(b.vertices[k].x, double(float(a.vertices[k].x)));
            EXPECT_EQ(b.vertices[k].y, double(float(a.vertices[k].y)));
            EXPECT_EQ(b.vertices[k].z, double(float(a.vertices[k].z)));
        }
        EXPECT_EQ(b.normal.z, double(float(a.normal.z)));
    }

    const std::string textPath = dir + "/generated_" + c.name + ".txt";
    ASSERT_TRUE(model::writeTextMesh(textPath, facets, &error)) << error;
    // Not const, because the facets are scaled in place further down.
    model::MeshReadResult text = model::readTextMesh(textPath);
    ASSERT_EQ(text.facets.size(), facets.size()) << text.error;
    for (std::size_t i = 0; i < facets.size(); ++i) {
        const Facet &a = facets[i], &b = text.facets[i];
        for (int k = 0; k < 3; ++k) {
            // The text mesh holds thousandths of the unit and the reader hands them back unscaled,
            // hence the 0.001. A tolerance of 1e-14 needs nearly all the digits of a double in the
            // file.
            EXPECT_NEAR(b.vertices[k].x * 0.001, a.vertices[k].x, 1e-14);
            EXPECT_NEAR(b.vertices[k].y * 0.001, a.vertices[k].y, 1e-14);
            EXPECT_NEAR(b.vertices[k].z * 0.001, a.vertices[k].z, 1e-14);
        }
        // The text layout lists corners and indices but no normals, so b's normal has to come from
        // the corner order. It is compared by direction because its last digits may differ.
        EXPECT_GT(dot3(b.normal, a.normal), 1 - 1e-9);
    }
    // Shared corners were merged into one vertex table.
    EXPECT_LT(text.vertexCount, static_cast<int>(facets.size()));
    // Scaling is applied to each triangle's own copy of a corner. Equal inputs give equal
    // products, so the exact edge comparison on the next line still finds the partners.
    model::scaleFacets(0.001, text.facets);
    EXPECT_EQ(unmatchedEdges(text.facets), 0);
    std::remove(stlPath.c_str());
    std::remove(textPath.c_str());
}

// The plane counts are written as sums of facet groups. For the round, 57 is the table, 8 stars, 8
// crown mains, 16 upper halves, 8 pavilion mains and 16 lower halves, and 64 is the girdle. The
// lambda names each instance after its shape, which works because GoogleTest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Shapes, EveryShape,
                         ::testing::Values(ShapeCase{"round", 57 + 64}, ShapeCase{"oval", 57 + 64},
                                           ShapeCase{"princess", 1 + 8 + 4 + 4 + 12},
                                           ShapeCase{"emerald", 1 + 24 + 8 + 24},
                                           ShapeCase{"asscher", 1 + 24 + 8 + 24},
                                           ShapeCase{"radiant", 1 + 16 + 8 + 4 + 12},
                                           ShapeCase{"cushion", 57 + 64},
                                           ShapeCase{"marquise", 57 + 42},
                                           ShapeCase{"pear", 57 + 53},
                                           ShapeCase{"heart", 73 + 113, false},
                                           ShapeCase{"trillion", 1 + 6 + 6 + 3 + 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- proportions measured back from the mesh ----------------------------------

TEST(RoundBrilliant, ProportionsMeasureBackFromTheMesh) {
    // Crown and pavilion are angles in degrees. Table, girdle and culet are percentages of the
    // width; star is the share of the way from the table's flat to the girdle, and lowerHalf the
    // share of the way from the girdle to the axis.
    struct Case {
        double table, crown, pavilion, girdle, star, lowerHalf, culet;
        int segments;
    };
    // The segment counts are multiples of 16 above 16, since others are refused. The last row has
    // a culet and so takes the other branch of the culet check.
    const Case cases[] = {
        {56, 34.5, 40.8, 3.0, 50, 77, 0, 64},
        {60, 32.0, 41.5, 2.5, 45, 80, 0, 96},
        {53, 36.0, 40.0, 4.0, 55, 70, 1.5, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        StoneParams p = defaults("round");
        p.convention = generate::Convention::AcrossFlats;  // the proportions below are across the flats
        p.size = 7.0;
        p.tablePct = c.table;
        p.crownAngle = c.crown;
        p.pavilionAngle = c.pavilion;
        p.girdlePct = c.girdle;
        p.starPct = c.star;
        p.lowerHalfPct = c.lowerHalf;
        p.culetPct = c.culet;
        p.girdleSegments = c.segments;
        const std::vector<Facet> facets = generate::generateStone(p);
        const std::vector<Vec4> all = corners(facets);
        // For the first row, d = 7 gives r = 3.5 and a girdle thickness t of 3 % of 7 = 0.21.
        const double d = p.size, r = d / 2, t = c.girdle / 100 * d;

        EXPECT_NEAR(acrossFlats(all), d, 1e-9);
        EXPECT_NEAR(acrossFlats(cornersFacing(facets, Vec4{0, 0, 1, 0})) / d * 100, c.table, 1e-9);
        // The mains at azimuth 0 are the only facets facing straight along +x.
        auto alongX = [](const Vec4& n) { return std::fabs(n.y) < 1e-12 && n.x > 1e-6; };
        // The x condition leaves out the table, whose normal is straight up, and the z condition
        // leaves out the vertical girdle plane at the same azimuth.
        EXPECT_NEAR(facetAngle(facets, [&](const Vec4& n) { return alongX(n) && n.z > 0; }), c.crown, 1e-9);
        EXPECT_NEAR(facetAngle(facets, [&](const Vec4& n) { return alongX(n) && n.z < 0; }), c.pavilion, 1e-9);

        // The table is given across its flats, but a main meets it at a corner, which lies further
        // out by 1 / cos 22.5. In the first row the half width 1.96 becomes 2.121, leaving a run
        // of 1.379 to the girdle; times tan 34.5 that is a height of 0.947.
        const double crownHeight = (r - c.table / 200 * d / std::cos(22.5 * kDeg)) * std::tan(c.crown * kDeg);
        // The culet has a flat, not a corner, towards each main, so no cosine is needed. The first
        // row gives 3.5 * tan 40.8 = 3.021, and a total height of 0.947 + 0.21 + 3.021 = 4.178.
        const double pavilionDepth =
            (r - c.culet / 200 * d) * std::tan(c.pavilion * kDeg);
        const Box box = boxOf(all);
        EXPECT_NEAR(box.extent(2), crownHeight + t + pavilionDepth, 1e-9);

        // The girdle where the mains touch it, and the star and lower-half tips
        // on the azimuth 22.5 half-plane.
        double gTop = -1e300, gBottom = 1e300, starTip = 1e300, lowerTip = 1e300;
        // Sine and cosine of the half-plane's azimuth. For a corner v, co * x + s * y is its
        // distance out along that direction and -s * x + co * y its distance to the side, which is
        // near zero for corners in the plane.
        const double s = std::sin(22.5 * kDeg), co = std::cos(22.5 * kDeg);
        for (const Vec4& v : all) {
            if (std::fabs(v.y) < 1e-9 && v.x > r - 1e-9) {
                gTop = std::max(gTop, v.z);
                gBottom = std::min(gBottom, v.z);
            }
            const double radius = co * v.x + s * v.y;
            if (std::fabs(-s * v.x + co * v.y) < 1e-9 && radius > 1e-6) {
                // The girdle is centred on z = 0, so its full top is at t / 2. The table has no
                // corner at this azimuth, which makes the innermost corner above the girdle the
                // tip of the star.
                if (v.z > t / 2 + 1e-6) starTip = std::min(starTip, radius);
                // The lowest level is left out because a flat culet has corners at this azimuth
                // too, and they would be taken for the lower-half tip.
                if (v.z < -t / 2 - 1e-6 && v.z > box.lo[2] + 1e-6) lowerTip = std::min(lowerTip, radius);
            }
        }
        EXPECT_NEAR(gTop - gBottom, t, 1e-9);
        const double tableFlat = c.table / 200 * d;
        // In the first row the table's flat is at 1.96 and the girdle at 3.5, so a star of 50 %
        // ends at 2.73.
        EXPECT_NEAR((starTip - tableFlat) / (r - tableFlat) * 100, c.star, 1e-7);
        // Measured inwards from the girdle: 77 % leaves the tip at 3.5 * 0.23 = 0.805 from the
        // axis.
        EXPECT_NEAR((r - lowerTip) / r * 100, c.lowerHalf, 1e-7);
        if (c.culet > 0) {
            // The y extent is the width across the flats, since two of the culet's flats face
            // along y.
            EXPECT_NEAR(boxOf(cornersFacing(facets, Vec4{0, 0, -1, 0})).extent(1) / d * 100, c.culet, 1e-9);
        } else {
            EXPECT_TRUE(cornersFacing(facets, Vec4{0, 0, -1, 0}).empty());
        }
        // The lower halves come out a little steeper than the mains.
        const double lower = facetAngle(facets, [](const Vec4& n) {
            // 11.25 degrees is halfway between the main at azimuth 0 and the plane at 22.5, which
            // is where the lower half next to that main faces.
            return n.z < 0 && std::fabs(std::atan2(n.y, n.x) / kDeg - 11.25) < 1e-6;
        });
        EXPECT_GT(lower, c.pavilion + 0.5);
        EXPECT_LT(lower, c.pavilion + 3.0);
    }
}

// A stretch along x multiplies the volume by the ratio and leaves the width alone. The comparison
// holds only while the defaults of the two shapes agree in their other proportions, and at ratio 1
// the oval must have the round's volume.
TEST(Oval, IsTheRoundStretchedAlongX) {
    for (double ratio : {1.0, 1.4, 2.0}) {
        SCOPED_TRACE(ratio);
        StoneParams oval = defaults("oval");
        oval.ratio = ratio;
        StoneParams round = defaults("round");
        round.size = oval.size;
        const std::vector<Facet> o = generate::generateStone(oval);
        const std::vector<Facet> r = generate::generateStone(round);
        const Box box = boxOf(corners(o));
        EXPECT_NEAR(box.extent(0) / box.extent(1), ratio, 1e-12);
        EXPECT_NEAR(box.extent(1), oval.size, 1e-12);
        EXPECT_NEAR(model::volumeAndCentroid(o).volume, ratio * model::volumeAndCentroid(r).volume, 1e-9);
        EXPECT_EQ(unmatchedEdges(o), 0);
    }
}

// ---- the drawn outlines: marquise, pear, heart, trillion ----------------------------

// The facet planes that are not girdle planes (vertical).
int designPlanes(const std::vector<Facet>& facets) {
    // Counts planes, not triangles, and includes the table, because its normal has a z part.
    int count = 0;
    for (const auto& g : planeGroups(facets))
        if (std::fabs(g.front()->normal.z) > 1e-12) ++count;
    return count;
}

// Tries ratios, curves and single changed proportions over the ranges the generator accepts. The
// case index in the trace tells similar cases apart when one fails.
TEST(DrawnOutlines, AreClosedOutwardStonesOverTheirParameterRange) {
    struct Case {
        const char* shape;
        double ratio;  // NaN: the shape's default
        double curve;
        // Called without a null check, so a case that changes nothing passes the empty lambda. A
        // lambda without captures converts to this pointer type; one with captures would not
        // compile.
        void (*change)(StoneParams&);
    };
    // Long pears, hearts and trillions need a thicker girdle: the halves by
    // the point cut deeper into it.
    auto thicker = [](StoneParams& p) { p.girdlePct = 4.5; };
    // Stands for "leave the default ratio". NaN does not compare equal even to itself, so the loop
    // has to test it with isnan.
    const double keep = std::nan("");
    auto none = [](StoneParams&) {};
    std::vector<Case> cases;
    const std::pair<const char*, std::vector<double>> ratios[] = {
        {"marquise", {1.4, 1.75, 2.25, 3.0}},
        {"pear", {1.2, 1.4, 1.75, 2.0}},
        {"heart", {0.9, 1.1, 1.25}},
        {"trillion", {0.9, 1.0, 1.3, 1.5}},
    };
    for (const auto& [shape, values] : ratios)
        for (double r : values) cases.push_back({shape, r, 0, none});
    cases.push_back({"pear", 2.5, 0, thicker});
    cases.push_back({"heart", 1.5, 0, thicker});
    // The equilateral ratio, 2 / sqrt(3) = 1.1547005, takes its curves with the default girdle;
    // 1.0 and 1.3 get the thicker one. The comparison needs a tolerance because 1.1547 is rounded.
    for (double r : {1.0, 2 / std::sqrt(3.0), 1.3})
        for (double curve : {3.0, 6.0, 10.0})
            cases.push_back({"trillion", r, curve, std::fabs(r - 1.1547) < 1e-3 ? none : thicker});
    // Each change is applied alone to otherwise default stones, first to all four shapes and then
    // again to a trillion with a curve of 6.
    void (*const tweaks[])(StoneParams&) = {
        [](StoneParams& p) { p.tablePct = 53; },       [](StoneParams& p) { p.tablePct = 62; },
        [](StoneParams& p) { p.crownAngle = 31; },     [](StoneParams& p) { p.crownAngle = 37; },
        [](StoneParams& p) { p.pavilionAngle = 39; },  [](StoneParams& p) { p.pavilionAngle = 43; },
        [](StoneParams& p) { p.girdlePct = 4.5; },     [](StoneParams& p) { p.starPct = 40; },
        [](StoneParams& p) { p.lowerHalfPct = 65; },   [](StoneParams& p) { p.lowerHalfPct = 85; },
        [](StoneParams& p) { p.girdleSegments = 32; }, [](StoneParams& p) { p.girdleSegments = 128; },
        [](StoneParams& p) { p.size = 0.8; },
    };
    for (const char* shape : {"marquise", "pear", "heart", "trillion"})
        for (auto tweak : tweaks) cases.push_back({shape, keep, 0, tweak});
    for (auto tweak : tweaks) cases.push_back({"trillion", keep, 6, tweak});

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        StoneParams p = defaults(c.shape);
        if (!std::isnan(c.ratio)) p.ratio = c.ratio;
        p.curvePct = c.curve;
        if (p.curvePct > 0) p.tablePct = 60;  // curved trillions want a smaller table than the straight one's 70 %
        // Has to come after the table is set to 60, or the cases that ask for a table of 53 or 62
        // would be overwritten.
        c.change(p);
        SCOPED_TRACE(std::string(c.shape) + " case " + std::to_string(i) + " ratio " + std::to_string(p.ratio) +
                     " curve " + std::to_string(p.curvePct));
        std::vector<Facet> facets;
        // The list is declared outside so that it outlives the macro's block. A refused stone ends
        // the whole test here, not just this case.
        ASSERT_NO_THROW(facets = generate::generateStone(p));
        EXPECT_EQ(unmatchedEdges(facets), 0);
        EXPECT_GT(model::volumeAndCentroid(facets).volume, 0);
        // The probing distance follows the size, so that the stone of width 0.8 is probed at 8e-6
        // and not relatively deeper than the others.
        EXPECT_EQ(inwardFacets(facets, 1e-5 * p.size), 0);
        for (const Facet& f : facets)
            EXPECT_GT(dot3(model::facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]), f.normal), 1 - 1e-9);
        // Slivers can remain where a half's edge meets the girdle next to a
        // girdle corner; the generator keeps no edge shorter than 1e-6 of the
        // stone's length.
        EXPECT_GT(shortestEdge(facets), 1e-6 * p.size);

        // 8 mains (the heart 11: the point and five a lobe), as many stars,
        // two upper and two lower halves between neighbouring mains; a
        // trillion with straight sides has 6 mains and 6 stars a side and no
        // halves.
        const bool straightTrillion = std::string(c.shape) == "trillion" && p.curvePct == 0;
        int design = 1 + 8 + 8 + 16 + 8 + 16;
        if (std::string(c.shape) == "heart") design = 1 + 11 + 10 + 20 + 11 + 20;
        // A straight trillion comes to 19 planes and a curved one to 43; the other outlines give
        // 57, and the heart 73.
        if (std::string(c.shape) == "trillion") design = straightTrillion ? 1 + 6 + 6 + 6 : 1 + 6 + 6 + 12 + 6 + 12;
        EXPECT_EQ(designPlanes(facets), design);

        const Box box = boxOf(corners(facets));
        EXPECT_NEAR(box.extent(1), p.size, 1e-9);
        // With curved sides only the width is held to the request; the length is not compared with
        // the ratio.
        if (std::string(c.shape) != "trillion" || straightTrillion) {
            EXPECT_NEAR(box.extent(0), p.ratio * p.size, 1e-9);
        }
        EXPECT_NEAR(box.lo[0] + box.hi[0], 0, 1e-9);
        EXPECT_NEAR(box.lo[1] + box.hi[1], 0, 1e-9);
        // The girdle where the mains touch it: its full thickness.
        EXPECT_NEAR(boxOf(cornersFacing(facets, Vec4{0, -1, 0, 0})).extent(2), p.girdlePct / 100 * p.size, 1e-9)
            << "the girdle plane across the width";
    }
}

// Checks the mirror symmetry corner by corner and the depth of the cleft, for short, even and long
// hearts.
TEST(DrawnOutlines, TheHeartIsTwoMirroredLobesWithACleft) {
    for (double ratio : {0.9, 1.0, 1.5}) {
        SCOPED_TRACE(ratio);
        StoneParams p = defaults("heart");
        p.ratio = ratio;
        // A thicker girdle than usual, since long hearts need room for the halves near the point.
        p.girdlePct = 4;
        const std::vector<Facet> facets = generate::generateStone(p);
        using Key = std::array<double, 3>;
        // Used as a set of distinct corners; the value 1 has no meaning.
        std::map<Key, int> points;
        for (const Vec4& v : corners(facets)) points[Key{v.x, v.y, v.z}] = 1;
        int unmirrored = 0;
        double cleft = 1e300;
        for (const auto& [k, n] : points) {
            // The mirrored corner must match bit for bit, so both lobes have to come from the same
            // arithmetic with y negated. A corner on the axis is its own mirror image, as -0.0
            // equals 0.0.
            if (!points.count(Key{k[0], -k[1], k[2]})) ++unmirrored;
            // Corners exactly on the axis include those of the point and the crown; the smallest x
            // among them is the bottom of the cleft.
            if (k[1] == 0) cleft = std::min(cleft, k[0]);
        }
        EXPECT_EQ(unmirrored, 0);
        // The back of the stone on the axis lies in from the lobes' backs by
        // the cleft's depth (0.2 of a lobe's radius, 1/16 of the width).
        const Box box = boxOf(corners(facets));
        // A lobe's radius is 5/16 of the width, and 0.2 of that is 1/16: a heart 8 wide has a
        // cleft 0.5 deep.
        EXPECT_NEAR(cleft - box.lo[0], p.size / 16, 1e-9);
    }
}

// Covers the step cuts, which end in a keel or point, and the cuts with chevron pavilions, which
// meet at a point on the axis. Their crowns are built alike and share the same checks.
TEST(StraightCuts, ProportionsMeasureBackFromTheMesh) {
    struct Case {
        const char* shape;
        double ratio, table, crown, pavilion, girdle, corner;
        int crownSteps, pavilionSteps;
        // Degrees by which each step is flatter than the one before it, counted from the girdle.
        double crownDrop, pavilionDrop;
    };
    const Case cases[] = {
        {"emerald", 1.4, 60, 40, 52, 2.5, 15, 3, 3, 10, 7},
        {"emerald", 1.8, 65, 45, 55, 2.0, 20, 2, 4, 12, 6},
        {"asscher", 1.0, 55, 40, 52, 2.5, 27, 3, 3, 8, 7},
        {"princess", 1.0, 68, 36, 41, 2.5, 0, 2, 3, 10, 4},
        {"princess", 1.2, 70, 34, 42, 3.0, 0, 1, 2, 0, 5},
        {"radiant", 1.25, 65, 36, 39, 2.5, 12, 2, 3, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + " " + std::to_string(c.ratio));
        StoneParams p = defaults(c.shape);
        p.size = 6;
        p.ratio = c.ratio;
        p.tablePct = c.table;
        p.crownAngle = c.crown;
        p.pavilionAngle = c.pavilion;
        p.girdlePct = c.girdle;
        p.cornerPct = c.corner;
        p.crownSteps = c.crownSteps;
        p.pavilionSteps = c.pavilionSteps;
        p.crownStepDrop = c.crownDrop;
        p.pavilionStepDrop = c.pavilionDrop;
        const std::vector<Facet> facets = generate::generateStone(p);
        EXPECT_EQ(unmatchedEdges(facets), 0);
        const Box box = boxOf(corners(facets));
        // b and a are half the width and half the length, and leg is how much a cut corner takes
        // off each side. The first row gives b = 3, a = 4.2, t = 0.15 and leg = 0.9.
        const double w = p.size, b = w / 2, a = c.ratio * b, t = c.girdle / 100 * w, leg = c.corner / 100 * w;
        EXPECT_NEAR(box.extent(0) / box.extent(1), c.ratio, 1e-12);

        // In the first row the table is 60 % of 6 = 3.6 wide, an inset of 1.2 on each side. The
        // same inset leaves 8.4 - 2.4 = 6.0 of the length, so the table is not simply the outline
        // scaled by 60 %.
        const Box table = boxOf(cornersFacing(facets, Vec4{0, 0, 1, 0}));
        EXPECT_NEAR(table.extent(1) / w * 100, c.table, 1e-9);
        // The table is the outline inset evenly on its four sides.
        EXPECT_NEAR(box.extent(0) - table.extent(0), box.extent(1) - table.extent(1), 1e-9);

        auto facingY = [](const Vec4& n) { return std::fabs(n.x) < 1e-12 && n.y > 1e-6; };
        // Several steps face this way, and facetAngle returns the steepest, which is the one at
        // the girdle that carries the requested angle.
        EXPECT_NEAR(facetAngle(facets, [&](const Vec4& n) { return facingY(n) && n.z > 0; }), c.crown, 1e-9);
        // The steps share the horizontal run equally and each is flatter by the drop. In the first
        // row each is 3 * 0.4 / 3 = 0.4 wide, and 0.4 * (tan 40 + tan 30 + tan 20) = 0.712.
        double crownHeight = 0;
        for (int k = 0; k < c.crownSteps; ++k)
            crownHeight += b * (1 - c.table / 100) / c.crownSteps * std::tan((c.crown - k * c.crownDrop) * kDeg);

        double pavilionDepth = 0;
        const bool chevron = std::string(c.shape) == "princess" || std::string(c.shape) == "radiant";
        if (chevron) {
            // Picks the facets that face along the diagonal between +x and +y, below the girdle;
            // in these cuts they carry the requested pavilion angle.
            auto corner = [](const Vec4& n) { return std::fabs(n.x - n.y) < 1e-12 && n.x > 1e-6 && n.z < 0; };
            EXPECT_NEAR(facetAngle(facets, corner), c.pavilion, 1e-9);
            // The corner lies on the line x + y = a + b - leg, at a distance of (a + b - leg) /
            // sqrt(2) from the axis. For the square princess that is 6 / 1.414 = 4.243, times tan
            // 41 a depth of 3.688.
            pavilionDepth = (a + b - leg) / std::sqrt(2.0) * std::tan(c.pavilion * kDeg);
            // Pointed culet on the axis.
            int atCulet = 0;
            for (const Vec4& v : corners(facets))
                if (v.z == box.lo[2]) {
                    // Counted so that the distance check above cannot pass by never having run.
                    ++atCulet;
                    EXPECT_NEAR(std::hypot(v.x, v.y), 0, 1e-9);
                }
            EXPECT_GT(atCulet, 0);
        } else {
            EXPECT_NEAR(facetAngle(facets, [&](const Vec4& n) { return facingY(n) && n.z < 0; }), c.pavilion,
                        1e-9);
            // Here the steps run all the way to the centre line, so they divide b itself. The
            // first row has steps of width 1, and tan 52 + tan 45 + tan 38 = 3.061.
            for (int k = 0; k < c.pavilionSteps; ++k)
                pavilionDepth += b / c.pavilionSteps * std::tan((c.pavilion - k * c.pavilionDrop) * kDeg);
            // The keel: the bottom is a line as long as length minus width.
            const Box keel = boxOf([&] {
                // Collects the corners at the lowest level within rounding, so that both ends of
                // the keel are in the box.
                std::vector<Vec4> low;
                for (const Vec4& v : corners(facets))
                    if (v.z < box.lo[2] + 1e-9) low.push_back(v);
                return low;
            }());
            // The sides close in at the same rate, so the width is used up while length minus
            // width remains: 2 * (4.2 - 3) = 2.4 in the first row. For the square asscher it is 0,
            // a point.
            EXPECT_NEAR(keel.extent(0), 2 * (a - b), 1e-9);
            EXPECT_NEAR(keel.extent(1), 0, 1e-9);
        }
        // For the first row 0.712 + 0.15 + 3.061 = 3.923.
        EXPECT_NEAR(box.extent(2), crownHeight + t + pavilionDepth, 1e-9);

        // An even, vertical girdle of the requested thickness.
        const std::vector<Vec4> girdle = cornersFacing(facets, Vec4{0, 1, 0, 0});
        EXPECT_NEAR(boxOf(girdle).extent(2), t, 1e-12);
        // A long side loses one leg at each end: 2 * (4.2 - 0.9) = 6.6 in the first row.
        EXPECT_NEAR(boxOf(girdle).extent(0), 2 * (a - leg), 1e-9);
        // A vertical plane on the diagonal must be there exactly when a corner cut was asked for.
        EXPECT_EQ(cornersFacing(facets, Vec4{std::sqrt(0.5), std::sqrt(0.5), 0, 0}).empty(), c.corner == 0);
    }
}

TEST(StraightCuts, CuletFacetHasTheRequestedWidth) {
    for (const char* shape : {"emerald", "asscher", "princess", "radiant"}) {
        SCOPED_TRACE(shape);
        StoneParams p = defaults(shape);
        p.convention = generate::Convention::AcrossFlats;  // the culet's y extent, whatever the outline
        p.culetPct = 4;
        const std::vector<Facet> facets = generate::generateStone(p);
        EXPECT_EQ(unmatchedEdges(facets), 0);
        const std::vector<Vec4> culet = cornersFacing(facets, Vec4{0, 0, -1, 0});
        // Stops here if there is no culet, as the box of no points would only give meaningless
        // numbers below.
        ASSERT_FALSE(culet.empty());
        EXPECT_NEAR(boxOf(culet).extent(1) / p.size * 100, 4, 1e-9);
        EXPECT_NEAR(boxOf(culet).lo[2], boxOf(corners(facets)).lo[2], 1e-12);
    }
}

// ---- parameters ------------------------------------------------------------------

TEST(Parameters, ShapeNamesAndDefaults) {
    const std::vector<std::string> names = generate::shapeNames();
    EXPECT_EQ(names,
              (std::vector<std::string>{"round", "oval", "princess", "emerald", "asscher", "radiant", "cushion",
                                        "marquise", "pear", "heart", "trillion"}));
    for (const std::string& name : names) {
        StoneParams p;
        // Set beforehand to see that choosing a shape replaces the whole parameter set and not
        // just the proportions.
        p.tilt = 5;
        ASSERT_TRUE(generate::paramsForShape(name, p));
        EXPECT_EQ(generate::shapeName(p.shape), name);
        EXPECT_EQ(p.tilt, 0) << "placement is reset too";
        // An empty string means that the stone can be built, so each shape's defaults must be
        // acceptable as they stand.
        EXPECT_EQ(generate::checkParams(p), "");
    }
    StoneParams p;
    p.size = 9;
    // A name that is not known returns false and leaves the caller's parameters untouched, which
    // the size of 9 shows.
    EXPECT_FALSE(generate::paramsForShape("briolette", p));
    EXPECT_EQ(p.size, 9);

    const StoneParams round = defaults("round");
    EXPECT_EQ(round.size, 6.45);
    EXPECT_EQ(round.tablePct, 56);
    EXPECT_EQ(round.crownAngle, 34.5);
    EXPECT_EQ(round.pavilionAngle, 40.8);
    EXPECT_EQ(round.girdlePct, 3);
    EXPECT_EQ(round.starPct, 50);
    EXPECT_EQ(round.lowerHalfPct, 77);
    EXPECT_EQ(round.culetPct, 0);
    EXPECT_EQ(round.girdleSegments, 64);
    EXPECT_EQ(defaults("oval").ratio, 1.4);
    EXPECT_EQ(defaults("emerald").ratio, 1.4);
    EXPECT_EQ(defaults("marquise").ratio, 2.0);
    EXPECT_EQ(defaults("pear").ratio, 1.55);
    EXPECT_EQ(defaults("heart").ratio, 1.0);
    EXPECT_NEAR(defaults("trillion").ratio, 2 / std::sqrt(3.0), 1e-15);  // equilateral
    EXPECT_EQ(defaults("trillion").curvePct, 0);
}

TEST(Parameters, ImpossibleStonesAreRejectedWithAReason) {
    struct Case {
        const char* shape;
        void (*change)(StoneParams&);
        // A fragment the message must contain. It ties the refusal to its reason, so a stone
        // turned down by some other rule fails the test.
        const char* says;
    };
    const Case cases[] = {
        {"round", [](StoneParams& p) { p.size = 0; }, "size"},
        {"round", [](StoneParams& p) { p.size = std::nan(""); }, "size"},
        {"round",
         [](StoneParams& p) {
             // Across the flats, a table of 93 % has its corners at 93 / cos 22.5 = 100.7 % of the
             // width, outside the girdle, although the percentage itself is below 100.
             p.convention = generate::Convention::AcrossFlats;
             p.tablePct = 93;
         },
         "table is too large"},
        {"round", [](StoneParams& p) { p.tablePct = 99.9; }, "table is too large"},
        {"cushion", [](StoneParams& p) { p.culetPct = 1; }, "culet must be 0"},
        {"asscher",
         [](StoneParams& p) {
             p.ratio = 1.03;  // a square outline to the measurement, with a keel 3 % of the width long
             p.culetPct = 2;
         },
         "shorter than the keel"},
        {"cushion", [](StoneParams& p) { p.ratio = 1.3; }, "no room for the girdle"},  // the halves cut through it
        {"cushion", [](StoneParams& p) { p.girdleSegments = 40; }, "multiple of 16"},
        {"round", [](StoneParams& p) { p.starPct = 15; }, "star length is too short"},
        {"round", [](StoneParams& p) { p.girdlePct = 1.0; }, "girdle is too thin"},
        {"round", [](StoneParams& p) { p.girdleSegments = 40; }, "multiple of 16"},
        {"round", [](StoneParams& p) { p.girdleSegments = 16; }, "multiple of 16"},
        {"round", [](StoneParams& p) { p.culetPct = 30; }, "culet"},
        {"round", [](StoneParams& p) { p.crownAngle = 90; }, "crown angle"},
        {"round", [](StoneParams& p) { p.pavilionAngle = -1; }, "pavilion angle"},
        {"round", [](StoneParams& p) { p.lowerHalfPct = 100; }, "lower-half"},
        {"round", [](StoneParams& p) { p.subdivision = 0; }, "subdivision"},
        {"round", [](StoneParams& p) { p.tilt = INFINITY; }, "finite"},
        {"oval", [](StoneParams& p) { p.ratio = 0.8; }, "ratio"},
        {"emerald", [](StoneParams& p) { p.cornerPct = 50; }, "corner"},
        {"emerald", [](StoneParams& p) { p.crownSteps = 0; }, "crown steps"},
        {"emerald", [](StoneParams& p) { p.crownSteps = 5; }, "top crown step"},
        {"emerald", [](StoneParams& p) { p.pavilionStepDrop = -2; }, "pavilion step drop"},
        {"emerald", [](StoneParams& p) { p.culetPct = 40; }, "culet"},
        {"princess", [](StoneParams& p) { p.culetPct = 45; }, "culet"},
        {"marquise", [](StoneParams& p) { p.ratio = 1.2; }, "marquise's ratio must be from 1.4 to 3"},
        {"heart", [](StoneParams& p) { p.ratio = 0.8; }, "heart's ratio must be from 0.9 to 1.5"},
        {"pear", [](StoneParams& p) { p.culetPct = 1; }, "pointed culet"},
        {"trillion", [](StoneParams& p) { p.curvePct = 1; }, "curve must be 0"},
        {"trillion", [](StoneParams& p) { p.curvePct = 12; }, "curve must be 0"},
        {"marquise", [](StoneParams& p) { p.girdlePct = 2; }, "girdle is too thin"},
        {"heart", [](StoneParams& p) { p.girdlePct = 1.5; }, "girdle is too thin"},
        {"pear", [](StoneParams& p) { p.tablePct = 15; }, "no room for the star"},
        {"trillion", [](StoneParams& p) { p.starPct = 0; }, "star length"},
        {"trillion", [](StoneParams& p) { p.curvePct = 10; }, "would cut through any girdle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shape) + ": " + c.says);
        StoneParams p = defaults(c.shape);
        c.change(p);
        try {
            generate::generateStone(p);
            // Reached only when no exception was thrown. An exception of another type passes the
            // handler below and is reported by GoogleTest as a failure.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(Parameters, RoundGirdleLimitIsWhereTheHalvesMeetInsideIt) {
    // Thin girdles down to the stated limit work; the message names it.
    StoneParams p = defaults("round");
    // Too thin on purpose: the refusal is what supplies the limit.
    p.girdlePct = 1.0;
    std::string message;
    try {
        generate::generateStone(p);
    } catch (const std::invalid_argument& e) {
        message = e.what();
    }
    const std::size_t at = message.find("use more than ");
    ASSERT_NE(at, std::string::npos) << message;
    // 14 is the length of "use more than ", so reading starts at the number, and atof stops at the
    // first character that does not belong to it. Rewording the message breaks this test.
    const double limit = std::atof(message.c_str() + at + 14);
    // The limit itself is excluded by "more than", and the margin also leaves room for a printed
    // figure that was rounded.
    p.girdlePct = limit + 0.01;
    const std::vector<Facet> facets = generate::generateStone(p);
    EXPECT_EQ(unmatchedEdges(facets), 0);
    // All 57 design planes and 64 girdle planes must survive this close to the limit; none may
    // have been cut away.
    EXPECT_EQ(planeGroups(facets).size(), 121u);
}

// ---- pieces ------------------------------------------------------------------------

TEST(Subdivision, SharesEveryNewCornerAndKeepsThePlanes) {
    // Two triangles sharing an edge, listed from opposite ends.
    Facet a, b;
    a.vertices[0] = Vec4{0.1, 0.2, 0.3, 0};
    a.vertices[1] = Vec4{1.7, 0.1, 0.3, 0};
    a.vertices[2] = Vec4{0.3, 1.9, 0.3, 0};
    // The common edge runs from corner 1 to corner 2 in a and the other way in b, as in a properly
    // wound mesh. Points placed by stepping from each triangle's own first end could differ in the
    // last bit.
    b.vertices[0] = a.vertices[2];
    b.vertices[1] = a.vertices[1];
    b.vertices[2] = Vec4{1.3, 1.3, -0.7, 0};
    a.normal = model::facetNormal(a.vertices[0], a.vertices[1], a.vertices[2]);
    b.normal = model::facetNormal(b.vertices[0], b.vertices[1], b.vertices[2]);
    for (int level : {1, 2, 5, 7}) {
        SCOPED_TRACE(level);
        const std::vector<Facet> out = generate::subdivideFacets({a, b}, level);
        // Level 1 must return the two triangles; level 7 gives 2 * 49 = 98.
        ASSERT_EQ(out.size(), 2u * level * level);
        // The shared edge's inner points are bit-identical from both sides:
        // every edge from a's half on that edge meets its reverse in b's half.
        using Key = std::array<double, 6>;
        std::map<Key, int> edges;
        for (const Facet& f : out)
            for (int k = 0; k < 3; ++k) {
                const Vec4 &p = f.vertices[k], &q = f.vertices[(k + 1) % 3];
                ++edges[Key{p.x, p.y, p.z, q.x, q.y, q.z}];
            }
        // Counts directed edges whose reverse exists. At level 2 there are 8 triangles with 24
        // directed edges: 12 inside the two originals, 4 along the common edge, and 8 on the outer
        // border without a partner, so 16 are shared.
        int shared = 0;
        for (const auto& [k, n] : edges) {
            EXPECT_EQ(n, 1);
            if (edges.count(Key{k[3], k[4], k[5], k[0], k[1], k[2]})) ++shared;
        }
        // Interior edges of both triangles plus the 2*level halves of the common edge.
        EXPECT_EQ(shared, 2 * 3 * level * (level - 1) + 2 * level);
        // An unchanged total area shows that the parts neither overlap nor leave gaps.
        double area = 0;
        for (const Facet& f : out) {
            area += model::triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]);
            EXPECT_GT(dot3(model::facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]), f.normal), 1 - 1e-9);
        }
        EXPECT_NEAR(area, model::triangleArea(a.vertices[0], a.vertices[1], a.vertices[2]) +
                              model::triangleArea(b.vertices[0], b.vertices[1], b.vertices[2]),
                    1e-12);
    }
}

TEST(MeshWriter, StlLayoutAndTextMeshLayout) {
    Facet f;
    f.vertices[0] = Vec4{0, 0, 0, 0};
    f.vertices[1] = Vec4{1, 0, 0, 0};
    f.vertices[2] = Vec4{0, 1, 0.25, 0};
    f.normal = model::facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
    Facet g = f;
    // The second triangle shares the edge between f's corners 1 and 2 in the opposite direction,
    // so the text mesh should list 4 corners, not 6.
    g.vertices[0] = f.vertices[2];
    g.vertices[1] = f.vertices[1];
    g.vertices[2] = Vec4{1, 1, 0.125, 0};

    const std::vector<unsigned char> stl = model::stlBytes({f, g});
    // Binary STL has an 80-byte header and a 4-byte count, then 50 bytes a triangle: twelve floats
    // for the normal and three corners, and a 2-byte attribute.
    ASSERT_EQ(stl.size(), 84u + 2 * 50);
    // Readers commonly take a file that begins with this word for the ASCII variety of STL.
    EXPECT_NE(std::string(stl.begin(), stl.begin() + 5), "solid");
    // The count is little-endian, so its lowest byte comes first and the three after it are zero.
    EXPECT_EQ(stl[80], 2);
    EXPECT_EQ(stl[81] | stl[82] | stl[83], 0);
    EXPECT_EQ(stl[84 + 48] | stl[84 + 49], 0);  // attribute
    float x;
    // Past the header and count come 12 bytes of normal, 24 for corners A and B, and 4 for C.x.
    // The offset need not be aligned for a float, hence the copy.
    std::memcpy(&x, &stl[84 + 12 + 24 + 4], 4);  // corner C.y of the first facet
    EXPECT_EQ(x, 1.0f);

    const std::string text = model::textMeshText({f, g});
    // Coordinates are in thousandths, so 0.25 appears as 250. Corners are numbered in order of
    // first use, which makes the second triangle 2,1,3. An entry ends in ";," and the last one of
    // a list in ";;".
    const std::string expected =
        "smesh.datxof 0303txt 0032\nMesh {\n 4;\n 0;0;0;,\n 1000;0;0;,\n 0;1000;250;,\n 1000;1000;125;;\n 2;\n"
        " 3;0,1,2;,\n 3;2,1,3;;\n }\n";
    ASSERT_NE(text.find("smesh.dat"), std::string::npos);
    // Text ahead of this name is not compared.
    EXPECT_EQ(text.substr(text.find("smesh.dat")), expected);
}

TEST(MeshWriter, UnwritablePathFailsWithAReason) {
    const std::vector<Facet> facets = generate::generateStone(defaults("princess"));
    std::string error;
    // The directory does not exist, so the file cannot be opened.
    const std::string path = ::testing::TempDir() + "/no_such_dir_for_generator/stone.stl";
    EXPECT_FALSE(model::writeStl(path, facets, &error));
    EXPECT_NE(error.find("no_such_dir_for_generator"), std::string::npos) << error;
    // Emptied so that the message of the first writer cannot satisfy the check on the second.
    error.clear();
    EXPECT_FALSE(model::writeTextMesh(path, facets, &error));
    EXPECT_FALSE(error.empty());
}

// ---- the generate command -----------------------------------------------------------

#if !defined(_WIN32)
int runCli(const std::string& args, std::string& errorText) {
    // One fixed name for all calls, so two of them must not run at the same time.
    const std::string errPath = ::testing::TempDir() + "/generate_cli_stderr.txt";
    // The arguments reach the shell as they are, so paths in them must not contain spaces or
    // characters the shell treats specially.
    const int status = std::system((std::string(FACETGRADE_CLI_PATH) + " " + args + " 2>" + errPath).c_str());
    std::ifstream in(errPath);
    errorText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(errPath.c_str());
    // A child that did not end by exiting, for instance one stopped by a signal, gives -1, which
    // matches no expected status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True if the file can be opened for reading.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

TEST(GenerateCommand, WritesTheFileOrFailsWithTheRightStatus) {
    if (std::string(FACETGRADE_CLI_PATH).empty()) GTEST_SKIP() << "no command-line tool in this build";
    const std::string dir = ::testing::TempDir();
    std::string err;

    const std::string stl = dir + "/cli_round.stl";
    // Removes what an earlier run may have left, so that the file read below was written by this
    // one.
    std::remove(stl.c_str());
    ASSERT_EQ(runCli("generate round --table 58 --tilt 5 -o " + stl, err), 0) << err;
    EXPECT_NE(err.find("366 facets"), std::string::npos) << err;
    // Success is reported in exactly one line on standard error.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    const model::MeshReadResult m = model::readStlFile(stl);
    EXPECT_EQ(m.facets.size(), 366u);
    StoneParams p = defaults("round");
    p.tablePct = 58;
    p.tilt = 5;
    // The file holds 32-bit floats, so the volume is compared less strictly than between meshes in
    // memory.
    EXPECT_NEAR(model::volumeAndCentroid(m.facets).volume,
                model::volumeAndCentroid(generate::generateStone(p)).volume, 1e-4);

    const std::string text = dir + "/cli_emerald.mesh";
    ASSERT_EQ(runCli("generate emerald --ratio 1.6 --subdivide 2 -o " + text, err), 0) << err;
    model::MeshReadResult t = model::readTextMesh(text);
    // Cutting each side in two turns the emerald's 112 triangles into 4 times as many.
    EXPECT_EQ(t.facets.size(), 4u * 112);
    // The format option wins over the .stl ending, which the text reader accepting the file
    // confirms.
    ASSERT_EQ(runCli("generate asscher --format text -o " + stl, err), 0) << err;
    t = model::readTextMesh(stl);
    EXPECT_EQ(t.facets.size(), 110u);
    ASSERT_EQ(runCli("generate trillion --curve 6 --table 60 -o " + stl, err), 0) << err;
    StoneParams trilliant = defaults("trillion");
    trilliant.curvePct = 6;
    trilliant.tablePct = 60;
    // No format is named this time, so the ending decides again and the previous text file is
    // replaced by an STL.
    EXPECT_EQ(model::readStlFile(stl).facets.size(), generate::generateStone(trilliant).size());

    const std::string never = dir + "/cli_never.stl";
    std::remove(never.c_str());
    struct Bad {
        std::string args;
        int status;
    };
    // Status 2 stands for arguments that cannot be used, including stones the generator refuses
    // and a missing -o; status 3 means that the output could not be written.
    const Bad bad[] = {
        {"generate briolette -o " + never, 2},
        {"generate trillion --curve 2 -o " + never, 2},
        {"generate marquise --girdle 1 -o " + never, 2},
        {"generate round --girdle 0.5 -o " + never, 2},
        {"generate round --format obj -o " + never, 2},
        {"generate round --table abc -o " + never, 2},
        {"generate round", 2},
        {"generate round -o " + dir + "/no_such_dir_for_generator/x.stl", 3},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args);
        EXPECT_EQ(runCli(b.args, err), b.status) << err;
        EXPECT_FALSE(err.empty());
        // A refused command must not leave an empty or partial file behind.
        EXPECT_FALSE(exists(never));
    }
    std::remove(stl.c_str());
    std::remove(text.c_str());
}
#endif

}  // namespace
}  // namespace facetgrade
