"""centroide on NumPy arrays and pandas frames: the command's bits on the same points, the
readers' refusals as centroide.Error, arrays of every layout."""
import math
import re

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")

import centroide  # noqa: E402
from conftest import report_of  # noqa: E402


def bits(value):
    return np.float64(value).tobytes()


def same(value, reported):
    assert reported is not None and bits(value) == bits(reported), (value, reported)


@pytest.fixture
def points():
    random = np.random.default_rng(31)
    return random.uniform(-50, 50, 400), random.uniform(1e5, 1e5 + 30, 400), random.uniform(0.5, 4, 400)


@pytest.mark.parametrize("weighted", [False, True])
def test_median_is_the_commands_optimum(points, weighted):
    x, y, w = points
    found = centroide.median(x, y, weights=w if weighted else None)
    reported = report_of(x, y, weights=w if weighted else None)[0]["optimum"]
    same(found.point[0], reported["x"])
    same(found.point[1], reported["y"])
    same(found.lower, reported["lower"])
    same(found.upper, reported["upper"])
    same(found.radius, reported["radius"])
    assert found.bracket == (found.lower, found.upper) and found.lower < found.upper
    assert found.segment is None


def test_median_in_space_and_on_a_segment():
    random = np.random.default_rng(5)
    x, y, z = random.normal(size=(3, 100))
    found = centroide.median(x, y, z)
    reported = report_of(x, y, z=z)[0]["optimumInSpace"]
    for k, axis in enumerate("xyz"):
        same(found.point[k], reported[axis])
    same(found.upper, reported["upper"])
    # On one line with equal weights on either side: every point between the middle two.
    line = centroide.median(np.array([0.0, 1, 2, 3]), np.array([0.0, 2, 4, 6]))
    assert line.segment == ((1.0, 2.0), (2.0, 4.0))
    assert line.point == (1.5, 3.0)


def test_median_by_group_gives_the_reports_columns():
    random = np.random.default_rng(8)
    n = 600
    frame = pd.DataFrame({
        "est": random.uniform(0, 10, n), "nord": random.uniform(0, 10, n),
        "peso": random.integers(0, 5, n).astype(float),
        "deposito": random.choice(["Milano", "Torino", "Genova"], n),
    })
    frame.loc[frame.deposito == "Genova", "peso"] = 0  # a group of zero weights only: its row fails
    found = centroide.median_by_group(frame, x="est", y="nord", weight="peso", group="deposito", step=0.1)
    reported = report_of(frame.est, frame.nord, weights=frame.peso, groups=frame.deposito, step=0.1)
    assert list(found.group) == [r["group"] for r in reported] == list(pd.unique(frame.deposito))
    for row, r in zip(found.itertuples(), reported):
        if "failure" in r:
            assert row.message == r["failure"]["message"] == "tutti i pesi del gruppo sono zero"
            assert math.isnan(row.optimum_x)
            continue
        assert row.message is None and row.kind == "BI" and row.points == r["points"]
        assert row.distances == r["distances"] == "planar"
        for column, key in [("centroid_x", ("centroid", "x")), ("min_y", ("minimum", "y")), ("max_x", ("maximum", "x")),
                            ("optimum_x", ("optimum", "x")), ("optimum_y", ("optimum", "y")),
                            ("optimum_lower", ("optimum", "lower")), ("optimum_upper", ("optimum", "upper")),
                            ("optimum_radius", ("optimum", "radius")), ("grid_distance", ("optimum", "gridDistance")),
                            ("min_dist_exact_lower", ("minDistExact", "lower")), ("total_weight", ("totalWeight",))]:
            value = r
            for k in key:
                value = value[k]
            same(getattr(row, column), value)
        assert np.float32(row.equidistant_x) == np.float32(r["equidistant"]["x"])
        assert np.float32(row.min_dist) == np.float32(r["minDist"])
        assert row.ties == r["ties"]["count"] and row.step == np.float32(0.1)


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("column, value, message", [
    ("x", NAN, "x[2]: il valore nan non è un numero"),
    ("y", INF, "y[2]: il valore inf non è un numero"),
    ("x", -INF, "x[2]: il valore -inf non è un numero"),
    ("weights", NAN, "peso[2]: il valore nan non è un numero"),
    ("weights", -1.0, "peso[2]: il valore -1 è un peso negativo"),
])
def test_values_the_readers_refuse(column, value, message):
    given = {"x": np.arange(5.0), "y": np.arange(5.0) ** 2, "weights": np.ones(5)}
    given[column][2] = value
    with pytest.raises(centroide.Error, match=f"^{re.escape(message)}$") as raised:
        centroide.median(**given)
    assert isinstance(raised.value, ValueError) and raised.value.number == 0


