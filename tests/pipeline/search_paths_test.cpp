// The fast facet search and the parallel tracing give exactly what the
// straightforward search gives: the same tallies, metrics and result bytes,
// on generated stones of every shape from about a hundred to about ten
// thousand triangles, with and without sliver triangles, in both modes.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "facetgrade/grader.hpp"
#include "pipeline/json_output.hpp"
#include "facetgrade/generator.hpp"
#include "model/geometry.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::testing::withSlivers;

struct PathCase {
    const char* shape;
    int subdivision;
    bool slivers;
    int mode;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.shape << " x" << c.subdivision << (c.slivers ? " with slivers" : "") << " mode " << c.mode;
}


std::string everything(const facetgrade::Grading& g) {
    return facetgrade::json::dumpJson(facetgrade::json::traceJson("stone", g)) +
           facetgrade::json::dumpJson(facetgrade::json::gradeJson("stone", g));
}

class SearchPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(SearchPaths, FastAndParallelEqualReference) {
    const PathCase c = GetParam();
    facetgrade::generate::StoneParams params;
    ASSERT_TRUE(facetgrade::generate::paramsForShape(c.shape, params));
    params.subdivision = c.subdivision;
    std::vector<Facet> facets = facetgrade::generate::generateStone(params);
    if (c.slivers) facets = withSlivers(facets);

    facetgrade::GradeOptions options;
    options.mode = c.mode;
    options.reference = true;
    const facetgrade::Grading reference = facetgrade::gradeMesh(facets, options);
    ASSERT_TRUE(reference.ok) << reference.error;

    options.reference = false;
    options.threads = 1;
    const facetgrade::Grading fast = facetgrade::gradeMesh(facets, options);
    options.threads = 4;
    const facetgrade::Grading parallel = facetgrade::gradeMesh(facets, options);

    const std::string want = everything(reference);
    EXPECT_TRUE(want == everything(fast)) << c.shape << " x" << c.subdivision << ": the fast search differs";
    EXPECT_TRUE(want == everything(parallel)) << c.shape << " x" << c.subdivision << ": parallel tracing differs";
    EXPECT_EQ(facetgrade::resultBytes(reference.result), facetgrade::resultBytes(parallel.result));
}

std::vector<PathCase> cases() {
    std::vector<PathCase> out;
    // Brilliant patterns start at a few hundred triangles, the step cuts at
    // about a hundred; the levels bring both to about 1 000 and 10 000.
    const std::vector<std::pair<const char*, std::vector<int>>> shapes = {
        {"round", {1, 2, 5}},   {"oval", {1, 2, 5}},    {"princess", {1, 4, 12}},
        {"emerald", {1, 3, 9}}, {"asscher", {1, 3, 9}}, {"radiant", {1, 3, 9}},
    };
    for (const auto& [shape, levels] : shapes) {
        for (int level : levels) out.push_back({shape, level, false, 0});
        out.push_back({shape, levels[1], true, 0});
        out.push_back({shape, levels[0], false, 2});
    }
    return out;
}

