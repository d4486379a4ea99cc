// facetgrade batch, run as a separate process over a directory of good and
// bad stone files: input order, rows identical to single-file grading, bad
// files as rows, sharding, CSV, the output file and the exit statuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/json_output.hpp"
#include "support/csv_fields.hpp"
#include "support/tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using facetgrade::json::Json;
using facetgrade::testing::csvFields;
using facetgrade::testing::readWholeFile;
using facetgrade::testing::runTool;
using facetgrade::testing::shellQuote;
using facetgrade::testing::ToolRun;

// Runs the command line tool as a child process and judges it by what a user sees: exit status,
// standard output, standard error and the files left on disk. The fixture builds one directory of
// good and bad stones for the whole suite, and expected_ holds its mesh files in sorted order,
// which the tests index by position. Most tests start the tool through a shell command; the two on
// signals and process limits fork it themselves to set up the child first. Rows are checked
// against the output of single-file grading or of another batch run, so few grades are written
// down here. Tests add their own subdirectories and must leave the shared stones as they are.
const std::string kGolden = std::string(FACETGRADE_TEST_DATA) + "/golden/";

// getline drops the newline, so a test that compares a row with the whole output of another
// command adds "\n" back. A final newline gives no extra empty line, and empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The directory is static and shared by all tests of the suite, so each test writes to a
// subdirectory or file name of its own. A mesh file added under stones would change the row
// counts, the shards and the exit statuses of the other tests.
class Batch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's files;
        // a directory left by an earlier process with the same id is removed first.
        dir_ = fs::temp_directory_path() / ("facetgrade-batch-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        const fs::path stones = dir_ / "stones";
        fs::create_directories(stones / "sub");
        fs::copy_file(kGolden + "round-55-33-41.stl", stones / "round-55-33-41.stl");
        // One stone lies a level down, so a run that does not descend into subdirectories comes
        // out a row short.
        fs::copy_file(kGolden + "princess-110.stl", stones / "sub" / "princess-110.stl");
        // Opening the stream already creates the file; nothing is written, so it stays at zero
        // bytes.
        std::ofstream(stones / "empty.stl", std::ios::binary).flush();
        const std::string round = readWholeFile(kGolden + "round-55-33-41.stl");
        std::ofstream(stones / "truncated.stl", std::ios::binary) << round.substr(0, 100);
        // Not taken from a directory: other extensions and hidden names.
        std::ofstream(stones / "notes.txt") << "not a stone\n";
        std::ofstream(stones / "view.bmp") << "BM";
        fs::copy_file(kGolden + "round-55-33-41.stl", stones / ".hidden.stl");
        fs::create_directories(stones / ".cache");
        // The name itself is not hidden, only its directory is, so this checks that hidden
        // directories are not entered, apart from the rule for hidden files.
        fs::copy_file(kGolden + "round-55-33-41.stl", stones / ".cache" / "round.stl");
        fs::create_directories(dir_ / "nothing");
        stonesArg_ = stones.string();
        // Sorted by full path, as the tool lists them. Tests rely on the positions: 0 is empty, 1
        // the round, 2 the princess, 3 truncated; 1 and 2 are the stones that can be graded.
        expected_ = {stonesArg_ + "/empty.stl", stonesArg_ + "/round-55-33-41.stl",
                     stonesArg_ + "/sub/princess-110.stl", stonesArg_ + "/truncated.stl"};
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // The skip is made before each test body, so without a tool path no test tries to start an
    // empty command.
    void SetUp() override {
        if (std::string(FACETGRADE_CLI_PATH).empty()) GTEST_SKIP() << "the tool is not built";
    }

    static ToolRun tool(const std::string& args) { return runTool(args, dir_); }

    // Starts at 1 to leave out the header. Output with a header and no rows, as from a shard that
    // gets no file, gives an empty list.
    static std::vector<std::string> fileColumn(const std::string& csv) {
        std::vector<std::string> files;
        const std::vector<std::string> rows = lines(csv);
        for (std::size_t i = 1; i < rows.size(); ++i) files.push_back(csvFields(rows[i])[0]);
        return files;
    }

    static inline fs::path dir_;
    static inline std::string stonesArg_;
    static inline std::vector<std::string> expected_;
};

