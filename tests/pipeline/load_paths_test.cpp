// The load of a big scan on several threads and through the faster stages
// (outline in blocks, distinct vertices and surface corners through open
// tables, girdle points by degree, the sort on keys, the four extremes in one
// pass, the grouping's shared preliminaries) against the plain ways of doing
// the same:
// every facet, every measured value and every returned value the same bits,
// on generated stones of a few sizes and on meshes with faults (repeated
// facets, open edges, slivers, corners that are not numbers, signed zeros).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/grouping.hpp"
#include "analysis/measures.hpp"
#include "analysis/mesh_planes.hpp"
#include "analysis/stone_analysis.hpp"
#include "facetgrade/fields.hpp"
#include "facetgrade/generator.hpp"
#include "model/classify.hpp"
#include "model/geometry.hpp"
#include "model/large_arrays.hpp"
#include "model/parallel.hpp"
#include "model/readers.hpp"
#include "model/thread_pool.hpp"
#include "pipeline/prepare.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::StoneDescription;
using facetgrade::Vec4;
namespace analysis = facetgrade::analysis;
namespace model = facetgrade::model;
namespace fx = facetgrade::testing;

// ---- bits ----------------------------------------------------------------------

std::uint64_t bitsOf(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

bool sameBits(const Vec4& a, const Vec4& b) {
    return bitsOf(a.x) == bitsOf(b.x) && bitsOf(a.y) == bitsOf(b.y) && bitsOf(a.z) == bitsOf(b.z) &&
           bitsOf(a.w) == bitsOf(b.w);
}

// The index of the first facet that differs in any bit, or -1.
long firstDifference(const std::vector<Facet>& a, const std::vector<Facet>& b) {
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Facet &f = a[i], &g = b[i];
        if (!sameBits(f.normal, g.normal) || !sameBits(f.vertices[0], g.vertices[0]) ||
            !sameBits(f.vertices[1], g.vertices[1]) || !sameBits(f.vertices[2], g.vertices[2]) ||
            bitsOf(f.sortKey) != bitsOf(g.sortKey) || f.facetClass != g.facetClass || f.reserved != g.reserved)
            return static_cast<long>(i);
    }
    return -1;
}

void expectSameDescription(const StoneDescription& a, const StoneDescription& b, const std::string& what) {
    std::vector<std::uint64_t> left, right;
    std::vector<std::string> names;
    auto collect = [](std::vector<std::uint64_t>& out, std::vector<std::string>* n) {
        return [&out, n](const char* name, const auto& field) {
            if constexpr (std::is_same_v<std::decay_t<decltype(field)>, double>) out.push_back(bitsOf(field));
            else out.push_back(static_cast<std::uint64_t>(field));
            if (n) n->push_back(name);
        };
    };
    facetgrade::forEachField(a, collect(left, &names));
    facetgrade::forEachField(b, collect(right, nullptr));
    ASSERT_EQ(left.size(), right.size());
    for (std::size_t k = 0; k < left.size(); ++k) EXPECT_EQ(left[k], right[k]) << what << ": " << names[k];
}

// ---- meshes ----------------------------------------------------------------------

std::vector<Facet> generated(const std::string& shape, int subdivision) {
    facetgrade::generate::StoneParams params;
    facetgrade::generate::paramsForShape(shape, params);
    params.subdivision = subdivision;
    std::vector<Facet> facets = facetgrade::generate::generateStone(params);
    model::roundToSinglePrecision(facets);  // as a binary STL gives them
    return facets;
}

// Every seventh facet twice, every thirteenth left out (open edges), slivers
// split off every third, a few corners that are not numbers or infinite, a
// few facets with a corner twice, and zeros of both signs.
std::vector<Facet> withFaults(std::vector<Facet> facets) {
    std::vector<Facet> out;
    for (std::size_t i = 0; i < facets.size(); ++i) {
        if (i % 13 == 5) continue;
        out.push_back(facets[i]);
        if (i % 7 == 3) out.push_back(facets[i]);
    }
    out = fx::withSlivers(out);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < out.size(); i += 997) out[i].vertices[1].x = nan;
    for (std::size_t i = 500; i < out.size(); i += 1999) out[i].vertices[2].y = inf;
    for (std::size_t i = 250; i < out.size(); i += 1001) out[i].vertices[2] = out[i].vertices[0];  // a corner twice
    for (std::size_t i = 0; i < out.size(); i += 3) {
        for (Vec4& v : out[i].vertices) {
            if (v.x == 0) v.x = i % 2 ? -0.0 : 0.0;
            if (v.y == 0) v.y = i % 2 ? 0.0 : -0.0;
        }
    }
    return out;
}

