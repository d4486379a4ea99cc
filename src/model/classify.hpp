// Orientation test, facet classes and sort keys of the prepared mesh.
#pragma once

#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::model {

// True when the facets facing down have more area than those facing up.
bool isUpsideDown(const std::vector<Facet>& facets);
// Facet by facet, shared out over up to `threads` threads for a large mesh.
void classifyFacets(std::vector<Facet>& facets, int threads = 1);
void assignSortKeys(std::vector<Facet>& facets, int threads = 1);

}  // namespace facetgrade::model
