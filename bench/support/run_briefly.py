#!/usr/bin/env python3
"""Runs one benchmark program briefly, as CI does: every benchmark in it for a minimal time.

Usage: run_briefly.py PROGRAM SECONDS

Passes when the program ends by itself within SECONDS with status 0 and no benchmark reported an
error (SkipWithError: a session that never answered, a helper that never played, ...). Its figures
mean nothing here (a sanitized debug build, a busy machine); only that it builds, runs and ends.
The program's own fixed sample counts shrink under TW_BENCH_QUICK (bench/support/BenchRuns.h).
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, seconds = sys.argv[1], float(sys.argv[2])
    name = pathlib.Path(program).name
    with tempfile.TemporaryDirectory(prefix="tw-bench-") as folder:
        out = pathlib.Path(folder) / "results.json"
        env = dict(os.environ, TW_BENCH_QUICK="1")
        try:
            status = subprocess.run(
                [program, "--benchmark_min_time=0.01", f"--benchmark_out={out}", "--benchmark_out_format=json"],
                env=env, timeout=seconds).returncode
        except subprocess.TimeoutExpired:
            print(f"FAIL: {name} did not end within {seconds:.0f} s", file=sys.stderr)
            return 1
        if status != 0:
            print(f"FAIL: {name} ended with status {status}", file=sys.stderr)
            return 1
        try:
            results = json.loads(out.read_text())
        except (OSError, ValueError) as error:
            print(f"FAIL: {name} wrote no readable results: {error}", file=sys.stderr)
            return 1
    benchmarks = results.get("benchmarks", [])
    if not benchmarks:
        print(f"FAIL: {name} ran no benchmark", file=sys.stderr)
        return 1
    failed = [b for b in benchmarks if b.get("error_occurred")]
    for b in failed:
        print(f"FAIL: {name}: {b.get('name')}: {b.get('error_message', 'error')}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
