#include "pipeline/prepare.hpp"

#include <cmath>
#include <exception>

#include "analysis/stone_analysis.hpp"
#include "model/classify.hpp"
#include "model/geometry.hpp"
#include "model/parallel.hpp"
#include "model/readers.hpp"
#include "optics/view_plan.hpp"

namespace facetgrade::pipeline {

using namespace facetgrade::model;

namespace {

// prepareStone with the plane groups made in `groups` (see the room of
// analysis::measureRoundStone): a load's groupings share one room.
void prepareStoneIn(StoneModel& model, bool scaleToUnits, bool levelRoundStone, int threads,
                    analysis::ShapeGroups& groups) {
    std::vector<Facet>& facets = model.facets;
    StoneDescription& d = model.description;
    if (facets.size() <= 2) return;
    if (isUpsideDown(facets, threads)) rotateFacetsY(180, facets, threads);
    if (scaleToUnits) scaleFacets(0.001, facets, threads);
    const VolumeCentroid vc = volumeAndCentroid(facets, threads);
    translateFacets(-vc.centroid.x, -vc.centroid.y, -vc.centroid.z, facets, threads);
    classifyFacets(facets, threads);
    d.weight = vc.volume * double(0.003522f) * 5.0;
    // The outline and the plane groups of the shape read the same facets and
    // write apart: side by side, each on half the threads (a mesh too small
    // for two pieces on the calling thread, where a thread's start would
    // cost more).
    const int sideBySide = model::pieceCount(facets.size(), threads) >= 2 ? threads : 1;
    analysis::OutlineAngles angles;
    model::bothOf(
        sideBySide, [&] { angles = analysis::measureOutline(facets, d, threads > 1 ? (threads + 1) / 2 : 1); },
        [&] {
            // (analysis::shapeGroups, in the load's room)
            groups.count = analysis::groupFacetPlanes(facets, groups.groups, nullptr, threads / 2 > 1 ? threads / 2 : 1);
        });
    analysis::recognizeShape(facets, groups, d);
    switch (d.shapeCode) {
        case kShapeRound:
            // The facets are the ones just grouped: their groups serve again.
            if (levelRoundStone) analysis::alignRoundStone(facets, groups, threads);
            analysis::measureRoundStone(facets, d, threads, &groups.groups);
            break;
        case kShapeStraightFirst:
        case kShapeStraightSecond:
            rotateFacetsZ(-angles.minAreaAngle, facets, threads);
            analysis::measureFancyStone(facets, d, threads, &groups.groups);
            break;
        case kShapeOther: {
            rotateFacetsZ(-angles.minWidthAngle, facets, threads);
            const analysis::OutlineExtremes e = analysis::outlineExtremes(facets, threads);
            const double x = e.maxX.x - e.minX.x;
            const double y = e.maxY.y - e.minY.y;
            if (y > x) {
                d.length = y;
                d.width = x;
            } else {
                d.length = x;
                d.width = y;
            }
            break;
        }
        default:
            break;
    }
    VolumeCentroid again;
    double h = 0.0;
    model::bothOf(
        sideBySide, [&] { again = volumeAndCentroid(facets, threads > 1 ? threads - 1 : 1); },
        [&] { h = meanGirdleHeight(facets); });
    translateFacets(-again.centroid.x, -again.centroid.y, -h, facets, threads);
    assignSortKeys(facets, threads);
    sortAllFacets(facets, threads);
}

}  // namespace

void prepareStone(StoneModel& model, bool scaleToUnits, bool levelRoundStone, int threads) {
    analysis::ShapeGroups groups;
    prepareStoneIn(model, scaleToUnits, levelRoundStone, threads, groups);
}

namespace {

LoadResult finishLoad(StoneModel& model, std::int32_t mode, int threads, analysis::ShapeGroups& groups) {
    if (mode == 2) {
        model.description.shapeCode = 3;
    } else {
        // analysis::recognizeShape(facets, d, threads), in the load's room
        groups.count = analysis::groupFacetPlanes(model.facets, groups.groups, nullptr, threads);
        analysis::recognizeShape(model.facets, groups, model.description);
    }
    model.viewCount = 0;
    for (ViewSpec& v : model.views) {
        v.azimuth = 0.0;
        v.tilt = 0.0;
        v.eye.x = v.eye.y = v.eye.z = 0.0;
    }
    optics::buildViewList(model);
    LoadResult result;
    result.facetCount = model.facetCount();
    if (result.facetCount == 0) result.error = "the stone has no facets";
    return result;
}

void resetForLoad(StoneModel& model) {
    model.facets.clear();
    model.description.girdleMaxPct = 0.0;
    model.description.girdleMinPct = 0.0;
}

void prepareAsTextMesh(StoneModel& model, int threads, analysis::ShapeGroups& groups) {
    prepareStoneIn(model, true, true, threads, groups);
    roundToSinglePrecision(model.facets);
    model.description = StoneDescription{};
    prepareStoneIn(model, false, true, threads, groups);
}

// Prepares what a reader gave, or passes its error on.
LoadResult loadRead(StoneModel& model, MeshReadResult read, std::int32_t mode, MeshFormat format, int threads,
                    const PreparedFacets& prepared) {
    model.facets = std::move(read.facets);
    analysis::ShapeGroups groups;  // the room of the load's groupings
    if (format == MeshFormat::TextMesh) prepareAsTextMesh(model, threads, groups);
    else prepareStoneIn(model, false, true, threads, groups);
    LoadResult result;
    if (prepared && !model.facets.empty() && model::pieceCount(model.facets.size(), threads) >= 2) {
        // The rest reads the facets only: the call (the trace's first index,
        // the geometry's copy) runs beside the shape's last grouping.
        // (Its failure first, as when it runs before.)
        std::exception_ptr failed[2];
        model::bothOf(
            threads,
            [&] {
                try {
                    result = finishLoad(model, mode, threads, groups);
                } catch (...) {
                    failed[1] = std::current_exception();
                }
            },
            [&] {
                try {
                    prepared(model.facets);
                } catch (...) {
                    failed[0] = std::current_exception();
                }
            });
        for (const std::exception_ptr& f : failed)
            if (f) std::rethrow_exception(f);
    } else {
        if (prepared && !model.facets.empty()) prepared(model.facets);
        result = finishLoad(model, mode, threads, groups);
    }
    if (!read.error.empty()) result.error = std::move(read.error);
    result.warnings = std::move(read.warnings);
    return result;
}

}  // namespace

LoadResult loadStone(StoneModel& model, const std::string& path, std::int32_t mode, std::int64_t maxFacets,
                     int threads, const PreparedFacets& prepared) {
    resetForLoad(model);
    MeshReadOptions options;
    options.maxFacets = maxFacets;
    options.messages = model.messages;
    if (isStlExtension(fileExtension(path)))
        return loadRead(model, readStlFile(path, options), mode, MeshFormat::BinaryStl, threads, prepared);
    return loadRead(model, readTextMesh(path, options), mode, MeshFormat::TextMesh, threads, prepared);
}

LoadResult loadFacets(StoneModel& model, std::vector<Facet> facets, std::int32_t mode, MeshFormat format,
                      std::int64_t maxFacets, int threads, const PreparedFacets& prepared) {
    resetForLoad(model);
    MeshReadResult given;
    if (maxFacets > 0 && static_cast<std::int64_t>(facets.size()) > maxFacets)
        given.error = facetLimitError(static_cast<std::int64_t>(facets.size()), maxFacets);
    else
        given.facets = std::move(facets);
    return loadRead(model, std::move(given), mode, format, threads, prepared);
}

}  // namespace facetgrade::pipeline
