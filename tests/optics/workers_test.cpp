// Threads that cannot be started: the work falls back to the threads that
// run (down to the calling thread alone) with the same results, and every
// started thread is joined, also when a worker fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "facetgrade/generator.hpp"
#include "model/stone_model.hpp"
#include "optics/optics.hpp"
#include "optics/workers.hpp"
#include "pipeline/prepare.hpp"

namespace {

namespace optics = facetgrade::optics;

// Starts real threads until `limit` have been started, then fails as
// std::thread does when the system has no more (EAGAIN).
struct LimitedStarter {
    explicit LimitedStarter(int limit) : state(std::make_shared<State>()) { state->limit = limit; }
    struct State {
        int limit = 0;
        std::atomic<int> started{0};
        std::atomic<int> refused{0};
    };
    std::shared_ptr<State> state;

    optics::ThreadStarter starter() const {
        return [s = state](std::function<void()> job) {
            if (s->started.fetch_add(1) >= s->limit) {
                s->started.fetch_sub(1);
                s->refused.fetch_add(1);
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(job));
        };
    }
};

TEST(RunWorkers, AsManyWorkersAsCanStartShareTheWork) {
    for (int limit : {0, 1, 3, 100}) {
        SCOPED_TRACE(limit);
        const LimitedStarter threads(limit);
        constexpr int kItems = 1000;
        std::vector<std::atomic<int>> done(kItems);
        std::atomic<int> next{0};
        std::atomic<int> finished{0};
        const int ran = optics::runWorkers(
            8,
            [&](int) {
                for (int k = next.fetch_add(1); k < kItems; k = next.fetch_add(1)) done[static_cast<std::size_t>(k)]++;
                finished++;
            },
            threads.starter());
        const int expected = limit < 7 ? limit + 1 : 8;
        EXPECT_EQ(ran, expected);
        EXPECT_EQ(finished.load(), expected);  // every started thread has been joined
        EXPECT_EQ(threads.state->refused.load(), limit < 7 ? 1 : 0);  // no retry after a refusal
        for (const std::atomic<int>& d : done) ASSERT_EQ(d.load(), 1);
    }
}

TEST(RunWorkers, AFailingWorkerIsRethrownAfterEveryThreadIsJoined) {
    std::atomic<int> finished{0};
    auto work = [&](int w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(w == 0 ? 0 : 20));
        finished++;
        if (w == 2) throw std::runtime_error("worker 2");
        if (w == 3) throw std::runtime_error("worker 3");
    };
    try {
        optics::runWorkers(5, work);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "worker 2");  // the first in worker order
    }
    EXPECT_EQ(finished.load(), 5);
}

TEST(RunWorkers, OneWorkerRunsOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    for (int wanted : {-3, 0, 1}) {
        std::vector<std::thread::id> ids;
        EXPECT_EQ(optics::runWorkers(wanted, [&](int) { ids.push_back(std::this_thread::get_id()); }), 1);
        EXPECT_EQ(ids, std::vector<std::thread::id>{caller});
    }
}

// ---- tracing with threads that cannot be started ----

std::unique_ptr<facetgrade::model::StoneModel> loadedStone(const char* name) {
    auto m = std::make_unique<facetgrade::model::StoneModel>();
    const std::string path = std::string(FACETGRADE_TEST_DATA) + "/golden/" + name;
    if (facetgrade::pipeline::loadStone(*m, path, 0).facetCount == 0) return nullptr;
    return m;
}

std::unique_ptr<facetgrade::model::StoneModel> generatedStone(const char* shape, int subdivision) {
    facetgrade::generate::StoneParams params;
    if (!facetgrade::generate::paramsForShape(shape, params)) return nullptr;
    params.subdivision = subdivision;
    auto m = std::make_unique<facetgrade::model::StoneModel>();
    if (facetgrade::pipeline::loadFacets(*m, facetgrade::generate::generateStone(params), 0,
                                         facetgrade::pipeline::MeshFormat::BinaryStl)
            .facetCount == 0)
        return nullptr;
    return m;
}

void expectSameTrace(const optics::ViewTrace& got, const optics::ViewTrace& want) {
    EXPECT_EQ(std::memcmp(&got.entry, &want.entry, sizeof want.entry), 0);
    EXPECT_EQ(std::memcmp(&got.ring, &want.ring, sizeof want.ring), 0);
    EXPECT_EQ(got.image, want.image);
}

