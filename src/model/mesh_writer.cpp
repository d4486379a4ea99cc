/*
 * Turns facet lists into the bytes of a binary STL or the text of a text mesh, and writes either
 * to a file. stlBytes and textMeshText build the whole content in memory, and writeStl and
 * writeTextMesh pass it to writeBytes, which handles the file and its errors. Content is thus
 * complete before the file is opened, and the builders can be used without a file.
 */
#include "model/mesh_writer.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

namespace facetgrade::model {

namespace {

void putFloatLE(std::vector<unsigned char>& out, double value) {
    const float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(bits >> (8 * k)));
}

void appendNumber(std::string& out, double value) {
    char buffer[64];
    // Shortest text that reads back to the same double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

bool writeBytes(const std::string& path, const void* data, std::size_t size, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(data, 1, size, f) == size;
    // fclose may change errno, so the reason for a failed fwrite is kept first. The close is
    // checked too, because buffered bytes may reach the disk only then, and a full disk may show
    // up there.
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(wrote ? errno : savedErrno);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::vector<unsigned char> stlBytes(const std::vector<Facet>& facets) {
    std::vector<unsigned char> out;
    // Each facet takes 12 floats of 4 bytes and 2 attribute bytes, 50 in all.
    out.reserve(84 + 50 * facets.size());
    char header[80] = {};
    std::snprintf(header, sizeof header, "facetgrade generated stone, binary, millimetres");
    // All 80 bytes go in, the text and the zeros behind it, so the count always starts at offset
    // 80.
    out.insert(out.end(), header, header + 80);
    // The cast keeps only 32 bits, so callers must limit the number of facets first, as writeStl
    // does.
    const std::uint32_t count = static_cast<std::uint32_t>(facets.size());
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(count >> (8 * k)));
    for (const Facet& f : facets) {
        for (const Vec4* v : {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]}) {
            putFloatLE(out, v->x);
            putFloatLE(out, v->y);
            putFloatLE(out, v->z);
        }
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::string textMeshText(const std::vector<Facet>& facets) {
    using Key = std::tuple<double, double, double>;
    std::map<Key, std::size_t> index;
    // Points into `facets`, which must stay unchanged until the text is built. The index in the
    // map is the position in this table.
    std::vector<const Vec4*> table;
    std::vector<std::array<std::size_t, 3>> polygons;
    polygons.reserve(facets.size());
    for (const Facet& f : facets) {
        std::array<std::size_t, 3> corners{};
        for (int k = 0; k < 3; ++k) {
            const Vec4& v = f.vertices[k];
            // Keys compare by value, so 0.0 and -0.0 are one corner, written as whichever came
            // first.
            const auto [it, added] = index.try_emplace(Key{v.x, v.y, v.z}, table.size());
            if (added) table.push_back(&v);
            corners[std::size_t(k)] = it->second;
        }
        polygons.push_back(corners);
    }

    std::string out;
    out.reserve(64 + table.size() * 64 + polygons.size() * 24);
    out += "facetgrade generated stone\nsmesh.datxof 0303txt 0032\nMesh {\n ";
    out += std::to_string(table.size());
    out += ";\n";
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Vec4& v = *table[i];
        out += ' ';
        // Facets are in millimetres and the text in micrometres: 1.5 is written as 1500.
        appendNumber(out, v.x * 1000.0);
        out += ';';
        appendNumber(out, v.y * 1000.0);
        out += ';';
        appendNumber(out, v.z * 1000.0);
        // Entries are parted by ";," and the list is closed by ";;", so the last entry needs its
        // own ending. The polygons below follow the same pattern.
        out += i + 1 < table.size() ? ";,\n" : ";;\n";
    }
    out += ' ';
    out += std::to_string(polygons.size());
    out += ";\n";
    for (std::size_t i = 0; i < polygons.size(); ++i) {
        out += " 3;";
        out += std::to_string(polygons[i][0]) + ',' + std::to_string(polygons[i][1]) + ',' +
               std::to_string(polygons[i][2]);
        out += i + 1 < polygons.size() ? ";,\n" : ";;\n";
    }
    out += " }\n";
    return out;
}

bool writeStl(const std::string& path, const std::vector<Facet>& facets, std::string* error) {
    // Checked before any bytes are built, so an existing file at `path` is left as it was.
    if (facets.size() > std::numeric_limits<std::int32_t>::max()) {
        if (error) *error = "too many facets for a binary STL";
        return false;
    }
    const std::vector<unsigned char> bytes = stlBytes(facets);
    return writeBytes(path, bytes.data(), bytes.size(), error);
}

bool writeTextMesh(const std::string& path, const std::vector<Facet>& facets, std::string* error) {
    const std::string text = textMeshText(facets);
    return writeBytes(path, text.data(), text.size(), error);
}

}  // namespace facetgrade::model
