// Tracing views on several threads with exactly the results of tracing
// their pixels one after the other.
//
// Pixels depend on each other only through the main facet hints: a search
// starts at the hint of its depth, and where it starts decides only when
// the ray meets more than one facet in range.  Each thread traces blocks of
// the spiral with hints of its own, keeping track of which of them are
// known to be what the sequence would have: none at the start of a block,
// each one set by an exact search from then on.  A search from an unknown
// hint looks at every facet it meets and is exact when no other search
// order could have ended otherwise; when one could, the pixel is marked for
// tracing again and every hint becomes unknown.
//
// Then the pixels are taken in spiral order: the hint writes of exact
// pixels are replayed and the marked ones traced again with the hints the
// sequence gives them.  This pass runs block by block as soon as the blocks
// before are traced, on whichever thread has just traced one, while the
// others go on tracing.  It also adds every pixel to the tallies and
// colours the image, in spiral order as in sequence: the tallies are
// added once per pixel, and no thread writes the image lines or tally cells
// that another is writing (the pixels of neighbouring blocks share the
// image's cache lines).
//
// Several views share one set of threads: the views still to be prepared
// are prepared first (one view to a thread, each in its own way: a small
// mesh's views from scratch, a later view of a larger mesh from a copy of
// view 0's mesh and index), then their blocks are handed out view after
// view, so that a thread that finds no block of one view left takes one of
// the next.  A view is prepared while the views before it are traced; its
// blocks wait for it only if theirs run out first.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "optics/optics.hpp"
#include "optics/workers.hpp"

namespace facetgrade::optics {

namespace {

// Blocks go to whichever thread is free: the pixels near the centre of the
// spiral cost far more than those around the stone (and the spiral ends
// with the cheap ones).
//
// Each block's tracing starts from hints not known to be the sequence's,
// and its first searches certify their answers (they look at every facet
// met): fewer, larger blocks make fewer of those searches, more and
// smaller ones share the work out more evenly.  A call takes the largest
// size that still leaves kBlocksPerWorker blocks to each worker.
constexpr int kLeastBlock = 256;
constexpr int kGreatestBlock = 1024;
constexpr int kBlocksPerWorker = 16;

int blockSizeFor(std::int64_t pixels, int workers) {
    int block = kLeastBlock;
    while (block < kGreatestBlock && pixels >= std::int64_t(2) * block * kBlocksPerWorker * workers) block *= 2;
    return block;
}

// One pixel traced ahead: a cache line (its writes begin where those of
// the pixel before end).
struct Speculation {
    PixelResult result;
    std::uint32_t writesEnd = 0;  // into the block's write list
    bool replay = false;
};
static_assert(sizeof(Speculation) <= 64);

using HintWrites = std::vector<std::pair<std::int32_t, std::int32_t>>;

// The speculations of one block, made by the worker that traces it and
// handed back by the in-order pass once it has taken the block (so that a
// view holds the blocks between its in-order pass and its tracing, not its
// whole grid).  Where no pixel of the block is traced again, the hints
// after the block are those before it with the last write of each depth
// written in the block, which is what the worker's own hints hold at the
// end: the in-order pass then sets those (`last`) instead of replaying
// every write of the block.
struct BlockTrace {
    explicit BlockTrace(int block) : pixels(static_cast<std::size_t>(block)) {}
    std::vector<Speculation> pixels;
    bool anyReplay = false;
    int lastCount = 0;
    std::pair<std::int32_t, std::int32_t> last[kHintCount];  // depth, facet
};
using BlockSpeculations = std::unique_ptr<BlockTrace>;

// The storage of blocks between their tracing and their in-order pass,
// handed back by the pass and taken again by the next block traced, on
// whichever thread, so that the blocks of a grading reuse a few buffers
// instead of allocating (and first touching) their own.
class BlockBuffers {
public:
    explicit BlockBuffers(int block) : block_(block) {}
    int block() const { return block_; }
    BlockSpeculations takeSpeculations() {
        BlockSpeculations b;
        if (takeKept(speculations_, b)) return b;
        return std::make_unique<BlockTrace>(block_);
    }
    HintWrites takeWrites() {
        HintWrites w;
        if (takeKept(writes_, w)) return w;
        w.reserve(static_cast<std::size_t>(block_) * 8);
        return w;
    }
    void give(BlockSpeculations b, HintWrites w) {
        w.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        speculations_.push_back(std::move(b));
        writes_.push_back(std::move(w));
    }
    void give(BlockSpeculations b) {
        std::lock_guard<std::mutex> lock(mutex_);
        speculations_.push_back(std::move(b));
    }

private:
    // Moves the last of `kept` into `out`; false when none is kept.
    template <class T>
    bool takeKept(std::vector<T>& kept, T& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept.empty()) return false;
        out = std::move(kept.back());
        kept.pop_back();
        return true;
    }

