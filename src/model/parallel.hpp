// Work shared out in pieces over a few threads, for the stages of the load
// whose result does not depend on the order of the work: each piece writes
// only its own items or its own partial result, and the caller combines the
// partial results in piece order.
//
// The pieces depend only on the item count, the thread count and the least
// piece size (smaller while a pool is current), never on how many threads
// could be started: a system that cannot start another thread leaves its
// pieces to the threads already running, down to the calling thread alone.
// With one thread, or fewer items than two pieces need, everything runs on
// the calling thread.  While a pool is current (model/thread_pool.hpp), its
// threads help instead of threads started for the stage, in pieces of at
// least kLeastPoolPiece; every stage gives the result of one thread on any
// pieces.
#pragma once

#include <cstddef>
#include <functional>

namespace facetgrade::model {

// How the load may share out its work.  threads 1: the calling thread only.
struct LoadThreads {
    int threads = 1;
};

// The least items a piece gets: below two of them the work stays on the
// calling thread, where starting threads would cost more than it saves.
inline constexpr std::size_t kLeastPiece = 8192;
// The same while a pool with threads is current: its threads are running
// already, so a mesh of a few thousand facets gains from sharing out.
inline constexpr std::size_t kLeastPoolPiece = 2048;
// The default least piece: kLeastPoolPiece while a pool with threads is
// current on the calling thread, else kLeastPiece.
inline constexpr std::size_t kLeastPieceHere = ~std::size_t(0);
std::size_t leastPieceHere();

// [begin, end) of one piece.
struct Piece {
    std::size_t index = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// How many pieces forEachPiece makes of n items: at most `threads`, each of
// at least `leastPiece` items, and at least one.  (A stage that asks the
// count first and then shares out gets the same count from both while the
// same pool is current.)
std::size_t pieceCount(std::size_t n, int threads, std::size_t leastPiece = kLeastPieceHere);

// Runs work(piece) for every piece of [0, n), the pieces on the calling
// thread and up to pieceCount - 1 others.  Every started thread is joined
// before it returns; the exception of the first failing piece (in piece
// order) is rethrown then.
void forEachPiece(std::size_t n, int threads, const std::function<void(const Piece&)>& work,
                  std::size_t leastPiece = kLeastPieceHere);

// Runs first() and second() side by side (second on a thread of its own when
// `threads` > 1 and one can be started), then rethrows the first failure.
void bothOf(int threads, const std::function<void()>& first, const std::function<void()>& second);

}  // namespace facetgrade::model
