#include "pipeline/grading_pool.hpp"

#include <new>
#include <thread>

namespace facetgrade::pipeline {

int gradingThreads(const GradeOptions& options) {
    if (options.reference) return 1;
    if (options.threads > 0) return options.threads;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

GradingPool::GradingPool(int threads) {
    if (threads <= 1) return;
    if (const model::ThreadPool* current = model::currentPool(); current && current->workers() >= threads - 1) return;
    try {
        own_ = std::make_unique<model::ThreadPool>(threads - 1);
        scope_ = std::make_unique<model::PoolScope>(own_.get());
    } catch (const std::bad_alloc&) {
        scope_.reset();
        own_.reset();
    }
}

}  // namespace facetgrade::pipeline
