// The measurements that group the facets in a room left by an earlier
// grouping (the load's groupings share one) measure what they measure in a
// room of their own, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "analysis/grouping.hpp"
#include "analysis/stone_analysis.hpp"
#include "facetgrade/fields.hpp"
#include "facetgrade/generator.hpp"
#include "model/stone_model.hpp"
#include "pipeline/prepare.hpp"

namespace {

namespace analysis = facetgrade::analysis;
using facetgrade::Facet;
using facetgrade::StoneDescription;

std::vector<std::uint64_t> bitsOf(const StoneDescription& d) {
    std::vector<std::uint64_t> out;
    facetgrade::forEachField(d, [&out](const char*, const auto& field) {
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, double>) {
            std::uint64_t b;
            std::memcpy(&b, &field, sizeof b);
            out.push_back(b);
        } else {
            out.push_back(static_cast<std::uint64_t>(field));
        }
    });
    return out;
}

// The stone as a load leaves it, and the description the measurements start from.
struct Loaded {
    std::vector<Facet> facets;
    StoneDescription start;
};

Loaded loaded(const std::string& shape, int subdivision) {
    facetgrade::generate::StoneParams params;
    EXPECT_TRUE(facetgrade::generate::paramsForShape(shape, params)) << shape;
    params.subdivision = subdivision;
    facetgrade::model::StoneModel m;
    facetgrade::pipeline::loadFacets(m, facetgrade::generate::generateStone(params), 0,
                                     facetgrade::pipeline::MeshFormat::BinaryStl);
    return {m.facets, m.description};
}

TEST(GroupRoom, MeasurementsInALeftRoomAreTheMeasurementsInAFreshOne) {
    // A room full of another stone's groups: more groups, more members.
    const Loaded other = loaded("round", 3);
    std::vector<analysis::PlaneGroup> left;
    const std::int32_t leftCount = analysis::groupFacetPlanes(other.facets, left);
    ASSERT_GT(leftCount, 50);
    for (const auto& [shape, subdivision] :
         std::vector<std::pair<std::string, int>>{{"round", 1}, {"emerald", 1}, {"princess", 1}, {"oval", 1},
                                                  {"round", 2}, {"emerald", 3}}) {
        const Loaded stone = loaded(shape, subdivision);
        const std::string what = shape + " x" + std::to_string(subdivision);
        for (int threads : {1, 4}) {
            StoneDescription fresh = stone.start, reused = stone.start;
            std::vector<analysis::PlaneGroup> room = left;
            analysis::measureRoundStone(stone.facets, fresh, threads);
            analysis::measureRoundStone(stone.facets, reused, threads, &room);
            EXPECT_EQ(bitsOf(reused), bitsOf(fresh)) << what << ", round measurements";

            fresh = reused = stone.start;
            room = left;
            analysis::measureFancyStone(stone.facets, fresh, threads);
            analysis::measureFancyStone(stone.facets, reused, threads, &room);
            EXPECT_EQ(bitsOf(reused), bitsOf(fresh)) << what << ", straight-sided measurements";

            room = left;
            analysis::MainGroups a, b;
            EXPECT_EQ(analysis::groupMains(stone.facets, b, threads, &room),
                      analysis::groupMains(stone.facets, a, threads))
                << what;
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(a.crownMains[i].memberCount, b.crownMains[i].memberCount) << what << ", crown main " << i;
                EXPECT_EQ(std::memcmp(&a.crownMains[i].normal, &b.crownMains[i].normal, sizeof a.crownMains[i].normal), 0)
                    << what;
                EXPECT_EQ(a.pavilionMains[i].memberCount, b.pavilionMains[i].memberCount)
                    << what << ", pavilion main " << i;
            }
        }
    }
}

}  // namespace
