// The threads of one grading: how many, and the pool that lends them to its
// stages (model/thread_pool.hpp) from the read of the file to the last view.
#pragma once

#include <memory>

#include "facetgrade/grader.hpp"
#include "model/thread_pool.hpp"

namespace facetgrade::pipeline {

// The threads a grading with these options traces on: 1 on the reference
// path, options.threads when given, else the machine's cores.
int gradingThreads(const GradeOptions& options);

// While it lives, the stages run on this thread use a pool of threads - 1
// threads: the current pool when it has that many, else one of its own.
// For one thread it changes nothing.  Never throws for want of memory or
// threads (the stages then start threads of their own, as they can).
class GradingPool {
  public:
    explicit GradingPool(int threads);
    GradingPool(const GradingPool&) = delete;
    GradingPool& operator=(const GradingPool&) = delete;

  private:
    std::unique_ptr<model::ThreadPool> own_;
    std::unique_ptr<model::PoolScope> scope_;
};

}  // namespace facetgrade::pipeline
