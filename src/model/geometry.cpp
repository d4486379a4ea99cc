#include "model/geometry.hpp"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "model/large_arrays.hpp"
#include "model/parallel.hpp"

namespace facetgrade::model {

Vec4 facetNormal(const Vec4& a, const Vec4& b, const Vec4& c) {
    return normalize3(cross3(sub3(c, b), sub3(a, b)));
}

void transformFacets(const Transform& m, std::vector<Facet>& facets, int threads) {
    forEachPiece(facets.size(), threads, [&](const Piece& piece) {
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            Facet& f = facets[i];
            for (Vec4& p : f.vertices) {
                const double x = p.x, y = p.y, z = p.z;
                p.x = m[0] * x + m[3] * y + m[6] * z + m[9];
                p.y = m[1] * x + m[4] * y + m[7] * z + m[10];
                p.z = m[2] * x + m[5] * y + m[8] * z + m[11];
            }
            const Vec4 n = facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
            f.normal.x = n.x;
            f.normal.y = n.y;
            f.normal.z = n.z;
        }
    });
}

void translateFacets(double tx, double ty, double tz, std::vector<Facet>& facets, int threads) {
    transformFacets({1, 0, 0, 0, 1, 0, 0, 0, 1, tx, ty, tz}, facets, threads);
}

void rotateFacetsX(double degrees, std::vector<Facet>& facets, int threads) {
    const double t = degrees * kDegToRad;
    const double c = std::cos(t), s = std::sin(t);
    transformFacets({1, 0, 0, 0, c, -s, 0, s, c, 0, 0, 0}, facets, threads);
}

void rotateFacetsY(double degrees, std::vector<Facet>& facets, int threads) {
    const double t = degrees * kDegToRad;
    const double c = std::cos(t), s = std::sin(t);
    transformFacets({c, 0, s, 0, 1, 0, -s, 0, c, 0, 0, 0}, facets, threads);
}

void rotateFacetsZ(double degrees, std::vector<Facet>& facets, int threads) {
    const double t = degrees * kDegToRad;
    const double c = std::cos(t), s = std::sin(t);
    transformFacets({c, s, 0, -s, c, 0, 0, 0, 1, 0, 0, 0}, facets, threads);
}

void scaleFacets(double factor, std::vector<Facet>& facets, int threads) {
    transformFacets({factor, 0, 0, 0, factor, 0, 0, 0, factor, 0, 0, 0}, facets, threads);
}

void rotateFacetsX(double degrees, std::vector<Facet>& facets) { rotateFacetsX(degrees, facets, 1); }
void rotateFacetsY(double degrees, std::vector<Facet>& facets) { rotateFacetsY(degrees, facets, 1); }
void rotateFacetsZ(double degrees, std::vector<Facet>& facets) { rotateFacetsZ(degrees, facets, 1); }
void scaleFacets(double factor, std::vector<Facet>& facets) { scaleFacets(factor, facets, 1); }

double azimuthDeg(const Vec4& v) {
    const double x = v.x, y = v.y;
    if (std::isnan(x) || std::isnan(y)) return 0.0;
    if (x > 0) return y >= 0 ? std::atan(y / x) * kRadToDeg : 360.0 - std::atan(-y / x) * kRadToDeg;
    if (x < 0) return y >= 0 ? 180.0 - std::atan(-y / x) * kRadToDeg : 180.0 + std::atan(y / x) * kRadToDeg;
    if (y > 0) return 90.0;
    if (y < 0) return 270.0;
    return 0.0;
}

double inclinationDeg(const Vec4& v) {
    const double r = std::sqrt(v.x * v.x + v.y * v.y);
    if (!(r > 0)) return 0.0;
    const double z = v.z;
    if (z >= 0) return (1.5707963267948966 - std::atan(z / r)) * kRadToDeg;
    if (z < 0) return (1.5707963267948966 - std::atan(-z / r)) * kRadToDeg;
    return 0.0;  // z is not a number
}

double triangleArea(const Vec4& a, const Vec4& b, const Vec4& c) {
    const double la = length3(sub3(b, a));
    const double lb = length3(sub3(c, a));
    const double lc = length3(sub3(c, b));
    return 0.25 * std::sqrt((la + lb + lc) * (lb + lc - la) * (la + lc - lb) * (la + lb - lc));
}

