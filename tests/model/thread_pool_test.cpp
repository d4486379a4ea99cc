// The threads started once for a grading: the stages handed to them (the
// load's pieces and pairs, the trace's workers) run every item once, number
// their workers 0 ... ran - 1, rethrow the first failure in order, never wait
// for a job no thread has taken (a busy pool, stages nested in pool jobs, a
// pool whose threads could not start), and load a big scan to the same bits
// as one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "facetgrade/fields.hpp"
#include "facetgrade/generator.hpp"
#include "facetgrade/mesh_io.hpp"
#include "model/large_arrays.hpp"
#include "model/readers.hpp"
#include "model/parallel.hpp"
#include "model/stone_model.hpp"
#include "model/thread_pool.hpp"
#include "optics/workers.hpp"
#include "pipeline/grading_pool.hpp"
#include "pipeline/prepare.hpp"
#include "support/fixtures.hpp"

namespace {

namespace model = facetgrade::model;
namespace optics = facetgrade::optics;
using facetgrade::Facet;
using facetgrade::Vec4;

// A starter that starts `limit` threads and then fails as std::thread does
// when the system has no more.
model::ThreadPool::Starter limitedStarter(int limit) {
    auto started = std::make_shared<std::atomic<int>>(0);
    return [started, limit](std::function<void()> job) {
        if (started->fetch_add(1) >= limit)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(job));
    };
}

// Pools of a few sizes, among them ones whose threads (all or some) could
// not be started.
struct PoolCase {
    const char* name;
    int workers;
    int startable;  // threads the system lets start
};
const PoolCase kPools[] = {{"1 worker", 1, 100}, {"3 workers", 3, 100}, {"14 workers", 14, 100},
                           {"none started", 7, 0}, {"2 of 7 started", 7, 2}};

// ---- pieces and pairs ----

TEST(ThreadPool, PiecesOnAPoolCoverEveryItemOnceInTheSamePieces) {
    for (const PoolCase& pc : kPools) {
        model::ThreadPool pool(pc.workers, limitedStarter(pc.startable));
        const model::PoolScope scope(&pool);
        for (int threads : {2, 3, 15}) {
            constexpr std::size_t kItems = 10007;
            std::vector<std::atomic<int>> seen(kItems);
            std::vector<model::Piece> pieces(model::pieceCount(kItems, threads, 64));
            model::forEachPiece(
                kItems, threads,
                [&](const model::Piece& p) {
                    pieces[p.index] = p;
                    for (std::size_t i = p.begin; i < p.end; ++i) seen[i]++;
                },
                64);
            for (std::size_t i = 0; i < kItems; ++i) ASSERT_EQ(seen[i].load(), 1) << pc.name << ", item " << i;
            // The pieces are the ones made without a pool.
            std::size_t begin = 0;
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                EXPECT_EQ(pieces[k].index, k) << pc.name;
                EXPECT_EQ(pieces[k].begin, begin) << pc.name << ", piece " << k;
                begin = pieces[k].end;
            }
            EXPECT_EQ(begin, kItems) << pc.name;
        }
    }
}

TEST(ThreadPool, FailuresOnAPoolComeOutInOrderAfterEverythingRan) {
    for (const PoolCase& pc : kPools) {
        model::ThreadPool pool(pc.workers, limitedStarter(pc.startable));
        const model::PoolScope scope(&pool);
        std::vector<std::atomic<int>> ran(8);
        try {
            model::forEachPiece(
                8, 8,
                [&](const model::Piece& p) {
                    ran[p.index]++;
                    if (p.index == 2 || p.index == 5) throw std::runtime_error("piece " + std::to_string(p.index));
                },
                1);
            ADD_FAILURE() << pc.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "piece 2") << pc.name;
        }
        for (const std::atomic<int>& r : ran) EXPECT_EQ(r.load(), 1) << pc.name;

        std::atomic<int> both{0};
        try {
            model::bothOf(
                4, [&] { both++; throw std::runtime_error("first"); },
                [&] { both++; throw std::runtime_error("second"); });
            ADD_FAILURE() << pc.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "first") << pc.name;
        }
        EXPECT_EQ(both.load(), 2) << pc.name;
    }
}

// Every pool thread is kept busy by stages that themselves share work out
// on the pool: nothing waits for a job that no thread takes.
TEST(ThreadPool, StagesNestedInPoolJobsFinish) {
    for (const PoolCase& pc : kPools) {
        model::ThreadPool pool(pc.workers, limitedStarter(pc.startable));
        const model::PoolScope scope(&pool);
        std::atomic<long> items{0};
        model::forEachPiece(
            16, 16,
            [&](const model::Piece&) {
                model::bothOf(
                    2,
                    [&] {
                        model::forEachPiece(
                            100, 8, [&](const model::Piece& q) { items += static_cast<long>(q.end - q.begin); }, 1);
                    },
                    [&] {
                        std::atomic<int> next{0};
                        optics::runWorkers(6, [&](int) {
                            for (int k = next.fetch_add(1); k < 50; k = next.fetch_add(1)) items++;
                        });
                    });
            },
            1);
        EXPECT_EQ(items.load(), 16 * 150) << pc.name;
    }
}