TEST_F(Batch, JsonlRowsAreTheGradeObjectsInInputOrder) {
    const ToolRun run = tool("batch " + shellQuote(stonesArg_) + " --jobs 3 --format jsonl");
    // Two of the four files cannot be read, so the run ends with 1 although the other two are
    // graded.
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(rows.size(), expected_.size()) << run.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json row = Json::parse(rows[i]);
        ASSERT_EQ(row["file"], expected_[i]) << "row " << i;
        const bool good = expected_[i].find("empty") == std::string::npos &&
                          expected_[i].find("truncated") == std::string::npos;
        if (good) {
            // The row must equal the text of a single grading byte for byte, not just hold the
            // same values, so field order and number formatting are compared too.
            const ToolRun single = tool("grade " + shellQuote(expected_[i]) + " --json");
            ASSERT_EQ(single.status, 0) << single.err;
            EXPECT_EQ(rows[i] + "\n", single.out) << expected_[i];
        } else {
            EXPECT_EQ(row["return"], false);
            EXPECT_EQ(row["errorCode"], 400);
            EXPECT_EQ(row["gradingSystemCode"], 0);
            EXPECT_FALSE(row.contains("result"));
            EXPECT_FALSE(row.value("error", std::string()).empty());
            EXPECT_NE(run.err.find(expected_[i]), std::string::npos) << "one error line per bad file";
        }
    }
    // The text stops at "in " because the time that follows differs from run to run.
    EXPECT_NE(run.err.find("graded 2 of 4 stones, 2 failed, in "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar when standard error is not a terminal";
    EXPECT_EQ(run.err.find("Importing"), std::string::npos) << "library messages only with --verbose";
}

TEST_F(Batch, ShardsPartitionTheSortedList) {
    // With four files, 5 shards leave the last one empty: it must still succeed, with a header and
    // no rows.
    for (std::size_t n : {2u, 3u, 5u}) {
        std::vector<std::string> all;
        for (std::size_t k = 1; k <= n; ++k) {
            const std::string shard = std::to_string(k) + "/" + std::to_string(n);
            const ToolRun run = tool("batch " + shellQuote(stonesArg_) + " --jobs 2 --shard " + shard);
            const std::vector<std::string> files = fileColumn(run.out);
            std::vector<std::string> want;
            // Shard k of n takes every n-th file starting at position k - 1. For 1/3 that is 0 and
            // 3, both bad files, so status 1; for 2/3 it is 1 alone, the round, so status 0.
            for (std::size_t i = k - 1; i < expected_.size(); i += n) want.push_back(expected_[i]);
            EXPECT_EQ(files, want) << "shard " << shard;
            const bool anyBad = std::any_of(want.begin(), want.end(), [](const std::string& f) {
                return f.find("empty") != std::string::npos || f.find("truncated") != std::string::npos;
            });
            EXPECT_EQ(run.status, anyBad ? 1 : 0) << "shard " << shard << ": " << run.err;
            all.insert(all.end(), files.begin(), files.end());
        }
        // The shards interleave, so joined together they are not in order. After sorting, a file
        // taken twice or left out makes the lists differ.
        std::sort(all.begin(), all.end());
        EXPECT_EQ(all, expected_) << n << " shards: every file exactly once";
    }
}

TEST_F(Batch, BadArgumentsAreUsageErrors) {
    const std::vector<std::string> cases = {
        "--shard 0/3", "--shard 4/3",  "--shard 1/0",    "--shard 3",    "--shard a/b", "--shard 1/",
        "--shard /2",  "--shard -1/3", "--shard 1/3/2",  "--jobs 0",     "--jobs x",    "--format xml",
        "--host-grades 1", "--mode x",
        // The reading options check their values as grade's do.
        "--mesh-format xml", "--units furlong", "--max-facets -1", "--size 0",
        "--refractive-index 1.5 --index-from-design",
    };
    for (const std::string& c : cases) {
        // The directory is one that other tests grade, so status 2 can be put down to the option.
        // The empty standard output shows the refusal comes before any row or header.
        const ToolRun run = tool("batch " + shellQuote(stonesArg_) + " " + c);
        EXPECT_EQ(run.status, 2) << c;
        EXPECT_TRUE(run.out.empty()) << c;
        EXPECT_FALSE(run.err.empty()) << c;
    }
    const ToolRun none = tool("batch " + shellQuote((dir_ / "nothing").string()));
    EXPECT_EQ(none.status, 2) << "a directory without mesh files";
    EXPECT_NE(none.err.find("no mesh files"), std::string::npos) << none.err;
    EXPECT_EQ(tool("batch").status, 2) << "no PATH";
}

TEST_F(Batch, CsvToAnOutputFile) {
    const fs::path out = dir_ / "out" / "grades.csv";
    // A directory of its own, so that counting its entries below shows whether anything besides
    // the output was left in it.
    fs::create_directories(out.parent_path());
    const ToolRun csvRun = tool("batch " + shellQuote(stonesArg_) + " --jobs 3 -o " + shellQuote(out.string()));
    EXPECT_EQ(csvRun.status, 1) << csvRun.err;
    EXPECT_TRUE(csvRun.out.empty()) << "rows go to the file only";
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left beside the output";
    const std::vector<std::string> rows = lines(readWholeFile(out));
    ASSERT_EQ(rows.size(), 1 + expected_.size());

    const std::vector<std::string> header = csvFields(rows[0]);
    // The result columns are taken from the keys of a default result, so a field added to the JSON
    // is expected in the CSV without a change here.
    const Json resultKeys = facetgrade::json::gradeResultJson(GradeResult{});
    std::vector<std::string> want = {"file", "return", "errorCode", "gradingSystemCode"};
    for (auto it = resultKeys.begin(); it != resultKeys.end(); ++it) want.push_back(it.key());
    want.push_back("error");
    // Today's columns first, in their order; later columns only after them.
    ASSERT_GE(header.size(), want.size());
    ASSERT_EQ(std::vector<std::string>(header.begin(), header.begin() + want.size()), want);
    const std::size_t errorColumn = want.size() - 1;

    // The same files as jsonl serve as the reference for the CSV values; both runs keep the input
    // order, so row i + 1 here belongs to JSON row i.
    const ToolRun jsonRun = tool("batch " + shellQuote(stonesArg_) + " --jobs 3 --format jsonl");
    const std::vector<std::string> jsonRows = lines(jsonRun.out);
    ASSERT_EQ(jsonRows.size(), expected_.size());
    for (std::size_t i = 0; i < expected_.size(); ++i) {
        const std::vector<std::string> f = csvFields(rows[i + 1]);
        const Json j = Json::parse(jsonRows[i]);
        ASSERT_EQ(f.size(), header.size()) << rows[i + 1];
        EXPECT_EQ(f[0], expected_[i]);
        EXPECT_EQ(f[1], j["return"].get<bool>() ? "true" : "false");
        EXPECT_EQ(f[2], std::to_string(j["errorCode"].get<int>()));
        EXPECT_EQ(f[3], std::to_string(j["gradingSystemCode"].get<int>()));
        if (j["return"].get<bool>()) {
            // Column 4 is the first after file, return, errorCode and gradingSystemCode. The
            // doubles are compared exactly, so the CSV must print enough digits to read back as
            // the same number.
            for (std::size_t c = 4; c < errorColumn; ++c)
                EXPECT_EQ(std::stod(f[c]), j["result"][header[c]].get<double>()) << header[c] << " of " << f[0];
            EXPECT_EQ(f[errorColumn], "");
        } else {
            // A failed stone leaves its result columns empty instead of 0, which could be taken
            // for a grade; the row keeps its full width.
            for (std::size_t c = 4; c < errorColumn; ++c) EXPECT_EQ(f[c], "") << header[c];
            EXPECT_EQ(f[errorColumn], j["error"].get<std::string>());
        }
    }
}

TEST_F(Batch, OutputThatCannotBeWritten) {
    // One target lies in a directory that does not exist, the other is itself a directory.
    const std::vector<fs::path> targets = {dir_ / "no-such-dir" / "grades.csv", dir_ / "stones"};
    for (const fs::path& target : targets) {
        // The input is a good stone, so status 3 can come from the output alone. The missing
        // directory must not be created on the way, as the last check shows.
        const ToolRun run = tool("batch " + shellQuote(expected_[1]) + " -o " + shellQuote(target.string()));
        EXPECT_EQ(run.status, 3) << target;
        EXPECT_NE(run.err.find(target.string()), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "no-such-dir"));
}

// -o replaces nothing it points at: a device node, a FIFO and a link stay
// what they were, a 0600 file stays 0600, a name at the length limit works.
TEST_F(Batch, OutputKeepsWhatItPointsAt) {
    const fs::path x = dir_ / "targets";
    fs::create_directories(x / "real");
    const std::string stone = shellQuote(expected_[1]);
    // What the tool prints without -o; the FIFO, link and long name cases must each deliver
    // exactly this text.
    const std::string single = tool("batch " + stone).out;
    ASSERT_FALSE(single.empty());

    const fs::path device = x / "null";
    // Major 1, minor 3 is the null device on Linux. Making a node needs privileges, so a refusal
    // leaves this case out and the test goes on with the others.
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    if (haveDevice) {
        const ToolRun run = tool("batch " + stone + " -o " + shellQuote(device.string()));
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat st {};
        // lstat looks at the name itself, so a link or a plain file put in its place would show.
        ASSERT_EQ(::lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)) << "still the device node";
    }

    const fs::path fifo = x / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoCopy = (x / "fifo-read.csv").string();
    // Opening a FIFO for writing waits for a reader, so the tool runs in the background while cat
    // reads. "wait $!" then hands on the tool's exit status; without it the command would end with
    // the status of cat.
    const ToolRun viaFifo = tool("batch " + stone + " -o " + shellQuote(fifo.string()) + " & cat " +
                                 shellQuote(fifo.string()) + " > " + shellQuote(fifoCopy) + "; wait $!");
    EXPECT_EQ(viaFifo.status, 0) << viaFifo.err;
    EXPECT_EQ(readWholeFile(fifoCopy), single);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));

    const fs::path secret = x / "real" / "grades.csv";
    std::ofstream(secret) << "old\n";
    // Owner read and write is 0600. A file newly created and moved into place would normally get
    // its mode from the umask, so the mode is checked again after the run.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    // The link text is relative and is resolved from the directory of the link, not from where the
    // tool runs.
    fs::create_symlink("real/grades.csv", x / "link.csv");
    const ToolRun viaLink = tool("batch " + stone + " -o " + shellQuote((x / "link.csv").string()));
    EXPECT_EQ(viaLink.status, 0) << viaLink.err;
    EXPECT_TRUE(fs::is_symlink(x / "link.csv"));
    EXPECT_EQ(readWholeFile(secret), single);
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // 251 letters and ".csv" make 255 bytes, the longest name common file systems take. A
    // temporary name made by adding to this one would no longer fit.
    const fs::path longName = x / (std::string(251, 'n') + ".csv");
    const ToolRun atTheLimit = tool("batch " + stone + " -o " + shellQuote(longName.string()));
    EXPECT_EQ(atTheLimit.status, 0) << atTheLimit.err;
    EXPECT_EQ(readWholeFile(longName), single);

    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(x)) names.insert(e.path().filename().string());
    // The directory of the link's target is listed too, since a temporary file may be made there
    // instead of beside the link.
    for (const auto& e : fs::directory_iterator(x / "real")) names.insert("real/" + e.path().filename().string());
    std::set<std::string> want = {"fifo", "fifo-read.csv", "link.csv", "real", "real/grades.csv",
                                  longName.filename().string()};
    if (haveDevice) want.insert("null");
    EXPECT_EQ(names, want) << "no temporary file left anywhere";
    // The skip comes last so that the other cases have been checked by the time it ends the test.
    if (!haveDevice) GTEST_SKIP() << "mknod not permitted here: the device node case was left out";
}