// ---- volume and centroid ----
//
// Four sums over the facets, each in the facets' order.  On several threads
// each facet's four terms are found in pieces side by side and then added up
// in order on the calling thread: the same operations on the same values in
// the same order, so the same bits.

namespace {

struct VolumeTerms {
    double t[4];
};

VolumeTerms volumeTerms(const Facet& f) {
    const Vec4& a = f.vertices[0];
    const Vec4& b = f.vertices[1];
    const Vec4& c = f.vertices[2];
    const Vec4 n = cross3(sub3(b, a), sub3(c, a));
    const double x1 = a.x, x2 = b.x, x3 = c.x;
    const double y1 = a.y, y2 = b.y, y3 = c.y;
    const double z1 = a.z, z2 = b.z, z3 = c.z;
    return VolumeTerms{{(x1 + x2 + x3) * n.x, n.x * (x1 * x1 + x2 * x2 + x3 * x3 + x1 * x2 + x1 * x3 + x2 * x3),
                        n.y * (y1 * y1 + y2 * y2 + y3 * y3 + y1 * y2 + y1 * y3 + y2 * y3),
                        n.z * (z1 * z1 + z2 * z2 + z3 * z3 + z1 * z2 + z1 * z3 + z2 * z3)}};
}

}  // namespace

VolumeCentroid volumeAndCentroid(const std::vector<Facet>& facets, int threads) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const auto add = [&](const VolumeTerms& v) {
        s0 += v.t[0];
        s1 += v.t[1];
        s2 += v.t[2];
        s3 += v.t[3];
    };
    if (pieceCount(facets.size(), threads) < 2) {
        for (const Facet& f : facets) add(volumeTerms(f));
    } else {
        std::vector<VolumeTerms> terms;
        resizeTouched(terms, facets.size());
        forEachPiece(facets.size(), threads, [&](const Piece& piece) {
            for (std::size_t i = piece.begin; i < piece.end; ++i) terms[i] = volumeTerms(facets[i]);
        });
        for (const VolumeTerms& v : terms) add(v);
    }
    VolumeCentroid out;
    out.volume = s0 * double(1.0f / 6.0f);
    if (out.volume == 0.0) {
        // A mesh that encloses nothing has no centroid.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        out.centroid = Vec4{nan, nan, nan, 0.0};
    } else {
        const double k = double(1.0f / 24.0f);
        out.centroid = Vec4{s1 * k / out.volume, s2 * k / out.volume, s3 * k / out.volume, 0.0};
    }
    return out;
}

double meanGirdleHeight(const std::vector<Facet>& facets) {
    double sum = 0.0;
    std::int64_t count = 0;
    for (const Facet& f : facets) {
        if (std::fabs(f.normal.z) < 0.1) {
            sum += f.vertices[0].z + f.vertices[1].z + f.vertices[2].z;
            ++count;
        }
    }
    if (count == 0) return 0.0;
    return sum / (3.0 * static_cast<double>(count));
}

void sortFacets(std::int32_t first, std::int32_t last, std::vector<Facet>& facets,
                std::vector<Facet>& work) {
    if (first >= last) return;
    const std::int32_t middle = (first + last) / 2;
    sortFacets(first, middle, facets, work);
    sortFacets(middle + 1, last, facets, work);
    const std::int32_t leftCount = middle - first + 1;
    for (std::int32_t i = 0; i < leftCount; ++i) work[i] = facets[first + i];
    std::int32_t i = 0, j = middle + 1, k = first;
    while (i < leftCount && j <= last) {
        if (facets[j].sortKey < work[i].sortKey) facets[k++] = facets[j++];
        else facets[k++] = work[i++];
    }
    while (i < leftCount) facets[k++] = work[i++];
}

// ---- the sort of the whole list ----
//
// The merges of sortFacets look only at the keys, so running them on
// (key, position) pairs gives the positions in the order sortFacets leaves
// the facets in.  Each call works on its own range [first, last] and merges
// through work[first ...], so calls on disjoint ranges can run side by side:
// the ranges of one level of the recursion are merged together, level by
// level from the bottom, and the ranges below the lowest shared level are
// sorted whole, each by one thread.

