// libFuzzer target: the load stage (preparation, measurement, view plan) on
// a small facet list decoded from the input (layout in load_input.hpp):
// floats or doubles including NaN and infinities, repeated and collinear
// corners, open meshes, one or two facets, any scale; prepared as a binary
// STL mesh or as a text mesh.
//
// Checks, besides the sanitizers: the load succeeds exactly when there are
// facets, with the facet count kept and no grading done; the shape code is
// 1 ... 4 (3 under mode 2); and, when the input asks for it, a second load
// of the same facets measures the same description, bit for bit (a read of
// memory that was never written would show here).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "facetgrade/grader.hpp"
#include "load_input.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

template <typename T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool sameDescription(const facetgrade::StoneDescription& a, const facetgrade::StoneDescription& b) {
#define FG_SAME(field) sameBits(a.field, b.field)
    return FG_SAME(cornerInsetPct) && FG_SAME(girdleMaxPct) && FG_SAME(girdleMinPct) && FG_SAME(tablePct) &&
           FG_SAME(culetPct) && FG_SAME(depthRatio) && FG_SAME(crownAngleMax) && FG_SAME(crownAngleMin) &&
           FG_SAME(crownAngleMean) && FG_SAME(pavilionAngleMax) && FG_SAME(pavilionAngleMin) &&
           FG_SAME(pavilionAngleMean) && FG_SAME(equivalentDiameter) && FG_SAME(weight) &&
           FG_SAME(normalizedWeight) && FG_SAME(faceUpArea) && FG_SAME(planeGroupCount) && FG_SAME(length) &&
           FG_SAME(width) && FG_SAME(minX) && FG_SAME(maxX) && FG_SAME(minY) && FG_SAME(maxY) &&
           FG_SAME(maxCaliper) && FG_SAME(minCaliper) && FG_SAME(shapeCode) && FG_SAME(elongationClass);
#undef FG_SAME
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const facetgrade::fuzzing::LoadInput in = facetgrade::fuzzing::decodeLoadInput(data, size);
    facetgrade::GradeOptions options;
    options.stage = facetgrade::Stage::Load;
    options.mode = in.mode;
    const facetgrade::Grading g = facetgrade::gradeMesh(in.facets, options, in.asTextMesh);
    const std::int32_t n = static_cast<std::int32_t>(in.facets.size());
    if (n == 0) {
        check(!g.ok && g.facetCount == 0 && g.errorCode == facetgrade::kErrorLoad && !g.error.empty());
        return 0;
    }
    check(g.ok && g.facetCount == n && g.errorCode == 0 && g.gradingSystemCode == 0 && !g.hasResult);
    check(g.views.empty());
    const std::int32_t shape = g.loadedDescription.shapeCode;
    check(shape >= 1 && shape <= 4);
    if (in.mode == 2) check(shape == 3);
    if (!in.repeat) return 0;
    const facetgrade::Grading again = facetgrade::gradeMesh(in.facets, options, in.asTextMesh);
    check(again.ok && again.facetCount == n && sameDescription(g.loadedDescription, again.loadedDescription));
    return 0;
}
