#include <cmath>

#include "model/geometry.hpp"
#include "optics/optics.hpp"

namespace facetgrade::optics {

using model::cross3;
using model::dot3;
using model::sub3;

int intersectFacet(const RaySegment& ray, const Facet& facet, Vec4& hit) {
    const Vec4& a = facet.vertices[0];
    const Vec4 e1 = sub3(facet.vertices[1], a);
    const Vec4 e2 = sub3(facet.vertices[2], a);
    const Vec4 n = cross3(e1, e2);
    if (n.x == 0 && n.y == 0 && n.z == 0) return -1;
    const Vec4& o = ray.origin;
    const Vec4& d = ray.direction;
    const double den = dot3(n, d);
    const double num = dot3(n, sub3(a, o));
    if (std::fabs(den) < 1.0e-10) return num == 0 ? 2 : 0;
    const double t = num / den;
    if (t < 0) return 0;
    hit = Vec4{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 0.0};
    const Vec4 w = sub3(hit, a);
    const double e11 = dot3(e1, e1), e22 = dot3(e2, e2), e12 = dot3(e1, e2);
    const double e1w = dot3(e1, w), e2w = dot3(e2, w);
    const double den2 = e11 * e22 - e12 * e12;
    const double u = (e22 * e1w - e12 * e2w) / den2;
    const double v = (e11 * e2w - e12 * e1w) / den2;
    return (u >= 0 && u <= 1 && v >= 0 && u + v <= 1) ? 1 : 0;
}

namespace {

Vec4 endPoint(const RaySegment& ray) { return Vec4{ray.end[0], ray.end[1], ray.end[2], 0.0}; }

}  // namespace

RaySegment refractRay(const RaySegment& ray, const Vec4& n, double eta) {
    const Vec4& d = ray.direction;
    const double ci = -dot3(n, d);
    const double k = eta * ci - std::sqrt(1 - eta * eta * (1 - ci * ci));
    RaySegment out;
    out.origin = endPoint(ray);
    out.direction = Vec4{eta * d.x + k * n.x, eta * d.y + k * n.y, eta * d.z + k * n.z, 0.0};
    return out;
}

RaySegment reflectRay(const RaySegment& ray, const Vec4& n) {
    const Vec4& d = ray.direction;
    const double s = 2 * dot3(d, n);
    RaySegment out;
    out.origin = endPoint(ray);
    out.direction = Vec4{d.x - s * n.x, d.y - s * n.y, d.z - s * n.z, 0.0};
    return out;
}

Vec4 hitObservationSphere(const RaySegment& ray) {
    const Vec4& o = ray.origin;
    const Vec4& d = ray.direction;
    const double b = dot3(d, o);
    const double oo = o.x * o.x + o.y * o.y + o.z * o.z;
    const double t = std::sqrt(62500 - oo + b * b) - b;
    return Vec4{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z, 0.0};
}

void traceRay(StoneModel& model, const Vec4& eye, std::int32_t maxDepth, std::int32_t* hints, RaySegment ray,
              std::int32_t depth, double indexRatio, std::int32_t forcedReflections) {
    if (depth == 0) model.forcedReflectionCounter = 0;
    const bool eyeOnAxis = eye.x == 0 && eye.y == 0;
    const std::vector<Facet>& facets = model.facets;

    int candidate = -1;
    Vec4 candidateHit;
    if (maxDepth < 900) {
        const std::int32_t n = static_cast<std::int32_t>(facets.size());
        std::int32_t s = hints[depth];
        if (s < 0 || s > n - 1) s = 0;
        std::int32_t passes = s > n - s ? s : n - s;
        if (passes <= n / 2) passes = n / 2 + 1;
        passes += 1;
        double best = 1000.0;
        const double minDistance = double(1.0e-10f);
        Vec4 hit;
        auto test = [&](std::int32_t index) -> bool {
            const Facet& f = facets[static_cast<std::size_t>(index)];
            if (intersectFacet(ray, f, hit) != 1) return false;
            const double dist = model::length3(sub3(ray.origin, hit));
            if (!(dist > minDistance && dist < best)) return false;
            best = dist;
            candidate = index;
            candidateHit = hit;
            const bool accepted = depth > 0 || maxDepth == 1 || (eyeOnAxis && f.normal.z > 0) ||
                                  (!eyeOnAxis && dot3(f.normal, ray.direction) < 0);
            if (accepted) hints[depth] = index;
            return accepted;
        };
        for (std::int32_t t = 0; t < passes; ++t) {
            const std::int32_t up = s + t;
            if (up >= 0 && up <= n - 1 && test(up)) break;
            const std::int32_t down = s - t;
            if (t > 0 && down >= 0 && down <= n - 1 && test(down)) break;
        }
    }

    if (candidate < 0) {
        const Vec4 p = hitObservationSphere(ray);
        ray.end[0] = p.x;
        ray.end[1] = p.y;
        ray.end[2] = p.z;
        ray.endCode = -1;
    } else {
        ray.end[0] = candidateHit.x;
        ray.end[1] = candidateHit.y;
        ray.end[2] = candidateHit.z;
        if (depth >= maxDepth) {
            ray.end[0] = 0.0;
            ray.end[1] = 0.0;
            ray.end[2] = -250.0;
            ray.endCode = -2;
        } else {
            const Vec4& n = facets[static_cast<std::size_t>(candidate)].normal;
            double c = dot3(ray.direction, n);
            if (c > 1) c = 1;
            if (c < -1) c = -1;
            const double theta = std::acos(c);
            const bool exitAllowed = std::asin(indexRatio) > theta;
            if (c < 0 && forcedReflections >= 0) {
                const RaySegment child = refractRay(ray, n, indexRatio);
                traceRay(model, eye, maxDepth, hints, child, depth + 1, indexRatio, forcedReflections);
            } else if (exitAllowed && model.forcedReflectionCounter >= forcedReflections) {
                const Vec4 inward{-n.x, -n.y, -n.z, 0.0};
                const RaySegment child = refractRay(ray, inward, 1 / indexRatio);
                traceRay(model, eye, 999, hints, child, depth + 1, indexRatio, forcedReflections);
            } else {
                if (exitAllowed) ++model.forcedReflectionCounter;
                const RaySegment child = reflectRay(ray, n);
                traceRay(model, eye, forcedReflections < 0 ? 999 : maxDepth, hints, child, depth + 1, indexRatio,
                         forcedReflections);
            }
        }
    }
    model.rayLog.push_back(ray);
}

}  // namespace facetgrade::optics
