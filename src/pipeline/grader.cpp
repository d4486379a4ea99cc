// The grading sequence behind both the C++ interface and the exported C
// functions: load (pipeline/prepare), trace every view (optics/, writing the
// bitmap after the face-up view), grade (grading/), summarise.  Each stage
// takes values and returns values; only the loader works on the model.
#include "facetgrade/grader.hpp"

#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "analysis/stone_analysis.hpp"
#include "facetgrade/stone_checks.hpp"
#include "grading/grading.hpp"
#include "imaging/bitmap.hpp"
#include "model/large_arrays.hpp"
#include "model/parallel.hpp"
#include "model/stone_model.hpp"
#include "model/thread_pool.hpp"
#include "optics/optics.hpp"
#include "pipeline/grading_pool.hpp"
#include "pipeline/prepare.hpp"

// ---- how errors travel ---------------------------------------------------------
//
// This file, with gradeStoneFile beside it, is the C++ interface's boundary;
// src/interface/c_api.cpp is the C interface's.  Inside the library:
//
//  - A stage that cannot go on throws: std::invalid_argument for input it
//    rejects (a generator's parameters, a sweep's axes), std::bad_alloc when
//    memory runs out, std::runtime_error for anything else (no views
//    planned, a bitmap that cannot be written).  Stages never catch what
//    they cannot mend.
//  - The readers behind the loader return their facets or the reason
//    (model::MeshReadResult), and the loader passes it on
//    (pipeline::LoadResult); a load that gives no facets is error 400.
//  - Public helpers that are not a grading return a value that carries its
//    failure: MeshFile::ok and ::error (readMesh), bool plus an error
//    string (writeMeshBytes), "" or the reason (checkSweep).
//  - At this boundary everything is caught and becomes a Grading with ok
//    false, an ErrorCode (kErrorLoad, kErrorBitmap, kErrorGrade) and a one-
//    line reason in Grading::error; no exception leaves gradeFile, gradeMesh
//    or gradeStoneFile.  (runSweep throws std::invalid_argument for axes that
//    checkSweep rejects, before any stone is graded.)
//  - The C interface catches once more and keeps only the code.

