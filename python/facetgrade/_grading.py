"""Grading one stone: grade_file, grade_mesh and what they return."""

from __future__ import annotations

import dataclasses
import json
import logging
import os
from typing import Any, Dict, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from ._records import GradeRecord, GradeResult, StoneDescription, StoneWarning, number

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

ERROR_NONE: int = _core.ERROR_NONE
ERROR_LOAD: int = _core.ERROR_LOAD      # the stone could not be loaded
ERROR_BITMAP: int = _core.ERROR_BITMAP  # the bitmap beside the input could not be written
ERROR_GRADE: int = _core.ERROR_GRADE    # the stone could not be traced or graded

DEFAULT_MAX_FACETS = 10_000_000

# ---- the library's messages ----------------------------------------------------

logger = logging.getLogger("facetgrade")
logger.addHandler(logging.NullHandler())


def _log_message(text: str) -> None:
    # "Importing <path>" and the like are INFO; that a requested bitmap could
    # not be written is a WARNING, as the command-line tool shows it unasked.
    for line in text.splitlines():
        if not line:
            continue
        level = logging.WARNING if line.startswith("could not create ") else logging.INFO
        if logger.isEnabledFor(level):
            logger.log(level, line)


# ---- the graded stone --------------------------------------------------------------


@dataclasses.dataclass(frozen=True, eq=False)
class View:
    """One traced view: its attitude and the tallies of where the light returned."""

    index: int
    azimuth: float  # degrees
    tilt: float     # degrees
    eye: Tuple[float, float, float]
    entry_tallies: np.ndarray  # (505,) float64
    entry_ray_total: int
    entry_miss_count: int
    ring_tallies: np.ndarray   # (505,) float64
    ring_ray_total: int
    ring_miss_count: int


class GradingError(Exception):
    """A grading failed.

    ``error_code`` is 400 (the stone could not be loaded), 500 (the bitmap
    could not be written) or 600 (it could not be traced or graded);
    ``message`` is the library's reason and ``grading`` the failed Grading.
    """

    def __init__(self, grading: "Grading"):
        self.grading = grading
        self.file = grading.file
        self.error_code = grading.error_code
        self.message = grading.error or "grading failed"
        super().__init__(f"{self.file}: {self.message} (error {self.error_code})")

    def __reduce__(self):
        return (GradingError, (self.grading,))


# The attributes read from the JSON object, decoded on first use.
_DECODED = frozenset({
    "file", "ok", "error_code", "grading_system_code", "error", "description", "result", "result_bytes",
    "grade_record", "ring_metrics", "entry_metrics", "warnings", "notes", "geometry"})


