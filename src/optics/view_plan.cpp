// The views of a stone, the attitude of the facets in each, and the
// preparation of one view for tracing.
#include "optics/view_plan.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "model/geometry.hpp"
#include "model/parallel.hpp"
#include "optics/optics.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

using model::kDegToRad;

// ---- the plan ----

ViewPlan planViews(std::int32_t shapeCode) {
    const Vec4 eye{0.0, 0.0, 250.0, 0.0};
    ViewPlan plan;
    plan.views[0] = ViewSpec{0.0, 0.0, eye};
    plan.views[1] = ViewSpec{0.0, 15.0, eye};
    if (shapeCode == kShapeUnknown || shapeCode == kShapeStraightFirst || shapeCode == kShapeStraightSecond) {
        plan.views[2] = ViewSpec{180.0, 15.0, eye};
        plan.views[3] = ViewSpec{270.0, 15.0, eye};
        plan.views[4] = ViewSpec{90.0, 15.0, eye};
        plan.count = 5;
    } else {
        plan.count = 2;
    }
    return plan;
}

void buildViewList(model::StoneModel& model) {
    const ViewPlan plan = planViews(model.description.shapeCode);
    for (std::uint32_t v = 0; v < plan.count; ++v) model.views[v] = plan.views[v];
    model.viewCount = plan.count;
}

ViewPlan viewPlanOf(const model::StoneModel& model) {
    ViewPlan plan;
    plan.count = model.viewCount < kMaxViews ? model.viewCount : kMaxViews;
    for (std::uint32_t v = 0; v < plan.count; ++v) plan.views[v] = model.views[v];
    return plan;
}

// ---- attitude ----

namespace {

void rotateZ(std::vector<Facet>& facets, double a, int threads) {
    if (a != 0.0) model::rotateFacetsZ(a, facets, threads);
}
void rotateX(std::vector<Facet>& facets, double a, int threads) {
    if (a != 0.0) model::rotateFacetsX(a, facets, threads);
}

}  // namespace

void turnToView(std::vector<Facet>& facets, const ViewPlan& plan, std::uint32_t i, int threads) {
    const ViewSpec& v = plan.views[i];
    if (i > 0) {
        const ViewSpec& p = plan.views[i - 1];
        rotateZ(facets, p.azimuth, threads);
        rotateX(facets, -p.tilt, threads);
        rotateZ(facets, -p.azimuth, threads);
    }
    rotateZ(facets, v.azimuth, threads);
    rotateX(facets, v.tilt, threads);
    rotateZ(facets, -v.azimuth, threads);
}

std::int32_t viewAxisCode(const ViewSpec& v) {
    const double a = v.azimuth;
    if (a == 0 || a == 180) return 0;
    if (a == 90 || a == 270) return 1;
    return 3;
}

double signedTilt(const ViewSpec& v) {
    const double a = v.azimuth;
    return (a == 90 || a == 180) ? -v.tilt : v.tilt;
}

namespace {

// The least and greatest x and y of the corners of some facets.
struct Extremes {
    double minX = model::kExtremeStart, maxX = -model::kExtremeStart;
    double minY = model::kExtremeStart, maxY = -model::kExtremeStart;

    void grow(double x, double y) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
    void grow(const std::vector<Facet>& facets, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            for (const Vec4& v : facets[i].vertices) grow(v.x, v.y);
    }
    double halfWidth() const {
        double r = std::fabs(maxX);
        if (std::fabs(minX) > r) r = std::fabs(minX);
        if (std::fabs(maxY) > r) r = std::fabs(maxY);
        if (std::fabs(minY) > r) r = std::fabs(minY);
        return r;
    }
};

// stoneHalfWidth with the facets shared out in pieces over `threads`: the
// least and greatest values are the same in any order (only the sign of a
// zero could differ, which the absolute values drop).
double halfWidthOnThreads(const std::vector<Facet>& facets, int threads) {
    const std::size_t pieces = model::pieceCount(facets.size(), threads);
    if (pieces < 2) return stoneHalfWidth(facets);
    std::vector<Extremes> found(pieces);
    model::forEachPiece(facets.size(), threads, [&](const model::Piece& piece) {
        found[piece.index].grow(facets, piece.begin, piece.end);
    });
    Extremes all;
    for (const Extremes& e : found) {
        if (e.minX < all.minX) all.minX = e.minX;
        if (e.maxX > all.maxX) all.maxX = e.maxX;
        if (e.minY < all.minY) all.minY = e.minY;
        if (e.maxY > all.maxY) all.maxY = e.maxY;
    }
    return all.halfWidth();
}

}  // namespace

