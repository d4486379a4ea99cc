#include "model/thread_pool.hpp"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace facetgrade::model {

namespace {

thread_local ThreadPool* current = nullptr;

}  // namespace

ThreadPool* currentPool() { return current; }

PoolScope::PoolScope(ThreadPool* pool) : before_(current) { current = pool; }
PoolScope::~PoolScope() { current = before_; }

// ---- starting and stopping ----

ThreadPool::ThreadPool(int workers, Starter start) : wanted_(workers > 0 ? workers : 0), start_(std::move(start)) {
    if (wanted_ == 0) return;
    // The caller starts one thread; that one starts the others.
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        std::function<void()> first = [this] {
            startRest();
            serve();
        };
        threads_.push_back(start_ ? start_(std::move(first)) : std::thread(std::move(first)));
    } catch (const std::system_error&) {
        // no thread: every stage runs on its calling thread
    } catch (const std::bad_alloc&) {
    }
}

void ThreadPool::startRest() {
    for (int k = 1; k < wanted_; ++k) {
        // Started and kept under the lock, so that the destructor, once it
        // has said stop, finds every thread that will ever run.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        try {
            std::function<void()> job = [this] { serve(); };
            threads_.push_back(start_ ? start_(std::move(job)) : std::thread(std::move(job)));
        } catch (const std::system_error&) {
            return;  // no more threads: those running serve
        } catch (const std::bad_alloc&) {
            return;
        } catch (...) {
            return;
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // After stopping_ no thread is added; the threads still take what is
    // queued before they end.
    for (std::size_t k = 0;; ++k) {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (k >= threads_.size()) break;
            t = std::move(threads_[k]);
        }
        if (t.joinable()) t.join();
    }
}

// ---- jobs ----

void ThreadPool::submit(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::serve() {
    current = this;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // jobs report their own failures; nothing may end a pool thread
        }
    }
}

}  // namespace facetgrade::model
