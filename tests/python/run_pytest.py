"""Runs the module's tests with pytest; a missing package skips them (status 77) with its name."""
import importlib
import sys

for package in ("pytest", "numpy", "pandas"):
    try:
        importlib.import_module(package)
    except ImportError:
        print(f"skipped: {package} is not installed (scripts/deps.sh test installs it)")
        sys.exit(77)

import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", sys.argv[1]]))
