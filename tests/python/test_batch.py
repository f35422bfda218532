"""rulox-batch on Dask clusters: every output the rulox command's byte for byte, written once,
whole or not at all, through a worker's death, a run broken off and resumed, and bad inputs.

Every run is a subprocess with a time limit, in a session of its own so that its workers go
with it."""

from __future__ import annotations

import hashlib
import json
import os
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

RUN_SECONDS = 120  # the longest any run of rulox-batch may take

SINGLE_PAGES = [  # (file, format, Pillow mode): 20 pages of several formats in a tree
    *[(f"form-{i}.tif", "TIFF", "1") for i in range(1, 6)],
    *[(f"sub/sheet-{i}.png", "PNG", "1") for i in range(1, 5)],
    *[(f"sub/deep/scan-{i}.bmp", "BMP", "1") for i in range(1, 4)],
    *[(f"sub/deep/scan-{i}.pbm", "PPM", "1") for i in range(4, 7)],
    ("sub/photo-1.jpg", "JPEG", "L"),
    ("sub/photo-2.jpeg", "JPEG", "L"),
    ("sub/anim.gif", "GIF", "L"),
    ("sub/no-extension", "PNG", "1"),  # found by its content
]
LONG_PAGES = 40


def draw_page(seed: int, width: int = 1700, height: int = 2200) -> Image.Image:
    """A ruled page with strokes across its rules, one bit deep (200 dpi letter)."""
    rng = np.random.default_rng(seed)
    ink = np.zeros((height, width), dtype=bool)
    for top in range(150 + int(rng.integers(0, 40)), height - 100, int(rng.integers(90, 160))):
        ink[top : top + int(rng.integers(2, 6)), 80 : width - 80] = True
    for left in rng.integers(100, width - 100, size=int(rng.integers(1, 4))):
        ink[120 : height - 120, left : left + int(rng.integers(2, 5))] = True
    for x, y in zip(rng.integers(100, width - 140, 400), rng.integers(100, height - 140, 400)):
        ink[y : y + int(rng.integers(20, 40)), x : x + 4] = True  # a stroke
        ink[y + 10 : y + 14, x : x + int(rng.integers(10, 30))] = True  # and its bar
    page = Image.fromarray(~ink)  # mode "1": True is white
    page.info["dpi"] = (200, 200)
    return page


@pytest.fixture(scope="module")
def tree(tmp_path_factory) -> Path:
    """20 single-page files and a 40-page G4 TIFF in a tree, with a file that is no image."""
    root = tmp_path_factory.mktemp("pages")
    for seed, (name, fmt, mode) in enumerate(SINGLE_PAGES):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        page = draw_page(seed).convert(mode)
        extra = {"compression": "group4"} if fmt == "TIFF" else {}
        page.save(path, format=fmt, dpi=(200, 200), **extra)
    pages = [draw_page(100 + i) for i in range(LONG_PAGES)]
    pages[0].save(root / "long.tif", save_all=True, append_images=pages[1:],
                  compression="group4", dpi=(200, 200))
    (root / "sub" / "notes.txt").write_text("not a page\n")
    return root


def outputs_of(tree: Path) -> dict[Path, Path]:
    """Each input of the tree and its output's path relative to OUTDIR."""
    found = {}
    for name, _, _ in SINGLE_PAGES + [("long.tif", None, None)]:
        path = Path(name)
        ext = path.suffix.lower()
        clean = path.stem + ".clean" + (ext if ext in (".tif", ".png", ".bmp", ".pbm") else ".tif")
        if not path.suffix:
            clean = path.name + ".clean.tif"
        found[tree / name] = path.parent / clean
    return found


