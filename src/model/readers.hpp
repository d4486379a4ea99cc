// The two mesh readers: binary STL and the text mesh behind "smesh.dat".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/stone_model.hpp"

namespace facetgrade::model {

// Text from the last "." to the end; the whole path when it has no ".".
std::string fileExtension(const std::string& path);
// True for the six extensions that select the binary STL reader.
bool isStlExtension(const std::string& extension);

// Fill model.facets from a binary STL file; prints "Importing %s\n" or
// "Error reading file %s\n" through the model's message sink.
void readStlFile(StoneModel& model, const std::string& path);
// Fill model.facets from a text mesh; prints "Error opening file %s\n" when
// the file cannot be opened.
void readTextMesh(StoneModel& model, const std::string& path);
// Same readers over bytes already in memory (path only names the source).
void readStlBytes(StoneModel& model, const std::vector<unsigned char>& bytes);
void readTextMeshBytes(StoneModel& model, const std::vector<unsigned char>& bytes);

// Appends k - 2 facets (i0, i(t+1), i(t+2)) for one polygon of the vertex table.
void addPolygonFan(std::vector<Facet>& facets, const std::vector<Vec4>& vertices,
                   const std::vector<std::int32_t>& indices);

// Rounds every normal and corner coordinate to single precision.
void roundToSinglePrecision(std::vector<Facet>& facets);

}  // namespace facetgrade::model
