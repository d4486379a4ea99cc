"""facetgrade.grade_file, grade_mesh and generate against the reference stones, the tool and the C interface."""

import concurrent.futures
import dataclasses
import json
import logging
import pickle

import numpy as np
import pytest

import facetgrade
from conftest import GOLDEN, STONES, golden

# ---- helpers ------------------------------------------------------------------------


def facet_normals(triangles):
    """Unit normals computed as the library computes them: (C - B) x (A - B), normalised."""
    a, b, c = triangles[:, 0], triangles[:, 1], triangles[:, 2]
    n = np.cross(c - b, a - b)
    return n / np.sqrt((n * n).sum(axis=1))[:, None]


def write_stl(path, triangles, normals):
    records = np.zeros(len(triangles), dtype=[("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attr", "<u2")])
    records["normal"] = normals
    records["corners"] = triangles
    path.write_bytes(b"\0" * 80 + np.uint32(len(triangles)).tobytes() + records.tobytes())


def read_ppm(path):
    data = path.read_bytes()
    header = data.split(b"\n", 3)
    assert header[0] == b"P6" and header[2] == b"255", header[:3]
    width, height = map(int, header[1].split())
    return np.frombuffer(header[3], dtype=np.uint8).reshape(height, width, 3)


def without_file(obj):
    return {k: v for k, v in obj.items() if k != "file"}


# ---- the reference stones -----------------------------------------------------------------


@pytest.mark.parametrize("name", STONES)
def test_reference_stone_as_recorded(name):
    g = facetgrade.grade_file(GOLDEN / name)
    want = golden(name)
    got = g.to_dict()
    for key, value in without_file(want).items():
        assert got[key] == value, key
    assert g.ok and g.error_code == 0 and g.error == ""
    assert g.grading_system_code == want["gradingSystemCode"]
    assert g.result_bytes.hex() == want["resultHex"]
    # The dataclasses hold the same values under snake_case names, NaN and
    # infinities as floats.
    for record, key in ((g.result, "result"), (g.description, "description"), (g.grade_record, "gradeRecord")):
        for field in dataclasses.fields(record):
            value = want[key][type(record).json_names[field.name]]
            value = tuple(map(float, value)) if isinstance(value, list) else value
            assert getattr(record, field.name) == (float(value) if isinstance(value, str) else value), field.name
    assert g.ring_metrics.shape == (44,) and g.entry_metrics.shape == (44,)
    np.testing.assert_array_equal(g.ring_metrics, [float(v) for v in want["ringMetrics"]])
    # The stone as loaded and every view's tallies.
    measured = golden(name, "measure")
    assert g.facet_count == measured["facetCount"]
    assert dataclasses.asdict(g.loaded_description) == dataclasses.asdict(
        facetgrade.StoneDescription.from_json(measured["description"]))
    traced = golden(name, "trace")["views"]
    assert [v.index for v in g.views] == [v["index"] for v in traced]
    for view, want_view in zip(g.views, traced):
        assert (view.azimuth, view.tilt) == (want_view["azimuth"], want_view["tilt"])
        np.testing.assert_array_equal(view.entry_tallies, want_view["entryTallies"]["cells"])
        np.testing.assert_array_equal(view.ring_tallies, want_view["ringTallies"]["cells"])
        assert view.entry_ray_total == want_view["entryTallies"]["rayTotal"]
        assert view.ring_miss_count == want_view["ringTallies"]["missCount"]


@pytest.mark.parametrize("name", STONES)
def test_same_as_the_tool_and_the_c_interface(name, tool, c_interface):
    path = GOLDEN / name
    g = facetgrade.grade_file(path)
    assert g.to_json() == tool.grade_line(path)
    assert g.result_bytes == c_interface.grade(path).result_bytes


@pytest.mark.parametrize("name, mode, host_grades", [
    ("round-55-33-41.stl", 2, (0, 0)),
    ("princess-110.stl", 0, (3, 5)),
    ("radiant-6x5.dat", 2, (7, 1)),
])
def test_modes_and_host_grades(name, mode, host_grades, tool, c_interface):
    path = GOLDEN / name
    g = facetgrade.grade_file(path, mode=mode, host_grades=host_grades)
    assert g.to_json() == tool.grade_line(path, "--mode", mode, "--host-grades", "%d,%d" % host_grades)
    c = c_interface.grade(path, mode=mode, host_grades=host_grades)
    assert g.result_bytes == c.result_bytes
    assert g.grading_system_code == c.grading_system_code
    assert (g.result.host_grade1, g.result.host_grade2) == host_grades