// SIGHUP in the middle of a run writing -o: with the signal ignored when the
// tool starts (nohup) the run goes on to the end; otherwise it stops and
// leaves neither the temporary file nor a target behind.
TEST_F(Batch, HangupDuringARun) {
    const fs::path lot = dir_ / "lot";
    fs::create_directories(lot);
    // Twelve stones on one job give the run enough work for the signal to arrive before the end.
    constexpr int kStones = 12;
    for (int i = 0; i < kStones; ++i)
        fs::copy_file(expected_[1], lot / ("round-" + std::to_string(100 + i) + ".stl"));

    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGHUP ignored at the start" : "SIGHUP with its default action");
        const fs::path outDir = dir_ / (ignored ? "hup-ignored" : "hup-default");
        fs::create_directories(outDir);
        const std::string out = (outDir / "out.csv").string();
        const std::string lotArg = lot.string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // An ignored signal stays ignored across exec, which is how nohup works. The default
            // is set explicitly as well, because the test process may itself have been started
            // with SIGHUP ignored.
            std::signal(SIGHUP, ignored ? SIG_IGN : SIG_DFL);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, STDERR_FILENO);
            ::execl(FACETGRADE_CLI_PATH, FACETGRADE_CLI_PATH, "batch", lotArg.c_str(), "--jobs", "1", "-o",
                    out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Once the temporary file is there the run is under way.
        bool started = false;
        // Waits up to 3000 x 2 ms, about 6 seconds, for a name that begins with ".fg-". A signal
        // sent earlier could reach the child before the tool has begun writing.
        for (int tries = 0; tries < 3000 && !started; ++tries) {
            for (const auto& e : fs::directory_iterator(outDir))
                if (e.path().filename().string().rfind(".fg-", 0) == 0) started = true;
            if (!started) ::usleep(2000);
        }
        // This does not end the test on failure, so the child is still signalled and waited for
        // below and does not stay behind as a running process.
        EXPECT_TRUE(started);
        ::kill(pid, SIGHUP);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (ignored) {
            ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            // The header and 12 stones make 13 lines.
            EXPECT_EQ(lines(readWholeFile(out)).size(), 1u + kStones) << "every row written";
        } else if (WIFSIGNALED(status)) {
            // The tool must die of SIGHUP itself, not exit with a status, so its parent can see
            // why it ended. A run that finished before the signal came does not enter this branch.
            EXPECT_EQ(WTERMSIG(status), SIGHUP);
            EXPECT_FALSE(fs::exists(out));
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(outDir))
            if (e.path().filename() != "out.csv") left.push_back(e.path().filename().string());
        // The message is evaluated just when the check fails, and then the list has at least one
        // name, so front() is not called on an empty list.
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Under a process limit that leaves room for few threads or none, --jobs 8
// grades with what it can start and gives the same rows; never "terminate
// called".  (The limit does not bind root: the run then drops to "nobody".)
TEST_F(Batch, FewerThreadsThanJobs) {
    const fs::path lot = dir_ / "threads";
    fs::create_directories(lot);
    for (int i = 0; i < 3; ++i) fs::copy_file(expected_[1], lot / ("round-" + std::to_string(i) + ".stl"));
    fs::copy_file(expected_[2], lot / "princess.stl");
    // Mode 0755. A run that drops to "nobody" has to pass through the suite's directory and read
    // the stones in it, so the directory above the lot is opened too.
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_, open);
    fs::permissions(lot, open);
    for (const auto& e : fs::directory_iterator(lot)) fs::permissions(e.path(), open);
    // The rows without a limit, made before the loop; the limited runs must print the same bytes.
    const ToolRun normal = tool("batch " + shellQuote(lot.string()) + " --jobs 8");
    ASSERT_EQ(normal.status, 0) << normal.err;

    // A leak check at exit needs a thread of its own, which the limit denies.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) environment.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The old value is kept and the leak setting goes last, where it overrides an earlier one. The
    // inherited entry was left out above so that the variable does not occur twice.
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    std::vector<char*> envp;
    // These pointers go into the strings of environment, so that vector must not change from here
    // on. The list is built before the fork, which leaves the child little to do before execve.
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    for (const int limit : {1, 3}) {
        SCOPED_TRACE("process limit " + std::to_string(limit));
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        const std::string lotArg = lot.string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            // Both the soft and the hard limit are set, so the tool cannot raise its own limit
            // again unless it is privileged.
            const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            if (::setrlimit(RLIMIT_NPROC, &r) != 0) ::_exit(120);
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. The exits 120, 121 and 122 tell the parent which step was refused.
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(121);
            const char* argv[] = {FACETGRADE_CLI_PATH, "batch", lotArg.c_str(), "--jobs", "8", nullptr};
            ::execve(FACETGRADE_CLI_PATH, const_cast<char* const*>(argv), envp.data());
            ::_exit(122);  // the tool is out of reach for "nobody"
        }
        ::close(out[1]);
        ::close(err[1]);
        std::string stdoutText, stderrText;
        // Both pipes are emptied at the same time. If standard output were read to its end first,
        // a child that fills the standard error pipe would block and neither side would go on. The
        // parent's write ends are closed before this, or the reads would not see the end.
        std::thread errReader([&] {
            char buf[4096];
            for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) stderrText.append(buf, static_cast<std::size_t>(n));
        });
        char buf[65536];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) stdoutText.append(buf, static_cast<std::size_t>(n));
        // stderrText belongs to the reader thread until it has been joined; it is read below only
        // after that.
        errReader.join();
        ::close(out[0]);
        ::close(err[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // An uncaught exception ends in abort, which is a death by signal and not an exit, so it
        // is caught here with the error text.
        ASSERT_TRUE(WIFEXITED(status)) << stderrText;
        // These are the child's own exits from before the tool ran, so they say something about
        // the machine and not about the tool.
        if (WEXITSTATUS(status) >= 120 && WEXITSTATUS(status) <= 122)
            GTEST_SKIP() << "cannot run the tool under a process limit here (" << WEXITSTATUS(status) << ")";
        EXPECT_EQ(WEXITSTATUS(status), 0) << stderrText;
        EXPECT_EQ(stdoutText, normal.out);
        EXPECT_EQ(stderrText.find("terminate"), std::string::npos) << stderrText;
        EXPECT_NE(stderrText.find("job threads"), std::string::npos) << "says it runs on fewer threads: " << stderrText;
    }
}