@pytest.fixture(scope="module")
def reference(tree, tmp_path_factory, command) -> tuple[Path, dict]:
    """`rulox -j 1` on the inputs of each folder: its outputs under a folder mirroring the tree,
    and its line report's objects by (file, page)."""
    out = tmp_path_factory.mktemp("reference")
    folders: dict[Path, list[str]] = {}
    for source, output in outputs_of(tree).items():
        folders.setdefault(output.parent, []).append(str(source))
    objects = {}
    for folder, sources in folders.items():
        report = out / "lines.json"
        subprocess.run([str(command), "-j", "1", "-q", "--lines", str(report), "-o",
                        f"{out / folder}/", *sources], check=True, timeout=RUN_SECONDS)
        for entry in json.loads(report.read_text()):
            objects[(entry["file"], entry["page"])] = entry
    return out, objects


def batch(*args: str) -> subprocess.Popen:
    """Starts `python3 -m rulox.batch ARGS...` with its output captured."""
    return subprocess.Popen([sys.executable, "-m", "rulox.batch", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)


def finish(process: subprocess.Popen) -> tuple[int, str]:
    """Waits for a run: its exit status and what it said on stderr. Ends its whole session, so
    that no worker outlives it."""
    try:
        _, err = process.communicate(timeout=RUN_SECONDS)
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
    return process.returncode, err


def run_batch(*args: str) -> tuple[int, str]:
    return finish(batch(*args))


def manifest(out: Path) -> list[dict]:
    path = out / "manifest.jsonl"
    return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []


def wait_for_records(out: Path, count: int, process: subprocess.Popen) -> int:
    """Waits until the manifest holds `count` records; returns how many it holds then."""
    deadline = time.monotonic() + RUN_SECONDS
    while time.monotonic() < deadline and process.poll() is None:
        records = len(manifest(out))
        if records >= count:
            return records
        time.sleep(0.005)
    pytest.fail("the run ended or stalled before its first outputs were recorded")


def check_outputs(tree: Path, out: Path, reference: Path) -> None:
    """Every output is the command's byte for byte, recorded once with its size and hash, and
    no temporary file is left."""
    records = [r for r in manifest(out) if "error" not in r]
    by_output = {}
    for record in records:
        assert record["output"] not in by_output, f"{record['output']} recorded twice"
        by_output[record["output"]] = record
    for source, output in outputs_of(tree).items():
        made = (out / output).read_bytes()
        assert made == (reference / output).read_bytes(), f"{output} differs from rulox's"
        record = by_output.pop(str(output))
        assert record["input"] == str(source)
        assert record["size"] == len(made)
        assert record["sha256"] == hashlib.sha256(made).hexdigest()
    assert not by_output, f"recorded but not planned: {sorted(by_output)}"
    assert not [p for p in out.rglob(".rulox-*")], "temporary files left behind"


def worker_processes(parent: int) -> list[int]:
    """The worker processes of a local cluster: the children of the fork server its client
    started."""
    processes = {}
    for entry in Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text()
            processes[int(entry.name)] = (
                int(stat.rsplit(")", 1)[1].split()[1]),
                (entry / "cmdline").read_bytes(),
            )
        except (OSError, ValueError, IndexError):
            continue  # not a process, or one that has ended
    servers = {
        pid
        for pid, (ppid, command) in processes.items()
        if ppid == parent and b"forkserver" in command
    }
    return [pid for pid, (ppid, _) in processes.items() if ppid in servers]


def test_local_cluster_matches_the_command(tree, reference, tmp_path):
    """Two workers clean the tree: the outputs mirror it, each the command's byte for byte, the
    long file joined from its ranges; the line report holds every page's object as the command
    writes it; a file that is no image is passed over."""
    ref, objects = reference
    out = tmp_path / "out"
    status, err = run_batch("--workers", "2", "--lines", str(tree), "-o", str(out))
    assert status == 0, err
    check_outputs(tree, out, ref)
    assert "notes" not in err and not list(out.rglob("notes*"))
    lines = (out / "lines.jsonl").read_text().splitlines()
    assert len(lines) == len(SINGLE_PAGES) + LONG_PAGES
    assert {(o["file"], o["page"]): o for o in map(json.loads, lines)} == objects
    # Inputs in the order of the plan, pages in file order.
    assert [json.loads(line)["page"] for line in lines if "long.tif" in line] == list(
        range(1, LONG_PAGES + 1)
    )


def test_killed_worker_leaves_every_output_whole_and_done_once(tree, reference, tmp_path):
    """A worker killed while the run goes on: its tasks run on the other, and every output is
    still whole, the command's, and recorded once."""
    out = tmp_path / "out"
    process = batch("--workers", "2", str(tree), "-o", str(out))
    records = wait_for_records(out, 1, process)
    workers = worker_processes(process.pid)
    assert len(workers) == 2, f"expected two worker processes, found {workers}"
    os.kill(workers[0], signal.SIGKILL)
    status, err = finish(process)
    assert records < len(outputs_of(tree)), "the run was over before the worker was killed"
    assert status == 0, err
    check_outputs(tree, out, reference[0])


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGKILL], ids=["ctrl-c", "killed"])
def test_run_broken_off_is_finished_by_resume(tree, reference, tmp_path, stop):
    """A run stopped half way (Ctrl+C, or the client killed with its cluster) and run again
    with --resume: the second run does only what the first did not record, and the outputs the
    first put in place stay as they are."""
    out = tmp_path / "out"
    args = ["--workers", "2", str(tree), "-o", str(out)]
    process = batch(*args)
    wait_for_records(out, 1, process)
    if stop == signal.SIGKILL:
        os.killpg(process.pid, stop)  # the client and its workers
    else:
        process.send_signal(stop)
    status, err = finish(process)
    first = manifest(out)
    assert 0 < len(first) < len(outputs_of(tree)), "the run was not stopped half way"
    if stop == signal.SIGINT:
        assert status == 130 and "--resume" in err, err
    kept = {r["output"]: os.stat(out / r["output"]).st_ino for r in first}

    status, err = run_batch("--resume", *args)
    assert status == 0, err
    assert f"{len(first)} of {len(outputs_of(tree))} outputs are done already" in err
    check_outputs(tree, out, reference[0])  # each output recorded once over both runs
    assert {o: os.stat(out / o).st_ino for o in kept} == kept, "a finished output was redone"


