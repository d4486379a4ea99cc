// The binary STL reader, the text mesh reader and the file access they share.
#include "model/large_arrays.hpp"
#include "model/readers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "model/geometry.hpp"
#include "model/parallel.hpp"
#include "model/thread_pool.hpp"

namespace facetgrade::model {

namespace {

constexpr std::size_t kLineCapacity = 255;  // characters of one text line
constexpr std::size_t kFieldCapacity = 9;   // characters of a count or index field
constexpr std::int64_t kStlHeader = 84;
constexpr std::int64_t kStlRecord = 50;
constexpr std::int64_t kStlNumbers = 48;    // the twelve numbers of a record, without its attribute

// ---- file access ---------------------------------------------------------------
//
// A file is looked at (following symbolic links) before it is opened, and
// again through the open descriptor, so that a FIFO or device is refused
// without waiting on it: the open itself does not block (O_NONBLOCK), and a
// file that turns into something else between the two looks is refused too.

#ifdef _WIN32
using FileStatus = struct _stat64;
int statPath(const char* path, FileStatus* s) { return _stat64(path, s); }
int statOpen(int fd, FileStatus* s) { return _fstat64(fd, s); }
int openForReading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }
std::int64_t readSome(int fd, unsigned char* out, std::size_t n) {
    return _read(fd, out, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
void closeFile(int fd) { _close(fd); }
#else
using FileStatus = struct stat;
int statPath(const char* path, FileStatus* s) { return ::stat(path, s); }
int statOpen(int fd, FileStatus* s) { return ::fstat(fd, s); }
int openForReading(const char* path) {
    int fd;
    do fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}
std::int64_t readSome(int fd, unsigned char* out, std::size_t n) {
    ssize_t got;
    do got = ::read(fd, out, n);
    while (got < 0 && errno == EINTR);
    return got;
}
void closeFile(int fd) { ::close(fd); }
#endif

// "not a regular file: a FIFO", or empty for a regular file.
std::string notRegularFile(const FileStatus& s) {
    if (S_ISREG(s.st_mode)) return {};
    const char* what = "something else";
    if (S_ISDIR(s.st_mode)) what = "a directory";
    else if (S_ISCHR(s.st_mode)) what = "a character device";
#ifdef S_ISFIFO
    else if (S_ISFIFO(s.st_mode)) what = "a FIFO";
#endif
#ifdef S_ISBLK
    else if (S_ISBLK(s.st_mode)) what = "a block device";
#endif
#ifdef S_ISSOCK
    else if (S_ISSOCK(s.st_mode)) what = "a socket";
#endif
    return std::string("not a regular file: ") + what;
}

// A regular file open for reading; closed when the object goes away.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (fd_ >= 0) closeFile(fd_);
    }

    // False, with the reason, when the path cannot be opened or does not
    // name a regular file.
    bool open(const std::string& path, std::string& why) {
        FileStatus s;
        if (statPath(path.c_str(), &s) != 0) {
            why = "cannot open the file: " + std::string(std::strerror(errno));
            return false;
        }
        if (why = notRegularFile(s); !why.empty()) return false;
        fd_ = openForReading(path.c_str());
        if (fd_ < 0) {
            why = "cannot open the file: " + std::string(std::strerror(errno));
            return false;
        }
        if (statOpen(fd_, &s) != 0) {
            why = "cannot open the file: " + std::string(std::strerror(errno));
            return false;
        }
        if (why = notRegularFile(s); !why.empty()) return false;
        size_ = static_cast<std::int64_t>(s.st_size);
        return true;
    }

    // The size the file had when it was opened.
    std::int64_t size() const { return size_; }

    // Reads n bytes, fewer only at the end of the file; -1 on a read error.
    std::int64_t read(unsigned char* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            const std::int64_t got = readSome(fd_, out + done, n - done);
            if (got < 0) return -1;
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }

    // Every byte to the end of the file.  False on a read error.
    bool readAll(std::vector<unsigned char>& bytes) {
        bytes.clear();
        bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(size_, 0)) + 1);
        std::size_t filled = 0;
        for (;;) {
            const std::int64_t got = read(bytes.data() + filled, bytes.size() - filled);
            if (got < 0) return false;
            filled += static_cast<std::size_t>(got);
            if (filled < bytes.size()) break;
            // The file is longer than its size said (it grew, or its size
            // is not known ahead): take the rest in growing steps.
            bytes.resize(bytes.size() + std::max<std::size_t>(bytes.size(), 65536));
        }
        bytes.resize(filled);
        return true;
    }

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// ---- numbers ---------------------------------------------------------------------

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


// ---- binary STL --------------------------------------------------------------

