#include "grading/grading.hpp"

namespace facetgrade::grading {

LightMetrics computeRingMetrics(const MetricTable& table) {
    LightMetrics out{};
    for (int b = 0; b < 2; ++b) {
        for (int m = 0; m < 2; ++m) {
            const int j = 2 * m;
            auto t = [&](int row, int column) { return table.cell[b][row][j][column]; };
            const double values[11] = {
                t(5, 1) / double(5.55f), t(8, 1), t(5, 2) / double(3.46f), t(8, 2), t(5, 3) / double(5.21f),
                t(8, 3),                 t(6, 0), t(7, 0),                 t(8, 0), t(9, 0), t(10, 0),
            };
            for (int q = 0; q < 11; ++q) out[static_cast<std::size_t>(22 * b + 2 * q + m)] = roundTo(values[q], 4);
        }
    }
    return out;
}

LightMetrics computeEntryMetrics(const MetricTable& table) {
    LightMetrics out{};
    for (int b = 0; b < 2; ++b) {
        for (int m = 0; m < 2; ++m) {
            const int j = 2 * m;
            auto e = [&](int row, int column) { return table.cell[b][row][j][column]; };
            const double S = e(12, 1) + e(10, 1) + e(13, 1) + e(14, 1);
            const double values[11] = {
                e(8, 0),
                e(10, 1) * 100 / S,
                e(11, 1) * 100 / S,
                e(10, 2) * 100 / (100 - S),
                e(11, 2) * 100 / (100 - S),
                e(10, 0),
                e(11, 0),
                e(12, 0),
                e(13, 0),
                e(14, 0),
                e(14, 1) * 100 / S,
            };
            for (int q = 0; q < 11; ++q) out[static_cast<std::size_t>(22 * b + 2 * q + m)] = roundTo(values[q], 4);
        }
    }
    return out;
}

}  // namespace facetgrade::grading
