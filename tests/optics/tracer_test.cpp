// The ray tracer: triangle intersection, refraction and reflection, the
// observation sphere, and the order and ends of the logged segments.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "model/geometry.hpp"
#include "optics/optics.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::optics::RaySegment;
using facetgrade::testing::triangle;
using facetgrade::testing::vec;
namespace optics = facetgrade::optics;
namespace geo = facetgrade::model;

RaySegment ray(const Vec4& origin, const Vec4& direction) {
    RaySegment r;
    r.origin = origin;
    r.direction = geo::normalize3(direction);
    return r;
}

double norm(const Vec4& v) { return geo::length3(v); }
double norm(const double* p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

// The box [-hx, hx] x [-hy, hy] x [-hz, hz], normals outward.
std::vector<Facet> box(double hx, double hy, double hz) {
    std::vector<Facet> facets = facetgrade::testing::unitCube();
    geo::transformFacets({2 * hx, 0, 0, 0, 2 * hy, 0, 0, 0, 2 * hz, -hx, -hy, -hz}, facets);
    return facets;
}

// A mesh with the log and the forced-reflection counter that a trace on it
// leaves behind (the linear scan).
struct Traced {
    std::vector<Facet> facets;
    std::vector<RaySegment> rayLog;
    std::int32_t forcedReflectionCounter = 0;
};

std::unique_ptr<Traced> modelWith(std::vector<Facet> facets) {
    auto m = std::make_unique<Traced>();
    m->facets = std::move(facets);
    return m;
}

// Without `exits` the tracer tests the exit by the angles.
void traceRay(Traced& m, const Vec4& eye, std::int32_t maxDepth, std::int32_t* hints, const RaySegment& r,
              std::int32_t depth, double indexRatio, std::int32_t forced, const optics::ExitTests* exits = nullptr) {
    optics::Tracer tracer;
    if (exits) optics::useExitTests(tracer, *exits);
    tracer.facets = &m.facets;
    tracer.log = &m.rayLog;
    tracer.forcedReflectionCounter = m.forcedReflectionCounter;
    optics::traceRay(tracer, eye, maxDepth, hints, r, depth, indexRatio, forced);
    m.forcedReflectionCounter = tracer.forcedReflectionCounter;
}

const Vec4 kEye{0.0, 0.0, 250.0, 0.0};

// ---- intersectFacet ----

struct IntersectCase {
    const char* name;
    Vec4 origin;
    Vec4 direction;
    int code;
    bool hitWritten;
    Vec4 hit;
};

TEST(IntersectFacet, CodesForInsideEdgesCornersAndMisses) {
    const Facet f = triangle(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    const Vec4 down = vec(0, 0, -1);
    const IntersectCase cases[] = {
        {"interior", vec(0.25, 0.25, 5), down, 1, true, vec(0.25, 0.25, 0)},
        {"edge AB", vec(0.5, 0, 5), down, 1, true, vec(0.5, 0, 0)},
        {"edge BC", vec(0.5, 0.5, 5), down, 1, true, vec(0.5, 0.5, 0)},
        {"corner A", vec(0, 0, 5), down, 1, true, vec(0, 0, 0)},
        {"corner B", vec(1, 0, 5), down, 1, true, vec(1, 0, 0)},
        {"corner C", vec(0, 1, 5), down, 1, true, vec(0, 1, 0)},
        {"from below, upwards", vec(0.25, 0.25, -5), vec(0, 0, 1), 1, true, vec(0.25, 0.25, 0)},
        // The plane point is written even when it lies outside the triangle.
        {"outside the triangle", vec(0.6, 0.6, 5), down, 0, true, vec(0.6, 0.6, 0)},
        {"just left of AC", vec(-0.01, 0.2, 5), down, 0, true, vec(-0.01, 0.2, 0)},
        {"plane behind the ray", vec(0.25, 0.25, -5), down, 0, false, vec(0, 0, 0)},
        {"parallel, in the plane", vec(-1, 0.2, 0), vec(1, 0, 0), 2, false, vec(0, 0, 0)},
        {"parallel, above the plane", vec(-1, 0.2, 1), vec(1, 0, 0), 0, false, vec(0, 0, 0)},
    };
    for (const IntersectCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec4 sentinel = vec(-99, -99, -99);
        Vec4 hit = sentinel;
        EXPECT_EQ(optics::intersectFacet(ray(c.origin, c.direction), f, hit), c.code);
        const Vec4 want = c.hitWritten ? c.hit : sentinel;
        EXPECT_DOUBLE_EQ(hit.x, want.x);
        EXPECT_DOUBLE_EQ(hit.y, want.y);
        EXPECT_DOUBLE_EQ(hit.z, want.z);
    }
}

TEST(IntersectFacet, DegenerateTrianglesGiveMinusOne) {
    const RaySegment r = ray(vec(0.2, 0.2, 5), vec(0, 0, -1));
    Vec4 hit;
    Facet twoEqualCorners = triangle(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    twoEqualCorners.vertices[1] = twoEqualCorners.vertices[0];
    Facet collinear = twoEqualCorners;
    collinear.vertices[0] = vec(0, 0, 0);
    collinear.vertices[1] = vec(1, 1, 1);
    collinear.vertices[2] = vec(2, 2, 2);
    EXPECT_EQ(optics::intersectFacet(r, twoEqualCorners, hit), -1);
    EXPECT_EQ(optics::intersectFacet(r, collinear, hit), -1);
}

TEST(IntersectFacet, UsesTheCornersNotTheStoredNormal) {
    Facet f = triangle(vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0));
    f.normal = vec(1, 0, 0);  // wrong on purpose
    Vec4 hit;
    EXPECT_EQ(optics::intersectFacet(ray(vec(0.25, 0.25, 5), vec(0, 0, -1)), f, hit), 1);
}

// ---- refraction, reflection, the sphere ----

TEST(RefractRay, FollowsSnellsLawWithUnitDirection) {
    const Vec4 n = vec(0, 0, 1);
    for (double incidence : {0.0, 10.0, 30.0, 60.0, 85.0}) {
        for (double eta : {optics::kMainIndexRatio, 1.0 / 1.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << "incidence " << incidence << " eta " << eta);
            const double t = incidence * geo::kDegToRad;
            RaySegment in = ray(vec(0, 0, 1), vec(std::sin(t), 0, -std::cos(t)));
            in.end[0] = 0.5;
            in.end[1] = -0.25;
            in.end[2] = 0.0;
            const RaySegment out = optics::refractRay(in, n, eta);
            EXPECT_EQ(out.origin.x, 0.5);
            EXPECT_EQ(out.origin.y, -0.25);
            EXPECT_EQ(out.origin.z, 0.0);
            EXPECT_NEAR(norm(out.direction), 1.0, 1e-14);
            // sin(transmitted) = eta * sin(incident), in the plane of incidence.
            EXPECT_NEAR(out.direction.x, eta * std::sin(t), 1e-14);
            EXPECT_NEAR(out.direction.y, 0.0, 1e-15);
            EXPECT_LT(out.direction.z, 0.0);
        }
    }
}

TEST(RefractRay, LeavingTheDenseSideBendsAwayFromTheNormal) {
    // Inside the stone, towards a face whose outward normal is +z: the tracer
    // passes the inward normal and the inverse ratio.
    const double eta = 1 / optics::kMainIndexRatio;
    const double t = 10.0 * geo::kDegToRad;
    const RaySegment in = ray(vec(0, 0, 0), vec(std::sin(t), 0, std::cos(t)));
    const RaySegment out = optics::refractRay(in, vec(0, 0, -1), eta);
    EXPECT_NEAR(norm(out.direction), 1.0, 1e-14);
    EXPECT_NEAR(out.direction.x, eta * std::sin(t), 1e-14);
    EXPECT_GT(out.direction.z, 0.0);
}

TEST(ReflectRay, MirrorsAboutTheNormal) {
    RaySegment in = ray(vec(0, 0, 0), vec(1, 2, -2));
    in.end[0] = 1;
    in.end[1] = 2;
    in.end[2] = 3;
    const RaySegment out = optics::reflectRay(in, vec(0, 0, 1));
    EXPECT_DOUBLE_EQ(out.direction.x, 1.0 / 3);
    EXPECT_DOUBLE_EQ(out.direction.y, 2.0 / 3);
    EXPECT_DOUBLE_EQ(out.direction.z, 2.0 / 3);
    EXPECT_EQ(out.origin.x, 1.0);
    EXPECT_EQ(out.origin.y, 2.0);
    EXPECT_EQ(out.origin.z, 3.0);
}

TEST(HitObservationSphere, GivesTheFarIntersection) {
    // From the eye straight down: the far point is the bottom of the sphere.
    const Vec4 bottom = optics::hitObservationSphere(ray(kEye, vec(0, 0, -1)));
    EXPECT_DOUBLE_EQ(bottom.z, -250.0);
    EXPECT_EQ(bottom.x, 0.0);
    // From inside, in an arbitrary direction: on the sphere, ahead of the origin.
    const RaySegment r = ray(vec(1, 2, 3), vec(-3, 1, 2));
    const Vec4 p = optics::hitObservationSphere(r);
    EXPECT_NEAR(norm(p), 250.0, 1e-9);
    EXPECT_GT(geo::dot3(geo::sub3(p, r.origin), r.direction), 0.0);
}

// ---- traceRay ----

TEST(TraceRay, MissedRayEndsOnTheSphere) {
    auto m = modelWith({triangle(vec(10, 10, 0), vec(11, 10, 0), vec(10, 11, 0))});
    std::int32_t hints[optics::kHintCount] = {};
    traceRay(*m, kEye, 100, hints, ray(kEye, vec(3, 4, -250)), 0, optics::kMainIndexRatio, 0);
    ASSERT_EQ(m->rayLog.size(), 1u);
    EXPECT_EQ(m->rayLog[0].endCode, -1);
    EXPECT_NEAR(norm(m->rayLog[0].end), 250.0, 1e-9);
    EXPECT_LT(m->rayLog[0].end[2], 0.0);
}

TEST(TraceRay, EmptyMeshMisses) {
    auto m = modelWith({});
    std::int32_t hints[optics::kHintCount] = {};
    traceRay(*m, kEye, 100, hints, ray(kEye, vec(0, 0, -1)), 0, optics::kMainIndexRatio, 0);
    ASSERT_EQ(m->rayLog.size(), 1u);
    EXPECT_EQ(m->rayLog[0].endCode, -1);
}

TEST(TraceRay, DepthOneFromTheCentreLogsExitThenPrimary) {
    auto m = modelWith(box(1, 1, 1));
    std::int32_t hints[optics::kHintCount] = {};
    const RaySegment r = ray(vec(0, 0, 0), vec(1, 0.3, 0.2));
    traceRay(*m, kEye, 1, hints, r, 0, 1.0, 0);
    ASSERT_EQ(m->rayLog.size(), 2u);
    const RaySegment& exit = m->rayLog[0];
    const RaySegment& primary = m->rayLog[1];
    // Record 1: the centre to the surface point on x = 1.
    EXPECT_EQ(primary.origin.x, 0.0);
    EXPECT_EQ(primary.origin.y, 0.0);
    EXPECT_EQ(primary.origin.z, 0.0);
    EXPECT_NEAR(primary.end[0], 1.0, 1e-15);
    EXPECT_NEAR(primary.end[1], 0.3, 1e-15);
    EXPECT_NEAR(primary.end[2], 0.2, 1e-15);
    // Record 0: from that point, unbent, to the sphere.
    EXPECT_EQ(exit.origin.x, primary.end[0]);
    EXPECT_EQ(exit.origin.y, primary.end[1]);
    EXPECT_EQ(exit.origin.z, primary.end[2]);
    EXPECT_NEAR(exit.direction.x, r.direction.x, 1e-15);
    EXPECT_NEAR(exit.direction.y, r.direction.y, 1e-15);
    EXPECT_NEAR(exit.direction.z, r.direction.z, 1e-15);
    EXPECT_EQ(exit.endCode, -1);
    EXPECT_NEAR(norm(exit.end), 250.0, 1e-9);
}

TEST(TraceRay, PathCutAtMaxDepthEndsBelowTheStone) {
    auto m = modelWith(box(1, 1, 1));
    std::int32_t hints[optics::kHintCount] = {};
    hints[0] = 3;  // a top-face triangle: with maxDepth 1 the first counting hit is taken
    traceRay(*m, kEye, 1, hints, ray(kEye, vec(0.1, 0.2, -249)), 0, optics::kMainIndexRatio, 0);
    ASSERT_EQ(m->rayLog.size(), 2u);
    EXPECT_EQ(m->rayLog[0].endCode, -2);
    EXPECT_EQ(m->rayLog[0].end[0], 0.0);
    EXPECT_EQ(m->rayLog[0].end[1], 0.0);
    EXPECT_EQ(m->rayLog[0].end[2], -250.0);
    // The primary segment ends on the top face.
    EXPECT_NEAR(m->rayLog[1].end[2], 1.0, 1e-12);
}

TEST(TraceRay, DepthLimitOneAcceptsTheFirstCountingHit) {
    // Searching from facet 0 (the bottom face, facing away from the eye): with
    // maxDepth 1 that hit is accepted; with a deeper limit the top face is.
    for (const auto& [maxDepth, wantZ] : {std::pair{1, -1.0}, std::pair{100, 1.0}}) {
        SCOPED_TRACE(maxDepth);
        auto m = modelWith(box(1, 1, 1));
        std::int32_t hints[optics::kHintCount] = {};
        traceRay(*m, kEye, maxDepth, hints, ray(kEye, vec(0.1, 0.2, -249)), 0, optics::kMainIndexRatio, 0);
        ASSERT_GE(m->rayLog.size(), 2u);
        EXPECT_NEAR(m->rayLog.back().end[2], wantZ, 1e-12);
    }
}

TEST(TraceRay, SegmentsOfAFullPathJoinUp) {
    auto m = modelWith(box(1, 1.5, 0.8));
    std::int32_t hints[optics::kHintCount] = {};
    traceRay(*m, kEye, 100, hints, ray(kEye, vec(0.4, -0.3, -249.2)), 0, optics::kMainIndexRatio, 0);
    const auto& log = m->rayLog;
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.back().origin.z, 250.0);  // the last record is the primary ray
    EXPECT_EQ(log.front().endCode, -1);
    EXPECT_NEAR(norm(log.front().end), 250.0, 1e-9);
    for (std::size_t k = 0; k + 1 < log.size(); ++k) {
        EXPECT_EQ(log[k].origin.x, log[k + 1].end[0]) << k;
        EXPECT_EQ(log[k].origin.y, log[k + 1].end[1]) << k;
        EXPECT_EQ(log[k].origin.z, log[k + 1].end[2]) << k;
        EXPECT_NEAR(norm(log[k].direction), 1.0, 1e-12) << k;
    }
}

// The tracer takes its first segment by reference and writes segments in
// 16-byte pieces: every field lands where it belongs, and a start that is a
// segment of the tracer's own log (which the trace's appends may move) gives
// the path a copy of it gives.
TEST(TraceRay, SegmentRecordsHoldEachFieldAsWritten) {
    RaySegment s;
    optics::startSegment(s, Vec4{1.5, -2.25, 3.125, 0.0}, Vec4{-0.5, 0.25, -0.125, 0.0});
    optics::endSegment(s, 7.5, -8.5, 9.75, -2);
    const double expected[] = {1.5, -2.25, 3.125, 0.0, -0.5, 0.25, -0.125, 0.0, 7.5, -8.5, 9.75};
    const double got[] = {s.origin.x,    s.origin.y,    s.origin.z, s.origin.w, s.direction.x, s.direction.y,
                          s.direction.z, s.direction.w, s.end[0],   s.end[1],   s.end[2]};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(got[k], expected[k]) << k;
    EXPECT_EQ(s.endCode, -2);
    optics::endSegment(s, -0.0, 0.0, 1e300, 0);
    EXPECT_TRUE(std::signbit(s.end[0]));
    EXPECT_EQ(s.end[2], 1e300);
    EXPECT_EQ(s.endCode, 0);
    EXPECT_EQ(s.direction.z, -0.125);  // the end's pieces leave the start alone
}

TEST(TraceRay, StartMayBeASegmentOfTheTracersOwnLog) {
    auto m = modelWith(box(1, 1.5, 0.8));
    std::int32_t hints[optics::kHintCount] = {};
    traceRay(*m, kEye, 100, hints, ray(kEye, vec(0.4, -0.3, -249.2)), 0, optics::kMainIndexRatio, 0);
    const std::vector<RaySegment> first = m->rayLog;
    ASSERT_GE(first.size(), 3u);
    m->rayLog.shrink_to_fit();  // the next append moves the log
    std::int32_t again[optics::kHintCount] = {};
    traceRay(*m, kEye, 100, again, m->rayLog.back(), 0, optics::kMainIndexRatio, 0);
    ASSERT_EQ(m->rayLog.size(), 2 * first.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        SCOPED_TRACE(k);
        const RaySegment& a = first[k];
        const RaySegment& b = m->rayLog[first.size() + k];
        EXPECT_EQ(a.origin.x, b.origin.x);
        EXPECT_EQ(a.origin.y, b.origin.y);
        EXPECT_EQ(a.origin.z, b.origin.z);
        EXPECT_EQ(a.direction.x, b.direction.x);
        EXPECT_EQ(a.direction.y, b.direction.y);
        EXPECT_EQ(a.direction.z, b.direction.z);
        EXPECT_EQ(a.end[0], b.end[0]);
        EXPECT_EQ(a.end[1], b.end[1]);
        EXPECT_EQ(a.end[2], b.end[2]);
        EXPECT_EQ(a.endCode, b.endCode);
        EXPECT_EQ(b.origin.w, 0.0);
        EXPECT_EQ(b.direction.w, 0.0);
    }
}

// Trapped in a box by total internal reflection (every incidence above the
// critical angle), a path runs to the depth limit: 100 segments in the log,
// deepest first, each starting where the next one in the log ends.
TEST(TraceRay, PathToTheDepthLimitIsLoggedDeepestFirst) {
    auto m = modelWith(box(1, 1, 1));
    std::int32_t hints[optics::kHintCount] = {};
    const RaySegment start = ray(vec(0.1234, -0.2345, 0.0567), vec(1, 1.234567, 1.4142));
    traceRay(*m, kEye, 100, hints, start, 1, optics::kMainIndexRatio, 0);
    const auto& log = m->rayLog;
    ASSERT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front().endCode, -2);
    EXPECT_EQ(log.back().origin.x, start.origin.x);
    EXPECT_EQ(log.back().direction.x, start.direction.x);
    for (std::size_t k = 0; k + 1 < log.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(log[k].endCode, k == 0 ? -2 : 0);
        EXPECT_EQ(log[k].origin.x, log[k + 1].end[0]);
        EXPECT_EQ(log[k].origin.y, log[k + 1].end[1]);
        EXPECT_EQ(log[k].origin.z, log[k + 1].end[2]);
        // Reflected: each component keeps its size.
        EXPECT_NEAR(std::fabs(log[k].direction.z), std::fabs(start.direction.z), 1e-12);
    }
}

