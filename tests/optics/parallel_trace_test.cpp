// Tracing on threads gives the tallies and images of tracing in sequence
// on every thread count: views side by side on one set of threads (small
// meshes) and one view after the other (large ones), on stones where no
// pixel is traced again and on stones with sliver facets, where many are.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "facetgrade/generator.hpp"
#include "model/stone_model.hpp"
#include "optics/optics.hpp"
#include "pipeline/prepare.hpp"
#include "support/fixtures.hpp"

namespace {

namespace optics = facetgrade::optics;
using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::testing::withSlivers;


struct ThreadCase {
    const char* name;
    const char* file;  // a reference stone, or null for a generated one
    const char* shape;
    int subdivision;
    bool slivers;
    std::size_t views;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<facetgrade::model::StoneModel> loaded(const ThreadCase& c) {
    auto m = std::make_unique<facetgrade::model::StoneModel>();
    if (c.file) {
        if (facetgrade::pipeline::loadStone(*m, std::string(FACETGRADE_TEST_DATA) + "/golden/" + c.file, 0).facetCount == 0)
            return nullptr;
        return m;
    }
    facetgrade::generate::StoneParams params;
    if (!facetgrade::generate::paramsForShape(c.shape, params)) return nullptr;
    params.subdivision = c.subdivision;
    std::vector<Facet> facets = facetgrade::generate::generateStone(params);
    if (c.slivers) facets = withSlivers(facets);
    if (facetgrade::pipeline::loadFacets(*m, std::move(facets), 0, facetgrade::pipeline::MeshFormat::BinaryStl)
            .facetCount == 0)
        return nullptr;
    return m;
}

class TraceOnThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(TraceOnThreads, EveryThreadCountGivesTheTalliesAndImagesOfTheSequence) {
    const auto stone = loaded(GetParam());
    ASSERT_TRUE(stone);
    const optics::ViewPlan plan = optics::viewPlanOf(*stone);
    ASSERT_EQ(plan.count, GetParam().views);
    std::vector<Facet> inSequence = stone->facets;
    const std::vector<optics::ViewTrace> want = optics::traceViews(inSequence, plan, {});
    for (int threads : {2, 3, 8, 15}) {
        SCOPED_TRACE(threads);
        optics::TraceSettings settings;
        settings.threads = threads;
        std::vector<Facet> facets = stone->facets;
        int faceUpCalls = 0;
        const std::vector<optics::ViewTrace> got =
            optics::traceViews(facets, plan, settings, [&](const optics::ViewTrace& v) {
                ++faceUpCalls;
                EXPECT_EQ(v.image, want[0].image);
            });
        EXPECT_EQ(faceUpCalls, 1);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t v = 0; v < want.size(); ++v) {
            SCOPED_TRACE(v);
            EXPECT_EQ(std::memcmp(&got[v].entry, &want[v].entry, sizeof want[v].entry), 0);
            EXPECT_EQ(std::memcmp(&got[v].ring, &want[v].ring, sizeof want[v].ring), 0);
            EXPECT_EQ(got[v].image, want[v].image);
        }
    }
}

// The emerald and the asscher have five views; below 2 000 facets the views
// are traced side by side, above (the subdivided round with slivers, about
// 4 400) one after the other.  The stones with slivers have pixels traced
// again in the in-order pass.
INSTANTIATE_TEST_SUITE_P(Stones, TraceOnThreads,
                         ::testing::Values(ThreadCase{"emerald_140", "emerald-140.stl", nullptr, 0, false, 5},
                                           ThreadCase{"round_55_33_41", "round-55-33-41.stl", nullptr, 0, false, 2},
                                           ThreadCase{"emerald_slivers", nullptr, "emerald", 1, true, 5},
                                           ThreadCase{"round_slivers", nullptr, "round", 1, true, 2},
                                           ThreadCase{"asscher_x3_slivers", nullptr, "asscher", 3, true, 5},
                                           ThreadCase{"round_x3_slivers", nullptr, "round", 3, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

void expectSameViews(const std::vector<optics::ViewTrace>& got, const std::vector<optics::ViewTrace>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t v = 0; v < want.size(); ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(std::memcmp(&got[v].entry, &want[v].entry, sizeof want[v].entry), 0);
        EXPECT_EQ(std::memcmp(&got[v].ring, &want[v].ring, sizeof want[v].ring), 0);
        EXPECT_EQ(got[v].image, want[v].image);
    }
}

// View 0's index built ahead on the facets as they come: the views of the
// sequence on every path that takes it (later views prepared beside the
// trace, two or five of them; one view after the other), and left alone
// where view 0's turn moves the facets (a plan whose view 0 is tilted: its
// boxes would be those of another attitude).
TEST(FirstViewIndex, BuiltAheadGivesTheViewsOfTheSequence) {
    const auto stone = loaded(ThreadCase{"round_x3_slivers", nullptr, "round", 3, true, 2});
    ASSERT_TRUE(stone);
    ASSERT_GE(stone->facets.size(), 2000u);
    {
        const optics::ViewPlan given = optics::viewPlanOf(*stone);
        ASSERT_EQ(given.count, 2u);
        const optics::ViewPlan five = optics::planViews(facetgrade::kShapeUnknown);
        optics::ViewPlan oneView = given;
        oneView.count = 1;
        optics::ViewPlan tilted = given;
        tilted.views[0] = given.views[1];
        for (const optics::ViewPlan& plan : {given, five, oneView, tilted}) {
            SCOPED_TRACE(plan.count);
            std::vector<Facet> inSequence = stone->facets;
            const std::vector<optics::ViewTrace> want = optics::traceViews(inSequence, plan, {});
            for (int threads : {3, 8, 15}) {  // view 1's room made by jobs: 8 threads for two views, 15 for five
                SCOPED_TRACE(threads);
                optics::TraceSettings settings;
                settings.threads = threads;
                std::vector<Facet> facets = stone->facets;
                optics::FacetIndex first = optics::firstViewIndex(facets, settings);
                ASSERT_TRUE(first.built);
                expectSameViews(optics::traceViews(facets, plan, settings, {}, &first), want);
                EXPECT_EQ(std::memcmp(facets.data(), inSequence.data(), facets.size() * sizeof(Facet)), 0);
            }
        }
    }
}

// A view whose preparation throws fails alone: its failure is kept for it,
// the other views (those handed out in turn with it too) keep the bits of
// tracing them with every view prepared, and the face-up view is handed on
// unless it is the one that failed.
TEST(ViewsOnThreads, AFailedPreparationFailsItsViewAlone) {
    struct Case {
        const char* name;
        const char* file;
        std::size_t views;
        std::size_t failing;
    };
    const Case cases[] = {{"round, view 0", "round-55-33-41.stl", 2, 0},
                          {"round, view 1 (in turn with view 0)", "round-55-33-41.stl", 2, 1},
                          {"emerald, view 3 (in turn with view 4)", "emerald-140.stl", 5, 3},
                          {"emerald, view 4", "emerald-140.stl", 5, 4},
                          {"emerald, view 0", "emerald-140.stl", 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stone = loaded(ThreadCase{c.name, c.file, nullptr, 0, false, c.views});
        ASSERT_TRUE(stone);
        const optics::ViewPlan plan = optics::viewPlanOf(*stone);
        ASSERT_EQ(plan.count, c.views);
        const optics::TraceSettings perView;
        // Every view on the stone's facets as loaded: only the bits of each
        // view matter here, not its attitude.
        auto traced = [&](int threads, bool withFailure, optics::ViewFailures& failures, int& faceUpCalls) {
            std::vector<std::unique_ptr<optics::ViewTracer>> tracers;
            std::vector<optics::ViewTracer*> views;
            std::vector<optics::PrepareView> preparations;
            for (std::uint32_t v = 0; v < plan.count; ++v) {
                tracers.push_back(std::make_unique<optics::ViewTracer>(stone->facets, viewSetting(plan, v), perView));
                views.push_back(tracers.back().get());
                if (withFailure && v == c.failing)
                    preparations.push_back([](optics::ViewTracer&) { throw std::runtime_error("no room"); });
                else
                    preparations.push_back([](optics::ViewTracer& view) { optics::prepareView(view); });
            }
            faceUpCalls = 0;
            optics::traceViewsParallel(views, preparations, {}, threads, {},
                                       [&](const optics::ViewTrace&) { ++faceUpCalls; }, failures);
            return tracers;
        };
        optics::ViewFailures none;
        int calls = 0;
        const auto want = traced(1, false, none, calls);
        for (int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            optics::ViewFailures failures;
            int faceUpCalls = 0;
            const auto got = traced(threads, true, failures, faceUpCalls);
            ASSERT_EQ(failures.views.size(), c.views);
            EXPECT_EQ(faceUpCalls, c.failing == 0 ? 0 : 1);
            for (std::size_t v = 0; v < c.views; ++v) {
                SCOPED_TRACE(v);
                EXPECT_EQ(static_cast<bool>(failures.views[v]), v == c.failing);
                if (v == c.failing) continue;
                EXPECT_EQ(std::memcmp(&got[v]->result.entry, &want[v]->result.entry, sizeof want[v]->result.entry), 0);
                EXPECT_EQ(std::memcmp(&got[v]->result.ring, &want[v]->result.ring, sizeof want[v]->result.ring), 0);
                EXPECT_EQ(got[v]->result.image, want[v]->result.image);
            }
        }
    }
}

// Where traceViews makes the indices in its own way (one thread, the
// reference search, small meshes, large ones), nothing is built ahead.
TEST(FirstViewIndex, NoneWhereTheTraceBuildsItsOwn) {
    const auto small = loaded(ThreadCase{"emerald_140", "emerald-140.stl", nullptr, 0, false, 5});
    const auto mid = loaded(ThreadCase{"round_x3_slivers", nullptr, "round", 3, true, 2});
    ASSERT_TRUE(small && mid);
    optics::TraceSettings one;
    optics::TraceSettings reference;
    reference.threads = 8;
    reference.search = optics::SearchMode::Reference;
    optics::TraceSettings eight;
    eight.threads = 8;
    EXPECT_FALSE(optics::firstViewIndex(mid->facets, one).built);
    EXPECT_FALSE(optics::firstViewIndex(mid->facets, reference).built);
    EXPECT_FALSE(optics::firstViewIndex(small->facets, eight).built);
    // (A large mesh's view 0 is built in the trace: only the count matters.)
    const std::vector<Facet> large(32768, mid->facets[0]);
    EXPECT_FALSE(optics::firstViewIndex(large, eight).built);
    EXPECT_TRUE(optics::firstViewIndex(mid->facets, eight).built);
}

// The outline sweep of a large mesh runs on the view's threads: the radii
// and the sweep hints are those of the sweep in order, in every view.
TEST(SweepOnThreads, TheOutlineRadiiAndHintsOfTheSweepInOrder) {
    const auto stone = loaded(ThreadCase{"round_x3_slivers", nullptr, "round", 3, true, 2});
    ASSERT_TRUE(stone);
    ASSERT_GE(stone->facets.size(), 2000u);
    const optics::ViewPlan plan = optics::viewPlanOf(*stone);
    std::vector<Facet> facets = stone->facets;
    for (std::uint32_t v = 0; v < plan.count; ++v) {
        SCOPED_TRACE(v);
        optics::turnToView(facets, plan, v);
        std::vector<std::unique_ptr<optics::ViewTracer>> views;
        for (int threads : {1, 3, 8}) {
            optics::TraceSettings settings;
            settings.threads = threads;
            views.push_back(std::make_unique<optics::ViewTracer>(facets, optics::viewSetting(plan, v), settings));
            optics::prepareView(*views.back());
        }
        for (std::size_t k = 1; k < views.size(); ++k) {
            EXPECT_EQ(views[k]->outlineRadius, views[0]->outlineRadius);
            EXPECT_EQ(std::memcmp(views[k]->state.sweepHints, views[0]->state.sweepHints, sizeof views[0]->state.sweepHints), 0);
        }
    }
}

}  // namespace