TEST_F(Batch, NamedFilesAreAlwaysTakenAndQuoted) {
    const fs::path odd = dir_ / "odd";
    fs::create_directories(odd);
    // A comma and double quotes in one name: the CSV has to quote the field and double the quotes
    // for csvFields to give the name back.
    const fs::path comma = odd / "with,comma \"quoted\".stl";
    std::ofstream(comma, std::ios::binary).flush();
    const std::string notes = stonesArg_ + "/notes.txt";
    const std::string missing = (odd / "missing.stl").string();
    // notes.txt is named twice and out of order. A directory scan passes over it for its
    // extension, but a file named on the command line gets a row, as does one that does not exist.
    const ToolRun run = tool("batch " + shellQuote(notes) + " " + shellQuote(missing) + " " + shellQuote(comma.string()) +
                         " " + shellQuote(notes));
    EXPECT_EQ(run.status, 1) << run.err;
    std::vector<std::string> want = {notes, missing, comma.string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fileColumn(run.out), want) << "sorted, each file once";
    for (const std::string& row : lines(run.out)) {
        if (row.rfind("file,", 0) == 0) continue;
        const std::vector<std::string> f = csvFields(row);
        EXPECT_EQ(f[1], "false") << row;
        EXPECT_EQ(f[2], "400") << row;
    }
}

