#include <cmath>

#include "model/geometry.hpp"
#include "optics/optics.hpp"

namespace facetgrade::optics {

using model::kDegToRad;

void buildViewList(StoneModel& model) {
    model.optics.signedTilt = 15.0;
    const Vec4 eye{0.0, 0.0, 250.0, 0.0};
    model.views[0] = ViewSpec{0.0, 0.0, eye};
    const int code = model.description.shapeCode;
    if (code == 0 || code == 2 || code == 3) {
        model.views[1] = ViewSpec{0.0, 15.0, eye};
        model.views[2] = ViewSpec{180.0, 15.0, eye};
        model.views[3] = ViewSpec{270.0, 15.0, eye};
        model.views[4] = ViewSpec{90.0, 15.0, eye};
        model.viewCount = 5;
    } else {
        model.views[1] = ViewSpec{0.0, 15.0, eye};
        model.viewCount = 2;
    }
}

namespace {

void rotateZ(StoneModel& m, double a) {
    if (a != 0.0) model::rotateFacetsZ(a, m.facets);
}
void rotateX(StoneModel& m, double a) {
    if (a != 0.0) model::rotateFacetsX(a, m.facets);
}

}  // namespace

void applyView(StoneModel& model, std::uint32_t i) {
    const ViewSpec& v = model.views[i];
    model.eyePosition = v.eye;
    model.facetIndex.built = false;  // the facets are about to move
    if (i > 0) {
        const ViewSpec& p = model.views[i - 1];
        rotateZ(model, p.azimuth);
        rotateX(model, -p.tilt);
        rotateZ(model, -p.azimuth);
    }
    rotateZ(model, v.azimuth);
    rotateX(model, v.tilt);
    rotateZ(model, -v.azimuth);
    const double a = v.azimuth;
    if (a == 0 || a == 180) model.optics.viewAxisCode = 0;
    else if (a == 90 || a == 270) model.optics.viewAxisCode = 1;
    else model.optics.viewAxisCode = 3;
    model.optics.signedTilt = (a == 90 || a == 180) ? -v.tilt : v.tilt;
}

double stoneHalfWidth(const std::vector<Facet>& facets) {
    double minX = model::kExtremeStart, maxX = -model::kExtremeStart;
    double minY = model::kExtremeStart, maxY = -model::kExtremeStart;
    for (const Facet& f : facets) {
        for (const Vec4& v : f.vertices) {
            if (v.x < minX) minX = v.x;
            if (v.x > maxX) maxX = v.x;
            if (v.y < minY) minY = v.y;
            if (v.y > maxY) maxY = v.y;
        }
    }
    double r = std::fabs(maxX);
    if (std::fabs(minX) > r) r = std::fabs(minX);
    if (std::fabs(maxY) > r) r = std::fabs(maxY);
    if (std::fabs(minY) > r) r = std::fabs(minY);
    return r;
}

void prepareView(StoneModel& model, std::uint32_t view) {
    model::OpticsState& o = model.optics;
    o.gridElevation = 90.0;
    o.spreadBandLimits[0] = double(1.8f);
    o.spreadBandLimits[1] = double(3.8f);
    o.spreadBandLimits[2] = double(5.8f);
    o.bandRamps[0] = o.bandRamps[1] = o.bandRamps[2] = 3.0;
    o.exitShift = 0.0;
    o.forcedExitReflections = 0;
    o.gridSize = kGridSize;
    o.maxTraceDepth = 100;
    o.gridHalfSize = stoneHalfWidth(model.facets) * 1.03;
    for (int k = 0; k < model::kHintCount; ++k) o.mainHints[k] = o.sweepHints[k] = 0;
    o.legLength = 1;
    o.stepInLeg = 0;
    o.pixelI = o.pixelJ = o.gridSize / 2;
    o.turns = 0;
    o.direction = 0;
    o.sinNegTilt = std::sin(-o.signedTilt * kDegToRad);
    o.cosNegTilt = std::cos(-o.signedTilt * kDegToRad);
    o.sinTilt = std::sin(o.signedTilt * kDegToRad);
    o.cosTilt = std::cos(o.signedTilt * kDegToRad);
    if (model.searchMode == model::SearchMode::Accelerated) buildFacetIndex(model.facets, model.facetIndex);
    else model.facetIndex.built = false;
    clearTally(model.entryTallies, view);
    clearTally(model.ringTallies, view);
    model.outlineRadius.fill(0.0);

    const Vec4 origin{0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < model::kOutlineSamples; ++k) {
        const double a = (k / 10.0) * kDegToRad;
        Vec4 d{std::cos(a), std::sin(a), 0.0, 0.0};
        if (view > 0) {
            if (o.viewAxisCode == 0) d = Vec4{std::cos(a), std::sin(a) * o.cosTilt, -std::sin(a) * o.sinTilt, 0.0};
            else d = Vec4{std::cos(a) * o.cosTilt, std::sin(a), std::cos(a) * o.sinTilt, 0.0};
        }
        RaySegment ray;
        ray.origin = origin;
        ray.direction = model::normalize3(d);
        model.rayLog.clear();
        traceRay(model, model.eyePosition, 1, o.sweepHints, ray, 0, 1.0, o.forcedExitReflections);
        const RaySegment& rec0 = model.rayLog.front();
        model.outlineRadius[static_cast<std::size_t>(k)] = model::length3(model::sub3(rec0.origin, origin));
        model.rayLog.clear();
    }
    const std::uint32_t total = static_cast<std::uint32_t>(o.gridSize * o.gridSize);
    model.entryTallies[view].rayTotal = total;
    model.ringTallies[view].rayTotal = total;
}

}  // namespace facetgrade::optics
