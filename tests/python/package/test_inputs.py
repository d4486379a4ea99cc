"""Stone files of every format, meshes in and out, the stone checks and sweeps, against the tool."""

import subprocess

import numpy as np
import pytest

import facetgrade
from conftest import GOLDEN, ROOT

DESIGN = ROOT / "tests" / "data" / "designs" / "brilliant.asc"
ROUND = GOLDEN / "round-55-33-41.stl"
TEXT_MESH = GOLDEN / "radiant-6x5.dat"


# ---- grade_file's reading options are the tool's ------------------------------------------


@pytest.mark.parametrize("path, kwargs, args", [
    (DESIGN, {}, []),
    (DESIGN, {"size": 8.0, "format": "gemcad"}, ["--size", "8", "--format", "gemcad"]),
    (DESIGN, {"index_from_design": True}, ["--index-from-design"]),
    (ROUND, {"units": "cm"}, ["--units", "cm"]),
    (ROUND, {"merge_coplanar": True, "level": True}, ["--merge-coplanar", "--level"]),
    (ROUND, {"refractive_index": 1.76}, ["--refractive-index", "1.76"]),
    (TEXT_MESH, {"format": "text-mesh"}, ["--format", "text-mesh"]),
])
def test_grade_file_options_are_the_tools(path, kwargs, args, tool):
    g = facetgrade.grade_file(path, **kwargs)
    assert g.to_json() == tool.grade_line(path, *args)


def test_other_formats_grade_as_the_tool_grades_them(tool, tmp_path):
    for fmt, name in (("ply", "stone.ply"), ("obj", "stone.obj"), ("ascii-stl", "stone.txt")):
        path = tmp_path / name
        tool.run("convert", ROUND, "-o", path, "--format", fmt)
        g = facetgrade.grade_file(path)
        assert g.to_json() == tool.grade_line(path), fmt


def test_reading_failures_are_the_tools(tool, tmp_path):
    flat = tmp_path / "no-index.asc"
    flat.write_text("".join(line for line in DESIGN.read_text().splitlines(True) if not line.startswith("I ")))
    with pytest.raises(facetgrade.GradingError) as e:
        facetgrade.grade_file(flat, index_from_design=True)
    assert e.value.error_code == facetgrade.ERROR_LOAD
    assert e.value.grading.to_json() == tool.grade_line(flat, "--index-from-design")
    with pytest.raises(facetgrade.GradingError, match="10"):
        facetgrade.grade_file(ROUND, max_facets=10)


@pytest.mark.parametrize("kwargs, error", [
    ({"format": "step"}, ValueError),
    ({"units": "ft"}, ValueError),
    ({"size": 0.0}, ValueError),
    ({"refractive_index": 0.5}, ValueError),
    ({"refractive_index": 1.5, "index_from_design": True}, ValueError),
    ({"level": 1}, TypeError),
    ({"format": 3}, TypeError),
])
def test_bad_reading_options_raise(kwargs, error):
    with pytest.raises(error):
        facetgrade.grade_file(ROUND, **kwargs)


def test_geometry_is_the_json_objects():
    g = facetgrade.grade_file(ROUND)
    assert g.geometry == g.to_dict()["geometry"]
    assert g.geometry["planeCount"] > 0
    assert facetgrade.Grading.from_json(g.to_json()).geometry == g.geometry


# ---- read_mesh and write_mesh are convert's reading and writing --------------------------------


@pytest.mark.parametrize("source, read, args", [
    (ROUND, {}, []),
    (ROUND, {"units": "in"}, ["--units", "in"]),
    (ROUND, {"merge_coplanar": True, "level": True}, ["--merge-coplanar", "--level"]),
    (TEXT_MESH, {}, []),
    (DESIGN, {"size": 7.0}, ["--size", "7"]),
])
@pytest.mark.parametrize("fmt", ["stl", "ascii-stl", "obj", "ply", "text-mesh"])
def test_read_then_write_is_convert(source, read, args, fmt, tool, tmp_path):
    out = tmp_path / "out.mesh"
    tool.run("convert", source, "-o", out, "--format", fmt, *args)
    mesh = facetgrade.read_mesh(source, **read)
    assert mesh.triangles.shape == (len(mesh.normals), 3, 3) and mesh.triangles.dtype == np.float64
    assert facetgrade.write_mesh(mesh.triangles, None, fmt, normals=mesh.normals) == out.read_bytes()


def test_read_mesh_from_bytes_and_what_it_tells():
    data = DESIGN.read_bytes()
    a, b = facetgrade.read_mesh(DESIGN), facetgrade.read_mesh(data)
    np.testing.assert_array_equal(a.triangles, b.triangles)
    assert a.format == "gemcad" and a.refractive_index == 2.417 and "Test brilliant" in a.headings
    t = facetgrade.read_mesh(TEXT_MESH)
    assert t.format == "text-mesh" and t.text_mesh
    assert facetgrade.read_mesh(ROUND).format == "stl"


