// Replay of the facet searches of a grading: the face-up and side views of
// generated stones are traced once on one thread with every search logged
// (ray, depth, hint), then the logged searches alone are timed through the
// facet index and, where the build found Intel Embree, through Embree's
// rtcIntersect1 on the same triangles as a yardstick (single precision,
// nearest hit; Embree answers a simpler question, so the ratio is an upper
// bound on what the search costs over a state-of-the-art ray tracer), and
// by the linear scan of the reference path.
//
// Also the time to build the facet index for the view, on one thread and on
// eight, and to refit it (what every later view of a grading does).
//
//   facetgrade_replay [--rounds N] [--no-scan] [--paths] [--build-threads]
//                     [--shuffle] [SHAPE:SUBDIVISION ...]
//     (default: a ladder of rounds and emeralds)
//   --rounds N  time the index and Embree alternately N times and print the
//               medians (the ratio: the median of the rounds' ratios), for a
//               machine shared with other work
//   --no-scan   leave out the linear scan
//   --paths     also time the index with each way of testing boxes this CPU
//               runs (one by one, side by side, AVX2)
//   --build-threads  also the build of the index on 1, 2, 4, 8 and 15
//               threads (the median of the rounds, each the best of three)
//   --shuffle   each stone also with its triangles in a fixed random order
//   --tree      also the shape and size of the index the searches walk: wide
//               nodes, how full they are, the mean and greatest depth of an
//               entry, and the megabytes of the nodes and of the facets' terms
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "facetgrade/generator.hpp"
#include "model/stone_model.hpp"
#include "optics/optics.hpp"
#include "pipeline/prepare.hpp"

#ifdef FACETGRADE_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace optics = facetgrade::optics;

struct Mesh {
    std::string name;
    std::vector<facetgrade::Facet> facets;  // in the attitude of the logged view
    std::vector<optics::SearchQuery> queries;
};

// The generated triangles in a fixed random order, the same on every run
// (a Fisher-Yates shuffle driven by a 64-bit linear congruential sequence).
void shuffleFacets(std::vector<facetgrade::Facet>& facets) {
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::size_t i = facets.size(); i > 1; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(facets[i - 1], facets[static_cast<std::size_t>((state >> 33) % i)]);
    }
}

// The searches of view `view` of the stone, in the order the trace made them
// (with `shuffled`, of the stone whose triangles come in a random order).
Mesh logView(const std::string& shape, int subdivision, std::uint32_t view, bool shuffled = false) {
    facetgrade::generate::StoneParams params;
    facetgrade::generate::paramsForShape(shape, params);
    params.subdivision = subdivision;
    facetgrade::model::StoneModel model;
    std::vector<facetgrade::Facet> triangles = facetgrade::generate::generateStone(params);
    if (shuffled) shuffleFacets(triangles);
    facetgrade::pipeline::loadFacets(model, std::move(triangles), 0, facetgrade::pipeline::MeshFormat::BinaryStl);
    const optics::ViewPlan plan = optics::viewPlanOf(model);
    for (std::uint32_t v = 0; v <= view && v < plan.count; ++v) optics::turnToView(model.facets, plan, v);
    Mesh mesh;
    mesh.name = shape + ":" + std::to_string(subdivision) + (shuffled ? " shuffled" : " view " + std::to_string(view));
    optics::TraceSettings settings;
    settings.threads = 1;
    settings.queryLog = &mesh.queries;
    optics::traceView(model.facets, optics::viewSetting(plan, std::min(view, plan.count - 1)), settings);
    mesh.facets = model.facets;
    return mesh;
}

template <class F>
double bestSeconds(int rounds, F&& run) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

volatile std::int64_t sink = 0;

