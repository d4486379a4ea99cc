// The stone generator's inner steps, for its tests: the facet polygons
// before triangulation and the subdivision of triangles.  The generator
// itself (shapes, parameters, generateStone) is public API in
// include/facetgrade/generator.hpp.
//
// Layout of src/generator/: generator.cpp holds the parameters, their
// defaults and checks and the building sequence (planes -> polyhedron ->
// triangles -> placement); the shapes' facet planes are built in the same
// file, one section per family (brilliant round and oval, step crowns and
// pavilions, chevron pavilions, the cushion, brilliants on drawn outlines:
// marquise, pear, heart, trillion).  The generator may use src/model/ only.
#pragma once

#include <cstddef>
#include <vector>

#include "facetgrade/generator.hpp"

namespace facetgrade::generate {

// One convex polygon per facet plane, before triangulation and placement.
struct FacetPolygon {
    Vec4 normal;                    // unit, outward
    std::vector<std::size_t> loop;  // corner indices, counter-clockwise from outside
};
struct StonePolygons {
    std::vector<Vec4> vertices;
    std::vector<FacetPolygon> facets;
};
StonePolygons generatePolygons(const StoneParams& params);

// Splits every triangle into level^2 triangles of the same plane and normal.
// Points along an edge are computed from the edge's endpoints in a fixed
// order, so neighbouring triangles get bit-identical corners.
std::vector<Facet> subdivideFacets(const std::vector<Facet>& facets, int level);

}  // namespace facetgrade::generate