// A name that is not valid UTF-8 (Latin-1 "é") goes through every output:
// JSON with U+FFFD and the bytes in "fileBytes", CSV with the bytes as they are.
TEST_F(Batch, NamesThatAreNotUtf8) {
    const fs::path d = dir_ / "latin1";
    fs::create_directories(d);
    // The byte E9 followed by "." does not form a UTF-8 sequence, so a JSON string cannot carry it
    // as it stands.
    const std::string name = (d / "caf\xe9.stl").string();
    fs::copy_file(expected_[1], name);
    const ToolRun jsonl = tool("batch " + shellQuote(d.string()) + " --format jsonl -o " +
                               shellQuote((dir_ / "latin1.jsonl").string()));
    EXPECT_EQ(jsonl.status, 0) << jsonl.err;
    const ToolRun grade = tool("grade " + shellQuote(name) + " --json");
    EXPECT_EQ(grade.status, 0) << grade.err;
    const ToolRun good = tool("grade " + shellQuote(expected_[1]) + " --json");
    const std::vector<std::string> rows = lines(readWholeFile(dir_ / "latin1.jsonl"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0] + "\n", grade.out);
    const Json row = Json::parse(rows[0]);
    // EF BF BD is U+FFFD in UTF-8. The fileBytes text below has the four characters \xe9 in place
    // of the byte, so the real name can be recovered from it.
    const std::string shown = (d / "caf\xef\xbf\xbd.stl").string();
    EXPECT_EQ(row["file"], shown);
    EXPECT_EQ(row["fileBytes"], (d / "caf\\xe9.stl").string());
    // With the extra field removed and the name replaced, the object must equal that of the same
    // stone under its plain name; any other difference would come from the odd name.
    Json same = row;
    same.erase("fileBytes");
    same["file"] = expected_[1];
    EXPECT_EQ(same, Json::parse(good.out)) << "otherwise the object of the same stone";

    const ToolRun csv = tool("batch " + shellQuote(d.string()));
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(fileColumn(csv.out), std::vector<std::string>{name}) << "CSV keeps the bytes";
    for (const char* command : {"measure", "trace"}) {
        const ToolRun run = tool(std::string(command) + " " + shellQuote(name) + " --json");
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        EXPECT_EQ(Json::parse(run.out)["fileBytes"], (d / "caf\\xe9.stl").string()) << command;
    }
}

