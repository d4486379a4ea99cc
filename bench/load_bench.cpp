// Speed of the load of big scans: reading a binary STL, the preparation
// (orientation, outline, shape recognition, proportions, the sort) and the
// parts of it, on generated stones subdivided like dense scans, on one
// thread and on several.  Iterations are whole loads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "analysis/grouping.hpp"
#include "analysis/stone_analysis.hpp"
#include "facetgrade/generator.hpp"
#include "facetgrade/mesh_io.hpp"
#include "facetgrade/stone_checks.hpp"
#include "facetgrade/stone_geometry.hpp"
#include "model/classify.hpp"
#include "model/geometry.hpp"
#include "model/readers.hpp"
#include "model/thread_pool.hpp"
#include "pipeline/prepare.hpp"

namespace {

using facetgrade::Facet;

// The stone as a binary STL file gives it (single-precision corners).
const std::vector<Facet>& scan(const std::string& shape, int subdivision) {
    static std::map<std::pair<std::string, int>, std::vector<Facet>> cache;
    const auto key = std::make_pair(shape, subdivision);
    auto it = cache.find(key);
    if (it == cache.end()) {
        facetgrade::generate::StoneParams params;
        facetgrade::generate::paramsForShape(shape, params);
        params.subdivision = subdivision;
        std::vector<Facet> facets = facetgrade::generate::generateStone(params);
        facetgrade::model::roundToSinglePrecision(facets);
        it = cache.emplace(key, std::move(facets)).first;
    }
    return it->second;
}

// The same stone as prepared by a load.
const std::vector<Facet>& prepared(const std::string& shape, int subdivision) {
    static std::map<std::pair<std::string, int>, std::vector<Facet>> cache;
    const auto key = std::make_pair(shape, subdivision);
    auto it = cache.find(key);
    if (it == cache.end()) {
        facetgrade::model::StoneModel model;
        facetgrade::pipeline::loadFacets(model, scan(shape, subdivision), 0,
                                         facetgrade::pipeline::MeshFormat::BinaryStl);
        it = cache.emplace(key, std::move(model.facets)).first;
    }
    return it->second;
}

// range(0): threads.
void loadScan(benchmark::State& state, const std::string& shape, int subdivision) {
    const std::vector<Facet>& facets = scan(shape, subdivision);
    for (auto _ : state) {
        facetgrade::model::StoneModel model;
        const auto r = facetgrade::pipeline::loadFacets(model, facets, 0, facetgrade::pipeline::MeshFormat::BinaryStl,
                                                        0, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(r.facetCount);
    }
    state.counters["triangles"] = static_cast<double>(facets.size());
}

// The same with a pool of range(0) - 1 threads current, as in a grading
// (whose pool lends its threads to every stage of the load).
void loadOnPool(benchmark::State& state, const std::string& shape, int subdivision) {
    const std::vector<Facet>& facets = scan(shape, subdivision);
    const int threads = static_cast<int>(state.range(0));
    facetgrade::model::ThreadPool pool(threads - 1);
    const facetgrade::model::PoolScope scope(threads > 1 ? &pool : nullptr);
    for (auto _ : state) {
        facetgrade::model::StoneModel model;
        const auto r = facetgrade::pipeline::loadFacets(model, facets, 0, facetgrade::pipeline::MeshFormat::BinaryStl,
                                                        0, threads);
        benchmark::DoNotOptimize(r.facetCount);
    }
    state.counters["triangles"] = static_cast<double>(facets.size());
}

void readStl(benchmark::State& state, int subdivision) {
    std::string bytes, error;
    facetgrade::writeMeshBytes(scan("round", subdivision), facetgrade::FileFormat::BinaryStl, bytes, error);
    for (auto _ : state) {
        const facetgrade::MeshFile file = facetgrade::readMeshBytes(bytes);
        benchmark::DoNotOptimize(file.facets.data());
    }
}

// The whole read of a binary STL file (its bytes from the system's cache,
// then the records decoded), with a pool of range(0) - 1 threads current as
// in a grading: from two pieces of the file and of the records they are
// shared out on the pool.
void readStlFile(benchmark::State& state, int subdivision) {
    std::string bytes, error;
    facetgrade::writeMeshBytes(scan("round", subdivision), facetgrade::FileFormat::BinaryStl, bytes, error);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("facetgrade-bench-" + std::to_string(subdivision) + ".stl")).string();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const int threads = static_cast<int>(state.range(0));
    facetgrade::model::ThreadPool pool(threads - 1);
    const facetgrade::model::PoolScope scope(threads > 1 ? &pool : nullptr);
    for (auto _ : state) {
        const facetgrade::MeshFile file = facetgrade::readMesh(path);
        benchmark::DoNotOptimize(file.facets.data());
    }
    std::remove(path.c_str());
}

void outline(benchmark::State& state, int subdivision) {
    const std::vector<Facet>& facets = prepared("round", subdivision);
    for (auto _ : state) {
        facetgrade::StoneDescription d;
        benchmark::DoNotOptimize(
            facetgrade::analysis::measureOutline(facets, d, static_cast<int>(state.range(0))).minAreaAngle);
    }
}

void shape(benchmark::State& state, int subdivision) {
    const std::vector<Facet>& facets = prepared("round", subdivision);
    for (auto _ : state) {
        facetgrade::StoneDescription d;
        d.length = d.width = 6.45;
        facetgrade::analysis::recognizeShape(facets, d);
        benchmark::DoNotOptimize(d.shapeCode);
    }
}

// The grouping of the facets in the order read (the first recognition) and
// as sorted (the last).
void grouping(benchmark::State& state, int subdivision, bool sorted) {
    const std::vector<Facet>& facets = sorted ? prepared("round", subdivision) : scan("round", subdivision);
    std::vector<facetgrade::analysis::PlaneGroup> groups;
    facetgrade::analysis::GroupingWork work;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            facetgrade::analysis::groupFacetPlanes(facets, groups, &work, static_cast<int>(state.range(0))));
    state.counters["attempts"] = static_cast<double>(work.attemptsRun);
    state.counters["comparisons"] = static_cast<double>(work.comparisons);
}

