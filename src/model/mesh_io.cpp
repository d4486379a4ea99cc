// readMesh: the format told from the content, the reader run, the counts
// and warnings gathered; and the mesh writers.
#include "facetgrade/mesh_io.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "model/geometry.hpp"
#include "model/io_formats.hpp"
#include "model/large_arrays.hpp"
#include "model/mesh_writer.hpp"
#include "model/parallel.hpp"
#include "model/readers.hpp"
#include "model/stone_model.hpp"
#include "model/thread_pool.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace facetgrade {

namespace {

using model::toSingle;

// The text after the last dot, in lower case, or "" when that dot belongs to a directory:
// "dir/Ring.STL" gives "stl", "a.b/ring" gives "". Only ASCII letters are folded, so the locale
// plays no part.
std::string lowerExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

// Skips leading blanks and line ends, then compares a prefix. Only the file's bytes are folded to
// lower case, so `word` must be given in lower case.
bool startsWithWord(std::string_view bytes, std::string_view word) {
    std::size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    if (bytes.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char c = bytes[i + k];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != word[k]) return false;
    }
    return true;
}

// The facet count in bytes 80 to 83, lowest byte first, or -1 when the file is too short to hold
// one. It is taken as signed, so a count with the top bit set comes out negative and
// isExactBinaryStl turns it down.
std::int64_t stlCount(std::string_view bytes) {
    if (bytes.size() < 84) return -1;
    std::uint32_t c = 0;
    for (int k = 0; k < 4; ++k) c |= std::uint32_t(static_cast<unsigned char>(bytes[80 + std::size_t(k)])) << (8 * k);
    return static_cast<std::int32_t>(c);
}

bool isExactBinaryStl(std::string_view bytes) {
    const std::int64_t count = stlCount(bytes);
    // 84 bytes of header and count, then 50 per facet: 12 facets must make exactly 684 bytes. The
    // sum is done in 64 bits, so the largest count cannot overflow it.
    return count > 0 && 84 + 50 * count == static_cast<std::int64_t>(bytes.size());
}

// The binary STL and text-mesh readers of the grading itself, over the
// same bytes: the one adapter between them and readMesh.
bool readWithGradingReader(FileFormat format, std::string_view bytes, const ReadOptions& options, MeshFile& file) {
    model::MeshReadOptions read;
    read.maxFacets = options.maxFacets;
    const std::span<const unsigned char> data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    model::MeshReadResult m =
        format == FileFormat::BinaryStl ? model::readStlBytes(data, read) : model::readTextMeshBytes(data, read);
    // An empty list counts as failure even when the reader gave no reason, so the caller still
    // gets a message.
    if (m.facets.empty()) {
        file.error = m.error.empty() ? "no facets" : m.error;
        return false;
    }
    file.warnings.insert(file.warnings.end(), m.warnings.begin(), m.warnings.end());
    file.vertexCount = m.vertexCount;
    file.polygonCount = m.polygonCount;
    file.facets = std::move(m.facets);
    if (format == FileFormat::BinaryStl) {
        // Only binary STL takes the unit from the options; a text mesh is marked as micrometres
        // further down instead. The corners alone are scaled, since a uniform scale leaves the
        // direction of a normal as it was. With a factor of 1 the loop is skipped and the corners
        // stay as read.
        const double factor = millimetresPer(options.units);
        if (factor != 1.0)
            for (Facet& f : file.facets)
                for (Vec4& v : f.vertices) v = Vec4{toSingle(v.x * factor), toSingle(v.y * factor), toSingle(v.z * factor), 0};
    }
    file.micrometres = format == FileFormat::TextMesh;
    return true;
}

// Runs the one reader that `format` names. Old facets and an old error are cleared first, but not
// warnings or counts, so a second attempt should start from a new MeshFile, as readMeshBytes does.
bool readAs(FileFormat format, std::string_view bytes, const ReadOptions& options, MeshFile& file) {
    file.format = format;
    file.facets.clear();
    file.error.clear();
    switch (format) {
        case FileFormat::BinaryStl:
        case FileFormat::TextMesh: return readWithGradingReader(format, bytes, options, file);
        case FileFormat::AsciiStl: return model::readAsciiStl(bytes, options, file);
        case FileFormat::Obj: return model::readObj(bytes, options, file);
        case FileFormat::Ply: return model::readPly(bytes, options, file);
        case FileFormat::GemCad: return model::readGemCad(bytes, options, file);
        default: file.error = "no format to read"; return false;
    }
}

