// facetgrade batch PATH...: grades many stone files on several threads and
// writes one row per file, in input order, as CSV or as JSON lines.
//
// The rows are written as soon as every earlier row is ready, so a long run
// can be followed (or piped) while it goes on.  A file that cannot be graded
// becomes a row with its error; the run carries on with the next one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "facetgrade/json.hpp"
#include "facetgrade/measurements.hpp"
#include "html_report.hpp"
#include "output_file.hpp"
#include "stone_input.hpp"
#include "table_rows.hpp"

namespace facetgrade::cli {

namespace fs = std::filesystem;

namespace {

const char* kBatchHelp =
    "Grade many stone files on several threads and write one row per file, in input order.\n"
    "\n"
    "PATH is a file or a directory.  A file named on the command line is always graded,\n"
    "whatever its name.  A directory is searched recursively for files whose extension is,\n"
    "in any letter case, .stl or .stlb (binary or ASCII STL), .dat, .x or .smesh (text mesh\n"
    "containers), .obj, .ply or .asc (GemCad designs); names starting with \".\" are skipped, and symbolic links to directories\n"
    "are not followed.  The whole list is sorted by name, duplicates removed, and graded\n"
    "in that order.\n"
    "\n"
    "--format jsonl writes, per file, exactly the object `grade FILE --json` prints.\n"
    "--format csv writes a header and per file: file, return, errorCode, gradingSystemCode,\n"
    "the fields of the result record, and the error text of a failed file; then, in the\n"
    "order of the report: shapeName, facetCount, gradingSystem (in words); the grading's\n"
    "measurements with the unit in the name (weightCt, lengthMm, widthMm, diameterMm,\n"
    "faceUpAreaMm2, tablePct, crownAngle{Mean,Min,Max}Deg, pavilionAngle{Mean,Min,Max}Deg,\n"
    "totalDepthPct, girdleMinPct, girdleMaxPct, culetPct, cornerInsetPct, normalizedWeightCt;\n"
    "percentages of the diameter for round stones, of the width otherwise); the mesh's own\n"
    "geometry (geometryPlaneCount, geometryTablePct, geometryCrownHeightPct,\n"
    "geometryPavilionDepthPct, geometryTotalDepthPct, geometryGirdleMinPct,\n"
    "geometryGirdleMaxPct, geometryCuletPct, all of the width, and geometryCrownTiers,\n"
    "geometryPavilionTiers as \"angle deg x facets; ...\"); and the warnings (\"code: message\"\n"
    "joined by \" | \").  A value that was not measured is an empty cell, never 0.\n"
    "\n"
    "Every file is read with the same reading options as `grade FILE`: --units, --size,\n"
    "--merge-coplanar, --level, --refractive-index, --index-from-design and --max-facets, with\n"
    "the same meaning and defaults.  Here --format is the row format, so grade's --format\n"
    "is called --mesh-format (auto by default: each file told apart by its content).\n"
    "A file refused by --max-facets, or failing --index-from-design, becomes a row with its\n"
    "error and the run goes on.  jsonl rows carry what the fixes did in \"notes\"; with\n"
    "--verbose the notes are also shown on standard error.\n"
    "\n"
    "--html-dir DIR also writes each stone's report as an HTML page into DIR and an index.html\n"
    "linking them with their grades.\n"
    "\n"
    "With -o the rows go to a temporary file beside FILE that is renamed to FILE once every\n"
    "row is written: an interrupted run leaves FILE as it was.  A FILE that is a device or a\n"
    "FIFO is written directly; a symbolic link is followed and its target replaced; an\n"
    "existing file keeps its permissions.\n"
    "\n"
    "On a terminal a progress bar is drawn on standard error; a summary line ends the run.\n"
    "Exit status 1 when any file failed, 2 for bad arguments, 3 when the output cannot be\n"
    "written, 4 under --strict when no file failed but a graded stone's checks gave a\n"
    "warning (every row is still written).\n";

struct BatchArgs {
    std::vector<std::string> paths;
    unsigned jobs = 0;
    unsigned stoneThreads = 0;
    std::string format = "csv";
    std::string output;
    std::int32_t mode = 0;
    std::string shard;
    std::vector<std::int32_t> hostGrades;
    bool verbose = false;
    std::string htmlDir;  // a report page per stone and an index
    InputArgs input;      // how every file is read, fixed and checked
};

// ---- the input list -----------------------------------------------------------

bool isMeshFileName(const fs::path& p) {
    const std::string name = p.filename().string();
    if (name.empty() || name[0] == '.') return false;
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".stl" || ext == ".stlb" || ext == ".dat" || ext == ".x" || ext == ".smesh" || ext == ".obj" ||
           ext == ".ply" || ext == ".asc";
}

struct InputFile {
    std::string name;   // as given on the command line, or the directory joined with the path below it
    std::string error;  // set when the entry cannot be graded at all (an unreadable directory)
};

void scanDirectory(const std::string& dir, std::vector<InputFile>& out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) {
        out.push_back({dir, "cannot read the directory: " + ec.message()});
        return;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            out.push_back({dir, "cannot read the directory: " + ec.message()});
            return;
        }
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && isMeshFileName(p)) out.push_back({p.string(), ""});
    }
}

