// The parametric stones from Python: generate(shape, params) gives the
// triangles of a generated stone, ready for grade_mesh.
//
// Every binding of the generator is in this file; the Python names of the
// parameters are those of `facetgrade generate`'s options.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.hpp"
#include "facetgrade/generator.hpp"

namespace py = pybind11;

namespace facetgrade::python {

namespace {

using generate::StoneParams;

struct Parameter {
    const char* name;
    std::variant<double StoneParams::*, int StoneParams::*> member;
};

const std::vector<Parameter>& parameters() {
    static const std::vector<Parameter> list{
        {"size", &StoneParams::size},
        {"ratio", &StoneParams::ratio},
        {"table", &StoneParams::tablePct},
        {"crown", &StoneParams::crownAngle},
        {"pavilion", &StoneParams::pavilionAngle},
        {"girdle", &StoneParams::girdlePct},
        {"star", &StoneParams::starPct},
        {"lower_half", &StoneParams::lowerHalfPct},
        {"culet", &StoneParams::culetPct},
        {"segments", &StoneParams::girdleSegments},
        {"corner", &StoneParams::cornerPct},
        {"crown_steps", &StoneParams::crownSteps},
        {"pavilion_steps", &StoneParams::pavilionSteps},
        {"crown_step_drop", &StoneParams::crownStepDrop},
        {"pavilion_step_drop", &StoneParams::pavilionStepDrop},
        {"tilt", &StoneParams::tilt},
        {"rotation", &StoneParams::rotation},
        {"subdivide", &StoneParams::subdivision},
        {"curve", &StoneParams::curvePct},
    };
    return list;
}

StoneParams shapeParams(const std::string& shape) {
    StoneParams params;
    if (!generate::paramsForShape(shape, params)) {
        std::string names;
        for (const std::string& s : generate::shapeNames()) names += (names.empty() ? "" : ", ") + s;
        throw py::value_error("unknown shape \"" + shape + "\" (one of " + names + ")");
    }
    return params;
}

py::dict defaults(const std::string& shape) {
    const StoneParams params = shapeParams(shape);
    py::dict out;
    for (const Parameter& p : parameters())
        std::visit([&](auto member) { out[p.name] = params.*member; }, p.member);
    out["offset"] = py::make_tuple(params.offset.x, params.offset.y, params.offset.z);
    out["upside_down"] = params.upsideDown;
    return out;
}

// (triangles (m, 3, 3), normals (m, 3)): the corners of each triangle
// counter-clockwise seen from outside, and the outward normal of its facet.
py::tuple generateCall(const std::string& shape, const py::dict& given) {
    StoneParams params = shapeParams(shape);
    for (const auto& item : given) {
        const std::string key = py::cast<std::string>(item.first);
        if (key == "offset") {
            const auto xyz = py::cast<std::vector<double>>(item.second);
            if (xyz.size() != 3) throw py::value_error("offset takes three numbers, x y z in mm");
            params.offset = Vec4{xyz[0], xyz[1], xyz[2], 0.0};
            continue;
        }
        if (key == "upside_down") {
            params.upsideDown = py::cast<bool>(item.second);
            continue;
        }
        bool known = false;
        for (const Parameter& p : parameters()) {
            if (key != p.name) continue;
            known = true;
            std::visit(
                [&](auto member) {
                    using T = std::remove_reference_t<decltype(params.*member)>;
                    params.*member = py::cast<T>(item.second);
                },
                p.member);
        }
        if (!known) throw py::type_error("generate() got an unexpected parameter '" + key + "'");
    }
    std::vector<Facet> facets;
    try {
        py::gil_scoped_release unlocked;
        facets = generate::generateStone(params);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
    return facetArrays(facets);
}

}  // namespace

void bindGenerator(py::module_& m) {
    m.def("shape_names", &generate::shapeNames, "The shapes that generate() builds.");
    m.def("shape_defaults", &defaults, py::arg("shape"), "The parameters of a shape's default stone.");
    m.def("generate", &generateCall, py::arg("shape"), py::arg("params"),
          "(triangles, normals) of a generated stone; params maps parameter names to values.");
}

}  // namespace facetgrade::python