// Tells the format from the content first and from the name only when no content test matches. The
// order matters: the exact size test precedes "solid" because a binary STL's header may begin with
// that word, and the tests on the whole text come after the fixed openings. With nothing to go on
// the answer is binary STL, whose reader then gives the error.
FileFormat guessFormat(std::string_view bytes, const std::string& name) {
    const std::string ext = lowerExtension(name);
    if (isExactBinaryStl(bytes)) return FileFormat::BinaryStl;
    if (startsWithWord(bytes, "solid")) return FileFormat::AsciiStl;
    if (bytes.substr(0, 4) == "ply\n" || bytes.substr(0, 5) == "ply\r\n") return FileFormat::Ply;
    if (model::looksLikeGemCad(bytes)) return FileFormat::GemCad;
    if (bytes.find("smesh.dat") != std::string_view::npos) return FileFormat::TextMesh;
    if (model::looksLikeObj(bytes)) return FileFormat::Obj;
    if (ext == "asc") return FileFormat::GemCad;
    if (ext == "obj") return FileFormat::Obj;
    if (ext == "ply") return FileFormat::Ply;
    if (ext == "dat" || ext == "x" || ext == "smesh") return FileFormat::TextMesh;
    return FileFormat::BinaryStl;
}

}  // namespace

// A format named in the options is tried alone; only Auto guesses and may try a second reader. On
// return, either `ok` is true, or `ok` is false with no facets and a message in `error`.
MeshFile readMeshBytes(std::string_view bytes, const ReadOptions& options, const std::string& name) {
    MeshFile file;
    if (options.format != FileFormat::Auto) {
        file.ok = readAs(options.format, bytes, options, file);
    } else {
        const FileFormat guess = guessFormat(bytes, name);
        file.ok = readAs(guess, bytes, options, file);
        if (!file.ok && guess == FileFormat::AsciiStl) {
            // A binary STL may begin with "solid" too.
            const std::string asText = file.error;
            // The second attempt gets its own MeshFile, so warnings and counts from the failed
            // ASCII reading do not end up in the binary result, and both error texts are still
            // there for the message.
            MeshFile binary;
            if (readAs(FileFormat::BinaryStl, bytes, options, binary)) {
                file = std::move(binary);
                file.ok = true;
            } else {
                file.error = "not an ASCII STL (" + asText + ") nor a binary STL (" + binary.error + ")";
            }
        } else if (!file.ok && guess == FileFormat::BinaryStl && lowerExtension(name) != "stl" &&
                   lowerExtension(name) != "stlb") {
            file.error = "not a mesh format this reader knows (binary or ASCII STL, OBJ, PLY, text mesh, GemCad): " +
                         file.error;
        }
    }
    if (!file.ok) {
        // A reader may fail after it has stored some facets; they are dropped so that the caller
        // never sees half a mesh.
        file.facets.clear();
        if (file.error.empty()) file.error = "no facets";
        return file;
    }
    // Where the reader left no polygon count, each facet counts as one polygon.
    if (file.polygonCount == 0) file.polygonCount = static_cast<std::int64_t>(file.facets.size());
    return file;
}