std::vector<InputFile> collectInputs(const std::vector<std::string>& paths) {
    std::vector<InputFile> files;
    for (const std::string& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) scanDirectory(p, files);
        else files.push_back({p, ""});
    }
    std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
    files.erase(std::unique(files.begin(), files.end(),
                            [](const InputFile& a, const InputFile& b) { return a.name == b.name; }),
                files.end());
    return files;
}

// "K/N", 1 <= K <= N: shard K of N keeps the files K, K + N, K + 2N, ... of the
// sorted list, counting from 1.
struct Shard {
    std::size_t index = 1;
    std::size_t count = 1;
};

bool parseCount(std::string_view s, std::size_t& value) {
    if (s.empty() || s.size() > 9) return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

std::string shardProblem(const std::string& text, Shard* shard = nullptr) {
    const std::size_t slash = text.find('/');
    Shard s;
    if (slash == std::string::npos || !parseCount(std::string_view(text).substr(0, slash), s.index) ||
        !parseCount(std::string_view(text).substr(slash + 1), s.count))
        return "expected K/N, two whole numbers such as 1/4, not \"" + text + "\"";
    if (s.count == 0) return "the shard count N must be at least 1";
    if (s.index < 1 || s.index > s.count)
        return "the shard number K must lie in 1.." + std::to_string(s.count) + ", not " + std::to_string(s.index);
    if (shard) *shard = s;
    return "";
}

// A count of threads: a whole number from 1 to 4096.
std::string threadCountProblem(const std::string& text) {
    std::size_t n = 0;
    if (!parseCount(text, n) || n < 1 || n > 4096) return "expected a whole number from 1 to 4096, not \"" + text + "\"";
    return "";
}

// ---- the end of the run ---------------------------------------------------------------

// The trace threads of a stone begun with `left` stones left (itself
// included) on `jobs` jobs.  Once fewer stones are left than jobs, the jobs
// that find nothing more to begin stand idle while the last stones are
// graded; those stones are traced on as many threads as their share of the
// jobs, so that the cores that fall idle work on them (the results do not
// depend on the threads).  An explicit --stone-threads is kept.
int tailThreads(int threads, unsigned jobs, std::size_t left, bool explicitThreads) {
    if (explicitThreads || jobs <= 1 || left >= jobs) return threads;
    return std::max(threads, static_cast<int>((jobs + left - 1) / left));
}

// ---- the output file ---------------------------------------------------------------

// Where rows go: standard output, or an output file (see output_file.hpp:
// usually a temporary file renamed into place at the end).  The signal
// handler removes the temporary file of an interrupted run; a signal that
// was ignored when the tool started (nohup) stays ignored.
char gTempPath[4096] = {};
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTempAndDie(int sig) {
    if (gTempPath[0]) ::unlink(gTempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class RowSink {
public:
    ~RowSink() { discard(); }

    bool open(const std::string& path) {
        // The signals wait while the temporary file is made and its name
        // stored with the handlers: one that came in between would end the
        // run with the file left behind, or find half a name.
        sigset_t cleanup, before;
        sigemptyset(&cleanup);
        for (int sig : kCleanupSignals) sigaddset(&cleanup, sig);
        ::pthread_sigmask(SIG_BLOCK, &cleanup, &before);
        const bool ok = openBlocked(path);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return ok;
    }

    bool write(const std::string& text) {
        if (failed_) return false;
        std::string error;
        if (!file_.write(text, error)) {
            printError(error);
            failed_ = true;
        }
        return !failed_;
    }

    // Closes the output; a temporary file becomes the target.
    bool finish() {
        if (failed_) {
            discard();
            return false;
        }
        std::string error;
        const bool ok = file_.commit(error);
        if (!ok) printError(error);
        restoreSignals();
        return ok;
    }

private:
    bool openBlocked(const std::string& path) {
        std::string error;
        if (!file_.open(path, error)) {
            printError(error);
            return false;
        }
        const std::string& temp = file_.temporaryPath();
        if (!temp.empty()) {
            if (temp.size() >= sizeof gTempPath) {
                printError(path + ": cannot write: the path is too long");
                discard();
                return false;
            }
            std::memcpy(gTempPath, temp.c_str(), temp.size() + 1);
            installHandlers();
        }
        return true;
    }

    void discard() {
        file_.discard();
        restoreSignals();
    }

    void installHandlers() {
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            struct sigaction old {};
            installed_[i] = false;
            if (::sigaction(kCleanupSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            struct sigaction act {};
            act.sa_handler = removeTempAndDie;
            sigemptyset(&act.sa_mask);
            installed_[i] = ::sigaction(kCleanupSignals[i], &act, nullptr) == 0;
        }
    }
    void restoreSignals() {
        if (!gTempPath[0]) return;
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
            if (installed_[i]) std::signal(kCleanupSignals[i], SIG_DFL);
        gTempPath[0] = '\0';
    }

    OutputFile file_;
    bool failed_ = false;
    bool installed_[std::size(kCleanupSignals)] = {};
};

// ---- progress ----------------------------------------------------------------------

std::string clockText(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(total > 0 && ::isatty(STDERR_FILENO)) {}

    void draw(std::size_t done, double elapsed) {
        if (!shown_) return;
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = total_ ? done * kWidth / total_ : kWidth;
        std::string bar(filled, '#');
        bar.resize(kWidth, '.');
        const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
        char line[160];
        std::snprintf(line, sizeof line, "\r\033[K[%s] %zu/%zu  %.2f stones/s  %s left", bar.c_str(), done, total_,
                      rate, done > 0 && rate > 0 ? clockText(static_cast<double>(total_ - done) / rate).c_str() : "--:--");
        std::fputs(line, stderr);
        std::fflush(stderr);
        drawn_ = true;
    }

    // Clears the bar so that a message can take the line.
    void clear() {
        if (!drawn_) return;
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }

private:
    std::size_t total_;
    bool shown_;
    bool drawn_ = false;
};

// ---- the run -----------------------------------------------------------------------

struct Slot {
    bool done = false;
    bool ok = false;
    bool warned = false;   // graded, with warnings from the checks
    std::string row;
    std::string messages;  // the library's messages, with --verbose
    std::string failure;   // the one-line reason of a failed file
    IndexEntry page;       // with --html-dir
    std::string pageError; // the page could not be written
};

Grading gradeOne(const InputFile& input, const InputArgs& reading, const GradeOptions& options) {
    if (!input.error.empty()) {
        Grading g;
        g.errorCode = kErrorLoad;
        g.error = input.error;
        return g;
    }
    try {
        return gradeInputFile(input.name, reading, options);
    } catch (const std::exception& e) {
        Grading g;
        g.errorCode = kErrorGrade;
        g.error = e.what();
        return g;
    }
}

// The stone's report page in the directory, and its line of the index.
IndexEntry writeStonePage(const std::string& dir, const std::string& input, std::size_t index, const Grading& g,
                          std::string& error) {
    IndexEntry e;
    e.name = input;
    e.ok = g.ok;
    e.error = g.error;
    e.result = g.result;
    e.shape = g.facetCount > 0 ? shapeName(g.description.shapeCode) : "";
    e.weight = g.description.weight;
    if (!g.ok) return e;
    const std::string page = htmlPageName(input, index);
    if (writeHtmlReport((fs::path(dir) / page).string(), input, g, error)) e.link = page;
    return e;
}

int runBatch(const BatchArgs& args) {
    Shard shard;
    if (!args.shard.empty()) shardProblem(args.shard, &shard);
    const std::vector<InputFile> all = collectInputs(args.paths);
    if (all.empty()) {
        printError("no mesh files found under the given paths");
        return kExitUsage;
    }
    std::vector<InputFile> files;
    for (std::size_t i = shard.index - 1; i < all.size(); i += shard.count) files.push_back(all[i]);

    if (!args.htmlDir.empty()) {
        std::error_code ec;
        fs::create_directories(args.htmlDir, ec);
        if (ec) {
            printError(args.htmlDir + ": cannot create the directory: " + ec.message());
            return kExitIo;
        }
    }
    RowSink sink;
    if (!sink.open(args.output)) return kExitIo;
    const bool csv = args.format == "csv";
    if (csv && !sink.write(csvHeader())) return kExitIo;

    GradeOptions base;
    base.mode = args.mode;
    if (args.hostGrades.size() == 2) {
        base.hostGrade1 = args.hostGrades[0];
        base.hostGrade2 = args.hostGrades[1];
    }

    const std::size_t n = files.size();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned jobs = args.jobs ? args.jobs : cores;
    jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(n, 1)));
    // Stones side by side scale far better than the threads within one
    // stone's trace: one thread per stone unless asked otherwise.
    base.threads = static_cast<int>(args.stoneThreads ? args.stoneThreads : 1u);

    std::vector<Slot> slots(n);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> nextIndex{0};
    std::atomic<bool> stop{false};
    std::size_t completed = 0;  // guarded by mutex

    auto worker = [&]() {
        for (;;) {
            if (stop.load()) return;
            const std::size_t i = nextIndex.fetch_add(1);
            if (i >= n) return;
            Slot slot;
            GradeOptions options = base;
            options.threads = tailThreads(base.threads, jobs, n - i, args.stoneThreads != 0);
            if (args.verbose) options.messages = [&slot](std::string_view text) { slot.messages.append(text); };
            const Grading g = gradeOne(files[i], args.input, options);
            slot.ok = g.ok;
            slot.warned = g.ok && !g.warnings.empty();
            if (args.verbose)
                for (const std::string& note : g.notes)
                    slot.messages += "facetgrade: note: " + files[i].name + ": " + note + "\n";
            slot.row = csv ? csvRow(files[i].name, g) : toJson(files[i].name, g, JsonObject::Grade) + "\n";
            if (!args.htmlDir.empty()) slot.page = writeStonePage(args.htmlDir, files[i].name, i, g, slot.pageError);
            if (!g.ok)
                slot.failure = files[i].name + ": " + (g.error.empty() ? "grading failed" : g.error) + " (error " +
                               std::to_string(g.errorCode) + ")";
            slot.done = true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                slots[i] = std::move(slot);
                ++completed;
            }
            ready.notify_one();
        }
    };

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&]() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    Progress progress(n);
    progress.draw(0, 0.0);

    // A system short of threads (a low process limit) gets fewer jobs; with
    // none at all this thread grades every stone before writing the rows.
    std::vector<std::thread> threads;
    threads.reserve(jobs);
    std::string threadError;
    for (unsigned t = 0; t < jobs; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error& e) {
            threadError = e.what();
            break;
        }
    }
    if (threads.size() < jobs) {
        progress.clear();
        printError("could start only " + std::to_string(threads.size()) + " of " + std::to_string(jobs) +
                   " job threads (" + threadError + "); grading with " +
                   (threads.empty() ? std::string("this one") : std::to_string(threads.size())));
        if (threads.empty()) worker();
    }

    std::size_t written = 0, failed = 0, warned = 0;
    bool outputOk = true;
    std::vector<IndexEntry> pages;
    bool pagesOk = true;
    while (written < n && outputOk) {
        std::vector<Slot> batch;
        std::size_t doneNow;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait_for(lock, std::chrono::milliseconds(250), [&] { return slots[written].done; });
            while (written + batch.size() < n && slots[written + batch.size()].done)
                batch.push_back(std::move(slots[written + batch.size()]));
            doneNow = completed;
        }
        for (const Slot& s : batch) {
            if (!s.messages.empty() || !s.ok) progress.clear();
            if (!s.messages.empty()) std::fwrite(s.messages.data(), 1, s.messages.size(), stderr);
            if (!s.ok) {
                ++failed;
                printError(s.failure);
            }
            if (s.warned) ++warned;
            if (!s.pageError.empty()) {
                printError(s.pageError);
                pagesOk = false;
            }
            pages.push_back(s.page);
            if (!sink.write(s.row)) {
                outputOk = false;
                break;
            }
            ++written;
        }
        progress.draw(doneNow, elapsed());
    }
    if (!outputOk) stop.store(true);
    for (std::thread& t : threads) t.join();
    progress.clear();

    if (!args.htmlDir.empty() && outputOk) {
        std::string error;
        if (!writeFileBytes((fs::path(args.htmlDir) / "index.html").string(), htmlIndex(pages), error)) {
            printError(error);
            pagesOk = false;
        }
    }
    const bool finished = sink.finish() && outputOk && pagesOk;
    std::fprintf(stderr, "graded %zu of %zu stones, %zu failed, in %.1f s\n", written - failed, n, failed,
                 elapsed());
    if (args.input.strict && warned > 0)
        printError("--strict: " + std::to_string(warned) + (warned == 1 ? " stone" : " stones") +
                   " gave warnings");
    if (!finished) return kExitIo;
    if (failed > 0) return kExitGradingFailed;
    return args.input.strict && warned > 0 ? kExitWarnings : kExitOk;
}

}  // namespace

