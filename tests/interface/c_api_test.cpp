// The four exported C functions and the process-wide state behind them.
// All tests run in one process and so share that state: each compares with
// what was published before it rather than with a fresh process's zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facetgrade/facetgrade.h"
#include "support/fixtures.hpp"

namespace {

namespace fx = facetgrade::testing;

static_assert(sizeof(GradeResult) == 88);
static_assert(offsetof(GradeResult, midBandDeduction) == 0 && offsetof(GradeResult, dispersionDeduction) == 8 &&
              offsetof(GradeResult, lostRayDeduction) == 16 && offsetof(GradeResult, highBandDeduction) == 24);
static_assert(offsetof(GradeResult, crownAngleFlag) == 32 && offsetof(GradeResult, reserved) == 36 &&
              offsetof(GradeResult, pavilionTableGrade) == 40 && offsetof(GradeResult, weightRatioGrade) == 48);
static_assert(offsetof(GradeResult, girdleGrade) == 56 && offsetof(GradeResult, culetGrade) == 60 &&
              offsetof(GradeResult, hostGrade2) == 64 && offsetof(GradeResult, hostGrade1) == 68);
static_assert(offsetof(GradeResult, lightGrade) == 72 && offsetof(GradeResult, proportionGrade) == 76 &&
              offsetof(GradeResult, hostGradeMax) == 80 && offsetof(GradeResult, overallGrade) == 84);

const char* const kStone = "round-55-33-41.stl";

std::string goldenPath(const std::string& name) { return std::string(FACETGRADE_TEST_DATA) + "/golden/" + name; }

std::string goldenJson(const std::string& stone) {
    std::ifstream in(goldenPath(stone + ".grade.json"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The 88 bytes that the independent reference computed for a stone.
std::vector<unsigned char> goldenBytes(const std::string& stone) {
    const std::string s = goldenJson(stone);
    const std::string key = "\"resultHex\": \"";
    const std::size_t at = s.find(key);
    std::vector<unsigned char> bytes;
    if (at == std::string::npos) return bytes;
    for (std::size_t i = at + key.size(); i + 1 < s.size() && s[i] != '"'; i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return bytes;
}

int goldenSystem(const std::string& stone) {
    const std::string s = goldenJson(stone);
    const std::string key = "\"gradingSystemCode\": ";
    const std::size_t at = s.find(key);
    return at == std::string::npos ? -1 : std::stoi(s.substr(at + key.size()));
}

std::vector<unsigned char> published() {
    GradeResult r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(GetGrade_n(&r), &r);
    std::vector<unsigned char> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

std::int32_t int32At(const std::vector<unsigned char>& bytes, std::size_t offset) {
    std::int32_t v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A process of its own (the death-test machinery re-runs the test binary
// for just this test), so nothing has been published before.
TEST(ExportedFunctionsFreshProcess, StartsWithNothingPublished) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = GetErrorCode() == 0 && GetGradingSystemCode() == 0;
            ok = ok && !SetStone_n("/nonexistent/facetgrade/stone.stl", 0, 3, 5, 0, false);
            ok = ok && GetErrorCode() == 400 && GetGradingSystemCode() == 0;
            ok = ok && published() == std::vector<unsigned char>(88, 0);
            ok = ok && GetErrorCode() == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Grades a copy of the reference stone in a directory of its own.
class ExportedFunctions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<fx::TempDir>();
        stone_ = dir_->file("stone.stl");
        std::filesystem::copy_file(goldenPath(kStone), stone_);
        golden_ = goldenBytes(kStone);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static bool grade(int mode, int host1 = 0, int host2 = 0, int reserved = 0, bool bitmap = false) {
        return SetStone_n(stone_.c_str(), mode, host1, host2, reserved, bitmap);
    }

    static std::unique_ptr<fx::TempDir> dir_;
    static std::string stone_;
    static std::vector<unsigned char> golden_;
};

std::unique_ptr<fx::TempDir> ExportedFunctions::dir_;
std::string ExportedFunctions::stone_;
std::vector<unsigned char> ExportedFunctions::golden_;

TEST_F(ExportedFunctions, FailedLoadKeepsThePublishedResult) {
    const std::vector<unsigned char> before = published();
    const std::string missing = dir_->file("absent.stl");
    const std::vector<const char*> paths = {missing.c_str(), nullptr, dir_->path().c_str()};
    for (const char* path : paths) {
        EXPECT_FALSE(SetStone_n(path, 0, 1, 2, 0, true)) << (path ? path : "null");
        EXPECT_EQ(GetErrorCode(), 400);
        EXPECT_EQ(GetGradingSystemCode(), 0);
        EXPECT_EQ(published(), before);
        // GetGrade_n clears the error code.
        EXPECT_EQ(GetErrorCode(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_->file("absent.bmp")));
}

TEST_F(ExportedFunctions, NullResultPointerCopiesNothingAndClearsTheError) {
    EXPECT_FALSE(SetStone_n(dir_->file("absent.stl").c_str(), 0, 0, 0, 0, false));
    ASSERT_EQ(GetErrorCode(), 400);
    EXPECT_EQ(GetGrade_n(nullptr), nullptr);
    EXPECT_EQ(GetErrorCode(), 0);
}

TEST_F(ExportedFunctions, ReferenceStoneGivesTheReferenceResult) {
    ASSERT_EQ(golden_.size(), 88u);
    // The error of an earlier call, not yet read, does not linger.
    ASSERT_FALSE(SetStone_n(dir_->file("absent.stl").c_str(), 0, 0, 0, 0, false));
    ::testing::internal::CaptureStdout();
    const bool ok = grade(0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, "Importing " + stone_ + "\n");
    EXPECT_EQ(GetErrorCode(), 0);
    EXPECT_EQ(GetGradingSystemCode(), 100);
    EXPECT_EQ(published(), golden_);
    EXPECT_EQ(int32At(golden_, 36), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_->file("stone.bmp")));

    // A failure afterwards leaves that result published.
    EXPECT_FALSE(SetStone_n(dir_->file("absent.stl").c_str(), 0, 4, 4, 0, false));
    EXPECT_EQ(GetGradingSystemCode(), 0);
    EXPECT_EQ(published(), golden_);
}

TEST_F(ExportedFunctions, EveryReferenceStoneIsPublishedAsComputed) {
    for (const char* stone : {"round-55-33-41.stl", "round-62-36-40.dat", "oval-125.stl", "princess-110.stl",
                              "radiant-6x5.dat", "emerald-140.stl", "asscher-6.stl"}) {
        const std::vector<unsigned char> want = goldenBytes(stone);
        ASSERT_EQ(want.size(), 88u) << stone;
        EXPECT_TRUE(SetStone_n(goldenPath(stone).c_str(), 0, 0, 0, 0, false)) << stone;
        EXPECT_EQ(GetErrorCode(), 0) << stone;
        EXPECT_EQ(GetGradingSystemCode(), goldenSystem(stone)) << stone;
        EXPECT_EQ(published(), want) << stone;
    }
}

// The threads this process has now.
std::size_t threadCount() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}

// FACETGRADE_THREADS lets a host trace on several threads; every value, and
// none, publishes the same bytes, and only a request for threads starts any.
TEST_F(ExportedFunctions, ThreadsFromTheEnvironmentGiveTheSameBytes) {
    const char* saved = std::getenv("FACETGRADE_THREADS");
    const std::string before = saved ? saved : "";
    struct Setting {
        const char* value;  // nullptr: unset
        bool threads;       // more threads than the caller's
    };
    const std::vector<Setting> settings = {{nullptr, false}, {"4", true},     {"auto", true}, {"0", true},
                                           {"1", false},     {"junk", false}, {"-2", false},  {"", false},
                                           {"2x", false},    {"99999999999", true}};
    const bool severalCores = std::thread::hardware_concurrency() > 1;
    for (const char* stone : {"round-55-33-41.stl", "radiant-6x5.dat", "emerald-140.stl"}) {
        const std::vector<unsigned char> want = goldenBytes(stone);
        for (const Setting& setting : settings) {
            if (std::string(stone) != "round-55-33-41.stl" && setting.value && std::string(setting.value) != "4")
                continue;  // the other stones: unset and 4 only
            SCOPED_TRACE(std::string(stone) + " with FACETGRADE_THREADS=" + (setting.value ? setting.value : "(unset)"));
            if (setting.value) ::setenv("FACETGRADE_THREADS", setting.value, 1);
            else ::unsetenv("FACETGRADE_THREADS");
            // Watch the thread count while the call runs, from the count of
            // this thread alone: a thread of the call before may still be
            // ending (joined, but listed until the system has let it go).
            for (int wait = 0; wait < 2000 && threadCount() > 1; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::size_t baseline = threadCount() + 1;  // with the watcher
            std::atomic<bool> done{false};
            std::size_t most = 0;
            std::thread watcher([&] {
                while (!done.load()) {
                    most = std::max(most, threadCount());
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
            const bool ok = SetStone_n(goldenPath(stone).c_str(), 0, 0, 0, 0, false);
            done.store(true);
            watcher.join();
            ASSERT_TRUE(ok);
            EXPECT_EQ(GetGradingSystemCode(), goldenSystem(stone));
            EXPECT_EQ(published(), want);
            if (!setting.threads) {
                EXPECT_EQ(most, baseline) << "the caller's thread alone";
            } else if (severalCores || std::string(setting.value) == "4") {
                EXPECT_GT(most, baseline) << "tracing threads started";
            }
        }
    }
    if (saved) ::setenv("FACETGRADE_THREADS", before.c_str(), 1);
    else ::unsetenv("FACETGRADE_THREADS");
}

TEST_F(ExportedFunctions, ModesOtherThanTwoAndReservedDoNotChangeTheResult) {
    struct Case {
        int mode, reserved;
    };
    for (const Case c : {Case{1, 0}, Case{7, 0}, Case{-1, 0}, Case{0, 12345}, Case{0, -1}}) {
        ASSERT_TRUE(grade(c.mode, 0, 0, c.reserved)) << c.mode << " " << c.reserved;
        EXPECT_EQ(GetGradingSystemCode(), 100) << c.mode << " " << c.reserved;
        EXPECT_EQ(published(), golden_) << c.mode << " " << c.reserved;
    }
}

TEST_F(ExportedFunctions, ModeTwoForcesGradingSystem300) {
    ASSERT_TRUE(grade(2));
    EXPECT_EQ(GetErrorCode(), 0);
    EXPECT_EQ(GetGradingSystemCode(), 300);
}

TEST_F(ExportedFunctions, HostGradesComeBackAndTheNextCallReplacesThem) {
    ASSERT_TRUE(grade(0, 3, 5));
    const std::vector<unsigned char> r = published();
    EXPECT_EQ(int32At(r, 68), 3);  // hostGrade1
    EXPECT_EQ(int32At(r, 64), 5);  // hostGrade2
    EXPECT_EQ(int32At(r, 80), 5);  // the larger of the two
    // The light-performance part is the stone's own.
    EXPECT_TRUE(std::equal(r.begin(), r.begin() + 64, golden_.begin()));

    ASSERT_TRUE(grade(0));
    EXPECT_EQ(published(), golden_);
}

TEST_F(ExportedFunctions, BitmapIsWrittenBesideTheInput) {
    const std::string bmp = dir_->file("stone.bmp");
    std::filesystem::remove(bmp);
    ASSERT_TRUE(grade(0, 0, 0, 0, true));
    EXPECT_EQ(GetErrorCode(), 0);
    EXPECT_EQ(published(), golden_);
    ASSERT_TRUE(std::filesystem::exists(bmp));
    const std::vector<unsigned char> bytes = fx::readBytes(bmp);
    ASSERT_EQ(bytes.size(), 120054u);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    std::filesystem::remove(bmp);
}

TEST_F(ExportedFunctions, BitmapStaysInTheInputsDirectory) {
    // A text mesh in the directory lab.v2, named without a dot of its own:
    // the bitmap is lab.v2/stone.bmp, and lab.bmp beside the directory is
    // left alone.
    fx::TempDir dir;
    std::filesystem::create_directory(dir.path() / "lab.v2");
    const std::string stone = dir.file("lab.v2/stone");
    std::filesystem::copy_file(goldenPath("radiant-6x5.dat"), stone);
    fx::writeText(dir.file("lab.bmp"), "precious\n");
    ASSERT_TRUE(SetStone_n(stone.c_str(), 0, 0, 0, 0, true));
    EXPECT_EQ(published(), goldenBytes("radiant-6x5.dat"));
    EXPECT_EQ(fx::readBytes(dir.file("lab.v2/stone.bmp")).size(), 120054u);
    const std::vector<unsigned char> kept = fx::readBytes(dir.file("lab.bmp"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious\n");
}

// A bitmap that cannot be written whole (a full device) is reported like one
// that cannot be created: the call succeeds with the same result.
TEST_F(ExportedFunctions, BitmapCutShortIsReportedAndTheCallSucceeds) {
    fx::TempDir dir;
    const std::string stone = dir.file("full.stl");
    std::filesystem::copy_file(goldenPath(kStone), stone);
    const std::string bmp = dir.file("full.bmp");
    std::filesystem::create_symlink("/dev/full", bmp);
    ::testing::internal::CaptureStdout();
    const bool ok = SetStone_n(stone.c_str(), 0, 0, 0, 0, true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(GetErrorCode(), 0);
    EXPECT_EQ(out, "Importing " + stone + "\ncould not create " + bmp + "\n");
    EXPECT_EQ(published(), golden_);
    EXPECT_TRUE(std::filesystem::is_symlink(bmp));
}

TEST_F(ExportedFunctions, BitmapThatCannotBeCreatedIsReportedAndTheCallSucceeds) {
    fx::TempDir dir;
    const std::string stone = dir.file("blocked.stl");
    std::filesystem::copy_file(goldenPath(kStone), stone);
    const std::string bmp = dir.file("blocked.bmp");
    std::filesystem::create_directory(bmp);  // a directory where the file would go
    ::testing::internal::CaptureStdout();
    const bool ok = SetStone_n(stone.c_str(), 0, 0, 0, 0, true);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_EQ(GetErrorCode(), 0);
    EXPECT_EQ(GetGradingSystemCode(), 100);
    EXPECT_EQ(out, "Importing " + stone + "\ncould not create " + bmp + "\n");
    EXPECT_EQ(published(), golden_);
}

}  // namespace
