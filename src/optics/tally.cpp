// The observation tallies: how one traced pixel adds to its view's entry and
// ring tallies and colours its pixel of the view's image.  The cell layout
// is named in tally_layout.hpp.
#include <array>
#include <cstddef>

#include "optics/optics.hpp"
#include "optics/tally_layout.hpp"

namespace facetgrade::optics {

using namespace facetgrade::tally;

namespace {

// elevationWeights, inlined where it is called with constant ramps (the
// hard edges: ramps of 0), so that the tests that cannot differ fold away.
inline ElevationWeights weightsFor(double a, double r45, double r70, double r75) {
    // Every weight is set below (the last six to 0) rather than the whole
    // record cleared first.
    ElevationWeights e;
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
    for (int k = 10; k < 16; ++k) w[k] = 0;
    return e;
}

}  // namespace

ElevationWeights elevationWeights(double a, double r45, double r70, double r75) {
    return weightsFor(a, r45, r70, r75);
}

namespace {

constexpr std::uint32_t kBlack = 0x000000;  // missed the stone
constexpr std::uint32_t kWhite = 0xFFFFFF;  // lost
constexpr std::uint32_t kGreen = 0x00FF00;  // returned at 45 degrees or lower
constexpr std::uint32_t kBlue = 0x0000FF;   // returned at 45 .. 75
constexpr std::uint32_t kRed = 0xFF0000;    // returned above 75

constexpr std::array<bool, kTallyCells> countCells() {
    std::array<bool, kTallyCells> out{};
    for (int k = 0; k < kTallyCells; ++k) out[static_cast<std::size_t>(k)] = holdsCounts(k);
    return out;
}
constexpr std::array<bool, kTallyCells> kHoldsCounts = countCells();

// The tallies and the image cell that one pixel adds to, and which of the
// cells it adds to (holdsCounts: the counts, the sums of fractions or all).
template <TallyPart Part>
struct PixelTallies {
    ObservationTally& entry;
    ObservationTally& ring;
    std::uint32_t& colour;
    static constexpr bool kCounts = Part != TallyPart::Fractions;
    static constexpr bool kFractions = Part != TallyPart::Counts;