def test_image_is_the_tools_picture(tool, tmp_path):
    path = GOLDEN / "oval-125.stl"
    tool.run("trace", path, "--image", tmp_path / "view.ppm")
    g = facetgrade.grade_file(path)
    assert g.image.shape == (200, 200, 3) and g.image.dtype == np.uint8
    np.testing.assert_array_equal(g.image, read_ppm(tmp_path / "view.ppm"))


def test_stages():
    path = GOLDEN / "princess-110.stl"
    loaded = facetgrade.grade_file(path, stage="load")
    traced = facetgrade.grade_file(path, stage="trace")
    graded = facetgrade.grade_file(path)
    for g in (loaded, traced):
        assert g.ok and g.result is None and g.result_bytes is None and g.grade_record is None
        assert "result" not in g.to_dict()
    assert loaded.views == () and loaded.image is None
    assert len(traced.views) == len(graded.views) == 5
    for a, b in zip(traced.views, graded.views):
        np.testing.assert_array_equal(a.entry_tallies, b.entry_tallies)
    np.testing.assert_array_equal(traced.image, graded.image)


# ---- meshes in memory ------------------------------------------------------------------------


@pytest.mark.parametrize("shape, params", [
    ("round", {}),
    ("princess", {"crown": 33.0}),
    ("emerald", {"upside_down": True, "rotation": 20.0}),
])
def test_mesh_in_memory_equals_its_stl_file(shape, params, tmp_path):
    # Single-precision corners, as an STL file holds them.
    triangles = facetgrade.generate(shape, **params).astype(np.float32).astype(np.float64)
    normals = facet_normals(triangles)
    path = tmp_path / f"{shape}.stl"
    write_stl(path, triangles, normals)
    from_file = facetgrade.grade_file(path)
    in_memory = facetgrade.grade_mesh(triangles, name=str(path))
    assert in_memory.to_json() == from_file.to_json()
    assert in_memory.result_bytes == from_file.result_bytes
    np.testing.assert_array_equal(in_memory.image, from_file.image)
    # The file's own normals, here in single precision, give the same.
    with_normals = facetgrade.grade_mesh(triangles, normals=normals.astype(np.float32), name=str(path))
    assert with_normals.to_json() == from_file.to_json()
    # Shared vertices with faces are the same triangles.
    vertices, faces = np.unique(triangles.reshape(-1, 3), axis=0, return_inverse=True)
    indexed = facetgrade.grade_mesh(vertices, faces.reshape(-1, 3), name=str(path))
    assert indexed.to_json() == from_file.to_json()


def test_file_normals_decide_the_turn_over(tmp_path):
    # A stone lying table down in a file without normals (all zero) is graded
    # as it lies; the computed normals turn it table up first.
    triangles = facetgrade.generate("round", upside_down=True).astype(np.float32).astype(np.float64)
    zeros = np.zeros((len(triangles), 3))
    path = tmp_path / "no-normals.stl"
    write_stl(path, triangles, zeros)
    from_file = facetgrade.grade_file(path, stage="load")
    assert facetgrade.grade_mesh(triangles, normals=zeros, name=str(path), stage="load").to_json() == \
        from_file.to_json()
    turned = facetgrade.grade_mesh(triangles, name=str(path), stage="load")
    assert turned.description.table_pct != from_file.description.table_pct


def test_text_mesh_in_memory_equals_its_file(tool, tmp_path):
    path = tmp_path / "oval.dat"
    tool.run("generate", "oval", "--ratio", "1.4", "-o", path)
    in_memory = facetgrade.grade_mesh(facetgrade.generate("oval", ratio=1.4) * 1000.0, units="um", name=str(path))
    assert in_memory.to_json() == facetgrade.grade_file(path).to_json()


def test_generated_stone_is_the_tools_sample(tool):
    g = facetgrade.grade_mesh(facetgrade.generate("radiant"), name="sample:radiant")
    assert g.to_json() == tool.grade_line("--sample", "radiant")


