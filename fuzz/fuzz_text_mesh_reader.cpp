// libFuzzer target: the text mesh reader over arbitrary bytes.  (The load of
// what it reads costs a hundred times the read; fuzz_load_measure covers the
// text-mesh preparation.)
//
// Checks, besides the sanitizers: a read without facets gives a reason; the
// reader's counts are cleared afterwards; every facet's corners carry w = 0,
// its normal is the unit normal of its corners, and it is unclassified.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "model/geometry.hpp"
#include "model/readers.hpp"
#include "model/stone_model.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    facetgrade::model::StoneModel model;
    facetgrade::model::readTextMeshBytes(model, bytes);
    check(model.readerPolygonCount == 0 && model.readerVertexCount == 0);
    if (model.facets.empty()) {
        check(!model.loadError.empty());
        return 0;
    }
    for (const facetgrade::Facet& f : model.facets) {
        for (const facetgrade::Vec4& v : f.vertices) check(v.w == 0.0);
        check(f.normal.w == 0.0 && f.sortKey == 0.0 && f.facetClass == 0);
        const facetgrade::Vec4 n = facetgrade::model::facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
        check(sameNumber(n.x, f.normal.x) && sameNumber(n.y, f.normal.y) && sameNumber(n.z, f.normal.z));
    }
    return 0;
}