    static void add(ObservationTally& t, int index, double value) {
        if constexpr (Part == TallyPart::All) t.cells[index] += value;
        else if (kHoldsCounts[static_cast<std::size_t>(index)] == kCounts) t.cells[index] += value;
    }
    // Whether a cell holds counts depends on its band and variant alone, so
    // that where those are constants the test drops out.
    static void add(ObservationTally& t, int band, int variant, int slot, double value) {
        if constexpr (Part == TallyPart::All) t.cells[cellIndex(band, variant, slot)] += value;
        else if (holdsCounts(cellIndex(band, variant, 0)) == kCounts) t.cells[cellIndex(band, variant, slot)] += value;
    }
};

// A returned ray's weights: band weights with the hard and the soft edges,
// and where it entered.
struct Returned {
    const PixelResult& r;
    const double* H;  // hard edges
    const double* S;  // soft edges
    int E;            // entry slot
    int R;            // ring slot
};

// The failed probes count in every variant.
template <class T>
void tallyFailedProbes(T& t, const Returned& p) {
    const double a = p.r.exitElevation;
    if (!p.r.exitShiftOk) {
        for (int m = 0; m < kVariants; ++m) {
            t.add(t.entry, shiftFailedIndex(m, p.E), 1);
            if (a >= 42 && a < 78) t.add(t.ring, shiftFailedIndex(m, p.R), 1);
        }
    }
    if (!p.r.reverseOk) {
        for (int m = 0; m < kVariants; ++m) {
            t.add(t.entry, reverseFailedIndex(m, p.E), 1);
            t.add(t.ring, reverseFailedIndex(m, p.R), 1);
        }
    }
}

// The mid band: the ring tallies count hard-edged mid light only in the
// ring whose exit shift was measured, soft-edged mid light for the whole
// stone and, with a shift, in its ring.
template <class T>
void tallyMidBand(T& t, const Returned& p) {
    const bool shiftOk = p.r.exitShiftOk;
    for (int j = 0; j < kHardVariants; ++j) {
        t.add(t.entry, kBandMid, j, p.E, p.H[0]);
        if (shiftOk) t.add(t.ring, kBandMid, j, p.R, p.H[0]);
    }
    for (int j = kHardVariants; j < kVariants; ++j) {
        t.add(t.entry, kBandMid, j, p.E, p.S[0]);
        t.add(t.ring, kBandMid, j, kRingWhole, p.S[0]);
        if (shiftOk && p.R > 0) t.add(t.ring, kBandMid, j, p.R, p.S[0]);
    }
}

// The low, high and steep bands (hard or soft by variant) and the 5-degree
// bins (hard edges in every variant).
template <class T>
void tallyOtherBands(T& t, const Returned& p) {
    for (int f = kBandLow; f <= kBandSteep; ++f) {
        for (int j = 0; j < kVariants; ++j) {
            const double value = j < kHardVariants ? p.H[f - 1] : p.S[f - 1];
            t.add(t.entry, f, j, p.E, value);
            t.add(t.ring, f, j, p.R, value);
        }
    }
    // A bin's weight is 1 or 0, and adding 0 leaves a cell as it is (no
    // cell is ever -0: they start at +0, and a sum is -0 only when both
    // terms are), so only the ray's own bin is added to.
    for (int f = kBandFirstBin; f < kBandFirstBin + kElevationBins; ++f) {
        if (p.H[f - 1] == 0) continue;
        for (int j = 0; j < kVariants; ++j) {
            t.add(t.entry, f, j, p.E, p.H[f - 1]);
            t.add(t.ring, f, j, p.R, p.H[f - 1]);
        }
    }
}

// The exit shift (ring tallies, inside the rings) and the spread of the
// reverse path (entry tallies), where the probes measured them.
template <class T>
void tallyShiftAndSpread(T& t, const Returned& p) {
    const double X = p.r.exitShift;
    const double D = p.r.spread;
    const double* H = p.H;
    const double* S = p.S;
    const int E = p.E, R = p.R;
    if (p.r.exitShiftOk && R > 0) {
        t.add(t.ring, kBandShiftOrSpread, 0, R, X * H[0]);
        t.add(t.ring, kBandShiftOrSpread, 1, R, X);
        t.add(t.ring, kBandShiftOrSpread, 2, R, X * S[0]);
        t.add(t.ring, kBandShiftOrSpread, 3, R, X);
    }
    if (p.r.reverseOk) {
        const double a = p.r.exitElevation;
        const double h = (a >= 45 && a < 75) ? 1 : 0;
        t.add(t.entry, kBandShiftOrSpread, 0, E, H[0] * D);
        t.add(t.entry, kBandShiftOrSpread, 2, E, S[0] * D);
        for (int b = 0; b < kSpreadBands; ++b) {
            const double cb = p.r.spreadBand == b ? 1 : 0;
            t.add(t.entry, kBandFirstSpreadCount + b, 0, E, cb * h);
            t.add(t.entry, kBandFirstSpreadCount + b, 2, E, cb * S[0]);
            t.add(t.entry, kBandFirstSpreadSum + b, 0, E, cb * h * D);
            t.add(t.entry, kBandFirstSpreadSum + b, 2, E, cb * S[0] * D);
        }
    }
}

template <class T>
void tallyReturned(T& t, const double (&bandRamps)[3], const PixelResult& r) {
    const double a = r.exitElevation;
    const ElevationWeights hard = weightsFor(a, 0, 0, 0);
    // The soft-edged weights go only into sums of fractions (the counts
    // alone read zeros that they leave aside).
    static constexpr ElevationWeights kNoWeights{};
    ElevationWeights soft;
    if constexpr (T::kFractions) soft = elevationWeights(a, bandRamps[0], bandRamps[1], bandRamps[2]);
    const Returned p{r, hard.w, T::kFractions ? soft.w : kNoWeights.w, r.entryRegion, r.ring};
    tallyFailedProbes(t, p);
    tallyMidBand(t, p);
    tallyOtherBands(t, p);
    tallyShiftAndSpread(t, p);
    if (a <= 45) t.colour = kGreen;
    else if (a <= 75) t.colour = kBlue;
    else t.colour = kRed;
}

// A ray that entered but did not come back out through the crown.
template <class T>
void tallyLost(T& t, const PixelResult& r) {
    for (int j = 0; j < kVariants; ++j) {
        t.add(t.entry, kBandLost, j, r.entryRegion, 1);
        t.add(t.ring, kBandLost, j, kRingWhole, 1);
    }
    t.colour = kWhite;
}

}  // namespace

void tallyPixel(ViewTrace& view, const double (&bandRamps)[3], const PixelResult& r) {
    tallyPixel(view.entry, view.ring, view.image.data(), bandRamps, r, TallyPart::All);
}

namespace {

template <TallyPart Part>
void tallyPart(ObservationTally& entry, ObservationTally& ring, std::uint32_t* image, const double (&bandRamps)[3],
               const PixelResult& r) {
    // The spiral stays inside the grid; a pixel outside it (or a part that
    // leaves the colours alone) colours a scratch value.
    std::uint32_t scratch = 0;
    const bool inGrid = r.pixelI >= 0 && r.pixelI < kGridSize && r.pixelJ >= 0 && r.pixelJ < kGridSize;
    using T = PixelTallies<Part>;
    T t{entry, ring, inGrid && T::kCounts && image ? image[static_cast<std::size_t>(r.pixelI * kGridSize + r.pixelJ)] : scratch};
    if (r.missed) {
        if constexpr (T::kCounts) {
            ++t.entry.missCount;
            ++t.ring.missCount;
        }
        t.colour = kBlack;
    } else if (r.rayClass != kRayReturned) {
        tallyLost(t, r);
    } else {
        tallyReturned(t, bandRamps, r);
    }
}

}  // namespace

void tallyPixel(ObservationTally& entry, ObservationTally& ring, std::uint32_t* image, const double (&bandRamps)[3],
                const PixelResult& r, TallyPart part) {
    switch (part) {
        case TallyPart::All: tallyPart<TallyPart::All>(entry, ring, image, bandRamps, r); break;
        case TallyPart::Counts: tallyPart<TallyPart::Counts>(entry, ring, image, bandRamps, r); break;
        case TallyPart::Fractions: tallyPart<TallyPart::Fractions>(entry, ring, image, bandRamps, r); break;
    }
}

void addCounts(ObservationTally& into, const ObservationTally& counts) {
    for (int k = 0; k < kTallyCells; ++k)
        if (kHoldsCounts[static_cast<std::size_t>(k)]) into.cells[k] += counts.cells[k];
    into.missCount += counts.missCount;
}

}  // namespace facetgrade::optics
