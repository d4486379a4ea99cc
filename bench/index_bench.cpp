// Speed of the facet index's build (the first view of a grading) and refit
// (every later view) on large generated rounds, on 1, 8 and 15 threads with
// a grading's thread pool current, as a grading runs them.  Each build
// starts from an empty index, so that its fresh memory costs what it costs
// in a grading; each refit turns the facets to the next view's attitude.
// indexCopyAndRefit times a later view's index made from view 0's.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "facetgrade/generator.hpp"
#include "model/stone_model.hpp"
#include "model/thread_pool.hpp"
#include "optics/optics.hpp"
#include "pipeline/prepare.hpp"

namespace {

namespace optics = facetgrade::optics;
using facetgrade::Facet;

// The facets of a generated round in the attitudes of its first two views.
struct Views {
    std::vector<Facet> first, second;
};

const Views& round(int subdivision) {
    static std::map<int, Views> cache;
    auto it = cache.find(subdivision);
    if (it != cache.end()) return it->second;
    facetgrade::generate::StoneParams params;
    facetgrade::generate::paramsForShape("round", params);
    params.subdivision = subdivision;
    facetgrade::model::StoneModel model;
    facetgrade::pipeline::loadFacets(model, facetgrade::generate::generateStone(params), 0,
                                     facetgrade::pipeline::MeshFormat::BinaryStl);
    const optics::ViewPlan plan = optics::viewPlanOf(model);
    Views views;
    optics::turnToView(model.facets, plan, 0);
    views.first = model.facets;
    optics::turnToView(model.facets, plan, plan.count > 1 ? 1 : 0);
    views.second = model.facets;
    return cache.emplace(subdivision, std::move(views)).first->second;
}

// A pool of threads - 1 threads, current while it lives (none for one).
struct Pool {
    explicit Pool(int threads) {
        if (threads < 2) return;
        pool = std::make_unique<facetgrade::model::ThreadPool>(threads - 1);
        scope = std::make_unique<facetgrade::model::PoolScope>(pool.get());
    }
    std::unique_ptr<facetgrade::model::ThreadPool> pool;
    std::unique_ptr<facetgrade::model::PoolScope> scope;
};

void indexBuild(benchmark::State& state) {
    const Views& views = round(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    Pool pool(threads);
    for (auto _ : state) {
        optics::FacetIndex index;
        optics::buildFacetIndex(views.first, index, threads);
        benchmark::DoNotOptimize(index.wide.data());
        state.PauseTiming();
        index = optics::FacetIndex{};  // (its memory given back outside the timing)
        state.ResumeTiming();
    }
    state.counters["facets"] = static_cast<double>(views.first.size());
}

void indexRefit(benchmark::State& state) {
    const Views& views = round(static_cast<int>(state.range(0)));
    const int threads = static_cast<int>(state.range(1));
    Pool pool(threads);
    optics::FacetIndex index;
    optics::buildFacetIndex(views.first, index, threads);
    bool second = true;
    for (auto _ : state) {
        const bool refitted = optics::refitFacetIndex(second ? views.second : views.first, index, threads);
        if (!refitted) state.SkipWithError("the index was not refitted");
        second = !second;
    }
    state.counters["facets"] = static_cast<double>(views.first.size());
}

// A later view's index made from view 0's on one thread, as a view prepared
// beside the trace makes it: the whole index copied and refitted (mode 0),
// or copied for the refit part by part, the terms' and boxes' room only
// made (mode 1; in a grading two of the parts go to other threads).  Each
// copy goes into fresh memory, given back outside the timing.
void indexCopyAndRefit(benchmark::State& state) {
    const Views& views = round(static_cast<int>(state.range(0)));
    const bool inParts = state.range(1) != 0;
    optics::FacetIndex first;
    optics::buildFacetIndex(views.first, first);
    for (auto _ : state) {
        optics::FacetIndex index;
        if (inParts) {
            for (optics::RefitPart part : {optics::RefitPart::Tree, optics::RefitPart::Terms, optics::RefitPart::EntryBoxes})
                optics::copyForRefit(first, index, part);
        } else {
            index = first;
        }
        if (!optics::refitFacetIndex(views.second, index)) state.SkipWithError("the index was not refitted");
        benchmark::DoNotOptimize(index.wide.data());
        state.PauseTiming();
        index = optics::FacetIndex{};
        state.ResumeTiming();
    }
    state.counters["facets"] = static_cast<double>(views.first.size());
}
BENCHMARK(indexCopyAndRefit)->ArgsProduct({{5, 9}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void sizes(benchmark::internal::Benchmark* b) {
    for (int subdivision : {5, 17, 23})
        for (int threads : {1, 8, 15}) b->Args({subdivision, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(indexBuild)->Apply(sizes);
BENCHMARK(indexRefit)->Apply(sizes);