    int block_;  // pixels
    std::mutex mutex_;
    std::vector<BlockSpeculations> speculations_;
    std::vector<HintWrites> writes_;
};

// Where the spiral walk of a view is at the start of each block; the
// view's walk ends past the last pixel.
std::vector<SpiralWalk> blockStarts(ViewState& o, int total, int blocks, int block) {
    std::vector<SpiralWalk> starts(static_cast<std::size_t>(blocks));
    for (int p = 0; p < total; ++p) {
        if (p % block == 0) starts[static_cast<std::size_t>(p / block)] = o.walk;
        advanceSpiral(o);
    }
    return starts;
}

int blocksOf(int pixels, int block) { return (pixels + block - 1) / block; }

// ---- the order the blocks are handed out in ----
//
// A view's in-order pass runs on one thread at a time, and on many threads
// it cannot keep up with the tracing of a small stone's view: the pass of
// the last view, started only once the views before it are handed out,
// then runs on one thread after the others are done.  So the blocks go out
// view after view, except that those of the last two views are handed out
// in turn (in proportion to their numbers of blocks): their two passes run
// side by side, each behind half the tracing.  View 0 keeps its blocks
// first wherever there are more than two views.  Only the order of the
// work changes: each view's pass takes its blocks in spiral order.
struct BlockRef {
    int view;
    int block;
};

std::vector<BlockRef> handOutOrder(const std::vector<int>& blocks) {
    std::vector<BlockRef> order;
    const int count = static_cast<int>(blocks.size());
    const int inTurn = count >= 2 ? count - 2 : count;  // the first view handed out in turn
    for (int v = 0; v < inTurn; ++v)
        for (int b = 0; b < blocks[static_cast<std::size_t>(v)]; ++b) order.push_back({v, b});
    if (inTurn == count) return order;
    const int a = inTurn, b = inTurn + 1;
    const std::int64_t na = blocks[static_cast<std::size_t>(a)], nb = blocks[static_cast<std::size_t>(b)];
    // Block i of view a goes at (i + 1/2) / na of the way, block j of view b
    // at (j + 1/2) / nb.
    for (std::int64_t i = 0, j = 0; i < na || j < nb;) {
        if (j >= nb || (i < na && (2 * i + 1) * nb <= (2 * j + 1) * na)) order.push_back({a, static_cast<int>(i++)});
        else order.push_back({b, static_cast<int>(j++)});
    }
    return order;
}

// ---- one view ----

class ViewWork {
public:
    // `preparation` empty: the view is prepared already.
    // `planned`: the blocks handed out for the view (those of a full grid
    // for a view still to be prepared).
    ViewWork(ViewTracer& view, PrepareView preparation, BlockBuffers& buffers, int planned)
        : view_(view), buffers_(buffers), preparation_(std::move(preparation)), planned_(planned) {
        if (!preparation_) {
            setUp();
            state_.store(kReady);
        }
    }
    bool needsPreparing() const { return static_cast<bool>(preparation_); }

    // The view's preparation, then what the blocks need.
    void prepare() {
        try {
            preparation_(view_);
            setUp();
        } catch (...) {
            fail(std::current_exception());
        }
        {
            std::lock_guard<std::mutex> lock(preparedMutex_);
            state_.store(failed_ ? kFailed : kReady);
        }
        prepared_.notify_all();
    }
    // (A condition variable, not std::atomic::wait: the latter yields the
    // processor a few times before it sleeps, and on a busy machine a
    // thread that yields may get it back only milliseconds after the view
    // is ready, with a block of the view in hand.)
    void waitUntilPrepared() const {
        if (state_.load() != kUnprepared) return;
        std::unique_lock<std::mutex> lock(preparedMutex_);
        prepared_.wait(lock, [this] { return state_.load() != kUnprepared; });
    }