struct Mesh {
    std::string name;
    std::vector<Facet> facets;
};

const std::vector<Mesh>& meshes() {
    static const std::vector<Mesh> all = [] {
        std::vector<Mesh> m;
        m.push_back({"round", generated("round", 1)});
        m.push_back({"emerald", generated("emerald", 1)});
        m.push_back({"round x5", generated("round", 5)});
        m.push_back({"emerald x9", generated("emerald", 9)});
        m.push_back({"round x13", generated("round", 13)});
        m.push_back({"oval x9 with faults", withFaults(generated("oval", 9))});
        m.push_back({"round x11 with faults", withFaults(generated("round", 11))});
        m.push_back({"princess x9 upside down", [] {
                         std::vector<Facet> f = generated("princess", 9);
                         model::rotateFacetsX(180.0, f);
                         return f;
                     }()});
        m.push_back({"cube", fx::unitCube()});
        return m;
    }();
    return all;
}

constexpr int kThreadCounts[] = {2, 3, 8, 15};

// With `onPool`, a pool of threads - 1 threads is current while it lives, as
// in a grading (whose stages then share out in smaller pieces); without,
// none is.
struct MaybeOnPool {
    MaybeOnPool(bool onPool, int threads) : pool(onPool ? threads - 1 : 0), scope(onPool ? &pool : nullptr) {}
    model::ThreadPool pool;
    model::PoolScope scope;
};

// ---- the plain ways ----------------------------------------------------------------

// The volume's four sums and the orientation's two, each term added as it is
// found, in the facets' order.
model::VolumeCentroid plainVolumeAndCentroid(const std::vector<Facet>& facets) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (const Facet& f : facets) {
        const Vec4 &a = f.vertices[0], &b = f.vertices[1], &c = f.vertices[2];
        const Vec4 n = model::cross3(model::sub3(b, a), model::sub3(c, a));
        const double x1 = a.x, x2 = b.x, x3 = c.x, y1 = a.y, y2 = b.y, y3 = c.y, z1 = a.z, z2 = b.z, z3 = c.z;
        s0 += (x1 + x2 + x3) * n.x;
        s1 += n.x * (x1 * x1 + x2 * x2 + x3 * x3 + x1 * x2 + x1 * x3 + x2 * x3);
        s2 += n.y * (y1 * y1 + y2 * y2 + y3 * y3 + y1 * y2 + y1 * y3 + y2 * y3);
        s3 += n.z * (z1 * z1 + z2 * z2 + z3 * z3 + z1 * z2 + z1 * z3 + z2 * z3);
    }
    model::VolumeCentroid out;
    out.volume = s0 * double(1.0f / 6.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double k = double(1.0f / 24.0f);
    out.centroid = out.volume == 0.0 ? Vec4{nan, nan, nan, 0.0}
                                     : Vec4{s1 * k / out.volume, s2 * k / out.volume, s3 * k / out.volume, 0.0};
    return out;
}

bool plainIsUpsideDown(const std::vector<Facet>& facets) {
    if (facets.size() < 3) return false;
    const double limit = double(0.984808f);
    double up = 0.0, down = 0.0;
    for (const Facet& f : facets) {
        if (f.normal.z > limit) up += model::triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]);
        if (f.normal.z < -limit) down += model::triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]);
    }
    return up < down;
}