def test_generator():
    assert facetgrade.shape_names() == ["round", "oval", "princess", "emerald", "asscher", "radiant", "cushion",
                                        "marquise", "pear", "heart", "trillion"]
    assert facetgrade.shape_defaults("trillion")["curve"] == 0.0
    assert len(facetgrade.generate("trillion", curve=6.0)) > len(facetgrade.generate("trillion"))
    defaults = facetgrade.shape_defaults("round")
    assert defaults["crown"] == 34.5 and defaults["segments"] == 64
    triangles, normals = facetgrade.generate("round", crown=33.0, subdivide=2, normals=True)
    assert triangles.shape == (len(normals), 3, 3) and normals.shape[1] == 3
    assert len(triangles) == 4 * len(facetgrade.generate("round"))
    np.testing.assert_allclose(np.linalg.norm(normals, axis=1), 1.0)
    shifted = facetgrade.generate("round", offset=(1.0, 2.0, 3.0))
    np.testing.assert_allclose(shifted.mean(axis=(0, 1)) - facetgrade.generate("round").mean(axis=(0, 1)),
                               [1.0, 2.0, 3.0])


# ---- threads ---------------------------------------------------------------------------------------


def test_threads_give_the_same_results():
    paths = [GOLDEN / name for name in STONES] * 2
    alone = [facetgrade.grade_file(p, threads=1) for p in paths[:len(STONES)]] * 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(lambda p: facetgrade.grade_file(p, threads=1), paths))
    wide = [facetgrade.grade_file(p, threads=4) for p in paths[:2]]
    reference = [facetgrade.grade_file(p, reference=True) for p in paths[:1]]
    for a, b in list(zip(alone, together)) + list(zip(alone, wide)) + list(zip(alone, reference)):
        assert a.to_json() == b.to_json()
        np.testing.assert_array_equal(a.image, b.image)
        for va, vb in zip(a.views, b.views):
            np.testing.assert_array_equal(va.entry_tallies, vb.entry_tallies)
            np.testing.assert_array_equal(va.ring_tallies, vb.ring_tallies)


# ---- messages ------------------------------------------------------------------------------------------


def test_messages_go_to_logging_not_to_standard_output(caplog, capfd):
    path = GOLDEN / "round-55-33-41.stl"
    with caplog.at_level(logging.INFO, logger="facetgrade"):
        facetgrade.grade_file(path)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("facetgrade", logging.INFO, f"Importing {path}")]
    caplog.clear()
    facetgrade.grade_file(path)  # the logger's default level drops INFO
    assert caplog.records == []
    out, err = capfd.readouterr()
    assert out == "" and err == ""


def test_bitmap_beside_the_file_and_its_warning(tmp_path, caplog):
    stone = tmp_path / "stone.stl"
    stone.write_bytes((GOLDEN / "round-55-33-41.stl").read_bytes())
    facetgrade.grade_file(stone, write_bitmap=True)
    assert (tmp_path / "stone.bmp").read_bytes()[:2] == b"BM"
    # A bitmap that would overwrite its own input is not written; the
    # grading goes on and says so at WARNING, which the default level shows.
    odd = tmp_path / "text-mesh.bmp"
    odd.write_bytes((GOLDEN / "radiant-6x5.dat").read_bytes())
    with caplog.at_level(logging.WARNING, logger="facetgrade"):
        g = facetgrade.grade_file(odd, write_bitmap=True)
    assert g.ok
    assert [(r.levelno, r.getMessage()) for r in caplog.records] == [
        (logging.WARNING, f"could not create {odd}")]


# ---- shipping a grading ------------------------------------------------------------------------------------


def test_pickle_and_dict_round_trip():
    g = facetgrade.grade_file(GOLDEN / "emerald-140.stl")
    shipped = pickle.dumps(g)
    assert len(shipped) < 8000
    back = pickle.loads(shipped)
    again = facetgrade.Grading.from_dict(g.to_dict())
    for other in (back, again):
        assert other.to_dict() == g.to_dict()
        assert other.result == g.result and other.description == g.description
        assert other.grade_record == g.grade_record and other.result_bytes == g.result_bytes
        np.testing.assert_array_equal(other.entry_metrics, g.entry_metrics)
        assert other.views == () and other.image is None
    assert back.to_json() == g.to_json()
    assert facetgrade.Grading.from_json(g.to_json() + "\n").to_json() == g.to_json()
    failed = pickle.loads(pickle.dumps(facetgrade.grade_many([GOLDEN / "missing.stl"])[0]))
    assert not failed.ok and failed.error_code == 400 and failed.error


