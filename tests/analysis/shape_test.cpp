// Shape recognition: round, the two straight-sided kinds and other
// outlines, from whole meshes and from hand-placed girdle planes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "analysis/stone_analysis.hpp"
#include "analysis_fixtures.hpp"

namespace {

using namespace facetgrade::analysis;
using namespace facetgrade::analysis_fixtures;

int recognized(const std::vector<Facet>& mesh) {
    StoneDescription d;
    measureOutline(mesh, d);
    recognizeShape(mesh, d);
    return d.shapeCode;
}

Outline stretched(Outline o, double fx) {
    for (Vec4& p : o) p.x *= fx;
    return o;
}

TEST(RecognizeShape, WholeMeshes) {
    struct Case {
        const char* name;
        std::function<std::vector<Facet>()> mesh;
        int code;
    };
    const Case cases[] = {
        {"64-sided girdle", [] { return prism(regularPolygon(64, 3.0), -0.2, 0.2); }, 1},
        {"31 girdle planes", [] { return prism(regularPolygon(31, 3.0), -0.2, 0.2); }, 1},
        {"30 girdle planes are too few", [] { return prism(regularPolygon(30, 3.0), -0.2, 0.2); }, 4},
        {"oval: radius ratio 1.3", [] { return prism(stretched(regularPolygon(64, 3.0), 1.3), -0.2, 0.2); }, 4},
        {"no girdle plane at all", [] { return stack(rectangle(2, 2), {{0, -1}, {1, 0}, {0, 1}}); }, 4},
        // Straight sides filling their rectangle; the girdle sides reach over
        // the whole lower depth (A) and leave 89-degree gaps (B): fill >= 0.98.
        {"box", [] { return box(6, 4, 1); }, 2},
        // Three pavilion steps: no lower plane spans 70 % of the depth.
        {"rectangular step cut", [] { return stepCut(6, 4); }, 3},
        {"round brilliant", [] { return Brilliant{}.build(); }, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(recognized(c.mesh()), c.code) << c.name;
}

// Hand-placed planes: vertical girdle strips tangent to a circle of radius 3
// (z from -0.1 to 0.1), lower facets facing out and down, and one horizontal
// facet whose area sets the fill ratio against a 1 x 1 rectangle.
struct Planes {
    std::vector<Facet> facets;

    Vec4 radial(double azDeg, double r, double z) const {
        const double a = azDeg * kPi / 180;
        return pt(r * std::cos(a), r * std::sin(a), z);
    }
    Vec4 tangent(double azDeg, double s) const {
        const double a = azDeg * kPi / 180;
        return pt(-s * std::sin(a), s * std::cos(a), 0);
    }
    static Vec4 plus(const Vec4& a, const Vec4& b) { return pt(a.x + b.x, a.y + b.y, a.z + b.z); }

    Planes& strips(double firstAz, double lastAz, double step = 10) {
        for (double az = firstAz; az <= lastAz + 1e-9; az += step) {
            const Vec4 c = radial(az, 3, -0.1);
            facets.push_back(tri(plus(c, tangent(az, -0.1)), plus(c, tangent(az, 0.1)), radial(az, 3, 0.1)));
        }
        return *this;
    }
    // A lower facet at azimuth az spanning z from -1 to -0.9.
    Planes& deepLowerFacet(double az) {
        const Vec4 c = radial(az, 3, -0.9);
        facets.push_back(tri(plus(c, tangent(az, -0.1)), radial(az, 2.7, -1.0), plus(c, tangent(az, 0.1))));
        return *this;
    }
    Planes& topArea(double area) {
        facets.push_back(tri(pt(0, 0, 1), pt(1, 0, 1), pt(0, 2 * area, 1)));
        return *this;
    }
    int code() const {
        StoneDescription d;
        d.length = 1;
        d.width = 1;
        recognizeShape(facets, d);
        return d.shapeCode;
    }
};

TEST(RecognizeShape, DecisionOverGirdleGapsLowerPlanesAndFill) {
    struct Case {
        const char* name;
        Planes planes;
        int code;
    };
    const Case cases[] = {
        // Side gap 35 (bins 0-34), lower gap 35, A true.
        {"A only", Planes().strips(35, 335).topArea(0.9), 2},
        {"A and B, fill 0.9", Planes().strips(45, 315).topArea(0.9), 3},
        {"A and B, fill exactly 0.98", Planes().strips(45, 315).topArea(0.98), 2},
        {"B only", Planes().strips(45, 315).deepLowerFacet(100).topArea(0.99), 3},
        {"neither, fill 0.975, lower gap 19", Planes().strips(35, 335).deepLowerFacet(15).topArea(0.975), 2},
        {"neither, fill 0.975, lower gap 35", Planes().strips(35, 335).deepLowerFacet(100).topArea(0.975), 3},
        {"neither, fill 0.96", Planes().strips(35, 335).deepLowerFacet(15).topArea(0.96), 3},
        {"neither, fill exactly 0.98", Planes().strips(35, 335).deepLowerFacet(100).topArea(0.98), 2},
        {"lower gap exactly 40 is not B", Planes().strips(40, 320).topArea(0.9), 2},
        {"lower gap 41 is B", Planes().strips(41, 321).topArea(0.9), 3},
        // The fill limit is the single-precision 0.825.
        {"fill exactly 0.825 is straight", Planes().strips(35, 335).topArea(0.825), 2},
        {"fill just below 0.825f is not", Planes().strips(35, 335).topArea(0.82499998), 1},
        // Side gap of exactly 30 is not straight: round path, 31 side groups.
        {"side gap 30", Planes().strips(30, 330).topArea(0.99), 1},
        {"side gap 31", Planes().strips(31, 331).topArea(0.99), 2},
        // The gap 331-359 is still open at bin 359 and does not wrap on to
        // bins 0-19: the side gap is 20, so the round path.
        {"wrapping gap counts from bin 0 only", Planes().strips(20, 330).topArea(0.99), 1},
        {"a gap still open at bin 359 is not counted", Planes().strips(0, 300).topArea(0.99), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.planes.code(), c.code) << c.name;
}

}  // namespace
