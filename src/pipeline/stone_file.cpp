// A stone file graded as the command-line tool grades it: any mesh format,
// the fixes asked for, the stone checks, the reader's warnings first.
#include "facetgrade/stone_file.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "facetgrade/mesh_fixes.hpp"
#include "model/geometry.hpp"
#include "pipeline/grading_pool.hpp"

namespace facetgrade {

namespace {

Grading loadFailure(std::string why) {
    Grading g;
    g.errorCode = kErrorLoad;
    g.error = std::move(why);
    return g;
}

// ---- the fixes and their notes ---------------------------------------------------

std::string mergeNote(const MergeOutcome& merged) {
    if (merged.planes == 0) return "--merge-coplanar: no coplanar triangles to merge";
    return "--merge-coplanar: " + std::to_string(merged.planes) + " planes merged, " +
           std::to_string(merged.trianglesBefore) + " triangles written as " + std::to_string(merged.trianglesAfter);
}

std::string levelNote(double turnedDegrees) {
    char text[96];
    std::snprintf(text, sizeof text, "--level: the mesh was turned %.3f deg to bring its table level", turnedDegrees);
    return text;
}

// Notes the index a grading was traced with, when it is not the built-in one.
void noteIndex(Grading& g, double n) {
    if (!(n > 0)) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "traced with refractive index %.4g; the grading systems' thresholds were made for diamond", n);
    g.notes.push_back(text);
}

}  // namespace

// ---- grading a stone file ----------------------------------------------------------

namespace {

// Grades facets; the reader's warnings come first, the notes of the fixes after
// the grading's own, the index note last.
Grading gradeAndNote(std::vector<Facet> facets, const GradeOptions& options, bool micrometres,
                     const std::vector<Warning>& warnings, const std::vector<std::string>& notes) {
    Grading g = gradeMesh(std::move(facets), options, micrometres);
    g.warnings.insert(g.warnings.begin(), warnings.begin(), warnings.end());
    g.notes.insert(g.notes.end(), notes.begin(), notes.end());
    noteIndex(g, options.refractiveIndex);
    return g;
}

Grading readFixAndGrade(const std::string& path, const GradeOptions& gradeOptions, const InputOptions& input) {
    GradeOptions options = gradeOptions;
    ReadOptions read = input.read;
    read.maxFacets = options.maxFacets;  // 0: no limit
    if (options.messages) options.messages("Importing " + path + "\n");
    MeshFile file = readMesh(path, read);
    if (!file.ok) return loadFailure(file.error);

    std::vector<std::string> notes;
    if (input.mergeCoplanar) notes.push_back(mergeNote(mergeCoplanar(file.facets)));
    if (input.level) notes.push_back(levelNote(levelTable(file.facets)));
    options.checks = true;
    if (options.writeBitmap && path != "-") options.bitmapBeside = path;
    if (options.writeBitmap && path == "-")
        notes.push_back("--bitmap: a stone read from standard input has no file to put the bitmap beside (use --png)");
    if (input.indexFromDesign) {
        if (!(file.refractiveIndex > 0))
            return loadFailure("--index-from-design: the file gives no refractive index (a GemCad \"I\" line)");
        options.refractiveIndex = file.refractiveIndex;
    }

    return gradeAndNote(std::move(file.facets), options, file.micrometres, file.warnings, notes);
}

}  // namespace

// A boundary of the C++ interface: nothing thrown below leaves it (see the
// error convention in grader.cpp); gradeMesh catches its own.
Grading gradeStoneFile(const std::string& path, const GradeOptions& options, const InputOptions& input) {
    // The grading's threads from the read on (its big arrays are first
    // written on them: see model/large_arrays.hpp).
    const pipeline::GradingPool pool(pipeline::gradingThreads(options));
    try {
        return readFixAndGrade(path, options, input);
    } catch (const std::bad_alloc&) {
        return loadFailure("out of memory while loading");
    } catch (const std::exception& e) {
        return loadFailure(e.what());
    }
}

Grading gradeStoneMesh(std::vector<Facet> facets, const GradeOptions& gradeOptions, bool micrometres) {
    GradeOptions options = gradeOptions;
    options.checks = true;
    return gradeAndNote(std::move(facets), options, micrometres, {}, {});
}

// ---- a mesh's extent ------------------------------------------------------------------

MeshExtent meshExtent(const std::vector<Facet>& facets, bool micrometres) {
    std::vector<Facet> scaled;
    const std::vector<Facet>* mesh = &facets;
    if (micrometres) {
        scaled = facets;
        model::scaleFacets(0.001, scaled);
        mesh = &scaled;
    }
    MeshExtent e;
    e.volume = model::volumeAndCentroid(*mesh).volume;
    e.low = Vec4{1e300, 1e300, 1e300, 0.0};
    e.high = Vec4{-1e300, -1e300, -1e300, 0.0};
    for (const Facet& f : *mesh)
        for (const Vec4& v : f.vertices) {
            if (v.x < e.low.x) e.low.x = v.x;
            if (v.y < e.low.y) e.low.y = v.y;
            if (v.z < e.low.z) e.low.z = v.z;
            if (v.x > e.high.x) e.high.x = v.x;
            if (v.y > e.high.y) e.high.y = v.y;
            if (v.z > e.high.z) e.high.z = v.z;
        }
    return e;
}

}  // namespace facetgrade