def test_write_mesh_to_a_file_by_its_extension(tmp_path):
    tris = facetgrade.generate("round")
    facetgrade.write_mesh(tris, tmp_path / "a.ply")
    assert (tmp_path / "a.ply").read_bytes() == facetgrade.write_mesh(tris, None, "ply")
    back = facetgrade.read_mesh(tmp_path / "a.ply")
    assert back.format == "ply" and back.triangles.shape == tris.shape
    with pytest.raises(ValueError, match="give format"):
        facetgrade.write_mesh(tris, tmp_path / "a.step")
    with pytest.raises(ValueError, match="gemcad"):
        facetgrade.write_mesh(tris, None, "gemcad")


@pytest.mark.parametrize("content, message", [
    (b"", "bytes"),
    (b"solid x\n facet normal 0 0 1\n outer loop\n vertex 0 0 0\n", "line"),
    (b"ply\nformat ascii 1.0\nelement vertex 99999999999\nend_header\n", "vertex"),
])
def test_bad_mesh_bytes_raise_with_the_readers_reason(content, message):
    with pytest.raises(facetgrade.MeshError) as e:
        facetgrade.read_mesh(content, name="bad.stl")
    assert message in e.value.message.lower()


def test_read_mesh_bad_arguments():
    with pytest.raises(TypeError):
        facetgrade.read_mesh(12)
    with pytest.raises(ValueError):
        facetgrade.read_mesh(ROUND, format="step")
    with pytest.raises(ValueError):
        facetgrade.read_mesh(ROUND, max_facets=-1)
    with pytest.raises(facetgrade.MeshError, match="nonexistent"):
        facetgrade.read_mesh("/nonexistent/stone.stl")


# ---- the stone checks -------------------------------------------------------------------------


def test_check_mesh_finds_what_grading_warns_of():
    tris = facetgrade.generate("round")
    assert facetgrade.check_mesh(tris) == ()
    open_mesh = tris[1:]
    codes = {w.code for w in facetgrade.check_mesh(open_mesh)}
    assert "open-edges" in codes
    graded = facetgrade.grade_mesh(open_mesh)
    assert codes <= {w.code for w in graded.warnings}
    flipped = tris.copy()
    flipped[0] = flipped[0][::-1]
    assert "inconsistent-winding" in {w.code for w in facetgrade.check_mesh(flipped)}
    with pytest.raises(ValueError):
        facetgrade.check_mesh(tris, units="in")


# ---- sweeps ------------------------------------------------------------------------------------


def test_sweep_rows_are_the_tools(tool):
    cells = facetgrade.sweep("round", crown=facetgrade.sweep_range(33, 34, 0.5), pavilion=[40.6, 40.8],
                             table=56.0, jobs=3)
    done = tool.run("sweep", "round", "--crown", "33:34:0.5", "--pavilion", "40.6,40.8", "--table", "56",
                    "--format", "jsonl", "--jobs", "2")
    assert [c.to_json() for c in cells] == done.stdout.decode().splitlines()
    assert [c.to_dict()["sweep"] for c in cells][:2] == [{"crown": 33, "pavilion": 40.6},
                                                          {"crown": 33, "pavilion": 40.8}]


def test_sweep_exact_and_a_rejected_cell_are_the_tools(tool):
    cells = facetgrade.sweep("princess", lower_half=[70.0, 80.0], crown=[33.0, 89.9], exact=True, jobs=2)
    done = tool.run("sweep", "princess", "--lower-half", "70,80", "--crown", "33,89.9", "--exact",
                    "--format", "jsonl")
    assert [c.to_json() for c in cells] == done.stdout.decode().splitlines()


@pytest.mark.parametrize("kwargs, error", [
    ({}, ValueError),                                      # nothing swept
    ({"crown": [33.0], "shine": [1.0]}, ValueError),       # unknown parameter
    ({"crown": [33.0], "segments": [8.5]}, ValueError),    # a count with a fraction
    ({"crown": ["a"]}, TypeError),
    ({"crown": "33"}, TypeError),
    ({"crown": [33.0], "jobs": -1}, ValueError),
])
def test_sweep_bad_arguments_raise(kwargs, error):
    with pytest.raises(error):
        facetgrade.sweep("round", **kwargs)
    assert facetgrade.sweep_range(1, 0, 0.1) == []


def test_notes_say_what_was_done_to_the_mesh():
    plain = facetgrade.grade_file(ROUND)
    fixed = facetgrade.grade_file(ROUND, merge_coplanar=True, level=True)
    assert plain.notes == ()
    assert fixed.notes and fixed.notes == tuple(fixed.to_dict()["notes"])
    assert facetgrade.Grading.from_dict(fixed.to_dict()).notes == fixed.notes
