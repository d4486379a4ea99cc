#include "model/classify.hpp"

#include "model/geometry.hpp"
#include "model/parallel.hpp"

namespace facetgrade::model {

bool isUpsideDown(const std::vector<Facet>& facets, int threads) {
    if (facets.size() < 3) return false;
    const double limit = double(0.984808f);
    double up = 0.0, down = 0.0;
    const std::size_t pieces = pieceCount(facets.size(), threads);
    if (pieces < 2) {
        for (const Facet& f : facets) {
            if (f.normal.z > limit) up += triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]);
            if (f.normal.z < -limit) down += triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]);
        }
        return up < down;
    }
    // Each piece lists the areas of its facets facing up and down in their
    // order; the two sums then add the lists in piece order: the facets'
    // order, as above.
    struct Areas {
        std::vector<double> up, down;
    };
    std::vector<Areas> areas(pieces);
    forEachPiece(facets.size(), threads, [&](const Piece& piece) {
        Areas& a = areas[piece.index];
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            const Facet& f = facets[i];
            if (f.normal.z > limit) a.up.push_back(triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]));
            if (f.normal.z < -limit) a.down.push_back(triangleArea(f.vertices[0], f.vertices[1], f.vertices[2]));
        }
    });
    for (const Areas& a : areas) {
        for (double x : a.up) up += x;
        for (double x : a.down) down += x;
    }
    return up < down;
}

void classifyFacets(std::vector<Facet>& facets, int threads) {
    const double tableLimit = double(0.99f);
    const double bandLimit = double(0.15f);
    forEachPiece(facets.size(), threads, [&](const Piece& piece) {
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            Facet& f = facets[i];
            const double z = f.normal.z;
            if (z > tableLimit) f.facetClass = kClassTable;
            else if (z > bandLimit) f.facetClass = kClassCrown;
            else if (z < -bandLimit) f.facetClass = kClassPavilion;
            else f.facetClass = kClassGirdle;  // also a z that is not a number
        }
    });
}

void assignSortKeys(std::vector<Facet>& facets, int threads) {
    const double tableLimit = double(0.99f);
    const double bandLimit = double(0.1f);
    forEachPiece(facets.size(), threads, [&](const Piece& piece) {
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            Facet& f = facets[i];
            const double z = f.normal.z;
            if (z > tableLimit) continue;
            const double a = azimuthDeg(f.normal);
            if (z > bandLimit) f.sortKey = 1000 + a;
            else if (z < -bandLimit) f.sortKey = 2000 + a;
            else f.sortKey = 3000 + a;
        }
    });
}

}  // namespace facetgrade::model
