// The optical simulation: each view of the stone traced into its tallies
// and its image.
//
// Where things are:
//   view_plan.hpp, .cpp  the views of a stone, the facets' attitude in each,
//                        and preparing a view (grid, hints, outline sweep)
//   tracer.hpp, .cpp     one ray path: intersection, refraction, reflection
//                        and the facet search (linear scan or facet index);
//                        the refractive-index ratios
//   facet_index.hpp, .cpp
//                        the bounding-volume hierarchy behind the fast search
//   pixel.cpp            one pixel: its trace, its class, the two dispersion
//                        probes; the spiral walk; a view traced in sequence
//   parallel_trace.cpp   a view traced on several threads, same bits
//   tally.cpp            elevation weights and the cells a pixel adds to
//                        (the cell layout: tally_layout.hpp)
//   view_trace.cpp       the stage: traceView and traceViews
//   workers.hpp, .cpp    threads started as far as the system allows
//
// The stage takes the prepared facets and returns values: traceView gives
// one view's tallies and image from the facets in that view's attitude.
// Everything a view's tracing works with (hints, spiral walk, ray logs,
// outline radii, facet index) lives in a ViewTracer made for that view.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "facetgrade/types.hpp"
#include "optics/tracer.hpp"
#include "optics/view_plan.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

using facetgrade::Facet;
using facetgrade::ObservationTally;
using facetgrade::Vec4;

// ---- settings of a trace ----

struct TraceSettings {
    SearchMode search = SearchMode::Accelerated;
    int threads = 1;  // tracing threads in all; every count gives the same bits
    OpticalConstants constants;
    ExitTests exitTests;  // of `constants`, made once for all views (traceViews); made by each view when they do not match
    ThreadStarter startThread;  // empty: std::thread
    std::vector<SearchQuery>* queryLog = nullptr;  // benchmarks: the facet searches of one thread's trace
};

// ---- one view ----

inline constexpr int kOutlineSamples = 3601;  // outline radius every 0.1 degree, 0 .. 360

// The square spiral walk over the grid: the pixel it is at, and where it
// turns next.
struct SpiralWalk {
    std::int32_t legLength = 1;
    std::int32_t stepInLeg = 0;
    std::int32_t pixelI = 0;
    std::int32_t pixelJ = 0;
    std::int32_t turns = 0;
    std::int32_t direction = 0;
};

// The per-view settings of the tracer, the facet hints and the spiral walk.
struct ViewState {
    std::int32_t viewAxisCode = 0;
    double signedTilt = 0.0;
    double gridElevation = 0.0;
    std::int32_t gridSize = 0;
    std::int32_t maxTraceDepth = 0;
    std::int32_t forcedExitReflections = 0;
    double spreadBandLimits[3] = {0.0, 0.0, 0.0};
    double bandRamps[3] = {0.0, 0.0, 0.0};
    double exitShift = 0.0;  // of the last pixel that ran the probes
    double gridHalfSize = 0.0;
    double sinNegTilt = 0.0;
    double cosNegTilt = 0.0;
    double sinTilt = 0.0;
    double cosTilt = 0.0;
    std::int32_t mainHints[kHintCount] = {};
    std::int32_t sweepHints[kHintCount] = {};
    SpiralWalk walk;
};

// What tracing one view gives.
struct ViewTrace {
    ObservationTally entry;
    ObservationTally ring;
    std::vector<std::uint32_t> image = std::vector<std::uint32_t>(kPixelCount, 0u);  // element i * 200 + j
};

// Everything that tracing one view works with.  Made for one view and
// dropped after it; large (allocate it on the heap).
struct ViewTracer {
    ViewTracer(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings);

