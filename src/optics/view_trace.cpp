// The tracing stage: every view of a stone traced into its tallies and
// image, one view after the other, view beside view, or each view prepared
// beside the trace of the one before.
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "model/large_arrays.hpp"
#include "model/thread_pool.hpp"
#include "optics/optics.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

ViewTrace traceView(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings) {
    FacetIndex fresh;
    return traceView(facets, view, settings, fresh);
}

namespace {

// traceView with `carried` built on the facets as they are (fitted) or for
// another attitude of them.
ViewTrace traceViewWith(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings,
                        FacetIndex& carried, bool fitted) {
    auto tracer = std::make_unique<ViewTracer>(facets, view, settings);
    tracer->index = std::move(carried);
    tracer->indexFitted = fitted;
    prepareView(*tracer);
    tracePixels(*tracer);
    carried = std::move(tracer->index);
    return std::move(tracer->result);
}

}  // namespace

ViewTrace traceView(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings,
                    FacetIndex& carried) {
    return traceViewWith(facets, view, settings, carried, false);
}

namespace {

// Below this many facets a view spends much of its time in the steps that
// stay in sequence (the outline sweep, adding up the tallies), so the views
// gain from being traced side by side.
constexpr std::size_t kSideBySideFacets = 2000;

// From kSideBySideFacets up to this many facets, the views after the first
// are prepared beside the trace of the views before them, from copies of
// view 0's mesh and index (about 610 bytes a facet for each later view:
// 5.6 MB at 9 150 facets, 20 MB here): the copies, the turn to a view and
// the refit on one thread take about as long as view 0's trace on the
// others, and the pause between the views goes.  From about 100 000 facets
// the copies cost more than the pause (the refit and the turn run on all
// the threads between the views there).
constexpr std::size_t kPreparedAheadFacets = 32768;

bool severalViewsOnThreads(const ViewPlan& plan, const TraceSettings& settings) {
    return settings.threads > 1 && plan.count > 1 && settings.search == SearchMode::Accelerated;
}

// Where traceViews builds view 0's index on all the threads in its own
// preparation (and so can take it built ahead).
bool firstIndexOnThreads(std::size_t facets, const TraceSettings& settings) {
    return settings.threads > 1 && settings.search == SearchMode::Accelerated && facets >= kSideBySideFacets;
}

// View 0's turn leaves the facets as they are (an index built on them as
// they come fits view 0).
bool firstViewTurnsNothing(const ViewPlan& plan) {
    return plan.count > 0 && plan.views[0].azimuth == 0.0 && plan.views[0].tilt == 0.0;
}

bool viewsSideBySide(const std::vector<Facet>& facets, const ViewPlan& plan, const TraceSettings& settings) {
    return severalViewsOnThreads(plan, settings) && facets.size() < kSideBySideFacets;
}

bool viewsPreparedAhead(const std::vector<Facet>& facets, const ViewPlan& plan, const TraceSettings& settings) {
    return severalViewsOnThreads(plan, settings) && facets.size() >= kSideBySideFacets &&
           facets.size() < kPreparedAheadFacets;
}

// The failures of views traced on one set of threads, thrown in the order
// of the sequence: view 0, the face-up call, then the later views.
void rethrowInOrder(const ViewFailures& failures) {
    if (failures.views[0]) std::rethrow_exception(failures.views[0]);
    if (failures.faceUp) std::rethrow_exception(failures.faceUp);
    for (std::size_t v = 1; v < failures.views.size(); ++v)
        if (failures.views[v]) std::rethrow_exception(failures.views[v]);
}

// (Moved, not made: a ViewTrace made empty has an image of its own.)
std::vector<ViewTrace> resultsOf(std::vector<std::unique_ptr<ViewTracer>>& tracers) {
    std::vector<ViewTrace> traced;
    traced.reserve(tracers.size());
    for (std::unique_ptr<ViewTracer>& tracer : tracers) traced.push_back(std::move(tracer->result));
    return traced;
}

// What the views were traced with (indices, meshes, tracers), given back
// to the system beside what the caller does next: by a job on the current
// pool (whose threads take what is queued before they end), else here.
template <typename Held>
void releaseBeside(Held held) {
    model::ThreadPool* pool = model::currentPool();
    if (!pool || pool->workers() == 0) return;
    try {
        auto kept = std::make_shared<Held>(std::move(held));
        pool->submit([kept]() mutable { kept.reset(); });
    } catch (const std::bad_alloc&) {
        // given back here
    }
}

// index: built for the first view (or fitted to it already), refitted for
// the others.
std::vector<ViewTrace> traceInSequence(std::vector<Facet>& facets, const ViewPlan& plan,
                                       const TraceSettings& settings, const FaceUpDone& faceUpDone,
                                       FacetIndex index, bool fitted) {
    std::vector<ViewTrace> traced;
    traced.reserve(plan.count);
    for (std::uint32_t v = 0; v < plan.count; ++v) {
        turnToView(facets, plan, v, settings.threads);
        traced.push_back(traceViewWith(facets, viewSetting(plan, v), settings, index, v == 0 && fitted));
        if (v == 0 && faceUpDone) faceUpDone(traced[0]);
    }
    releaseBeside(std::move(index));
    return traced;
}

// Each view's mesh is made in order, the turns of each view applied to the
// mesh of the one before, and copied; the views are then prepared and
// traced on one set of threads, their blocks view after view (the last two
// views' in turn, so that their in-order passes run side by side), and
// faceUpDone is called on the calling thread as soon as view 0 is done.
// Failures come out in the order of the sequence.
std::vector<ViewTrace> traceSideBySide(std::vector<Facet>& facets, const ViewPlan& plan,
                                       const TraceSettings& settings, const FaceUpDone& faceUpDone) {
    const std::uint32_t count = plan.count;
    std::vector<std::vector<Facet>> meshes(count);
    for (std::uint32_t v = 0; v < count; ++v) {
        turnToView(facets, plan, v);
        meshes[v] = facets;
    }
    // The index of a small mesh is built on the thread that prepares it.
    TraceSettings perView = settings;
    perView.threads = 1;
    std::vector<std::unique_ptr<ViewTracer>> tracers;
    std::vector<ViewTracer*> views;
    for (std::uint32_t v = 0; v < count; ++v) {
        tracers.push_back(std::make_unique<ViewTracer>(meshes[v], viewSetting(plan, v), perView));
        views.push_back(tracers.back().get());
    }
    ViewFailures failures;
    const std::vector<PrepareView> preparations(count, [](ViewTracer& view) { prepareView(view); });
    traceViewsParallel(views, preparations, {}, settings.threads, settings.startThread, faceUpDone, failures);
    rethrowInOrder(failures);
    std::vector<ViewTrace> traced = resultsOf(tracers);
    releaseBeside(std::make_pair(std::move(tracers), std::move(meshes)));
    return traced;
}

// What a later view's preparation waits for: its mesh and the parts of its
// index made by jobs of their own, each done once.
struct PartsMade {
    std::mutex mutex;
    std::condition_variable changed;
    int left = 0;
    std::exception_ptr failure;