// The facet count of a binary STL of `size` bytes that starts with `head`
// (its first 84 bytes, or all of them when it has fewer); 0, with the
// reason, when the count cannot be taken: the file is shorter than its
// header, the count is 0 or less, it needs more bytes than the file has
// (only the last record's 2-byte attribute may be missing), or it is above
// the facet limit.
std::int32_t stlFacetCount(const unsigned char* head, std::int64_t size, std::int64_t maxFacets, std::string& why) {
    if (size < kStlHeader) {
        why = "not a binary STL: the file has " + std::to_string(size) +
              " bytes, fewer than the 84 of the header and facet count";
        return 0;
    }
    const std::int32_t count = readInt32LE(head + 80);
    if (count <= 0) {
        why = "binary STL with facet count " + std::to_string(count);
        return 0;
    }
    const std::int64_t needed = kStlHeader + kStlRecord * (std::int64_t(count) - 1) + kStlNumbers;
    if (needed > size) {
        why = "not a binary STL: facet count " + std::to_string(count) + " needs " +
              std::to_string(kStlHeader + kStlRecord * std::int64_t(count)) + " bytes, file has " +
              std::to_string(size);
        return 0;
    }
    if (maxFacets > 0 && count > maxFacets) {
        why = facetLimitError(count, maxFacets);
        return 0;
    }
    return count;
}

// One record's facet: the normal and the three corners, as floats.
Facet decodeStlRecord(const unsigned char* p) {
    Facet f;
    Vec4* targets[4] = {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]};
    for (int k = 0; k < 4; ++k) {
        const unsigned char* q = p + 12 * k;
        targets[k]->x = readFloatLE(q);
        targets[k]->y = readFloatLE(q + 4);
        targets[k]->z = readFloatLE(q + 8);
    }
    return f;
}

// Appends the facets of n records that start at p, 50 bytes apart (the last
// needs only its 48 bytes of numbers).  Each facet is written once, straight
// into room reserved ahead.
void appendStlRecords(const unsigned char* p, std::size_t n, std::vector<Facet>& out) {
    for (std::size_t i = 0; i < n; ++i, p += kStlRecord) out.push_back(decodeStlRecord(p));
}

// The same for a whole file's records in memory: while a pool is current
// (model/thread_pool.hpp) and there are pieces to share, each record is
// decoded into its own slot on the pool's threads; the facets are the same.
void appendAllStlRecords(const unsigned char* p, std::size_t n, std::vector<Facet>& out) {
    const int threads = currentPoolThreads();
    if (pieceCount(n, threads) < 2) {
        appendStlRecords(p, n, out);
        return;
    }
    const std::size_t first = out.size();
    out.resize(first + n);
    Facet* slots = out.data() + first;
    forEachPiece(n, threads, [p, slots](const Piece& piece) {
        for (std::size_t i = piece.begin; i < piece.end; ++i) slots[i] = decodeStlRecord(p + kStlRecord * i);
    });
}

// ---- text mesh ------------------------------------------------------------------

// Reads the text mesh byte by byte: a line ends at a single LF or CR.
class LineReader {
public:
    explicit LineReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t lineNumber() const { return line_; }
    // The characters that ended the last line read and the one before it.
    unsigned char lastEnd() const { return lastEnd_; }
    unsigned char previousEnd() const { return previousEnd_; }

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
                previousEnd_ = lastEnd_;
                lastEnd_ = c;
                return true;
            }
            if (line.size() < kLineCapacity) line.push_back(static_cast<char>(c));
            else overlong = true;
        }
        return false;
    }

private:
    std::span<const unsigned char> bytes_;
    std::size_t pos_ = 0;
    std::size_t line_ = 0;
    unsigned char lastEnd_ = 0;
    unsigned char previousEnd_ = 0;
};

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


// One read of a text mesh, in the order of the file: the mesh part (marker,
// header, "Mesh {" line), the vertex count and the vertices, the polygon
// count and the polygons.  Each step returns false once the read has failed;
// `result_.error` then says why.
class TextMeshParser {
public:
    TextMeshParser(std::span<const unsigned char> bytes, const MeshReadOptions& options)
        : in_(bytes), maxFacets_(options.maxFacets) {}

    MeshReadResult run() {
        if (findMeshPart() && readVertexCount() && readVertices() && readPolygonCount() && readPolygons())
            finish();
        if (!result_.ok()) result_.facets = {};
        return std::move(result_);
    }

private:
    bool fail(std::string why) {
        result_.error = std::move(why);
        return false;
    }

    std::string lineTag() const { return " (line " + std::to_string(in_.lineNumber()) + ")"; }

    // The marker, the 16 header bytes after it, then lines up to and with
    // one that is exactly "Mesh {".
    bool findMeshPart() {
        if (!in_.skipPast("smesh.dat")) return fail("no \"smesh.dat\" marker in the file");
        in_.skipBytes(16);
        while (in_.readLine(line_, overlong_))
            if (!overlong_ && line_ == "Mesh {") return true;
        return fail("no \"Mesh {\" line after the \"smesh.dat\" marker");
    }

