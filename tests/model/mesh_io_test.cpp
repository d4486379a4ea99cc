// readMesh and the mesh writers: the reference stones written as ASCII STL,
// OBJ and PLY grade to the same result bytes as their binary STL; every
// format is told by its content; bad files fail with a line or byte named;
// GemCad designs are cut into closed, outward stones of the angles listed.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "facetgrade/grader.hpp"
#include "facetgrade/mesh_io.hpp"
#include "facetgrade/stone_checks.hpp"
#include "support/fixtures.hpp"

namespace facetgrade {
namespace {

std::string golden(const std::string& name) { return std::string(FACETGRADE_TEST_DATA) + "/golden/" + name; }
std::string design(const std::string& name) { return std::string(FACETGRADE_TEST_DATA) + "/designs/" + name; }

std::string fileText(const std::string& path) {
    const std::vector<unsigned char> b = testing::readBytes(path);
    return std::string(b.begin(), b.end());
}

bool sameCorners(const std::vector<Facet>& a, const std::vector<Facet>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (a[i].vertices[k].x != b[i].vertices[k].x || a[i].vertices[k].y != b[i].vertices[k].y ||
                a[i].vertices[k].z != b[i].vertices[k].z)
                return false;
    return true;
}

// ---- the reference stones in every format ----------------------------------------

class GoldenInEveryFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenInEveryFormat, GradesToTheSameResultBytes) {
    const std::string path = golden(GetParam());
    const Grading reference = gradeFile(path);
    ASSERT_TRUE(reference.ok) << reference.error;
    const MeshFile original = readMesh(path);
    ASSERT_TRUE(original.ok) << original.error;
    if (original.micrometres) {
        // The text mesh, told by its marker, read as its own reader reads it.
        EXPECT_EQ(original.format, FileFormat::TextMesh);
        const Grading g = gradeMesh(original.facets, {}, true);
        EXPECT_EQ(resultBytes(g.result), resultBytes(reference.result));
        return;
    }
    EXPECT_EQ(original.format, FileFormat::BinaryStl);
    for (FileFormat format : {FileFormat::AsciiStl, FileFormat::Obj, FileFormat::Ply}) {
        SCOPED_TRACE(formatName(format));
        std::string bytes, error;
        ASSERT_TRUE(writeMeshBytes(original.facets, format, bytes, error)) << error;
        const MeshFile again = readMeshBytes(bytes);  // no name: told by content alone
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.format, format);
        EXPECT_TRUE(sameCorners(again.facets, original.facets));
        const Grading g = gradeMesh(again.facets);
        ASSERT_TRUE(g.ok) << g.error;
        EXPECT_EQ(resultBytes(g.result), resultBytes(reference.result));
        EXPECT_EQ(g.gradingSystemCode, reference.gradingSystemCode);
    }
}

