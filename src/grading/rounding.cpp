#include <cmath>

#include "grading/grading.hpp"

namespace facetgrade::grading {

double powInt(double base, int n) {
    double result = 1.0;
    double square = base;
    unsigned bits = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    while (bits != 0) {
        if (bits & 1u) result *= square;
        square *= square;
        bits >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}

double roundTo(double x, int n) { return std::floor(powInt(10.0, n) * x + 0.5) / powInt(10.0, n); }

void resetGradeRecord(GradeRecord& record) {
    record = GradeRecord{};
    record.selectedVariant = 1;
}

}  // namespace facetgrade::grading