// ---- the trace's workers ----

TEST(ThreadPool, WorkersOnAPoolAreNumberedFromZeroAndAllJoined) {
    for (const PoolCase& pc : kPools) {
        model::ThreadPool pool(pc.workers, limitedStarter(pc.startable));
        const model::PoolScope scope(&pool);
        for (int wanted : {2, 8, 30}) {
            std::vector<std::atomic<int>> byWorker(static_cast<std::size_t>(wanted));
            std::atomic<int> finished{0};
            constexpr int kItems = 2000;
            std::vector<std::atomic<int>> done(kItems);
            std::atomic<int> next{0};
            const int ran = optics::runWorkers(wanted, [&](int w) {
                byWorker[static_cast<std::size_t>(w)]++;
                for (int k = next.fetch_add(1); k < kItems; k = next.fetch_add(1)) done[static_cast<std::size_t>(k)]++;
                finished++;
            });
            const std::string what = std::string(pc.name) + ", " + std::to_string(wanted) + " wanted";
            ASSERT_GE(ran, 1) << what;
            ASSERT_LE(ran, std::min(wanted, pc.workers + 1)) << what;
            EXPECT_EQ(finished.load(), ran) << what;  // every worker that ran is done
            for (int w = 0; w < wanted; ++w) EXPECT_EQ(byWorker[static_cast<std::size_t>(w)].load(), w < ran ? 1 : 0) << what;
            for (const std::atomic<int>& d : done) ASSERT_EQ(d.load(), 1) << what;
        }
        try {
            optics::runWorkers(4, [](int w) {
                if (w == 0) throw std::runtime_error("worker 0");
            });
            ADD_FAILURE() << pc.name << ": no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "worker 0") << pc.name;
        }
    }
}

// ---- big rooms and the grading's pool ----

// Room of a large array touched on the pool keeps what is moved into it.
TEST(ThreadPool, LargeRoomTouchedOnAPoolKeepsTheFacetsMovedIn) {
    const std::size_t n = 3 * model::kLargeArrayBytes / sizeof(Facet) + 17;
    for (const PoolCase& pc : kPools) {
        model::ThreadPool pool(pc.workers, limitedStarter(pc.startable));
        const model::PoolScope scope(&pool);
        std::vector<Facet> facets(1000);
        for (std::size_t i = 0; i < facets.size(); ++i) facets[i].sortKey = static_cast<double>(i) + 0.5;
        model::reserveFacets(facets, n);  // the room moves
        ASSERT_GE(facets.capacity(), n) << pc.name;
        ASSERT_EQ(facets.size(), 1000u) << pc.name;
        for (std::size_t i = 0; i < facets.size(); ++i) ASSERT_EQ(facets[i].sortKey, static_cast<double>(i) + 0.5);
        const std::vector<Facet> copy = model::copyOfFacets(std::vector<Facet>(n, facets[7]));
        ASSERT_EQ(copy.size(), n) << pc.name;
        EXPECT_TRUE(std::all_of(copy.begin(), copy.end(), [](const Facet& f) { return f.sortKey == 7.5; })) << pc.name;

        // Per-facet lists: empty, too small, room enough.
        for (std::size_t start : {std::size_t(0), std::size_t(10), std::size_t(200000)}) {
            std::vector<std::int64_t> list(start, 3);
            model::assignTouched(list, 100000, std::int64_t{-1});
            ASSERT_EQ(list.size(), 100000u) << pc.name;
            EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](std::int64_t v) { return v == -1; })) << pc.name;
        }
    }
}