INSTANTIATE_TEST_SUITE_P(Stones, GoldenInEveryFormat,
                         ::testing::Values("round-55-33-41.stl", "round-62-36-40.dat", "oval-125.stl",
                                           "princess-110.stl", "emerald-140.stl", "asscher-6.stl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* p = info.param; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(MeshWriters, TextMeshAndBinaryStlReadBack) {
    const std::vector<Facet> tetra = testing::tetrahedron();
    std::string bytes, error;
    ASSERT_TRUE(writeMeshBytes(tetra, FileFormat::TextMesh, bytes, error));
    MeshFile text = readMeshBytes(bytes);
    ASSERT_TRUE(text.ok) << text.error;
    EXPECT_EQ(text.format, FileFormat::TextMesh);
    EXPECT_TRUE(text.micrometres);
    EXPECT_EQ(text.facets[3].vertices[0].x, 1000.0);
    ASSERT_TRUE(writeMeshBytes(tetra, FileFormat::BinaryStl, bytes, error));
    EXPECT_TRUE(sameCorners(readMeshBytes(bytes).facets, tetra));
    EXPECT_FALSE(writeMeshBytes(tetra, FileFormat::GemCad, bytes, error));
    EXPECT_FALSE(error.empty());
}

// ---- telling formats apart, and bad files -------------------------------------------

const char* kAsciiTetra =
    "solid t\n"
    " facet normal 0 0 -1\n  outer loop\n   vertex 0 0 0\n   vertex 0 1 0\n   vertex 1 0 0\n  endloop\n endfacet\n"
    " facet normal 0 -1 0\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n   vertex 0 0 1\n  endloop\n endfacet\n"
    " facet normal -1 0 0\n  outer loop\n   vertex 0 0 0\n   vertex 0 0 1\n   vertex 0 1 0\n  endloop\n endfacet\n"
    " facet normal 0.577 0.577 0.577\n  outer loop\n   vertex 1 0 0\n   vertex 0 1 0\n   vertex 0 0 1\n  endloop\n"
    " endfacet\nendsolid t\n";

const char* kObjTetra =
    "# a tetrahedron\nmtllib t.mtl\no t\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\nvt 0 0\n"
    "f 1/1/1 3/1/1 2/1/1\nf 1//1 2//1 4//1\nf -4 -1 -2\nusemtl m\nf 2 3 4\n";

const char* kPlyHeader = "ply\nformat ascii 1.0\ncomment made by hand\nelement vertex 4\nproperty float x\n"
                         "property float y\nproperty float z\nproperty uchar red\nelement face 4\n"
                         "property list uchar int vertex_indices\nproperty int flags\nelement edge 1\n"
                         "property int vertex1\nproperty int vertex2\nend_header\n";
const char* kPlyBody = "0 0 0 255\n1 0 0 0\n0 1 0 0\n0 0 1 0\n3 0 2 1 7\n3 0 1 3 7\n3 0 3 2 7\n3 1 2 3 7\n0 1\n";

std::string binaryPly(bool little) {
    std::string out = std::string("ply\nformat ") + (little ? "binary_little_endian" : "binary_big_endian") +
                      " 1.0\nelement vertex 4\nproperty double x\nproperty double y\nproperty double z\n"
                      "element face 4\nproperty list uchar ushort vertex_indices\nend_header\n";
    auto put = [&](const void* p, std::size_t n) {
        const char* c = static_cast<const char*>(p);
        for (std::size_t k = 0; k < n; ++k) out += c[little ? k : n - 1 - k];
    };
    const double v[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& p : v)
        for (double c : p) put(&c, 8);
    const unsigned short f[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& t : f) {
        out += char(3);
        for (unsigned short i : t) put(&i, 2);
    }
    return out;
}

const char* kOctahedron = "GemCad 5.0\ng 96 0\ny 4\nI 1.54\nH An octahedron\nH  for the tests\n"
                          "a 45 1 96 24 48 72 n C G crown\na -45 1 96 24 48 72 n P\nF a footnote\n";

struct ReadCase {
    const char* name;
    std::string bytes;
    FileFormat format;   // the format read (Auto: the read fails)
    std::size_t facets;  // facets read
    const char* error;   // part of the error of a failed read
};

std::string stlWithSolidHeader() {
    std::vector<unsigned char> b = testing::stlBytes(testing::tetrahedron());
    std::memcpy(b.data(), "solid binary", 12);
    return std::string(b.begin(), b.end());
}

std::vector<ReadCase> readCases() {
    const std::string ascii = kAsciiTetra;
    std::string crlf;
    for (char c : ascii) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return {
        {"ascii stl", ascii, FileFormat::AsciiStl, 4, ""},
        {"ascii stl crlf", crlf, FileFormat::AsciiStl, 4, ""},
        {"ascii stl quad", "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n"
                           "vertex 0 1 0\nendloop\nendfacet\nendsolid\n",
         FileFormat::AsciiStl, 2, ""},
        {"binary stl beginning with solid", stlWithSolidHeader(), FileFormat::BinaryStl, 4, ""},
        {"ascii stl bad number", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 x\n", FileFormat::Auto, 0,
         "line 4"},
        {"ascii stl cut short", ascii.substr(0, 60), FileFormat::Auto, 0, "ASCII STL"},
        {"ascii stl vertex outside loop", "solid t\nfacet normal 0 0 1\nvertex 0 0 0\n", FileFormat::Auto, 0,
         "line 3"},
        {"obj", kObjTetra, FileFormat::Obj, 4, ""},
        {"obj quad", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", FileFormat::Obj, 2, ""},
        {"obj index beyond", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 4\n", FileFormat::Auto, 0, "line 4"},
        {"obj index zero", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 0 1 2\n", FileFormat::Auto, 0, "line 4"},
        {"obj negative beyond", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -1 -2 -4\n", FileFormat::Auto, 0, "line 4"},
        {"obj no faces", "v 0 0 0\nv 1 0 0\n", FileFormat::Auto, 0, "no faces"},
        {"ply ascii", std::string(kPlyHeader) + kPlyBody, FileFormat::Ply, 4, ""},
        {"ply little endian", binaryPly(true), FileFormat::Ply, 4, ""},
        {"ply big endian", binaryPly(false), FileFormat::Ply, 4, ""},
        {"ply count beyond the file", "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\n"
                                      "property float x\nproperty float y\nproperty float z\nend_header\n",
         FileFormat::Auto, 0, "more than"},
        {"ply index beyond", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                             "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                             "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n",
         FileFormat::Auto, 0, "byte"},
        // Indices of float types, out of every integer's range or not whole,
        // are reported with the value read.
        {"ply huge float index", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                 "property float z\nelement face 1\nproperty list uchar float vertex_indices\n"
                                 "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 6.3e37\n",
         FileFormat::Auto, 0, "vertex index 6.3"},
        {"ply fractional index", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                 "property float z\nelement face 1\nproperty list uchar double vertex_indices\n"
                                 "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 1.5\n",
         FileFormat::Auto, 0, "vertex index 1.5"},
        {"ply without end_header", "ply\nformat ascii 1.0\nelement vertex 3\n", FileFormat::Auto, 0, "end_header"},
        {"ply without faces", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                              "property float z\nend_header\n0 0 0\n",
         FileFormat::Auto, 0, "face"},
        {"ply cut inside the data", binaryPly(true).substr(0, binaryPly(true).size() - 3), FileFormat::Auto, 0,
         "ends inside"},
        {"gemcad octahedron", kOctahedron, FileFormat::GemCad, 8, ""},
        {"gemcad open", "GemCad 5.0\ng 96 0\na 45 1 96 24 48 72\n", FileFormat::Auto, 0, "do not close"},
        {"gemcad bad angle", "GemCad\ng 96 0\na 95 1 96\n", FileFormat::Auto, 0, "line 3"},
        {"gemcad bad distance", "GemCad\ng 96 0\na 45 -1 96\n", FileFormat::Auto, 0, "line 3"},
        {"gemcad zero gear", "GemCad\ng 0 0\na 45 1 96\n", FileFormat::Auto, 0, "line 2"},
        {"gemcad bad index", "GemCad\ng 96 0\na 45 1 96 x\n", FileFormat::Auto, 0, "line 3"},
        {"gemcad stray line", "GemCad\ng 96 0\nhello\n", FileFormat::Auto, 0, "line 3"},
        {"gemcad no tiers", "GemCad 5.0\ng 96 0\n", FileFormat::Auto, 0, "no tier"},
        {"garbage", std::string("\x01\x02garbage", 9), FileFormat::Auto, 0, "not a mesh format"},
        {"empty", "", FileFormat::Auto, 0, "not a mesh format"},
    };
}

class ReadMesh : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadMesh, ToldByContent) {
    const ReadCase& c = GetParam();
    const MeshFile f = readMeshBytes(c.bytes);
    if (c.format == FileFormat::Auto) {
        EXPECT_FALSE(f.ok);
        EXPECT_TRUE(f.facets.empty());
        EXPECT_NE(f.error.find(c.error), std::string::npos) << f.error;
        EXPECT_EQ(f.error.find('\n'), std::string::npos) << f.error;
        return;
    }
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.format, c.format);
    EXPECT_EQ(f.facets.size(), c.facets);
    EXPECT_FALSE(f.micrometres);
    // Every reader gives a closed mesh wound outward (the quads are open).
    if (std::string(c.name).find("quad") == std::string::npos) {
        for (const Warning& w : checkMesh(f.facets))
            EXPECT_TRUE(w.code != kWarnOpenEdges && w.code != kWarnWinding && w.code != kWarnInsideOut &&
                        w.code != kWarnNonManifold && w.code != kWarnDegenerate)
                << w.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadMesh, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ReadMesh, UnitsScaleToMillimetresInSinglePrecision) {
    ReadOptions inches;
    inches.units = LengthUnit::Inch;
    for (const std::string& text : {std::string(kAsciiTetra), std::string(kObjTetra), std::string(kPlyHeader) + kPlyBody}) {
        const MeshFile f = readMeshBytes(text, inches);
        ASSERT_TRUE(f.ok) << f.error;
        EXPECT_EQ(f.facets[3].vertices[0].x, double(25.4f));
    }
    const MeshFile stl = readMeshBytes(std::string(kAsciiTetra));
    EXPECT_EQ(stl.facets[3].normal.x, double(0.577f));  // the file's normals, as a binary STL carries them
}

TEST(ReadMesh, AsciiStlKeywordsInAnyCase) {
    std::string upper = kAsciiTetra;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const MeshFile f = readMeshBytes(upper);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.format, FileFormat::AsciiStl);
    EXPECT_EQ(f.facets.size(), 4u);
}

TEST(ReadMesh, ForcedFormatAndExtensionFallback) {
    ReadOptions asObj;
    asObj.format = FileFormat::Obj;
    EXPECT_FALSE(readMeshBytes(std::string(kAsciiTetra), asObj).ok);
    // A design without the "GemCad" line is still one by its extension.
    const std::string noHeader = "H untitled\na 45 1 96 24 48 72\na -45 1 96 24 48 72\n";
    EXPECT_FALSE(readMeshBytes(noHeader).ok);
    EXPECT_TRUE(readMeshBytes(noHeader, {}, "x.ASC").ok);
}

// ---- GemCad designs ---------------------------------------------------------------

TEST(GemCad, HeaderLinesAreKept) {
    const MeshFile f = readMeshBytes(std::string(kOctahedron));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_DOUBLE_EQ(f.refractiveIndex, 1.54);
    ASSERT_EQ(f.headings.size(), 2u);
    EXPECT_EQ(f.headings[0], "An octahedron");
    EXPECT_EQ(f.headings[1], "for the tests");
    ASSERT_EQ(f.footnotes.size(), 1u);
    EXPECT_EQ(f.footnotes[0], "a footnote");
    EXPECT_EQ(f.polygonCount, 8);
    EXPECT_EQ(f.vertexCount, 6);
    EXPECT_EQ(f.gear, 96);
    EXPECT_EQ(f.symmetry, "4");
    ASSERT_EQ(f.tiers.size(), 2u);
    EXPECT_EQ(f.tiers[0].name, "C");
    EXPECT_EQ(f.tiers[0].note, "crown");
    EXPECT_EQ(f.tiers[0].indices, (std::vector<double>{96, 24, 48, 72}));
    EXPECT_EQ(f.tiers[1].angle, -45);
    EXPECT_EQ(f.tiers[1].name, "P");
}

TEST(GemCad, BrilliantIsCutToItsAnglesAndSize) {
    ReadOptions options;
    options.designSize = 7.0;
    const MeshFile f = readMesh(design("brilliant.asc"), options);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.format, FileFormat::GemCad);
    EXPECT_DOUBLE_EQ(f.refractiveIndex, 2.417);
    EXPECT_TRUE(f.warnings.empty());
    EXPECT_TRUE(checkMesh(f.facets).empty());  // closed, outward, level, of gem size
    GradeOptions load;
    load.stage = Stage::Load;
    const Grading g = gradeMesh(f.facets, load);
    ASSERT_TRUE(g.ok) << g.error;
    const StoneDescription& d = g.loadedDescription;
    EXPECT_EQ(d.shapeCode, kShapeRound);
    EXPECT_NEAR(d.width, 7.0, 1e-5);
    EXPECT_NEAR(d.crownAngleMean, 34.5, 1e-3);
    EXPECT_NEAR(d.pavilionAngleMean, 40.75, 1e-3);
    EXPECT_NEAR(d.tablePct, 56.0, 0.5);
}

TEST(GemCad, SixteenGirdleFacetsAreOtherButNearRound) {
    const MeshFile f = readMesh(design("brilliant-16-girdle.asc"));
    ASSERT_TRUE(f.ok) << f.error;
    GradeOptions load;
    load.stage = Stage::Load;
    load.checks = true;
    const Grading g = gradeMesh(f.facets, load);
    EXPECT_EQ(g.loadedDescription.shapeCode, kShapeOther);
    ASSERT_EQ(g.warnings.size(), 1u);
    EXPECT_EQ(g.warnings[0].code, kWarnOutlineNearRound);
}

TEST(GemCad, NegativeGearAndOffsetTurnTheStoneOnly) {
    const std::string text = fileText(design("brilliant.asc"));
    std::string turned = text;
    turned.replace(turned.find("g 96 0.0"), 8, "g -96 7.5");
    const MeshFile a = readMeshBytes(text), b = readMeshBytes(turned);
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    GradeOptions load;
    load.stage = Stage::Load;
    const Grading ga = gradeMesh(a.facets, load), gb = gradeMesh(b.facets, load);
    EXPECT_NEAR(ga.loadedDescription.weight, gb.loadedDescription.weight, 1e-6);
    EXPECT_NEAR(ga.loadedDescription.crownAngleMean, gb.loadedDescription.crownAngleMean, 1e-6);
    // Index 96 of the first tier: at 6 o'clock, and 7.5 teeth clockwise of the offset.
    auto azimuth = [](const Facet& f) { return std::atan2(f.normal.y, f.normal.x) * 180 / 3.141592653589793; };
    EXPECT_NEAR(azimuth(a.facets[0]), -90.0, 1e-4);
    EXPECT_NEAR(azimuth(b.facets[0]), -90.0 + 28.125, 1e-4);
}

TEST(GemCad, RepeatedAndHiddenFacetsAreNamed) {
    std::string text = kOctahedron;
    text += "a 45 1 96\na 45 3 12\n";  // a repeat, and a plane outside the stone
    const MeshFile f = readMeshBytes(text);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.facets.size(), 8u);
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_EQ(f.warnings[0].code, "design-unused-facets");
}

}  // namespace
}  // namespace facetgrade