void registerBatchCommand(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<BatchArgs>();
    auto* cmd = app.add_subcommand("batch", kBatchHelp);
    cmd->add_option("PATH", args->paths, "Mesh files and directories to grade")->required();
    cmd->add_option("-j,--jobs", args->jobs, "Stones graded at once (default: the number of cores)")
        ->check(CLI::Validator(threadCountProblem, "1..4096", "jobs"));
    cmd->add_option("--stone-threads", args->stoneThreads,
                    "Threads tracing each stone (default 1, and more for the last stones of a run, once "
                    "fewer are left than jobs); the results do not depend on it")
        ->check(CLI::Validator(threadCountProblem, "1..4096", "threads"));
    cmd->add_option("--format", args->format,
                    "Row format: csv (default) or jsonl (the mesh format is --mesh-format)")
        ->check(CLI::IsMember({"csv", "jsonl"}));
    cmd->add_option("-o,--output", args->output, "Write the rows to this file instead of standard output");
    cmd->add_option("--mode", args->mode,
                    "Grading mode: 2 forces grading system 300; any other value lets the recognised shape decide")
        ->default_val(0);
    cmd->add_option("--shard", args->shard,
                    "K/N: grade only the files K, K+N, K+2N, ... of the sorted list, counting from 1 "
                    "(1 <= K <= N)")
        ->check(CLI::Validator([](std::string& s) { return shardProblem(s); }, "K/N", "shard"));
    cmd->add_option("--host-grades", args->hostGrades, "Two grades of your own, G1,G2, folded into every summary")
        ->delimiter(',')
        ->expected(2);
    addInputOptions(*cmd, args->input, "--mesh-format");
    cmd->add_flag("-v,--verbose", args->verbose, "Show the library's messages and the fixes' notes on standard error");
    cmd->add_option("--html-dir", args->htmlDir,
                    "Also write each stone's report as an HTML page into this directory, with index.html");
    cmd->callback([args, &exitCode]() { exitCode = runBatch(*args); });
}

}  // namespace facetgrade::cli