    const std::vector<Facet>& facets;  // in the view's attitude
    ViewSetting view;
    TraceSettings settings;
    ExitTests exitTests;               // of settings.constants
    ViewState state;
    FacetIndex index;                  // built by prepareView for the accelerated search
    bool indexFitted = false;          // `index` is built on `facets` as they are: prepareView keeps it
    FacetScan scan;                    // with the index, for small meshes (scansFacets)
    std::vector<RaySegment> rayLog;    // emptied before each trace
    std::vector<RaySegment> keptLog;   // a pixel's own copy of its main trace
    std::int32_t forcedReflectionCounter = 0;
    std::array<double, kOutlineSamples> outlineRadius{};
    ViewTrace result{{}, {}, {}};  // its image is made by prepareView, on the thread that prepares the view
};

// Sets the view's state, builds the facet index (refits one carried over
// from another attitude; keeps a fitted one), sweeps the outline radii and
// sets the ray totals of the tallies.
void prepareView(ViewTracer& view);
Tracer tracerFor(ViewTracer& view);
double stoneHalfWidth(const std::vector<Facet>& facets);

// ---- tallies ----

struct ElevationWeights {
    double w[16];
};
ElevationWeights elevationWeights(double a, double r45, double r70, double r75);

// Ray classes (PixelResult::rayClass): returned through the crown, or lost
// in one of four ways (see classifyRay in pixel.cpp).
inline constexpr int kRayReturned = 0;

// (The doubles first, then the integers and the flags: 56 bytes, so that
// the parallel trace keeps a pixel traced ahead on one cache line.)
struct PixelResult {
    double exitElevation = 0.0;
    double exitShift = 0.0;
    double spread = 0.0;
    int rayClass = kRayReturned;
    int entryRegion = 2;  // a tally::kEntry... slot
    int ring = 0;         // 0 .. 3, a ring slot
    int spreadBand = 0;
    std::int32_t pixelI = 0;
    std::int32_t pixelJ = 0;
    bool missed = false;
    bool exitShiftOk = false;
    bool reverseOk = false;
};
// Adds one pixel to the view's tallies and colours it in the view's image.
void tallyPixel(ViewTrace& view, const double (&bandRamps)[3], const PixelResult& r);

// A pixel's tallies in two parts (tally::holdsCounts): the counts (whole
// numbers, exact in any order; with the miss count and the pixel's colour)
// and the sums of fractions (which must be added in spiral order).  All:
// both, as tallyPixel above.  `image` may be null.
enum class TallyPart { All, Counts, Fractions };
void tallyPixel(ObservationTally& entry, ObservationTally& ring, std::uint32_t* image, const double (&bandRamps)[3],
                const PixelResult& r, TallyPart part);
// Adds the count cells and the miss count of `counts` to `into`; the sums
// of fractions and the ray total are left alone.
void addCounts(ObservationTally& into, const ObservationTally& counts);

// ---- pixel sampling ----

int entryRing(const Vec4& point, std::uint32_t view, std::int32_t viewAxisCode, const double* outlineRadius,
              double sinTilt, double cosTilt);

// The per-view settings that tracing a pixel reads.
struct PixelSettings {
    std::uint32_t view = 0;
    double gridHalfSize = 0.0;
    std::int32_t gridSize = 0;
    double gridElevation = 0.0;
    double gridCos = 1.0, gridSin = 0.0;  // of the grid's tilt, -(90 - gridElevation) degrees (set by pixelSettings)
    // The grid's coordinate of line k, 2 R k / (N - 1) - R (R the half
    // size, N the grid size), for k below gridLines, worked out once per
    // view by pixelSettings (0: none, each pixel works out its own).
    std::int32_t gridLines = 0;
    double gridLine[kGridSize] = {};
    std::int32_t maxTraceDepth = 0;
    std::int32_t forcedExitReflections = 0;
    std::int32_t viewAxisCode = 0;
    double sinNegTilt = 0.0, cosNegTilt = 0.0, sinTilt = 0.0, cosTilt = 0.0;
    double spreadBandLimits[3] = {0.0, 0.0, 0.0};
    const double* outlineRadius = nullptr;
    Vec4 eye;
    OpticalConstants constants;
};
PixelSettings pixelSettings(const ViewTracer& view);