class Grading:
    """One stone as graded.

    Everything that ``grade --json`` prints is here in Python's shape:
    ``file``, ``ok``, ``error_code``, ``error``, ``grading_system_code``,
    ``description``, ``result``, ``result_bytes``, ``grade_record``,
    ``ring_metrics``, ``entry_metrics``, ``warnings``, ``notes`` (what was done
    to the mesh before grading, e.g. fixes and levelling) and ``geometry`` (the
    mesh's own measurements as ``grade --json`` gives them: a dict, or None
    before the stone is loaded); ``to_dict()`` gives
    the object itself.  A stone graded in this process also has ``views``
    (the tallies), ``image`` (the face-up view), ``facet_count`` and
    ``loaded_description``; these stay behind when a Grading is pickled or
    rebuilt with ``from_dict``, which carry the JSON object alone (a few
    kilobytes).  Treat the attributes as read-only.
    """

    file: str
    ok: bool
    error_code: int
    grading_system_code: int
    error: str
    description: Optional[StoneDescription]
    result: Optional[GradeResult]
    result_bytes: Optional[bytes]
    grade_record: Optional[GradeRecord]
    ring_metrics: Optional[np.ndarray]
    entry_metrics: Optional[np.ndarray]
    warnings: Tuple[StoneWarning, ...]
    notes: Tuple[str, ...]
    geometry: Optional[Dict[str, Any]]

    def __init__(self, obj: Optional[Dict[str, Any]] = None, *, json_text: Optional[str] = None, core: Any = None):
        if obj is None and json_text is None:
            raise TypeError("Grading needs its JSON object; use grade_file, grade_mesh or Grading.from_dict")
        self._obj = obj
        self._json = json_text
        self._result_bytes = None
        self.facet_count: Optional[int] = None
        self.loaded_description: Optional[StoneDescription] = None
        self.views: Tuple[View, ...] = ()
        self.image: Optional[np.ndarray] = None
        if core is not None:
            self.facet_count = core.facet_count
            if core.facet_count > 0:
                self.loaded_description = StoneDescription.from_json(core.loaded_description)
            self.views = tuple(View(**v) for v in core.views)
            self.image = core.image
            self._result_bytes = core.result_bytes

    def __getattr__(self, name: str) -> Any:
        # Only called for attributes not set yet: those of the JSON object.
        if name in _DECODED:
            self._decode()
            return self.__dict__[name]
        raise AttributeError(f"'Grading' object has no attribute '{name}'")

    def _decode(self) -> None:
        obj = self._obj if self._obj is not None else json.loads(self._json)
        d = self.__dict__
        d["file"] = obj["file"]
        d["ok"] = bool(obj["return"])
        d["error_code"] = int(obj["errorCode"])
        d["grading_system_code"] = int(obj["gradingSystemCode"])
        d["error"] = obj.get("error", "")
        d["description"] = StoneDescription.from_json(obj["description"]) if "description" in obj else None
        d["result"] = GradeResult.from_json(obj["result"]) if "result" in obj else None
        d["result_bytes"] = self._result_bytes if self._result_bytes is not None else (
            bytes.fromhex(obj["resultHex"]) if "resultHex" in obj else None)
        d["grade_record"] = GradeRecord.from_json(obj["gradeRecord"]) if "gradeRecord" in obj else None
        d["ring_metrics"] = _metrics(obj.get("ringMetrics"))
        d["entry_metrics"] = _metrics(obj.get("entryMetrics"))
        d["warnings"] = tuple(StoneWarning(w["code"], w["message"]) for w in obj.get("warnings", ()))
        d["notes"] = tuple(obj.get("notes", ()))
        d["geometry"] = obj.get("geometry")

    # ---- the JSON object and back ------------------------------------------------

    def to_dict(self) -> Dict[str, Any]:
        """The ``grade --json`` object: the same keys, in the same order, with the same values."""
        return json.loads(self.to_json())

    def to_json(self) -> str:
        """The ``grade --json`` line (without its newline), byte for byte the tool's for a stone graded
        here or shipped by pickle."""
        if self._json is None:
            self._json = json.dumps(self._obj, separators=(",", ":"), ensure_ascii=False)
            self._obj = None
        return self._json

    @staticmethod
    def _check(obj: Any) -> None:
        if not isinstance(obj, dict):
            raise TypeError(f"a grading object is a dict, not {type(obj).__name__}")
        missing = [k for k in ("file", "return", "errorCode", "gradingSystemCode") if k not in obj]
        if missing:
            raise ValueError(f"not a grading object: no {', '.join(missing)}")

    @classmethod
    def from_dict(cls, obj: Dict[str, Any]) -> "Grading":
        """A Grading from a ``grade --json`` object (``to_dict()``, a line of ``batch --format jsonl``)."""
        cls._check(obj)
        return cls(json.loads(json.dumps(obj)))

    @classmethod
    def from_json(cls, text: str) -> "Grading":
        """A Grading from one ``grade --json`` line; to_json() gives the line back as it came."""
        obj = json.loads(text)
        cls._check(obj)
        line = text.rstrip("\r\n")
        return cls(json_text=line) if "\n" not in line else cls(obj)

    def __reduce__(self):
        return (_from_json_line, (self.to_json(),))

    def __repr__(self) -> str:
        if not self.ok:
            return f"<Grading {self.file!r}: error {self.error_code}: {self.error}>"
        overall = self.result.overall_grade if self.result is not None else None
        return f"<Grading {self.file!r}: system {self.grading_system_code}, overall grade {overall}>"


def _from_json_line(text: str) -> Grading:
    return Grading.from_json(text)


def _metrics(values: Optional[Sequence[Any]]) -> Optional[np.ndarray]:
    if values is None:
        return None
    return np.array([number(v) for v in values], dtype=np.float64)


def _from_core(core: Any) -> Grading:
    return Grading(json_text=core.json, core=core)


# ---- arguments ------------------------------------------------------------------------

_STAGES = {"load": 0, "trace": 1, "grade": 2}
_INT32 = (-(2**31), 2**31 - 1)


def _int(name: str, value: Any, low: int = _INT32[0], high: int = _INT32[1]) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name} must lie in {low}..{high}, not {value}")
    return value