namespace {

// A file's first `size` bytes read into `room` side by side: while a pool is
// current (model/thread_pool.hpp) and the file has a few MiB, its pieces are
// read at their offsets on the pool's threads (the system's copies out of its
// cache then run in parallel).  The stream is left at `size`.  False, with
// the stream where it was, when the pieces are not worth it or one of them
// comes short (the file shrank, or cannot be read): the caller reads in order.
bool readSideBySide(std::FILE* f, char* room, std::size_t size) {
#if defined(__unix__) || defined(__APPLE__)
    // No piece is smaller than 1 MiB: a 5 MiB file on 4 threads is read in 4 pieces of 1.25 MiB,
    // while one of 1.5 MiB makes a single piece and is left to the caller.
    constexpr std::size_t kLeastReadPiece = std::size_t(1) << 20;
    const int threads = model::currentPoolThreads();
    if (model::pieceCount(size, threads, kLeastReadPiece) < 2) return false;
    const int fd = ::fileno(f);
    if (fd < 0) return false;
    // One flag per piece, so the arguments must match those given to forEachPiece below. It is a
    // vector of char because vector<bool> packs its flags into shared words, which threads could
    // not write side by side without a data race.
    std::vector<char> whole(model::pieceCount(size, threads, kLeastReadPiece), 1);
    model::forEachPiece(
        size, threads,
        [&](const model::Piece& piece) {
            for (std::size_t at = piece.begin; at < piece.end;) {
                // pread takes its own offset and leaves the descriptor's position alone, so all
                // the threads can share one descriptor. It may return fewer bytes than asked for,
                // hence the loop.
                const ssize_t got = ::pread(fd, room + at, piece.end - at, static_cast<off_t>(at));
                if (got < 0 && errno == EINTR) continue;
                // Zero means that the file ends before this piece does. The flag reports it, and
                // the function returns false once all the pieces are finished.
                if (got <= 0) {
                    whole[piece.index] = 0;
                    return;
                }
                at += static_cast<std::size_t>(got);
            }
        },
        kLeastReadPiece);
    for (const char w : whole)
        if (!w) return false;
    // The preads did not move the stream, so it is set past the bytes already in `room`; otherwise
    // the caller's fread would read them a second time.
    return ::fseeko(f, static_cast<off_t>(size), SEEK_SET) == 0;
#else
    (void)f;
    (void)room;
    (void)size;
    return false;
#endif
}

}  // namespace

// Reads the whole file, or standard input for "-", into one buffer and hands it to readMeshBytes.
// Failures to open or read come back as a MeshFile with `error` set, not as exceptions.
MeshFile readMesh(const std::string& path, const ReadOptions& options) {
    std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        MeshFile file;
        file.error = "cannot open the file: " + std::string(std::strerror(errno));
        return file;
    }
    // The bytes are read straight into room that nothing wrote before (so
    // each page is touched once, by the read): at the file's size, when it
    // has one, then in growing steps for whatever follows (a pipe, or a file
    // that grew).
    std::size_t room = 0;
    if (f != stdin) {
        // With an error_code these calls report trouble without throwing; `room` then stays 0 and
        // the fixed starting size below is used.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            // The spare byte lets the loop below see the end of the file without growing the
            // buffer: 1000 bytes go into a room of 1001, fread comes back short, and the loop
            // stops. The limit of a quarter of size_t keeps the addition, and a first doubling,
            // from overflowing.
            if (!error && size > 0 && size < std::numeric_limits<std::size_t>::max() / 4)
                room = static_cast<std::size_t>(size) + 1;
        }
    }
    if (room == 0) room = 65536;
    std::unique_ptr<char[]> buffer(new char[room]);
    model::adviseLargePages(buffer.get(), room);
    model::touchLargeRoom(buffer.get(), room);
    std::size_t filled = 0;
    // (room is one byte more than the file's size, when it has one.)
    if (f != stdin && room > 1 && readSideBySide(f, buffer.get(), room - 1)) filled = room - 1;
    for (;;) {
        filled += std::fread(buffer.get() + filled, 1, room - filled, f);
        // A short read means the end or an error, and the two are told apart by ferror after the
        // loop. A full buffer says nothing about the end, so the room is doubled and reading goes
        // on.
        if (filled < room || std::ferror(f)) break;
        std::unique_ptr<char[]> larger(new char[room * 2]);
        model::adviseLargePages(larger.get(), room * 2);
        model::touchLargeRoom(larger.get(), room * 2);
        // Only now is the new room filled: advising and touching come before the copy because
        // touching writes zeros over it.
        std::memcpy(larger.get(), buffer.get(), filled);
        buffer = std::move(larger);
        room *= 2;
    }
    const std::string_view bytes(buffer.get(), filled);
    // The error flag must be read before fclose, after which the stream may not be used. Standard
    // input is left open, since it was not opened here.
    const bool failed = std::ferror(f) != 0;
    if (f != stdin) std::fclose(f);
    if (failed) {
        MeshFile file;
        file.error = "cannot read the file";
        return file;
    }
    // Standard input has no name to pass on, so its format is guessed from the content alone.
    return readMeshBytes(bytes, options, path == "-" ? "" : path);
}

