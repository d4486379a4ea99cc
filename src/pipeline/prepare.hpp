// The preparation pass and the stone loader: read, orient, centre, classify,
// measure and sort the mesh, then plan the views.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "facetgrade/warning.hpp"
#include "model/stone_model.hpp"

namespace facetgrade::pipeline {

// threads > 1 shares the work on a large mesh out over up to that many
// threads where its order does not change a result: the same bits as one.
void prepareStone(model::StoneModel& model, bool scaleToUnits, bool levelRoundStone, int threads = 1);

// Which reader a load uses.
enum class MeshFormat { FromExtension, BinaryStl, TextMesh };

// What a load gives besides the prepared model.
//
// Error convention of the load: the readers return their facets or an
// error (model/readers.hpp) and the loader passes that on here, never
// throwing for anything a file holds.  facetCount 0 means the load failed
// and `error` says why; otherwise the model holds the prepared mesh, its
// description and its view list, and `warnings` what the readers noticed.
// The grading call (pipeline/grader.cpp) is the boundary: it turns this,
// and std::bad_alloc, into Grading::error and error code 400, which the
// exported interface reports as its error code.  The library's messages
// ("Importing ...") go to the model's message sink.
struct LoadResult {
    std::int32_t facetCount = 0;
    std::string error;
    std::vector<facetgrade::Warning> warnings;
};

// Called once the facets are prepared, before or beside the rest of the load
// (the shape's recognition and the view list), which only reads them: the
// facets it is given are the model's as the load leaves them.  On several
// threads a mesh of two pieces or more (model::pieceCount) has it run on
// another thread beside the rest, which the load waits for; what it throws
// fails the load first.  Not called for a load that gives no facets.
using PreparedFacets = std::function<void(const std::vector<facetgrade::Facet>&)>;

// Loads the mesh file.  maxFacets > 0 fails a mesh with more facets, before
// they are stored; 0 sets no limit (the exported interface).  threads: as for
// prepareStone (the exported interface loads on its own thread alone).
LoadResult loadStone(model::StoneModel& model, const std::string& path, std::int32_t mode,
                     std::int64_t maxFacets = 0, int threads = 1, const PreparedFacets& prepared = {});
// The same steps for facets already in memory, prepared as a binary STL mesh
// (one pass, no scaling) or as a text mesh (two passes, micrometres).
LoadResult loadFacets(model::StoneModel& model, std::vector<facetgrade::Facet> facets, std::int32_t mode,
                      MeshFormat format, std::int64_t maxFacets = 0, int threads = 1,
                      const PreparedFacets& prepared = {});

}  // namespace facetgrade::pipeline