namespace {

struct KeyedPosition {
    double key;
    std::uint32_t position;
};

void sortKeyed(std::int32_t first, std::int32_t last, std::vector<KeyedPosition>& items,
               std::vector<KeyedPosition>& work);

void mergeKeyed(std::int32_t first, std::int32_t middle, std::int32_t last, std::vector<KeyedPosition>& items,
                std::vector<KeyedPosition>& work) {
    const std::int32_t leftCount = middle - first + 1;
    KeyedPosition* w = work.data() + first;
    for (std::int32_t i = 0; i < leftCount; ++i) w[i] = items[first + i];
    std::int32_t i = 0, j = middle + 1, k = first;
    while (i < leftCount && j <= last) {
        if (items[j].key < w[i].key) items[k++] = items[j++];
        else items[k++] = w[i++];
    }
    while (i < leftCount) items[k++] = w[i++];
}

void sortKeyed(std::int32_t first, std::int32_t last, std::vector<KeyedPosition>& items,
               std::vector<KeyedPosition>& work) {
    if (first >= last) return;
    const std::int32_t middle = (first + last) / 2;
    sortKeyed(first, middle, items, work);
    sortKeyed(middle + 1, last, items, work);
    mergeKeyed(first, middle, last, items, work);
}

struct Range {
    std::int32_t first, last;
};

// ---- the order of keys without a NaN ----
//
// Without a NaN among the keys, `<` orders them totally apart from ties
// (0.0 and -0.0 among them), and the merges keep tied keys in list order:
// the merge sort gives the one stable order of the keys.  A stable radix
// sort on the keys' bits gives that same order in a few passes over the
// list, with no recursion and no threads: each key is turned into an
// unsigned integer in the keys' order (-0.0 first made 0.0, then the sign
// bit flipped for a positive key, every bit for a negative one), and the
// list is distributed byte by byte from the lowest, skipping a byte that
// every key shares.  With a NaN the merges' order depends on where it
// stands, so such a list takes the merges themselves.

// Below this many facets the merges are as quick.
constexpr std::size_t kLeastRadixSort = 1024;

std::uint64_t orderedBits(double key) {
    if (key == 0.0) key = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
    return (bits & kSign) ? ~bits : (bits | kSign);
}

bool hasNaNKey(const std::vector<Facet>& facets) {
    for (const Facet& f : facets)
        if (std::isnan(f.sortKey)) return true;
    return false;
}

// The positions of the facets in the stable order of their (non-NaN) keys
// (each key's bits found again at each pass: cheaper than more fresh memory).
std::vector<KeyedPosition> radixOrder(const std::vector<Facet>& facets) {
    const std::size_t n = facets.size();
    std::vector<KeyedPosition> items(n), other(n);
    std::vector<std::array<std::uint32_t, 256>> counts(8);
    for (auto& c : counts) c.fill(0);
    for (std::size_t i = 0; i < n; ++i) {
        items[i] = KeyedPosition{facets[i].sortKey, static_cast<std::uint32_t>(i)};
        const std::uint64_t bits = orderedBits(items[i].key);
        for (int b = 0; b < 8; ++b) ++counts[b][(bits >> (8 * b)) & 0xff];
    }
    for (int b = 0; b < 8; ++b) {
        std::array<std::uint32_t, 256>& c = counts[b];
        if (c[(orderedBits(items[0].key) >> (8 * b)) & 0xff] == n) continue;  // a byte every key shares
        std::uint32_t start = 0;
        for (std::uint32_t& slot : c) {
            const std::uint32_t k = slot;
            slot = start;
            start += k;
        }
        for (const KeyedPosition& item : items) other[c[(orderedBits(item.key) >> (8 * b)) & 0xff]++] = item;
        items.swap(other);
    }
    return items;
}

void prefetchFacet(const Facet* f) {
#if defined(__GNUC__) || defined(__clang__)
    const char* p = reinterpret_cast<const char*>(f);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    __builtin_prefetch(p + 128);
#else
    (void)f;
#endif
}

std::vector<KeyedPosition> mergedOrder(const std::vector<Facet>& facets, int threads);
void placeInOrder(std::vector<Facet>& facets, const std::vector<KeyedPosition>& items);

}  // namespace

