// The observation plan: which views a stone is traced in, and the attitude
// of the facets in each of them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "facetgrade/types.hpp"
#include "model/stone_model.hpp"

namespace facetgrade::optics {

// The views of one stone in tracing order: view 0 face-up, then the tilted
// ones.
struct ViewPlan {
    std::uint32_t count = 0;
    std::array<ViewSpec, kMaxViews> views{};
};

// One view as its tracing sees it.
struct ViewSetting {
    std::uint32_t index = 0;  // 0: face-up
    ViewSpec viewSpec;
};

// The plan for a recognised shape: five views for the straight-sided kinds
// and for a stone not yet recognised, two for the others.
ViewPlan planViews(std::int32_t shapeCode);
// The loader's copy of the plan in the model (viewCount, views).
void buildViewList(model::StoneModel& model);
ViewPlan viewPlanOf(const model::StoneModel& model);

inline ViewSetting viewSetting(const ViewPlan& plan, std::uint32_t view) { return ViewSetting{view, plan.views[view]}; }

// Turns facets from the attitude of view `view - 1` (the prepared attitude
// for view 0) into that of view `view`.  Each facet is turned on its own, so
// a large mesh is turned in pieces on up to `threads` threads with the same
// bits as on one.
void turnToView(std::vector<Facet>& facets, const ViewPlan& plan, std::uint32_t view, int threads = 1);

// 0: tilted about x (azimuth 0 or 180), 1: about y (90 or 270), 3: other.
std::int32_t viewAxisCode(const ViewSpec& view);
// The tilt as the tracer applies it: negated at azimuths 90 and 180.
double signedTilt(const ViewSpec& view);

}  // namespace facetgrade::optics
