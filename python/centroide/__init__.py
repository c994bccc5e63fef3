"""centroide: the geometric median (the point of least weighted sum of distances) with a proved
bracket of the least sum, and the report's results per group, computed by the same engine as
`centroide --report`.

    median(x, y, z=None, weights=None)  -> Optimum
    median_by_group(frame, x=..., y=..., weight=None, group=..., z=None, step=None) -> DataFrame
"""

from dataclasses import dataclass
from typing import Optional, Tuple

from ._centroide import Error, analyse as _analyse, median as _median

__all__ = ["Error", "Optimum", "median", "median_by_group"]


@dataclass(frozen=True)
class Optimum:
    """The minimiser's point and what is proved of it: lower <= the least sum <= upper (upper
    bounding the sum at `point`), every minimiser within `radius` of `point`; where the points lie
    on one line with equal weights on either side, `segment` = (from, to), every point of which is
    a minimiser."""

    point: Tuple[float, ...]
    lower: float
    upper: float
    radius: float
    segment: Optional[Tuple[Tuple[float, ...], Tuple[float, ...]]]
    iterations: int

    @property
    def bracket(self) -> Tuple[float, float]:
        return (self.lower, self.upper)


def _numbers(values):
    """pandas' nullable columns (Float64, Int64, boolean) as float64 with NaN where a value is
    missing, so that the readers' check names the point; anything else as it is, so that NumPy
    float64 is read in place."""
    dtype = getattr(values, "dtype", None)
    if dtype is not None and type(dtype).__module__.startswith("pandas") and getattr(dtype, "kind", "O") in "fiub":
        import numpy as np

        return values.to_numpy(dtype=np.float64, na_value=np.nan)
    return values


def _column(series):
    """A frame's column as the module reads it: a NumPy array, float64 where it was nullable."""
    values = _numbers(series)
    return values if values is not series else series.to_numpy()


def median(x, y, z=None, weights=None, threads=1, geographic=False) -> Optimum:
    """The weighted geometric median of the points over X and Y (and Z where given); with
    geographic=True, x and y are longitude and latitude on WGS84 and the median is geodesic (its
    sums and radius in metres). Contiguous float64 arrays are read in place; others (integers,
    strided views) are converted first. Raises centroide.Error (a ValueError) with the report's
    message."""
    x, y, z, weights = (_numbers(v) for v in (x, y, z, weights))
    return Optimum(**_median(x, y, z, weights, threads, geographic))


# The report's columns in its order, less the file's name and lines (no file here).
_COLUMNS = ["kind", "step", "points", "centroid_x", "centroid_y", "centroid_z", "min_x", "min_y", "min_z", "max_x", "max_y",
            "max_z", "equidistant_x", "equidistant_y", "min_dist", "min_dist_exact_lower", "min_dist_exact_upper", "cut_short",
            "optimum_x", "optimum_y", "optimum_lower", "optimum_upper", "optimum_radius", "grid_distance", "grid_excess", "ties",
            "group", "total_weight", "distances", "centroid_depth_m", "geodesic_longitude", "geodesic_latitude",
            "geodesic_lower_m", "geodesic_upper_m", "geodesic_radius_m", "geodesic_segment", "geodesic_wide_bracket",
            "error_line", "error_number", "message"]
_SPACE = ["optimum_space_x", "optimum_space_y", "optimum_space_z", "optimum_space_lower", "optimum_space_upper",
          "optimum_space_radius"]
_COUNTS = ["points", "cut_short", "ties", "geodesic_segment", "geodesic_wide_bracket", "error_line", "error_number"]


def median_by_group(frame, x="x", y="y", weight=None, group=None, z=None, step=None, threads=1, geographic=False):
    """The report's row for each group of a pandas DataFrame's points (one group without
    `group`), the groups in the order they first appear, with the report's columns (and, for a
    spatial set, the optimum over X, Y and Z in optimum_space_*). A failing group has its
    `message`; a refused input raises centroide.Error. With geographic=True the group is analysed
    on the Earth: its centroid_depth_m and geodesic_* columns filled, optimum_* empty, as the
    report's."""
    import numpy as np
    import pandas as pd

    codes, uniques = (None, None)
    if group is not None:
        codes, uniques = pd.factorize(frame[group], sort=False, use_na_sentinel=False)
        codes = codes.astype(np.int64, copy=False)

    def values(name):
        return None if name is None else _column(frame[name])

    found = _analyse(values(x), values(y), values(z), values(weight), codes, step, threads, geographic)
    rows = len(found["group"])
    out = {"kind": ["TRI" if found["dimensions"] == 3 else "BI"] * rows}
    for name in _COLUMNS[1:]:
        if name == "group":
            out[name] = list(uniques.take(np.asarray(found["group"], dtype=np.int64))) if group is not None else [None] * rows
        elif name == "message":
            out[name] = found["message"]
        elif name in _COUNTS:
            counts = found[name]
            missing = np.isnan(counts)
            out[name] = pd.arrays.IntegerArray(np.where(missing, 0, counts).astype(np.int64), missing)
        else:
            out[name] = found[name]
    if found["dimensions"] == 3:
        for name in _SPACE:
            out[name] = found[name]
    return pd.DataFrame(out)