// The facets that a pool's threads decode, record by record, and the file
// they read piece by piece are those of one thread: around the sizes where
// the work starts to be shared (two pieces of records, two pieces of the
// file), with the last record's attribute bytes missing, and through pools
// whose threads could not all start.
TEST(ThreadPool, BinaryStlReadOnAPoolGivesTheFacetsOfOneThread) {
    // Every facet's numbers distinct, with signed zeros, subnormals, NaN and
    // infinities among them: a facet decoded into the wrong slot or from
    // the wrong bytes shows.
    const auto numbered = [](std::size_t n) {
        std::vector<Facet> facets(n);
        const double odd[] = {-0.0, 1e-310, std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::infinity()};
        for (std::size_t i = 0; i < n; ++i) {
            Facet& f = facets[i];
            Vec4* v[4] = {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]};
            for (int k = 0; k < 4; ++k) {
                const double base = static_cast<double>(i) * 16 + k * 4;
                *v[k] = Vec4{base + 0.25, -(base + 1.5), base / 7, 0.0};
            }
            if (i % 1001 == 3) f.vertices[1].y = odd[(i / 1001) % 4];
        }
        return facets;
    };
    const auto sameFacets = [](const std::vector<Facet>& a, const std::vector<Facet>& b) {
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Facet)) == 0);
    };
    facetgrade::testing::TempDir dir;
    struct Case {
        std::size_t facets;
        bool lastAttributeMissing;
    };
    const std::size_t least = model::kLeastPiece;
    const Case cases[] = {{100, false},           {2 * least - 1, false}, {2 * least, false}, {2 * least + 1, true},
                          {5 * least + 3, false}, {50001, true},          {50001, false}};
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = facetgrade::testing::stlBytes(numbered(c.facets));
        if (c.lastAttributeMissing) bytes.resize(bytes.size() - 2);
        const std::string path = dir.file("stone-" + std::to_string(c.facets) + ".stl");
        facetgrade::testing::writeBytes(path, bytes);
        const model::MeshReadResult one = model::readStlBytes(bytes);
        const facetgrade::MeshFile oneFile = facetgrade::readMesh(path);
        ASSERT_EQ(one.facets.size(), c.facets);
        ASSERT_TRUE(oneFile.ok) << oneFile.error;
        ASSERT_TRUE(sameFacets(oneFile.facets, one.facets)) << c.facets;
        for (const PoolCase& pc : kPools) {
            model::ThreadPool pool(pc.workers, limitedStarter(pc.startable));
            const model::PoolScope scope(&pool);
            const std::string what = std::string(pc.name) + ", " + std::to_string(c.facets) + " facets";
            const model::MeshReadResult many = model::readStlBytes(bytes);
            EXPECT_TRUE(many.error.empty()) << what;
            EXPECT_TRUE(sameFacets(many.facets, one.facets)) << what;
            const facetgrade::MeshFile file = facetgrade::readMesh(path);
            ASSERT_TRUE(file.ok) << what << ": " << file.error;
            EXPECT_TRUE(sameFacets(file.facets, one.facets)) << what;
        }
    }
}

TEST(ThreadPool, GradingPoolLendsACurrentPoolBigEnoughElseMakesItsOwn) {
    EXPECT_EQ(model::currentPool(), nullptr);
    {
        const facetgrade::pipeline::GradingPool one(1);
        EXPECT_EQ(model::currentPool(), nullptr);  // one thread: no pool
    }
    {
        const facetgrade::pipeline::GradingPool outer(8);
        model::ThreadPool* made = model::currentPool();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->workers(), 7);
        {
            const facetgrade::pipeline::GradingPool inner(4);  // fewer: lent the outer one
            EXPECT_EQ(model::currentPool(), made);
        }
        {
            const facetgrade::pipeline::GradingPool inner(15);  // more: one of its own
            ASSERT_NE(model::currentPool(), made);
            EXPECT_EQ(model::currentPool()->workers(), 14);
        }
        EXPECT_EQ(model::currentPool(), made);
    }
    EXPECT_EQ(model::currentPool(), nullptr);
}

// ---- the whole load ----

std::uint64_t bitsOf(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

bool sameFacets(const std::vector<Facet>& a, const std::vector<Facet>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Facet)) == 0);
}

std::vector<std::uint64_t> descriptionBits(const facetgrade::StoneDescription& d) {
    std::vector<std::uint64_t> out;
    facetgrade::forEachField(d, [&out](const char*, const auto& field) {
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, double>) out.push_back(bitsOf(field));
        else out.push_back(static_cast<std::uint64_t>(field));
    });
    return out;
}

// A scan big enough for every stage of the load to share its work out.
TEST(ThreadPool, LoadOnAPoolIsTheLoadOnOneThread) {
    struct Scan {
        const char* shape;
        int subdivision;
    };
    for (const auto& [shape, subdivision] : {Scan{"round", 7}, Scan{"emerald", 13}}) {
        facetgrade::generate::StoneParams params;
        ASSERT_TRUE(facetgrade::generate::paramsForShape(shape, params));
        params.subdivision = subdivision;
        std::vector<Facet> facets = facetgrade::generate::generateStone(params);
        model::roundToSinglePrecision(facets);
        ASSERT_GE(facets.size(), 2 * model::kLeastPiece) << shape;
        for (auto format : {facetgrade::pipeline::MeshFormat::BinaryStl, facetgrade::pipeline::MeshFormat::TextMesh}) {
            model::StoneModel one;
            const auto r1 = facetgrade::pipeline::loadFacets(one, facets, 0, format);
            for (const PoolCase& pc : kPools) {
                model::ThreadPool pool(pc.workers, limitedStarter(pc.startable));
                const model::PoolScope scope(&pool);
                model::StoneModel many;
                const auto rn = facetgrade::pipeline::loadFacets(many, facets, 0, format, 0, pc.workers + 1);
                const std::string what = std::string(shape) + ", " + pc.name;
                EXPECT_EQ(rn.facetCount, r1.facetCount) << what;
                EXPECT_TRUE(sameFacets(many.facets, one.facets)) << what;
                EXPECT_EQ(descriptionBits(many.description), descriptionBits(one.description)) << what;
                EXPECT_EQ(many.viewCount, one.viewCount) << what;
            }
        }
    }
}

}  // namespace
