// The preparation pass and the stone loader: read, orient, centre, classify,
// measure and sort the mesh, then plan the views.
#pragma once

#include <string>

#include "model/stone_model.hpp"

namespace facetgrade::pipeline {

void prepareStone(model::StoneModel& model, bool scaleToUnits, bool levelRoundStone);

// Which reader a load uses.
enum class MeshFormat { FromExtension, BinaryStl, TextMesh };

// Loads the mesh file: returns the facet count (0 = the load failed).
std::int32_t loadStone(model::StoneModel& model, const std::string& path, std::int32_t mode);
// The same steps for facets already in memory, prepared as a binary STL mesh
// (one pass, no scaling) or as a text mesh (two passes, micrometres).
std::int32_t loadFacets(model::StoneModel& model, std::vector<facetgrade::Facet> facets, std::int32_t mode,
                        MeshFormat format);

}  // namespace facetgrade::pipeline