TEST_F(Batch, AllGoodExitsZeroWithTheHostGrades) {
    // The princess is named first, yet the rows are expected in sorted order with the round first,
    // hence expected_[i + 1] below.
    const ToolRun run = tool("batch " + shellQuote(expected_[2]) + " " + shellQuote(expected_[1]) +
                         " --format jsonl --host-grades 3,5 --mode 2 --jobs 2 --verbose");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> rows = lines(run.out);
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json row = Json::parse(rows[i]);
        EXPECT_EQ(row["file"], expected_[i + 1]);
        EXPECT_EQ(row["gradingSystemCode"], 300);
        EXPECT_EQ(row["result"]["hostGrade1"], 3);
        EXPECT_EQ(row["result"]["hostGrade2"], 5);
    }
    EXPECT_NE(run.err.find("Importing"), std::string::npos) << "--verbose shows the library's messages";
    EXPECT_NE(run.err.find("graded 2 of 2 stones, 0 failed"), std::string::npos) << run.err;
}

// ---- the reading options, --strict and the notes ------------------------------------

// Every reading option means in a batch what it means to grade: each row is
// the object `grade FILE` prints with the same option (--format there is
// --mesh-format here), and differs from the row without it.
TEST_F(Batch, ReadingOptionsAsGradeTakesThem) {
    struct Case {
        std::string batch;
        std::string grade;
    };
    const std::vector<Case> cases = {
        {"--units in", "--units in"},
        {"--units cm --level", "--units cm --level"},
        {"--merge-coplanar", "--merge-coplanar"},
        {"--refractive-index 1.76", "--refractive-index 1.76"},
        {"--mesh-format stl --size 7", "--format stl --size 7"},
    };
    const std::string stones = shellQuote(expected_[1]) + " " + shellQuote(expected_[2]);
    // Rows without any option. Comparing with them shows that an option took effect, which
    // agreement with grade alone would not, since both commands could ignore it.
    const std::vector<std::string> plain = lines(tool("batch " + stones + " --format jsonl").out);
    ASSERT_EQ(plain.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        const ToolRun run = tool("batch " + stones + " --jobs 2 --format jsonl " + c.batch);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> rows = lines(run.out);
        ASSERT_EQ(rows.size(), 2u) << run.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ToolRun single = tool("grade " + shellQuote(expected_[i + 1]) + " --json " + c.grade);
            ASSERT_EQ(single.status, 0) << single.err;
            EXPECT_EQ(rows[i] + "\n", single.out) << expected_[i + 1];
            // The --mesh-format case is held to agreement with grade only; its row is not required
            // to differ from the plain one.
            if (c.batch.find("--mesh-format") == std::string::npos) {
                EXPECT_NE(rows[i], plain[i]) << "the option changed nothing for " << expected_[i + 1];
            }
        }
    }
    // CSV rows follow the options as well: inches make a far heavier stone.
    const std::vector<std::string> mm = lines(tool("batch " + shellQuote(expected_[1])).out);
    const std::vector<std::string> in = lines(tool("batch " + shellQuote(expected_[1]) + " --units in").out);
    ASSERT_EQ(mm.size(), 2u);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0], mm[0]) << "the same columns";
    const std::vector<std::string> header = csvFields(mm[0]);
    // The column is looked up by name. If it is missing, find gives the end, the index equals the
    // header size and the check below stops the test before any field is read.
    const std::size_t weight = static_cast<std::size_t>(
        std::find(header.begin(), header.end(), "weightCt") - header.begin());
    ASSERT_LT(weight, header.size());
    // An inch is 25.4 mm, so the volume and with it the weight grow by 25.4 cubed, about 16387; a
    // factor of 1000 leaves ample room.
    EXPECT_GT(std::stod(csvFields(in[1])[weight]), 1000 * std::stod(csvFields(mm[1])[weight]));
}

