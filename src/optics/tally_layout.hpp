// The layout of an ObservationTally's 505 cells, written by the tracer
// (optics/tally.cpp) and read by the metric tables (grading/).
//
// Cells 0 .. 319 form a table of 20 bands x 4 variants x 4 slots:
//   cell(band, variant, slot) = 16 * band + 4 * variant + slot.
// A variant is a way of weighting the exit elevation: variants 0 and 1 use
// the hard band edges, 2 and 3 the edges softened by the band ramps; the
// grading reads variants 0 and 2.  A slot is where the light entered: in the
// entry tallies the table (1) or the rest of the crown (2); in the ring
// tallies the ring of the outline (1 .. 3), slot 0 being what lies outside
// the rings and, for the lost band and the soft mid band, the whole stone.
// The metric tables read slot 4 as well, which is slot 0 of the next
// variant: the index is the formula, not a bounded lookup.
//
// Cells 464 .. 479 count failed reverse-path probes and cells 480 .. 499
// failed exit-shift probes, four copies (one per variant) of each slot.
// Cells 320 .. 463 and 500 .. 504 stay 0.
#pragma once

#include "facetgrade/types.hpp"

namespace facetgrade::tally {

// Bands of the cell table.
enum Band : int {
    kBandLost = 0,    // rays that do not come back out through the crown
    kBandMid = 1,     // exit elevation 45 .. 75 degrees
    kBandLow = 2,     // below 45
    kBandHigh = 3,    // above 75
    kBandSteep = 4,   // above 70
    kBandFirstBin = 5,          // 5 .. 10: 5-degree bins from 45 up to 75
    kBandShiftOrSpread = 11,    // ring: exit shift sums; entry: spread sums
    kBandFirstSpreadCount = 12, // 12 .. 15: returned rays by spread band
    kBandFirstSpreadSum = 16,   // 16 .. 19: spread sums by spread band
};
inline constexpr int kElevationBins = 6;
inline constexpr int kSpreadBands = 4;

inline constexpr int kVariants = 4;
inline constexpr int kHardVariants = 2;  // variants 0 and 1; 2 and 3 are soft
inline constexpr int kSlots = 4;

// Entry slots: where on the crown the ray entered.
inline constexpr int kEntryTable = 1;
inline constexpr int kEntryCrown = 2;
// Ring slot 0: outside the three rings, or the whole stone.
inline constexpr int kRingWhole = 0;

constexpr int cellIndex(int band, int variant, int slot) { return 16 * band + 4 * variant + slot; }

// Failed probes: reverse path (stride 4) and exit shift (stride 5).
inline constexpr int kReverseFailedBase = 464;
inline constexpr int kShiftFailedBase = 480;
constexpr int reverseFailedIndex(int variant, int slot) { return kReverseFailedBase + 4 * variant + slot; }
constexpr int shiftFailedIndex(int variant, int slot) { return kShiftFailedBase + 5 * variant + slot; }

static_assert(cellIndex(kBandFirstSpreadSum + kSpreadBands - 1, kVariants - 1, kSlots - 1) < kReverseFailedBase);
static_assert(reverseFailedIndex(kVariants - 1, kSlots - 1) < kShiftFailedBase);
static_assert(shiftFailedIndex(kVariants - 1, kSlots - 1) < kTallyCells);

// Whether a cell only ever receives whole numbers: counts of rays, hard-
// edged band weights (0 or 1), failed probes.  Such a cell's sum is exact
// in any order (at most one per ray, far below 2^53); the other cells sum
// fractions and are added in the order of the spiral.  Cells that are never
// written count as whole.
constexpr bool holdsCounts(int index) {
    if (index >= 16 * 20) return true;  // failed probes, and the cells left at 0
    const int band = index / 16;
    const int variant = (index / 4) % 4;
    if (band == kBandLost) return true;
    if (band >= kBandFirstBin && band < kBandFirstBin + kElevationBins) return true;
    if (band == kBandShiftOrSpread || band >= kBandFirstSpreadSum) return false;
    return variant < kHardVariants;  // mid, low, high, steep; spread-band counts
}

inline double& cell(ObservationTally& t, int band, int variant, int slot) {
    return t.cells[cellIndex(band, variant, slot)];
}
inline double cell(const ObservationTally& t, int band, int variant, int slot) {
    return t.cells[cellIndex(band, variant, slot)];
}

}  // namespace facetgrade::tally
