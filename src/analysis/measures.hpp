// Measures over a list of facets: extreme vertices, spans, areas, distinct
// vertices, culet facets and the in-plane rotation of a point list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::analysis {

using facetgrade::Facet;
using facetgrade::Vec4;

double shortestEdge(const Facet& f);
Vec4 lowestVertex(const std::vector<Facet>& facets);
Vec4 highestVertex(const std::vector<Facet>& facets);
Vec4 minXVertex(const std::vector<Facet>& facets);
Vec4 maxXVertex(const std::vector<Facet>& facets);
Vec4 minYVertex(const std::vector<Facet>& facets);
Vec4 maxYVertex(const std::vector<Facet>& facets);

// The four vertices above, found in one pass (shared out over up to
// `threads` threads for a large mesh, the pieces' vertices taken in piece
// order with the same strict comparisons, which keeps the first extreme).
struct OutlineExtremes {
    Vec4 minX, maxX, minY, maxY;
};
OutlineExtremes outlineExtremes(const std::vector<Facet>& facets, int threads = 1);
double zSpan(const std::vector<Facet>& facets);
double surfaceArea(const std::vector<Facet>& facets);
double faceUpArea(const std::vector<Facet>& facets);
// Every distinct vertex once, in the order first met; a large mesh is
// shared out over up to `threads` threads with the same result.
std::vector<Vec4> uniqueVertices(const std::vector<Facet>& facets, int threads = 1);

// Copies of the facets whose normal z is at most -0.996195 (single
// precision), in list order.  At most `capacity` are kept: the buffers of
// the callers hold 50 or 100 facets, and further qualifying facets are left
// out.
std::vector<Facet> selectCuletFacets(const std::vector<Facet>& facets, std::size_t capacity);

// Turns every point about the z axis: x' = x cos a + y sin a, y' = y cos a - x sin a.
void rotatePoints2D(double degrees, std::vector<Vec4>& points);

}  // namespace facetgrade::analysis