std::vector<Vec4> plainUniqueVertices(const std::vector<Facet>& facets) {
    struct Key {
        double x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct Hash {
        std::size_t operator()(const Key& k) const {
            auto b = [](double d) { return bitsOf(d == 0.0 ? 0.0 : d); };
            return static_cast<std::size_t>(b(k.x) * 31 + b(k.y) * 17 + b(k.z));
        }
    };
    std::vector<Vec4> out;
    std::unordered_set<Key, Hash> seen;
    for (const Facet& f : facets)
        for (const Vec4& v : f.vertices) {
            if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)) out.push_back(v);
            else if (seen.insert(Key{v.x, v.y, v.z}).second) out.push_back(v);
        }
    return out;
}

// Every point turned by 0.5 deg after each of 180 orientations, extents by
// one scan of all points.
analysis::OutlineAngles plainOutline(const std::vector<Facet>& facets, StoneDescription& d) {
    std::vector<Vec4> points = plainUniqueVertices(facets);
    double bestArea = model::kExtremeStart, bestWidth = model::kExtremeStart, bestExtent = -model::kExtremeStart;
    double xa = 0.0, ya = 0.0;
    analysis::OutlineAngles angles;
    for (int k = 0; k < 180; ++k) {
        const double a = k * 0.5;
        double minX = model::kExtremeStart, maxX = -model::kExtremeStart;
        double minY = model::kExtremeStart, maxY = -model::kExtremeStart;
        for (const Vec4& p : points) {
            if (p.x < minX) minX = p.x;
            if (p.x > maxX) maxX = p.x;
            if (p.y < minY) minY = p.y;
            if (p.y > maxY) maxY = p.y;
        }
        const double ex = maxX - minX, ey = maxY - minY;
        const double area = ex * ey;
        if (bestArea >= area) {
            bestArea = area;
            xa = ex;
            ya = ey;
            angles.minAreaAngle = ey > ex ? a + 90 : a;
        }
        const double s = ey < ex ? ey : ex;
        if (bestWidth >= s) {
            bestWidth = s;
            angles.minWidthAngle = ex < ey ? a + 90 : a;
        }
        const double b = ey > ex ? ey : ex;
        if (bestExtent <= b) bestExtent = b;
        analysis::rotatePoints2D(0.5, points);
    }
    d.length = ya > xa ? ya : xa;
    d.width = ya < xa ? ya : xa;
    d.maxCaliper = bestExtent;
    d.minCaliper = bestWidth;
    return angles;
}

double folded(double a, double b) {
    double d = std::fabs(a - b);
    if (d > 180) d = 360 - d;
    return d;
}

// Every point tested for every degree.
analysis::GirdleThickness plainGirdle(const std::vector<Facet>& facets) {
    const double steepLimit = std::cos(1.3439035240356338);
    std::vector<Facet> girdle;
    for (const Facet& f : facets)
        if (std::fabs(f.normal.z) < steepLimit && analysis::shortestEdge(f) > double(0.001f)) girdle.push_back(f);
    const std::size_t capacity = 200 * girdle.size();
    std::vector<Vec4> points;
    auto interior = [&points](const Vec4& from, const Vec4& to, int steps) {
        for (int k = 1; k < steps; ++k)
            points.push_back(Vec4{from.x + (to.x - from.x) * k / steps, from.y + (to.y - from.y) * k / steps,
                                  from.z + (to.z - from.z) * k / steps, 0.0});
    };
    for (const Facet& f : girdle) {
        const Vec4 &a = f.vertices[0], &b = f.vertices[1], &c = f.vertices[2];
        points.push_back(a);
        points.push_back(b);
        points.push_back(c);
        const double aA = model::azimuthDeg(a), aB = model::azimuthDeg(b), aC = model::azimuthDeg(c);
        const int sAB = static_cast<int>(std::floor(folded(aA, aB))) + 1;
        const int sAC = static_cast<int>(std::floor(folded(aA, aC))) + 1;
        const int sBC = static_cast<int>(std::floor(folded(aB, aC))) + 1;
        if (static_cast<std::int64_t>(capacity) - static_cast<std::int64_t>(points.size()) - sAB - sAC - sBC < 3) break;
        interior(a, b, sAB);
        interior(a, c, sAC);
        interior(b, c, sBC);
    }
    for (Vec4& p : points) p.y = model::azimuthDeg(p);
    analysis::GirdleThickness out{100000000.0, 0.0};
    for (int a = 0; a < 360; ++a) {
        double hi = -100000000.0, lo = 100000000.0;
        bool any = false;
        for (const Vec4& p : points)
            if (folded(p.y, a) < 1.5) {
                any = true;
                if (p.z > hi) hi = p.z;
                if (p.z < lo) lo = p.z;
            }
        double value = any ? hi - lo : 0.0;
        if (value < 0) value = 0.0;
        if (value > out.maxThickness) out.maxThickness = value;
        if (value < out.minThickness) out.minThickness = value;
    }
    return out;
}

