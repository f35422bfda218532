"""rulox-batch on a local cluster against the rulox command, on the bundled 300-dpi letter form
(samples/form.tif) as 200 single-page G4 files and as one 200-page G4 TIFF:

- pages per second of `rulox-batch --workers 2` against `rulox -j 2` (target: at least 0.85),
  counted twice: over the whole command, starting Python and the cluster included, and over the
  cleaning alone, as the batch's own progress counts it once its cluster is up;
- the same with one worker, for how the throughput grows with the workers;
- the cluster's cost of a task: the time per task of a run of empty tasks on the same cluster.

Run by scripts/bench.sh with PYTHONPATH naming the build's package folder and RULOX_BUILD the
release build. The runs are mixed and the figures take the medians, so that a drift in the
machine's speed weighs on both sides of a ratio alike.

    PYTHONPATH=build/bench/python RULOX_BUILD=build/bench /usr/bin/python3 bench/bench_batch.py
"""

from __future__ import annotations

import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("RULOX_BUILD", ROOT / "build" / "bench"))
REPETITIONS = int(os.environ.get("RULOX_BENCH_REPETITIONS", "5"))
PAGES = 200
EMPTY_TASKS = 400


def timed(command: list[str]) -> tuple[float, str]:
    """Runs a command; its wall-clock time and what it said on stderr."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{done.stderr}")
    return elapsed, done.stderr


def cleaning_rate(stderr: str) -> float:
    """The pages per second of the batch's last progress line."""
    return float(re.findall(r"([\d.]+) pages/s", stderr)[-1])


def task_overhead(workers: int) -> float:
    """Seconds per task of empty tasks on a local cluster like the batch's own."""
    from rulox._batch_tasks import clean_files
    from rulox.batch import connect, parse_arguments

    client, cluster = connect(parse_arguments(["--workers", str(workers), "x", "-o", "x"]))
    try:
        empty = (clean_files, [], 3, 0, False, "fixed")
        client.gather([client.submit(*empty, pure=False) for _ in range(20)])
        start = time.perf_counter()
        futures = [client.submit(*empty, pure=False) for _ in range(EMPTY_TASKS)]
        client.gather(futures)
        return (time.perf_counter() - start) / EMPTY_TASKS
    finally:
        client.close()
        cluster.close()


def main() -> None:
    command = str(BUILD / "cli" / "rulox")
    work = Path(tempfile.mkdtemp(prefix="rulox-bench-batch-"))
    try:
        files = work / "files"
        files.mkdir()
        for i in range(PAGES):
            shutil.copyfile(ROOT / "samples" / "form.tif", files / f"page-{i:03}.tif")
        long = work / "long" / "pages.tif"
        long.parent.mkdir()
        subprocess.run(["tiffcp", "-c", "g4", *sorted(map(str, files.iterdir())), str(long)],
                       check=True)
        inputs = {"files": (str(files), sorted(map(str, files.iterdir()))),
                  "long": (str(long.parent), [str(long)])}
        runs = []
        for name, (folder, paths) in inputs.items():
            runs += [(name, "rulox -j 2", [command, "-q", "-j", "2", "-o", "OUT/", *paths])]
            for workers in (1, 2):
                runs += [(name, f"rulox-batch --workers {workers}",
                          [sys.executable, "-m", "rulox.batch", "--workers", str(workers), folder,
                           "-o", "OUT"])]
        whole: dict[tuple[str, str], list[float]] = {}
        cleaning: dict[tuple[str, str], list[float]] = {}
        for _ in range(REPETITIONS):
            random.shuffle(runs)
            for name, label, args in runs:
                out = work / "out"
                shutil.rmtree(out, ignore_errors=True)
                elapsed, err = timed([a.replace("OUT", str(out)) for a in args])
                whole.setdefault((name, label), []).append(PAGES / elapsed)
                if label.startswith("rulox-batch"):
                    cleaning.setdefault((name, label), []).append(cleaning_rate(err))
        overhead = {workers: task_overhead(workers) for workers in (1, 2)}
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {key: statistics.median(v) for key, v in whole.items()}
    median_cleaning = {key: statistics.median(v) for key, v in cleaning.items()}
    print(f"\nPages per second (medians of {REPETITIONS} mixed runs, {PAGES} pages each):")
    for name, what in (("files", f"{PAGES} single-page G4 files"), ("long", f"one {PAGES}-page G4 TIFF")):
        print(f"  {what}:")
        base = median[(name, "rulox -j 2")]
        print(f"    rulox -j 2:                 {base:7.1f}")
        for workers in (1, 2):
            label = f"rulox-batch --workers {workers}"
            run, clean = median[(name, label)], median_cleaning[(name, label)]
            print(f"    {label}: {run:7.1f} whole command, {clean:7.1f} cleaning "
                  f"(x {run / base:.2f} and x {clean / base:.2f} of rulox -j 2)")
        two, one = median_cleaning[(name, "rulox-batch --workers 2")], median_cleaning[
            (name, "rulox-batch --workers 1")]
        print(f"    cleaning with 2 workers / 1 worker: {two / one:.2f}")
    print("  target: rulox-batch --workers 2 at least 0.85 of rulox -j 2")
    for workers, seconds in overhead.items():
        print(f"Cluster's cost of a task, {workers} worker(s): {seconds * 1000:.1f} ms "
              f"({EMPTY_TASKS} empty tasks)")


if __name__ == "__main__":
    main()
