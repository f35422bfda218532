"""The Python package's cost beside the engine's own, on the bundled 300-dpi letter form
(samples/form.tif, 2550 x 3300):

- rulox.remove_lines on the page as a numpy bool array, against the engine alone on the same
  page: RX_Run on a packed DIB prepared beforehand, called through ctypes on the build's
  librulox (target: at most 1.3). Beside it, numpy's own cost of making a new array of the
  page's size (np.ones), the least any function pays that hands back a new page array;
- two threads cleaning pages side by side, against one thread cleaning them all (target: at
  most 0.6): each thread cleans a run of PAGES_A_THREAD pages, as a pool over a folder does; a
  single page a thread would time the threads' wake-up more than the work. Beside it, the same
  ratio for the engine alone through ctypes, which bounds what the package can reach.

Run by scripts/bench.sh with PYTHONPATH naming the build's package folder and RULOX_BUILD the
release build. The repetitions are mixed and the ratios take the medians, so that a drift in
the machine's speed weighs on both sides of a ratio alike. The first ratio compares the CPU time
of the calling thread (the engine runs on it), which a busy machine's preemption does not
stretch; the second is of elapsed time, the time threads save.

    PYTHONPATH=build/bench/python RULOX_BUILD=build/bench /usr/bin/python3 bench/bench_python.py
"""

from __future__ import annotations

import ctypes
import os
import random
import statistics
import struct
import threading
import time
from pathlib import Path

import numpy as np

import rulox

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("RULOX_BUILD", ROOT / "build" / "bench"))
REPETITIONS = int(os.environ.get("RULOX_BENCH_REPETITIONS", "15"))
BOTH = 3  # RX_HORIZONTAL | RX_VERTICAL
PAGES_A_THREAD = 10


class Engine:
    """The engine's C interface through ctypes, with one page prepared as a packed DIB."""

    def __init__(self, ink: np.ndarray):
        self.lib = ctypes.CDLL(str(BUILD / "engine" / "librulox.so"))
        memory = ctypes.CDLL(str(BUILD / "globalmem" / "libglobalmem.so"))
        for lib, name, restype, argtypes in [
            (self.lib, "RX_Init", ctypes.c_void_p, []),
            (self.lib, "RX_Done", None, [ctypes.c_void_p]),
            (self.lib, "RX_Run", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]),
            (self.lib, "RX_GetRemoveLinesImage", ctypes.c_void_p, [ctypes.c_void_p]),
            (self.lib, "TV_DestroyRemoveLinesImage", ctypes.c_void_p, [ctypes.c_void_p]),
            (memory, "GlobalAlloc", ctypes.c_void_p, [ctypes.c_uint, ctypes.c_size_t]),
            (memory, "GlobalLock", ctypes.c_void_p, [ctypes.c_void_p]),
            (memory, "GlobalUnlock", ctypes.c_int, [ctypes.c_void_p]),
        ]:
            getattr(lib, name).restype = restype
            getattr(lib, name).argtypes = argtypes
        height, width = ink.shape
        stride = (width + 31) // 32 * 4
        rows = np.zeros((height, stride), np.uint8)
        rows[:, : (width + 7) // 8] = np.packbits(ink, axis=1)
        # A bottom-up DIB: 40-byte header, palette white then black (a 1 bit is ink), rows.
        header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, stride * height,
                             11811, 11811, 2, 0)
        data = header + bytes([255, 255, 255, 0, 0, 0, 0, 0]) + rows[::-1].tobytes()
        self.dib = memory.GlobalAlloc(0x0042, len(data))  # GMEM_MOVEABLE | GMEM_ZEROINIT
        ctypes.memmove(memory.GlobalLock(self.dib), data, len(data))
        memory.GlobalUnlock(self.dib)
        self.context = self.lib.RX_Init()

    def run(self) -> None:
        assert self.lib.RX_Run(self.context, self.dib, BOTH) == 0
        self.lib.TV_DestroyRemoveLinesImage(self.lib.RX_GetRemoveLinesImage(self.context))


def timed(work) -> tuple:
    """The elapsed time and the calling thread's CPU time of `work`."""
    start, cpu = time.perf_counter(), time.thread_time()
    work()
    return time.perf_counter() - start, time.thread_time() - cpu


def clean(page: np.ndarray) -> None:
    """Cleans `page` PAGES_A_THREAD times, letting each result go at once."""
    for _ in range(PAGES_A_THREAD):
        rulox.remove_lines(page)


def run_engine(engine: Engine) -> None:
    """The engine alone on its page PAGES_A_THREAD times (ctypes lets the GIL go)."""
    for _ in range(PAGES_A_THREAD):
        engine.run()


def in_threads(work, items) -> None:
    threads = [threading.Thread(target=work, args=(item,)) for item in items]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main() -> None:
    [page] = rulox.read_pages(ROOT / "samples" / "form.tif", "bool")
    second = page[::-1].copy()  # another page of the same size and content
    engine = Engine(page)
    engines = (engine, Engine(second))
    cases = {
        "engine": engine.run,
        "remove_lines": lambda: rulox.remove_lines(page),
        "numpy: a new page array": lambda: np.ones_like(page),
        "one thread, all pages": lambda: [clean(p) for p in (page, second)],
        "two threads, half each": lambda: in_threads(clean, (page, second)),
        "engine, one thread": lambda: [run_engine(e) for e in engines],
        "engine, two threads": lambda: in_threads(run_engine, engines),
    }
    times = {name: [] for name in cases}
    for work in cases.values():  # warm up
        work()
    order = list(cases) * REPETITIONS
    random.Random(1).shuffle(order)
    for name in order:
        times[name].append(timed(cases[name]))
    wall = {name: statistics.median(t[0] for t in ts) for name, ts in times.items()}
    cpu = {name: statistics.median(t[1] for t in ts) for name, ts in times.items()}

    print(f"Python package on samples/form.tif ({page.shape[1]} x {page.shape[0]}), medians of "
          f"{REPETITIONS} mixed repetitions (elapsed, and CPU time of the calling thread):")
    for name in cases:
        print(f"  {name:26s} {wall[name] * 1000:8.2f} ms  {cpu[name] * 1000:8.2f} ms CPU")
    print(f"  remove_lines(array) / engine alone, CPU time: "
          f"{cpu['remove_lines'] / cpu['engine']:.3f} (target at most 1.3)")
    print(f"  numpy's new page array / engine alone, CPU time: "
          f"{cpu['numpy: a new page array'] / cpu['engine']:.3f}")
    print(f"  two threads / one thread, {2 * PAGES_A_THREAD} pages, elapsed: "
          f"{wall['two threads, half each'] / wall['one thread, all pages']:.3f} "
          f"(target at most 0.6)")
    print(f"  the engine alone, the same: "
          f"{wall['engine, two threads'] / wall['engine, one thread']:.3f}")

if __name__ == "__main__":
    main()
