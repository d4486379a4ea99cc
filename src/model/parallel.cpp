#include "model/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace facetgrade::model {

std::size_t pieceCount(std::size_t n, int threads, std::size_t leastPiece) {
    if (threads <= 1 || leastPiece == 0) return 1;
    const std::size_t byCount = n / leastPiece;
    return std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(threads), byCount));
}

void forEachPiece(std::size_t n, int threads, const std::function<void(const Piece&)>& work, std::size_t leastPiece) {
    const std::size_t pieces = pieceCount(n, threads, leastPiece);
    auto pieceAt = [n, pieces](std::size_t k) {
        return Piece{k, n / pieces * k + std::min(k, n % pieces), n / pieces * (k + 1) + std::min(k + 1, n % pieces)};
    };
    if (pieces == 1) {
        work(pieceAt(0));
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
