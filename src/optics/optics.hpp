// The optical simulation: the observation plan, the ray tracer, pixel
// sampling with ray classification, and the observation tallies.
#pragma once

#include <cstdint>

#include "model/stone_model.hpp"

namespace facetgrade::optics {

using model::RaySegment;
using model::StoneModel;
using facetgrade::Facet;
using facetgrade::Vec4;

inline constexpr double kMainIndexRatio = 0.4116835448939579;
inline constexpr double kProbeIndexRatio = 0.4117481269714056;

// ---- observation plan ----
void buildViewList(StoneModel& model);
void applyView(StoneModel& model, std::uint32_t view);
void prepareView(StoneModel& model, std::uint32_t view);
double stoneHalfWidth(const std::vector<Facet>& facets);

// ---- ray tracer ----
int intersectFacet(const RaySegment& ray, const Facet& facet, Vec4& hit);
RaySegment refractRay(const RaySegment& ray, const Vec4& normal, double eta);
RaySegment reflectRay(const RaySegment& ray, const Vec4& normal);
Vec4 hitObservationSphere(const RaySegment& ray);
void traceRay(StoneModel& model, const Vec4& eye, std::int32_t maxDepth, std::int32_t* hints, RaySegment ray,
              std::int32_t depth, double indexRatio, std::int32_t forcedReflections);

// ---- tallies ----
struct ElevationWeights {
    double w[16];
};
ElevationWeights elevationWeights(double a, double r45, double r70, double r75);
void clearTally(facetgrade::ObservationTally* records, std::uint32_t view);

struct PixelResult {
    bool missed = false;
    int rayClass = 0;
    double exitElevation = 0.0;
    int entryRegion = 2;
    int ring = 0;
    bool exitShiftOk = false;
    double exitShift = 0.0;
    bool reverseOk = false;
    double spread = 0.0;
    int spreadBand = 0;
    std::int32_t pixelI = 0;
    std::int32_t pixelJ = 0;
};
void tallyPixel(StoneModel& model, std::uint32_t view, const PixelResult& r);

// ---- pixel sampling ----
int entryRing(const Vec4& point, std::uint32_t view, std::int32_t viewAxisCode, const double* outlineRadius,
              double sinTilt, double cosTilt);
void tracePixel(StoneModel& model, std::uint32_t view);
// Traces all pixels of one view (applyView and prepareView done).
void traceView(StoneModel& model, std::uint32_t view);

}  // namespace facetgrade::optics