    // The blocks a prepared view has; every view is a full grid.
    int blocks() const { return blocks_; }

    // Worker w traces block b from unknown hints, then takes the in-order
    // pass as far as the blocks traced allow.
    struct Scratch {
        std::vector<RaySegment> log, kept;
        std::int32_t hints[kHintCount] = {};
        std::int8_t valid[kHintCount] = {};
        HintWrites writes;  // of the block being traced, handed to the block at its end if it needs them
        Tracer tracer;
        Scratch() {
            log.reserve(128);
            kept.reserve(128);
        }
    };
    void traceBlock(int b, Scratch& scratch) {
        if (!failed_.load()) {
            try {
                speculate(b, scratch);
            } catch (...) {
                fail(std::current_exception());
            }
        }
        traced_[static_cast<std::size_t>(b)].store(true);
        completeInOrder();
    }

    bool done() const { return done_.load(); }
    std::exception_ptr failure() const {
        std::lock_guard<std::mutex> lock(failureMutex_);
        return failure_;
    }

private:
    static constexpr int kUnprepared = 0, kReady = 1, kFailed = 2;

    void setUp() {
        total_ = view_.state.gridSize * view_.state.gridSize;
        block_ = buffers_.block();
        const int blocks = blocksOf(total_, block_);
        if (blocks != planned_) throw std::logic_error("a view's grid is not the one its blocks were planned for");
        starts_ = blockStarts(view_.state, total_, blocks, block_);
        settings_ = pixelSettings(view_);
        for (int k = 0; k < 3; ++k) bandRamps_[k] = view_.state.bandRamps[k];
        speculated_.resize(static_cast<std::size_t>(blocks));
        writes_.resize(static_cast<std::size_t>(blocks));
        traced_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(blocks));
        for (int b = 0; b < blocks; ++b) traced_[static_cast<std::size_t>(b)].store(false);
        completer_ = tracerFor(view_);
        // Last: a view whose setting up failed has no blocks to hand out.
        blocks_ = blocks;
    }

    void fail(std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(failureMutex_);
        if (!failure_) failure_ = std::move(e);
        failed_.store(true);
    }

    void speculate(int b, Scratch& s) {
        const int count = std::min(block_, total_ - b * block_);
        // The list is the worker's own while it traces (the lists of
        // neighbouring blocks share cache lines), and stays with the worker
        // when the block has no pixel to trace again.
        HintWrites& writes = s.writes;
        if (writes.capacity() == 0) writes = buffers_.takeWrites();
        writes.clear();
        Tracer& tracer = s.tracer;
        tracer.facets = &view_.facets;
        tracer.index = view_.index.built ? &view_.index : nullptr;
        tracer.scan = tracer.index && view_.scan.built ? &view_.scan : nullptr;
        tracer.log = &s.log;
        tracer.writesFor = s.hints;
        tracer.writes = &writes;
        useExitTests(tracer, view_.exitTests);
        for (int k = 0; k < kHintCount; ++k) s.valid[k] = 0;
        // The view's settings are read on every pixel: a copy of the
        // worker's own, away from the cache lines that the in-order pass
        // writes.
        const PixelSettings settings = settings_;
        BlockSpeculations block = buffers_.takeSpeculations();
        SpiralWalk walk = starts_[static_cast<std::size_t>(b)];
        bool anyReplay = false;
        for (int p = 0; p < count; ++p) {
            tracer.tainted = false;
            Speculation& ahead = block->pixels[p];
            const std::int32_t i = walk.pixelI, j = walk.pixelJ;
            advanceSpiral(walk);
            ahead.result = computePixel(tracer, settings, i, j, s.hints, s.kept, s.valid);
            ahead.writesEnd = static_cast<std::uint32_t>(writes.size());
            ahead.replay = tracer.tainted;
            if (ahead.replay) {
                anyReplay = true;
                for (int k = 0; k < kHintCount; ++k) s.valid[k] = 0;
            }
        }
        block->anyReplay = anyReplay;
        block->lastCount = 0;
        if (!anyReplay) {
            // (Every write to the hints is logged: a search writes its
            // depth's hint only with the facet it accepts.)
            std::int8_t written[kHintCount] = {};
            for (const auto& write : writes) written[write.first] = 1;
            for (int k = 0; k < kHintCount; ++k)
                if (written[k]) block->last[block->lastCount++] = {k, s.hints[k]};
        }
        if (anyReplay) {
            writes_[static_cast<std::size_t>(b)] = std::move(writes);
            writes = HintWrites();
        }
        speculated_[static_cast<std::size_t>(b)] = std::move(block);
    }

