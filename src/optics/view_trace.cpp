// The tracing stage: every view of a stone traced into its tallies and
// image, one view after the other, view beside view, or each view prepared
// beside the trace of the one before.
#include <exception>
#include <memory>

#include "optics/optics.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

ViewTrace traceView(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings) {
    FacetIndex fresh;
    return traceView(facets, view, settings, fresh);
}

ViewTrace traceView(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings,
                    FacetIndex& carried) {
    auto tracer = std::make_unique<ViewTracer>(facets, view, settings);
    tracer->index = std::move(carried);
    prepareView(*tracer);
    tracePixels(*tracer);
    carried = std::move(tracer->index);
    return std::move(tracer->result);
}

namespace {

// Below this many facets a view spends much of its time in the steps that
// stay in sequence (the outline sweep, adding up the tallies), so the views
// gain from being traced side by side.
constexpr std::size_t kSideBySideFacets = 2000;

// From kSideBySideFacets up to this many facets, the views after the first
// are prepared beside the trace of the views before them, each on one
// thread, from copies of view 0's mesh and index: what the turn to a view
// and the index's refit cost on one thread is then less than the trace of
// a view on the others, and the copies are a few megabytes.  Above, the
// turn and the refit run on all the threads between the views.
constexpr std::size_t kPreparedAheadFacets = 65536;

bool severalViewsOnThreads(const ViewPlan& plan, const TraceSettings& settings) {
    return settings.threads > 1 && plan.count > 1 && settings.search == SearchMode::Accelerated;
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

std::vector<ViewTrace> traceInSequence(std::vector<Facet>& facets, const ViewPlan& plan,
                                       const TraceSettings& settings, const FaceUpDone& faceUpDone) {
    std::vector<ViewTrace> traced;
    traced.reserve(plan.count);
    FacetIndex index;  // built for the first view, refitted for the others
    for (std::uint32_t v = 0; v < plan.count; ++v) {
        turnToView(facets, plan, v, settings.threads);
        traced.push_back(traceView(facets, viewSetting(plan, v), settings, index));
        if (v == 0 && faceUpDone) faceUpDone(traced[0]);
    }
    return traced;
}

// Each view's mesh is made in order, the turns of each view applied to the
// mesh of the one before, and copied; the views are then prepared and
// traced on one set of threads, the blocks of view 0 first, and faceUpDone
// is called on the calling thread as soon as view 0 is done.  Failures come
// out in the order of the sequence.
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
    traceViewsParallel(views, preparations, settings.threads, settings.startThread, faceUpDone, failures);
    rethrowInOrder(failures);
    return resultsOf(tracers);
}

// View 0 is prepared as in sequence (its index built on all the threads)
// and traced on `facets`; each later view is prepared on one of the
// threads while the others trace: view 0's mesh copied and given the turns
// of views 1 to v in order (the mesh of the sequence, bit for bit), view
// 0's index copied and refitted to it (the tree of the sequence, boxes and
// all).  Its blocks are handed out as those of the views before it run
// out.  faceUpDone and the failures come as in traceSideBySide.
std::vector<ViewTrace> tracePreparedAhead(std::vector<Facet>& facets, const ViewPlan& plan,
                                          const TraceSettings& settings, const FaceUpDone& faceUpDone) {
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
    prepareView(first);
    std::vector<PrepareView> preparations(count);
    for (std::uint32_t v = 1; v < count; ++v) {
        preparations[v] = [&facets, &plan, &meshes, &first, v](ViewTracer& view) {
            std::vector<Facet>& mesh = meshes[v];
            mesh = facets;
            for (std::uint32_t u = 1; u <= v; ++u) turnToView(mesh, plan, u);
            view.index = first.index;
            prepareView(view);
        };
    }
    ViewFailures failures;
    traceViewsParallel(views, preparations, settings.threads, settings.startThread, faceUpDone, failures);
    rethrowInOrder(failures);
    std::vector<ViewTrace> traced = resultsOf(tracers);
    facets.swap(meshes[count - 1]);  // left in the last view's attitude, as in sequence
    return traced;
}

}  // namespace

std::vector<ViewTrace> traceViews(std::vector<Facet>& facets, const ViewPlan& plan, const TraceSettings& settings,
                                  const FaceUpDone& faceUpDone) {
    // The exit tests once for every view.
    TraceSettings withTests = settings;
    if (!exitTestsMatch(withTests.exitTests, withTests.constants))
        withTests.exitTests = exitTestsFor(withTests.constants);
    if (viewsSideBySide(facets, plan, withTests)) return traceSideBySide(facets, plan, withTests, faceUpDone);
    if (viewsPreparedAhead(facets, plan, withTests)) return tracePreparedAhead(facets, plan, withTests, faceUpDone);
    return traceInSequence(facets, plan, withTests, faceUpDone);
}

}  // namespace facetgrade::optics
