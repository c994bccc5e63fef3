"""Runs the module's tests with pytest; a missing package skips them (status 77) with its name."""
import importlib
import sys


def main():
    for package in ("pytest", "numpy", "pandas"):
        try:
            importlib.import_module(package)
        except ImportError:
            print(f"skipped: {package} is not installed (scripts/deps.sh test installs it)")
            return 77
    import pytest

    return pytest.main(["-q", "-p", "no:cacheprovider", sys.argv[1]])


# The cluster's worker processes are started by importing this file again: only the first runs.
if __name__ == "__main__":
    sys.exit(main())