    // The in-order pass over the blocks traced so far, by one thread at a
    // time: a thread that finds another at it leaves, and the one at it
    // looks again after letting go, so no traced block is left waiting.
    void completeInOrder() {
        for (;;) {
            if (completing_.exchange(true)) return;
            int next = completed_;
            if (!failed_.load()) {
                try {
                    while (next < blocks_ && traced_[static_cast<std::size_t>(next)].load()) {
                        completeBlock(next);
                        completed_ = ++next;
                    }
                    if (next == blocks_ && !done_.load()) finish();
                } catch (...) {
                    fail(std::current_exception());
                }
            }
            completing_.store(false);
            if (failed_.load() || next >= blocks_ || !traced_[static_cast<std::size_t>(next)].load()) return;
        }
    }

    void completeBlock(int b) {
        ViewState& o = view_.state;
        std::int32_t* hints = o.mainHints;
        HintWrites& writes = writes_[static_cast<std::size_t>(b)];
        BlockSpeculations block = std::move(speculated_[static_cast<std::size_t>(b)]);
        const int count = std::min(block_, total_ - b * block_);
        if (!block->anyReplay)
            for (int k = 0; k < block->lastCount; ++k) hints[block->last[k].first] = block->last[k].second;
        std::uint32_t writesBegin = 0;
        for (int p = 0; p < count; ++p) {
            Speculation& s = block->pixels[p];
            if (s.replay) {
                // (The speculation names its pixel.)
                s.result = computePixel(completer_, settings_, s.result.pixelI, s.result.pixelJ, hints, view_.keptLog);
            } else if (block->anyReplay) {
                for (std::uint32_t k = writesBegin; k < s.writesEnd; ++k) hints[writes[k].first] = writes[k].second;
            }
            writesBegin = s.writesEnd;
            if (!s.result.missed && s.result.rayClass == kRayReturned) o.exitShift = s.result.exitShift;
            tallyPixel(view_.result.entry, view_.result.ring, view_.result.image.data(), bandRamps_, s.result,
                       TallyPart::All);
        }
        if (block->anyReplay) {
            buffers_.give(std::move(block), std::move(writes));
            writes = HintWrites();
        } else {
            buffers_.give(std::move(block));
        }
    }

    // Every block is through the in-order pass.
    void finish() {
        view_.forcedReflectionCounter = completer_.forcedReflectionCounter;
        done_.store(true);
    }

    ViewTracer& view_;
    BlockBuffers& buffers_;
    PrepareView preparation_;
    int planned_;
    std::atomic<int> state_{kUnprepared};
    mutable std::mutex preparedMutex_;
    mutable std::condition_variable prepared_;
    int total_ = 0;                   // pixels
    int block_ = kLeastBlock;         // pixels of a block
    std::vector<SpiralWalk> starts_;  // by block
    PixelSettings settings_;
    double bandRamps_[3] = {0.0, 0.0, 0.0};
    int blocks_ = 0;
    std::vector<BlockSpeculations> speculated_;   // by block, from its tracing to its in-order pass
    std::vector<HintWrites> writes_;              // by block, of the blocks with a pixel traced again
    std::unique_ptr<std::atomic<bool>[]> traced_;  // by block
    // What the in-order pass changes, on cache lines of its own (the
    // workers read the members above on every block).
    alignas(64) std::atomic<bool> completing_{false};
    int completed_ = 0;  // blocks through the in-order pass; changed by the completing thread
    Tracer completer_;   // the in-order pass's
    alignas(64) std::atomic<bool> done_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex failureMutex_;
    std::exception_ptr failure_;
};

}  // namespace

