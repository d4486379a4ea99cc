// Room for the big arrays of a large mesh.
//
// A large scan's facet lists are megabytes of fresh memory, and fresh memory
// costs a page fault per 4 KiB page on first use: for a 100 000-facet list
// that is more time than copying it.  Where the system has large pages on
// request (Linux transparent huge pages in "madvise" mode), the room of a
// big array is asked to be backed by them before it is first written, so
// that one fault fills 2 MiB.  The contents and every result are the same
// either way; a system without large pages just faults page by page.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::model {

// Below this many bytes an array is left alone (its room may share pages
// with other allocations, and the saving is small).
inline constexpr std::size_t kLargeArrayBytes = std::size_t(4) << 20;

// Asks for large pages under the whole 2 MiB pages of [p, p + bytes), when
// `bytes` is at least kLargeArrayBytes.  Call it before the memory is
// first written; it never fails (the request is only advice).
void adviseLargePages(const void* p, std::size_t bytes);

// From this many bytes a room is worth touching on the pool (below).
inline constexpr std::size_t kTouchedBytes = std::size_t(256) << 10;

// Fresh room costs its faults on the thread that first writes it (here a
// few milliseconds per 15 MB, far more than the copy into it).  While a
// thread pool is current (model/thread_pool.hpp), writes a zero to every
// 4 KiB page of a room of at least kTouchedBytes, 64 KiB at a time (2 MiB
// from kLargeArrayBytes) on the pool's threads, so that its faults are
// taken side by side.  The room must be allocated and hold nothing yet (its
// bytes are overwritten).  Without a pool it does nothing.
void touchLargeRoom(void* p, std::size_t bytes);

// v.assign(n, value), the room first touched as above: for the per-facet
// lists of a large mesh's stages.
template <typename T>
void assignTouched(std::vector<T>& v, std::size_t n, const T& value) {
    if (n > v.capacity()) {
        std::vector<T> room;
        room.reserve(n);
        touchLargeRoom(room.data(), n * sizeof(T));
        v.swap(room);
    }
    v.assign(n, value);
}

// v.resize(n), the room of a vector that grows first advised and touched
// as above (its items are moved over): for the lists of a large mesh whose
// items are then written side by side on the pool's threads.
template <typename T>
void resizeTouched(std::vector<T>& v, std::size_t n) {
    if (n > v.capacity()) {
        std::vector<T> room;
        room.reserve(n);
        adviseLargePages(room.data(), n * sizeof(T));
        touchLargeRoom(room.data(), n * sizeof(T));
        room.insert(room.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
        v.swap(room);
    }
    v.resize(n);
}

// Room for `n` facets in `facets` (reserve), on large pages when it is big,
// and touched as above.
void reserveFacets(std::vector<Facet>& facets, std::size_t n);

// A copy of `facets`, its room advised as above (a large list copied in
// pieces on the current pool).
std::vector<Facet> copyOfFacets(const std::vector<Facet>& facets);

// Gives the system back the free room of the allocator's arenas (glibc's
// malloc_trim; elsewhere nothing).  For a thread that ends a large mesh's
// work beside a grading: the pages that work freed stay with its arena
// until the process ends, and a process that ends with a few tens of
// megabytes of them spends 5-10 ms releasing them after its last write;
// released here, that happens beside the trace.
void releaseFreedMemory();

}  // namespace facetgrade::model