namespace facetgrade {

namespace {

// The view's image is moved into the outcome unless `copyImage`.
void keepView(Grading& out, const optics::ViewPlan& plan, std::uint32_t v, optics::ViewTrace& traced,
              bool copyImage) {
    ViewOutcome view;
    view.index = v;
    view.setting = plan.views[v];
    view.entryTallies = traced.entry;
    view.ringTallies = traced.ring;
    if (copyImage) view.image = traced.image;
    else view.image = std::move(traced.image);
    out.views.push_back(std::move(view));
}

optics::TraceSettings traceSettingsFor(const GradeOptions& options) {
    optics::TraceSettings settings;
    if (options.reference) {
        settings.search = optics::SearchMode::Reference;
        settings.threads = 1;
    } else {
        settings.search = optics::SearchMode::Accelerated;
        settings.threads = pipeline::gradingThreads(options);
    }
    settings.constants = optics::opticalConstantsFor(options.refractiveIndex);
    return settings;
}

// ---- work beside the trace ----
//
// The stone checks and the measured geometry are descriptions for people:
// nothing of the grading reads them.  When the trace has threads, they run
// on a thread of their own beside the load or the trace (on the same
// facets, or a copy of them) instead of before or after it; on one thread,
// or when no thread can be started, in place.  Either way their results,
// and what they throw, come out of the future's get() where the caller
// would have met them.

bool workBeside(const GradeOptions& options) { return traceSettingsFor(options).threads > 1; }

// From this many facets, a thread beside the grading gives back the memory
// its work freed before it ends (model::releaseFreedMemory).
constexpr std::size_t kReleaseFrom = 2 * model::kLeastPiece;

template <typename Work>
std::future<std::invoke_result_t<Work>> startWork(bool beside, const Work& work, std::size_t facets = 0) {
    using Result = std::invoke_result_t<Work>;
    if (beside) {
        try {
            if (facets >= kReleaseFrom)
                return std::async(std::launch::async, [work] {
                    Result result = work();
                    model::releaseFreedMemory();
                    return result;
                });
            return std::async(std::launch::async, work);
        } catch (const std::system_error&) {
            // no thread to spare: in place
        }
    }
    std::packaged_task<Result()> task(work);
    std::future<Result> result = task.get_future();
    task();
    return result;
}

// The geometry of the prepared facets; a mesh too large to describe keeps
// an unmeasured geometry and grades as it would without.
// `threads`: 2 beside the trace (the planes beside the outlines).
StoneGeometry measuredGeometry(const std::vector<Facet>& facets, int threads = 1) {
    try {
        return analysis::measureStoneGeometry(facets, threads);
    } catch (const std::bad_alloc&) {
        return StoneGeometry{};
    }
}

std::future<StoneGeometry> startGeometry(const std::vector<Facet>& facets, bool beside) {
    if (beside) {
        try {
            auto copy = std::make_shared<const std::vector<Facet>>(model::copyOfFacets(facets));
            return startWork(true, [copy] { return measuredGeometry(*copy, 2); });
        } catch (const std::bad_alloc&) {
            // no room for a copy: in place
        }
    }
    return startWork(false, [&facets] { return measuredGeometry(facets); });
}

// The same started from the load, once the facets are prepared (the rest
// of the load only reads them): the thread copies them beside the shape's
// recognition, and `copied` is ready once the facets may be turned.  Leaves
// both futures invalid when no thread can be started.
void startGeometryFromLoad(const std::vector<Facet>& facets, std::future<StoneGeometry>& geometry,
                           std::future<void>& copied) {
    try {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ready = done->get_future();
        // The copy, which the trace waits for, is made on the grading's pool
        // (which outlives the wait) as the calling thread would make it.
        model::ThreadPool* pool = model::currentPool();
        geometry = std::async(std::launch::async, [&facets, done, pool] {
            std::vector<Facet> copy;
            {
                struct Signal {
                    std::promise<void>& p;
                    ~Signal() { p.set_value(); }
                } signal{*done};
                try {
                    const model::PoolScope onPool(pool);
                    copy = model::copyOfFacets(facets);
                } catch (const std::bad_alloc&) {
                    return measuredGeometry(facets);  // no room for a copy: in place, before the trace
                }
            }
            StoneGeometry measured = measuredGeometry(copy, 2);
            if (copy.size() >= kReleaseFrom) {
                std::vector<Facet>().swap(copy);
                model::releaseFreedMemory();
            }
            return measured;
        });
        copied = std::move(ready);
    } catch (const std::system_error&) {
        // no thread to spare: started after the load, as without
    } catch (const std::bad_alloc&) {
    }
}

std::unique_ptr<grading::ViewTallies> talliesOf(const std::vector<optics::ViewTrace>& traced) {
    auto tallies = std::make_unique<grading::ViewTallies>();
    tallies->count = static_cast<std::uint32_t>(traced.size());
    for (std::size_t v = 0; v < traced.size(); ++v) {
        tallies->entry[v] = traced[v].entry;
        tallies->ring[v] = traced[v].ring;
    }
    return tallies;
}

// Runs the stages after the load: trace the views of the plan (the bitmap
// written as soon as the face-up view is done), grade their tallies and the
// description, summarise.  Throws on a failure of the trace or the grading;
// the bitmap stage reports its own failure through bitmapFailed.
// firstIndex: view 0's facet index built ahead, or not built.
void traceAndGrade(model::StoneModel& m, Grading& out, const GradeOptions& options, const std::string* path,
                   optics::FacetIndex& firstIndex, bool& bitmapFailed) {
    const optics::ViewPlan plan = optics::viewPlanOf(m);
    if (plan.count == 0) throw std::runtime_error("no views planned");
    auto writeBitmap = [&](const optics::ViewTrace& faceUp) {
        if (!options.writeBitmap || !path) return;
        try {
            const std::string bitmapPath = imaging::bitmapPathFor(*path);
            if (bitmapPath.empty()) m.message("could not create " + *path + "\n");
            else imaging::saveRenderedView(m.messages, faceUp.image, bitmapPath);
        } catch (...) {
            bitmapFailed = true;
            throw;
        }
    };
    std::vector<optics::ViewTrace> traced =
        optics::traceViews(m.facets, plan, traceSettingsFor(options), writeBitmap, &firstIndex);
    // The face-up image goes to the outcome of view 0 and to out.image.
    for (std::uint32_t v = 0; v < plan.count; ++v) keepView(out, plan, v, traced[v], v == 0);
    out.image = std::move(traced[0].image);
    if (options.stage == Stage::Trace) {
        out.description = m.description;
        return;
    }
    const grading::GradingRun run = grading::gradeStone(*talliesOf(traced), m.description);
    out.ringMetrics = run.ringMetrics;
    out.entryMetrics = run.entryMetrics;
    out.gradeRecord = run.record;
    out.description = run.description;
    grading::SummaryInputs inputs;
    inputs.hostGrade1 = options.hostGrade1;
    inputs.hostGrade2 = options.hostGrade2;
    grading::copyGradeRecord(run.record, inputs);
    grading::summarizeGrades(inputs);
    out.result = grading::makeResult(inputs);
    out.hasResult = true;
    out.gradingSystemCode = run.record.gradingSystem;
}

// `loaded(out)` is called once the load has succeeded, before the trace.
// `load(model, prepared)` passes `prepared` on to the loader.
template <typename Load, typename Loaded>
Grading run(const GradeOptions& options, const std::string* path, Load load, Loaded loaded) {
    // The threads of the load's stages and of the trace, started once; made
    // first, so that it goes last.
    const pipeline::GradingPool pool(traceSettingsFor(options).threads);
    Grading out;
    std::unique_ptr<model::StoneModel> m;
    // The geometry of the facets as prepared (the trace turns them); made
    // after m, so that its thread has ended before m goes.
    std::future<StoneGeometry> geometry;
    std::future<void> geometryCopied;
    // View 0's facet index, built beside the end of the load where the trace
    // would build it on all its threads.
    optics::FacetIndex firstIndex;
    pipeline::PreparedFacets prepared;
    const bool geometryFromLoad = options.measureGeometry && options.stage != Stage::Load && workBeside(options);
    if (options.stage != Stage::Load && workBeside(options))
        prepared = [&, geometryFromLoad](const std::vector<Facet>& facets) {
            if (geometryFromLoad) startGeometryFromLoad(facets, geometry, geometryCopied);
            try {
                firstIndex = optics::firstViewIndex(facets, traceSettingsFor(options));
            } catch (...) {
                // (Left to the trace, which meets the failure in its own order.)
                firstIndex = optics::FacetIndex();
            }
        };
    pipeline::LoadResult result;
    try {
        m = std::make_unique<model::StoneModel>();
        m->messages = options.messages;
        result = load(*m, prepared);
    } catch (const std::bad_alloc&) {
        result = pipeline::LoadResult{0, "out of memory while loading", {}};
    } catch (const std::exception& e) {
        result = pipeline::LoadResult{0, e.what(), {}};
    }
    out.facetCount = result.facetCount;
    if (out.facetCount == 0) {
        out.errorCode = kErrorLoad;
        out.error = result.error.empty() ? "the stone has no facets" : result.error;
        return out;
    }
    out.warnings.insert(out.warnings.end(), result.warnings.begin(), result.warnings.end());
    out.loadedDescription = m->description;
    out.description = m->description;
    loaded(out);
    if (options.stage == Stage::Load) {
        if (options.measureGeometry) out.geometry = measuredGeometry(m->facets);
        out.ok = true;
        return out;
    }
    if (options.measureGeometry && !geometry.valid()) geometry = startGeometry(m->facets, workBeside(options));
    if (geometryCopied.valid()) geometryCopied.wait();
    bool bitmapFailed = false;
    try {
        traceAndGrade(*m, out, options, path, firstIndex, bitmapFailed);
        out.ok = true;
    } catch (const std::exception& e) {
        out.errorCode = bitmapFailed ? kErrorBitmap : kErrorGrade;
        out.error = bitmapFailed ? std::string("writing the bitmap failed: ") + e.what()
                                 : std::string("tracing or grading failed: ") + e.what();
    } catch (...) {
        out.errorCode = bitmapFailed ? kErrorBitmap : kErrorGrade;
        out.error = bitmapFailed ? "writing the bitmap failed" : "tracing or grading failed";
    }
    if (!out.ok) {
        out.gradingSystemCode = kSystemNone;
        out.hasResult = false;
    }
    if (geometry.valid()) out.geometry = geometry.get();
    return out;
}

}  // namespace

Grading gradeFile(const std::string& path, const GradeOptions& options) {
    return run(
        options, &path,
        [&](model::StoneModel& m, const pipeline::PreparedFacets& prepared) {
            return pipeline::loadStone(m, path, options.mode, options.maxFacets, traceSettingsFor(options).threads,
                                       prepared);
        },
        [](const Grading&) {});
}

Grading gradeMesh(std::vector<Facet> facets, const GradeOptions& options, bool asTextMesh) {
    const std::string* beside = options.bitmapBeside.empty() ? nullptr : &options.bitmapBeside;
    const bool inParallel = workBeside(options);
    std::vector<Facet> asRead;
    std::future<std::vector<Warning>> meshChecks, outlineChecks;  // of asRead: made after it, dropped before it
    if (options.checks) {
        asRead = model::copyOfFacets(facets);
        meshChecks =
            startWork(inParallel, [&asRead, asTextMesh] { return checkMesh(asRead, asTextMesh); }, asRead.size());
    }
    Grading out = run(
        options, beside,
        [&](model::StoneModel& m, const pipeline::PreparedFacets& prepared) {
            return pipeline::loadFacets(m, std::move(facets), options.mode,
                                        asTextMesh ? pipeline::MeshFormat::TextMesh : pipeline::MeshFormat::BinaryStl,
                                        options.maxFacets, traceSettingsFor(options).threads, prepared);
        },
        [&](const Grading& loaded) {
            if (!options.checks) return;
            const StoneDescription description = loaded.loadedDescription;
            outlineChecks = startWork(
                inParallel,
                [&asRead, description, asTextMesh] { return checkOutline(asRead, description, asTextMesh); },
                asRead.size());
        });
    if (options.checks) {
        std::vector<Warning> warnings = meshChecks.get();
        if (outlineChecks.valid())
            for (Warning& w : outlineChecks.get()) warnings.push_back(std::move(w));
        out.warnings.insert(out.warnings.begin(), warnings.begin(), warnings.end());
    }
    return out;
}

std::vector<unsigned char> resultBytes(const GradeResult& result) {
    std::vector<unsigned char> bytes(sizeof(GradeResult));
    std::memcpy(bytes.data(), &result, sizeof(GradeResult));
    return bytes;
}

}  // namespace facetgrade
