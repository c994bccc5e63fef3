"""centroide.dask on a cluster of local worker processes (loopback only): per-group medians the
single machine's bit for bit, one median over every partition whose proved bracket holds and
meets the engine's, and the same result when a worker is killed during the run."""
import os
import signal
import time

import pytest

np = pytest.importorskip("numpy")
pd = pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

import centroide  # noqa: E402
import centroide.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0", silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def frame():
    random = np.random.default_rng(17)
    n = 60_000
    return pd.DataFrame({
        "x": random.normal(0, 1000, n), "y": random.normal(5e5, 300, n), "z": random.uniform(0, 50, n),
        "w": random.integers(0, 6, n).astype(float),
        "g": random.choice([f"d{k}" for k in range(12)], n),
    })


def test_median_by_group_is_the_single_machines(client, frame):
    ddf = dd.from_pandas(frame, npartitions=7)
    found = centroide.dask.median_by_group(ddf, x="x", y="y", weight="w", group="g").compute()
    alone = centroide.median_by_group(frame, x="x", y="y", weight="w", group="g")
    found = found.sort_values("group").reset_index(drop=True)
    alone = alone.sort_values("group").reset_index(drop=True)
    assert len(found) == 12
    pd.testing.assert_frame_equal(found, alone, check_exact=True)


@pytest.mark.parametrize("weighted, spatial, heavy", [(False, False, False), (True, False, False), (True, True, False),
                                                      (True, False, True)])
def test_median_holds_and_meets_the_engines(client, frame, weighted, spatial, heavy):
    if heavy:  # a point of more than half the weight: the minimiser is that point
        frame = frame.copy()
        frame.loc[4321, "w"] = 1e6
    ddf = dd.from_pandas(frame, npartitions=6)
    w, z = ("w" if weighted else None), ("z" if spatial else None)
    found = centroide.dask.median(ddf, x="x", y="y", z=z, weight=w)
    engine = centroide.median(frame.x.to_numpy(), frame.y.to_numpy(), None if z is None else frame.z.to_numpy(),
                              None if w is None else frame.w.to_numpy())
    # Both brackets hold the least sum: they meet; the distributed one is narrow.
    assert found.lower <= found.upper and max(found.lower, engine.lower) <= min(found.upper, engine.upper)
    assert found.upper - found.lower <= 1e-10 * found.upper
    # Both regions hold the minimiser: the points are within the two radii.
    gap = np.hypot.reduce(np.subtract(found.point, engine.point))
    assert gap <= found.radius + engine.radius
    assert np.isfinite(found.radius) and found.radius < 1e-3
    if heavy:
        assert found.point == engine.point == (frame.x[4321], frame.y[4321]) and found.radius == 0


def _sum_at(point, x, y, w):
    """The weighted sum of distances from `point`, to 50 digits (the points' own are exact)."""
    from decimal import Decimal, localcontext

    with localcontext() as c:
        c.prec = 50
        px, py = Decimal(point[0]), Decimal(point[1])
        return sum(Decimal(c) * ((Decimal(a) - px) ** 2 + (Decimal(b) - py) ** 2).sqrt() for a, b, c in zip(x, y, w))


_RANDOM = np.random.default_rng(23)
_UNITS = _RANDOM.integers(-50, 50, (2, 60)).astype(float)