// A trace that records only its path's ends (Tracer::ends) gives the log's
// last and first records and its length, and hints filled as the trace
// reaches them (Tracer::fillSource, fillFrom, fillEnd) give the searches
// and hint updates of a whole copy made before it: a path of a few
// segments, one that misses, and one trapped to the depth limit (past the
// trace's run of segments on the stack, several times), from hints that
// change the searches' order.
TEST(TraceRay, PathEndsAndHintsFilledAsReachedMatchTheLoggedTrace) {
    auto sameSegment = [](const RaySegment& a, const RaySegment& b) {
        return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.origin.z == b.origin.z &&
               a.direction.x == b.direction.x && a.direction.y == b.direction.y &&
               a.direction.z == b.direction.z && a.end[0] == b.end[0] && a.end[1] == b.end[1] &&
               a.end[2] == b.end[2] && a.endCode == b.endCode;
    };
    struct Case {
        const char* name;
        Vec4 eye;
        RaySegment start;
        std::size_t least;  // segments at least
    };
    const Case cases[] = {
        {"through", kEye, ray(kEye, vec(0.4, -0.3, -249.2)), 3},
        {"missed", kEye, ray(kEye, vec(30, 0, -249)), 1},
        {"trapped", vec(0.1234, -0.2345, 0.0567), ray(vec(0.1234, -0.2345, 0.0567), vec(1, 1.234567, 1.4142)), 100},
    };
    const std::vector<Facet> facets = box(1, 1.5, 0.8);
    for (const Case& c : cases) {
        for (const std::int32_t fillFrom : {0, 2, 30}) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(fillFrom));
            std::int32_t source[optics::kHintCount];
            for (int k = 0; k < optics::kHintCount; ++k) source[k] = (5 * k + 3) % 12;
            // Logged, from a whole copy (zeros from fillFrom on, or the source).
            std::int32_t copied[optics::kHintCount];
            for (int k = 0; k < optics::kHintCount; ++k) copied[k] = k < fillFrom || fillFrom == 0 ? source[k] : 0;
            std::vector<RaySegment> log;
            optics::Tracer logged;
            logged.facets = &facets;
            logged.log = &log;
            optics::traceRay(logged, c.eye, 100, copied, c.start, 0, optics::kMainIndexRatio, 0);
            ASSERT_GE(log.size(), c.least);
            // Ends alone, the hints filled as reached (those below fillFrom
            // set beforehand, as the reversed probe sets them).
            std::int32_t filled[optics::kHintCount];
            for (int k = 0; k < optics::kHintCount; ++k) filled[k] = k < fillFrom ? source[k] : -99;
            optics::PathEnds ends;
            optics::Tracer tracer;
            tracer.facets = &facets;
            tracer.ends = &ends;
            tracer.fillSource = source;
            tracer.fillFrom = fillFrom;
            tracer.fillEnd = fillFrom == 0 ? optics::kHintCount : 0;
            optics::traceRay(tracer, c.eye, 100, filled, c.start, 0, optics::kMainIndexRatio, 0);
            EXPECT_EQ(ends.segments, log.size());
            EXPECT_TRUE(sameSegment(ends.first, log.back()));
            EXPECT_TRUE(sameSegment(ends.last, log.front()));
            EXPECT_EQ(tracer.forcedReflectionCounter, logged.forcedReflectionCounter);
            // Each depth searched was filled and holds what the copy holds;
            // only a segment after the path has left the stone is not
            // searched (its hint neither read nor written).
            std::size_t reached = 0;
            for (int k = 0; k < optics::kHintCount; ++k) {
                if (filled[k] == -99) continue;
                ++reached;
                EXPECT_EQ(filled[k], copied[k]) << k;
            }
            EXPECT_GE(reached + 1, std::min<std::size_t>(log.size(), optics::kHintCount));
        }
    }
}

