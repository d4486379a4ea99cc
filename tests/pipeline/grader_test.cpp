// The C++ interface: the bitmap of the face-up view and every result are
// the same whether the views are traced one after the other or side by side;
// the stone checks and the geometry, made beside the load and the trace when
// there are threads, are those of one thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "facetgrade/generator.hpp"
#include "facetgrade/grader.hpp"
#include "pipeline/json_output.hpp"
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

TEST(Grader, ChecksAndGeometryDoNotDependOnThreads) {
    // A subdivided round, recognised as another outline (an outline
    // warning), with one triangle left out (a mesh warning).
    facetgrade::generate::StoneParams params;
    ASSERT_TRUE(facetgrade::generate::paramsForShape("round", params));
    params.subdivision = 5;
    std::vector<facetgrade::Facet> facets = facetgrade::generate::generateStone(params);
    facets.erase(facets.begin() + 5);
    std::vector<std::string> reports;
    for (int threads : {1, 4}) {
        facetgrade::GradeOptions options;
        options.checks = true;
        options.threads = threads;
        const facetgrade::Grading g = facetgrade::gradeMesh(facets, options);
        ASSERT_TRUE(g.ok) << g.error;
        ASSERT_GE(g.warnings.size(), 2u);
        EXPECT_EQ(g.warnings.front().code, "open-edges");
        EXPECT_EQ(g.warnings.back().code.rfind("outline-", 0), 0u) << g.warnings.back().code;
        EXPECT_TRUE(g.geometry.measured);
        reports.push_back(facetgrade::json::dumpJson(facetgrade::json::gradeJson("stone", g)));
    }
    EXPECT_EQ(reports[0], reports[1]);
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
