// The PLY reader: ASCII, binary little endian and binary big endian bodies;
// the "vertex" element's x, y, z and the "face" element's index list, every
// other element and property read past.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/io_formats.hpp"

namespace facetgrade::model {

namespace {

// A number read from the file, for a message: whole numbers as integers,
// anything else (huge, fractional, not finite) as it was read.
std::string numberText(double v) {
    if (v == std::floor(v) && std::fabs(v) < 9.0e15) return std::to_string(static_cast<long long>(v));
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

enum class Body { Ascii, Little, Big };

enum class Type { None, Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

Type typeFromName(std::string_view n) {
    if (n == "char" || n == "int8") return Type::Int8;
    if (n == "uchar" || n == "uint8") return Type::Uint8;
    if (n == "short" || n == "int16") return Type::Int16;
    if (n == "ushort" || n == "uint16") return Type::Uint16;
    if (n == "int" || n == "int32") return Type::Int32;
    if (n == "uint" || n == "uint32") return Type::Uint32;
    if (n == "float" || n == "float32") return Type::Float32;
    if (n == "double" || n == "float64") return Type::Float64;
    return Type::None;
}

std::size_t sizeOf(Type t) {
    switch (t) {
        case Type::Int8: case Type::Uint8: return 1;
        case Type::Int16: case Type::Uint16: return 2;
        case Type::Int32: case Type::Uint32: case Type::Float32: return 4;
        case Type::Float64: return 8;
        default: return 0;
    }
}

bool isIntegral(Type t) { return t != Type::Float32 && t != Type::Float64; }

struct Property {
    std::string name;
    Type type = Type::None;       // the value type (of the items, for a list)
    Type countType = Type::None;  // a list's count type; None: a scalar
};

struct Element {
    std::string name;
    long long count = 0;
    std::vector<Property> properties;
};

bool fail(MeshFile& file, std::string why) {
    file.facets.clear();
    file.error = std::move(why);
    return false;
}

// The values of the body, one at a time, in the body's encoding.
class BodyReader {
public:
    BodyReader(std::string_view body, std::size_t start, Body kind) : body_(body), pos_(start), kind_(kind) {}

    std::size_t remaining() const { return body_.size() - pos_; }
    std::size_t position() const { return pos_; }

    // One value of type t; false at the end or for text that is no number.
    bool read(Type t, double& value, std::string& why) {
        if (kind_ == Body::Ascii) {
            while (pos_ < body_.size() && isSpace(body_[pos_])) ++pos_;
            const std::size_t start = pos_;
            while (pos_ < body_.size() && !isSpace(body_[pos_])) ++pos_;
            if (pos_ == start) {
                why = "the file ends inside the data";
                return false;
            }
            const std::string_view token = body_.substr(start, pos_ - start);
            if (isIntegral(t)) {
                long long v = 0;
                if (!parseWhole(token, v)) {
                    why = "\"" + std::string(token.substr(0, 40)) + "\" at byte " + std::to_string(start) +
                          " is not a whole number";
                    return false;
                }
                value = static_cast<double>(v);
            } else if (!parseReal(token, value)) {
                why = "\"" + std::string(token.substr(0, 40)) + "\" at byte " + std::to_string(start) +
                      " is not a number";
                return false;
            }
            return true;
        }
        const std::size_t n = sizeOf(t);
        if (remaining() < n) {
            why = "the file ends inside the data at byte " + std::to_string(body_.size());
            return false;
        }
        unsigned char b[8];
        for (std::size_t k = 0; k < n; ++k)
            b[k] = static_cast<unsigned char>(body_[pos_ + (kind_ == Body::Little ? k : n - 1 - k)]);
        pos_ += n;
        std::uint64_t bits = 0;
        for (std::size_t k = 0; k < n; ++k) bits |= std::uint64_t(b[k]) << (8 * k);
        switch (t) {
            case Type::Int8: value = static_cast<std::int8_t>(bits); break;
            case Type::Uint8: value = static_cast<double>(bits); break;
            case Type::Int16: value = static_cast<std::int16_t>(bits); break;
            case Type::Uint16: value = static_cast<double>(bits); break;
            case Type::Int32: value = static_cast<std::int32_t>(bits); break;
            case Type::Uint32: value = static_cast<double>(bits); break;
            case Type::Float32: {
                const std::uint32_t w = static_cast<std::uint32_t>(bits);
                float f;
                std::memcpy(&f, &w, sizeof f);
                value = f;
                break;
            }
            case Type::Float64: std::memcpy(&value, &bits, sizeof value); break;
            default: value = 0; break;
        }
        return true;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    std::string_view body_;
    std::size_t pos_;
    Body kind_;
};

}  // namespace

bool readPly(std::string_view bytes, const ReadOptions& options, MeshFile& file) {
    const CoordinateScale scale{millimetresPer(options.units)};
    TextLines lines(bytes);
    std::string_view line;
    if (!lines.next(line) || line != "ply") return fail(file, "line 1: a PLY file begins with \"ply\"");
    Body body = Body::Ascii;
    bool sawFormat = false, sawEnd = false;
    std::vector<Element> elements;
    while (lines.next(line)) {
        const std::vector<std::string_view> t = splitBlanks(line);
        const std::string where = "line " + std::to_string(lines.lineNumber());
        if (t.empty() || t[0] == "comment" || t[0] == "obj_info") continue;
        if (t[0] == "end_header") {
            sawEnd = true;
            break;
        }
        if (t[0] == "format") {
            if (t.size() != 3) return fail(file, where + ": expected \"format KIND 1.0\"");
            if (t[1] == "ascii") body = Body::Ascii;
            else if (t[1] == "binary_little_endian") body = Body::Little;
            else if (t[1] == "binary_big_endian") body = Body::Big;
            else return fail(file, where + ": unknown PLY format \"" + std::string(t[1].substr(0, 40)) + "\"");
            sawFormat = true;
        } else if (t[0] == "element") {
            long long count = 0;
            if (t.size() != 3 || !parseWhole(t[2], count) || count < 0)
                return fail(file, where + ": expected \"element NAME COUNT\" with a count of 0 or more");
            if (elements.size() >= 1000) return fail(file, where + ": more than 1000 elements");
            elements.push_back(Element{std::string(t[1]), count, {}});
        } else if (t[0] == "property") {
            if (elements.empty()) return fail(file, where + ": a property before any element");
            Property p;
            if (t.size() == 5 && t[1] == "list") {
                p.countType = typeFromName(t[2]);
                p.type = typeFromName(t[3]);
                p.name = std::string(t[4]);
                if (p.countType == Type::None || !isIntegral(p.countType) || p.type == Type::None)
                    return fail(file, where + ": unknown list types");
            } else if (t.size() == 3) {
                p.type = typeFromName(t[1]);
                p.name = std::string(t[2]);
                if (p.type == Type::None)
                    return fail(file, where + ": unknown property type \"" + std::string(t[1].substr(0, 40)) + "\"");
            } else {
                return fail(file, where + ": expected \"property TYPE NAME\" or \"property list COUNT ITEM NAME\"");
            }
            if (elements.back().properties.size() >= 1000) return fail(file, where + ": more than 1000 properties");
            elements.back().properties.push_back(std::move(p));
        } else {
            return fail(file, where + ": unexpected \"" + std::string(t[0].substr(0, 40)) + "\" in the PLY header");
        }
    }
    if (!sawFormat) return fail(file, "the PLY header has no \"format\" line");
    if (!sawEnd) return fail(file, "the PLY header has no \"end_header\" line");

    BodyReader in(bytes, lines.offset(), body);
    std::vector<Vec4> vertices;
    bool sawVertices = false, sawFaces = false;
    std::string why;
    std::vector<std::int64_t> corners;
    for (const Element& e : elements) {
        const bool isVertex = e.name == "vertex" && !sawVertices;
        const bool isFace = e.name == "face" && !sawFaces;
        int xyz[3] = {-1, -1, -1};
        int list = -1;
        std::size_t fixed = 0;  // bytes (binary) or values (ASCII) that every instance takes at least
        for (std::size_t k = 0; k < e.properties.size(); ++k) {
            const Property& p = e.properties[k];
            fixed += body == Body::Ascii ? 1 : sizeOf(p.countType == Type::None ? p.type : p.countType);
            if (isVertex && p.countType == Type::None) {
                if (p.name == "x") xyz[0] = int(k);
                if (p.name == "y") xyz[1] = int(k);
                if (p.name == "z") xyz[2] = int(k);
            }
            if (isFace && p.countType != Type::None &&
                (list < 0 || p.name == "vertex_indices" || p.name == "vertex_index") &&
                !(list >= 0 && (e.properties[std::size_t(list)].name == "vertex_indices" ||
                                e.properties[std::size_t(list)].name == "vertex_index")))
                list = int(k);
        }
        if (isVertex && (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0))
            return fail(file, "the PLY vertex element has no x, y and z properties");
        if (isFace && list < 0) return fail(file, "the PLY face element has no list of vertex indices");
        if (fixed == 0) continue;  // instances of no properties take no bytes
        // Every instance takes at least `fixed` bytes (binary) or `fixed`
        // values of two characters (ASCII, the last one's separator aside):
        // nothing is allocated or walked for a count the file cannot back.
        const std::size_t perInstance = body == Body::Ascii ? 2 * fixed : fixed;
        if (static_cast<unsigned long long>(e.count) > (in.remaining() + 1) / perInstance)
            return fail(file, "the PLY element \"" + e.name.substr(0, 40) + "\" lists " + std::to_string(e.count) +
                                  " items, more than the " + std::to_string(in.remaining()) +
                                  " bytes after the header can hold");
        if (isVertex) vertices.reserve(static_cast<std::size_t>(e.count));
        for (long long i = 0; i < e.count; ++i) {
            double c[3] = {0, 0, 0};
            for (std::size_t k = 0; k < e.properties.size(); ++k) {
                const Property& p = e.properties[k];
                double value = 0;
                if (p.countType == Type::None) {
                    if (!in.read(p.type, value, why)) return fail(file, why);
                    for (int a = 0; a < 3; ++a)
                        if (isVertex && xyz[a] == int(k)) c[a] = value;
                    continue;
                }
                const std::size_t at = in.position();
                if (!in.read(p.countType, value, why)) return fail(file, why);
                if (!(value >= 0 && value <= 1e6))
                    return fail(file, "a list of " + numberText(value) + " items at byte " +
                                          std::to_string(at));
                const long long n = static_cast<long long>(value);
                const bool indices = isFace && int(k) == list;
                if (indices) corners.clear();
                for (long long j = 0; j < n; ++j) {
                    const std::size_t itemAt = in.position();
                    if (!in.read(p.type, value, why)) return fail(file, why);
                    if (!indices) continue;
                    const double count = static_cast<double>(vertices.size());
                    if (!(value >= 0 && value < count) || value != static_cast<double>(static_cast<long long>(value)))
                        return fail(file, "face " + std::to_string(i) + ": vertex index " +
                                              numberText(value) + " at byte " +
                                              std::to_string(itemAt) + " is not among the " +
                                              std::to_string(vertices.size()) + " vertices");
                    corners.push_back(static_cast<std::int64_t>(value));
                }
                if (!indices) continue;
                if (n < 3) return fail(file, "face " + std::to_string(i) + " at byte " + std::to_string(at) +
                                                 " has fewer than three corners");
                for (std::size_t t = 1; t + 1 < corners.size(); ++t) {
                    Facet f;
                    f.vertices[0] = vertices[std::size_t(corners[0])];
                    f.vertices[1] = vertices[std::size_t(corners[t])];
                    f.vertices[2] = vertices[std::size_t(corners[t + 1])];
                    f.normal = singleNormal(f.vertices[0], f.vertices[1], f.vertices[2]);
                    file.facets.push_back(f);
                }
                if (options.maxFacets > 0 && static_cast<std::int64_t>(file.facets.size()) > options.maxFacets)
                    return fail(file, "more than " + std::to_string(options.maxFacets) + " facets by face " +
                                          std::to_string(i) + " (the facet limit)");
            }
            if (isVertex) vertices.push_back(Vec4{scale(c[0]), scale(c[1]), scale(c[2]), 0.0});
        }
        if (isVertex) sawVertices = true;
        if (isFace) {
            sawFaces = true;
            file.polygonCount = e.count;
        }
    }
    if (!sawVertices) return fail(file, "the PLY file has no vertex element");
    if (!sawFaces) return fail(file, "the PLY file has no face element (a point cloud cannot be graded)");
    file.vertexCount = static_cast<std::int64_t>(vertices.size());
    if (file.facets.empty()) return fail(file, "the PLY file holds no faces");
    return true;
}

}  // namespace facetgrade::model