    bool readVertexCount() {
        std::int32_t count = 0;
        if (!in_.readLine(line_, overlong_)) return fail("the file ends before the vertex count");
        if (overlong_ || !parseCountLine(line_, count))
            return fail("vertex count line " + std::to_string(in_.lineNumber()) + " is too long");
        if (count <= 0) {
            // A CR and an LF each end a line, so a CR LF file has an empty
            // line after "Mesh {" where the count should be.
            if (line_.empty() && in_.previousEnd() == '\r' && in_.lastEnd() == '\n')
                return fail("CR LF line ends: the vertex count line is empty (a CR and an LF each end a line), "
                            "so the count is 0");
            return fail("vertex count " + std::to_string(count));
        }
        // Every vertex line takes at least two bytes: a count the file
        // cannot back fails before anything is allocated for it.
        if (static_cast<std::size_t>(count) > in_.remaining() / 2)
            return fail("vertex count " + std::to_string(count) + " needs more lines than the file has");
        result_.vertexCount = count;
        return true;
    }

    // The vertex table grows as lines are read, so a count that the rest
    // of the file does not fill costs only what is there.
    bool readVertices() {
        const std::int32_t count = result_.vertexCount;
        vertices_.reserve(static_cast<std::size_t>(std::min(count, kInitialVertices)));
        while (static_cast<std::int32_t>(vertices_.size()) < count) {
            if (!in_.readLine(line_, overlong_))
                return fail("the file ends after " + std::to_string(vertices_.size()) + " of " +
                            std::to_string(count) + " vertices");
            if (overlong_)
                return fail("vertex line " + std::to_string(in_.lineNumber()) + " is longer than 255 characters");
            if (line_.empty()) continue;
            vertices_.push_back(parseVertex(line_));
        }
        return true;
    }

    // x;y;z; with spaces dropped; a coordinate without its ";" stays 0 and
    // text after the third ";" is ignored.
    static Vec4 parseVertex(const std::string& line) {
        const std::string text = removeChars(line, " ");
        double coords[3] = {0.0, 0.0, 0.0};
        std::size_t start = 0;
        for (double& c : coords) {
            const std::size_t semi = text.find(';', start);
            if (semi == std::string::npos) break;
            c = parseDecimal(std::string_view(text).substr(start, semi - start));
            start = semi + 1;
        }
        return Vec4{coords[0], coords[1], coords[2], 0.0};
    }

    bool readPolygonCount() {
        in_.skipBytes(1);
        std::int32_t count = 0;
        if (!in_.readLine(line_, overlong_)) return fail("the file ends before the polygon count");
        if (overlong_ || !parseCountLine(line_, count))
            return fail("polygon count line " + std::to_string(in_.lineNumber()) + " is too long");
        result_.polygonCount = count;
        return true;
    }

    // Non-empty lines up to the polygon count, each a polygon; a fan of
    // triangles for each one with three corners or more.
    bool readPolygons() {
        in_.skipBytes(1);
        std::vector<std::int32_t> indices;
        std::int32_t k = 0;
        std::string why;
        while (result_.polygonsRead < result_.polygonCount && in_.readLine(line_, overlong_)) {
            if (line_.empty() && !overlong_) continue;
            if (overlong_)
                return fail("polygon line " + std::to_string(in_.lineNumber()) + " is longer than 255 characters");
            const PolygonParse parsed = parsePolygonLine(line_, k, indices, why);
            if (parsed == PolygonParse::Malformed) return fail(why + lineTag());
            if (parsed == PolygonParse::Ok && !addPolygon(indices)) return false;
            ++result_.polygonsRead;
        }
        return true;
    }

    // Past the facet limit the facets are no longer kept, only counted, so
    // that the error can say how many the mesh has.
    bool addPolygon(const std::vector<std::int32_t>& indices) {
        for (std::int32_t index : indices)
            if (index < 0 || index >= result_.vertexCount)
                return fail("polygon index " + std::to_string(index) + " outside the " +
                            std::to_string(result_.vertexCount) + " vertices" + lineTag());
        facetTotal_ += static_cast<std::int64_t>(indices.size()) - 2;
        if (maxFacets_ > 0 && facetTotal_ > maxFacets_) {
            result_.facets = {};
            return true;
        }
        addPolygonFan(result_.facets, vertices_, indices);
        return true;
    }

