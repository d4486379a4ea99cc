#include "model/readers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "model/geometry.hpp"

namespace facetgrade::model {

namespace {

constexpr std::size_t kLineCapacity = 255;  // characters of one text line
constexpr std::size_t kFieldCapacity = 9;   // characters of a count or index field
constexpr std::int64_t kStlHeader = 84;
constexpr std::int64_t kStlRecord = 50;

bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes.clear();
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

float readFloatLE(const unsigned char* p) {
    std::uint32_t bits = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                         (std::uint32_t(p[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::int32_t readInt32LE(const unsigned char* p) {
    std::uint32_t bits = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                         (std::uint32_t(p[3]) << 24);
    return static_cast<std::int32_t>(bits);
}

// Plain decimal number: optional sign, digits, optional point and digits,
// optional exponent; the leading numeric part of the text counts, anything
// else (including "inf", "nan" and hexadecimal forms) reads as 0.
double parseDecimal(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::string_view rest = text.substr(pos);
    const bool startsNumber =
        !rest.empty() && ((rest[0] >= '0' && rest[0] <= '9') ||
                          (rest[0] == '.' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9'));
    if (!startsNumber) return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched; a decimal reader gives
        // infinity for overflow and zero for underflow.
        std::string copy(rest.substr(0, static_cast<std::size_t>(result.ptr - rest.data())));
        value = std::strtod(copy.c_str(), nullptr);
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

// Leading optional sign and digits as an integer; no digits gives 0.  The
// fields hold at most 9 characters, so the value always fits 32 bits.
std::int32_t parseInteger(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::int64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        if (value > 999999999) value = 999999999;
        ++pos;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string removeChars(std::string_view text, std::string_view drop) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (drop.find(c) == std::string_view::npos) out.push_back(c);
    return out;
}

// Reads the text mesh byte by byte: a line ends at a single LF or CR.
class LineReader {
public:
    explicit LineReader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    bool atEnd() const { return pos_ >= bytes_.size(); }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t lineNumber() const { return line_; }

    // Moves right after the first occurrence of marker; false when absent.
    bool skipPast(std::string_view marker) {
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(pos_);
        const auto it = std::search(begin, bytes_.end(), marker.begin(), marker.end());
        if (it == bytes_.end()) {
            pos_ = bytes_.size();
            return false;
        }
        pos_ = static_cast<std::size_t>(it - bytes_.begin()) + marker.size();
        return true;
    }

    void skipBytes(std::size_t n) { pos_ = n >= remaining() ? bytes_.size() : pos_ + n; }

    // Reads one line.  Returns false when the file ends before a line end
    // (such a line is never acted on).  overlong is set when the line held
    // more characters than a line buffer takes; its text is then cut.
    bool readLine(std::string& line, bool& overlong) {
        line.clear();
        overlong = false;
        while (pos_ < bytes_.size()) {
            const unsigned char c = bytes_[pos_++];
            if (c == '\n' || c == '\r') {
                ++line_;
                return true;
            }
            if (line.size() < kLineCapacity) line.push_back(static_cast<char>(c));
            else overlong = true;
        }
        return false;
    }

private:
    const std::vector<unsigned char>& bytes_;
    std::size_t pos_ = 0;
    std::size_t line_ = 0;
};

void fail(StoneModel& model, std::string why) {
    model.facets.clear();
    model.loadError = std::move(why);
}

// A count line: every space and ";" removed, read as an integer.  Returns
// false for a field longer than a count field holds.
bool parseCountLine(const std::string& line, std::int32_t& count) {
    const std::string field = removeChars(line, " ;");
    if (field.size() > kFieldCapacity) return false;
    count = parseInteger(field);
    return true;
}

enum class PolygonParse { Ok, Empty, Malformed };

// "k;i0,i1,...;," -> k and its indices.
PolygonParse parsePolygonLine(const std::string& line, std::int32_t& k, std::vector<std::int32_t>& indices,
                              std::string& why) {
    indices.clear();
    const std::size_t countEnd = line.find(';');
    if (countEnd == std::string::npos) {
        why = "polygon line without \";\" after its corner count";
        return PolygonParse::Malformed;
    }
    const std::string countField = removeChars(std::string_view(line).substr(0, countEnd), " ");
    if (countField.size() > kFieldCapacity) {
        why = "polygon corner count longer than 9 characters";
        return PolygonParse::Malformed;
    }
    k = parseInteger(countField);
    std::size_t pos = countEnd + 1;
    if (pos < line.size() && (line[pos] == ',' || line[pos] == ';')) return PolygonParse::Empty;
    if (k < 3) return PolygonParse::Empty;
    for (std::int32_t n = 0; n < k; ++n) {
        const std::size_t stop = line.find_first_of(",;", pos);
        if (stop == std::string::npos) {
            why = "polygon line lists fewer indices than its corner count";
            return PolygonParse::Malformed;
        }
        std::string_view field = std::string_view(line).substr(pos, stop - pos);
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        if (field.size() > kFieldCapacity) {
            why = "polygon index longer than 9 characters";
            return PolygonParse::Malformed;
        }
        indices.push_back(parseInteger(field));
        pos = stop + 1;
        if (line[stop] == ';' && n + 1 < k) {
            why = "polygon line lists fewer indices than its corner count";
            return PolygonParse::Malformed;
        }
    }
    return PolygonParse::Ok;
}

}  // namespace

std::string fileExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot);
}

bool isStlExtension(const std::string& ext) {
    return ext == ".stl" || ext == ".STL" || ext == ".Stl" || ext == ".Stlb" || ext == ".stlb" ||
           ext == ".STLB";
}

void readStlBytes(StoneModel& model, const std::vector<unsigned char>& bytes) {
    model.facets.clear();
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    if (size < kStlHeader) {
        fail(model, "not a binary STL: the file has " + std::to_string(size) +
                        " bytes, fewer than the 84 of the header and facet count");
        return;
    }
    const std::int32_t count = readInt32LE(bytes.data() + 80);
    if (count <= 0) {
        fail(model, "binary STL with facet count " + std::to_string(count));
        return;
    }
    // The last record's 2-byte attribute may be missing; the twelve numbers
    // of every facet must be there.  Nothing is allocated for a count the
    // file cannot back.
    const std::int64_t needed = kStlHeader + kStlRecord * (std::int64_t(count) - 1) + 48;
    if (needed > size) {
        fail(model, "not a binary STL: facet count " + std::to_string(count) + " needs " +
                        std::to_string(kStlHeader + kStlRecord * std::int64_t(count)) + " bytes, file has " +
                        std::to_string(size));
        return;
    }
    model.facets.resize(static_cast<std::size_t>(count));
    const unsigned char* p = bytes.data() + kStlHeader;
    for (Facet& f : model.facets) {
        Vec4* targets[4] = {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]};
        for (Vec4* v : targets) {
            v->x = readFloatLE(p);
            v->y = readFloatLE(p + 4);
            v->z = readFloatLE(p + 8);
            p += 12;
        }
        p += 2;
    }
}

void readStlFile(StoneModel& model, const std::string& path) {
    model.facets.clear();
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes)) {
        model.message("Error reading file " + path + "\n");
        fail(model, "cannot open the file");
        return;
    }
    model.message("Importing " + path + "\n");
    readStlBytes(model, bytes);
}

void addPolygonFan(std::vector<Facet>& facets, const std::vector<Vec4>& vertices,
                   const std::vector<std::int32_t>& indices) {
    const std::size_t k = indices.size();
    if (k < 3) return;
    facets.reserve(facets.size() + (k - 2));
    for (std::size_t t = 0; t + 2 < k; ++t) {
        Facet f;
        f.vertices[0] = vertices[static_cast<std::size_t>(indices[0])];
        f.vertices[1] = vertices[static_cast<std::size_t>(indices[t + 1])];
        f.vertices[2] = vertices[static_cast<std::size_t>(indices[t + 2])];
        const Vec4 n = facetNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
        f.normal = Vec4{n.x, n.y, n.z, 0.0};
        facets.push_back(f);
    }
}

void readTextMeshBytes(StoneModel& model, const std::vector<unsigned char>& bytes) {
    model.facets.clear();
    LineReader in(bytes);
    std::string line;
    bool overlong = false;
    auto finish = [&]() {
        model.readerPolygonCount = 0;
        model.readerVertexCount = 0;
    };

    if (!in.skipPast("smesh.dat")) {
        fail(model, "no \"smesh.dat\" marker in the file");
        return finish();
    }
    in.skipBytes(16);
    bool found = false;
    while (in.readLine(line, overlong)) {
        if (!overlong && line == "Mesh {") {
            found = true;
            break;
        }
    }
    if (!found) {
        fail(model, "no \"Mesh {\" line after the \"smesh.dat\" marker");
        return finish();
    }

    std::int32_t vertexCount = 0;
    if (!in.readLine(line, overlong)) {
        fail(model, "the file ends before the vertex count");
        return finish();
    }
    if (overlong || !parseCountLine(line, vertexCount)) {
        fail(model, "vertex count line " + std::to_string(in.lineNumber()) + " is too long");
        return finish();
    }
    if (vertexCount <= 0) {
        fail(model, "vertex count " + std::to_string(vertexCount));
        return finish();
    }
    // Every vertex line takes at least two bytes: do not allocate for a
    // count the file cannot back.
    if (static_cast<std::size_t>(vertexCount) > in.remaining() / 2) {
        fail(model, "vertex count " + std::to_string(vertexCount) + " needs more lines than the file has");
        return finish();
    }
    model.readerVertexCount = vertexCount;
    std::vector<Vec4> vertices(static_cast<std::size_t>(vertexCount));
    std::int32_t read = 0;
    while (read < vertexCount) {
        if (!in.readLine(line, overlong)) {
            fail(model, "the file ends after " + std::to_string(read) + " of " + std::to_string(vertexCount) +
                            " vertices");
            return finish();
        }
        if (overlong) {
            fail(model, "vertex line " + std::to_string(in.lineNumber()) + " is longer than 255 characters");
            return finish();
        }
        if (line.empty()) continue;
        const std::string text = removeChars(line, " ");
        double coords[3] = {0.0, 0.0, 0.0};
        std::size_t start = 0;
        for (int c = 0; c < 3; ++c) {
            const std::size_t semi = text.find(';', start);
            if (semi == std::string::npos) break;  // a coordinate without its ";" stays 0
            coords[c] = parseDecimal(std::string_view(text).substr(start, semi - start));
            start = semi + 1;
        }
        vertices[static_cast<std::size_t>(read)] = Vec4{coords[0], coords[1], coords[2], 0.0};
        ++read;
    }

    in.skipBytes(1);
    std::int32_t polygonCount = 0;
    if (!in.readLine(line, overlong)) {
        fail(model, "the file ends before the polygon count");
        return finish();
    }
    if (overlong || !parseCountLine(line, polygonCount)) {
        fail(model, "polygon count line " + std::to_string(in.lineNumber()) + " is too long");
        return finish();
    }
    model.readerPolygonCount = polygonCount;
    in.skipBytes(1);
    std::vector<std::int32_t> indices;
    std::int32_t k = 0;
    std::string why;
    while (model.readerPolygonCount > 0 && in.readLine(line, overlong)) {
        if (line.empty() && !overlong) continue;
        if (overlong) {
            fail(model, "polygon line " + std::to_string(in.lineNumber()) + " is longer than 255 characters");
            return finish();
        }
        const PolygonParse parsed = parsePolygonLine(line, k, indices, why);
        if (parsed == PolygonParse::Malformed) {
            fail(model, why + " (line " + std::to_string(in.lineNumber()) + ")");
            return finish();
        }
        if (parsed == PolygonParse::Ok) {
            for (std::int32_t index : indices) {
                if (index < 0 || index >= vertexCount) {
                    fail(model, "polygon index " + std::to_string(index) + " outside the " +
                                    std::to_string(vertexCount) + " vertices (line " +
                                    std::to_string(in.lineNumber()) + ")");
                    return finish();
                }
            }
            addPolygonFan(model.facets, vertices, indices);
        }
        --model.readerPolygonCount;
    }
    if (model.facets.empty()) model.loadError = "the text mesh holds no facets";
    finish();
}

void readTextMesh(StoneModel& model, const std::string& path) {
    model.facets.clear();
    std::vector<unsigned char> bytes;
    if (!readWholeFile(path, bytes)) {
        model.message("Error opening file " + path + "\n");
        fail(model, "cannot open the file");
        return;
    }
    readTextMeshBytes(model, bytes);
}

void roundToSinglePrecision(std::vector<Facet>& facets) {
    for (Facet& f : facets) {
        Vec4* targets[4] = {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]};
        for (Vec4* v : targets) {
            v->x = toSingle(v->x);
            v->y = toSingle(v->y);
            v->z = toSingle(v->z);
        }
    }
}

}  // namespace facetgrade::model