def _options(mode: int, host_grades: Sequence[int], threads: int, stage: str, reference: bool,
             max_facets: int) -> Dict[str, Any]:
    if isinstance(host_grades, (str, bytes)) or not hasattr(host_grades, "__len__"):
        raise TypeError("host_grades takes two ints, (grade1, grade2)")
    if len(host_grades) != 2:
        raise ValueError(f"host_grades takes two ints, (grade1, grade2), not {len(host_grades)}")
    if not isinstance(stage, str):
        raise TypeError(f"stage must be a str, not {type(stage).__name__}")
    if stage not in _STAGES:
        raise ValueError(f"stage must be one of {', '.join(map(repr, _STAGES))}, not {stage!r}")
    if not isinstance(reference, bool):
        raise TypeError("reference must be a bool")
    return dict(
        mode=_int("mode", mode),
        host_grade1=_int("host_grades[0]", host_grades[0]),
        host_grade2=_int("host_grades[1]", host_grades[1]),
        threads=_int("threads", threads, 0, 4096),
        stage=_STAGES[stage],
        reference=reference,
        max_facets=_int("max_facets", max_facets, 0, 2**62),
        messages=_log_message,
    )


def _file_path(path: Any) -> Tuple[bytes, str]:
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"path must be a str, bytes or os.PathLike, not {type(path).__name__}")
    raw = os.fsencode(path)
    if b"\0" in raw:
        raise ValueError("path contains a NUL character")
    # The name in the JSON object; a name that is not valid UTF-8 gets U+FFFD.
    return raw, raw.decode("utf-8", "replace")


def _checked(g: Grading) -> Grading:
    if not g.ok:
        raise GradingError(g)
    return g


# ---- grading -----------------------------------------------------------------------------


def _input(format: str, units: str, size: float, merge_coplanar: bool, level: bool, refractive_index: float,
           index_from_design: bool) -> Dict[str, Any]:
    for name, value in (("format", format), ("units", units)):
        if not isinstance(value, str):
            raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    for name, value in (("merge_coplanar", merge_coplanar), ("level", level),
                        ("index_from_design", index_from_design)):
        if not isinstance(value, bool):
            raise TypeError(f"{name} must be a bool")
    for name, value in (("size", size), ("refractive_index", refractive_index)):
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return dict(format=format, units=units, size=float(size), merge_coplanar=merge_coplanar, level=level,
                refractive_index=float(refractive_index), index_from_design=index_from_design)


def _grade_file(path: PathLike, mode: int = 0, host_grades: Sequence[int] = (0, 0), threads: int = 0,
                stage: str = "grade", reference: bool = False, write_bitmap: bool = False,
                max_facets: int = DEFAULT_MAX_FACETS, format: str = "auto", units: str = "mm", size: float = 6.5,
                merge_coplanar: bool = False, level: bool = False, refractive_index: float = 0.0,
                index_from_design: bool = False) -> Grading:
    raw, name = _file_path(path)
    if not isinstance(write_bitmap, bool):
        raise TypeError("write_bitmap must be a bool")
    options = _options(mode, host_grades, threads, stage, reference, max_facets)
    options.update(_input(format, units, size, merge_coplanar, level, refractive_index, index_from_design))
    return _from_core(_core.grade_file(raw, name, write_bitmap=write_bitmap, **options))


def grade_file(path: PathLike, *, mode: int = 0, host_grades: Sequence[int] = (0, 0), threads: int = 0,
               stage: str = "grade", reference: bool = False, write_bitmap: bool = False,
               max_facets: int = DEFAULT_MAX_FACETS, format: str = "auto", units: str = "mm", size: float = 6.5,
               merge_coplanar: bool = False, level: bool = False, refractive_index: float = 0.0,
               index_from_design: bool = False) -> Grading:
    """Grades a stone file as ``facetgrade grade FILE`` does.

    Any mesh format is read (binary or ASCII STL, OBJ, PLY, the text mesh,
    a GemCad .asc design), told apart by content; the stone checks run and
    their warnings, after the reader's, are in ``warnings``.  The result
    equals ``grade --json`` with the same options, key for key.

    mode: 2 forces grading system 300; any other value lets the recognised
        shape decide (round 100, straight-sided first kind 200, other 300).
    host_grades: two grades of your own, folded into the summary grades.
    threads: tracing threads for this stone, 0 = one per core.  Every
        setting gives the same results to the last bit.
    stage: "load" (read, prepare and measure), "trace" (and trace every
        view) or "grade" (the whole grading).
    reference: the straightforward facet search on one thread.
    write_bitmap: write the face-up view as a BMP beside the file.
    max_facets: a mesh with more facets fails to load (0: no limit).
    format: "auto" (by content), "stl", "ascii-stl", "obj", "ply",
        "text-mesh" or "gemcad" (``--format``).
    units: the unit of STL, OBJ and PLY coordinates: "mm", "cm", "m", "in"
        or "um" (``--units``; the text mesh is always in micrometres).
    size: a GemCad design's girdle width, mm (``--size``).
    merge_coplanar: merge coplanar triangles into whole facets first.
    level: turn the mesh so that its table is level first.
    refractive_index: the stone's index for the trace (0: diamond's).
    index_from_design: trace with the index of the design's "I" line.

    Raises GradingError when the stone cannot be loaded, traced or graded;
    TypeError and ValueError for bad arguments.  The interpreter's lock is
    released while the stone is graded, so threads grade stones side by
    side.  The library's messages go to the logger "facetgrade".
    """
    return _checked(_grade_file(path, mode, host_grades, threads, stage, reference, write_bitmap, max_facets,
                                format, units, size, merge_coplanar, level, refractive_index, index_from_design))