TEST(TraceRay, HitsBeyondTheSearchDistanceAreIgnored) {
    struct Case {
        double depthBelowEye;
        std::size_t records;
    };
    for (const Case c : {Case{999.0, 2u}, Case{1001.0, 1u}}) {
        SCOPED_TRACE(c.depthBelowEye);
        const double z = 250.0 - c.depthBelowEye;
        auto m = modelWith({triangle(vec(-5, -5, z), vec(5, -5, z), vec(0, 5, z))});
        std::int32_t hints[optics::kHintCount] = {};
        traceRay(*m, kEye, 100, hints, ray(kEye, vec(0, 0, -1)), 0, optics::kMainIndexRatio, 0);
        EXPECT_EQ(m->rayLog.size(), c.records);
    }
}

TEST(TraceRay, InternalReflectionOrExitByCriticalAngle) {
    // One wall x = 1 (normal +x), a second wall x = 3 beyond it that an exiting
    // ray must not reach (the exit segment goes straight to the sphere).
    const Facet wall = triangle(vec(1, -50, -50), vec(1, 50, -50), vec(1, 0, 50));
    const Facet beyond = triangle(vec(3, -50, -50), vec(3, 50, -50), vec(3, 0, 50));
    const double critical = std::asin(optics::kMainIndexRatio) / geo::kDegToRad;  // about 24.3
    const optics::ExitTests byCosine = optics::exitTestsFor(optics::OpticalConstants{});
    ASSERT_TRUE(byCosine.main.byCosine);
    for (const optics::ExitTests* exits : {static_cast<const optics::ExitTests*>(nullptr), &byCosine})
    for (double incidence : {10.0, 20.0, 24.0, 24.5, 30.0, 60.0}) {
        SCOPED_TRACE(incidence);
        SCOPED_TRACE(exits ? "by the cosine" : "by the angles");
        auto m = modelWith({wall, beyond});
        std::int32_t hints[optics::kHintCount] = {};
        const double t = incidence * geo::kDegToRad;
        // depth 1: a segment already inside the stone
        traceRay(*m, kEye, 100, hints, ray(vec(0, 0, 0), vec(std::cos(t), 0, std::sin(t))), 1,
                 optics::kMainIndexRatio, 0, exits);
        ASSERT_EQ(m->rayLog.size(), 2u);
        const RaySegment& after = m->rayLog[0];
        EXPECT_EQ(after.endCode, -1);
        EXPECT_NEAR(norm(after.end), 250.0, 1e-9);
        EXPECT_NEAR(after.origin.x, 1.0, 1e-12);
        if (incidence < critical) {
            const double s = std::sin(t) / optics::kMainIndexRatio;
            EXPECT_GT(after.direction.x, 0.0);
            EXPECT_NEAR(after.direction.z, s, 1e-12);
        } else {
            EXPECT_NEAR(after.direction.x, -std::cos(t), 1e-12);
            EXPECT_NEAR(after.direction.z, std::sin(t), 1e-12);
        }
    }
}

