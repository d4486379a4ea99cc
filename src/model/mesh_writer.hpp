// Writers for the two mesh formats the readers take: binary STL (millimetres,
// single precision) and the text mesh behind "smesh.dat" (micrometres).
#pragma once

#include <string>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::model {

// Binary STL: 80-byte header, little-endian facet count, then per facet the
// normal and the three corners as float32 and a zero attribute.
std::vector<unsigned char> stlBytes(const std::vector<Facet>& facets);

// Text mesh: a container line, "smesh.dat", a 16-byte header, then the
// "Mesh {" block: the vertex table (identical corners merged, coordinates in
// micrometres written so that they read back to the same doubles) and one
// 3-corner polygon per facet, corners in the facet's order.
std::string textMeshText(const std::vector<Facet>& facets);

// Write the bytes to path.  On failure they return false and set error
// (when given) to a one-line reason; a partly written file is removed.
bool writeStl(const std::string& path, const std::vector<Facet>& facets, std::string* error = nullptr);
bool writeTextMesh(const std::string& path, const std::vector<Facet>& facets, std::string* error = nullptr);

}  // namespace facetgrade::model