_TEXT_MESH_UNITS = ("um", "µm", "micrometres", "micrometers")
_STL_UNITS = ("mm", "millimetres", "millimeters")


def _triangles(vertices: Any, faces: Any) -> np.ndarray:
    v = np.asarray(vertices)
    if v.dtype.kind not in "fiu":
        raise TypeError(f"vertices must hold real numbers, not {v.dtype}")
    v = v.astype(np.float64, copy=False)
    if faces is None:
        if v.ndim != 3 or v.shape[1:] != (3, 3):
            raise ValueError(f"without faces, vertices must be triangles of shape (m, 3, 3), not {v.shape}")
        return np.ascontiguousarray(v)
    if v.ndim != 2 or v.shape[1] != 3:
        raise ValueError(f"with faces, vertices must have the shape (n, 3), not {v.shape}")
    f = np.asarray(faces)
    if f.dtype.kind not in "iu":
        raise TypeError(f"faces must hold integer vertex indices, not {f.dtype}")
    if f.ndim != 2 or f.shape[1] != 3:
        raise ValueError(f"faces must have the shape (m, 3), not {f.shape}")
    if f.size and (f.min() < 0 or f.max() >= len(v)):
        bad = int(f.min()) if f.min() < 0 else int(f.max())
        raise ValueError(f"faces refer to vertex {bad}, outside 0..{len(v) - 1}")
    return np.ascontiguousarray(v[f])


def _grade_mesh(vertices: Any, faces: Any = None, normals: Any = None, units: str = "mm", mode: int = 0,
                host_grades: Sequence[int] = (0, 0), threads: int = 0, stage: str = "grade",
                reference: bool = False, max_facets: int = DEFAULT_MAX_FACETS, name: str = "mesh") -> Grading:
    triangles = _triangles(vertices, faces)
    if normals is not None:
        n = np.asarray(normals)
        if n.dtype.kind not in "fiu":
            raise TypeError(f"normals must hold real numbers, not {n.dtype}")
        if n.shape != (len(triangles), 3):
            raise ValueError(f"normals must have the shape ({len(triangles)}, 3), not {n.shape}")
        normals = np.ascontiguousarray(n, dtype=np.float64)
    if not isinstance(units, str):
        raise TypeError("units must be a str")
    if units in _STL_UNITS:
        as_text_mesh = False
    elif units in _TEXT_MESH_UNITS:
        as_text_mesh = True
    else:
        raise ValueError(f"units must be 'mm' (prepared as a binary STL) or 'um' (as a text mesh), not {units!r}")
    if not isinstance(name, str):
        raise TypeError("name must be a str")
    options = _options(mode, host_grades, threads, stage, reference, max_facets)
    return _from_core(_core.grade_mesh(triangles, normals, as_text_mesh, name, **options))


def grade_mesh(vertices: Any, faces: Any = None, *, normals: Any = None, units: str = "mm", mode: int = 0,
               host_grades: Sequence[int] = (0, 0), threads: int = 0, stage: str = "grade",
               reference: bool = False, max_facets: int = DEFAULT_MAX_FACETS, name: str = "mesh") -> Grading:
    """Grades a mesh held in memory.

    vertices: an array (n, 3) of points with faces (m, 3) of vertex indices,
        or an array (m, 3, 3) of triangles (corners A, B, C) without faces.
    normals: (m, 3), the facet normals as an STL file stores them; they
        decide only whether the stone is turned table up first.  By default
        each is computed from its triangle's corners.
    units: "mm" prepares the mesh as the binary STL reader does (the result
        equals the same triangles written to an STL file and graded from
        it); "um" prepares it as a text mesh (micrometres).
    name: the stone's name in the JSON object (its "file").

    The other arguments and the errors are those of grade_file.
    """
    return _checked(_grade_mesh(vertices, faces, normals, units, mode, host_grades, threads, stage, reference,
                                max_facets, name))
