#include "optics/optics.hpp"

namespace facetgrade::optics {

ElevationWeights elevationWeights(double a, double r45, double r70, double r75) {
    ElevationWeights e{};
    double* w = e.w;
    if (a < 45 - r45) w[0] = 0;
    else if (a < 45 + r45) w[0] = (a - (45 - r45)) / (2 * r45);
    else if (a < 75 - r75) w[0] = 1;
    else if (a < 75 + r75) w[0] = (75 + r75 - a) / (2 * r75);
    else w[0] = 0;

    if (a < 45 - r45) w[1] = 1;
    else if (a < 45 + r45) w[1] = 1 - w[0];
    else w[1] = 0;

    if (a < 75 - r75) w[2] = 0;
    else if (a < 75 + r75) w[2] = 1 - w[0];
    else w[2] = 1;

    if (a < 70 - r70) w[3] = 0;
    else if (a < 70 + r70) w[3] = (a - (70 - r70)) / (2 * r70);
    else w[3] = 1;

    for (int b = 0; b < 6; ++b) {
        const double lo = 45 + 5 * b;
        w[4 + b] = (a >= lo && a < lo + 5) ? 1 : 0;
    }
    return e;
}

void clearTally(facetgrade::ObservationTally* records, std::uint32_t view) {
    records[view] = facetgrade::ObservationTally{};
}

namespace {

inline double& cell(facetgrade::ObservationTally& t, int f, int j, int s) { return t.cells[16 * f + 4 * j + s]; }

}  // namespace

void tallyPixel(StoneModel& model, std::uint32_t view, const PixelResult& r) {
    facetgrade::ObservationTally& entry = model.entryTallies[view];
    facetgrade::ObservationTally& ring = model.ringTallies[view];
    // The spiral stays inside the grid; a pixel outside it would only be
    // coloured into a scratch value.
    std::uint32_t scratch = 0;
    const bool inGrid = r.pixelI >= 0 && r.pixelI < kGridSize && r.pixelJ >= 0 && r.pixelJ < kGridSize;
    std::uint32_t& pixel = inGrid ? model.image[static_cast<std::size_t>(r.pixelI * kGridSize + r.pixelJ)] : scratch;
    if (r.missed) {
        ++entry.missCount;
        ++ring.missCount;
        pixel = 0x000000;
        return;
    }
    const int E = r.entryRegion;
    const int R = r.ring;
    if (r.rayClass != 0) {
        for (int j = 0; j < 4; ++j) {
            cell(entry, 0, j, E) += 1;
            cell(ring, 0, j, 0) += 1;
        }
        pixel = 0xFFFFFF;
        return;
    }
    const double a = r.exitElevation;
    const double* rampsSrc = model.optics.bandRamps;
    const ElevationWeights hard = elevationWeights(a, 0, 0, 0);
    const ElevationWeights soft = elevationWeights(a, rampsSrc[0], rampsSrc[1], rampsSrc[2]);
    const double* H = hard.w;
    const double* S = soft.w;
    const double X = r.exitShift;
    const double D = r.spread;
    const double h = (a >= 45 && a < 75) ? 1 : 0;

    if (!r.exitShiftOk) {
        for (int m = 0; m < 4; ++m) {
            entry.cells[480 + 5 * m + E] += 1;
            if (a >= 42 && a < 78) ring.cells[480 + 5 * m + R] += 1;
        }
    }
    if (!r.reverseOk) {
        for (int m = 0; m < 4; ++m) {
            entry.cells[464 + 4 * m + E] += 1;
            ring.cells[464 + 4 * m + R] += 1;
        }
    }
    // mid band
    for (int j = 0; j < 2; ++j) {
        cell(entry, 1, j, E) += H[0];
        if (r.exitShiftOk) cell(ring, 1, j, R) += H[0];
    }
    for (int j = 2; j < 4; ++j) {
        cell(entry, 1, j, E) += S[0];
        cell(ring, 1, j, 0) += S[0];
        if (r.exitShiftOk && R > 0) cell(ring, 1, j, R) += S[0];
    }
    // low, high and steep bands
    for (int f = 2; f <= 4; ++f) {
        for (int j = 0; j < 4; ++j) {
            const double value = j < 2 ? H[f - 1] : S[f - 1];
            cell(entry, f, j, E) += value;
            cell(ring, f, j, R) += value;
        }
    }
    // 5-degree bins
    for (int f = 5; f <= 10; ++f) {
        for (int j = 0; j < 4; ++j) {
            cell(entry, f, j, E) += H[f - 1];
            cell(ring, f, j, R) += H[f - 1];
        }
    }
    if (r.exitShiftOk && R > 0) {
        cell(ring, 11, 0, R) += X * H[0];
        cell(ring, 11, 1, R) += X;
        cell(ring, 11, 2, R) += X * S[0];
        cell(ring, 11, 3, R) += X;
    }
    if (r.reverseOk) {
        cell(entry, 11, 0, E) += H[0] * D;
        cell(entry, 11, 2, E) += S[0] * D;
        for (int b = 0; b < 4; ++b) {
            const double cb = r.spreadBand == b ? 1 : 0;
            cell(entry, 12 + b, 0, E) += cb * h;
            cell(entry, 12 + b, 2, E) += cb * S[0];
            cell(entry, 16 + b, 0, E) += cb * h * D;
            cell(entry, 16 + b, 2, E) += cb * S[0] * D;
        }
    }
    if (a <= 45) pixel = 0x00FF00;
    else if (a <= 75) pixel = 0x0000FF;
    else pixel = 0xFF0000;
}

}  // namespace facetgrade::optics