// A mesh format that does not fit, or a facet limit below a file's count,
// fails that file with the reader's reason; the other files are graded.
TEST_F(Batch, ReadingOptionsFailOnlyTheFilesTheyRefuse) {
    const std::string stones = shellQuote(expected_[1]) + " " + shellQuote(expected_[2]);
    struct Case {
        std::string options;
        std::vector<bool> graded;  // round, princess
        std::string error;         // of the files that fail
    };
    // The limit is inclusive: the round has 366 facets and passes at 366. With 0 both stones pass,
    // so 0 means no limit. At 100 the princess is still graded, which shows that one refused file
    // does not stop the rest.
    const std::vector<Case> cases = {
        {"--max-facets 100", {false, true}, "the mesh has 366 facets, more than the limit of 100 (--max-facets)"},
        {"--max-facets 366", {true, true}, ""},
        {"--max-facets 0", {true, true}, ""},
        {"--index-from-design", {false, false}, "--index-from-design: the file gives no refractive index"},
        {"--mesh-format ply", {false, false}, "line 1: a PLY file begins with \"ply\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun run = tool("batch " + stones + " --jobs 2 --format jsonl " + c.options);
        const bool allGood = std::all_of(c.graded.begin(), c.graded.end(), [](bool b) { return b; });
        EXPECT_EQ(run.status, allGood ? 0 : 1) << run.err;
        const std::vector<std::string> rows = lines(run.out);
        ASSERT_EQ(rows.size(), 2u) << "every file has its row";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Json row = Json::parse(rows[i]);
            EXPECT_EQ(row["return"], c.graded[i]) << expected_[i + 1];
            if (c.graded[i]) continue;
            EXPECT_EQ(row["errorCode"], 400);
            // The error has to begin with the given text; more may follow it. On standard error
            // the same text comes after the file name and a colon.
            EXPECT_EQ(row["error"].get<std::string>().rfind(c.error, 0), 0u) << row["error"];
            EXPECT_NE(run.err.find(expected_[i + 1] + ": " + c.error), std::string::npos) << run.err;
        }
    }
}

