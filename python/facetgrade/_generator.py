"""Parametric cut stones: meshes that grade_mesh takes."""

from __future__ import annotations

from typing import Any, Dict, List

import numpy as np

from . import _core


def shape_names() -> List[str]:
    """The shapes that generate() builds: round, oval, princess, emerald, asscher, radiant,
    cushion, marquise, pear, heart and trillion."""
    return list(_core.shape_names())


def shape_defaults(shape: str) -> Dict[str, Any]:
    """The parameters of a shape's default stone, by the names generate() takes."""
    if not isinstance(shape, str):
        raise TypeError(f"shape must be a str, not {type(shape).__name__}")
    return dict(_core.shape_defaults(shape))


def generate(shape: str, *, normals: bool = False, **params: Any) -> Any:
    """The triangles of a generated stone, an array (m, 3, 3) in millimetres, for grade_mesh.

    The table faces +z, the girdle lies around z = 0, the length runs along
    x.  Parameters not given take the shape's defaults (shape_defaults());
    they are those of ``facetgrade generate``: size (mm, the girdle width
    across its flats), ratio (length / width), table, girdle, star,
    lower_half, culet, corner (percentages), crown, pavilion,
    crown_step_drop, pavilion_step_drop (degrees), segments, crown_steps,
    pavilion_steps, subdivide (counts), curve (the trillion's bulging
    sides, a percentage), and the placement: upside_down,
    tilt, rotation (degrees) and offset (x, y, z in mm).

    With normals=True the result is (triangles, normals), the second (m, 3)
    the outward normal of each triangle's facet plane.

    Raises ValueError for an unknown shape or parameters that give no stone,
    TypeError for an unknown parameter.
    """
    if not isinstance(shape, str):
        raise TypeError(f"shape must be a str, not {type(shape).__name__}")
    for key, value in params.items():
        if key in ("upside_down",):
            if not isinstance(value, (bool, np.bool_)):
                raise TypeError(f"{key} must be a bool")
        elif key == "offset":
            if len(np.asarray(value).reshape(-1)) != 3:
                raise ValueError("offset takes three numbers, x y z in mm")
        elif isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"{key} must be a number, not {type(value).__name__}")
    triangles, facet_normals = _core.generate(shape, params)
    return (triangles, facet_normals) if normals else triangles