// The list as centred by the preparation: the attitude the stages see.
std::vector<Facet> centred(std::vector<Facet> facets) {
    const model::VolumeCentroid vc = model::volumeAndCentroid(facets);
    if (std::isfinite(vc.centroid.x)) model::translateFacets(-vc.centroid.x, -vc.centroid.y, -vc.centroid.z, facets);
    return facets;
}

// ---- the stages -------------------------------------------------------------------

TEST(LoadPaths, DistinctVerticesAsAHashSetFindsThem) {
    for (const Mesh& m : meshes()) {
        const std::vector<Vec4> plain = plainUniqueVertices(m.facets);
        for (int threads : {1, 3, 15}) {
            const std::vector<Vec4> fast = analysis::uniqueVertices(m.facets, threads);
            ASSERT_EQ(fast.size(), plain.size()) << m.name << ", " << threads << " threads";
            for (std::size_t i = 0; i < plain.size(); ++i)
                ASSERT_TRUE(sameBits(fast[i], plain[i])) << m.name << ", " << threads << " threads, vertex " << i;
        }
    }
}

TEST(LoadPaths, OutlineInBlocksIsTheOutlineOfOneScan) {
    for (const Mesh& m : meshes()) {
        const std::vector<Facet> facets = centred(m.facets);
        StoneDescription plain;
        const analysis::OutlineAngles expected = plainOutline(facets, plain);
        for (bool onPool : {false, true})
            for (int threads : {1, 2, 8, 15}) {
                const MaybeOnPool pool(onPool, threads);
                const std::string what = m.name + ", " + std::to_string(threads) + " threads" + (onPool ? " on a pool" : "");
                StoneDescription fast;
                const analysis::OutlineAngles got = analysis::measureOutline(facets, fast, threads);
                EXPECT_EQ(bitsOf(got.minAreaAngle), bitsOf(expected.minAreaAngle)) << what;
                EXPECT_EQ(bitsOf(got.minWidthAngle), bitsOf(expected.minWidthAngle)) << what;
                expectSameDescription(fast, plain, what);
            }
    }
}

TEST(LoadPaths, GirdleByDegreeIsTheGirdleOfEveryDegreeScan) {
    for (const Mesh& m : meshes()) {
        const std::vector<Facet> facets = centred(m.facets);
        const analysis::GirdleThickness plain = plainGirdle(facets);
        const analysis::GirdleThickness fast = analysis::measureGirdleThickness(facets);
        EXPECT_EQ(bitsOf(fast.minThickness), bitsOf(plain.minThickness)) << m.name;
        EXPECT_EQ(bitsOf(fast.maxThickness), bitsOf(plain.maxThickness)) << m.name;
    }
}

// A band of thin upright triangles every 0.1 degree whose height falls with
// the azimuth, so that each degree's thickness is set by the points at the
// low edge of its window (fewer than 1.5 degrees below it), and the least
// one by the window that ends just short of 360.
TEST(LoadPaths, GirdleByDegreeAtWindowEdgesAndAcrossZero) {
    std::vector<Facet> facets;
    for (int k = 0; k < 3600; ++k) {
        const double a = k * 0.1, r = a * model::kDegToRad, h = 5.0 - a / 100.0;
        const Vec4 p{3 * std::cos(r), 3 * std::sin(r), -h, 0}, t{3 * std::cos(r), 3 * std::sin(r), h, 0};
        const Vec4 q{3 * std::cos(r + 0.0005), 3 * std::sin(r + 0.0005), -h, 0};
        facets.push_back(fx::triangle(p, q, t));
    }
    const analysis::GirdleThickness plain = plainGirdle(facets);
    const analysis::GirdleThickness fast = analysis::measureGirdleThickness(facets);
    EXPECT_EQ(bitsOf(fast.minThickness), bitsOf(plain.minThickness));
    EXPECT_EQ(bitsOf(fast.maxThickness), bitsOf(plain.maxThickness));
    EXPECT_LT(plain.minThickness, plain.maxThickness);
}

