#include <cmath>

#include "grading/grading.hpp"

namespace facetgrade::grading {

namespace {

// c(f, j, s): cell 16f + 4j + s of one view's tally (s may be 4).
inline double c(const ObservationTally& t, int f, int j, int s) { return t.cells[16 * f + 4 * j + s]; }

double pixelsOnStone(const ObservationTally& t) { return static_cast<double>(t.rayTotal - t.missCount); }

}  // namespace

void clearMetricTable(MetricTable& table, int n, int rows, int variants, int columns) {
    for (int b = 0; b <= n && b < 6; ++b)
        for (int r = 0; r < rows; ++r)
            for (int v = 0; v < variants; ++v)
                for (int k = 0; k < columns; ++k) table.cell[b][r][v][k] = 0.0;
    table.rows = rows;
    table.variants = variants;
    table.columns = columns;
}

void fillRingTable(const ObservationTally* tallies, MetricTable& table, int n) {
    for (int v = 0; v <= n; ++v) {
        const ObservationTally& t = tallies[v];
        auto& block = table.cell[v];
        const double P = pixelsOnStone(t);
        std::int32_t failed = 0;
        for (int k = 480; k <= 483; ++k) failed = static_cast<std::int32_t>(failed + t.cells[k]);
        const double Q = P - failed;
        for (int j = 0; j < 4; ++j) {
            for (int k = 1; k <= 4; ++k) {
                if (j % 2 == 0) block[5][j][k] = c(t, 11, j, k) / c(t, 1, j, k);
                else block[5][j][k] = c(t, 11, j, k) / (c(t, 1, j, k) + c(t, 2, j, k) + c(t, 3, j, k));
                block[6][j][k] = c(t, 3, j, k) * 100 / P;
                block[7][j][k] = c(t, 4, j, k) * 100 / P;
                block[8][j][k] = c(t, 1, j, k) * 100 / Q;
                block[9][j][k] = c(t, 2, j, k) * 100 / P;
                block[10][j][k] = c(t, 0, j, k) * 100 / P;
                block[6][j][0] += block[6][j][k];
                block[7][j][0] += block[7][j][k];
                block[9][j][0] += block[9][j][k];
                block[8][j][0] = c(t, 1, j, 0) * 100 / P;
                block[10][j][0] = c(t, 0, j, 0) * 100 / P;
            }
        }
    }
}

void fillEntryTable(const ObservationTally* tallies, MetricTable& table, int n) {
    for (int v = 0; v <= n; ++v) {
        const ObservationTally& t = tallies[v];
        auto& block = table.cell[v];
        const double P = pixelsOnStone(t);
        for (int j = 0; j < 4; ++j) {
            for (int s = 1; s <= 3; ++s) {
                double values[15] = {};
                values[2] = c(t, 13, j, s) * 100 / P;
                values[3] = c(t, 13, j, s) > 0 ? c(t, 17, j, s) / c(t, 13, j, s) : 0;
                values[4] = c(t, 14, j, s) * 100 / P;
                values[5] = c(t, 14, j, s) > 0 ? c(t, 18, j, s) / c(t, 14, j, s) : 0;
                values[6] = c(t, 15, j, s) * 100 / P;
                values[7] = c(t, 15, j, s) > 0 ? c(t, 19, j, s) / c(t, 15, j, s) : 0;
                values[8] = values[2] * values[3] + values[4] * values[5] + values[6] * values[7];
                values[10] = c(t, 3, j, s) * 100 / P;
                values[11] = c(t, 4, j, s) * 100 / P;
                values[12] = c(t, 1, j, s) * 100 / P;
                values[13] = c(t, 2, j, s) * 100 / P;
                values[14] = c(t, 0, j, s) * 100 / P;
                if (s <= 2) {
                    for (int r = 2; r <= 14; ++r)
                        if (r != 9) block[r][j][s] = values[r];
                }
                for (int r : {2, 4, 6, 10, 11, 12, 13, 14}) block[r][j][0] += values[r];
                block[3][j][0] += c(t, 17, j, s);
                block[5][j][0] += c(t, 18, j, s);
                block[7][j][0] += c(t, 19, j, s);
            }
            for (int r : {3, 5, 7}) {
                const double share = block[r - 1][j][0];
                block[r][j][0] = share > 0 ? (100 / P) * block[r][j][0] / share : 0;
            }
            block[8][j][0] = block[2][j][0] * block[3][j][0] + block[4][j][0] * block[5][j][0] +
                             block[6][j][0] * block[7][j][0];
        }
    }
}

void mergeTiltedViews(MetricTable& table, int n, int rows, int variants, int columns) {
    const double reciprocal = 1.0 / n;
    for (int r = 0; r < rows; ++r)
        for (int v = 0; v < variants; ++v)
            for (int k = 0; k < columns; ++k) {
                double sum = table.cell[1][r][v][k];
                for (int b = 2; b <= n; ++b) sum += table.cell[b][r][v][k];
                table.cell[1][r][v][k] = sum * reciprocal;
            }
}

void mergeTiltedViewsWeighted(MetricTable& table, int n, int rows, int variants, int columns) {
    for (int b = 1; b <= n; ++b)
        for (int r : {3, 5, 7})
            for (int v = 0; v < variants; ++v)
                for (int k = 0; k < columns; ++k) table.cell[b][r][v][k] *= table.cell[b][r - 1][v][k];
    mergeTiltedViews(table, n, rows, variants, columns);
    for (int r : {3, 5, 7})
        for (int v = 0; v < variants; ++v)
            for (int k = 0; k < columns; ++k) {
                const double share = table.cell[1][r - 1][v][k];
                table.cell[1][r][v][k] = share > 0 ? table.cell[1][r][v][k] / share : 0;
            }
}

}  // namespace facetgrade::grading