@pytest.mark.parametrize("name, x, y, w, parts", [
    ("subnormal", _UNITS[0] * 5e-324, _UNITS[1] * 5e-324, np.ones(60), 3),
    ("huge", _UNITS[0] * 1e300, _UNITS[1] * 1e300, np.ones(60), 4),
    ("coincident at the start", np.array([-1.0, 1, 0, 0, 0]), np.array([0.0, 0, -1, 1, 0]), np.ones(5), 5),
    ("one line, even", np.arange(10.0), 3 * np.arange(10.0) + 1, np.ones(10), 3),
    ("one line, weighted", np.arange(9.0) * 0.1, np.arange(9.0) * 0.3, _RANDOM.uniform(0.1, 3, 9), 2),
    ("duplicates and zero weights", np.repeat(_UNITS[0, :12], 5), np.repeat(_UNITS[1, :12], 5),
     _RANDOM.choice([0.0, 1.0, 2.5], 60), 7),
    ("a point a partition", _UNITS[0, :6], _UNITS[1, :6], np.ones(6), 6),
])
def test_the_bracket_holds_on_awkward_sets(client, name, x, y, w, parts):
    found = centroide.dask.median(dd.from_pandas(pd.DataFrame({"x": x, "y": y, "w": w}), npartitions=parts, sort=False),
                                  weight="w")
    engine = centroide.median(x, y, weights=w)
    # The upper end bounds the sum at the point given; the lower end the sum at the engine's.
    from decimal import Decimal

    assert found.lower <= found.upper and Decimal(found.upper) >= _sum_at(found.point, x, y, w)
    assert Decimal(found.lower) <= _sum_at(engine.point, x, y, w)
    assert max(found.lower, engine.lower) <= min(found.upper, engine.upper)
    assert np.hypot(*np.subtract(found.point, engine.point)) <= found.radius + engine.radius + (
        0 if engine.segment is None else np.hypot(*np.subtract(*engine.segment)))


def test_refusals_come_back_from_the_workers(client, frame):
    bad = frame.copy()
    bad.loc[100, "y"] = np.nan
    with pytest.raises(centroide.Error, match="^y\\[100\\]: il valore nan non è un numero$"):
        centroide.dask.median(dd.from_pandas(bad, npartitions=1))
    with pytest.raises(centroide.Error, match="^tutti i pesi sono zero$"):
        centroide.dask.median(dd.from_pandas(frame.assign(w=0.0), npartitions=3), weight="w")
    # A sum beyond double: the engine's failure, not a bracket with an infinite end.
    heavy = frame.head(50).assign(w=1.7e308)
    with pytest.raises(centroide.Error) as alone:
        centroide.median(heavy.x.to_numpy(), heavy.y.to_numpy(), weights=heavy.w.to_numpy())
    with pytest.raises(centroide.Error) as distributed_:
        centroide.dask.median(dd.from_pandas(heavy, npartitions=2), weight="w")
    assert str(distributed_.value) == str(alone.value) and distributed_.value.number == alone.value.number == 6


class _KillAtTheNextPass(distributed.WorkerPlugin):
    """Once armed, the worker kills its own process as it starts a partition's sums: a step's map
    loses a worker while it runs, at a moment the test chooses, however loaded the machine."""

    name = "kill-at-the-next-pass"

    def setup(self, worker):
        self.armed = False

    def transition(self, key, start, finish, **kwargs):
        if self.armed and finish == "executing" and str(key).startswith("_partial-"):
            os.kill(os.getpid(), signal.SIGKILL)


def _arm(dask_worker):
    dask_worker.plugins[_KillAtTheNextPass.name].armed = True


def test_a_worker_killed_during_the_run_changes_nothing(client, frame):
    ddf = dd.from_pandas(frame, npartitions=9)
    before = centroide.dask.median(ddf, x="x", y="y", weight="w")
    client.register_worker_plugin(_KillAtTheNextPass())
    pids = client.run(os.getpid)  # worker address: its process
    killed = {}

    def kill_one(steps, site):
        # After two steps the worker holding the most of the run's partitions (kept in its memory
        # for the run) is armed: it dies as it starts the third step's sums, and Dask must
        # recompute its partitions from the frame on the workers left and run the step again.
        if steps == 2 and not killed:
            holding = {address: len(keys) for address, keys in client.has_what().items()}
            victim = max(holding, key=holding.get)
            assert holding[victim] > 0
            client.run(_arm, workers=[victim])
            killed.update(address=victim, pid=pids[victim])

    after = centroide.dask.median(ddf, x="x", y="y", weight="w", on_step=kill_one)
    assert killed and after == before and after.iterations > 2
    # Its nanny starts another in its place, once it has reaped it: then the process is gone.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        now = client.run(os.getpid)
        if len(now) == 3 and killed["pid"] not in now.values():
            break
        time.sleep(0.1)
    assert len(now) == 3 and killed["pid"] not in now.values()
    with pytest.raises(ProcessLookupError):
        os.kill(killed["pid"], 0)
