// Orientation test, facet classes and sort keys of the prepared mesh.
#pragma once

#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::model {

// True when the facets facing down have more area than those facing up (the
// areas added in the facets' order; on up to `threads` threads for a large
// mesh each piece's areas are found side by side first, the same bits).
bool isUpsideDown(const std::vector<Facet>& facets, int threads = 1);
// Facet by facet, shared out over up to `threads` threads for a large mesh.
void classifyFacets(std::vector<Facet>& facets, int threads = 1);
void assignSortKeys(std::vector<Facet>& facets, int threads = 1);

}  // namespace facetgrade::model