double stoneHalfWidth(const std::vector<Facet>& facets) {
    Extremes e;
    e.grow(facets, 0, facets.size());
    return e.halfWidth();
}

// ---- preparing a view ----

ViewTracer::ViewTracer(const std::vector<Facet>& f, const ViewSetting& v, const TraceSettings& s)
    : facets(f), view(v), settings(s),
      exitTests(exitTestsMatch(s.exitTests, s.constants) ? s.exitTests : exitTestsFor(s.constants)) {
    rayLog.reserve(128);
    keptLog.reserve(128);
}

Tracer tracerFor(ViewTracer& view) {
    Tracer t;
    t.facets = &view.facets;
    t.index = view.settings.search == SearchMode::Accelerated && view.index.built ? &view.index : nullptr;
    t.scan = t.index && view.scan.built ? &view.scan : nullptr;
    t.log = &view.rayLog;
    t.queries = view.settings.queryLog;
    t.forcedReflectionCounter = view.forcedReflectionCounter;
    useExitTests(t, view.exitTests);
    return t;
}

namespace {

void setViewState(ViewState& o, const ViewSpec& viewSpec, const std::vector<Facet>& facets, int threads) {
    o.viewAxisCode = viewAxisCode(viewSpec);
    o.signedTilt = signedTilt(viewSpec);
    o.gridElevation = 90.0;
    o.spreadBandLimits[0] = double(1.8f);
    o.spreadBandLimits[1] = double(3.8f);
    o.spreadBandLimits[2] = double(5.8f);
    o.bandRamps[0] = o.bandRamps[1] = o.bandRamps[2] = 3.0;
    o.exitShift = 0.0;
    o.forcedExitReflections = 0;
    o.gridSize = kGridSize;
    o.maxTraceDepth = 100;
    o.gridHalfSize = halfWidthOnThreads(facets, threads) * 1.03;
    for (int k = 0; k < kHintCount; ++k) o.mainHints[k] = o.sweepHints[k] = 0;
    o.walk = SpiralWalk{};
    o.walk.pixelI = o.walk.pixelJ = o.gridSize / 2;
    o.sinNegTilt = std::sin(-o.signedTilt * kDegToRad);
    o.cosNegTilt = std::cos(-o.signedTilt * kDegToRad);
    o.sinTilt = std::sin(o.signedTilt * kDegToRad);
    o.cosTilt = std::cos(o.signedTilt * kDegToRad);
}

// The direction of outline sample k, tilted with the view.
RaySegment sweepRay(const ViewTracer& view, int k) {
    const ViewState& o = view.state;
    const double a = (k / 10.0) * kDegToRad;
    Vec4 d{std::cos(a), std::sin(a), 0.0, 0.0};
    if (view.view.index > 0) {
        if (o.viewAxisCode == 0) d = Vec4{std::cos(a), std::sin(a) * o.cosTilt, -std::sin(a) * o.sinTilt, 0.0};
        else d = Vec4{std::cos(a) * o.cosTilt, std::sin(a), std::cos(a) * o.sinTilt, 0.0};
    }
    RaySegment ray;
    ray.origin = Vec4{0.0, 0.0, 0.0, 0.0};
    ray.direction = model::normalize3(d);
    return ray;
}

// One sample's trace: the radius is the distance to the first facet met.
double sweepSample(const ViewTracer& view, Tracer& tracer, int k, std::int32_t* hints) {
    const RaySegment ray = sweepRay(view, k);
    tracer.log->clear();
    traceRay(tracer, view.view.viewSpec.eye, 1, hints, ray, 0, 1.0, view.state.forcedExitReflections);
    const RaySegment& rec0 = tracer.log->front();
    const double radius = model::length3(model::sub3(rec0.origin, ray.origin));
    tracer.log->clear();
    return radius;
}

// The outline radius every 0.1 degree: the distance from the centre to the
// first facet met along the girdle plane, tilted with the view.  The
// samples follow each other through the sweep hints, in order.
void sweepInOrder(ViewTracer& view) {
    Tracer tracer = tracerFor(view);
    for (int k = 0; k < kOutlineSamples; ++k)
        view.outlineRadius[static_cast<std::size_t>(k)] = sweepSample(view, tracer, k, view.state.sweepHints);
    view.forcedReflectionCounter = tracer.forcedReflectionCounter;
}

// The same on several threads, as the pixels are traced (parallel_trace.cpp):
// each thread sweeps runs of samples from unknown hints, a sample whose
// search could depend on where it started is swept again in order, and the
// hint writes of the others are replayed in order, so that the radii and
// the hints are those of the sweep in order.
constexpr int kSweepRun = 128;

struct SweptSample {
    double radius = 0.0;
    bool again = false;
    std::int32_t counter = 0;
    std::uint32_t writesBegin = 0, writesEnd = 0;
};

void sweepOnThreads(ViewTracer& view) {
    const int runs = (kOutlineSamples + kSweepRun - 1) / kSweepRun;
    std::vector<SweptSample> samples(kOutlineSamples);
    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> writes(static_cast<std::size_t>(runs));
    std::atomic<int> nextRun{0};
    const int workers = std::min(view.settings.threads, runs);
    runWorkers(
        workers,
        [&](int) {
            std::vector<RaySegment> log;
            std::int32_t hints[kHintCount] = {};
            std::int8_t valid[kHintCount] = {};
            std::vector<std::pair<std::int32_t, std::int32_t>> mine;
            Tracer tracer;
            tracer.facets = &view.facets;
            tracer.index = &view.index;
            tracer.log = &log;
            tracer.writesFor = hints;
            tracer.writes = &mine;
            useExitTests(tracer, view.exitTests);
            for (int r = nextRun.fetch_add(1); r < runs; r = nextRun.fetch_add(1)) {
                mine.clear();
                for (int k = 0; k < kHintCount; ++k) valid[k] = 0;
                const int end = std::min(kOutlineSamples, (r + 1) * kSweepRun);
                for (int k = r * kSweepRun; k < end; ++k) {
                    SweptSample& s = samples[static_cast<std::size_t>(k)];
                    tracer.tainted = false;
                    tracer.valid = valid;
                    s.writesBegin = static_cast<std::uint32_t>(mine.size());
                    s.radius = sweepSample(view, tracer, k, hints);
                    s.writesEnd = static_cast<std::uint32_t>(mine.size());
                    s.counter = tracer.forcedReflectionCounter;
                    s.again = tracer.tainted;
                    if (s.again)
                        for (int h = 0; h < kHintCount; ++h) valid[h] = 0;
                }
                writes[static_cast<std::size_t>(r)].swap(mine);
            }
        },
        view.settings.startThread);
    Tracer tracer = tracerFor(view);
    std::int32_t* hints = view.state.sweepHints;
    for (int k = 0; k < kOutlineSamples; ++k) {
        SweptSample& s = samples[static_cast<std::size_t>(k)];
        if (s.again) {
            s.radius = sweepSample(view, tracer, k, hints);
            s.counter = tracer.forcedReflectionCounter;
        } else {
            const auto& list = writes[static_cast<std::size_t>(k / kSweepRun)];
            for (std::uint32_t w = s.writesBegin; w < s.writesEnd; ++w) hints[list[w].first] = list[w].second;
        }
        view.outlineRadius[static_cast<std::size_t>(k)] = s.radius;
    }
    view.forcedReflectionCounter = samples.back().counter;
}

// Below this many facets the sweep in order takes well under a millisecond.
constexpr std::size_t kSweepOnThreadsFacets = 2000;

void sweepOutline(ViewTracer& view) {
    view.outlineRadius.fill(0.0);
    const bool onThreads = view.settings.threads > 1 && view.settings.search == SearchMode::Accelerated &&
                           view.index.built && view.facets.size() >= kSweepOnThreadsFacets;
    if (onThreads) sweepOnThreads(view);
    else sweepInOrder(view);
}

}  // namespace

void prepareView(ViewTracer& view) {
    setViewState(view.state, view.view.viewSpec, view.facets, view.settings.threads);
    // An index carried over from another attitude of the facets is refitted;
    // one built on them as they are is kept.
    if (view.settings.search == SearchMode::Accelerated) {
        const bool kept = view.indexFitted && view.index.built;
        if (!kept && !refitFacetIndex(view.facets, view.index, view.settings.threads, view.settings.startThread))
            buildFacetIndex(view.facets, view.index, view.settings.threads, view.settings.startThread);
    }
    else view.index.built = false;
    view.scan.built = false;
    if (view.index.built && scansFacets(view.facets.size())) buildFacetScan(view.index, view.scan);
    view.result.entry = ObservationTally{};
    view.result.ring = ObservationTally{};
    view.result.image.assign(kPixelCount, 0u);
    sweepOutline(view);
    const std::uint32_t total = static_cast<std::uint32_t>(view.state.gridSize * view.state.gridSize);
    view.result.entry.rayTotal = total;
    view.result.ring.rayTotal = total;
}

}  // namespace facetgrade::optics
