// Tracing one view on several threads with exactly the results of tracing
// its pixels one after the other.
//
// Pixels depend on each other only through the main facet hints: a search
// starts at the hint of its depth, and the order of the search decides only
// when the ray meets more than one facet in range.  So every pixel is first
// traced on its own with every hint unset; a pixel whose searches each met
// at most one facet, and whose entry facet was set by its own trace, came
// out exactly as it would have in sequence, and its hint writes are known.
// The others are traced again, in spiral order, with the hints that the
// sequence would have given them.  The tallies are then added up in spiral
// order, so that every sum is formed in the same order as in sequence.
#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "optics/optics.hpp"

namespace facetgrade::optics {

namespace {

struct Speculation {
    PixelResult result;
    bool replay = false;
    std::uint32_t writesBegin = 0;  // into the worker's write list
    std::uint32_t writesEnd = 0;
    int worker = 0;
};

struct HintWrite {
    std::int32_t depth;
    std::int32_t facet;
};

}  // namespace

void traceViewParallel(StoneModel& model, std::uint32_t view) {
    model::OpticsState& o = model.optics;
    const int total = o.gridSize * o.gridSize;
    std::vector<std::pair<std::int32_t, std::int32_t>> pixels(static_cast<std::size_t>(total));
    for (int p = 0; p < total; ++p) {
        pixels[static_cast<std::size_t>(p)] = {o.pixelI, o.pixelJ};
        advanceSpiral(o);
    }
    const PixelSettings settings = pixelSettings(model, view);
    const int workers = std::max(1, std::min<int>(model.threads, total));
    std::vector<Speculation> speculated(static_cast<std::size_t>(total));
    std::vector<std::vector<HintWrite>> writes(static_cast<std::size_t>(workers));

    auto work = [&](int w) {
        const int begin = static_cast<int>(static_cast<long long>(total) * w / workers);
        const int end = static_cast<int>(static_cast<long long>(total) * (w + 1) / workers);
        std::vector<RaySegment> log, kept;
        log.reserve(128);
        kept.reserve(128);
        Tracer tracer;
        tracer.facets = &model.facets;
        tracer.index = &model.facetIndex;
        tracer.log = &log;
        tracer.countHits = true;
        std::vector<HintWrite>& mine = writes[static_cast<std::size_t>(w)];
        std::int32_t hints[model::kHintCount];
        for (int p = begin; p < end; ++p) {
            for (int k = 0; k < model::kHintCount; ++k) hints[k] = -1;
            tracer.ambiguousSearches = 0;
            Speculation& s = speculated[static_cast<std::size_t>(p)];
            const auto [i, j] = pixels[static_cast<std::size_t>(p)];
            s.result = computePixel(tracer, settings, i, j, hints, kept);
            s.replay = tracer.ambiguousSearches > 0 || (!s.result.missed && hints[0] < 0);
            s.worker = w;
            s.writesBegin = static_cast<std::uint32_t>(mine.size());
            for (int k = 0; k < model::kHintCount; ++k)
                if (hints[k] >= 0) mine.push_back(HintWrite{k, hints[k]});
            s.writesEnd = static_cast<std::uint32_t>(mine.size());
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) threads.emplace_back(work, w);
    work(0);
    for (std::thread& t : threads) t.join();

    Tracer tracer = tracerFor(model);
    std::int32_t* hints = o.mainHints;
    for (int p = 0; p < total; ++p) {
        Speculation& s = speculated[static_cast<std::size_t>(p)];
        if (s.replay) {
            const auto [i, j] = pixels[static_cast<std::size_t>(p)];
            s.result = computePixel(tracer, settings, i, j, hints, model.keptLog);
        } else {
            const std::vector<HintWrite>& list = writes[static_cast<std::size_t>(s.worker)];
            for (std::uint32_t k = s.writesBegin; k < s.writesEnd; ++k) hints[list[k].depth] = list[k].facet;
        }
        if (!s.result.missed && s.result.rayClass == 0) o.exitShift = s.result.exitShift;
        tallyPixel(model, view, s.result);
    }
    model.forcedReflectionCounter = tracer.forcedReflectionCounter;
}

}  // namespace facetgrade::optics
