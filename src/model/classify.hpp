// Orientation test, facet classes and sort keys of the prepared mesh.
#pragma once

#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::model {

// True when the facets facing down have more area than those facing up.
bool isUpsideDown(const std::vector<Facet>& facets);
void classifyFacets(std::vector<Facet>& facets);
void assignSortKeys(std::vector<Facet>& facets);

}  // namespace facetgrade::model