// ---- names ------------------------------------------------------------------

const char* formatName(FileFormat format) {
    // Each name returned here is also a key in formatFromName, so a format can go to text and
    // back. Keep the two in step when adding one.
    switch (format) {
        case FileFormat::BinaryStl: return "stl";
        case FileFormat::AsciiStl: return "ascii-stl";
        case FileFormat::Obj: return "obj";
        case FileFormat::Ply: return "ply";
        case FileFormat::TextMesh: return "text-mesh";
        case FileFormat::GemCad: return "gemcad";
        default: return "auto";
    }
}

// The match is exact, including case, and several names may lead to one format. `format` is left
// untouched when the name is unknown.
bool formatFromName(const std::string& name, FileFormat& format) {
    static const std::map<std::string, FileFormat> names = {
        {"auto", FileFormat::Auto},       {"stl", FileFormat::BinaryStl},      {"binary-stl", FileFormat::BinaryStl},
        {"ascii-stl", FileFormat::AsciiStl}, {"obj", FileFormat::Obj},          {"ply", FileFormat::Ply},
        {"text-mesh", FileFormat::TextMesh}, {"smesh", FileFormat::TextMesh},   {"gemcad", FileFormat::GemCad},
        {"asc", FileFormat::GemCad}};
    const auto it = names.find(name);
    if (it == names.end()) return false;
    format = it->second;
    return true;
}

// "stl" means binary STL here; ASCII STL has to be asked for by name. "asc" is not accepted,
// although guessFormat knows it, and writeMeshBytes has no GemCad case either. On false, `format`
// keeps its value.
bool formatFromExtension(const std::string& path, FileFormat& format) {
    const std::string ext = lowerExtension(path);
    if (ext == "stl" || ext == "stlb") format = FileFormat::BinaryStl;
    else if (ext == "obj") format = FileFormat::Obj;
    else if (ext == "ply") format = FileFormat::Ply;
    else if (ext == "dat" || ext == "smesh" || ext == "x") format = FileFormat::TextMesh;
    else return false;
    return true;
}

bool unitFromName(const std::string& name, LengthUnit& unit) {
    if (name == "mm") unit = LengthUnit::Millimetre;
    else if (name == "cm") unit = LengthUnit::Centimetre;
    else if (name == "m") unit = LengthUnit::Metre;
    else if (name == "in") unit = LengthUnit::Inch;
    else if (name == "um") unit = LengthUnit::Micrometre;
    else return false;
    return true;
}

// The factor that takes a length in `unit` to millimetres: 2 inches become 2 * 25.4 = 50.8.
// Millimetres, and a value outside the cases, give 1.
double millimetresPer(LengthUnit unit) {
    switch (unit) {
        case LengthUnit::Centimetre: return 10.0;
        case LengthUnit::Metre: return 1000.0;
        case LengthUnit::Inch: return 25.4;
        case LengthUnit::Micrometre: return 0.001;
        default: return 1.0;
    }
}

// ---- writers ------------------------------------------------------------------