@pytest.mark.parametrize("x, y, weights, message", [
    ([], [], None, "nessun punto"),
    ([1.0, 2.0, 3.0], [1.0, 2.0], None, "le colonne hanno lunghezze diverse: x 3, y 2"),
    ([1.0, 2.0], [1.0, 2.0], [1.0, 2.0, 3.0], "le colonne hanno lunghezze diverse: x 2, y 2, peso 3"),
    ([1.0, 2.0], [1.0, 2.0], [0.0, 0.0], "tutti i pesi sono zero"),
])
def test_empty_and_mismatched_input(x, y, weights, message):
    with pytest.raises(centroide.Error, match=f"^{re.escape(message)}$"):
        centroide.median(np.array(x, dtype=float), np.array(y, dtype=float), weights=None if weights is None else np.array(weights))
    frame = pd.DataFrame({"x": x, "y": x}) if len(x) == 0 else None
    if frame is not None:
        with pytest.raises(centroide.Error, match="^nessun punto$"):
            centroide.median_by_group(frame)


def test_arrays_of_any_layout_and_type(points):
    x, y, _ = points
    wide = np.stack([x, y], axis=1)  # the columns of a 2-D array are strided views
    strided = centroide.median(wide[:, 0], wide[:, 1])
    assert not centroide._centroide._reads_in_place(wide[:, 0])
    assert centroide._centroide._reads_in_place(x)
    plain = centroide.median(x, y)
    assert bits(strided.upper) == bits(plain.upper) and strided.point == plain.point
    ints = np.arange(-20, 20, dtype=np.int64), (np.arange(40, dtype=np.int32) * 7) % 13
    assert not centroide._centroide._reads_in_place(ints[0])
    as_ints = centroide.median(*ints)
    as_floats = centroide.median(ints[0].astype(float), ints[1].astype(float))
    assert as_ints == as_floats
    same(as_ints.upper, report_of(*ints)[0]["optimum"]["upper"])
    with pytest.raises(centroide.Error, match="un vettore di una dimensione"):
        centroide.median(wide, y)
    with pytest.raises(centroide.Error, match="non è un vettore di numeri"):
        centroide.median(np.array(["a", "b"]), np.array([1.0, 2.0]))


def test_an_engine_failure_is_the_reports():
    x, y = np.array([1e308, -1e308, 0.0, 1.0]), np.array([0.0, 0.0, 1e308, 2.0])
    failure = report_of(x, y)[0]["failure"]
    with pytest.raises(centroide.Error) as raised:
        centroide.median(x, y)
    assert str(raised.value) == failure["message"] and raised.value.number == failure["errorNumber"] == 6
    row = centroide.median_by_group(pd.DataFrame({"x": x, "y": y})).iloc[0]
    assert row.message == failure["message"] and row.error_number == 6 and pd.isna(row.error_line)


