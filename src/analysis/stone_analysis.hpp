// Outline calipers, shape recognition, girdle thickness and the proportion
// measurements of round and straight-sided stones.
#pragma once

#include <vector>

#include "analysis/grouping.hpp"
#include "facetgrade/stone_geometry.hpp"
#include "facetgrade/types.hpp"

namespace facetgrade::analysis {

using facetgrade::StoneDescription;

struct OutlineAngles {
    double minAreaAngle = 0.0;
    double minWidthAngle = 0.0;
};

// Writes length, width, maxCaliper and minCaliper.  With threads > 1 a large
// mesh's points are turned on up to that many threads, with the same result.
OutlineAngles measureOutline(const std::vector<Facet>& facets, StoneDescription& d, int threads = 1);
double maxCaliperDiameter(const std::vector<Facet>& facets);

// Writes shapeCode: 1 round, 2 and 3 straight-sided, 4 other.  Reads the
// outline's length and width (measureOutline).  threads: as for
// groupFacetPlanes.
void recognizeShape(const std::vector<Facet>& facets, StoneDescription& d, int threads = 1);

// The plane groups the recognition looks at; they depend on the facets
// alone, so they can be found beside the outline.
struct ShapeGroups {
    std::vector<PlaneGroup> groups;
    std::int32_t count = 0;
};
ShapeGroups shapeGroups(const std::vector<Facet>& facets, int threads = 1);
// recognizeShape with the groups of these very facets.
void recognizeShape(const std::vector<Facet>& facets, const ShapeGroups& groups, StoneDescription& d);

struct GirdleThickness {
    double minThickness = 0.0;
    double maxThickness = 0.0;
};
GirdleThickness measureGirdleThickness(const std::vector<Facet>& facets);

// measureStoneGeometry; with `threads` > 1 the planes are grown beside the
// outlines and the girdle's thickness (the same values).
StoneGeometry measureStoneGeometry(const std::vector<Facet>& facets, int threads);

// Round stones.
struct MainGroups {
    std::vector<PlaneGroup> crownMains;     // 8 entries
    std::vector<PlaneGroup> pavilionMains;  // 8 entries
};
void selectMainGroups(const std::vector<PlaneGroup>& groups, std::int32_t count, MainGroups& mains);
// room (here and in the two measurements below): where the plane groups are
// made, its earlier contents overwritten, so that the groupings of one load
// share it (a fresh room of kMaxGroups groups costs page faults of its own);
// nullptr: a room of their own.  The results are the same.
std::int32_t groupMains(const std::vector<Facet>& facets, MainGroups& mains, int threads = 1,
                        std::vector<PlaneGroup>* room = nullptr);
void sortGroupsByAzimuth(std::vector<PlaneGroup>& list);
bool isEvenlySpaced(const std::vector<PlaneGroup>& list, int n);
Vec4 meanGroupNormal(const std::vector<PlaneGroup>& list);
Vec4 culetCentre(const std::vector<Facet>& facets);
double largestAreaAzimuth(const std::vector<PlaneGroup>& list, int n);
void alignRoundStone(std::vector<Facet>& facets, int threads = 1);
// The same with the groups of these very facets (shapeGroups), found
// already: the grouping depends on the facets alone, so the turn is the one
// the call above makes.
void alignRoundStone(std::vector<Facet>& facets, const ShapeGroups& groups, int threads = 1);
// The turn itself, from the main groups of the facets.
void alignRoundStone(std::vector<Facet>& facets, const MainGroups& mains, int threads = 1);

struct InclinationStats {
    double minimum;
    double maximum;
    double mean = 0.0;
};
void inclinationStats(const std::vector<PlaneGroup>& list, int n, InclinationStats& stats);
void measureRoundStone(const std::vector<Facet>& facets, StoneDescription& d, int threads = 1,
                       std::vector<PlaneGroup>* room = nullptr);

// Straight-sided stones.
void sideCrownGroups(const std::vector<PlaneGroup>& groups, std::int32_t count, std::vector<PlaneGroup>& slots);
int azimuthInWindow(const PlaneGroup& g, double centre, double halfWidth);
void measureCornerInset(const std::vector<PlaneGroup>& groups, std::int32_t count, StoneDescription& d);
void measureFancyStone(const std::vector<Facet>& facets, StoneDescription& d, int threads = 1,
                       std::vector<PlaneGroup>* room = nullptr);

}  // namespace facetgrade::analysis