    void done(std::exception_ptr failed = nullptr) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (failed && !failure) failure = failed;
            --left;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return left == 0; });
    }
};

// View 0 is prepared as in sequence (its index built on all the threads,
// or kept when `fitted`) and traced on `facets`; each later view is
// prepared on the threads while the others trace: view 0's mesh copied and
// given the turns of views 1 to v in order (the mesh of the sequence, bit
// for bit) by one, view 0's index copied for a refit and refitted to that
// mesh (the tree of the sequence, boxes and all) by another, the room of
// view 1's index's terms and boxes made by two more where the threads allow.
// Its blocks are handed out as those of the views before it run out.
// faceUpDone and the failures come as in traceSideBySide.
std::vector<ViewTrace> tracePreparedAhead(std::vector<Facet>& facets, const ViewPlan& plan,
                                          const TraceSettings& settings, const FaceUpDone& faceUpDone,
                                          FacetIndex index, bool fitted) {
    const std::uint32_t count = plan.count;
    turnToView(facets, plan, 0, settings.threads);
    std::vector<std::vector<Facet>> meshes(count);  // of views 1 ...; view 0 traces `facets`
    TraceSettings perView = settings;
    perView.threads = 1;
    std::vector<std::unique_ptr<ViewTracer>> tracers;
    std::vector<ViewTracer*> views;
    tracers.push_back(std::make_unique<ViewTracer>(facets, viewSetting(plan, 0), settings));
    for (std::uint32_t v = 1; v < count; ++v)
        tracers.push_back(std::make_unique<ViewTracer>(meshes[v], viewSetting(plan, v), perView));
    for (const std::unique_ptr<ViewTracer>& tracer : tracers) views.push_back(tracer.get());
    ViewTracer& first = *tracers[0];
    first.index = std::move(index);
    first.indexFitted = fitted;
    prepareView(first);
    // Each later view's mesh is made by one job and its index copied by the
    // view's preparation, side by side; the room of the index's terms and
    // boxes (first touched: most of the copy's time) is made by two jobs
    // more for view 1, whose preparation has only view 0's trace beside it
    // (the later ones have view 1's too), when that leaves a thread to trace
    // view 0.  The preparation then waits for its jobs (handed out before it).
    std::vector<std::unique_ptr<PartsMade>> made;
    std::vector<std::function<void()>> jobs;
    std::vector<PrepareView> preparations(count);
    const int tasks = 2 * static_cast<int>(count - 1);  // the jobs and preparations without the split
    for (std::uint32_t v = 1; v < count; ++v) {
        made.push_back(std::make_unique<PartsMade>());
        PartsMade& parts = *made.back();
        ViewTracer& view = *tracers[v];
        parts.left = 1;
        jobs.push_back([&facets, &plan, &meshes, &parts, v] {
            std::exception_ptr failed;
            try {
                meshes[v] = model::copyOfFacets(facets);
                for (std::uint32_t u = 1; u <= v; ++u) turnToView(meshes[v], plan, u);
            } catch (...) {
                failed = std::current_exception();
            }
            parts.done(failed);
        });
        std::vector<RefitPart> own = {RefitPart::Tree};
        const bool split = v == 1 && tasks + 2 < settings.threads;
        for (RefitPart part : {RefitPart::Terms, RefitPart::EntryBoxes}) {
            if (!split) {
                own.push_back(part);
                continue;
            }
            ++parts.left;
            jobs.push_back([&first, &view, &parts, part] {
                std::exception_ptr failed;
                try {
                    copyForRefit(first.index, view.index, part);
                } catch (...) {
                    failed = std::current_exception();
                }
                parts.done(failed);
            });
        }
        preparations[v] = [&first, &parts, own](ViewTracer& view) {
            for (RefitPart part : own) copyForRefit(first.index, view.index, part);
            parts.wait();
            if (parts.failure) std::rethrow_exception(parts.failure);
            prepareView(view);
        };
    }
    ViewFailures failures;
    traceViewsParallel(views, preparations, jobs, settings.threads, settings.startThread, faceUpDone, failures);
    rethrowInOrder(failures);
    std::vector<ViewTrace> traced = resultsOf(tracers);
    facets.swap(meshes[count - 1]);  // left in the last view's attitude, as in sequence
    releaseBeside(std::make_pair(std::move(tracers), std::move(meshes)));
    return traced;
}

}  // namespace