void traceViewsParallel(const std::vector<ViewTracer*>& views, const std::vector<PrepareView>& preparations,
                        const std::vector<std::function<void()>>& jobs, int threads,
                        const ThreadStarter& startThread, const FaceUpDone& faceUpDone, ViewFailures& failures) {
    const int count = static_cast<int>(views.size());
    failures.views.assign(views.size(), nullptr);
    failures.faceUp = nullptr;
    if (count == 0) return;
    auto preparedBy = [&](int v) {
        return static_cast<std::size_t>(v) < preparations.size() ? preparations[static_cast<std::size_t>(v)]
                                                                 : PrepareView();
    };
    // (A view still to be prepared has a full grid.)
    auto viewPixels = [&](int v) {
        return preparedBy(v) ? kPixelCount : views[static_cast<std::size_t>(v)]->state.gridSize *
                                                 views[static_cast<std::size_t>(v)]->state.gridSize;
    };
    std::int64_t pixels = 0;
    for (int v = 0; v < count; ++v) pixels += viewPixels(v);
    const int block = blockSizeFor(pixels, std::max(1, threads));
    std::vector<int> plannedBlocks(views.size());
    int planned = 0;
    for (int v = 0; v < count; ++v) {
        plannedBlocks[static_cast<std::size_t>(v)] = blocksOf(viewPixels(v), block);
        planned += plannedBlocks[static_cast<std::size_t>(v)];
    }
    const std::vector<BlockRef> order = handOutOrder(plannedBlocks);
    const int workers = std::max(1, std::min(threads, planned));
    BlockBuffers buffers(block);  // (outlives the views' work, which hands its buffers back)
    std::vector<std::unique_ptr<ViewWork>> work;
    work.reserve(views.size());
    std::vector<int> toPrepare;  // in view order
    for (int v = 0; v < count; ++v) {
        work.push_back(std::make_unique<ViewWork>(*views[static_cast<std::size_t>(v)], preparedBy(v), buffers,
                                                  plannedBlocks[static_cast<std::size_t>(v)]));
        if (work.back()->needsPreparing()) toPrepare.push_back(v);
    }
    const int jobCount = static_cast<int>(jobs.size());
    const int preparing = jobCount + static_cast<int>(toPrepare.size());  // the jobs, then the views

    std::atomic<int> nextPreparation{0};
    std::atomic<int> nextBlock{0};
    bool faceUpCalled = false;  // by worker 0, the calling thread
    auto callFaceUp = [&] {
        if (faceUpCalled || !work[0]->done() || work[0]->failure()) return;
        faceUpCalled = true;
        if (!faceUpDone) return;
        try {
            faceUpDone(views[0]->result);
        } catch (...) {
            failures.faceUp = std::current_exception();
        }
    };
    auto run = [&](int w) {
        for (int k = nextPreparation.fetch_add(1); k < preparing; k = nextPreparation.fetch_add(1)) {
            if (k < jobCount) jobs[static_cast<std::size_t>(k)]();
            else work[toPrepare[static_cast<std::size_t>(k - jobCount)]]->prepare();
        }
        ViewWork::Scratch scratch;
        for (int g = nextBlock.fetch_add(1); g < planned; g = nextBlock.fetch_add(1)) {
            const BlockRef next = order[static_cast<std::size_t>(g)];
            ViewWork& view = *work[next.view];
            view.waitUntilPrepared();
            // (A view whose preparation failed has no blocks.)
            if (next.block >= view.blocks()) continue;
            view.traceBlock(next.block, scratch);
            if (w == 0) callFaceUp();
        }
    };
    runWorkers(workers, run, startThread);
    for (int v = 0; v < count; ++v) failures.views[static_cast<std::size_t>(v)] = work[v]->failure();
    callFaceUp();
}

void tracePixelsParallel(ViewTracer& view) {
    ViewFailures failures;
    traceViewsParallel({&view}, {}, {}, view.settings.threads, view.settings.startThread, {}, failures);
    if (failures.views[0]) std::rethrow_exception(failures.views[0]);
}

}  // namespace facetgrade::optics
