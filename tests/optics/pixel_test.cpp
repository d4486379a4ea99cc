// Pixel sampling: the spiral walk over the grid, the grid-point mapping, the
// entry rings, and which pixels run the dispersion probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/geometry.hpp"
#include "optics/optics.hpp"
#include "pipeline/prepare.hpp"
#include "support/fixtures.hpp"

namespace {

using facetgrade::Facet;
using facetgrade::Vec4;
using facetgrade::model::StoneModel;
using facetgrade::testing::triangle;
using facetgrade::testing::vec;
namespace optics = facetgrade::optics;
namespace geo = facetgrade::model;

constexpr std::uint32_t kUnwritten = 0xABCDEF;

bool isLightColour(std::uint32_t c) { return c == 0x00FF00 || c == 0x0000FF || c == 0xFF0000; }

TEST(TracePixel, SpiralCoversTheGridOnceAndOnlyReturnedRaysRunProbes) {
    auto stone = std::make_unique<StoneModel>();
    const std::string path = std::string(FACETGRADE_TEST_DATA) + "/golden/round-55-33-41.stl";
    ASSERT_GT(facetgrade::pipeline::loadStone(*stone, path, 0).facetCount, 0);
    const optics::ViewPlan plan = optics::viewPlanOf(*stone);
    optics::turnToView(stone->facets, plan, 0);
    auto m = std::make_unique<optics::ViewTracer>(stone->facets, optics::viewSetting(plan, 0), optics::TraceSettings{});
    optics::prepareView(*m);
    std::fill(m->result.image.begin(), m->result.image.end(), kUnwritten);

    std::vector<int> visits(facetgrade::kPixelCount, 0);
    std::vector<std::pair<int, int>> first;
    int returned = 0, black = 0, white = 0, badProbe = 0, outOfGrid = 0, notWritten = 0;
    for (int call = 0; call < facetgrade::kPixelCount; ++call) {
        const int i = m->state.walk.pixelI, j = m->state.walk.pixelJ;
        if (first.size() < 5) first.emplace_back(i, j);
        if (i < 0 || i > 199 || j < 0 || j > 199) {
            ++outOfGrid;
            break;
        }
        ++visits[static_cast<std::size_t>(i * 200 + j)];
        m->state.exitShift = -1;  // probe 1 overwrites it
        optics::tracePixel(*m);
        ASSERT_TRUE(m->rayLog.empty());
        const std::uint32_t c = m->result.image[static_cast<std::size_t>(i * 200 + j)];
        if (c == kUnwritten) ++notWritten;
        if (isLightColour(c)) {
            ++returned;
            if (m->state.exitShift < 0) ++badProbe;
        } else {
            if (c == 0) ++black;
            else ++white;
            if (m->state.exitShift != -1) ++badProbe;
        }
    }
    const std::vector<std::pair<int, int>> want = {{100, 100}, {99, 100}, {99, 99}, {100, 99}, {101, 99}};
    EXPECT_EQ(first, want);
    EXPECT_EQ(outOfGrid, 0);
    EXPECT_EQ(notWritten, 0);
    int unvisited = 0;
    for (int v : visits) unvisited += v != 1;
    EXPECT_EQ(unvisited, 0);
    EXPECT_EQ(badProbe, 0);
    EXPECT_GT(returned, 1000);
    EXPECT_GT(black, 1000);
    EXPECT_EQ(static_cast<std::uint32_t>(black), m->result.entry.missCount);
    EXPECT_EQ(static_cast<std::uint32_t>(black), m->result.ring.missCount);
    const double lost = m->result.ring.cells[0];
    EXPECT_EQ(static_cast<double>(white), lost);
}

TEST(TracePixel, GridPointOfPixelIJIsXFromIAndYFromJ) {
    // A tiny face-up triangle around (-5, 5, 0) is met only by pixel (0, 199)
    // when the grid spans [-5, 5]; it is a lost ray (no second facet).
    const std::vector<Facet> facets = {triangle(vec(-5.01, 4.99, 0), vec(-4.99, 4.99, 0), vec(-5, 5.01, 0))};
    const optics::ViewSetting faceUp{0, facetgrade::ViewSpec{0.0, 0.0, vec(0, 0, 250)}};
    auto m = std::make_unique<optics::ViewTracer>(facets, faceUp, optics::TraceSettings{});
    optics::prepareView(*m);
    m->state.gridHalfSize = 5.0;
    m->state.exitShift = -1;
    optics::tracePixels(*m);
    std::vector<int> white;
    for (int p = 0; p < facetgrade::kPixelCount; ++p) {
        const std::uint32_t c = m->result.image[static_cast<std::size_t>(p)];
        if (c == 0xFFFFFF) white.push_back(p);
        else EXPECT_EQ(c, 0u) << p;
    }
    EXPECT_EQ(white, std::vector<int>{0 * 200 + 199});
    EXPECT_EQ(m->result.entry.missCount, 39999u);
    EXPECT_EQ(m->state.exitShift, -1.0);  // no returned ray, no probe
}

// ---- entryRing ----

const double kRing1 = double(static_cast<float>(std::sqrt(0.3333333432674408)));
const double kRing2 = double(static_cast<float>(std::sqrt(0.6666666865348816)));

TEST(EntryRing, BoundariesOfTheThreeRings) {
    std::vector<double> table(optics::kOutlineSamples, 3.0);
    const double up = INFINITY;
    const struct {
        double x;
        int ring;
    } cases[] = {
        {0.0, 1},
        {kRing1 * 3.0, 1},
        {std::nextafter(kRing1 * 3.0, up), 2},
        {kRing2 * 3.0, 2},
        {std::nextafter(kRing2 * 3.0, up), 3},
        {3.0, 3},
        {std::nextafter(3.0, up), 0},
        {7.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(optics::entryRing(vec(c.x, 0, 0), 0, 0, table.data(), 0.0, 1.0), c.ring);
    }
}

TEST(EntryRing, InterpolatesBetweenTableEntries) {
    std::vector<double> table(optics::kOutlineSamples, 100.0);
    table[0] = 2.0;
    table[1] = 4.0;
    const double a = 0.05 * geo::kDegToRad;  // halfway: outline radius 3
    for (const auto& [d, ring] : {std::pair{2.9, 3}, std::pair{3.1, 0}}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(optics::entryRing(vec(d * std::cos(a), d * std::sin(a), 0), 0, 0, table.data(), 0.0, 1.0), ring);
    }
    // Just below 360 degrees the next entry is the last one of the table.
    table[3599] = 2.0;
    table[3600] = 4.0;
    const double b = 359.95 * geo::kDegToRad;
    EXPECT_EQ(optics::entryRing(vec(2.9 * std::cos(b), 2.9 * std::sin(b), 0), 0, 0, table.data(), 0.0, 1.0), 3);
}

TEST(EntryRing, TiltedViewsTurnThePointIntoTheGirdlePlane) {
    // Radius 10 up to azimuth 44.0 degrees, 1.5 beyond: the point (1, 1, 0)
    // lies in ring 1 or ring 3 depending on where the turn puts it.
    std::vector<double> table(optics::kOutlineSamples, 1.5);
    for (int k = 0; k <= 440; ++k) table[static_cast<std::size_t>(k)] = 10.0;
    const double s = std::sin(15 * geo::kDegToRad), c = std::cos(15 * geo::kDegToRad);
    const struct {
        std::uint32_t view;
        int code;
        int ring;
    } cases[] = {
        {0, 0, 3},  // untilted: 45 degrees
        {0, 1, 3},  // view 0 ignores the code
        {1, 0, 1},  // (1, cos15, -sin15): about 44.0 degrees
        {3, 1, 3},  // (cos15, 1, sin15): about 46.0 degrees
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "view " << k.view << " code " << k.code);
        EXPECT_EQ(optics::entryRing(vec(1, 1, 0), k.view, k.code, table.data(), s, c), k.ring);
    }
}

// ---- the optical constants of a trace ----

TEST(TraceSettings, TheIndexRatiosReachTheMainTraceAndTheProbes) {
    auto stone = std::make_unique<StoneModel>();
    ASSERT_GT(facetgrade::pipeline::loadStone(*stone, std::string(FACETGRADE_TEST_DATA) + "/golden/round-55-33-41.stl", 0).facetCount,
              0);
    const optics::ViewPlan plan = optics::viewPlanOf(*stone);
    optics::turnToView(stone->facets, plan, 0);
    auto trace = [&](double mainRatio, double probeRatio) {
        optics::TraceSettings settings;
        settings.constants.mainIndexRatio = mainRatio;
        settings.constants.probeIndexRatio = probeRatio;
        return optics::traceView(stone->facets, optics::viewSetting(plan, 0), settings);
    };
    auto sameCells = [](const facetgrade::ObservationTally& a, const facetgrade::ObservationTally& b) {
        return std::equal(std::begin(a.cells), std::end(a.cells), std::begin(b.cells));
    };
    const optics::ViewTrace usual = optics::traceView(stone->facets, optics::viewSetting(plan, 0), {});
    const optics::ViewTrace same = trace(optics::kMainIndexRatio, optics::kProbeIndexRatio);
    EXPECT_TRUE(sameCells(same.entry, usual.entry));
    EXPECT_TRUE(sameCells(same.ring, usual.ring));
    EXPECT_EQ(same.image, usual.image);

    // Another probe ratio changes what the probes measure, not the image of
    // the main trace.
    const optics::ViewTrace probe = trace(optics::kMainIndexRatio, 1 / 2.3);
    EXPECT_EQ(probe.image, usual.image);
    EXPECT_FALSE(sameCells(probe.ring, usual.ring));
    // Another main ratio (glass instead of diamond) changes the paths.
    const optics::ViewTrace glass = trace(1 / 1.5, optics::kProbeIndexRatio);
    EXPECT_NE(glass.image, usual.image);
}

}  // namespace