TEST(LoadPaths, OutlineExtremesInOnePassAreTheFourScans) {
    for (const Mesh& m : meshes()) {
        const std::vector<Facet> facets = centred(m.facets);
        for (int threads : {1, 3, 15}) {
            const analysis::OutlineExtremes e = analysis::outlineExtremes(facets, threads);
            EXPECT_TRUE(sameBits(e.minX, analysis::minXVertex(facets))) << m.name << ", " << threads;
            EXPECT_TRUE(sameBits(e.maxX, analysis::maxXVertex(facets))) << m.name << ", " << threads;
            EXPECT_TRUE(sameBits(e.minY, analysis::minYVertex(facets))) << m.name << ", " << threads;
            EXPECT_TRUE(sameBits(e.maxY, analysis::maxYVertex(facets))) << m.name << ", " << threads;
        }
    }
}

TEST(LoadPaths, SortOnKeysGivesTheMergeSortOfFacets) {
    for (const Mesh& m : meshes()) {
        std::vector<Facet> facets = centred(m.facets);
        model::assignSortKeys(facets);
        // Equal keys in runs, so that the stability shows.
        for (std::size_t i = 0; i < facets.size(); i += 5) facets[i].sortKey = std::floor(facets[i].sortKey);
        if (facets.size() > 40) facets[17].sortKey = std::numeric_limits<double>::quiet_NaN();
        std::vector<Facet> plain = facets;
        std::vector<Facet> work((plain.size() + 1) / 2);
        model::sortFacets(0, static_cast<std::int32_t>(plain.size()) - 1, plain, work);
        for (int threads : kThreadCounts) {
            std::vector<Facet> fast = facets;
            model::sortAllFacets(fast, threads);
            EXPECT_EQ(firstDifference(fast, plain), -1) << m.name << ", " << threads << " threads";
        }
        std::vector<Facet> one = facets;
        model::sortAllFacets(one);
        EXPECT_EQ(firstDifference(one, plain), -1) << m.name;
    }
}

// The sums over the facets in order, with each facet's terms found in pieces
// on threads: the plain sums' bits, on the meshes as read and as centred, and
// the orientation the same both ways up (the pieces begin from 16 384 facets).
TEST(LoadPaths, SumsWithTermsInPiecesAreThePlainSums) {
    auto expectSame = [](const model::VolumeCentroid& a, const model::VolumeCentroid& b, const std::string& what) {
        EXPECT_EQ(bitsOf(a.volume), bitsOf(b.volume)) << what;
        EXPECT_TRUE(sameBits(a.centroid, b.centroid)) << what;
    };
    for (const Mesh& m : meshes()) {
        std::vector<Facet> turned = m.facets;
        model::rotateFacetsX(180.0, turned);
        const std::vector<std::pair<const std::vector<Facet>*, std::string>> ways = {{&m.facets, m.name},
                                                                                     {&turned, m.name + " turned"}};
        for (const auto& [facets, what] : ways) {
            const model::VolumeCentroid plain = plainVolumeAndCentroid(*facets);
            const bool upsideDown = plainIsUpsideDown(*facets);
            const std::vector<Facet> centredFacets = centred(*facets);
            const model::VolumeCentroid plainCentred = plainVolumeAndCentroid(centredFacets);
            for (int threads : {1, 2, 3, 8, 15}) {
                const std::string at = what + ", " + std::to_string(threads) + " threads";
                expectSame(model::volumeAndCentroid(*facets, threads), plain, at);
                expectSame(model::volumeAndCentroid(centredFacets, threads), plainCentred, at + ", centred");
                EXPECT_EQ(model::isUpsideDown(*facets, threads), upsideDown) << at;
            }
        }
    }
}

