// Soak run of the exported interface: many SetStone_n calls in one process
// on a mix of bad files and reference stones, checking that every call on
// the same input reports the same thing and that memory and open files do
// not grow.
//
//   facetgrade_soak [--calls N] [--good-every N] [--data DIR]
//
// --calls       number of SetStone_n calls (default 10000)
// --good-every  one reference stone every N calls, bad files in between
//               (default 50; a reference stone takes a few tenths of a
//               second, a bad file next to nothing)
// --data        the directory that holds golden/*.stl and golden/*.dat
//
// Every call's outcome is compared with the first call on the same input:
// the return value, GetErrorCode (before and after GetGrade_n),
// GetGradingSystemCode and the 88 bytes of GetGrade_n.  A failed call must
// leave the published result as the last successful call left it.  The
// library's own messages go to standard output, which is discarded; the
// report goes to standard error.  Linux only (memory figures from /proc).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "facetgrade/facetgrade.h"

#ifndef FACETGRADE_TEST_DATA
#define FACETGRADE_TEST_DATA ""
#endif

namespace fs = std::filesystem;

namespace {

struct Input {
    std::string label;
    std::string path;
    std::int32_t mode = 0;
    bool writeBitmap = false;
};

struct Outcome {
    bool ok = false;
    std::int32_t errorCode = 0;
    std::int32_t errorCodeAfterGet = 0;
    std::int32_t gradingSystem = 0;
    unsigned char result[sizeof(GradeResult)] = {};

    bool operator==(const Outcome& o) const {
        return ok == o.ok && errorCode == o.errorCode && errorCodeAfterGet == o.errorCodeAfterGet &&
               gradingSystem == o.gradingSystem && std::memcmp(result, o.result, sizeof result) == 0;
    }
};

constexpr std::int32_t kHostGrade1 = 6;
constexpr std::int32_t kHostGrade2 = 9;

Outcome call(const Input& in) {
    Outcome o;
    o.ok = SetStone_n(in.path.c_str(), in.mode, kHostGrade1, kHostGrade2, 0, in.writeBitmap);
    o.errorCode = GetErrorCode();
    o.gradingSystem = GetGradingSystemCode();
    GradeResult r;
    std::memset(&r, 0xA5, sizeof r);
    GetGrade_n(&r);
    std::memcpy(o.result, &r, sizeof r);
    o.errorCodeAfterGet = GetErrorCode();
    return o;
}

std::string describe(const Outcome& o) {
    char text[128];
    std::snprintf(text, sizeof text, "ok=%d error=%d/%d system=%d result=", o.ok, o.errorCode, o.errorCodeAfterGet,
                  o.gradingSystem);
    std::string s = text;
    for (unsigned char b : o.result) {
        std::snprintf(text, sizeof text, "%02x", b);
        s += text;
    }
    return s;
}

// "VmHWM" and "VmRSS" of /proc/self/status in kB (-1 when unavailable).
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

long openFiles() {
    std::error_code ec;
    long n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return ec ? -1 : n;
}

void memoryLine(std::FILE* out, const char* when) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::fprintf(out, "memory %-22s VmHWM %7ld kB  VmRSS %7ld kB  ru_maxrss %7ld kB  open files %ld\n", when,
                 statusKb("VmHWM"), statusKb("VmRSS"), ru.ru_maxrss, openFiles());
}

void writeFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string le32(std::uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s [--calls N] [--good-every N] [--data DIR]\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long calls = 10000, goodEvery = 50;
    std::string data = FACETGRADE_TEST_DATA;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage(argv[0]);
        if (a == "--calls") calls = std::atol(argv[++i]);
        else if (a == "--good-every") goodEvery = std::atol(argv[++i]);
        else if (a == "--data") data = argv[++i];
        else return usage(argv[0]);
    }
    if (calls <= 0 || goodEvery <= 0 || data.empty()) return usage(argv[0]);

    // The report goes to standard error; the library's messages are dropped.
    std::FILE* out = stderr;
    std::fflush(stdout);
    if (!std::freopen("/dev/null", "w", stdout)) std::fprintf(out, "note: library messages stay on stdout\n");

    std::vector<Input> good;
    std::vector<fs::path> stones;
    for (const auto& e : fs::directory_iterator(fs::path(data) / "golden")) {
        const std::string ext = e.path().extension().string();
        if (ext == ".stl" || ext == ".dat") stones.push_back(e.path());
    }
    std::sort(stones.begin(), stones.end());
    if (stones.empty()) {
        std::fprintf(out, "no reference stones in %s/golden\n", data.c_str());
        return 2;
    }

    char pattern[] = "/tmp/facetgrade-soak-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path tmp = pattern;
    for (const fs::path& p : stones) good.push_back({p.filename().string(), p.string(), 0, false});
    // The first stone once more under mode 2, and a copy in the scratch
    // directory graded with its bitmap.
    good.push_back({stones.front().filename().string() + " mode 2", stones.front().string(), 2, false});
    const fs::path copy = tmp / ("bitmap-" + stones.front().filename().string());
    fs::copy_file(stones.front(), copy);
    good.push_back({copy.filename().string() + " +bitmap", copy.string(), 0, true});

    const std::string stoneBytes = readFile(stones.front());
    std::string header(80, ' ');
    std::vector<Input> bad = {
        {"missing", (tmp / "missing.stl").string()},
        {"missing text", (tmp / "missing.dat").string()},
        {"empty stl", (tmp / "empty.stl").string()},
        {"empty text", (tmp / "empty.dat").string()},
        {"header only", (tmp / "header.stl").string()},
        {"count 0", (tmp / "zero.stl").string()},
        {"count too big", (tmp / "huge.stl").string()},
        {"truncated stl", (tmp / "truncated.stl").string()},
        {"garbage stl", (tmp / "garbage.stl").string()},
        {"text stl", (tmp / "ascii.stl").string()},
        {"no marker", (tmp / "nomarker.dat").string()},
        {"crlf counts", (tmp / "crlf.dat").string()},
        {"directory", tmp.string() + "/"},
    };
    writeFile(tmp / "empty.stl", "");
    writeFile(tmp / "empty.dat", "");
    writeFile(tmp / "header.stl", header);
    writeFile(tmp / "zero.stl", header + le32(0));
    writeFile(tmp / "huge.stl", header + le32(0x7fffffff) + std::string(500, '\x01'));
    writeFile(tmp / "truncated.stl", stoneBytes.substr(0, stoneBytes.size() / 2));
    std::string garbage;
    std::uint32_t x = 2463534242u;
    for (int i = 0; i < 4096; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        garbage.push_back(static_cast<char>(x));
    }
    writeFile(tmp / "garbage.stl", garbage);
    writeFile(tmp / "ascii.stl", "solid s\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
                                 "   vertex 0 1 0\n  endloop\n endfacet\nendsolid s\n");
    writeFile(tmp / "nomarker.dat", "xof 0303txt 0032\nMesh {\n 3;\n 0;0;0;,\n 1;0;0;,\n 0;1;0;;\n 1;\n 3;0,1,2;;\n");
    writeFile(tmp / "crlf.dat", "smesh.datxof 0303txt 0032\r\nMesh {\r\n 3;\r\n 0;0;0;,\r\n 1;0;0;,\r\n 0;1;0;;\r\n");

    std::fprintf(out, "soak: %ld calls, a reference stone every %ld (%zu stone inputs, %zu bad inputs)\n", calls,
                 goodEvery, good.size(), bad.size());
    memoryLine(out, "at start");
    const long filesAtStart = openFiles();

    std::map<std::string, Outcome> first;  // by label
    std::map<std::string, long> seen;
    Outcome published{};  // what a failed call must leave behind
    std::memset(published.result, 0, sizeof published.result);
    bool haveGood = false;
    long mismatches = 0, goodCalls = 0, goodOk = 0;
    const auto start = std::chrono::steady_clock::now();
    std::size_t nextGood = 0, nextBad = 0;
    for (long i = 0; i < calls; ++i) {
        const bool isGood = i % goodEvery == 0;
        const Input& in = isGood ? good[nextGood++ % good.size()] : bad[nextBad++ % bad.size()];
        const Outcome o = call(in);
        ++seen[in.label];
        if (isGood) ++goodCalls;
        if (o.ok) {
            ++goodOk;
            std::memcpy(published.result, o.result, sizeof o.result);
        } else if (std::memcmp(o.result, published.result, sizeof o.result) != 0) {
            ++mismatches;
            std::fprintf(out, "call %ld (%s): a failed call changed the published result\n", i, in.label.c_str());
        }
        const auto it = first.find(in.label);
        if (it == first.end()) {
            first.emplace(in.label, o);
            std::string text = describe(o);
            if (!o.ok) text = text.substr(0, text.find(" result="));  // the result is the last stone's
            std::fprintf(out, "first  %-28s %s\n", in.label.c_str(), text.c_str());
        } else {
            // A failed call hands out the last published result, which
            // depends on the stone before it; compare everything else.
            Outcome expected = it->second;
            if (!o.ok) std::memcpy(expected.result, o.result, sizeof o.result);
            if (!(o == expected)) {
                ++mismatches;
                std::fprintf(out, "call %ld (%s) differs from the first call:\n  first %s\n  now   %s\n", i,
                             in.label.c_str(), describe(it->second).c_str(), describe(o).c_str());
            }
        }
        if (isGood && !haveGood) {
            haveGood = true;
            memoryLine(out, "after the first stone");
        }
        if ((i + 1) % std::max(1L, calls / 10) == 0) {
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(out, "%7ld calls  %7.1f s  VmRSS %ld kB\n", i + 1, s, statusKb("VmRSS"));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    memoryLine(out, "at end");
    const long filesAtEnd = openFiles();
    std::fprintf(out, "%ld calls in %.1f s: %ld on reference stones (%ld succeeded), %ld mismatches, open files %ld -> %ld\n",
                 calls, seconds, goodCalls, goodOk, mismatches, filesAtStart, filesAtEnd);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    const bool failed = mismatches != 0 || filesAtEnd > filesAtStart;
    std::fprintf(out, "%s\n", failed ? "FAILED" : "passed");
    return failed ? 1 : 0;
}
