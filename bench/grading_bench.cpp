// Speed of tracing and grading generated stones: one face-up view, a whole
// stone, by shape and triangle count, through the reference search, the
// fast search and the parallel tracing.  Items are traced rays (40 000 per
// view); iterations are whole stones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "facetgrade/grader.hpp"
#include "facetgrade/generator.hpp"
#include "model/stone_model.hpp"
#include "optics/optics.hpp"
#include "pipeline/prepare.hpp"

namespace {

using facetgrade::Facet;

const std::vector<Facet>& stone(const std::string& shape, int subdivision) {
    static std::map<std::pair<std::string, int>, std::vector<Facet>> cache;
    auto key = std::make_pair(shape, subdivision);
    auto it = cache.find(key);
    if (it == cache.end()) {
        facetgrade::generate::StoneParams params;
        facetgrade::generate::paramsForShape(shape, params);
        params.subdivision = subdivision;
        it = cache.emplace(key, facetgrade::generate::generateStone(params)).first;
    }
    return it->second;
}

// Path: 0 reference, 1 fast on one thread, N > 1 parallel on N threads.
facetgrade::GradeOptions optionsFor(int path) {
    facetgrade::GradeOptions options;
    options.reference = path == 0;
    options.threads = path == 0 ? 1 : path;
    return options;
}

void faceUpView(benchmark::State& state, const std::string& shape, int subdivision) {
    const int path = static_cast<int>(state.range(0));
    facetgrade::model::StoneModel model;
    facetgrade::pipeline::loadFacets(model, stone(shape, subdivision), 0, facetgrade::pipeline::MeshFormat::BinaryStl);
    namespace optics = facetgrade::optics;
    optics::TraceSettings settings;
    settings.search = path == 0 ? optics::SearchMode::Reference : optics::SearchMode::Accelerated;
    settings.threads = path == 0 ? 1 : path;
    const optics::ViewPlan plan = optics::viewPlanOf(model);
    optics::turnToView(model.facets, plan, 0);
    for (auto _ : state) {
        const optics::ViewTrace traced = optics::traceView(model.facets, optics::viewSetting(plan, 0), settings);
        benchmark::DoNotOptimize(traced.entry.cells[17]);
    }
    state.SetItemsProcessed(state.iterations() * facetgrade::kPixelCount);
    state.counters["triangles"] = static_cast<double>(model.facets.size());
}

void wholeStone(benchmark::State& state, const std::string& shape, int subdivision) {
    const int path = static_cast<int>(state.range(0));
    const std::vector<Facet>& facets = stone(shape, subdivision);
    std::int64_t views = 0;
    for (auto _ : state) {
        const facetgrade::Grading g = facetgrade::gradeMesh(facets, optionsFor(path));
        views += static_cast<std::int64_t>(g.views.size());
        benchmark::DoNotOptimize(g.result.overallGrade);
    }
    state.SetItemsProcessed(views * facetgrade::kPixelCount);
    state.counters["stones/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(facets.size());
}

// The exit test of a hit inside the stone: asin(ratio) > acos(c) on every
// hit (the angles), or one compare with the least cosine found beforehand;
// items are hits.  And the finding and checking of the least cosine, once
// per grading for each of the two ratios.
void exitTest(benchmark::State& state) {
    namespace optics = facetgrade::optics;
    const bool byCosine = state.range(0) != 0;
    optics::ExitTest test = optics::exitTestFor(optics::kMainIndexRatio);
    if (!byCosine) test = optics::exitTestByAngle(optics::kMainIndexRatio);
    std::vector<double> cosines(4096);
    for (std::size_t k = 0; k < cosines.size(); ++k) cosines[k] = std::cos(0.7 * static_cast<double>(k));
    for (auto _ : state) {
        int allowed = 0;
        for (double c : cosines) allowed += test.allows(c) ? 1 : 0;
        benchmark::DoNotOptimize(allowed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cosines.size()));
    state.SetLabel(byCosine ? "by the least cosine" : "by the angles");
}

void findExitTest(benchmark::State& state) {
    for (auto _ : state) {
        const facetgrade::optics::ExitTests tests = facetgrade::optics::exitTestsFor({});
        benchmark::DoNotOptimize(tests.main.leastCosine);
    }
    state.SetLabel("main and probe ratios");
}

// The facet searches of every view of a small stone, logged from one
// thread's trace and replayed through the scan by kind (range 0): those on
// the first segment (of a path of more than one) that end on the hint's
// facet (0) or not (1), and those deeper in a path (or of one-segment paths)
// that end on it (2) or not (3), as the linear search ends them; items are
// searches of that kind.
void smallMeshSearchKinds(benchmark::State& state, const std::string& shape) {
    namespace optics = facetgrade::optics;
    const int kind = static_cast<int>(state.range(0));
    facetgrade::model::StoneModel model;
    facetgrade::pipeline::loadFacets(model, stone(shape, 1), 0, facetgrade::pipeline::MeshFormat::BinaryStl);
    const optics::ViewPlan plan = optics::viewPlanOf(model);
    struct View {
        std::vector<Facet> facets;
        optics::FacetIndex index;
        optics::FacetScan scan;
        std::vector<optics::SearchQuery> queries;
    };
    std::vector<View> views(plan.count);
    std::int64_t searches = 0;
    for (std::uint32_t v = 0; v < plan.count; ++v) {
        optics::turnToView(model.facets, plan, v);
        View& view = views[v];
        view.facets = model.facets;
        std::vector<optics::SearchQuery> all;
        optics::TraceSettings settings;
        settings.queryLog = &all;
        optics::traceView(view.facets, optics::viewSetting(plan, v), settings);
        optics::buildFacetIndex(view.facets, view.index);
        optics::buildFacetScan(view.index, view.scan);
        std::vector<optics::RaySegment> log;
        optics::Tracer linear;
        linear.facets = &view.facets;
        linear.log = &log;
        for (const optics::SearchQuery& q : all) {
            const bool deeper = q.depth > 0 || q.maxDepth == 1;
            const bool onHint = optics::searchFacet(linear, q) == q.hint;
            if (2 * (deeper ? 1 : 0) + (onHint ? 0 : 1) == kind) view.queries.push_back(q);
        }
        searches += static_cast<std::int64_t>(view.queries.size());
    }
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (View& view : views) {
            std::vector<optics::RaySegment> log;
            optics::Tracer tracer;
            tracer.facets = &view.facets;
            tracer.index = &view.index;
            tracer.scan = &view.scan;
            tracer.log = &log;
            for (const optics::SearchQuery& q : view.queries) sum += optics::searchFacet(tracer, q);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * searches);
    static const char* const kKinds[] = {"first segment, on the hint", "first segment, elsewhere",
                                         "deeper, on the hint", "deeper, elsewhere"};
    state.SetLabel(kKinds[kind]);
    state.counters["searches"] = static_cast<double>(searches);
}

// The facet searches of a small stone's face-up view, logged from one
// thread's trace and replayed alone through the index's walk (search 0) or
// the scan of blocks that small meshes use (search 1); items are searches.
void smallMeshSearch(benchmark::State& state, const std::string& shape) {
    namespace optics = facetgrade::optics;
    facetgrade::model::StoneModel model;
    facetgrade::pipeline::loadFacets(model, stone(shape, 1), 0, facetgrade::pipeline::MeshFormat::BinaryStl);
    const optics::ViewPlan plan = optics::viewPlanOf(model);
    optics::turnToView(model.facets, plan, 0);
    std::vector<optics::SearchQuery> queries;
    optics::TraceSettings settings;
    settings.queryLog = &queries;
    optics::traceView(model.facets, optics::viewSetting(plan, 0), settings);
    optics::FacetIndex index;
    optics::buildFacetIndex(model.facets, index);
    optics::FacetScan scan;
    optics::buildFacetScan(index, scan);
    std::vector<optics::RaySegment> log;
    optics::Tracer tracer;
    tracer.facets = &model.facets;
    tracer.index = &index;
    tracer.log = &log;
    if (state.range(0) != 0) tracer.scan = &scan;
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const optics::SearchQuery& q : queries) sum += optics::searchFacet(tracer, q);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
    state.SetLabel(state.range(0) != 0 ? "scan" : "walk");
    state.counters["triangles"] = static_cast<double>(model.facets.size());
}

// The tallies of one pixel (tallyPixel) on a spread of pixels like a
// view's: returned at every exit elevation with the probes measured or
// failed, lost and missed; argument 0: all cells (what every trace adds),
// 1: the counts alone, 2: the sums of fractions alone.
// Items are pixels.
void tallyPixels(benchmark::State& state) {
    namespace optics = facetgrade::optics;
    const auto part = static_cast<optics::TallyPart>(state.range(0));
    std::vector<optics::PixelResult> pixels(4096);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        optics::PixelResult& r = pixels[k];
        const int n = static_cast<int>(k);
        r.pixelI = n % facetgrade::kGridSize;
        r.pixelJ = (n / facetgrade::kGridSize) % facetgrade::kGridSize;
        r.missed = n % 5 == 0;
        r.rayClass = n % 7 == 0 ? 2 : optics::kRayReturned;
        r.exitElevation = std::fmod(0.37 * n, 90.0);
        r.entryRegion = 1 + n % 2;
        r.ring = n % 4;
        r.exitShiftOk = n % 3 != 0;
        r.exitShift = 0.01 * (n % 50);
        r.reverseOk = n % 11 != 0;
        r.spread = 0.02 * (n % 40);
        r.spreadBand = n % 4;
    }
    const double ramps[3] = {1.5, 1.5, 1.5};
    facetgrade::ObservationTally entry, ring;
    std::vector<std::uint32_t> image(facetgrade::kPixelCount);
    for (auto _ : state) {
        for (const optics::PixelResult& r : pixels) optics::tallyPixel(entry, ring, image.data(), ramps, r, part);
        benchmark::DoNotOptimize(entry.cells[17]);
        benchmark::DoNotOptimize(ring.cells[17]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels.size()));
    state.SetLabel(part == optics::TallyPart::All ? "all" : part == optics::TallyPart::Counts ? "counts" : "fractions");
}