// Facets of no area and facets with corners that are not numbers, mixed into
// a stone: left out of the index, so they must change nothing there.
TEST(SearchPathsDegenerate, FastAndParallelEqualReference) {
    facetgrade::generate::StoneParams params;
    ASSERT_TRUE(facetgrade::generate::paramsForShape("round", params));
    const std::vector<Facet> stone = facetgrade::generate::generateStone(params);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto facet = [](const Vec4& a, const Vec4& b, const Vec4& c) {
        Facet f;
        f.vertices[0] = a;
        f.vertices[1] = b;
        f.vertices[2] = c;
        f.normal = Vec4{0, 0, 1, 0};
        return f;
    };
    struct Case {
        const char* name;
        std::vector<Facet> facets;
    };
    std::vector<Case> cases;
    {
        // Zero-area triangles at one point after the stone.
        std::vector<Facet> f = stone;
        f.insert(f.end(), 3000, facet(Vec4{0, 0, -0.5, 0}, Vec4{0, 0, -0.5, 0}, Vec4{0, 0, -0.5, 0}));
        cases.push_back({"3 000 zero-area triangles after the stone", f});
    }
    {
        // The fans of degenerate polygons over the stone's own corners:
        // (v0, vi, vi+1) with corners repeated, between the stone's facets.
        std::vector<Facet> f;
        for (std::size_t k = 0; k < stone.size(); ++k) {
            f.push_back(stone[k]);
            const Facet& s = stone[(k * 37) % stone.size()];
            for (int j = 0; j < 6; ++j) {
                f.push_back(facet(s.vertices[0], s.vertices[j % 3], s.vertices[j % 3]));
                f.push_back(facet(s.vertices[1], s.vertices[0], s.vertices[1]));
            }
        }
        cases.push_back({"repeated corners among the facets", f});
    }
    {
        // Corners on lines through the stone whose cross products cancel
        // exactly, among the facets.
        std::vector<Facet> f;
        for (std::size_t k = 0; k < stone.size(); ++k) {
            f.push_back(stone[k]);
            const Vec4 p = stone[k].vertices[0];
            f.push_back(facet(p, Vec4{p.x, p.y, p.z + 0.25, 0}, Vec4{p.x, p.y, p.z - 0.5, 0}));
            f.push_back(facet(Vec4{0.5, 0.5, 0.5, 0}, Vec4{-0.25, -0.25, -0.25, 0}, Vec4{1, 1, 1, 0}));
        }
        cases.push_back({"collinear corners among the facets", f});
    }
    {
        // Slivers of single-precision corners on lines through the stone:
        // fans of polygons over a few points of one line (many identical
        // triangles) and distinct ones, some of them boxed by the index.
        std::vector<Facet> f;
        const auto single = [](double x, double y, double z) {
            using facetgrade::model::toSingle;
            return Vec4{toSingle(x), toSingle(y), toSingle(z), 0};
        };
        Vec4 line[10];
        for (int k = 0; k < 10; ++k) line[k] = single(-1.5 + 0.33 * k, -0.8 + 0.27 * k, -1.2 + 0.25 * k);
        for (std::size_t k = 0; k < stone.size(); ++k) {
            f.push_back(stone[k]);
            for (int j = 0; j < 4; ++j) f.push_back(facet(line[k % 10], line[(k * 7 + j) % 10], line[(k * 3 + j + 1) % 10]));
            const double t = 0.01 * static_cast<double>(k % 97) + 0.001;
            f.push_back(facet(single(0.3 * t, -2 + t, 0.5 - t), single(0.3 * (t + 0.5), -1.5 + t, -t),
                              single(0.3 * (t + 1.7), -0.3 + t, -1.2 - t)));
        }
        cases.push_back({"slivers of single-precision corners among the facets", f});
    }
    {
        // Corners that are not finite (the stone's measures become NaN and
        // its views empty; the paths must still agree).
        std::vector<Facet> f;
        for (std::size_t k = 0; k < stone.size(); ++k) {
            f.push_back(stone[k]);
            Facet bad = stone[k];
            const double values[3] = {nan, inf, -inf};
            (k % 3 == 0 ? bad.vertices[k % 3].x : k % 3 == 1 ? bad.vertices[k % 3].y : bad.vertices[k % 3].z) =
                values[(k / 3) % 3];
            if (k % 10 == 0) f.push_back(bad);
        }
        cases.push_back({"non-finite corners among the facets", f});
    }
    for (const Case& c : cases) {
        facetgrade::GradeOptions options;
        options.reference = true;
        const facetgrade::Grading reference = facetgrade::gradeMesh(c.facets, options);
        ASSERT_TRUE(reference.ok) << c.name << ": " << reference.error;
        options.reference = false;
        options.threads = 1;
        const facetgrade::Grading fast = facetgrade::gradeMesh(c.facets, options);
        options.threads = 4;
        const facetgrade::Grading parallel = facetgrade::gradeMesh(c.facets, options);
        const std::string want = everything(reference);
        EXPECT_TRUE(want == everything(fast)) << c.name << ": the fast search differs";
        EXPECT_TRUE(want == everything(parallel)) << c.name << ": parallel tracing differs";
        EXPECT_EQ(facetgrade::resultBytes(reference.result), facetgrade::resultBytes(parallel.result)) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Stones, SearchPaths, ::testing::ValuesIn(cases()), [](const auto& info) {
    const PathCase& c = info.param;
    return std::string(c.shape) + "_x" + std::to_string(c.subdivision) + (c.slivers ? "_slivers" : "") +
           "_mode" + std::to_string(c.mode);
});

}  // namespace
