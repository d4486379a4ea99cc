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

int currentPoolThreads() { return current ? current->workers() + 1 : 1; }

PoolScope::PoolScope(ThreadPool* pool) : before_(current) { current = pool; }
PoolScope::~PoolScope() { current = before_; }

// ---- starting and stopping ----

ThreadPool::ThreadPool(int workers, Starter start) : wanted_(workers > 0 ? workers : 0), start_(std::move(start)) {
    if (wanted_ == 0) return;
    // The caller starts one thread; that one starts the others.
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        threads_.reserve(static_cast<std::size_t>(wanted_));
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
    // Started outside the lock (a start takes long, and jobs are being
    // queued meanwhile) and kept under it.  The destructor joins this
    // thread, the first, before the others, so it finds them all.
    for (int k = 1; k < wanted_; ++k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        std::thread t;
        try {
            std::function<void()> job = [this] { serve(); };
            t = start_ ? start_(std::move(job)) : std::thread(std::move(job));
        } catch (...) {
            return;  // no more threads: those running serve
        }
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.push_back(std::move(t));  // into room reserved for all: does not throw
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The first thread, which starts the others, is joined first: after it
    // no thread is added.  The threads still take what is queued before
    // they end.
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