void paths(benchmark::internal::Benchmark* b) {
    for (int path : {0, 1, 2, 4, 8, 15}) b->Arg(path);
    b->ArgName("path")->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(exitTest)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(smallMeshSearchKinds, emerald_112, std::string("emerald"))->ArgName("kind")->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(smallMeshSearchKinds, princess_70, std::string("princess"))->ArgName("kind")->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(smallMeshSearchKinds, marquise_262, std::string("marquise"))->ArgName("kind")->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(smallMeshSearchKinds, round_366, std::string("round"))->ArgName("kind")->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(smallMeshSearch, emerald_112, std::string("emerald"))->ArgName("search")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(smallMeshSearch, princess_70, std::string("princess"))->ArgName("search")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(smallMeshSearch, marquise_262, std::string("marquise"))->ArgName("search")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(smallMeshSearch, round_366, std::string("round"))->ArgName("search")->Arg(0)->Arg(1);
BENCHMARK(findExitTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(tallyPixels)->ArgName("part")->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(faceUpView, round_366, std::string("round"), 1)->Apply(paths);
BENCHMARK_CAPTURE(faceUpView, round_9150, std::string("round"), 5)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, round_366, std::string("round"), 1)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, round_1464, std::string("round"), 2)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, round_9150, std::string("round"), 5)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, oval_9150, std::string("oval"), 5)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, princess_70, std::string("princess"), 1)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, princess_10080, std::string("princess"), 12)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, emerald_112, std::string("emerald"), 1)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, emerald_1008, std::string("emerald"), 3)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, emerald_9072, std::string("emerald"), 9)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, asscher_9900, std::string("asscher"), 9)->Apply(paths);
BENCHMARK_CAPTURE(wholeStone, radiant_9180, std::string("radiant"), 9)->Apply(paths);