namespace {

void appendFloat(std::string& out, double value) {
    char buffer[64];
    // Narrowed to float first, so to_chars gives the shortest text that reads back to the same
    // float: 0.1f is written "0.1", not with the extra digits of its double. 64 characters hold
    // any such text, so the error code is not looked at.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    out.append(buffer, r.ptr);
}

void appendTriple(std::string& out, const Vec4& v) {
    appendFloat(out, v.x);
    out += ' ';
    appendFloat(out, v.y);
    out += ' ';
    appendFloat(out, v.z);
}

// Corners merged where they are the same floats; each facet's three indices.
struct IndexedMesh {
    std::vector<Vec4> vertices;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

// Vertices are numbered from 0 in the order they first appear, and corners stay in the facet's
// order. Two facets sharing an edge with equal corners give 4 vertices instead of 6.
IndexedMesh indexed(const std::vector<Facet>& facets) {
    IndexedMesh out;
    // Keyed by the bits of the floats: NaN corners merge too, and -0 stays -0.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> index;
    auto bits = [](double value) {
        const float f = static_cast<float>(value);
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    out.faces.reserve(facets.size());
    for (const Facet& f : facets) {
        std::array<std::uint32_t, 3> face{};
        for (int k = 0; k < 3; ++k) {
            const Vec4& v = f.vertices[k];
            // The size is taken before the push_back, so it is the index that a new vertex is
            // about to get. For a corner seen before, the map keeps the older index and this one
            // is ignored.
            const auto [it, added] =
                index.try_emplace({bits(v.x), bits(v.y), bits(v.z)}, static_cast<std::uint32_t>(out.vertices.size()));
            if (added) out.vertices.push_back(v);
            face[std::size_t(k)] = it->second;
        }
        out.faces.push_back(face);
    }
    return out;
}

void putLE(std::string& out, std::uint32_t bits) {
    // Shifting instead of copying memory gives the same bytes on every host: 0x01020304 goes out
    // as 04 03 02 01.
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(bits >> (8 * k)));
}

void putFloat(std::string& out, double value) {
    const float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putLE(out, bits);
}

}  // namespace

bool writeMeshBytes(const std::vector<Facet>& facets, FileFormat format, std::string& bytes, std::string& error) {
    bytes.clear();
    // The largest signed 32-bit value, because stlCount takes the count as signed and a larger one
    // would read back as negative. `bytes` is already empty when this returns.
    if (facets.size() > 0x7fffffffu) {
        error = "too many facets to write";
        return false;
    }
    switch (format) {
        case FileFormat::BinaryStl: {
            const std::vector<unsigned char> b = model::stlBytes(facets);
            bytes.assign(b.begin(), b.end());
            return true;
        }
        case FileFormat::AsciiStl: {
            // A rough size per facet that only saves regrowth; longer text still fits because the
            // string grows.
            bytes.reserve(facets.size() * 200 + 64);
            bytes += "solid facetgrade\n";
            for (const Facet& f : facets) {
                bytes += "  facet normal ";
                appendTriple(bytes, f.normal);
                bytes += "\n    outer loop\n";
                for (const Vec4& v : f.vertices) {
                    bytes += "      vertex ";
                    appendTriple(bytes, v);
                    bytes += '\n';
                }
                bytes += "    endloop\n  endfacet\n";
            }
            bytes += "endsolid facetgrade\n";
            return true;
        }
        case FileFormat::Obj: {
            const IndexedMesh mesh = indexed(facets);
            bytes += "# facetgrade mesh, millimetres\n";
            for (const Vec4& v : mesh.vertices) {
                bytes += "v ";
                appendTriple(bytes, v);
                bytes += '\n';
            }
            // OBJ counts vertices from 1, the index from 0, so face 0, 1, 2 is written "f 1 2 3".
            for (const auto& face : mesh.faces)
                bytes += "f " + std::to_string(face[0] + 1) + ' ' + std::to_string(face[1] + 1) + ' ' +
                         std::to_string(face[2] + 1) + '\n';
            return true;
        }
        case FileFormat::Ply: {
            const IndexedMesh mesh = indexed(facets);
            bytes += "ply\nformat binary_little_endian 1.0\ncomment facetgrade mesh, millimetres\n";
            bytes += "element vertex " + std::to_string(mesh.vertices.size()) + "\n";
            bytes += "property float x\nproperty float y\nproperty float z\n";
            bytes += "element face " + std::to_string(mesh.faces.size()) + "\n";
            bytes += "property list uchar int vertex_indices\nend_header\n";
            // The binary part must follow the header's order and types exactly: 12 bytes per
            // vertex, then 13 per face, a one-byte corner count of 3 and three 4-byte indices.
            for (const Vec4& v : mesh.vertices) {
                putFloat(bytes, v.x);
                putFloat(bytes, v.y);
                putFloat(bytes, v.z);
            }
            for (const auto& face : mesh.faces) {
                bytes.push_back(3);
                for (std::uint32_t i : face) putLE(bytes, i);
            }
            return true;
        }
        case FileFormat::TextMesh: bytes = model::textMeshText(facets); return true;
        // Auto and GemCad end here, with `bytes` left empty.
        default: error = std::string("cannot write a ") + formatName(format) + " file"; return false;
    }
}

}  // namespace facetgrade