// Traces pixel (i, j) with the given main hints and classifies it; `kept`
// is the tracer's scratch copy of the main trace.
// mainValid: the validity of mainHints when tracing ahead (else null).
PixelResult computePixel(Tracer& tracer, const PixelSettings& s, std::int32_t i, std::int32_t j,
                         std::int32_t* mainHints, std::vector<RaySegment>& kept, std::int8_t* mainValid = nullptr);
// One step of the square spiral walk over the grid.
void advanceSpiral(SpiralWalk& walk);
inline void advanceSpiral(ViewState& state) { advanceSpiral(state.walk); }
// Traces the next pixel of the spiral and tallies it.
void tracePixel(ViewTracer& view);

// Traces all pixels of a prepared view with its search mode and thread
// count.  Every mode gives the same tallies.
void tracePixels(ViewTracer& view);
// The parallel form: pixels are traced speculatively on several threads,
// and the few whose searches could depend on the hints are traced again in
// spiral order with the hints they would have had.
void tracePixelsParallel(ViewTracer& view);

// ---- the stage ----

// One view: `facets` are in the view's attitude.
ViewTrace traceView(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings);
// The same with the facet index of an earlier view of the same facets
// (another attitude), refitted instead of built; `carried` holds this
// view's index afterwards.  Same bits either way.
ViewTrace traceView(const std::vector<Facet>& facets, const ViewSetting& view, const TraceSettings& settings,
                    FacetIndex& carried);

// Called with the face-up view as soon as it is traced (on the calling
// thread); what it throws fails the tracing after view 0, as in sequence.
using FaceUpDone = std::function<void(const ViewTrace&)>;

// How a view is prepared on the threads that trace it: prepareView, or a
// setting up of the view's mesh and index that ends with it.
using PrepareView = std::function<void(ViewTracer&)>;

// Views traced side by side on one set of `threads` threads, each view's
// pixels as tracePixelsParallel traces them and with its bits.  The views
// with a preparation (preparations[v] not empty; missing ones count as
// empty) are prepared on the threads first, one view to a thread, while
// the others trace the views already prepared; a view's blocks are handed
// out once the views before it have none left, except that the last two
// views' blocks go out in turn (their in-order passes side by side).  `jobs` are handed out
// before the preparations, one to a thread, in order (so a preparation
// may wait for a job: it has been taken); they must not throw.  faceUpDone is called on
// the calling thread with view 0 once it is done (while the others may
// still be traced) unless view 0 failed.  What each view's tracing and the
// call threw is kept in `failures`.
struct ViewFailures {
    std::vector<std::exception_ptr> views;  // by view
    std::exception_ptr faceUp;
};
void traceViewsParallel(const std::vector<ViewTracer*>& views, const std::vector<PrepareView>& preparations,
                        const std::vector<std::function<void()>>& jobs, int threads,
                        const ThreadStarter& startThread, const FaceUpDone& faceUpDone, ViewFailures& failures);

// Every view of the plan.  `facets` come in the prepared attitude and are
// left in the last view's.  Small meshes are traced view beside view on a
// copy of the mesh per view; mid-size ones with each later view prepared
// (its mesh turned, view 0's index refitted, on copies) on one thread
// while the others trace; large ones one view after the other with all
// threads; all give the same bits.  A failure fails the whole call with
// the error that tracing in sequence would meet first.
// firstIndex: null, or firstViewIndex of `facets` as they come (moved from).
std::vector<ViewTrace> traceViews(std::vector<Facet>& facets, const ViewPlan& plan, const TraceSettings& settings,
                                  const FaceUpDone& faceUpDone = {}, FacetIndex* firstIndex = nullptr);

// The facet index that traceViews traces view 0 with, built ahead (beside
// the end of the load) on the facets in the prepared attitude, with the
// settings' threads, for mid-size meshes (those whose later views are
// prepared beside the trace); not built (`built` false) elsewhere (one
// thread, the reference search, small meshes traced view beside view,
// large ones).  The same index traceViews would build.
FacetIndex firstViewIndex(const std::vector<Facet>& facets, const TraceSettings& settings);

}  // namespace facetgrade::optics