double replayIndex(const Mesh& mesh, double& hintShare, int path = -1) {
    optics::FacetIndex index;
    optics::buildFacetIndex(mesh.facets, index);
    if (path >= 0) index.path = static_cast<optics::BoxTestPath>(path);
    std::vector<optics::RaySegment> log;
    optics::Tracer tracer;
    tracer.facets = &mesh.facets;
    tracer.index = &index;
    tracer.log = &log;
    std::size_t onHint = 0;
    for (const optics::SearchQuery& q : mesh.queries) onHint += optics::searchFacet(tracer, q) == q.hint;
    hintShare = mesh.queries.empty() ? 0.0 : double(onHint) / double(mesh.queries.size());
    return bestSeconds(5, [&] {
        std::int64_t sum = 0;
        for (const optics::SearchQuery& q : mesh.queries) sum += optics::searchFacet(tracer, q);
        sink = sink + sum;
    });
}

// The same searches by the linear scan (the reference path's search).
double replayScan(const Mesh& mesh) {
    std::vector<optics::RaySegment> log;
    optics::Tracer tracer;
    tracer.facets = &mesh.facets;
    tracer.log = &log;
    return bestSeconds(3, [&] {
        std::int64_t sum = 0;
        for (const optics::SearchQuery& q : mesh.queries) sum += optics::searchFacet(tracer, q);
        sink = sink + sum;
    });
}

double median(std::vector<double> v);

// The build of the index on each of `threads`, in milliseconds: of
// `rounds` rounds taken in turn over the thread counts, the median of each.
std::vector<double> buildTimes(const Mesh& mesh, const std::vector<int>& threads, int rounds) {
    std::vector<std::vector<double>> ms(threads.size());
    optics::FacetIndex index;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t t = 0; t < threads.size(); ++t)
            ms[t].push_back(1e3 * bestSeconds(3, [&] { optics::buildFacetIndex(mesh.facets, index, threads[t]); }));
    std::vector<double> out;
    for (std::vector<double>& m : ms) out.push_back(median(m));
    return out;
}

void indexTimes(const Mesh& mesh, double& buildMs, double& build8Ms, double& refitMs) {
    optics::FacetIndex index;
    build8Ms = 1e3 * bestSeconds(3, [&] { optics::buildFacetIndex(mesh.facets, index, 8); });
    buildMs = 1e3 * bestSeconds(3, [&] { optics::buildFacetIndex(mesh.facets, index); });
    refitMs = 1e3 * bestSeconds(3, [&] { sink = sink + optics::refitFacetIndex(mesh.facets, index); });
}

#ifdef FACETGRADE_HAVE_EMBREE
double replayEmbree(const Mesh& mesh) {
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const std::size_t n = mesh.facets.size();
    auto* vertices = static_cast<float*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * n));
    auto* triangles = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), n));
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const facetgrade::Vec4& v = mesh.facets[i].vertices[static_cast<std::size_t>(c)];
            vertices[(i * 3 + c) * 3 + 0] = static_cast<float>(v.x);
            vertices[(i * 3 + c) * 3 + 1] = static_cast<float>(v.y);
            vertices[(i * 3 + c) * 3 + 2] = static_cast<float>(v.z);
            triangles[i * 3 + c] = static_cast<unsigned>(i * 3 + c);
        }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
    rtcCommitScene(scene);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    const double seconds = bestSeconds(5, [&] {
        std::int64_t sum = 0;
        for (const optics::SearchQuery& q : mesh.queries) {
            RTCRayHit rh{};
            rh.ray.org_x = static_cast<float>(q.ray.origin.x);
            rh.ray.org_y = static_cast<float>(q.ray.origin.y);
            rh.ray.org_z = static_cast<float>(q.ray.origin.z);
            rh.ray.dir_x = static_cast<float>(q.ray.direction.x);
            rh.ray.dir_y = static_cast<float>(q.ray.direction.y);
            rh.ray.dir_z = static_cast<float>(q.ray.direction.z);
            rh.ray.tnear = 1.0e-4f;
            rh.ray.tfar = 1000.0f;
            rh.ray.mask = ~0u;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            sum += rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : static_cast<std::int64_t>(rh.hit.primID);
        }
        sink = sink + sum;
    });
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return seconds;
}
#endif

