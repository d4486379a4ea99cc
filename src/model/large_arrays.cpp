/*
 * Prepares the room of big arrays before it is filled, and copies facet lists through it.
 * reserveFacets allocates first, then asks for large pages, then touches them on the current pool;
 * the advice must come before the touching, because a page that is already backed by a small one
 * gains nothing at its first write. copyOfFacets builds on that and shares the copying among the
 * pool's threads when the list is long enough.
 */
#include "model/large_arrays.hpp"

#include <algorithm>
#include <cstdint>

#include "model/parallel.hpp"
#include "model/thread_pool.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace facetgrade::model {

void adviseLargePages(const void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (!p || bytes < kLargeArrayBytes) return;
    constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p);
    // The start is rounded up and the end down, so that only 2 MiB pages lying wholly inside the
    // room are advised: a room from 3 MiB to 9 MiB gives 4 MiB to 8 MiB.
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void touchLargeRoom(void* p, std::size_t bytes) {
    ThreadPool* pool = currentPool();
    if (!p || bytes < kTouchedBytes || !pool || pool->workers() == 0) return;
    // Large pages (from kLargeArrayBytes) a whole one per piece.
    const std::size_t chunk = bytes >= kLargeArrayBytes ? std::size_t(2) << 20 : kTouchedBytes / 4;
    constexpr std::size_t kPage = 4096;
    // volatile keeps the compiler from dropping stores whose values nothing reads.
    volatile unsigned char* room = static_cast<unsigned char*>(p);
    forEachPiece(
        (bytes + chunk - 1) / chunk, pool->workers() + 1,
        [room, bytes, chunk](const Piece& piece) {
            // The last chunk may reach past the room: 300 KiB in 64 KiB chunks makes five, and the
            // fifth is cut from 320 KiB to 300.
            const std::size_t end = std::min(bytes, piece.end * chunk);
            for (std::size_t at = piece.begin * chunk; at < end; at += kPage) room[at] = 0;
        },
        1);
}

void reserveFacets(std::vector<Facet>& facets, std::size_t n) {
    if (n <= facets.capacity()) return;
    if (facets.empty()) {
        facets.reserve(n);
        adviseLargePages(facets.data(), n * sizeof(Facet));
        touchLargeRoom(facets.data(), n * sizeof(Facet));
        return;
    }
    // The room moves: advise the new room before the facets are moved in.
    std::vector<Facet> room;
    room.reserve(n);
    adviseLargePages(room.data(), n * sizeof(Facet));
    touchLargeRoom(room.data(), n * sizeof(Facet));
    room.assign(facets.begin(), facets.end());
    facets.swap(room);
}

std::vector<Facet> copyOfFacets(const std::vector<Facet>& facets) {
    std::vector<Facet> copy;
    reserveFacets(copy, facets.size());
    // On a current pool a large list is copied in pieces side by side (the
    // room made first, then each piece's facets copied into it).
    const int threads = currentPoolThreads();
    if (pieceCount(facets.size(), threads) < 2) {
        copy.assign(facets.begin(), facets.end());
        return copy;
    }
    // resize gives the copy its full length before the pieces start, so each writes its own range
    // and none grows the vector.
    copy.resize(facets.size());
    forEachPiece(facets.size(), threads, [&](const Piece& piece) {
        std::copy(facets.begin() + static_cast<std::ptrdiff_t>(piece.begin),
                  facets.begin() + static_cast<std::ptrdiff_t>(piece.end),
                  copy.begin() + static_cast<std::ptrdiff_t>(piece.begin));
    });
    return copy;
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

}  // namespace facetgrade::model
