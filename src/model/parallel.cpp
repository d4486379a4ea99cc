#include "model/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "model/thread_pool.hpp"

namespace facetgrade::model {

namespace {

// ---- on the current pool ----
//
// The pieces, their order and what the caller gets are the same as on
// threads of their own; the pool's threads only take pieces that are left.
// A pool thread that comes late finds none and touches only `Shared`, which
// it keeps alive itself.
//
// The caller waits for the pool's threads on a condition variable, not with
// std::atomic::wait: that yields the processor a few times before it
// sleeps, and on a busy machine a thread that yields may get it back only
// after another task's time slice, long after the last piece is done.

// What the caller waits for: a count that the pool's threads raise.
class Countdown {
public:
    void add() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    void waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

Piece pieceOf(std::size_t n, std::size_t pieces, std::size_t k) {
    return Piece{k, n / pieces * k + std::min(k, n % pieces), n / pieces * (k + 1) + std::min(k + 1, n % pieces)};
}

void forEachPieceOnPool(ThreadPool& pool, std::size_t n, std::size_t pieces,
                        const std::function<void(const Piece&)>& work) {
    struct Shared {
        std::atomic<std::size_t> next{0};
        Countdown done;  // pieces done
        std::vector<std::exception_ptr> failures;
        const std::function<void(const Piece&)>* work = nullptr;
        std::size_t n = 0, pieces = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->failures.resize(pieces);
    shared->work = &work;
    shared->n = n;
    shared->pieces = pieces;
    auto drain = [](Shared& s) {
        for (std::size_t k; (k = s.next.fetch_add(1)) < s.pieces;) {
            try {
                (*s.work)(pieceOf(s.n, s.pieces, k));
            } catch (...) {
                s.failures[k] = std::current_exception();
            }
            s.done.add();
        }
    };
    const std::size_t helpers = std::min<std::size_t>(pieces - 1, static_cast<std::size_t>(pool.workers()));
    for (std::size_t h = 0; h < helpers; ++h) {
        try {
            pool.submit([shared, drain] { drain(*shared); });
        } catch (const std::bad_alloc&) {
            break;  // the pieces left stay with the threads already on them
        }
    }
    drain(*shared);
    shared->done.waitFor(pieces);
    for (const std::exception_ptr& failure : shared->failures)
        if (failure) std::rethrow_exception(failure);
}

void bothOfOnPool(ThreadPool& pool, const std::function<void()>& first, const std::function<void()>& second) {
    enum : int { kQueued, kTaken };
    struct Side {
        std::atomic<int> state{kQueued};
        Countdown done;  // 1 once the pool's thread is done with the job
        std::exception_ptr failure;
        const std::function<void()>* job = nullptr;
    };
    auto side = std::make_shared<Side>();
    side->job = &second;
    auto take = [](Side& s) {
        int queued = kQueued;
        return s.state.compare_exchange_strong(queued, kTaken);
    };
    try {
        pool.submit([side, take] {
            if (!take(*side)) return;
            try {
                (*side->job)();
            } catch (...) {
                side->failure = std::current_exception();
            }
            side->done.add();
        });
    } catch (const std::bad_alloc&) {
        // not queued: the caller takes it below
    }
    std::exception_ptr failed[2];
    try {
        first();
    } catch (...) {
        failed[0] = std::current_exception();
    }
    if (take(*side)) {
        try {
            second();
        } catch (...) {
            failed[1] = std::current_exception();
        }
    } else {
        side->done.waitFor(1);
        failed[1] = side->failure;
    }
    for (const std::exception_ptr& f : failed)
        if (f) std::rethrow_exception(f);
}

}  // namespace

std::size_t leastPieceHere() {
    const ThreadPool* pool = currentPool();
    return pool && pool->workers() > 0 ? kLeastPoolPiece : kLeastPiece;
}

std::size_t pieceCount(std::size_t n, int threads, std::size_t leastPiece) {
    if (threads <= 1 || leastPiece == 0) return 1;
    if (leastPiece == kLeastPieceHere) leastPiece = leastPieceHere();
    const std::size_t byCount = n / leastPiece;
    return std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(threads), byCount));
}

void forEachPiece(std::size_t n, int threads, const std::function<void(const Piece&)>& work, std::size_t leastPiece) {
    const std::size_t pieces = pieceCount(n, threads, leastPiece);
    auto pieceAt = [n, pieces](std::size_t k) { return pieceOf(n, pieces, k); };
    if (pieces == 1) {
        work(pieceAt(0));
        return;
    }
    if (ThreadPool* pool = currentPool(); pool && pool->workers() > 0) {
        forEachPieceOnPool(*pool, n, pieces, work);
        return;
    }
    std::vector<std::exception_ptr> failures(pieces);
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < pieces;) {
            try {
                work(pieceAt(k));
            } catch (...) {
                failures[k] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(pieces - 1);
        for (std::size_t t = 1; t < pieces; ++t) helpers.emplace_back(drain);
    } catch (const std::system_error&) {
        // no more threads: those running share the pieces
    } catch (const std::bad_alloc&) {
    }
    drain();
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

void bothOf(int threads, const std::function<void()>& first, const std::function<void()>& second) {
    if (ThreadPool* pool = currentPool(); threads > 1 && pool && pool->workers() > 0) {
        bothOfOnPool(*pool, first, second);
        return;
    }
    std::exception_ptr failed[2];
    auto guarded = [&failed](int k, const std::function<void()>& job) {
        try {
            job();
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    std::thread helper;
    if (threads > 1) {
        try {
            helper = std::thread([&] { guarded(1, second); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    guarded(0, first);
    if (helper.joinable()) helper.join();
    else guarded(1, second);
    for (const std::exception_ptr& f : failed)
        if (f) std::rethrow_exception(f);
}

}  // namespace facetgrade::model