TEST(TraceWithFewerThreads, OneViewGivesTheSameTalliesAndImage) {
    const auto stone = loadedStone("round-55-33-41.stl");
    ASSERT_TRUE(stone);
    const optics::ViewPlan plan = optics::viewPlanOf(*stone);
    optics::turnToView(stone->facets, plan, 0);
    const optics::ViewTrace want = optics::traceView(stone->facets, optics::viewSetting(plan, 0), {});
    for (int limit : {0, 1, 3}) {
        SCOPED_TRACE(limit);
        const LimitedStarter threads(limit);
        optics::TraceSettings settings;
        settings.threads = 8;
        settings.startThread = threads.starter();
        expectSameTrace(optics::traceView(stone->facets, optics::viewSetting(plan, 0), settings), want);
        EXPECT_EQ(threads.state->refused.load(), 1);
    }
}

// Five views of a small mesh (traced side by side) and of a mid-size one
// (each later view prepared by one worker beside the trace of the others,
// its mesh made by another): with one worker, the jobs and preparations
// run in order on the calling thread.
TEST(TraceWithFewerThreads, ViewsSideBySideGiveTheSameViews) {
    std::vector<std::unique_ptr<facetgrade::model::StoneModel>> stones;
    stones.push_back(loadedStone("emerald-140.stl"));  // five views, a small mesh: traced side by side
    stones.push_back(generatedStone("round", 3));       // over 2 000 facets, traced in the five views of a stone not recognised
    for (const auto& stone : stones) {
        ASSERT_TRUE(stone);
        SCOPED_TRACE(stone->facets.size());
        const optics::ViewPlan plan = optics::planViews(facetgrade::kShapeUnknown);
        ASSERT_EQ(plan.count, 5u);
        std::vector<facetgrade::Facet> inSequence = stone->facets;
        const std::vector<optics::ViewTrace> want = optics::traceViews(inSequence, plan, {});
        for (int limit : {0, 1, 2, 6}) {
            SCOPED_TRACE(limit);
            const LimitedStarter threads(limit);
            optics::TraceSettings settings;
            settings.threads = 10;
            settings.startThread = threads.starter();
            std::vector<facetgrade::Facet> facets = stone->facets;
            int faceUpCalls = 0;
            const std::vector<optics::ViewTrace> got = optics::traceViews(facets, plan, settings, [&](const optics::ViewTrace& v) {
                ++faceUpCalls;
                EXPECT_EQ(v.image, want[0].image);
            });
            EXPECT_EQ(faceUpCalls, 1);
            EXPECT_GE(threads.state->refused.load(), 1);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t v = 0; v < want.size(); ++v) {
                SCOPED_TRACE(v);
                expectSameTrace(got[v], want[v]);
            }
            // The mesh ends in the last view's attitude, as in sequence.
            ASSERT_EQ(facets.size(), inSequence.size());
            EXPECT_EQ(std::memcmp(facets.data(), inSequence.data(), facets.size() * sizeof(facetgrade::Facet)), 0);
        }
    }
}

// Two views over 2 000 facets on 10 threads: view 1's index made by jobs of
// its own beside its preparation, which waits for them; with threads refused
// they all run in order on the threads there are.
TEST(TraceWithFewerThreads, ViewPreparedByJobsGivesTheSameViews) {
    const auto stone = generatedStone("round", 3);
    ASSERT_TRUE(stone);
    const optics::ViewPlan plan = optics::viewPlanOf(*stone);
    ASSERT_EQ(plan.count, 2u);
    std::vector<facetgrade::Facet> inSequence = stone->facets;
    const std::vector<optics::ViewTrace> want = optics::traceViews(inSequence, plan, {});
    for (int limit : {0, 1, 2}) {
        SCOPED_TRACE(limit);
        const LimitedStarter threads(limit);
        optics::TraceSettings settings;
        settings.threads = 10;
        settings.startThread = threads.starter();
        std::vector<facetgrade::Facet> facets = stone->facets;
        const std::vector<optics::ViewTrace> got = optics::traceViews(facets, plan, settings);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t v = 0; v < want.size(); ++v) {
            SCOPED_TRACE(v);
            expectSameTrace(got[v], want[v]);
        }
        EXPECT_EQ(std::memcmp(facets.data(), inSequence.data(), facets.size() * sizeof(facetgrade::Facet)), 0);
    }
}

TEST(TraceWithFewerThreads, AFailingFaceUpCallbackFailsTheTracingAfterEveryThreadIsJoined) {
    for (const auto& stone : {loadedStone("emerald-140.stl"), generatedStone("round", 3)}) {
        ASSERT_TRUE(stone);
        SCOPED_TRACE(stone->facets.size());
        const optics::ViewPlan plan = optics::viewPlanOf(*stone);
        for (int threads : {1, 6}) {
            SCOPED_TRACE(threads);
            optics::TraceSettings settings;
            settings.threads = threads;
            std::vector<facetgrade::Facet> facets = stone->facets;
            EXPECT_THROW(optics::traceViews(facets, plan, settings,
                                            [](const optics::ViewTrace&) { throw std::runtime_error("bitmap"); }),
                         std::runtime_error);
        }
    }
}

}  // namespace