// A copy of a large list made in pieces on a pool is the list.
TEST(LoadPaths, CopyOfFacetsOnAPoolIsTheList) {
    model::ThreadPool pool(7);
    const model::PoolScope scope(&pool);
    for (const Mesh& m : meshes()) EXPECT_EQ(firstDifference(model::copyOfFacets(m.facets), m.facets), -1) << m.name;
}

// The groups' members and attributes and the work counts, on the facets as
// read and as sorted by a load.
TEST(LoadPaths, GroupingOnSeveralThreadsIsTheGroupingOnOne) {
    auto expectSameGroups = [](const std::vector<Facet>& facets, const std::string& what) {
        std::vector<analysis::PlaneGroup> one;
        analysis::GroupingWork oneWork;
        const std::int32_t n = analysis::groupFacetPlanes(facets, one, &oneWork);
        for (bool onPool : {false, true})
        for (int threads : kThreadCounts) {
            const MaybeOnPool pool(onPool, threads);
            std::vector<analysis::PlaneGroup> many;
            analysis::GroupingWork manyWork;
            ASSERT_EQ(analysis::groupFacetPlanes(facets, many, &manyWork, threads), n) << what;
            EXPECT_EQ(manyWork.comparisons, oneWork.comparisons) << what;
            EXPECT_EQ(manyWork.attemptsRun, oneWork.attemptsRun) << what;
            EXPECT_EQ(manyWork.attemptsSkipped, oneWork.attemptsSkipped) << what;
            for (std::int32_t g = 0; g < n; ++g) {
                const analysis::PlaneGroup &a = many[static_cast<std::size_t>(g)], &b = one[static_cast<std::size_t>(g)];
                ASSERT_EQ(a.memberCount, b.memberCount) << what << ", group " << g;
                ASSERT_EQ(firstDifference(a.members, b.members), -1) << what << ", group " << g;
                EXPECT_TRUE(sameBits(a.normal, b.normal) && bitsOf(a.area) == bitsOf(b.area) &&
                            bitsOf(a.zSpan) == bitsOf(b.zSpan))
                    << what << ", group " << g;
            }
        }
    };
    for (const Mesh& m : meshes()) {
        expectSameGroups(m.facets, m.name);
        model::StoneModel loaded;
        facetgrade::pipeline::loadFacets(loaded, m.facets, 0, facetgrade::pipeline::MeshFormat::BinaryStl);
        expectSameGroups(loaded.facets, m.name + " as loaded");
    }
}

// The corners by an ordered map of their bits and the sides by a comparison
// sort, as the surface was first built.
TEST(LoadPaths, SurfaceThroughHashAndCountingSortIsTheSurfaceThroughMapAndSort) {
    for (const Mesh& m : meshes()) {
        const analysis::MeshSurface fast = analysis::buildSurface(m.facets);
        std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::uint32_t> ids;
        std::vector<Vec4> vertices;
        std::vector<std::array<std::uint32_t, 3>> corners(m.facets.size());
        auto bits = [](double v) { return bitsOf(v == 0.0 ? 0.0 : v); };
        for (std::size_t i = 0; i < m.facets.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                const Vec4& v = m.facets[i].vertices[k];
                const auto [it, added] = ids.try_emplace({bits(v.x), bits(v.y), bits(v.z)},
                                                         static_cast<std::uint32_t>(vertices.size()));
                if (added) vertices.push_back(v);
                corners[i][std::size_t(k)] = it->second;
            }
        ASSERT_EQ(fast.vertices.size(), vertices.size()) << m.name;
        for (std::size_t v = 0; v < vertices.size(); ++v)
            ASSERT_TRUE(sameBits(fast.vertices[v], Vec4{vertices[v].x, vertices[v].y, vertices[v].z, 0.0})) << m.name;
        ASSERT_EQ(fast.corners, corners) << m.name;
        struct Side {
            std::uint32_t a, b, facet;
            bool forward;
        };
        std::vector<Side> sides;
        for (std::size_t i = 0; i < corners.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t p = corners[i][std::size_t(k)], q = corners[i][std::size_t((k + 1) % 3)];
                if (p != q) sides.push_back(Side{std::min(p, q), std::max(p, q), static_cast<std::uint32_t>(i), p < q});
            }
        std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) {
            return std::tie(x.a, x.b, x.facet) < std::tie(y.a, y.b, y.facet);
        });
        std::vector<std::uint32_t> edgeFacets;
        std::vector<analysis::MeshEdge> edges;
        for (std::size_t i = 0; i < sides.size();) {
            analysis::MeshEdge e;
            e.a = sides[i].a;
            e.b = sides[i].b;
            e.firstUse = static_cast<std::uint32_t>(edgeFacets.size());
            for (; i < sides.size() && sides[i].a == e.a && sides[i].b == e.b; ++i) {
                (sides[i].forward ? e.forward : e.backward) += 1;
                edgeFacets.push_back(sides[i].facet);
            }
            edges.push_back(e);
        }
        ASSERT_EQ(fast.edges.size(), edges.size()) << m.name;
        for (std::size_t e = 0; e < edges.size(); ++e) {
            const analysis::MeshEdge &x = fast.edges[e], &y = edges[e];
            ASSERT_TRUE(x.a == y.a && x.b == y.b && x.forward == y.forward && x.backward == y.backward &&
                        x.firstUse == y.firstUse)
                << m.name << ", edge " << e;
        }
        EXPECT_EQ(fast.edgeFacets, edgeFacets) << m.name;
    }
}