def test_a_long_file_rewritten_between_its_ranges_fails_rather_than_mixing(tmp_path):
    from rulox import _rulox

    long = tmp_path / "long.tif"
    pages = [draw_page(seed, 400, 300) for seed in range(3)]
    pages[0].save(long, save_all=True, append_images=pages[1:], compression="group4")
    job = (os.fsencode(long), 6, os.fsencode(tmp_path / "long.clean.tif"), 6)
    written, count, stamp, error, _ = _rulox.clean_whole_file(job, 3, 0, False, "fixed")
    assert (written, count, error) == (False, 3, "")
    error, tiffs, _ = _rulox.clean_page_range(job, stamp, 1, 2, 3, 0, False, "fixed")
    assert error == "" and len(tiffs) == 1
    time.sleep(0.01)  # a new modification time, whatever the file system's resolution
    pages[2].save(long, save_all=True, append_images=pages[:2], compression="group4")
    for first in (1, 2):  # the file read for the last range, and a range not read before
        error, tiffs, _ = _rulox.clean_page_range(
            job, stamp, first, first + 1, 3, 0, False, "fixed"
        )
        assert "changed" in error and tiffs == [], error


def damage_page(path: Path, page: int) -> None:
    """Makes one page of a TIFF unreadable: its compression becomes one no reader has."""
    data = bytearray(path.read_bytes())
    order = "<" if data[:2] == b"II" else ">"
    offset = struct.unpack_from(order + "I", data, 4)[0]
    for _ in range(page):
        count = struct.unpack_from(order + "H", data, offset)[0]
        offset = struct.unpack_from(order + "I", data, offset + 2 + 12 * count)[0]
    count = struct.unpack_from(order + "H", data, offset)[0]
    for entry in range(offset + 2, offset + 2 + 12 * count, 12):
        if struct.unpack_from(order + "H", data, entry)[0] == 259:  # Compression
            struct.pack_into(order + "H", data, entry + 8, 60000)
    path.write_bytes(data)


