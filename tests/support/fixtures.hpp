// Small hand-made meshes and the files that carry them: a temporary
// directory that cleans up after itself, binary STL and text mesh writers,
// a unit cube and a tetrahedron.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "facetgrade/types.hpp"

namespace facetgrade::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> serial{0};
        static const unsigned run = std::random_device{}();
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            const std::string name =
                "facetgrade-test-" + std::to_string(run) + "-" + std::to_string(serial.fetch_add(1));
            path_ = base / name;
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of name inside the directory, as a string.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Vec4 vec(double x, double y, double z) { return Vec4{x, y, z, 0.0}; }

// A facet with the given corners and the right-hand unit normal of A, B, C.
inline Facet triangle(const Vec4& a, const Vec4& b, const Vec4& c) {
    Facet f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    f.normal = vec(nx / len, ny / len, nz / len);
    return f;
}

// Splits every third triangle at a point very close to its first corner on
// the edge A->B, which leaves a sliver (A, P, C) beside a fat (P, B, C), so
// that rays meet several facets in range.
inline std::vector<Facet> withSlivers(const std::vector<Facet>& facets) {
    std::vector<Facet> out;
    for (std::size_t k = 0; k < facets.size(); ++k) {
        const Facet& f = facets[k];
        if (k % 3 != 0) {
            out.push_back(f);
            continue;
        }
        const Vec4& a = f.vertices[0];
        const Vec4& b = f.vertices[1];
        const Vec4 p{a.x + (b.x - a.x) * 1e-4, a.y + (b.y - a.y) * 1e-4, a.z + (b.z - a.z) * 1e-4, 0.0};
        Facet first = f, second = f;
        first.vertices[1] = p;
        second.vertices[0] = p;
        out.push_back(first);
        out.push_back(second);
    }
    return out;
}

// The cube [0,1]^3 as 12 triangles, counter-clockwise seen from outside.
inline std::vector<Facet> unitCube() {
    auto t = [](double ax, double ay, double az, double bx, double by, double bz, double cx, double cy,
                double cz) { return triangle(vec(ax, ay, az), vec(bx, by, bz), vec(cx, cy, cz)); };
    return {
        t(0, 0, 0, 0, 1, 0, 1, 1, 0), t(0, 0, 0, 1, 1, 0, 1, 0, 0),  // z = 0
        t(0, 0, 1, 1, 0, 1, 1, 1, 1), t(0, 0, 1, 1, 1, 1, 0, 1, 1),  // z = 1
        t(0, 0, 0, 0, 0, 1, 0, 1, 1), t(0, 0, 0, 0, 1, 1, 0, 1, 0),  // x = 0
        t(1, 0, 0, 1, 1, 0, 1, 1, 1), t(1, 0, 0, 1, 1, 1, 1, 0, 1),  // x = 1
        t(0, 0, 0, 1, 0, 0, 1, 0, 1), t(0, 0, 0, 1, 0, 1, 0, 0, 1),  // y = 0
        t(0, 1, 0, 0, 1, 1, 1, 1, 1), t(0, 1, 0, 1, 1, 1, 1, 1, 0),  // y = 1
    };
}

// The tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1), faces outward.
inline std::vector<Facet> tetrahedron() {
    const Vec4 o = vec(0, 0, 0), x = vec(1, 0, 0), y = vec(0, 1, 0), z = vec(0, 0, 1);
    return {triangle(o, y, x), triangle(o, x, z), triangle(o, z, y), triangle(x, y, z)};
}

// A binary STL image of facets: 80-byte header, the 32-bit count (the real
// count unless declaredCount is given), then 50 bytes per facet.
inline std::vector<unsigned char> stlBytes(const std::vector<Facet>& facets,
                                           std::optional<std::int32_t> declaredCount = std::nullopt) {
    std::vector<unsigned char> bytes(80, ' ');
    auto put32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto putFloat = [&put32](double d) {
        const float f = static_cast<float>(d);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        put32(bits);
    };
    put32(static_cast<std::uint32_t>(declaredCount.value_or(static_cast<std::int32_t>(facets.size()))));
    for (const Facet& f : facets) {
        for (const Vec4* v : {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]}) {
            putFloat(v->x);
            putFloat(v->y);
            putFloat(v->z);
        }
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

inline void writeStl(const std::string& path, const std::vector<Facet>& facets) { writeBytes(path, stlBytes(facets)); }

// A text mesh file: some leading bytes, the "smesh.dat" marker, the 16-byte
// header, the "Mesh {" line, the vertex count, the vertex lines, the polygon
// count and the polygon lines, every line ended by eol and indented by one
// space (the reader skips one byte before each count and before the first
// polygon).  Vertex and polygon lines are given without indentation or end;
// an empty one is written as a bare line end.
inline std::string textMesh(const std::vector<std::string>& vertexLines, const std::vector<std::string>& polygonLines,
                            const std::string& eol = "\n", const std::string& vertexCount = "",
                            const std::string& polygonCount = "") {
    std::string s = "GEMSCAN\x01\x02 container\r\nscan.bin" + eol + "smesh.dat" + "xof 0303txt 0032" + eol;
    s += "Mesh {" + eol;
    s += " " + (vertexCount.empty() ? std::to_string(vertexLines.size()) : vertexCount) + ";" + eol;
    auto line = [&eol](const std::string& text) { return text.empty() ? eol : " " + text + eol; };
    for (const std::string& v : vertexLines) s += line(v);
    s += " " + (polygonCount.empty() ? std::to_string(polygonLines.size()) : polygonCount) + ";" + eol;
    for (const std::string& p : polygonLines) s += line(p);
    return s;
}

}  // namespace facetgrade::testing
