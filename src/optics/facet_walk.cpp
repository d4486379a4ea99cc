// Which box test this CPU runs, and the tests one node at a time (the
// walk itself is in tracer.cpp, beside the intersection test it inlines).
#include "optics/facet_walk.hpp"

namespace facetgrade::optics {

namespace {

#ifdef FACETGRADE_AVX2_BOXES
__attribute__((target("avx2"))) unsigned meetsBoxesAvx2Once(const BoxRay& r, const WideNode& n, double* entry) {
    return meetsBoxesAvx2(r, n, entry);
}
#endif

}  // namespace

bool boxTestPathRuns(BoxTestPath path) {
    switch (path) {
        case BoxTestPath::Scalar:
        case BoxTestPath::Vector:
            return true;
        case BoxTestPath::Avx2:
#ifdef FACETGRADE_AVX2_BOXES
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

BoxTestPath bestBoxTestPath() {
    if (boxTestPathRuns(BoxTestPath::Avx2)) return BoxTestPath::Avx2;
#ifdef FACETGRADE_VECTOR_BOXES
    return BoxTestPath::Vector;
#else
    return BoxTestPath::Scalar;
#endif
}

unsigned meetsBoxes(BoxTestPath path, const BoxRay& r, const WideNode& n, double* entry) {
    switch (path) {
        case BoxTestPath::Scalar:
            return meetsBoxesScalar(r, n, entry);
        case BoxTestPath::Vector:
            return meetsBoxesPairs(r, n, entry);
        case BoxTestPath::Avx2:
#ifdef FACETGRADE_AVX2_BOXES
            return meetsBoxesAvx2Once(r, n, entry);
#else
            break;
#endif
    }
    return meetsBoxesScalar(r, n, entry);
}

}  // namespace facetgrade::optics