// ---- the exit test ----

// The test by the cosine answers as asin(ratio) > acos(c) does, on every
// double near its least cosine and across [-1, 1]; where the least cosine
// cannot be shown (a ratio of 1, as in the outline sweep, or above 1) the
// test is by the angles.
TEST(ExitTest, AnswersAsTheAnglesDoForEveryCosine) {
    struct Case {
        const char* name;
        double ratio;
        bool byCosine;
    };
    const Case cases[] = {
        {"diamond", optics::kMainIndexRatio, true},
        {"diamond, the probes' index", optics::kProbeIndexRatio, true},
        {"index 1.5", 1 / 1.5, true},
        {"index 5", 1 / 5.0, true},
        {"index 1.01", 1 / 1.01, true},
        {"ratio 1", 1.0, false},
        {"ratio above 1", 1.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const optics::ExitTest test = optics::exitTestFor(c.ratio);
        EXPECT_EQ(test.byCosine, c.byCosine);
        EXPECT_EQ(test.ratio, c.ratio);
        const double critical = std::asin(c.ratio);
        int wrong = 0;
        auto check = [&](double cosine) {
            if (test.allows(cosine) != (critical > std::acos(cosine)) && ++wrong <= 3)
                ADD_FAILURE() << "cosine " << cosine;
        };
        double cosine = test.byCosine ? test.leastCosine : std::sqrt(1 - c.ratio * c.ratio);
        if (!(cosine >= 0 && cosine <= 1)) cosine = 0.5;
        double up = cosine, down = cosine;
        for (int k = 0; k < 100000; ++k) {
            check(up);
            check(down);
            up = std::nextafter(up, 2.0);
            down = std::nextafter(down, -2.0);
        }
        for (int k = -100000; k <= 100000; ++k) check(k / 100000.0);
        for (double special : {-1.0, -0.0, 0.0, 1.0, 4.9e-324, std::nan("")}) check(special);
        EXPECT_EQ(wrong, 0);
    }
}

// The tracer picks the test of each ratio it traces with: the view's two,
// tests by the angles for others.
TEST(ExitTest, TracerUsesTheTestOfEachRatio) {
    const optics::ExitTests tests = optics::exitTestsFor(optics::OpticalConstants{});
    EXPECT_EQ(tests.main.ratio, optics::kMainIndexRatio);
    EXPECT_EQ(tests.probe.ratio, optics::kProbeIndexRatio);
    EXPECT_TRUE(optics::exitTestsMatch(tests, optics::OpticalConstants{}));
    EXPECT_FALSE(optics::exitTestsMatch(tests, optics::opticalConstantsFor(1.5)));
    EXPECT_FALSE(optics::exitTestsMatch(optics::ExitTests{}, optics::OpticalConstants{}));
}

TEST(TraceRay, SearchStartsAtTheHintAndRecordsTheAcceptedFacet) {
    // Two upward faces under the eye; the one tested first wins.
    const Facet top = triangle(vec(-5, -5, 0), vec(5, -5, 0), vec(0, 5, 0));
    const Facet lower = triangle(vec(-5, -5, -1), vec(5, -5, -1), vec(0, 5, -1));
    for (std::int32_t hint : {0, 1}) {
        SCOPED_TRACE(hint);
        auto m = modelWith({top, lower});
        std::int32_t hints[optics::kHintCount] = {};
        hints[0] = hint;
        traceRay(*m, kEye, 100, hints, ray(kEye, vec(0.1, 0.1, -250)), 0, optics::kMainIndexRatio, 0);
        ASSERT_GE(m->rayLog.size(), 2u);
        EXPECT_NEAR(m->rayLog.back().end[2], hint == 0 ? 0.0 : -1.0, 1e-12);
        EXPECT_EQ(hints[0], hint);
    }
}

TEST(TraceRay, NearerUnacceptedHitStaysTheCandidate) {
    // The nearer face points down (not accepted from an eye on the axis); the
    // farther one points up but is farther, so it no longer counts.
    const Facet facingDown = triangle(vec(-5, -5, 1), vec(0, 5, 1), vec(5, -5, 1));
    const Facet facingUp = triangle(vec(-5, -5, -1), vec(5, -5, -1), vec(0, 5, -1));
    ASSERT_LT(facingDown.normal.z, 0.0);
    auto m = modelWith({facingDown, facingUp});
    std::int32_t hints[optics::kHintCount] = {};
    hints[0] = 7;  // out of range: the search starts at 0 and the hint is left alone
    traceRay(*m, kEye, 100, hints, ray(kEye, vec(0.1, 0.1, -250)), 0, optics::kMainIndexRatio, 0);
    ASSERT_GE(m->rayLog.size(), 2u);
    EXPECT_NEAR(m->rayLog.back().end[2], 1.0, 1e-12);
    EXPECT_EQ(hints[0], 7);
}

TEST(TraceRay, ResetsTheForcedReflectionCounterOnPrimaryRays) {
    auto m = modelWith({});
    std::int32_t hints[optics::kHintCount] = {};
    m->forcedReflectionCounter = 5;
    traceRay(*m, kEye, 100, hints, ray(kEye, vec(0, 0, -1)), 0, optics::kMainIndexRatio, 0);
    EXPECT_EQ(m->forcedReflectionCounter, 0);
}

}  // namespace