// --strict: status 4 once a graded stone has a warning; a failed file still
// gives 1, and the rows are written either way.
TEST_F(Batch, StrictExitsFourOnWarnings) {
    const std::string round = shellQuote(expected_[1]);
    const std::string empty = shellQuote(expected_[0]);
    struct Case {
        std::string args;
        int status;
        std::size_t rows;
        bool saysWarnings;  // "--strict: 1 stone gave warnings" on standard error
    };
    // The fourth case has both a warning and a failed file: status 1 wins over 4, yet the line
    // about warnings is still printed. The second has the same warning without --strict and stays
    // at 0.
    const std::vector<Case> cases = {
        {round + " --units in --strict", 4, 1, true},  // implausible-size
        {round + " --units in", 0, 1, false},
        {round + " --strict", 0, 1, false},
        {round + " " + empty + " --units in --strict", 1, 2, true},
        {round + " --units in --strict --format jsonl", 4, 1, true},
    };
    for (const Case& c : cases) {
        const ToolRun run = tool("batch " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
        // CSV output starts with a header line and jsonl has none, so the expected number of lines
        // is one higher for CSV.
        const std::size_t header = c.args.find("jsonl") == std::string::npos ? 1 : 0;
        EXPECT_EQ(lines(run.out).size(), header + c.rows) << c.args;
        EXPECT_EQ(run.err.find("--strict: 1 stone gave warnings") != std::string::npos, c.saysWarnings)
            << c.args << ": " << run.err;
    }
    EXPECT_NE(tool("batch --help").out.find("4 under --strict"), std::string::npos);
}

// What the fixes did is in each jsonl row's "notes", the last field; on
// standard error only with --verbose, named by file.
TEST_F(Batch, NotesInTheRows) {
    const fs::path fine = dir_ / "fine" / "fine.stl";
    fs::create_directories(fine.parent_path());
    const ToolRun made = tool("generate round --subdivide 3 -o " + shellQuote(fine.string()));
    ASSERT_EQ(made.status, 0) << made.err;
    // The path with "fine" sorts before the one with "stones", so row 0 is the subdivided stone
    // and row 1 the plain one.
    const std::string stones = shellQuote(fine.string()) + " " + shellQuote(expected_[1]);

    const ToolRun plain = tool("batch " + stones + " --format jsonl");
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Without a fix the field is still there as an empty array, so a reader of the rows need not
    // test for it.
    for (const std::string& row : lines(plain.out)) EXPECT_EQ(Json::parse(row)["notes"], Json::array()) << row;

    const ToolRun fixed = tool("batch " + stones + " --format jsonl --merge-coplanar");
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    const std::vector<std::string> rows = lines(fixed.out);
    ASSERT_EQ(rows.size(), 2u);
    const Json first = Json::parse(rows[0]);
    EXPECT_EQ((--first.end()).key(), "notes");
    ASSERT_EQ(first["notes"].size(), 1u) << rows[0];
    // Just the beginning is compared. 121 is the number of planes of the round stone, the same as
    // in the merge test of the stone checks, whatever the subdivision.
    EXPECT_EQ(first["notes"][0].get<std::string>().rfind("--merge-coplanar: 121 planes merged", 0), 0u) << rows[0];
    EXPECT_EQ(Json::parse(rows[1])["notes"][0], "--merge-coplanar: no coplanar triangles to merge");
    EXPECT_EQ(fixed.err.find("note:"), std::string::npos) << "notes on standard error only with --verbose";

    const ToolRun verbose = tool("batch " + stones + " --format jsonl --merge-coplanar --verbose");
    // --verbose adds to standard error alone; the rows stay the same byte for byte.
    EXPECT_EQ(verbose.out, fixed.out);
    EXPECT_NE(verbose.err.find("facetgrade: note: " + fine.string() + ": --merge-coplanar: 121 planes merged"),
              std::string::npos)
        << verbose.err;
}

}  // namespace
