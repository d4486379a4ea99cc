// The tracing stage: every view of a stone traced into its tallies and
// image, one view after the other or view beside view.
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

bool viewsSideBySide(const std::vector<Facet>& facets, const ViewPlan& plan, const TraceSettings& settings) {
    return settings.threads > 1 && plan.count > 1 && settings.search == SearchMode::Accelerated &&
           facets.size() < kSideBySideFacets;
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
    traceViewsParallel(views, true, settings.threads, settings.startThread, faceUpDone, failures);
    if (failures.views[0]) std::rethrow_exception(failures.views[0]);
    if (failures.faceUp) std::rethrow_exception(failures.faceUp);
    for (std::uint32_t v = 1; v < count; ++v)
        if (failures.views[v]) std::rethrow_exception(failures.views[v]);
    // (Moved, not made: a ViewTrace made empty has an image of its own.)
    std::vector<ViewTrace> traced;
    traced.reserve(count);
    for (std::uint32_t v = 0; v < count; ++v) traced.push_back(std::move(tracers[v]->result));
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
    return traceInSequence(facets, plan, withTests, faceUpDone);
}

}  // namespace facetgrade::optics
