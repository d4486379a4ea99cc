// Threads started once for a whole grading and lent to its parallel stages.
//
// Every parallel stage of a grading (the load's forEachPiece and bothOf, the
// trace's workers) used to start threads of its own and join them at its
// end: hundreds of thread starts for a large scan, each on the calling
// thread while the others wait.  A ThreadPool starts its threads once (the
// calling thread starts one, which starts the rest, so the caller goes on at
// once), and while a PoolScope is alive on a thread, the stages it runs hand
// their helper jobs to the pool instead of starting threads.
//
// Nothing ever waits for a job that no thread has taken: a stage runs its
// own share on the calling thread and takes back, or leaves undone, what no
// pool thread has picked up (the stages share their work out dynamically),
// so a busy pool, a pool whose threads could not all be started, and stages
// nested inside pool jobs never deadlock, and no result changes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace facetgrade::model {

class ThreadPool {
  public:
    // Starts a thread that runs its argument.  Empty: std::thread.  A test
    // puts in one that fails after a number of threads.
    using Starter = std::function<std::thread(std::function<void()>)>;

    // Up to `workers` threads beside the caller's (none for workers <= 0),
    // as many as the system lets start.
    explicit ThreadPool(int workers, Starter start = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The threads asked for (not all may have started yet, or ever).
    int workers() const { return wanted_; }

    // Queues `job` for the next free pool thread.  A job must not wait for
    // another queued job; it may itself queue jobs.
    void submit(std::function<void()> job);

  private:
    void startRest();
    void serve();

    const int wanted_;
    Starter start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;  // started, joined by the destructor
    bool stopping_ = false;
};

// The pool of the stages run on this thread, or nullptr: set by a PoolScope
// on the calling thread, and on every pool thread to its own pool.
ThreadPool* currentPool();

// The threads the current pool lends a stage, the calling thread included:
// 1 without a pool.
int currentPoolThreads();

// Makes `pool` the current pool of this thread while it lives (the one
// before comes back after).
class PoolScope {
  public:
    explicit PoolScope(ThreadPool* pool);
    ~PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

  private:
    ThreadPool* before_;
};

}  // namespace facetgrade::model