def test_bad_inputs_are_reported_and_the_rest_complete(tree, reference, tmp_path):
    """A damaged file, a page of a long file that cannot be read, a name that matches nothing:
    each is reported as `rulox-batch: FILE: reason` and in the manifest, the run ends with
    status 1, and every other output is complete; the long file's output is absent."""
    bad = tmp_path / "bad"
    bad.mkdir()
    (bad / "broken.tif").write_bytes((tree / "form-1.tif").read_bytes()[:300])
    (bad / "long.tif").write_bytes((tree / "long.tif").read_bytes())
    damage_page(bad / "long.tif", 25)
    (bad / "good.tif").write_bytes((tree / "form-2.tif").read_bytes())
    out = tmp_path / "out"
    status, err = run_batch("--workers", "2", str(bad), str(tmp_path / "none*.tif"), "-o", str(out))
    assert status == 1, err
    for name, reason in [("broken.tif", ""), ("long.tif", ": page 26: "), ("none*.tif", "")]:
        assert any(line.startswith("rulox-batch: ") and name in line and reason in line
                   for line in err.splitlines()), f"{name} not reported: {err}"
    failed = {Path(r["input"]).name: r["error"] for r in manifest(out) if "error" in r}
    assert set(failed) == {"broken.tif", "long.tif", "none*.tif"}
    assert not (out / "long.clean.tif").exists() and not (out / "broken.clean.tif").exists()
    assert (out / "good.clean.tif").read_bytes() == (reference[0] / "form-2.clean.tif").read_bytes()
    assert not list(out.rglob(".rulox-*"))


def test_usage_errors(tmp_path):
    """Arguments the command cannot run with end with status 2 and the usage, before any
    cluster is started."""
    for args in [[], ["in.tif"], ["--workers", "0", "in.tif", "-o", "out"],
                 ["--scheduler", "tcp://127.0.0.1:1", "--workers", "2", "in.tif", "-o", "out"],
                 ["-d", "x", "in.tif", "-o", "out"]]:
        status, err = run_batch(*args)
        assert status == 2 and "usage: rulox-batch" in err, (args, err)
    (tmp_path / "file").write_text("")
    status, err = run_batch(str(tmp_path / "file"), "-o", str(tmp_path / "file"))
    assert status == 2 and "not a folder" in err


def small_tree(root: Path, names: list[str]) -> None:
    """Single-page G4 TIFFs of small ruled pages at the given paths under `root`."""
    for seed, name in enumerate(names):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        draw_page(seed, 400, 300).save(path, compression="group4", dpi=(200, 200))


# Runs rulox-batch with its arguments after the first; Batch.run first records every listening
# socket of the run's processes to the file named first: the cluster is up then, each worker
# having imported the tasks.
RECORD_SOCKETS = """
import json, sys
import psutil
from rulox import batch

def run(self, run=batch.Batch.run):
    me = psutil.Process()
    sockets = [(p.pid, c.laddr[0]) for p in [me, *me.children(recursive=True)]
               for c in p.connections(kind="inet") if c.status == psutil.CONN_LISTEN]
    with open(sys.argv[1], "w") as f:
        json.dump(sockets, f)
    run(self)

batch.Batch.run = run
sys.exit(batch.main(sys.argv[2:]))
"""


