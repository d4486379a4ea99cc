// The byte layout that fuzz_load_measure reads as a small facet list, and
// the writer that make_seeds uses to turn real stones into that layout.
//
//   byte 0      flags: bit 0 text-mesh preparation (else binary STL),
//               bit 1 coordinates as doubles (else floats), bit 2 indexed
//               (a vertex table and corner indices, else whole facets),
//               bit 3 load twice and compare the two results,
//               bits 4-5 the grading mode: 0, 1, 2 or 7
//   byte 1      scale: every coordinate is multiplied by 2^(int8)
//   indexed:    uint16 vertex count V (1 ... kMaxVertices), V vertices of
//               three numbers, then uint16 triples of corner indices (taken
//               modulo V), one facet each; normals are the right-hand unit
//               normals of the corners
//   whole:      facets of twelve numbers (normal, A, B, C), as a binary STL
//               holds them; the normals are used as given
//
// Numbers are little-endian.  At most kMaxFacets facets are taken; bytes
// that do not fill a whole record are ignored.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::fuzzing {

inline constexpr std::size_t kMaxFacets = 400;
inline constexpr std::size_t kMaxVertices = 1200;

inline constexpr unsigned char kFlagTextMesh = 1;
inline constexpr unsigned char kFlagDoubles = 2;
inline constexpr unsigned char kFlagIndexed = 4;
inline constexpr unsigned char kFlagRepeat = 8;

struct LoadInput {
    bool asTextMesh = false;
    bool repeat = false;
    std::int32_t mode = 0;
    std::vector<Facet> facets;
};

class ByteCursor {
public:
    ByteCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t remaining() const { return size_ - pos_; }
    bool take(void* out, std::size_t n) {
        if (remaining() < n) return false;
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    bool u16(std::uint16_t& v) {
        std::uint8_t b[2];
        if (!take(b, 2)) return false;
        v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool number(bool doubles, double& v) {
        std::uint8_t b[8];
        const std::size_t n = doubles ? 8 : 4;
        if (!take(b, n)) return false;
        std::uint64_t bits = 0;
        for (std::size_t i = n; i-- > 0;) bits = (bits << 8) | b[i];
        if (doubles) {
            std::memcpy(&v, &bits, 8);
        } else {
            const std::uint32_t b32 = static_cast<std::uint32_t>(bits);
            float f;
            std::memcpy(&f, &b32, 4);
            v = f;
        }
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Right-hand unit normal of A, B, C, as (C - B) x (A - B).
inline Vec4 cornerNormal(const Vec4& a, const Vec4& b, const Vec4& c) {
    const double ux = c.x - b.x, uy = c.y - b.y, uz = c.z - b.z;
    const double vx = a.x - b.x, vy = a.y - b.y, vz = a.z - b.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    return Vec4{nx / len, ny / len, nz / len, 0.0};
}

inline LoadInput decodeLoadInput(const std::uint8_t* data, std::size_t size) {
    LoadInput in;
    ByteCursor cur(data, size);
    std::uint8_t flags = 0, scaleByte = 0;
    if (!cur.take(&flags, 1) || !cur.take(&scaleByte, 1)) return in;
    in.asTextMesh = (flags & kFlagTextMesh) != 0;
    in.repeat = (flags & kFlagRepeat) != 0;
    const bool doubles = (flags & kFlagDoubles) != 0;
    static constexpr std::int32_t kModes[4] = {0, 1, 2, 7};
    in.mode = kModes[(flags >> 4) & 3];
    const int scale = static_cast<std::int8_t>(scaleByte);
    auto coord = [&](double& v) {
        if (!cur.number(doubles, v)) return false;
        v = std::ldexp(v, scale);
        return true;
    };
    auto point = [&](Vec4& p) { return coord(p.x) && coord(p.y) && coord(p.z); };

    if (flags & kFlagIndexed) {
        std::uint16_t count = 0;
        if (!cur.u16(count)) return in;
        const std::size_t v = count == 0 ? 1 : (count > kMaxVertices ? kMaxVertices : count);
        std::vector<Vec4> vertices(v);
        for (Vec4& p : vertices)
            if (!point(p)) return in;  // too short for its vertex table: no facets
        while (in.facets.size() < kMaxFacets) {
            std::uint16_t i[3];
            if (!cur.u16(i[0]) || !cur.u16(i[1]) || !cur.u16(i[2])) break;
            Facet f;
            for (int k = 0; k < 3; ++k) f.vertices[k] = vertices[i[k] % v];
            f.normal = cornerNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
            in.facets.push_back(f);
        }
    } else {
        while (in.facets.size() < kMaxFacets) {
            Facet f;
            double n[3];
            if (!cur.number(doubles, n[0]) || !cur.number(doubles, n[1]) || !cur.number(doubles, n[2])) break;
            f.normal = Vec4{n[0], n[1], n[2], 0.0};
            if (!point(f.vertices[0]) || !point(f.vertices[1]) || !point(f.vertices[2])) break;
            in.facets.push_back(f);
        }
    }
    return in;
}

inline void appendNumber(std::vector<std::uint8_t>& out, double d, bool doubles) {
    std::uint64_t bits = 0;
    std::size_t n = 8;
    if (doubles) {
        std::memcpy(&bits, &d, 8);
    } else {
        const float f = static_cast<float>(d);
        std::uint32_t b32;
        std::memcpy(&b32, &f, 4);
        bits = b32;
        n = 4;
    }
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Writes facets in the whole-facet layout, normals as they are.
inline std::vector<std::uint8_t> encodeWhole(const std::vector<Facet>& facets, unsigned char flags,
                                             std::int8_t scale = 0) {
    const bool doubles = (flags & kFlagDoubles) != 0;
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(flags & ~kFlagIndexed));
    out.push_back(static_cast<std::uint8_t>(scale));
    for (const Facet& f : facets)
        for (const Vec4* v : {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]}) {
            appendNumber(out, v->x, doubles);
            appendNumber(out, v->y, doubles);
            appendNumber(out, v->z, doubles);
        }
    return out;
}

// Writes facets in the indexed layout (corners shared by exact value).
inline std::vector<std::uint8_t> encodeIndexed(const std::vector<Facet>& facets, unsigned char flags,
                                               std::int8_t scale = 0) {
    std::vector<Vec4> vertices;
    std::vector<std::uint16_t> indices;
    for (const Facet& f : facets) {
        for (const Vec4& c : f.vertices) {
            std::size_t k = 0;
            while (k < vertices.size() &&
                   !(vertices[k].x == c.x && vertices[k].y == c.y && vertices[k].z == c.z))
                ++k;
            if (k == vertices.size()) vertices.push_back(c);
            indices.push_back(static_cast<std::uint16_t>(k));
        }
    }
    const bool doubles = (flags & kFlagDoubles) != 0;
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(flags | kFlagIndexed));
    out.push_back(static_cast<std::uint8_t>(scale));
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto number = [&](double d) { appendNumber(out, d, doubles); };
    u16(static_cast<std::uint16_t>(vertices.size()));
    for (const Vec4& p : vertices) {
        number(p.x);
        number(p.y);
        number(p.z);
    }
    for (std::uint16_t i : indices) u16(i);
    return out;
}

}  // namespace facetgrade::fuzzing