void sortFacets(benchmark::State& state, int subdivision) {
    const std::vector<Facet>& facets = prepared("round", subdivision);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Facet> copy = facets;
        facetgrade::model::rotateFacetsZ(17.0, copy);
        facetgrade::model::assignSortKeys(copy);
        state.ResumeTiming();
        facetgrade::model::sortAllFacets(copy, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(copy.data());
    }
}

void girdle(benchmark::State& state, int subdivision) {
    const std::vector<Facet>& facets = prepared("round", subdivision);
    for (auto _ : state)
        benchmark::DoNotOptimize(facetgrade::analysis::measureGirdleThickness(facets).maxThickness);
}

void meshChecks(benchmark::State& state, int subdivision) {
    const std::vector<Facet>& facets = scan("round", subdivision);
    for (auto _ : state) benchmark::DoNotOptimize(facetgrade::checkMesh(facets).size());
}

void geometry(benchmark::State& state, int subdivision) {
    const std::vector<Facet>& facets = prepared("round", subdivision);
    for (auto _ : state) benchmark::DoNotOptimize(facetgrade::measureStoneGeometry(facets).girdleMax);
}

}  // namespace

#define LOAD_THREADS ->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK_CAPTURE(loadScan, emerald_112, "emerald", 1)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(loadScan, round_9k, "round", 5) LOAD_THREADS;
BENCHMARK_CAPTURE(loadScan, emerald_9k, "emerald", 9) LOAD_THREADS;
BENCHMARK_CAPTURE(loadScan, round_106k, "round", 17) LOAD_THREADS;
BENCHMARK_CAPTURE(loadScan, round_194k, "round", 23) LOAD_THREADS;
BENCHMARK_CAPTURE(loadOnPool, round_366, "round", 1) LOAD_THREADS;
BENCHMARK_CAPTURE(loadOnPool, round_9k, "round", 5) LOAD_THREADS;
BENCHMARK_CAPTURE(loadOnPool, emerald_9k, "emerald", 9) LOAD_THREADS;
BENCHMARK_CAPTURE(loadOnPool, round_106k, "round", 17) LOAD_THREADS;
BENCHMARK_CAPTURE(readStl, round_106k, 17)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readStlFile, round_106k, 17) LOAD_THREADS;
BENCHMARK_CAPTURE(readStlFile, round_194k, 23) LOAD_THREADS;
BENCHMARK_CAPTURE(outline, round_106k, 17) LOAD_THREADS;
BENCHMARK_CAPTURE(shape, round_106k, 17)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(grouping, round_106k_as_read, 17, false) LOAD_THREADS;
BENCHMARK_CAPTURE(grouping, round_106k_sorted, 17, true) LOAD_THREADS;
BENCHMARK_CAPTURE(sortFacets, round_106k, 17) LOAD_THREADS;
BENCHMARK_CAPTURE(girdle, round_106k, 17)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(meshChecks, round_106k, 17)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(geometry, round_106k, 17)->Unit(benchmark::kMillisecond);
