// The observation tallies: elevation weights, the cells one pixel adds to,
// the pixel colours, and the bookkeeping of whole traced views.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "facetgrade/grader.hpp"
#include "optics/optics.hpp"
#include "optics/tally_layout.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::ObservationTally;
using facetgrade::testing::triangle;
using facetgrade::testing::vec;
namespace optics = facetgrade::optics;

// ---- elevationWeights ----

TEST(ElevationWeights, HardAndSoftBandEdges) {
    // Each ramp is a half width around its edge: a weight rises linearly from edge - r to edge +
    // r. At a = 44 with r45 = 3 the ramp runs from 42 to 48, so the mid weight is (44 - 42) / 6
    // and the low weight is the rest. A ramp of 0 makes a hard edge, and the edge itself then
    // belongs to the upper band: 45 is mid, 75 is high.
    struct Case {
        double a, r45, r70, r75;
        // Order: mid, low, high, steep, then six bands of five degrees starting at 45 to 70. Those
        // six ignore the ramps: at 44 the mid weight is already a third while w[4] is 0, and from
        // 75 on all six are 0.
        double w[10];  // w[10..15] are always 0
    };
    // The comparison below is exact, so the complement is spelled 1 - third in the table; 4.0 / 6
    // could differ from it in the last bit.
    const double third = 2.0 / 6;
    const Case cases[] = {
        // a   ramps      mid        low        high       steep  45 50 55 60 65 70
        {20, 3, 3, 3, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {42, 3, 3, 3, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {44, 0, 0, 0, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {44, 3, 3, 3, {third, 1 - third, 0, 0, 0, 0, 0, 0, 0, 0}},
        {45, 0, 0, 0, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {45, 3, 3, 3, {0.5, 0.5, 0, 0, 1, 0, 0, 0, 0, 0}},
        {48, 3, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {60, 3, 3, 3, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {70, 0, 0, 0, {1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
        {70, 3, 3, 3, {1, 0, 0, 0.5, 0, 0, 0, 0, 0, 1}},
        {75, 0, 0, 0, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
        {75, 3, 3, 3, {0.5, 0, 0.5, 1, 0, 0, 0, 0, 0, 0}},
        {76, 3, 3, 3, {third, 0, 1 - third, 1, 0, 0, 0, 0, 0, 0}},
        {80, 3, 3, 3, {0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
        // each ramp acts on its own edge
        {45.5, 1, 2, 4, {0.75, 0.25, 0, 0, 1, 0, 0, 0, 0, 0}},
        {69, 1, 2, 4, {1, 0, 0, 0.25, 0, 0, 0, 0, 1, 0}},
        {72, 1, 2, 4, {0.875, 0, 1 - 0.875, 1, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << " ramps " << c.r45 << "/" << c.r70 << "/" << c.r75);
        // For the row at 72 with r75 = 4, the ramp spans 71 to 79: high gets (72 - 71) / 8 = 0.125
        // and mid keeps 0.875, while r45 and r70 have no effect there.
        const optics::ElevationWeights w = optics::elevationWeights(c.a, c.r45, c.r70, c.r75);
        for (int k = 0; k < 10; ++k) EXPECT_EQ(w.w[k], c.w[k]) << "w[" << k << "]";
        for (int k = 10; k < 16; ++k) EXPECT_EQ(w.w[k], 0.0) << "w[" << k << "]";
    }
}

// ---- tallyPixel ----

std::map<int, double> nonZeroCells(const ObservationTally& t) {
    // Comparing the whole map, not chosen cells, makes a test fail on a stray addition as well as
    // on an absent one.
    std::map<int, double> out;
    for (int k = 0; k < facetgrade::kTallyCells; ++k)
        if (t.cells[k] != 0) out[k] = t.cells[k];
    return out;
}

std::map<int, double> ones(std::initializer_list<int> cells) {
    std::map<int, double> out;
    for (int c : cells) out[c] = 1.0;
    return out;
}

// The three views share nothing but the ramps, so a test can tally into one and check that the
// others stay empty. The tallies accumulate over calls within a test; a test that needs a fresh
// start must reset them itself.
struct TallyFixture : ::testing::Test {
    std::vector<optics::ViewTrace> views = std::vector<optics::ViewTrace>(3);
    double ramps[3] = {3.0, 3.0, 3.0};
    void tally(std::uint32_t view, const optics::PixelResult& r) { optics::tallyPixel(views[view], ramps, r); }
    // A ray that came back out (class 0), always at pixel (3, 7). The two flags stand for the
    // probes; exitShift, spread and spreadBand keep their defaults unless the test sets them.
    optics::PixelResult returned(double a, int entryRegion, int ring, bool shiftOk, bool reverseOk) {
        optics::PixelResult r;
        r.rayClass = 0;
        r.exitElevation = a;
        r.entryRegion = entryRegion;
        r.ring = ring;
        r.exitShiftOk = shiftOk;
        r.reverseOk = reverseOk;
        r.pixelI = 3;
        r.pixelJ = 7;
        return r;
    }
    // Row and column differ on purpose: (3, 7) is element 607, while swapped indices would write
    // element 1403.
    std::uint32_t pixel(std::uint32_t view = 0) const { return views[view].image[3 * 200 + 7]; }
};

TEST_F(TallyFixture, ReturnedRayWithBothProbes) {
    // 60 degrees lies clear of every ramp, so the mid weight and the 60 band are exactly 1 and the
    // hard and soft variants agree.
    optics::PixelResult r = returned(60, 1, 2, true, true);
    r.exitShift = 0.7;
    r.spread = 2.0;
    r.spreadBand = 1;
    tally(0, r);

    // A cell index is 16 * family + 4 * variant + s, and in the entry tally s is the entry region.
    // So 17 is family 1 (mid), variant 0, region 1, and 129 is family 8 (the 60 band) with the
    // same region.
    std::map<int, double> entry = ones({17, 21, 25, 29, 129, 133, 137, 141});
    entry[177] = 2.0;  // (11, 0): H[0] * D
    entry[185] = 2.0;  // (11, 2): S[0] * D
    entry[209] = 1.0;  // (13, 0): spread band 1, mid band
    entry[217] = 1.0;  // (13, 2): S[0]
    entry[273] = 2.0;  // (17, 0): D
    entry[281] = 2.0;  // (17, 2): S[0] * D
    // In the ring tally s is the ring, here 2. The soft variants of the mid band (2 and 3) also
    // add to s = 0, which gives cells 24 and 28 beside 26 and 30.
    std::map<int, double> ring = ones({18, 22, 24, 28, 26, 30, 130, 134, 138, 142});
    for (int c : {178, 182, 186, 190}) ring[c] = 0.7;  // family 11 at s = R
    EXPECT_EQ(nonZeroCells(views[0].entry), entry);
    EXPECT_EQ(nonZeroCells(views[0].ring), ring);
    EXPECT_EQ(views[0].entry.missCount, 0u);
    EXPECT_EQ(pixel(), 0x0000FFu);
    // Other views are untouched.
    EXPECT_TRUE(nonZeroCells(views[1].entry).empty());
    EXPECT_TRUE(nonZeroCells(views[1].ring).empty());
}

TEST_F(TallyFixture, ReturnedRayWithBothProbesFailed) {
    // Failures go to two blocks of their own: 480 + 5 * variant + s for the exit shift and 464 + 4
    // * variant + s for the reversed probe. Region 2 therefore gives 482, 487 and so on in the
    // entry tally, and ring 3 gives 483, 488 and so on in the ring tally.
    tally(2, returned(60, 2, 3, false, false));
    EXPECT_EQ(nonZeroCells(views[2].entry),
              ones({18, 22, 26, 30, 130, 134, 138, 142, 482, 487, 492, 497, 466, 470, 474, 478}));
    // Without exit shift the mid band goes to s = 0 of the soft variants only.
    EXPECT_EQ(nonZeroCells(views[2].ring),
              ones({24, 28, 131, 135, 139, 143, 483, 488, 493, 498, 467, 471, 475, 479}));
}

TEST_F(TallyFixture, RingZeroIsASubCellButGetsNoDispersion) {
    optics::PixelResult r = returned(60, 1, 0, true, false);
    // The shift is set and valid, so its absence from family 11 (cells 176 to 191) in the ring
    // tally is due to ring 0 alone.
    r.exitShift = 0.7;
    tally(0, r);
    EXPECT_EQ(nonZeroCells(views[0].entry),
              ones({17, 21, 25, 29, 129, 133, 137, 141, 465, 469, 473, 477}));
    // Cell 24 gets S[0] once: s = 0 always, s = R only for R > 0.
    EXPECT_EQ(nonZeroCells(views[0].ring),
              ones({16, 20, 24, 28, 128, 132, 136, 140, 464, 468, 472, 476}));
}

TEST_F(TallyFixture, RingProbeOneFailuresOnlyBetween42And78) {
    // The lower limit is included and the upper one is not. Only the ring tally has this window;
    // the entry tally counts the failed exit shift at all four elevations.
    for (const auto& [a, counted] : {std::pair{41.9, false}, std::pair{42.0, true}, std::pair{77.9, true},
                                     std::pair{78.0, false}}) {
        SCOPED_TRACE(a);
        // Tallies add up, so without this reset the count from 42.0 would still be there when 78.0
        // expects 0.
        views[0].entry = ObservationTally{};
        views[0].ring = ObservationTally{};
        tally(0, returned(a, 2, 1, false, true));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(views[0].entry.cells[482 + 5 * k], 1.0);
            EXPECT_EQ(views[0].ring.cells[481 + 5 * k], counted ? 1.0 : 0.0);
        }
    }
}

TEST_F(TallyFixture, LostAndMissedRays) {
    optics::PixelResult lost;
    lost.rayClass = 3;
    lost.entryRegion = 2;
    lost.ring = 3;
    lost.pixelI = 3;
    lost.pixelJ = 7;
    tally(1, lost);
    // Family 0 holds the lost rays. The entry tally files them under their region, 2, but the ring
    // tally puts them at s = 0 although the ring is 3.
    EXPECT_EQ(nonZeroCells(views[1].entry), ones({2, 6, 10, 14}));
    EXPECT_EQ(nonZeroCells(views[1].ring), ones({0, 4, 8, 12}));
    EXPECT_EQ(pixel(1), 0xFFFFFFu);

    optics::PixelResult missed;
    missed.missed = true;
    missed.pixelI = 3;
    missed.pixelJ = 7;
    tally(1, missed);
    EXPECT_EQ(views[1].entry.missCount, 1u);
    EXPECT_EQ(views[1].ring.missCount, 1u);
    // The four cells are those of the lost ray above: a miss raises only the miss counts. It also
    // overwrites the white pixel with 0.
    EXPECT_EQ(nonZeroCells(views[1].entry).size(), 4u);
    EXPECT_EQ(pixel(1), 0u);
}

TEST_F(TallyFixture, ColourByExitElevation) {
    // Colours use fixed edges and ignore the ramps, and the edge falls the other way from the
    // weights: exactly 45 is coloured low and exactly 75 mid, whereas hard weights give mid and
    // high.
    const std::pair<double, std::uint32_t> cases[] = {
        {0.0, 0x00FF00}, {45.0, 0x00FF00}, {45.0001, 0x0000FF}, {70.0, 0x0000FF},
        {75.0, 0x0000FF}, {75.0001, 0xFF0000}, {76.0, 0xFF0000}, {90.0, 0xFF0000},
    };
    for (const auto& [a, colour] : cases) {
        SCOPED_TRACE(a);
        tally(0, returned(a, 1, 1, true, true));
        EXPECT_EQ(pixel(), colour);
    }
    // Pixel (i, j) is element i * 200 + j.
    EXPECT_EQ(views[0].image[7 * 200 + 3], 0u);
}

// ---- the two parts of a pixel's tallies ----

// Every pixel's tallies split into the counts and the sums of fractions:
// each cell in exactly one part, with what the whole tally adds, the count
// cells only whole numbers, the colour and the miss count with the counts.
TEST(TallyParts, CountsAndFractionsSplitEveryKindOfPixel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<optics::PixelResult> pixels;
    // Elevations inside, on and outside the ramps set below, plus NaN. Cells are compared with ==,
    // which NaN fails against itself, so the NaN elevation also shows that no cell turns into NaN.
    for (double a : {20.0, 42.5, 44.0, 45.0, 46.5, 55.0, 69.0, 70.0, 71.5, 75.0, 77.0, 89.0, nan})
        for (int ring = 0; ring < 4; ++ring)
            for (int probes = 0; probes < 4; ++probes) {
                optics::PixelResult r;
                r.exitElevation = a;
                r.entryRegion = 1 + ring % 2;
                r.ring = ring;
                // Bit 0 of probes is the exit shift and bit 1 the reversed probe, so the four
                // values cover each pairing of success and failure.
                r.exitShiftOk = probes & 1;
                r.reverseOk = probes & 2;
                // Neither this nor the spread is ever a whole number here (0.37 to 1.48, and 1.3
                // to 5.2), so a sum that strayed into a count cell would fail the floor check.
                r.exitShift = 0.37 * (ring + 1);
                r.spread = 1.3 * (probes + 1);
                r.spreadBand = (ring + probes) % 4;
                r.pixelI = ring;
                r.pixelJ = probes;
                pixels.push_back(r);
            }
    for (int rayClass = 1; rayClass <= 4; ++rayClass) {
        optics::PixelResult lost;
        lost.rayClass = rayClass;
        lost.entryRegion = rayClass % 2 + 1;
        pixels.push_back(lost);
    }
    optics::PixelResult missed;
    missed.missed = true;
    pixels.push_back(missed);

    const double ramps[3] = {3.0, 2.0, 4.0};
    for (const optics::PixelResult& r : pixels) {
        SCOPED_TRACE(testing::Message() << "a " << r.exitElevation << " ring " << r.ring << " class " << r.rayClass
                                        << (r.missed ? " missed" : ""));
        // Fresh traces for each pixel keep an error in one pixel from being hidden by, or blamed
        // on, another.
        optics::ViewTrace all, counts, fractions;
        optics::tallyPixel(all, ramps, r);
        optics::tallyPixel(counts.entry, counts.ring, counts.image.data(), ramps, r, optics::TallyPart::Counts);
        optics::tallyPixel(fractions.entry, fractions.ring, fractions.image.data(), ramps, r,
                           optics::TallyPart::Fractions);
        const std::pair<ObservationTally*, ObservationTally*> tallies[] = {
            {&all.entry, &all.ring}, {&counts.entry, &counts.ring}, {&fractions.entry, &fractions.ring}};
        for (int t = 0; t < 2; ++t) {
            // The first pass compares the entry tallies, the second the ring tallies.
            auto pick = [t](const std::pair<ObservationTally*, ObservationTally*>& p) { return t == 0 ? p.first : p.second; };
            const ObservationTally& a = *pick(tallies[0]);
            const ObservationTally& c = *pick(tallies[1]);
            const ObservationTally& f = *pick(tallies[2]);
            for (int k = 0; k < facetgrade::kTallyCells; ++k) {
                if (facetgrade::tally::holdsCounts(k)) {
                    ASSERT_EQ(c.cells[k], a.cells[k]) << "cell " << k;
                    ASSERT_EQ(f.cells[k], 0.0) << "cell " << k;
                    ASSERT_EQ(a.cells[k], std::floor(a.cells[k])) << "cell " << k << " holds a fraction";
                } else {
                    ASSERT_EQ(f.cells[k], a.cells[k]) << "cell " << k;
                    ASSERT_EQ(c.cells[k], 0.0) << "cell " << k;
                }
            }
            EXPECT_EQ(c.missCount, a.missCount);
            EXPECT_EQ(f.missCount, 0u);
        }
        EXPECT_EQ(counts.image, all.image);
        // The fractions pass must leave the image alone, even for pixels whose colour is not 0.
        EXPECT_EQ(fractions.image, std::vector<std::uint32_t>(facetgrade::kPixelCount, 0u));

        // addCounts puts the counts back beside the fractions.
        optics::addCounts(fractions.entry, counts.entry);
        optics::addCounts(fractions.ring, counts.ring);
        // Comparing bytes goes further than the cell checks: it includes rayTotal and the miss
        // count, and tells -0.0 from 0.0.
        EXPECT_EQ(std::memcmp(&fractions.entry, &all.entry, sizeof all.entry), 0);
        EXPECT_EQ(std::memcmp(&fractions.ring, &all.ring, sizeof all.ring), 0);
    }
}

// ---- whole views ----

TEST(TraceView, EveryRayMissing) {
    // A mesh above the eye: no ray going down meets it.
    const std::vector<facetgrade::Facet> facets = {triangle(vec(-2, -2, 300), vec(2, -2, 300), vec(0, 2, 300))};
    const optics::ViewSetting faceUp{0, facetgrade::ViewSpec{0.0, 0.0, vec(0, 0, 250)}};
    auto m = std::make_unique<optics::ViewTracer>(facets, faceUp, optics::TraceSettings{});
    optics::prepareView(*m);
    // The marker goes in after prepareView, so the zeros checked at the end must have been written
    // by tracePixels for the missed pixels.
    std::fill(m->result.image.begin(), m->result.image.end(), 0x123456u);
    optics::tracePixels(*m);
    for (const ObservationTally* t : {&m->result.entry, &m->result.ring}) {
        EXPECT_EQ(t->rayTotal, 40000u);
        EXPECT_EQ(t->missCount, 40000u);
        EXPECT_TRUE(nonZeroCells(*t).empty());
    }
    for (std::uint32_t c : m->result.image) ASSERT_EQ(c, 0u);
}

// Works for the families below cell 320, as in c(t, 2, 1, 3) = cell 32 + 4 + 3 = 39. The failure
// blocks at 464 and 480 are laid out differently and are indexed directly.
double c(const ObservationTally& t, int f, int j, int s) { return t.cells[16 * f + 4 * j + s]; }

struct StoneViews {
    const char* file;
    std::size_t views;
};

class TracedStone : public ::testing::TestWithParam<StoneViews> {};

TEST_P(TracedStone, EveryPixelIsCountedOnce) {
    facetgrade::GradeOptions options;
    options.stage = facetgrade::Stage::Trace;
    const facetgrade::Grading g =
        facetgrade::gradeFile(std::string(FACETGRADE_TEST_DATA) + "/golden/" + GetParam().file, options);
    ASSERT_TRUE(g.ok) << g.error;
    // Checked before the loop, since an empty list of views would otherwise pass without testing
    // anything.
    ASSERT_EQ(g.views.size(), GetParam().views);
    for (const facetgrade::ViewOutcome& v : g.views) {
        SCOPED_TRACE(v.index);
        const ObservationTally& e = v.entryTallies;
        const ObservationTally& r = v.ringTallies;
        EXPECT_EQ(e.rayTotal, 40000u);
        EXPECT_EQ(r.rayTotal, 40000u);
        EXPECT_EQ(e.missCount, r.missCount);
        EXPECT_GT(e.missCount, 0u);
        // The sums below start from the miss count, so a view in which every ray missed would
        // satisfy them trivially.
        EXPECT_LT(e.missCount, 40000u);

        // Hard weights: each stone pixel is lost, or in exactly one of the
        // mid, low and high bands.
        double hard = e.missCount, soft = e.missCount;
        for (int s : {1, 2})
            for (int f = 0; f <= 3; ++f) {
                hard += c(e, f, 0, s);
                soft += c(e, f, 2, s);
            }
        EXPECT_EQ(hard, 40000.0);
        EXPECT_NEAR(soft, 40000.0, 1e-6);
        // The soft mid band is taken at s = 0 alone, because that cell receives every mid pixel
        // whatever its ring or exit shift; adding s = 1 to 3 would count pixels twice. Low and
        // high pixels are filed under their own ring, so those need all four.
        double ring = r.missCount + c(r, 0, 0, 0) + c(r, 1, 2, 0);
        for (int s = 0; s <= 3; ++s) ring += c(r, 2, 2, s) + c(r, 3, 2, s);
        EXPECT_NEAR(ring, 40000.0, 1e-6);
        // Both tallies see the same lost rays: the ring tally keeps them in one cell, the entry
        // tally splits them between regions 1 and 2.
        EXPECT_EQ(c(r, 0, 0, 0), c(e, 0, 0, 1) + c(e, 0, 0, 2));
        EXPECT_GT(c(r, 0, 0, 0), 0.0);

        for (int f = 0; f < 20; ++f)
            for (int j = 0; j < 4; ++j) {
                EXPECT_EQ(c(e, f, j, 0), 0.0) << f << "," << j;
                EXPECT_EQ(c(e, f, j, 3), 0.0) << f << "," << j;
            }
        for (int s = 1; s <= 3; ++s)
            for (int j = 0; j < 4; ++j) EXPECT_EQ(c(r, 0, j, s), 0.0);
        for (const ObservationTally* t : {&e, &r}) {
            // Lost rays and the five-degree bands use no ramp, so all four variants must agree.
            // The low, high and steep families below agree only in pairs: 0 with 1 (hard) and 2
            // with 3 (ramped).
            for (int f : {0, 5, 6, 7, 8, 9, 10})
                for (int s = 0; s < 4; ++s)
                    for (int j = 1; j < 4; ++j) EXPECT_EQ(c(*t, f, j, s), c(*t, f, 0, s)) << f;
            for (int f : {2, 3, 4})
                for (int s = 0; s < 4; ++s) {
                    EXPECT_EQ(c(*t, f, 1, s), c(*t, f, 0, s)) << f;
                    EXPECT_EQ(c(*t, f, 3, s), c(*t, f, 2, s)) << f;
                }
            for (int s = 0; s < 4; ++s)
                for (int m = 1; m < 4; ++m) {
                    EXPECT_EQ(t->cells[464 + 4 * m + s], t->cells[464 + s]);
                    EXPECT_EQ(t->cells[480 + 5 * m + s], t->cells[480 + s]);
                }
            // The fifth slot of each group in the block at 480, for example 480 + 5 * 0 + 4; s
            // reaches only 3.
            for (int k : {484, 489, 494, 499}) EXPECT_EQ(t->cells[k], 0.0);
            for (int k = 320; k < 464; ++k) ASSERT_EQ(t->cells[k], 0.0) << k;
            for (int k = 500; k < 505; ++k) EXPECT_EQ(t->cells[k], 0.0) << k;
            // The count cells (summed in any order when traced on threads)
            // hold whole numbers.
            for (int k = 0; k < facetgrade::kTallyCells; ++k) {
                if (facetgrade::tally::holdsCounts(k)) {
                    ASSERT_EQ(t->cells[k], std::floor(t->cells[k])) << k;
                }
            }
        }
    }
}

// Each file is paired with the number of views its grading must trace; a new stone needs that
// number too.
INSTANTIATE_TEST_SUITE_P(ReferenceStones, TracedStone,
                         ::testing::Values(StoneViews{"round-55-33-41.stl", 2}, StoneViews{"asscher-6.stl", 5}));

}  // namespace