// (Built ahead only where the later views are prepared ahead: on larger
// meshes the build beside the load's last grouping and the geometry's copy
// made the whole grading slower, on 105 774 and 193 614 facets by about 5 %.)
FacetIndex firstViewIndex(const std::vector<Facet>& facets, const TraceSettings& settings) {
    FacetIndex index;
    if (firstIndexOnThreads(facets.size(), settings) && facets.size() < kPreparedAheadFacets)
        buildFacetIndex(facets, index, settings.threads, settings.startThread);
    return index;
}

std::vector<ViewTrace> traceViews(std::vector<Facet>& facets, const ViewPlan& plan, const TraceSettings& settings,
                                  const FaceUpDone& faceUpDone, FacetIndex* firstIndex) {
    // The exit tests once for every view.
    TraceSettings withTests = settings;
    if (!exitTestsMatch(withTests.exitTests, withTests.constants))
        withTests.exitTests = exitTestsFor(withTests.constants);
    if (viewsSideBySide(facets, plan, withTests)) return traceSideBySide(facets, plan, withTests, faceUpDone);
    FacetIndex index;
    const bool fitted = firstIndex && firstIndex->built && firstViewTurnsNothing(plan) &&
                        firstIndexOnThreads(facets.size(), withTests) && firstIndex->terms.size() == facets.size();
    if (fitted) index = std::move(*firstIndex);
    if (viewsPreparedAhead(facets, plan, withTests))
        return tracePreparedAhead(facets, plan, withTests, faceUpDone, std::move(index), fitted);
    return traceInSequence(facets, plan, withTests, faceUpDone, std::move(index), fitted);
}

}  // namespace facetgrade::optics
