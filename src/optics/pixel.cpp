// One pixel of a view: its trace through the stone, the class of the ray,
// the two dispersion probes, its entry ring; the spiral walk over the grid
// and a view traced pixel after pixel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "model/geometry.hpp"
#include "optics/optics.hpp"
#include "optics/tally_layout.hpp"

namespace facetgrade::optics {

using model::length3;
using model::sub3;

namespace {

const double kRing1 = double(static_cast<float>(std::sqrt(double(1.0f / 3.0f))));
const double kRing2 = double(static_cast<float>(std::sqrt(double(2.0f / 3.0f))));

Vec4 endOf(const RaySegment& r) { return Vec4{r.end[0], r.end[1], r.end[2], 0.0}; }

// The pixel's traces record only their paths' ends (Tracer::ends): its
// first segment (a log's back()), its last (front()) and its length.  Each
// record is left unset until the trace writes all of it (made in full, its
// two segments were cleared first by string stores).
struct UnsetEnds {
    alignas(PathEnds) unsigned char bytes[sizeof(PathEnds)];
    PathEnds& get() { return *reinterpret_cast<PathEnds*>(bytes); }
};

// Probe 1: the same entry with a slightly different index.
void probeExitShift(Tracer& tracer, const std::int32_t* mainHints, const PathEnds& path, bool& ok, double& shift,
                    std::int32_t maxDepth, std::int32_t forced, double indexRatio, const std::int8_t* mainValid) {
    const RaySegment& primary = path.first;
    const Vec4 e0 = endOf(path.last);
    // The probe starts from the main hints and its writes are dropped:
    // each depth's hint is taken from them as the trace reaches it
    // (Tracer::fillSource) instead of copying all of them first.
    std::int32_t hints[kHintCount];
    std::int8_t valid[kHintCount];
    if (mainValid) {
        for (int k = 0; k < kHintCount; ++k) valid[k] = mainValid[k];
        tracer.valid = valid;
    }
    UnsetEnds outStorage;
    PathEnds& out = outStorage.get();
    tracer.ends = &out;
    tracer.fillSource = mainHints;
    tracer.fillFrom = 0;
    tracer.fillEnd = kHintCount;
    traceRay(tracer, primary.origin, maxDepth, hints, primary, 0, indexRatio, forced);
    tracer.fillFrom = kHintCount;
    tracer.valid = nullptr;
    const double dist = length3(sub3(endOf(out.last), e0));
    if (dist < 2.5) {
        ok = true;
        shift = 100 * dist;
    } else {
        ok = false;
        shift = 0;
    }
}

// Probe 2: the light run backwards along the path with the second index.
void probeReversePath(Tracer& tracer, const std::int32_t* mainHints, const PathEnds& path, bool& ok,
                      double& spread, std::int32_t maxDepth, std::int32_t forced, double indexRatio,
                      const std::int8_t* mainValid) {
    const std::size_t m = path.segments;
    // The reversed hints of the path's depths (the others 0, set as the
    // trace reaches them: Tracer::fillFrom), and a copy of them for the
    // comparison below, which reads only those.
    const std::size_t reversed = std::min(m >= 2 ? m - 1 : 0, static_cast<std::size_t>(kHintCount));
    std::int32_t rev[kHintCount];
    std::int32_t saved[kHintCount];
    for (std::size_t k = 0; k < reversed; ++k) saved[k] = rev[k] = mainHints[m - 2 - k];
    std::int8_t valid[kHintCount];
    if (mainValid) {
        for (int k = 0; k < kHintCount; ++k) valid[k] = 1;  // the unset entries are 0 in any case
        // The comparison below reads the reversed hints as they were.
        for (std::size_t k = 0; k < reversed; ++k) {
            valid[k] = mainValid[m - 2 - k];
            if (!valid[k]) tracer.tainted = true;
        }
        tracer.valid = valid;
    }

    // The reversed ray's origin and direction in storage of its own, left
    // otherwise unset (the trace reads those alone; a RaySegment made in
    // full was cleared first by a string store).
    const RaySegment& rec0 = path.last;
    alignas(RaySegment) unsigned char rayStorage[sizeof(RaySegment)];
    RaySegment& ray = *reinterpret_cast<RaySegment*>(rayStorage);
    startSegment(ray, endOf(rec0), Vec4{-rec0.direction.x, -rec0.direction.y, -rec0.direction.z, 0.0});
    UnsetEnds outStorage;
    PathEnds& out = outStorage.get();
    tracer.ends = &out;
    tracer.fillFrom = static_cast<std::int32_t>(reversed);
    tracer.fillEnd = 0;
    traceRay(tracer, ray.origin, maxDepth, rev, ray, 0, indexRatio, forced);
    tracer.fillFrom = kHintCount;
    tracer.valid = nullptr;

    const std::vector<Facet>& facets = *tracer.facets;
    const std::size_t n = facets.size();
    bool same = true;
    for (std::size_t k = 0; k < reversed; ++k) {
        const std::size_t ia = static_cast<std::size_t>(saved[k]);
        const std::size_t ib = static_cast<std::size_t>(rev[k]);
        if (saved[k] < 0 || rev[k] < 0 || ia >= n || ib >= n) {
            same = false;
            continue;
        }
        if (!(model::dot3(facets[ia].normal, facets[ib].normal) > 0.9999939799308777 && out.segments == m))
            same = false;
    }
    if (same) {
        ok = true;
        spread = 100 * length3(sub3(endOf(out.last), path.first.origin));
    } else {
        ok = false;
        spread = 0;
    }
}

}  // namespace

int entryRing(const Vec4& point, std::uint32_t view, std::int32_t code, const double* table, double s, double c) {
    Vec4 p = point;
    if (view > 0) {
        const double x = p.x, y = p.y, z = p.z;
        if (code == 0) p = Vec4{x, y * c + z * s, z * c - y * s, 0.0};
        else p = Vec4{x * c - z * s, y, z * c + x * s, 0.0};
    }
    // normalize3(p), with the length kept for the ring test below (the
    // azimuth reads the direction's x and y alone).
    const double d = length3(p);
    const double a = model::azimuthDeg(Vec4{p.x / d, p.y / d, 0.0, 0.0});
    const double f = 10 * a;
    const double k0 = std::floor(f);
    const double k1 = std::floor(f + 1);
    // An azimuth of exactly 360 (the rounding of a direction just below the
    // +x axis) names the same direction as 0: the table's last entry is
    // 360 degrees, and indices past it wrap round instead of reading past
    // the table.
    auto at = [table](double k) {
        std::int64_t i = (k >= 0 && k < 1.0e6) ? static_cast<std::int64_t>(k) : 0;
        if (i >= kOutlineSamples) i -= kOutlineSamples - 1;
        if (i < 0 || i >= kOutlineSamples) i = 0;
        return table[i];
    };
    const double t0 = at(k0);
    const double rOut = t0 + (at(k1) - t0) * (f - k0);
    if (d <= kRing1 * rOut) return 1;
    if (d <= kRing2 * rOut) return 2;
    if (d <= rOut) return 3;
    return 0;
}

PixelSettings pixelSettings(const ViewTracer& view) {
    const ViewState& o = view.state;
    PixelSettings s;
    s.view = view.view.index;
    s.gridHalfSize = o.gridHalfSize;
    s.gridSize = o.gridSize;
    s.gridElevation = o.gridElevation;
    const double g = -(90 - o.gridElevation) * model::kDegToRad;
    s.gridCos = std::cos(g);
    s.gridSin = std::sin(g);
    s.gridLines = std::clamp(o.gridSize, 0, kGridSize);
    for (std::int32_t k = 0; k < s.gridLines; ++k) s.gridLine[k] = 2 * o.gridHalfSize * k / (o.gridSize - 1) - o.gridHalfSize;
    s.maxTraceDepth = o.maxTraceDepth;
    s.forcedExitReflections = o.forcedExitReflections;
    s.viewAxisCode = o.viewAxisCode;
    s.sinNegTilt = o.sinNegTilt;
    s.cosNegTilt = o.cosNegTilt;
    s.sinTilt = o.sinTilt;
    s.cosTilt = o.cosTilt;
    for (int k = 0; k < 3; ++k) s.spreadBandLimits[k] = o.spreadBandLimits[k];
    s.outlineRadius = view.outlineRadius.data();
    s.eye = view.view.viewSpec.eye;
    s.constants = view.settings.constants;
    return s;
}

namespace {

// The ray from the eye through the grid point of pixel (i, j).
RaySegment primaryRay(const PixelSettings& s, std::int32_t i, std::int32_t j) {
    const double R = s.gridHalfSize;
    const int N = s.gridSize;
    const double u = i >= 0 && i < s.gridLines ? s.gridLine[i] : 2 * R * i / (N - 1) - R;
    const double w = j >= 0 && j < s.gridLines ? s.gridLine[j] : 2 * R * j / (N - 1) - R;
    const Vec4 gridPoint{s.gridCos * u, w, s.gridSin * u, 0.0};
    const Vec4 d = model::normalize3(sub3(gridPoint, s.eye));
    RaySegment primary;
    startSegment(primary, s.eye, d);
    return primary;
}

// The entry slot of the tallies: the table, or the rest of the crown
// (also when the hint names no facet).
int entrySlot(const std::vector<Facet>& facets, std::int32_t entryFacet) {
    const bool named = entryFacet >= 0 && static_cast<std::size_t>(entryFacet) < facets.size();
    return named && facets[static_cast<std::size_t>(entryFacet)].facetClass == kClassTable ? tally::kEntryTable
                                                                                          : tally::kEntryCrown;
}

// The class of a ray that met the stone, from its last segment:
// where it leaves the stone (below or above the view's girdle plane) and
// where it ends (the observation sphere below or above the horizon).
// 0: it leaves above and ends above, and is returned, with its exit
// elevation; the others are lost: 1 below and below, 3 below and above, 4
// cut at the depth limit, 2 above and below (or, face-up, an exit
// elevation under 45 degrees on a last segment going down).  Also the ring
// where it entered.
void classifyRay(const PathEnds& path, const PixelSettings& s, PixelResult& r) {
    const RaySegment& rec0 = path.last;
    double ze;
    if (s.view == 0) ze = rec0.origin.z;
    else if (s.viewAxisCode == 0) ze = s.cosNegTilt * rec0.origin.z - s.sinNegTilt * rec0.origin.y;
    else ze = s.cosNegTilt * rec0.origin.z + s.sinNegTilt * rec0.origin.x;
    if (ze < 0) {
        if (rec0.endCode == -2) r.rayClass = 4;
        else if (rec0.end[2] >= 0) r.rayClass = 3;
        else r.rayClass = 1;
    } else if (rec0.end[2] < 0) {
        r.rayClass = 2;
    } else {
        const double x = rec0.end[0], y = rec0.end[1], z = rec0.end[2];
        const double elevation = std::atan(std::fabs(z) / std::sqrt(x * x + y * y)) * model::kRadToDeg;
        r.exitElevation = z <= 0 ? -elevation : elevation;
        // For the tilted views this second test compares the exit height
        // again, which is never below 0 here, so it only acts in view 0.
        if (s.view == 0 && r.exitElevation < 45 && rec0.direction.z < 0) r.rayClass = 2;
        else r.rayClass = kRayReturned;
    }
    const RaySegment& first = path.first;
    const Vec4 entryPoint{first.end[0], first.end[1], 0.0, 0.0};
    r.ring = entryRing(entryPoint, s.view, s.viewAxisCode, s.outlineRadius, s.sinTilt, s.cosTilt);
}

int spreadBandOf(double spread, const double (&limits)[3]) {
    if (spread >= limits[2]) return 3;
    if (spread >= limits[1]) return 2;
    if (spread >= limits[0]) return 1;
    return 0;
}

}  // namespace

PixelResult computePixel(Tracer& tracer, const PixelSettings& s, std::int32_t i, std::int32_t j,
                         std::int32_t* mainHints, std::vector<RaySegment>& kept, std::int8_t* mainValid) {
    // The pixel's traces record their paths' ends alone (the log and `kept`
    // are left empty).
    if (tracer.log) tracer.log->clear();
    kept.clear();
    PathEnds* const ends = tracer.ends;
    UnsetEnds pathStorage;
    PathEnds& path = pathStorage.get();
    tracer.ends = &path;
    tracer.valid = mainValid;
    traceRay(tracer, s.eye, s.maxTraceDepth, mainHints, primaryRay(s, i, j), 0, s.constants.mainIndexRatio,
             s.forcedExitReflections);
    tracer.valid = nullptr;

    PixelResult r;
    r.pixelI = i;
    r.pixelJ = j;
    r.entryRegion = entrySlot(*tracer.facets, mainHints[0]);
    if (path.segments <= 1) {
        r.missed = true;
    } else {
        // The entry region reads the depth-0 hint, which this pixel's own
        // trace may not have set.
        if (mainValid && !mainValid[0]) tracer.tainted = true;
        classifyRay(path, s, r);
    }

    // The probes start from the pixel's own trace.
    if (!r.missed && r.rayClass == kRayReturned) {
        probeExitShift(tracer, mainHints, path, r.exitShiftOk, r.exitShift, s.maxTraceDepth, s.forcedExitReflections,
                       s.constants.probeIndexRatio, mainValid);
        probeReversePath(tracer, mainHints, path, r.reverseOk, r.spread, s.maxTraceDepth, s.forcedExitReflections,
                         s.constants.probeIndexRatio, mainValid);
    }
    r.spreadBand = spreadBandOf(r.spread, s.spreadBandLimits);
    tracer.ends = ends;
    return r;
}

void advanceSpiral(SpiralWalk& o) {
    switch (o.direction) {
        case 0: --o.pixelI; break;
        case 1: --o.pixelJ; break;
        case 2: ++o.pixelI; break;
        default: ++o.pixelJ; break;
    }
    if (++o.stepInLeg == o.legLength) {
        o.stepInLeg = 0;
        o.direction = (o.direction + 1) % 4;
        if (++o.turns == 2) {
            o.turns = 0;
            ++o.legLength;
        }
    }
}

void tracePixel(ViewTracer& view) {
    ViewState& o = view.state;
    const std::int32_t i = o.walk.pixelI, j = o.walk.pixelJ;
    advanceSpiral(o);
    Tracer tracer = tracerFor(view);
    const PixelSettings settings = pixelSettings(view);
    const PixelResult r = computePixel(tracer, settings, i, j, o.mainHints, view.keptLog);
    view.forcedReflectionCounter = tracer.forcedReflectionCounter;
    // The state keeps the exit shift of the last probed pixel.
    if (!r.missed && r.rayClass == kRayReturned) o.exitShift = r.exitShift;
    tallyPixel(view.result, o.bandRamps, r);
}

void tracePixels(ViewTracer& view) {
    const int total = view.state.gridSize * view.state.gridSize;
    if (view.settings.threads > 1 && view.index.built && total > 1) {
        tracePixelsParallel(view);
        return;
    }
    // tracePixel over the whole grid, with one tracer and one copy of the
    // settings for the view instead of one per pixel (a tracer's search
    // list then grows once, not once a pixel).
    ViewState& o = view.state;
    Tracer tracer = tracerFor(view);
    const PixelSettings settings = pixelSettings(view);
    for (int p = 0; p < total; ++p) {
        const std::int32_t i = o.walk.pixelI, j = o.walk.pixelJ;
        advanceSpiral(o);
        const PixelResult r = computePixel(tracer, settings, i, j, o.mainHints, view.keptLog);
        if (!r.missed && r.rayClass == kRayReturned) o.exitShift = r.exitShift;
        tallyPixel(view.result, o.bandRamps, r);
    }
    view.forcedReflectionCounter = tracer.forcedReflectionCounter;
}

}  // namespace facetgrade::optics
