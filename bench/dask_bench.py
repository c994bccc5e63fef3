"""The median over many points: one process of the library beside centroide.dask.median on a
local cluster of 1, 2 and 4 worker processes (one thread each), the same points in each.

    PYTHONPATH=BUILD/python python3 bench/dask_bench.py [POINTS] [PARTITIONS]

The points (10^8 unless given) are made in chunks, each from its own seed, on the workers; the
time of the median alone is measured (the points already in the workers' memory), and the
throughput given as points a second over the whole median and over one of its steps (one map of
the engine's pass over every partition and one reduce). Not run by the tests."""
import sys
import time

import numpy as np
import pandas as pd
import dask.dataframe as dd
import distributed

import centroide
import centroide.dask


def chunk(seed, size):
    random = np.random.default_rng(seed)
    return pd.DataFrame({"x": random.normal(0, 1000, size), "y": random.normal(5e5, 300, size)})


def main():
    points = int(float(sys.argv[1])) if len(sys.argv) > 1 else 10**8
    partitions = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    sizes = [points // partitions + (1 if k < points % partitions else 0) for k in range(partitions)]
    print(f"{points} points in {partitions} partitions")

    whole = pd.concat([chunk(k, s) for k, s in enumerate(sizes)], ignore_index=True)
    x, y = whole.x.to_numpy(), whole.y.to_numpy()
    del whole
    for threads in (1, 4):
        start = time.perf_counter()
        alone = centroide.median(x, y, threads=threads)
        took = time.perf_counter() - start
        print(f"library, one process, {threads} thread(s): {took:.2f} s, {points / took / 1e6:.1f} M points/s, "
              f"{alone.iterations} passes ({points * alone.iterations / took / 1e6:.1f} M points/s a pass); "
              f"bracket [{alone.lower!r}, {alone.upper!r}]")
    del x, y

    for workers in (1, 2, 4):
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, memory_limit=0, silence_logs=40) as cluster, \
                distributed.Client(cluster):
            ddf = dd.from_map(chunk, range(partitions), sizes, enforce_metadata=False).persist()
            distributed.wait(ddf)
            marks = []
            start = time.perf_counter()
            found = centroide.dask.median(ddf, x="x", y="y", on_step=lambda steps, site: marks.append(time.perf_counter()))
            took = time.perf_counter() - start
            step = (marks[-1] - marks[0]) / (len(marks) - 1) if len(marks) > 1 else marks[0] - start
            print(f"dask, {workers} worker process(es): {took:.2f} s, {points / took / 1e6:.1f} M points/s, "
                  f"{found.iterations} steps and the extents' map; a step {step:.3f} s "
                  f"({points / step / 1e6:.1f} M points/s); "
                  f"bracket [{found.lower!r}, {found.upper!r}], meets the library's: "
                  f"{max(found.lower, alone.lower) <= min(found.upper, alone.upper)}")
            del ddf


if __name__ == "__main__":
    main()
