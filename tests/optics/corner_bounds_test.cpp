// The corner tests of the intersection test decided without dividing
// (lanes::insideByBounds, insideWithoutDividing, outsideWithoutDividing): every answer they give
// must be the one the divisions give, on quotients at and around the
// bounds where rounding decides, at the ends of the range of D they take,
// and on zeros, infinities and NaNs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "optics/lane_meets.hpp"
#include "optics/tracer.hpp"

// (The lanes' vectors are passed by value within this file alone.)
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

namespace optics = facetgrade::optics;
namespace lanes = facetgrade::optics::lanes;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The corner tests as the intersection test makes them.
bool insideByDividing(double U, double V, double D) {
    const double u = U / D, v = V / D;
    return (u >= 0) & (u <= 1) & (v >= 0) & (u + v <= 1);
}

// x moved k units in the last place (k of either sign).
double ulps(double x, int k) {
    for (; k > 0; --k) x = std::nextafter(x, kInf);
    for (; k < 0; ++k) x = std::nextafter(x, -kInf);
    return x;
}

struct Case {
    double U, V, D;
};

// Quotient pairs (u, v) on and near the corners' edges, and values off them.
std::vector<Case> cases() {
    std::vector<Case> out;
    const double dens[] = {1.0,         3.0,          0.7,          1.0e-12,       1.0e12,
                           0x1p-900,    ulps(0x1p-900, -1), ulps(0x1p-900, 1), 0x1p1000, ulps(0x1p1000, 1),
                           0x1p-1000,   1.0e-310,     0.0,          -1.0,          -0.0,
                           kInf,        kNaN,         1.5e300,      2.5e-250};
    const double quotients[] = {0.0, -0.0, 1.0, 0.5, 0.25, 0.75, 1.0e-300, -1.0e-300, 0x1p-60, -0x1p-60,
                                1.0 / 3.0, 2.0 / 3.0, 0.1, 0.9, 1.0 + 0x1p-50, 1.0 - 0x1p-50, 2.0, -1.0};
    for (double D : dens) {
        for (double qu : quotients) {
            for (double qv : quotients) {
                for (int du = -3; du <= 3; ++du) {
                    for (int dv = -3; dv <= 3; dv += 3) {
                        out.push_back({ulps(qu * D, du), ulps(qv * D, dv), D});
                        // u + v on the edge u + v = 1.
                        out.push_back({ulps(qu * D, du), ulps((1 - qu) * D, dv), D});
                    }
                }
            }
        }
        for (double special : {0.0, -0.0, kInf, -kInf, kNaN, D, -D}) {
            out.push_back({special, 0.25 * D, D});
            out.push_back({0.25 * D, special, D});
        }
    }
    // Random quotients near the edges at random scales.
    std::mt19937_64 random(20261224);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> scale(-950, 1000), step(-40, 40);
    for (int k = 0; k < 200000; ++k) {
        const double D = std::ldexp(0.5 + unit(random), scale(random));
        double u = unit(random), v = unit(random);
        switch (k % 4) {
            case 0: v = 1 - u; break;                      // on u + v = 1
            case 1: u = std::ldexp(unit(random), -70); break;  // near u = 0
            case 2: v = 1; break;                          // on v = 1
            default: break;
        }
        if (k % 8 >= 4) u = -u;
        out.push_back({ulps(u * D, step(random)), ulps(v * D, step(random)), D});
    }
    return out;
}

TEST(CornerBounds, ShownAnswersAreTheDivisionsAnswers) {
    const std::vector<Case> all = cases();
    std::int64_t inside = 0, outside = 0;
    for (std::size_t k = 0; k < all.size(); k += 4) {
        lanes::V4 U{}, V{}, D{};
        for (int l = 0; l < 4; ++l) {
            const Case& c = all[std::min(all.size() - 1, k + static_cast<std::size_t>(l))];
            U[l] = c.U;
            V[l] = c.V;
            D[l] = c.D;
        }
        const lanes::InsideBounds b = lanes::insideByBounds(U, V, D);
        for (int l = 0; l < 4; ++l) {
            const bool truth = insideByDividing(U[l], V[l], D[l]);
            SCOPED_TRACE(::testing::Message() << std::hexfloat << "U " << U[l] << " V " << V[l] << " D " << D[l]);
            EXPECT_FALSE(b.inside[l] != 0 && b.outside[l] != 0);
            if (b.inside[l] != 0) {
                EXPECT_TRUE(truth);
                ++inside;
            }
            if (b.outside[l] != 0) {
                EXPECT_FALSE(truth);
                ++outside;
            }
            // The scalar tests show exactly the lanes' `inside` and `outside`.
            EXPECT_EQ(optics::insideWithoutDividing(U[l], V[l], D[l]), b.inside[l] != 0);
            EXPECT_EQ(optics::outsideWithoutDividing(U[l], V[l], D[l]), b.outside[l] != 0);
        }
    }
    // Both kinds of answer were put to the test, not only the cases left to
    // the divisions.
    EXPECT_GT(inside, 10000);
    EXPECT_GT(outside, 10000);
}

// Far from the edges every lane is decided, so the block test divides only
// near an edge or a corner.
TEST(CornerBounds, DecidesClearCases) {
    struct Clear {
        double u, v;
        bool inside;
    };
    const Clear table[] = {{0.25, 0.25, true}, {0.0, 0.0, true},   {0.5, 0.4999, true}, {-0.1, 0.5, false},
                           {0.5, -0.1, false}, {1.1, 0.0, false},  {0.0, 1.1, false},   {0.6, 0.6, false}};
    for (double D : {1.0, 1.0e-200, 1.0e200}) {
        for (const Clear& c : table) {
            const lanes::V4 U = lanes::splat(c.u * D), V = lanes::splat(c.v * D), Dv = lanes::splat(D);
            const lanes::InsideBounds b = lanes::insideByBounds(U, V, Dv);
            SCOPED_TRACE(::testing::Message() << "u " << c.u << " v " << c.v << " D " << D);
            EXPECT_EQ(b.inside[0] != 0, c.inside);
            EXPECT_EQ(b.outside[0] != 0, !c.inside);
            EXPECT_EQ(optics::outsideWithoutDividing(U[0], V[0], Dv[0]), !c.inside);
        }
    }
}

}  // namespace
