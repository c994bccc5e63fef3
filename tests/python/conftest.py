"""What the module's tests share: the command's own results for the same points."""
import json
import os
import subprocess
import tempfile

import pytest


def report_of(x, y, z=None, weights=None, groups=None, step=None, geographic=False):
    """`centroide --report --input csv --format json` on the points written as a CSV file, each
    number as the shortest text that reads back to it."""
    program = os.environ.get("CENTROIDE_PROGRAM")
    if not program:
        pytest.skip("CENTROIDE_PROGRAM is not set (ctest sets it)")
    columns = [("x", x), ("y", y)] + [(n, c) for n, c in (("z", z), ("w", weights), ("g", groups)) if c is not None]
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
        f.write(",".join(n for n, _ in columns) + "\n")
        for row in zip(*(c for _, c in columns)):
            f.write(",".join(str(v) if isinstance(v, str) else repr(float(v)) for v in row) + "\n")
        name = f.name
    try:
        command = [program, "--report", "--input", "csv", "--format", "json"]
        command += ["--tri"] if z is not None else []
        command += ["--weight", "w"] if weights is not None else []
        command += ["--group", "g"] if groups is not None else []
        command += ["--step", repr(step)] if step is not None else []
        command += ["--geo"] if geographic else []
        done = subprocess.run(command + [name], capture_output=True, text=True, timeout=60)
        return json.loads(done.stdout)
    finally:
        os.unlink(name)