    void finish() {
        if (maxFacets_ > 0 && facetTotal_ > maxFacets_) {
            fail(facetLimitError(facetTotal_, maxFacets_));
            return;
        }
        const bool truncated = result_.polygonsRead < result_.polygonCount;
        const std::string ends = "the file ends after " + std::to_string(result_.polygonsRead) + " of " +
                                 std::to_string(result_.polygonCount) + " polygons";
        if (result_.facets.empty())
            fail(truncated ? "the text mesh holds no facets: " + ends : "the text mesh holds no facets");
        else if (truncated)
            result_.warnings.push_back(Warning{"text-mesh-truncated", ends});
    }

    static constexpr std::int32_t kInitialVertices = 4096;

    LineReader in_;
    std::int64_t maxFacets_;
    MeshReadResult result_;
    std::vector<Vec4> vertices_;
    std::int64_t facetTotal_ = 0;  // facets of the polygons read, kept or not
    std::string line_;
    bool overlong_ = false;
};

}  // namespace

// ---- public functions ------------------------------------------------------------

std::string fileExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot);
}

bool isStlExtension(const std::string& ext) {
    return ext == ".stl" || ext == ".STL" || ext == ".Stl" || ext == ".Stlb" || ext == ".stlb" ||
           ext == ".STLB";
}

std::string facetLimitError(std::int64_t facets, std::int64_t maxFacets) {
    return "the mesh has " + std::to_string(facets) + " facets, more than the limit of " + std::to_string(maxFacets) +
           " (--max-facets)";
}

MeshReadResult readStlBytes(std::span<const unsigned char> bytes, const MeshReadOptions& options) {
    MeshReadResult r;
    const std::int32_t count =
        stlFacetCount(bytes.data(), static_cast<std::int64_t>(bytes.size()), options.maxFacets, r.error);
    if (count == 0) return r;
    reserveFacets(r.facets, static_cast<std::size_t>(count));
    appendAllStlRecords(bytes.data() + kStlHeader, static_cast<std::size_t>(count), r.facets);
    return r;
}

MeshReadResult readStlFile(const std::string& path, const MeshReadOptions& options) {
    MeshReadResult r;
    auto message = [&options](const std::string& text) {
        if (options.messages) options.messages(text);
    };
    InputFile file;
    if (!file.open(path, r.error)) {
        message("Error reading file " + path + "\n");
        return r;
    }
    message("Importing " + path + "\n");
    unsigned char head[kStlHeader];
    const std::int64_t got = file.read(head, sizeof head);
    if (got < 0) {
        r.error = "cannot read the file: " + std::string(std::strerror(errno));
        return r;
    }
    // A file shorter than its header is judged by what it has; otherwise by
    // its size, before a facet is stored.
    const std::int64_t size = got < kStlHeader ? got : std::max(file.size(), got);
    const std::int32_t count = stlFacetCount(head, size, options.maxFacets, r.error);
    if (count == 0) return r;

    // The records go straight into the facets, a block at a time.
    constexpr std::size_t kBlock = 1024;
    std::vector<unsigned char> block(kBlock * kStlRecord);
    const std::size_t total = static_cast<std::size_t>(count);
    reserveFacets(r.facets, total);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(kBlock, total - done);
        const bool last = done + n == total;
        const std::size_t want = n * kStlRecord - (last ? kStlRecord - kStlNumbers : 0);
        const std::int64_t read = file.read(block.data(), want);
        if (read != static_cast<std::int64_t>(want)) {
            // The file shrank since it was opened, or cannot be read.
            r.facets = {};
            r.error = read < 0 ? "cannot read the file: " + std::string(std::strerror(errno))
                               : "the file ends inside facet " + std::to_string(done + std::size_t(read) / 50 + 1) +
                                     " of " + std::to_string(count);
            return r;
        }
        appendStlRecords(block.data(), n, r.facets);
        done += n;
    }
    return r;
}

void addPolygonFan(std::vector<Facet>& facets, const std::vector<Vec4>& vertices,
                   const std::vector<std::int32_t>& indices) {
    const std::size_t k = indices.size();
    if (k < 3) return;
    const std::size_t needed = facets.size() + (k - 2);
    if (needed > facets.capacity()) facets.reserve(std::max(needed, 2 * facets.capacity()));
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

MeshReadResult readTextMeshBytes(std::span<const unsigned char> bytes, const MeshReadOptions& options) {
    return TextMeshParser(bytes, options).run();
}

MeshReadResult readTextMesh(const std::string& path, const MeshReadOptions& options) {
    MeshReadResult r;
    InputFile file;
    std::vector<unsigned char> bytes;
    if (!file.open(path, r.error) || !file.readAll(bytes)) {
        if (r.error.empty()) r.error = "cannot read the file: " + std::string(std::strerror(errno));
        if (options.messages) options.messages("Error opening file " + path + "\n");
        return r;
    }
    return readTextMeshBytes(bytes, options);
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