def test_on_the_earth():
    random = np.random.default_rng(4)
    lon, lat = random.uniform(7, 12, 200), random.uniform(44, 46, 200)
    found = centroide.median(lon, lat, geographic=True)
    assert found.lower <= found.upper <= found.lower * (1 + 1e-9) and found.lower > 200 * 1e4  # metres
    row = centroide.median_by_group(pd.DataFrame({"x": lon, "y": lat}), geographic=True).iloc[0]
    reported = report_of(lon, lat, geographic=True)[0]
    assert row.distances == reported["distances"] == "geodesic WGS84" and math.isnan(row.optimum_x)
    for column, key in [("geodesic_longitude", "longitude"), ("geodesic_latitude", "latitude"),
                        ("geodesic_lower_m", "lowerMetres"), ("geodesic_upper_m", "upperMetres"),
                        ("geodesic_radius_m", "radiusMetres")]:
        same(getattr(row, column), reported["geodesicOptimum"][key])
    same(row.centroid_depth_m, reported["centroid"]["depthMetres"])
    assert (row.geodesic_longitude, row.geodesic_latitude) == found.point and row.geodesic_upper_m == found.upper
    with pytest.raises(centroide.Error, match="^y\\[0\\]: la latitudine 95 è fuori dall'intervallo da -90 a 90$"):
        centroide.median(np.array([9.0]), np.array([95.0]), geographic=True)


def test_nullable_columns_are_numbers_and_a_missing_value_is_named():
    x, y = np.arange(6.0), np.arange(6.0) ** 2
    plain = centroide.median(x, y)
    assert centroide.median(pd.array(x, dtype="Float64"), pd.Series(y.astype(int), dtype="Int64")) == plain
    frame = pd.DataFrame({"x": pd.array(x, dtype="Float64"), "y": y})
    assert centroide.median_by_group(frame).optimum_upper[0] == plain.upper
    frame.loc[3, "x"] = pd.NA
    for call in (lambda: centroide.median(frame.x, frame.y), lambda: centroide.median_by_group(frame)):
        with pytest.raises(centroide.Error, match=r"^x\[3\]: il valore nan non è un numero$"):
            call()


def test_contiguous_float64_is_read_without_a_copy():
    # A copy of a column would be a NumPy array of its size, which tracemalloc sees; a pass over
    # the columns in place allocates nothing of that size.
    import tracemalloc

    random = np.random.default_rng(9)
    x, y = random.normal(size=(2, 1 << 18))
    size = x.nbytes
    for columns, copied in [((x, y), False), ((np.stack([x, y], axis=1)[:, 0], y), True), ((x.astype(np.float32), y), True)]:
        tracemalloc.start()
        try:
            centroide.median(*columns)
            _, peak = tracemalloc.get_traced_memory()
        finally:
            tracemalloc.stop()
        assert (peak >= size) == copied, (columns[0].dtype, peak, size)


@pytest.mark.parametrize("groups, expected", [
    (pd.Categorical(["b", "a", "b", None, "a", "b"], categories=["z", "a", "b"]), ["b", "a", None]),
    (np.array(["b", "a", "b", None, "a", "b"], dtype=object), ["b", "a", None]),
    (np.array([2.0, 1.0, 2.0, np.nan, 1.0, 2.0]), [2.0, 1.0, None]),
    # A number by its value, a text by its characters, never the two as one (as GeoJSON groups).
    (np.array([2, 1.0, 2.0, "1", 1, 2], dtype=object), [2, 1.0, "1"]),
])
def test_groups_of_any_column_in_the_order_they_appear(groups, expected):
    # The rows of each group: [0, 2, 5], [1, 4] and [3] in every case.
    members = [[0, 2, 5], [1, 4], [3]]
    x, y = np.arange(6.0), np.arange(6.0) ** 2
    frame = pd.DataFrame({"x": x, "y": y, "g": groups}, index=[50, 7, 3, 99, 0, 1])  # not 0..n-1
    found = centroide.median_by_group(frame, group="g")
    got = [None if pd.isna(g) else g for g in found.group]
    assert got == expected and [type(g) for g in got] == [type(g) for g in expected]
    for rows, row in zip(members, found.itertuples()):
        assert row.points == len(rows) and row.optimum_upper == centroide.median(x[rows], y[rows]).upper