# ---- bad input ----------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("name, content, message", [
    ("missing.stl", None, "cannot open the file"),
    ("empty.stl", b"", "not a binary STL"),
    ("truncated.stl", (GOLDEN / "round-55-33-41.stl").read_bytes()[:100], "not a binary STL: facet count"),
    ("no-marker.dat", b"Mesh {\n 3;\n", "smesh.dat"),
])
def test_bad_files_raise_with_the_reason(name, content, message, tmp_path):
    path = tmp_path / name
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(facetgrade.GradingError) as caught:
        facetgrade.grade_file(path)
    e = caught.value
    assert e.error_code == facetgrade.ERROR_LOAD
    assert message in e.message and message in str(e) and str(path) in str(e)
    assert not e.grading.ok and e.grading.to_dict()["error"] == e.message
    assert e.grading.facet_count == 0 and e.grading.loaded_description is None and e.grading.result is None
    assert pickle.loads(pickle.dumps(e)).message == e.message


def test_empty_and_degenerate_meshes():
    with pytest.raises(facetgrade.GradingError) as caught:
        facetgrade.grade_mesh(np.zeros((0, 3, 3)))
    assert caught.value.error_code == facetgrade.ERROR_LOAD
    # Non-finite corners complete with the values the arithmetic gives.
    triangles = facetgrade.generate("round")
    triangles[0, 0, 0] = np.nan
    facetgrade.grade_mesh(triangles, stage="load")


ROUND = GOLDEN / "round-55-33-41.stl"
TRIANGLES = np.zeros((4, 3, 3))


@pytest.mark.parametrize("call, error, message", [
    (lambda: facetgrade.grade_file(ROUND, mode="2"), TypeError, "mode must be an int"),
    (lambda: facetgrade.grade_file(ROUND, mode=2**40), ValueError, "mode must lie in"),
    (lambda: facetgrade.grade_file(ROUND, host_grades=(1,)), ValueError, "host_grades takes two"),
    (lambda: facetgrade.grade_file(ROUND, host_grades=5), TypeError, "host_grades takes two"),
    (lambda: facetgrade.grade_file(ROUND, threads=-1), ValueError, "threads must lie in"),
    (lambda: facetgrade.grade_file(ROUND, threads=True), TypeError, "threads must be an int"),
    (lambda: facetgrade.grade_file(ROUND, stage="paint"), ValueError, "stage must be one of"),
    (lambda: facetgrade.grade_file(None), TypeError, "path must be"),
    (lambda: facetgrade.grade_file("a\0b.stl"), ValueError, "NUL"),
    (lambda: facetgrade.grade_file(ROUND, 2), TypeError, "positional"),
    (lambda: facetgrade.grade_mesh(np.zeros((4, 3))), ValueError, "(m, 3, 3)"),
    (lambda: facetgrade.grade_mesh(np.zeros((4, 3)), np.zeros((2, 3))), TypeError, "integer vertex indices"),
    (lambda: facetgrade.grade_mesh(np.zeros((4, 3)), [[0, 1, 4]]), ValueError, "vertex 4, outside 0..3"),
    (lambda: facetgrade.grade_mesh(np.zeros((4, 3)), [[0, -1, 2]]), ValueError, "vertex -1"),
    (lambda: facetgrade.grade_mesh(np.zeros((4, 3)), [0, 1, 2]), ValueError, "faces must have the shape"),
    (lambda: facetgrade.grade_mesh([["a", "b", "c"]] * 3), TypeError, "real numbers"),
    (lambda: facetgrade.grade_mesh(TRIANGLES, units="inch"), ValueError, "units must be"),
    (lambda: facetgrade.grade_mesh(TRIANGLES, normals=np.zeros((3, 3))), ValueError, "normals must have"),
    (lambda: facetgrade.generate("briolette"), ValueError, 'unknown shape "briolette"'),
    (lambda: facetgrade.generate("round", crown=95.0), ValueError, ""),
    (lambda: facetgrade.generate("round", segments=40), ValueError, ""),
    (lambda: facetgrade.generate("round", crwn=30.0), TypeError, "crwn"),
    (lambda: facetgrade.generate("round", crown="30"), TypeError, "crown must be a number"),
    (lambda: facetgrade.Grading.from_dict({"file": "x"}), ValueError, "not a grading object"),
    (lambda: facetgrade.grade_many([ROUND], jobs=0), ValueError, "jobs must be"),
    (lambda: facetgrade.grade_many([ROUND], stage="x"), ValueError, "stage must be one of"),
    (lambda: facetgrade.grade_iter([ROUND], host_grades=5), TypeError, "host_grades takes two"),
    (lambda: facetgrade.grade_iter([ROUND], window=0), ValueError, "window must be"),
])
def test_bad_arguments_raise(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)
    if error is ValueError and not message:
        assert str(caught.value)  # the generator's reason