// ---- the whole load ---------------------------------------------------------------

TEST(LoadPaths, LoadOnSeveralThreadsIsTheLoadOnOne) {
    using facetgrade::pipeline::MeshFormat;
    for (const Mesh& m : meshes()) {
        for (MeshFormat format : {MeshFormat::BinaryStl, MeshFormat::TextMesh}) {
            model::StoneModel one;
            const auto r1 = facetgrade::pipeline::loadFacets(one, m.facets, 0, format);
            for (bool onPool : {false, true})
            for (int threads : kThreadCounts) {
                const MaybeOnPool pool(onPool, threads);
                model::StoneModel many;
                const auto rn = facetgrade::pipeline::loadFacets(many, m.facets, 0, format, 0, threads);
                const std::string what = m.name + (format == MeshFormat::TextMesh ? " (text mesh), " : ", ") +
                                         std::to_string(threads) + " threads" + (onPool ? " on a pool" : "");
                EXPECT_EQ(rn.facetCount, r1.facetCount) << what;
                EXPECT_EQ(firstDifference(many.facets, one.facets), -1) << what;
                expectSameDescription(many.description, one.description, what);
                ASSERT_EQ(many.viewCount, one.viewCount) << what;
            }
        }
    }
}

// ---- the pieces ---------------------------------------------------------------------

TEST(LoadPaths, PiecesCoverEveryItemOnceWhateverTheThreads) {
    struct Case {
        std::size_t n;
        int threads;
        std::size_t least;
        std::size_t pieces;
    };
    const Case cases[] = {
        {0, 8, 100, 1}, {150, 8, 100, 1}, {200, 8, 100, 2}, {1000, 3, 100, 3}, {1001, 15, 1, 15}, {5, 15, 1, 5},
        {100000, 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model::pieceCount(c.n, c.threads, c.least), c.pieces) << c.n << " items, " << c.threads;
        std::vector<int> seen(c.n, 0);
        std::vector<int> pieceSeen(c.pieces, 0);
        model::forEachPiece(
            c.n, c.threads,
            [&](const model::Piece& p) {
                ++pieceSeen[p.index];
                for (std::size_t i = p.begin; i < p.end; ++i) ++seen[i];
            },
            c.least);
        for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i], 1) << "item " << i;
        for (std::size_t k = 0; k < c.pieces; ++k) EXPECT_EQ(pieceSeen[k], 1) << "piece " << k;
    }
}

TEST(LoadPaths, FailingPieceIsRethrownAfterEveryPieceRan) {
    std::vector<int> ran(8, 0);
    try {
        model::forEachPiece(
            8, 8,
            [&](const model::Piece& p) {
                ran[p.index] = 1;
                if (p.index == 2 || p.index == 5) throw std::runtime_error("piece " + std::to_string(p.index));
            },
            1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 2");
    }
    for (int r : ran) EXPECT_EQ(r, 1);
}

}  // namespace