// The shape and size of the index of the mesh (built on one thread), on
// one line.
void printTree(const Mesh& mesh) {
    optics::FacetIndex index;
    optics::buildFacetIndex(mesh.facets, index);
    constexpr int kWidth = optics::WideNode::kWidth;
    std::vector<int> depth(index.wide.size(), 0);  // (children come after their parent)
    std::size_t used = 0, entries = 0;
    double depthSum = 0.0;
    int deepest = 0;
    for (std::size_t w = 0; w < index.wide.size(); ++w)
        for (int c = 0; c < kWidth; ++c) {
            if (index.wideFrom[w * kWidth + static_cast<std::size_t>(c)] == optics::FacetIndex::kNoChild) continue;
            ++used;
            const std::int32_t child = index.wide[w].child[c];
            if (child >= 0) {
                depth[static_cast<std::size_t>(child)] = depth[w] + 1;
            } else {
                ++entries;
                depthSum += depth[w] + 1;
                deepest = std::max(deepest, depth[w] + 1);
            }
        }
    const double mb = 1.0 / (1 << 20);
    std::printf("  tree: %zu wide nodes (%.1f MB), %.0f%% of children in use, %zu entries at mean depth %.2f (deepest %d);"
                " terms %.1f MB by entry, %.1f MB by facet\n",
                index.wide.size(), double(index.wide.size() * sizeof(optics::WideNode)) * mb,
                index.wide.empty() ? 0.0 : 100.0 * double(used) / double(kWidth * index.wide.size()), entries,
                entries ? depthSum / double(entries) : 0.0, deepest,
                double(index.entryTerms.size() * sizeof(optics::FacetTerms)) * mb,
                double(index.terms.size() * sizeof(optics::FacetTerms)) * mb);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

static int run(int argc, char** argv) {
    std::vector<std::pair<std::string, int>> stones;
    int rounds = 1;
    bool scanToo = true, paths = false;
    bool buildThreads = false, shuffled = false, tree = false;
    const std::vector<int> buildThreadCounts = {1, 2, 4, 8, 15};
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--rounds" && a + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++a]));
            continue;
        }
        if (arg == "--no-scan") {
            scanToo = false;
            continue;
        }
        if (arg == "--paths") {
            paths = true;
            continue;
        }
        if (arg == "--shuffle") {
            shuffled = true;
            continue;
        }
        if (arg == "--tree") {
            tree = true;
            continue;
        }
        if (arg == "--build-threads") {
            buildThreads = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::printf(
                "usage: facetgrade_replay [--rounds N] [--no-scan] [--paths] [--build-threads] [--shuffle]\n"
                "                         [--tree] [SHAPE:SUBDIVISION ...]\n"
                "Logs the facet searches of each stone's views and times them alone: through the index,\n"
                "the linear scan and Embree's rtcIntersect1 (when built with Embree).\n"
                "  --rounds N        time the index and Embree alternately N times, print medians\n"
                "  --no-scan         leave out the linear scan\n"
                "  --paths           also time each box-test path this CPU runs (scalar, SSE2, AVX2)\n"
                "  --build-threads   also time the index build on 1, 2, 4, 8 and 15 threads\n"
                "  --shuffle         each stone also with its triangles in a fixed random order\n"
                "  --tree            also the index's wide nodes, their fill, the entries' depth and\n"
                "                    the megabytes of the nodes and of the facets' terms\n"
                "SHAPE:SUBDIVISION   a generated stone (facetgrade generate SHAPE --subdivide N);\n"
                "                    none: a ladder of rounds and emeralds\n");
            return 0;
        }
        const auto colon = arg.find(':');
        const int subdivision = colon == std::string::npos ? 1 : std::atoi(arg.c_str() + colon + 1);
        if (subdivision < 1 || subdivision > 64) {
            std::fprintf(stderr, "facetgrade_replay: %s: the subdivision must be from 1 to 64\n", arg.c_str());
            return 2;
        }
        stones.emplace_back(arg.substr(0, colon), subdivision);
    }
    if (stones.empty()) stones = {{"emerald", 1}, {"round", 1}, {"round", 2}, {"round", 5}, {"round", 17}, {"round", 23}};
    std::printf("%-22s %9s %9s %7s %10s %12s %12s %7s %9s %9s %9s", "view", "triangles", "searches", "hint", "scan ns",
                "index ns", "embree ns", "ratio", "build ms", "8 threads", "refit ms");
    if (paths) std::printf(" %10s %12s %10s", "one by one", "side by side", "avx2");
    if (buildThreads)
        for (int t : buildThreadCounts) std::printf(" %8s%-2d", "build ", t);
    std::printf("\n");
    std::vector<std::pair<std::size_t, bool>> runs;  // (stone, shuffled)
    for (std::size_t k = 0; k < stones.size(); ++k) {
        runs.emplace_back(k, false);
        if (shuffled) runs.emplace_back(k, true);
    }
    for (const auto& [stone, shuffle] : runs) {
        const auto& [shape, subdivision] = stones[stone];
        const Mesh mesh = logView(shape, subdivision, 0, shuffle);
        const double q = static_cast<double>(std::max<std::size_t>(1, mesh.queries.size()));
        double hintShare = 0.0;
        std::vector<double> oursRounds, theirsRounds, ratioRounds;
        for (int r = 0; r < rounds; ++r) {
            oursRounds.push_back(replayIndex(mesh, hintShare) / q * 1e9);
#ifdef FACETGRADE_HAVE_EMBREE
            theirsRounds.push_back(replayEmbree(mesh) / q * 1e9);
            ratioRounds.push_back(oursRounds.back() / theirsRounds.back());
#endif
        }
        const double ours = median(oursRounds);
        // (The scan of a large mesh takes minutes: left out above 20 000 facets.)
        const double scan = scanToo && mesh.facets.size() <= 20000 ? replayScan(mesh) / q * 1e9 : 0.0;
        double buildMs = 0.0, build8Ms = 0.0, refitMs = 0.0;
        indexTimes(mesh, buildMs, build8Ms, refitMs);
#ifdef FACETGRADE_HAVE_EMBREE
        std::printf("%-22s %9zu %9zu %6.0f%% %10.1f %12.1f %12.1f %6.2fx %9.2f %9.2f %9.2f", mesh.name.c_str(),
                    mesh.facets.size(), mesh.queries.size(), 100 * hintShare, scan, ours, median(theirsRounds),
                    median(ratioRounds), buildMs, build8Ms, refitMs);
#else
        std::printf("%-22s %9zu %9zu %6.0f%% %10.1f %12.1f %12s %7s %9.2f %9.2f %9.2f", mesh.name.c_str(),
                    mesh.facets.size(), mesh.queries.size(), 100 * hintShare, scan, ours, "-", "-", buildMs, build8Ms,
                    refitMs);
#endif
        if (paths) {
            for (optics::BoxTestPath path :
                 {optics::BoxTestPath::Scalar, optics::BoxTestPath::Vector, optics::BoxTestPath::Avx2}) {
                if (!optics::boxTestPathRuns(path)) {
                    std::printf(" %10s", "-");
                    continue;
                }
                double share = 0.0;
                std::printf(" %10.1f", replayIndex(mesh, share, static_cast<int>(path)) / q * 1e9);
            }
        }
        if (buildThreads)
            for (double ms : buildTimes(mesh, buildThreadCounts, rounds)) std::printf(" %10.2f", ms);
        std::printf("\n");
        if (tree) printTree(mesh);
        std::fflush(stdout);
    }
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "facetgrade_replay: %s\n", e.what());
        return 1;
    }
}