@pytest.mark.parametrize(
    "dashboard, elsewhere",
    [([], None), (["--dashboard", "127.0.0.2:0"], "127.0.0.2")],
    ids=["default", "dashboard-elsewhere"],
)
def test_a_local_run_listens_on_loopback_only(tmp_path, dashboard, elsewhere):
    """Every port of a local run (scheduler, nannies, workers and their HTTP servers) is on
    loopback; --dashboard moves the scheduler's HTTP server, and only it."""
    pytest.importorskip("psutil")
    small_tree(tmp_path / "in", ["a.tif"])
    sockets_file = tmp_path / "sockets.json"
    process = subprocess.Popen(
        [sys.executable, "-c", RECORD_SOCKETS, str(sockets_file), "--workers", "2", *dashboard,
         str(tmp_path / "in"), "-o", str(tmp_path / "out")],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    status, err = finish(process)
    assert status == 0, err
    sockets = json.loads(sockets_file.read_text())
    assert len({pid for pid, _ in sockets}) == 3, f"not the client and two workers: {sockets}"
    moved = [address for _, address in sockets if address == elsewhere]
    assert len(moved) == (1 if elsewhere else 0), sockets
    assert {a for _, a in sockets if a != elsewhere} <= {"127.0.0.1", "::1"}, sockets


def test_binarize_is_the_commands_and_a_resume_redoes_what_other_settings_made(
    tmp_path, command
):
    """A grey page of faint ink, cleaned with each binarisation: each output is the command's
    with the same --binarize; --resume takes an output as done only when it was made with the
    same settings, also from a manifest of the earlier form (settings as numbers, lines as
    text)."""
    grey = np.full((300, 400), 230, dtype=np.uint8)
    grey[100:103, 20:380] = 150  # a faint rule: paper by the fixed ink rule
    grey[60:200, 200:203] = 150
    (tmp_path / "in").mkdir()
    Image.fromarray(grey).save(tmp_path / "in" / "faint.png", dpi=(200, 200))
    out = tmp_path / "out"
    expected = {}
    for method in ("fixed", "otsu", "sauvola"):
        expected[method] = tmp_path / f"{method}.png"
        subprocess.run([str(command), "-q", "--binarize", method, "-d", "none", "-o",
                        str(expected[method]), str(tmp_path / "in" / "faint.png")], check=True)
    assert expected["fixed"].read_bytes() != expected["otsu"].read_bytes()

    args = ["--workers", "1", "-d", "none", str(tmp_path / "in"), "-o", str(out)]
    for method, resume, done in [("otsu", [], False), ("otsu", ["--resume"], True),
                                 ("sauvola", ["--resume"], False), ("fixed", ["--resume"], False)]:
        status, err = run_batch(*resume, "--binarize", method, *args)
        assert status == 0, err
        assert ("1 of 1 outputs are done already" in err) == done, (method, resume, err)
        assert (out / "faint.clean.png").read_bytes() == expected[method].read_bytes(), method
        assert manifest(out)[-1]["settings"] == {
            "directions": "none", "enhanced": False, "binarize": method}

    # The record as earlier runs wrote it, for the fixed binarisation and with --lines.
    status, err = run_batch("--lines", "--binarize", "fixed", *args)
    assert status == 0, err
    record = manifest(out)[-1]
    assert isinstance(record["lines"][0], dict) and record["lines"][0]["page"] == 1
    old = dict(record, settings={"directions": 0, "flags": 0},
               lines=[json.dumps(page) for page in record["lines"]])
    for method, done in [("fixed", True), ("otsu", False)]:
        (out / "manifest.jsonl").write_text(json.dumps(old) + "\n")
        status, err = run_batch("--resume", "--lines", "--binarize", method, *args)
        assert status == 0, err
        assert ("1 of 1 outputs are done already" in err) == done, (method, err)
        assert json.loads((out / "lines.jsonl").read_text()) == record["lines"][0]


@pytest.mark.parametrize("kind", ["link", "folder"])
def test_a_manifest_that_is_not_a_file_of_its_own_is_refused(tmp_path, kind):
    """OUTDIR/manifest.jsonl as a link to a file elsewhere, or as a folder: the run is
    refused with a message (no traceback) and nothing is written through the link."""
    small_tree(tmp_path / "in", ["a.tif"])
    out = tmp_path / "out"
    out.mkdir()
    elsewhere = tmp_path / "elsewhere.txt"
    elsewhere.write_text("someone else's\n")
    if kind == "link":
        (out / "manifest.jsonl").symlink_to(elsewhere)
    else:
        (out / "manifest.jsonl").mkdir()
    status, err = run_batch("--workers", "1", str(tmp_path / "in"), "-o", str(out))
    assert status == 1 and "manifest.jsonl: not a regular file" in err, err
    assert "Traceback" not in err
    assert elsewhere.read_text() == "someone else's\n"
    assert not (out / "a.clean.tif").exists()


def test_a_torn_last_manifest_line_is_ended_before_the_next_record(tmp_path):
    """A manifest whose last line was cut short: the run's records start on lines of their
    own, so that a resume finds every output done."""
    small_tree(tmp_path / "in", ["a.tif", "b.tif"])
    out = tmp_path / "out"
    out.mkdir()
    (out / "manifest.jsonl").write_text('{"input": "/gone.tif", "output": "gone.clean.t')
    args = ["--workers", "1", str(tmp_path / "in"), "-o", str(out)]
    status, err = run_batch(*args)
    assert status == 0, err
    assert len(manifest_records(out)) == 2
    status, err = run_batch("--resume", *args)
    assert status == 0 and "2 of 2 outputs are done already" in err, err


def manifest_records(out: Path) -> list[dict]:
    """The records of a manifest, passing over lines that do not parse."""
    records = []
    for line in (out / "manifest.jsonl").read_text().splitlines():
        try:
            records.append(json.loads(line))
        except ValueError:
            continue
    return records


def test_nothing_is_written_outside_outdir_or_read_from_it(tmp_path):
    """A pattern that climbs above its fixed part is refused rather than written outside
    OUTDIR; OUTDIR inside the inputs (a pattern that matches it, a folder holding it) is
    never cleaned again, however often the run is resumed."""
    root = tmp_path / "in"
    small_tree(root, ["a.tif", "x1/b.tif"])
    small_tree(tmp_path, ["other/page.tif"])
    out = root / "out"
    climbing = root / "x*" / ".." / ".." / "other" / "page.tif"
    status, err = run_batch("--workers", "1", str(climbing), "-o", str(out))
    assert status == 1 and "outside OUTDIR" in err, err
    assert list(tmp_path.rglob("*.clean.*")) == []
    for resume in ([], ["--resume"], ["--resume"]):
        status, err = run_batch(*resume, "--workers", "1", str(root / "*"), "-o", str(out))
        assert status == 0, err
        status, err = run_batch("--resume", "--workers", "1", str(root), "-o", str(out))
        assert status == 0, err
    made = sorted(str(p.relative_to(out)) for p in out.rglob("*.tif"))
    assert made == ["a.clean.tif", "x1/b.clean.tif"], made
    status, err = run_batch("--workers", "1", str(out / "a.clean.tif"), "-o", str(out))
    assert status == 1 and "is in OUTDIR" in err, err


def test_leftover_temporaries_are_swept_and_permissions_kept(tmp_path):
    """A killed run's hidden temporary file in a folder the batch writes to is removed; one of
    a process still running stays; an output replaced keeps its permissions."""
    small_tree(tmp_path / "in", ["a.tif", "sub/b.tif"])
    out = tmp_path / "out"
    (out / "sub").mkdir(parents=True)
    ended = subprocess.Popen(["true"])
    ended.wait()
    stale = f".rulox-{ended.pid}-a1B2c3"
    running = f".rulox-{os.getpid()}-a1B2c3"
    for name in (stale, running, f"sub/{stale}"):
        (out / name).write_text("left behind")
    (out / "a.clean.tif").write_text("an earlier output")
    (out / "a.clean.tif").chmod(0o444)
    status, err = run_batch("--workers", "1", str(tmp_path / "in"), "-o", str(out))
    assert status == 0, err
    assert sorted(p.name for p in out.rglob(".rulox-*")) == [running]
    assert (out / "a.clean.tif").stat().st_mode & 0o777 == 0o444
    assert (out / "sub" / "b.clean.tif").stat().st_mode & 0o777 == 0o666 & ~current_umask()


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask
