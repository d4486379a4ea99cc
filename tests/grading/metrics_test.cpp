// The metric tables (ring and entry), the merging of the tilted views and
// the two rounded metric vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "grading/grading.hpp"

namespace {

using facetgrade::LightMetrics;
using facetgrade::ObservationTally;
namespace grading = facetgrade::grading;
using grading::MetricTable;

// Flat index of family f, variant j, sub-cell s, at 16 cells per family and 4 per variant. Nothing
// bounds s, so s = 4 names sub-cell 0 of the next variant: c(t, 3, 2, 4) is cell 48 + 8 + 4 = 60,
// the same as c(t, 3, 3, 0).
double& c(ObservationTally& t, int f, int j, int s) { return t.cells[16 * f + 4 * j + s]; }

// The tests write raw counts into the tallies, or values straight into the table, run one grading
// step and read the cells back. Both start zeroed, so cells a test leaves alone count as empty;
// the merge tests rely on this for the shares they never set.
struct Tables : ::testing::Test {
    ObservationTally tallies[6] = {};
    std::unique_ptr<MetricTable> table = std::make_unique<MetricTable>();
    void SetUp() override {
        for (ObservationTally& t : tallies) {
            // P, the number of stone pixels, is rayTotal - missCount. With P = 100 a count reads
            // directly as its percentage; a test that needs another P lowers or raises missCount
            // itself.
            t.rayTotal = 40000;
            t.missCount = 39900;  // P = 100
        }
    }
    double cell(int block, int row, int variant, int column) const {
        return table->cell[block][row][variant][column];
    }
};

// ---- ring table ----

TEST_F(Tables, RingSharesUseStonePixelsAndMidShareUsesQ) {
    // P and Q differ here so that the divisor shows in the result. Row 8 column 1 takes Q: 15 *
    // 100 / 75 = 20, where P would give 18.75. Column 0 of the same row takes P: 40 * 100 / 80 =
    // 50.
    ObservationTally& t = tallies[0];
    t.missCount = 39920;  // P = 80
    t.cells[481] = 3;
    t.cells[482] = 2;  // F = 5, Q = 75
    c(t, 1, 2, 0) = 40;
    c(t, 1, 2, 1) = 15;
    c(t, 3, 2, 1) = 8;
    c(t, 3, 2, 2) = 4;
    c(t, 3, 2, 4) = 2;  // column 4: sub-cell 0 of variant 3
    c(t, 2, 0, 3) = 6;
    c(t, 0, 0, 0) = 16;
    grading::clearMetricTable(*table, 0, 11, 4, 5);
    grading::fillRingTable(tallies, *table, 0);
    EXPECT_EQ(cell(0, 8, 2, 1), 15 * 100.0 / 75);
    EXPECT_EQ(cell(0, 8, 2, 0), 40 * 100.0 / 80);
    EXPECT_EQ(cell(0, 6, 2, 1), 8 * 100.0 / 80);
    EXPECT_EQ(cell(0, 6, 2, 4), 2 * 100.0 / 80);
    // Column 0 of this row is the sum of columns 1 to 4, here 10 + 5 + 0 + 2.5 = 17.5, so it
    // includes the count borrowed from variant 3.
    EXPECT_EQ(cell(0, 6, 2, 0), ((8 * 100.0 / 80 + 4 * 100.0 / 80) + 0.0) + 2 * 100.0 / 80);
    EXPECT_EQ(cell(0, 9, 0, 3), 6 * 100.0 / 80);
    EXPECT_EQ(cell(0, 9, 0, 0), 6 * 100.0 / 80);
    // Row 10 takes its column 0 straight from sub-cell 0 of family 0, unlike row 9 above, whose
    // column 0 sums the later columns.
    EXPECT_EQ(cell(0, 10, 0, 0), 16 * 100.0 / 80);
    EXPECT_EQ(cell(0, 10, 0, 1), 0.0);
}

TEST_F(Tables, RingColumnFourOfTheLastVariantReadsTheNextFamily) {
    ObservationTally& t = tallies[0];
    // One count seen from two rows: 16 * 3 + 4 * 3 + 4 = 64 is also 16 * 4, the first cell of
    // family 4. It must show up as column 4 of row 6.
    c(t, 4, 0, 0) = 30;  // cell 64 = family 3, variant 3, sub-cell 4
    grading::clearMetricTable(*table, 0, 11, 4, 5);
    grading::fillRingTable(tallies, *table, 0);
    EXPECT_EQ(cell(0, 6, 3, 4), 30.0);
    EXPECT_EQ(cell(0, 7, 0, 0), 0.0);  // the steep column 0 is a sum of columns 1 ... 4
}

TEST_F(Tables, NoExitShiftFailuresMeansQEqualsP) {
    ObservationTally& t = tallies[0];
    // Equal counts in sub-cells 0 and 1 give equal shares only while both divisors agree, so a Q
    // other than P = 100 would split the two results.
    c(t, 1, 0, 1) = 20;
    c(t, 1, 0, 0) = 20;
    grading::clearMetricTable(*table, 0, 11, 4, 5);
    grading::fillRingTable(tallies, *table, 0);
    EXPECT_EQ(cell(0, 8, 0, 1), 20.0);
    EXPECT_EQ(cell(0, 8, 0, 0), 20.0);
}

TEST_F(Tables, ExitShiftFailuresTruncateAfterEachAddition) {
    ObservationTally& t = tallies[0];
    // The running sum goes back to an integer after each step, so 0 + 0.75 becomes 0 four times
    // over and Q stays 100. Adding first and truncating last would give F = 3 and 20 * 100 / 97 =
    // 20.62.
    for (int k = 480; k <= 483; ++k) t.cells[k] = 0.75;  // F = 0, not 3
    t.cells[484] = 7;                                     // not counted
    c(t, 1, 0, 1) = 20;
    grading::clearMetricTable(*table, 0, 11, 4, 5);
    grading::fillRingTable(tallies, *table, 0);
    EXPECT_EQ(cell(0, 8, 0, 1), 20.0);
}

TEST_F(Tables, RingExitShiftMeanPerVariantAndUnguarded) {
    ObservationTally& t = tallies[0];
    // Row 5 divides family 11 by the counts of families 1, 2 and 3 in the same variant and
    // sub-cell: 6 / 4 = 1.5, then 6 / (1 + 1 + 1) = 2. With no counts below, 5 / 0 gives infinity
    // and 0 / 0 gives NaN, and both stay in the table.
    c(t, 11, 0, 1) = 6;
    c(t, 1, 0, 1) = 4;
    c(t, 11, 1, 1) = 6;
    c(t, 1, 1, 1) = 1;
    c(t, 2, 1, 1) = 1;
    c(t, 3, 1, 1) = 1;
    c(t, 11, 2, 2) = 5;  // nothing in the mid band of ring 2
    grading::clearMetricTable(*table, 0, 11, 4, 5);
    grading::fillRingTable(tallies, *table, 0);
    EXPECT_EQ(cell(0, 5, 0, 1), 1.5);
    EXPECT_EQ(cell(0, 5, 1, 1), 2.0);
    EXPECT_TRUE(std::isinf(cell(0, 5, 2, 2)));
    EXPECT_TRUE(std::isnan(cell(0, 5, 2, 3)));
}

// ---- entry table ----

TEST_F(Tables, EntryBandSpreadIsGuardedAgainstEmptyBands) {
    // Family 13 supplies the share in row 2 and family 17 the spread: 30 / 10 = 3 in row 3, and 30
    // itself as a share in row 8.
    ObservationTally& t = tallies[0];
    c(t, 13, 0, 2) = 10;
    c(t, 17, 0, 2) = 30;
    grading::clearMetricTable(*table, 0, 15, 4, 3);
    grading::fillEntryTable(tallies, *table, 0);
    EXPECT_EQ(cell(0, 2, 0, 2), 10.0);
    EXPECT_EQ(cell(0, 3, 0, 2), 3.0);
    EXPECT_EQ(cell(0, 3, 0, 1), 0.0);  // empty band: 0, not 0/0
    EXPECT_EQ(cell(0, 2, 0, 0), 10.0);
    EXPECT_EQ(cell(0, 3, 0, 0), 3.0);
    EXPECT_EQ(cell(0, 5, 0, 0), 0.0);
    EXPECT_EQ(cell(0, 8, 0, 2), 30.0);
    EXPECT_EQ(cell(0, 8, 0, 0), 30.0);
    EXPECT_EQ(cell(0, 8, 0, 1), 0.0);
}

TEST_F(Tables, EntryColumnZeroAddsTheEntryRegions) {
    ObservationTally& t = tallies[0];
    // Halving P makes each count worth 2 %, so a share that missed the scaling stands out. The
    // spreads in row 5 are unaffected, as P cancels: 20 / 5 = 4.
    t.missCount = 39950;  // P = 50
    c(t, 3, 2, 1) = 5;
    c(t, 3, 2, 2) = 10;
    c(t, 0, 2, 1) = 1;
    c(t, 0, 2, 2) = 4;
    c(t, 14, 2, 1) = 5;
    c(t, 18, 2, 1) = 20;
    c(t, 14, 2, 2) = 15;
    c(t, 18, 2, 2) = 80;
    grading::clearMetricTable(*table, 0, 15, 4, 3);
    grading::fillEntryTable(tallies, *table, 0);
    EXPECT_EQ(cell(0, 10, 2, 1), 10.0);
    EXPECT_EQ(cell(0, 10, 2, 2), 20.0);
    EXPECT_EQ(cell(0, 10, 2, 0), 30.0);
    EXPECT_EQ(cell(0, 14, 2, 0), 10.0);
    EXPECT_EQ(cell(0, 5, 2, 1), 4.0);
    EXPECT_EQ(cell(0, 5, 2, 2), 80.0 / 15);
    EXPECT_EQ(cell(0, 4, 2, 0), 40.0);
    // (100 / P) * (20 + 80) / 40 = 5: the mean spread of the band over both regions
    EXPECT_EQ(cell(0, 5, 2, 0), (100.0 / 50) * 100 / 40);
}

// ---- merging ----

TEST_F(Tables, MergeOfOneTiltedViewKeepsTheBlock) {
    // One view means a factor of exactly 1, so the comparison is exact even for values such as 1/3
    // that have no finite binary form. Block 1 is both the first input and the place of the
    // result.
    for (int k = 0; k < 5; ++k) table->cell[1][6][2][k] = 1.0 / (k + 3);
    table->cell[0][6][2][0] = 9;
    const MetricTable before = *table;
    grading::mergeTiltedViews(*table, 1, 11, 4, 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(cell(1, 6, 2, k), before.cell[1][6][2][k]);
    EXPECT_EQ(cell(0, 6, 2, 0), 9.0);
}

TEST_F(Tables, MergeSumsInViewOrderThenMultipliesByTheReciprocal) {
    // ((1e16 + 1) + 1) + 1 keeps 1e16; adding the ones first does not.
    ASSERT_NE(((1e16 + 1) + 1) + 1, ((1.0 + 1) + 1) + 1e16);
    // Doubles near 1e16 lie 2 apart, so adding a single 1 rounds back to 1e16, while adding 3 at
    // once reaches 1e16 + 4. The exact comparison therefore fixes the order of addition: block 1
    // first, then 2, 3 and 4.
    table->cell[1][6][0][1] = 1e16;
    for (int b = 2; b <= 4; ++b) table->cell[b][6][0][1] = 1;
    table->cell[0][6][0][1] = 7;
    grading::mergeTiltedViews(*table, 4, 11, 4, 5);
    EXPECT_EQ(cell(1, 6, 0, 1), 1e16 * 0.25);
    EXPECT_EQ(cell(0, 6, 0, 1), 7.0);
    // Three views: times 1/3, which for 5 differs from 5/3.
    table->cell[1][7][0][1] = 1;
    table->cell[2][7][0][1] = 2;
    table->cell[3][7][0][1] = 2;
    // This call goes over all 11 rows again and changes row 6 too, which is why the second case
    // has its own row and row 6 is checked before it.
    grading::mergeTiltedViews(*table, 3, 11, 4, 5);
    ASSERT_NE(5 * (1.0 / 3), 5.0 / 3);
    EXPECT_EQ(cell(1, 7, 0, 1), 5 * (1.0 / 3));
}

TEST_F(Tables, WeightedMergeAveragesSpreadByShare) {
    // bandSpread in rows 3, 5, 7 is weighted by the share in the row above.
    table->cell[1][2][0][1] = 10;
    // The spread is averaged by pixels: (10 * 3 + 30 * 5) / (10 + 30) = 4.5, where the plain mean
    // of 3 and 5 would be 4.
    table->cell[1][3][0][1] = 3;
    table->cell[2][2][0][1] = 30;
    table->cell[2][3][0][1] = 5;
    // A merged share of 0 leaves nothing to divide by; the result is 0 and the spread of 4 is
    // dropped.
    table->cell[1][3][0][2] = 4;  // share 0 in both views
    table->cell[1][8][0][1] = 7;
    table->cell[2][8][0][1] = 9;
    grading::mergeTiltedViewsWeighted(*table, 2, 15, 4, 3);
    EXPECT_EQ(cell(1, 2, 0, 1), 20.0);
    EXPECT_EQ(cell(1, 3, 0, 1), (30.0 + 150.0) * 0.5 / 20);
    EXPECT_EQ(cell(1, 3, 0, 2), 0.0);
    EXPECT_EQ(cell(1, 8, 0, 1), 8.0);  // plain mean, not recomputed
}

TEST_F(Tables, WeightedMergeOfOneViewKeepsTheSpread) {
    table->cell[1][4][2][0] = 12.5;
    table->cell[1][5][2][0] = 3.7;
    table->cell[1][7][2][1] = 2.0;  // share 0
    grading::mergeTiltedViewsWeighted(*table, 1, 15, 4, 3);
    // Multiplying by the share and dividing by it again may change the last bits, hence the
    // comparison within a few units in the last place.
    EXPECT_DOUBLE_EQ(cell(1, 5, 2, 0), 3.7);
    EXPECT_EQ(cell(1, 7, 2, 1), 0.0);
}

TEST_F(Tables, ClearTouchesOnlyTheExtentsAndBlocksUpToN) {
    // The last argument but three, n, is inclusive: n = 1 clears blocks 0 and 1. The 1 at
    // [1][10][3][4] sits in the far corner of the 11 x 4 x 5 extent, so a loop that stops one
    // short leaves it behind.
    table->cell[0][0][0][0] = 1;
    table->cell[1][10][3][4] = 1;
    table->cell[1][11][0][0] = 2;  // row beyond the extent
    table->cell[2][0][0][0] = 3;   // block beyond n
    grading::clearMetricTable(*table, 1, 11, 4, 5);
    EXPECT_EQ(cell(0, 0, 0, 0), 0.0);
    EXPECT_EQ(cell(1, 10, 3, 4), 0.0);
    EXPECT_EQ(cell(1, 11, 0, 0), 2.0);
    EXPECT_EQ(cell(2, 0, 0, 0), 3.0);
    EXPECT_EQ(table->rows, 11);
    EXPECT_EQ(table->variants, 4);
    EXPECT_EQ(table->columns, 5);
}

// ---- light metrics ----

TEST(RingMetrics, RoundingAndPositions) {
    auto t = std::make_unique<MetricTable>();
    // Every value read: distinct per block and variant; the unread variants
    // 1 and 3 and the blocks above 1 hold NaN.
    for (int b = 0; b < 6; ++b)
        for (int r = 0; r < 25; ++r)
            for (int v = 0; v < 5; ++v)
                for (int k = 0; k < 6; ++k) t->cell[b][r][v][k] = NAN;
    // Shares are base + q, where q is the metric's position, so a swapped pair shows up as a wrong
    // number. The row 5 values are multiples of the divisors 5.55, 3.46 and 5.21 and should come
    // out as 1, 2 and 3.
    auto fill = [&](int b, int v, double base) {
        t->cell[b][5][v][1] = 5.55;
        t->cell[b][5][v][2] = 3.46 * 2;
        t->cell[b][5][v][3] = 5.21 * 3;
        t->cell[b][8][v][1] = base + 1;
        t->cell[b][8][v][2] = base + 3;
        t->cell[b][8][v][3] = base + 5;
        t->cell[b][6][v][0] = base + 6;
        t->cell[b][7][v][0] = base + 7;
        t->cell[b][8][v][0] = base + 8;
        t->cell[b][9][v][0] = base + 9;
        t->cell[b][10][v][0] = base + 10;
    };
    fill(0, 0, 100);
    fill(0, 2, 200);
    fill(1, 0, 300);
    fill(1, 2, 400);
    const LightMetrics m = grading::computeRingMetrics(*t);
    const double bases[2][2] = {{100, 200}, {300, 400}};
    for (int b = 0; b < 2; ++b)
        for (int v = 0; v < 2; ++v) {
            SCOPED_TRACE(testing::Message() << "block " << b << " variant " << v);
            // Each block has 11 quantities of 2 values, 22 in all, and v = 1 stands for table
            // variant 2. Block 1, q = 3, v = 1 is m[29], expected to be 403.
            auto at = [&](int q) { return m[static_cast<std::size_t>(22 * b + 2 * q + v)]; };
            EXPECT_EQ(at(0), 1.0);  // 5.55 / 5.55f is just below 1
            EXPECT_EQ(at(2), 2.0);
            EXPECT_EQ(at(4), 3.0);
            for (int q : {1, 3, 5, 6, 7, 8, 9, 10}) EXPECT_EQ(at(q), bases[b][v] + q) << q;
        }
}

TEST(RingMetrics, FourDecimals) {
    auto t = std::make_unique<MetricTable>();
    // The pair lies on either side of a rounding boundary at the fourth decimal, and 0.00005
    // checks that a half goes up.
    t->cell[0][8][2][1] = 2.00006;
    t->cell[0][8][2][2] = 2.00004;
    t->cell[1][6][2][0] = 0.00005;
    const LightMetrics m = grading::computeRingMetrics(*t);
    EXPECT_EQ(m[3], 2.0001);
    EXPECT_EQ(m[7], 2.0);
    EXPECT_EQ(m[22 + 13], 0.0001);
}

TEST(EntryMetrics, TableRegionSharesAndPositions) {
    auto t = std::make_unique<MetricTable>();
    // Block 0, variant j = 2: region 1 holds 40 % of the pixels.
    auto& v = t->cell[0];
    // S, the share of region 1, is the sum of rows 10, 12, 13 and 14: 10 + 20 + 5 + 5 = 40. Row 11
    // is left out of it. Region 2 gets the remaining 100 - 40 = 60 as its divisor.
    v[12][2][1] = 20;
    v[10][2][1] = 10;
    v[13][2][1] = 5;
    v[14][2][1] = 5;
    v[11][2][1] = 6;
    v[10][2][2] = 12;
    v[11][2][2] = 3;
    v[8][2][0] = 42.00004;
    for (int r = 10; r <= 14; ++r) v[r][2][0] = r;
    const LightMetrics m = grading::computeEntryMetrics(*t);
    auto at = [&](int q) { return m[static_cast<std::size_t>(2 * q + 1)]; };
    EXPECT_EQ(at(0), 42.0);
    EXPECT_EQ(at(1), 25.0);   // 10 * 100 / 40
    EXPECT_EQ(at(2), 15.0);   // 6 * 100 / 40
    EXPECT_EQ(at(3), 20.0);   // 12 * 100 / 60
    EXPECT_EQ(at(4), 5.0);    // 3 * 100 / 60
    EXPECT_EQ(at(10), 12.5);  // 5 * 100 / 40
    for (int q = 5; q <= 9; ++q) EXPECT_EQ(at(q), q + 5.0) << q;
    // No pixel entering the table facet (S = 0): the ratios are not numbers.
    EXPECT_TRUE(std::isnan(m[2 * 1 + 0]));
    // Block 1 was never filled, so its last quantity is 0 / 0 too; the NaN has to survive the
    // rounding to four decimals.
    EXPECT_TRUE(std::isnan(m[22 + 2 * 10 + 1]));
}

}  // namespace
