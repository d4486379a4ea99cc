// The C++ interface: the bitmap of the face-up view and every result are
// the same whether the views are traced one after the other or side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "facetgrade/grader.hpp"
#include "support/fixtures.hpp"

namespace {

std::vector<char> fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Grader, BitmapAndResultsDoNotDependOnThreads) {
    for (const char* name : {"emerald-140.stl", "round-55-33-41.stl"}) {
        facetgrade::testing::TempDir dir;
        const std::filesystem::path stone = dir.path() / name;
        std::filesystem::copy_file(std::string(FACETGRADE_TEST_DATA) + "/golden/" + name, stone);
        std::filesystem::path bitmap = stone;
        bitmap.replace_extension(".bmp");

        std::vector<std::vector<char>> bitmaps;
        std::vector<std::vector<unsigned char>> results;
        std::vector<std::vector<std::uint32_t>> images;
        for (int threads : {1, 3, 8}) {
            facetgrade::GradeOptions options;
            options.writeBitmap = true;
            options.threads = threads;
            const facetgrade::Grading g = facetgrade::gradeFile(stone.string(), options);
            ASSERT_TRUE(g.ok) << g.error;
            bitmaps.push_back(fileBytes(bitmap));
            results.push_back(facetgrade::resultBytes(g.result));
            images.push_back(g.image);
            std::filesystem::remove(bitmap);
        }
        EXPECT_EQ(bitmaps[0].size(), 120054u) << name;
        for (std::size_t k = 1; k < bitmaps.size(); ++k) {
            EXPECT_EQ(bitmaps[0], bitmaps[k]) << name;
            EXPECT_EQ(results[0], results[k]) << name;
            EXPECT_EQ(images[0], images[k]) << name;
        }
    }
}

TEST(Grader, AnUnwritableBitmapIsReportedAndTheGradingSucceeds) {
    facetgrade::testing::TempDir dir;
    const std::filesystem::path stone = dir.path() / "stone.stl";
    std::filesystem::copy_file(std::string(FACETGRADE_TEST_DATA) + "/golden/princess-110.stl", stone);
    std::filesystem::create_directory(dir.path() / "stone.bmp");  // a directory where the bitmap would go
    for (int threads : {1, 6}) {
        std::string messages;
        facetgrade::GradeOptions options;
        options.writeBitmap = true;
        options.threads = threads;
        options.messages = [&](std::string_view text) { messages += text; };
        const facetgrade::Grading g = facetgrade::gradeFile(stone.string(), options);
        EXPECT_TRUE(g.ok) << g.error;
        EXPECT_EQ(g.gradingSystemCode, 200);
        EXPECT_NE(messages.find("could not create " + (dir.path() / "stone.bmp").string() + "\n"), std::string::npos)
            << messages;
    }
}

}  // namespace
