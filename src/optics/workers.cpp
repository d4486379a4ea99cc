#include "optics/workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "model/thread_pool.hpp"

namespace facetgrade::optics {

namespace {

// The workers on the current pool's threads: worker numbers are handed out
// 1, 2, ... as pool threads take them, until worker 0 (the calling thread)
// is done; then the numbering closes, and the workers that took a number
// are waited for.  So the workers that ran are 0 ... ran - 1, as with
// threads of their own, and nobody waits for a pool thread that is busy.
int runOnPool(model::ThreadPool& pool, int count, const std::function<void(int)>& work) {
    constexpr int kClosed = -1;
    // (The calling thread waits on a condition variable, not with
    // std::atomic::wait, which yields the processor a few times before it
    // sleeps: on a busy machine the caller could get it back milliseconds
    // after the last worker is done.)
    struct Shared {
        std::atomic<int> next{1};
        std::mutex mutex;
        std::condition_variable finishedChanged;
        int finished = 0;  // under `mutex`
        std::vector<std::exception_ptr> failures;
        const std::function<void(int)>* work = nullptr;
        int count = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->failures.resize(static_cast<std::size_t>(count));
    shared->work = &work;
    shared->count = count;
    auto serve = [](Shared& s) {
        int w = s.next.load();
        while (w != kClosed && w < s.count && !s.next.compare_exchange_weak(w, w + 1)) {
        }
        if (w == kClosed || w >= s.count) return;
        try {
            (*s.work)(w);
        } catch (...) {
            s.failures[static_cast<std::size_t>(w)] = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            ++s.finished;
        }
        s.finishedChanged.notify_all();
    };
    const int helpers = std::min(count - 1, pool.workers());
    for (int h = 0; h < helpers; ++h) {
        try {
            pool.submit([shared, serve] { serve(*shared); });
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    try {
        work(0);
    } catch (...) {
        shared->failures[0] = std::current_exception();
    }
    const int ran = shared->next.exchange(kClosed);
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->finishedChanged.wait(lock, [&] { return shared->finished >= ran - 1; });
    }
    // The failures are moved to this thread, which so holds the last
    // reference to what it throws (a pool thread may drop `shared` after
    // this call has returned).
    const std::vector<std::exception_ptr> failures = std::move(shared->failures);
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return ran;
}

}  // namespace

int runWorkers(int wanted, const std::function<void(int)>& work, const ThreadStarter& start) {
    const int count = wanted > 1 ? wanted : 1;
    if (model::ThreadPool* pool = model::currentPool(); count > 1 && !start && pool && pool->workers() > 0)
        return runOnPool(*pool, count, work);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(count));
    auto guarded = [&](int w) {
        try {
            work(w);
        } catch (...) {
            failures[static_cast<std::size_t>(w)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count - 1));
    std::exception_ptr startFailure;
    for (int w = 1; w < count; ++w) {
        try {
            std::function<void()> job = [&guarded, w] { guarded(w); };
            threads.push_back(start ? start(std::move(job)) : std::thread(std::move(job)));
        } catch (const std::system_error&) {
            break;  // no more threads: those running share the work
        } catch (const std::bad_alloc&) {
            break;
        } catch (...) {
            startFailure = std::current_exception();
            break;
        }
    }
    if (!startFailure) guarded(0);
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    if (startFailure) std::rethrow_exception(startFailure);
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return static_cast<int>(threads.size()) + 1;
}

}  // namespace facetgrade::optics