void sortAllFacets(std::vector<Facet>& facets, int threads) {
    const std::int32_t count = static_cast<std::int32_t>(facets.size());
    if (count < 2) return;
    std::vector<KeyedPosition> items;
    if (facets.size() >= kLeastRadixSort && !hasNaNKey(facets)) items = radixOrder(facets);
    else items = mergedOrder(facets, threads);
    placeInOrder(facets, items);
}

namespace {

std::vector<KeyedPosition> mergedOrder(const std::vector<Facet>& facets, int threads) {
    const std::int32_t count = static_cast<std::int32_t>(facets.size());
    std::vector<KeyedPosition> items(facets.size());
    forEachPiece(facets.size(), threads, [&](const Piece& piece) {
        for (std::size_t i = piece.begin; i < piece.end; ++i)
            items[i] = KeyedPosition{facets[i].sortKey, static_cast<std::uint32_t>(i)};
    });
    std::vector<KeyedPosition> work(facets.size());

    // The recursion's ranges, level by level, down to the level with as many
    // ranges as threads (or ranges too small to share).
    std::vector<std::vector<Range>> levels{{Range{0, count - 1}}};
    const std::size_t shared = pieceCount(facets.size(), threads);
    while (levels.back().size() < shared) {
        std::vector<Range> below;
        for (const Range& r : levels.back()) {
            if (r.first >= r.last) continue;
            const std::int32_t middle = (r.first + r.last) / 2;
            below.push_back(Range{r.first, middle});
            below.push_back(Range{middle + 1, r.last});
        }
        if (below.size() <= levels.back().size()) break;
        levels.push_back(std::move(below));
    }
    const std::vector<Range>& leaves = levels.back();
    forEachPiece(
        leaves.size(), static_cast<int>(shared),
        [&](const Piece& piece) {
            for (std::size_t r = piece.begin; r < piece.end; ++r) sortKeyed(leaves[r].first, leaves[r].last, items, work);
        },
        1);
    for (std::size_t level = levels.size() - 1; level-- > 0;) {
        const std::vector<Range>& ranges = levels[level];
        forEachPiece(
            ranges.size(), static_cast<int>(shared),
            [&](const Piece& piece) {
                for (std::size_t r = piece.begin; r < piece.end; ++r) {
                    const Range& x = ranges[r];
                    if (x.first < x.last) mergeKeyed(x.first, (x.first + x.last) / 2, x.last, items, work);
                }
            },
            1);
    }
    return items;
}

void placeInOrder(std::vector<Facet>& facets, const std::vector<KeyedPosition>& items) {
    // Slot k takes the facet at items[k].position: the permutation is
    // followed cycle by cycle in place, each facet moved once, without a
    // second list of facets (fresh memory costs more than the moves).
    // The facets a cycle reads next are asked for a few steps ahead, so that
    // the walk does not wait on each read in turn.
    constexpr int kAhead = 8;
    std::vector<std::uint8_t> placed(facets.size(), 0);
    for (std::size_t start = 0; start < facets.size(); ++start) {
        if (placed[start] || items[start].position == start) continue;
        const Facet first = facets[start];
        std::size_t slot = start;
        std::size_t ahead = start;
        for (int k = 0; k < kAhead; ++k) ahead = items[ahead].position;
        for (;;) {
            prefetchFacet(&facets[ahead]);
            ahead = items[ahead].position;
            placed[slot] = 1;
            const std::size_t from = items[slot].position;
            if (from == start) {
                facets[slot] = first;
                break;
            }
            facets[slot] = facets[from];
            slot = from;
        }
    }
}

}  // namespace

double toSingle(double x) {
    if (!std::isfinite(x)) return x;
    const double ax = std::fabs(x);
    if (ax > static_cast<double>(FLT_MAX)) {
        // Halfway between FLT_MAX and the next (unrepresentable) power of two
        // rounds to infinity, as an IEEE conversion does.
        const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
        const double r = ax >= halfway ? std::numeric_limits<double>::infinity()
                                       : static_cast<double>(FLT_MAX);
        return x < 0 ? -r : r;
    }
    return static_cast<double>(static_cast<float>(x));
}

}  // namespace facetgrade::model
