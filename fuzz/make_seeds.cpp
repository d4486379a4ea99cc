// Writes the seed corpora of the fuzz targets:
//   make_seeds GOLDEN_DIR OUT_DIR
// creates OUT_DIR/stl_reader, OUT_DIR/text_mesh_reader, OUT_DIR/load_measure
// and OUT_DIR/grade from the reference stones (*.stl, *.dat), small generated
// stones and a set of small bad files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "load_input.hpp"
#include "facetgrade/generator.hpp"
#include "model/readers.hpp"

namespace fs = std::filesystem;
using facetgrade::Facet;
using facetgrade::Vec4;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void putFloat(Bytes& b, double d) {
    const float f = static_cast<float>(d);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(b, bits);
}

Facet tri(Vec4 a, Vec4 b, Vec4 c) {
    Facet f;
    f.vertices[0] = a;
    f.vertices[1] = b;
    f.vertices[2] = c;
    f.normal = facetgrade::fuzzing::cornerNormal(a, b, c);
    return f;
}

Bytes stl(const std::vector<Facet>& facets, std::int64_t declared = -1) {
    Bytes b(80, ' ');
    put32(b, static_cast<std::uint32_t>(declared < 0 ? std::int64_t(facets.size()) : declared));
    for (const Facet& f : facets) {
        for (const Vec4* v : {&f.normal, &f.vertices[0], &f.vertices[1], &f.vertices[2]}) {
            putFloat(b, v->x);
            putFloat(b, v->y);
            putFloat(b, v->z);
        }
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

std::vector<Facet> tetrahedron() {
    const Vec4 o{0, 0, 0, 0}, x{1, 0, 0, 0}, y{0, 1, 0, 0}, z{0, 0, 1, 0};
    return {tri(o, y, x), tri(o, x, z), tri(o, z, y), tri(x, y, z)};
}

// A text mesh with one-space indentation, as the reader expects it.
std::string textMesh(const std::vector<std::string>& vertices, const std::vector<std::string>& polygons,
                     const std::string& eol = "\n") {
    std::string s = "container" + eol + "smesh.dat" + "xof 0303txt 0032" + eol + "Mesh {" + eol;
    s += " " + std::to_string(vertices.size()) + ";" + eol;
    for (const std::string& v : vertices) s += " " + v + eol;
    s += " " + std::to_string(polygons.size()) + ";" + eol;
    for (const std::string& p : polygons) s += " " + p + eol;
    return s;
}

// Facet lists up to this size seed the grading target too.
constexpr std::size_t kGradeSeedFacets = 128;

const std::vector<std::string> kTetraVertices = {"0;0;0;,", "1000;0;0;,", "0;1000;0;,", "0;0;1000;;"};
const std::vector<std::string> kTetraPolygons = {"3;0,2,1;,", "3;0,1,3;,", "3;0,3,2;,", "3;1,2,3;;"};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GOLDEN_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path golden = argv[1], out = argv[2];
    const fs::path stlDir = out / "stl_reader", textDir = out / "text_mesh_reader", loadDir = out / "load_measure",
                   gradeDir = out / "grade";
    for (const fs::path& d : {stlDir, textDir, loadDir, gradeDir}) fs::create_directories(d);
    int written = 0;
    auto seed = [&](const fs::path& dir, const std::string& name, const Bytes& b) {
        writeFile(dir / name, b);
        ++written;
    };
    using namespace facetgrade::fuzzing;
    // The load seeds of a facet list; small lists are grading seeds too.
    auto loadSeeds = [&](const std::string& name, const std::vector<Facet>& facets, unsigned char prep) {
        const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> layouts = {
            {name + "-f", encodeIndexed(facets, prep)},
            {name + "-d", encodeIndexed(facets, prep | kFlagDoubles | kFlagRepeat)},
            {name + "-m2", encodeIndexed(facets, prep | (2 << 4))},
            {name + "-big", encodeIndexed(facets, prep | kFlagDoubles, 100)},
            {name + "-tiny", encodeIndexed(facets, prep | kFlagDoubles, -100)},
        };
        for (const auto& [file, bytes] : layouts) {
            seed(loadDir, file, bytes);
            if (facets.size() <= kGradeSeedFacets) seed(gradeDir, file, bytes);
        }
    };

    // The reference stones.
    for (const auto& entry : fs::directory_iterator(golden)) {
        const fs::path p = entry.path();
        const std::string ext = p.extension().string(), name = p.filename().string();
        if (ext != ".stl" && ext != ".dat") continue;
        const Bytes bytes = readFile(p);
        if (ext == ".stl") {
            seed(stlDir, name, bytes);
            seed(stlDir, name + "-cut", Bytes(bytes.begin(), bytes.begin() + 84 + 50 * 3 + 20));
            const std::vector<Facet> facets = facetgrade::model::readStlBytes(bytes).facets;
            loadSeeds(name, facets, 0);
            seed(loadDir, name + "-whole", encodeWhole(facets, 0));
        } else {
            seed(textDir, name, bytes);
            seed(textDir, name + "-cut", Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
            loadSeeds(name, facetgrade::model::readTextMeshBytes(bytes).facets, kFlagTextMesh);
        }
    }

    // Small binary STL files, good and bad.
    const std::vector<Facet> tetra = tetrahedron();
    seed(stlDir, "tetra", stl(tetra));
    seed(stlDir, "one-facet", stl({tetra[0]}));
    seed(stlDir, "empty", {});
    seed(stlDir, "header-only", Bytes(83, 0));
    seed(stlDir, "count-zero", stl({}));
    seed(stlDir, "count-negative", stl(tetra, -1));
    seed(stlDir, "count-huge", stl(tetra, 0x7fffffff));
    Bytes noAttribute = stl(tetra);
    noAttribute.resize(noAttribute.size() - 2);
    seed(stlDir, "no-last-attribute", noAttribute);
    seed(stlDir, "ascii-stl", text("solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
                                   "   vertex 0 1 0\n  endloop\n endfacet\nendsolid x\n"));

    // Small text meshes, good and bad.
    seed(textDir, "tetra", text(textMesh(kTetraVertices, kTetraPolygons)));
    seed(textDir, "tetra-crlf", text(textMesh(kTetraVertices, kTetraPolygons, "\r\n")));
    seed(textDir, "quad", text(textMesh({"0;0;0;,", "1;0;0;,", "1;1;0;,", "0;1;1;;"}, {"4;0,1,2,3;;"})));
    seed(textDir, "no-marker", text("Mesh {\n 1;\n 0;0;0;;\n"));
    seed(textDir, "no-mesh-line", text("smesh.datxof 0303txt 0032\nMesh{\n"));
    seed(textDir, "index-outside", text(textMesh(kTetraVertices, {"3;0,1,9;;"})));
    seed(textDir, "index-negative", text(textMesh(kTetraVertices, {"3;0,-1,2;;"})));
    seed(textDir, "fewer-indices", text(textMesh(kTetraVertices, {"4;0,1;2;;"})));
    seed(textDir, "empty-index-list", text(textMesh(kTetraVertices, {"3;;", "3;,"})));
    seed(textDir, "long-count", text(textMesh(kTetraVertices, {"1234567890;0,1,2;;"})));
    seed(textDir, "numbers", text(textMesh({"1e308;-1e308;1e-320;,", "inf;nan;0x10;,", "+.5;-5.;1e;,",
                                            "1e999;-1e999;.;;"},
                                           {"3;0,1,2;,", "3;1,2,3;;"})));
    seed(textDir, "long-line", text(textMesh({std::string(300, '1') + ";0;0;,", "0;1;0;,", "0;0;1;;"},
                                             {"3;0,1,2;;"})));
    seed(textDir, "vertex-count-huge", text("smesh.datxof 0303txt 0032\nMesh {\n 999999999;\n 0;0;0;;\n"));

    // Small generated stones, whole, for the grading.
    for (const char* shape : {"emerald", "asscher"}) {
        facetgrade::generate::StoneParams params;
        if (!facetgrade::generate::paramsForShape(shape, params)) continue;
        std::vector<Facet> facets = facetgrade::generate::generateStone(params);
        loadSeeds(std::string("generated-") + shape, facets, 0);
        for (Facet& f : facets)  // a text mesh is in micrometres
            for (Vec4& v : f.vertices) v = Vec4{v.x * 1000, v.y * 1000, v.z * 1000, 0};
        loadSeeds(std::string("generated-text-") + shape, facets, kFlagTextMesh);
    }

    // Small facet lists for the load.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Vec4 o{0, 0, 0, 0}, x{1, 0, 0, 0}, y{0, 1, 0, 0};
    for (unsigned char prep : {static_cast<unsigned char>(0), kFlagTextMesh}) {
        const std::string p = prep ? "text-" : "stl-";
        loadSeeds(p + "tetra", tetra, prep);
        loadSeeds(p + "one", {tetra[0]}, prep);
        loadSeeds(p + "two", {tetra[0], tetra[1]}, prep);
        loadSeeds(p + "open", {tetra[0], tetra[1], tetra[2]}, prep);
        loadSeeds(p + "collinear", {tri(o, x, Vec4{2, 0, 0, 0}), tetra[1], tetra[2], tetra[3]}, prep);
        loadSeeds(p + "repeated", {tri(o, o, o), tri(x, x, y), tetra[2], tetra[3]}, prep);
        loadSeeds(p + "nan", {tri(o, x, Vec4{nan, 0, 0, 0}), tetra[1], tetra[2], tetra[3]}, prep);
        loadSeeds(p + "inf", {tri(o, x, Vec4{0, inf, 0, 0}), tetra[1], tetra[2], tetra[3]}, prep);
        loadSeeds(p + "flat", {tri(o, x, y), tri(x, Vec4{1, 1, 0, 0}, y), tri(o, y, x)}, prep);
        seed(loadDir, p + "tetra-whole", encodeWhole(tetra, prep | kFlagDoubles));
    }
    std::printf("%d seeds written to %s\n", written, out.string().c_str());
    return 0;
}
