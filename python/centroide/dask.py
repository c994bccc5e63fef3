"""centroide on a Dask cluster.

    median_by_group(ddf, x=..., y=..., weight=None, group=..., z=None, step=None) -> dask DataFrame
    median(ddf, x=..., y=..., z=None, weight=None) -> centroide.Optimum

median_by_group shuffles the rows so that each group is whole in one partition, then gives each
group the report's row, as centroide.median_by_group does on one machine (the same bits: a
shuffle keeps the order of a group's rows). median finds one median over every partition by an
iteration: each step is one map over the partitions, each giving its sums at one position (the
engine's pass, with the bounds of its rounding), and one reduce, which joins them in partition
order and proves the bracket of the least sum from them. A partition lost with its worker is
recomputed by Dask, and gives the same sums: the result is the same.
"""

import dask
import numpy as np

from . import _COLUMNS, _SPACE, Error, Optimum, _column
from . import _centroide
from . import median_by_group as _median_by_group

__all__ = ["median", "median_by_group"]

# Where the iteration stops, as the engine's: a bracket this narrow of the least sum, and a
# radius of the site's wanted radius (or no trial that improves).
_WANTED_WIDTH = 1e-12


def _meta(ddf, group, z):
    import pandas as pd

    columns = {}
    for name in _COLUMNS + (_SPACE if z is not None else []):
        if name in ("kind", "message", "distances"):
            columns[name] = pd.Series([], dtype=object)
        elif name == "group":
            columns[name] = pd.Series([], dtype=ddf[group].dtype)
        elif name in ("points", "cut_short", "ties", "geodesic_segment", "geodesic_wide_bracket", "error_line", "error_number"):
            columns[name] = pd.Series([], dtype="Int64")
        else:
            columns[name] = pd.Series([], dtype=np.float64)
    return pd.DataFrame(columns)


def median_by_group(ddf, x="x", y="y", weight=None, group=None, z=None, step=None, threads=1, geographic=False):
    """The report's row for each group of a Dask DataFrame's points, as a Dask DataFrame (one
    partition's groups after another's; sort by `group` for the order of first appearance)."""
    if group is None:
        raise Error("median_by_group vuole la colonna dei gruppi (group=...)")
    meta = _meta(ddf, group, z)

    def groups_of(frame):
        if len(frame) == 0:
            return meta
        return _median_by_group(frame, x=x, y=y, weight=weight, group=group, z=z, step=step, threads=threads,
                                geographic=geographic)

    return ddf.shuffle(on=group).map_partitions(groups_of, meta=meta)


def _columns(frame, x, y, z, weight):
    def column(name):
        return None if name is None else _column(frame[name])

    return column(x), column(y), column(z), column(weight)


def _extent(frame, x, y, z, weight):
    return _centroide._extent(*_columns(frame, x, y, z, weight))


def _partial(frame, at, scale, x, y, z, weight):
    return _centroide._partial_sums(*_columns(frame, x, y, z, weight), at, scale)


def median(ddf, x="x", y="y", z=None, weight=None, max_steps=100, on_step=None):
    """One weighted geometric median of every partition's points, over X and Y (and Z where
    given), with its proved bracket and radius. The needed columns are kept in the workers'
    memory for the run. `on_step(steps, site)` is called after each step (its sums' reduce)."""
    wanted = [c for c in (x, y, z, weight) if c is not None]
    # Only the columns the sums read, held where they are (a frame of those alone as it is).
    held = (ddf if list(ddf.columns) == wanted else ddf[wanted]).persist()
    parts = held.to_delayed()
    dimensions = 3 if z is not None else 2
    try:
        extents = dask.compute(*[dask.delayed(_extent)(p, x, y, z, weight) for p in parts])
        scale, start = _centroide._scale(np.stack(extents), dimensions)
        steps = 0

        def site_at(at):
            nonlocal steps
            sums = dask.compute(*[dask.delayed(_partial)(p, at, scale, x, y, z, weight) for p in parts])
            site = _centroide._site(np.stack(sums), at, scale)
            steps += 1
            if on_step is not None:
                on_step(steps, site)
            return site

        best = site_at(start)
        lower = best["lower"]
        while steps < max_steps:
            narrow = best["high_sum"] - max(lower, best["lower"]) <= _WANTED_WIDTH * best["high_sum"]
            if best["pull"] == 0 or (narrow and best["radius"] <= best["wanted_radius"]):
                break
            target, moved = best["next"], False
            # A minimiser at a data point is not reached by steps towards it: the point nearer
            # than the step is tried itself first.
            step = sum((t - a) ** 2 for t, a in zip(target, best["at"]))
            if best["nearest_square"] <= step and best["nearest"] != best["at"]:
                trial = site_at(best["nearest"])
                lower = max(lower, trial["lower"])
                if trial["high_sum"] < best["low_sum"] or (trial["high_sum"] <= best["high_sum"] and trial["pull"] < best["pull"]):
                    best = trial
                    continue
            # A line search: the step halved until the sum falls, each trial one map and reduce.
            while steps < max_steps and target != best["at"]:
                trial = site_at(target)
                lower = max(lower, trial["lower"])
                if trial["high_sum"] < best["low_sum"] or (trial["high_sum"] <= best["high_sum"] and trial["pull"] < best["pull"]):
                    best, moved = trial, True
                    break
                target = [0.5 * a + 0.5 * t for a, t in zip(best["at"], target)]
            if not moved:
                break
        return Optimum(**_centroide._optimum(best, lower, scale, steps))
    finally:
        del held, parts
