"""rulox-batch: cleans trees of scanned pages on a Dask cluster.

    rulox-batch [--scheduler ADDRESS | --workers N [--dashboard ADDRESS]] [-d h|v|both|none]
                [--enhanced] [--binarize fixed|otsu|sauvola] [--lines] [--resume]
                INPUT... -o OUTDIR

Without --scheduler the work runs on a local cluster of N worker processes, listening on
loopback only; with it, on the workers of a running cluster that see the same paths. Each
input is a file, a folder (walked for image files) or a glob pattern; the outputs mirror the
tree under OUTDIR with the rulox command's names. Every finished output is recorded in
OUTDIR/manifest.jsonl, so that a run broken off is finished by the same command with --resume.
The exit status is 0 when every input was cleaned, 1 when any failed and 2 for a usage error.
"""

from __future__ import annotations

import argparse
import errno
import glob
import json
import logging
import os
import re
import stat
import sys
import uuid
from dataclasses import dataclass, field

from rulox import _rulox
from rulox._batch_tasks import clean_files, clean_pages, file_digest, ready

PROGRAM = "rulox-batch"
MANIFEST_NAME = "manifest.jsonl"
LINES_NAME = "lines.jsonl"
EXIT_FAILURE = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130

DIRECTIONS = {
    "h": _rulox.HORIZONTAL,
    "v": _rulox.VERTICAL,
    "both": _rulox.HORIZONTAL | _rulox.VERTICAL,
    "none": 0,
}
ENHANCED_FLAGS = _rulox.ENHANCED
BINARIZE = ("fixed", "otsu", "sauvola")
# A local cluster listens on this address only: its scheduler, nannies and workers and their
# HTTP servers (which answer anyone who reaches them) are for this machine alone.
LOOPBACK = "127.0.0.1"
DEFAULT_DASHBOARD = f"{LOOPBACK}:8787"

# Files per task at most: a task costs the cluster a few milliseconds (its messages between
# client, scheduler and worker), a page about five, so a run of small files goes out in groups,
# smaller towards the end so that the workers finish together.
MAX_FILES_PER_TASK = 32
# Pages per task of a long file: each task reads the whole file again, so not too few; the
# client holds the pages that come back before their turn, so not too many.
MIN_PAGES_PER_TASK = 4
MAX_PAGES_PER_TASK = 64
# Files of other extensions are taken from a folder when they start like an image file of a
# format the kit reads by content.
_SIGNATURES = (
    (0, b"BM"),
    (0, b"\xff\xd8\xff"),
    (0, b"GIF87a"),
    (0, b"GIF89a"),
    (0, b"\x89PNG\r\n\x1a\n"),
    (0, b"II*\x00"),
    (0, b"MM\x00*"),
    (0, b"\x00\x00\x00\x0cjP  \r\n\x87\n"),  # JPEG 2000 file
    (0, b"\xff\x4f\xff\x51"),  # JPEG 2000 code stream
    (0, b"PG ML"),
    (0, b"PG LM"),
    (0, b"\x59\xa6\x6a\x95"),  # Sun raster
    (0, b"\xd7\xcd\xc6\x9a"),  # placeable WMF
    (40, b" EMF"),
)
_PNM = re.compile(rb"P[1-6]\s")
_GLOB_MAGIC = re.compile(r"[*?[]")
IN_OUTDIR = "is in OUTDIR, where the outputs go"
OUTSIDE_OUTDIR = "its output would be outside OUTDIR (the pattern climbs above its fixed part)"


class UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a number of workers: {text}")
    return value


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROGRAM,
        usage="%(prog)s [--scheduler ADDRESS | --workers N [--dashboard ADDRESS]] "
        "[-d h|v|both|none] [--enhanced] [--binarize fixed|otsu|sauvola] [--lines] [--resume] "
        "INPUT... -o OUTDIR",
        description="Cleans the pages of many files on a Dask cluster.",
    )
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="a file, folder or glob pattern")
    parser.add_argument("-o", dest="outdir", required=True, metavar="OUTDIR",
                        help="the folder the outputs and the manifest go to")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running cluster's scheduler (tcp://HOST:PORT)")
    parser.add_argument("--workers", type=_positive, metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--dashboard", metavar="ADDRESS",
                        help="where the local cluster's scheduler serves its HTTP pages and "
                        f"dashboard: HOST:PORT, or :PORT for every interface (default: "
                        f"{DEFAULT_DASHBOARD})")
    parser.add_argument("-d", dest="directions", choices=DIRECTIONS, default="both",
                        help="the lines to remove (default: both)")
    parser.add_argument("--enhanced", action="store_true",
                        help="repair crossings; also remove rules along the page edges, thick "
                        "rules and dashed and dotted rules")
    parser.add_argument("--binarize", choices=BINARIZE, default="fixed",
                        help="how colour and grey pages become black and white: fixed "
                        "(default; dark colours are ink), otsu (one threshold for the page) or "
                        "sauvola (a threshold for each part)")
    parser.add_argument("--lines", action="store_true",
                        help=f"write the removed lines of every page to OUTDIR/{LINES_NAME}")
    parser.add_argument("--resume", action="store_true",
                        help="skip the inputs whose output the manifest records and still holds")
    return parser


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    """The run's settings; raises UsageError."""
    args = _parser().parse_intermixed_args(argv)
    if args.scheduler is not None and args.workers is not None:
        raise UsageError("--workers sizes the local cluster; a cluster at --scheduler has its own")
    if args.scheduler is not None and args.dashboard is not None:
        raise UsageError("--dashboard places the local cluster's; a cluster at --scheduler has "
                         "its own")
    return args


# ---- Inputs --------------------------------------------------------------------------------


@dataclass
class Source:
    """An input file and the folder its output goes to, relative to OUTDIR."""

    path: str
    folder: str


def _looks_like_image(path: str) -> bool:
    try:
        with open(path, "rb") as f:
            head = f.read(64)
    except OSError:
        return False
    return any(head.startswith(magic, at) for at, magic in _SIGNATURES) or bool(_PNM.match(head))


def _is_image(path: str) -> bool:
    return _rulox.image_extension(os.fsencode(os.path.basename(path))) or _looks_like_image(path)


def _inside(path: str, root: str) -> bool:
    """Whether `path`, its links resolved, is the folder `root` (a real path) or under it."""
    real = os.path.realpath(path)
    return real == root or real.startswith(os.path.join(root, ""))


def _walk(folder: str, prefix: str, skip: str, found: list[Source]) -> None:
    """The image files under `folder`, in name order, their outputs under `prefix`; the
    folder `skip` (the outputs' own) is left out."""
    for top, folders, files in os.walk(folder):
        folders[:] = sorted(f for f in folders if not _inside(os.path.join(top, f), skip))
        relative = os.path.relpath(top, folder)
        into = os.path.normpath(os.path.join(prefix, relative)) if relative != "." else prefix
        for name in sorted(files):
            path = os.path.join(top, name)
            if not name.startswith(".rulox-") and os.path.isfile(path) and _is_image(path):
                found.append(Source(path, "" if into == "." else into))


def _glob_base(pattern: str) -> str:
    """The folder part of a pattern before its first wildcard."""
    parts = pattern.split(os.sep)
    fixed = []
    for part in parts[:-1]:
        if _GLOB_MAGIC.search(part):
            break
        fixed.append(part)
    return os.sep.join(fixed) or ("/" if pattern.startswith(os.sep) else ".")


def gather_inputs(inputs: list[str], outdir: str) -> tuple[list[Source], list[tuple[str, str]]]:
    """The input files: files as given (outputs in OUTDIR itself), folders walked (outputs in
    the same tree under OUTDIR) and glob patterns expanded (outputs in the tree below the
    pattern's fixed part). Nothing in OUTDIR is taken: what a pattern or a folder finds there
    is passed over, and an input named there is refused. Also the inputs refused here, with
    the reason."""
    skip = os.path.realpath(outdir)
    found: list[Source] = []
    refused: list[tuple[str, str]] = []
    for given in inputs:
        if os.path.lexists(given) and _inside(given, skip):
            refused.append((given, IN_OUTDIR))
        elif os.path.isdir(given):
            _walk(given, "", skip, found)
        elif os.path.lexists(given) or not _GLOB_MAGIC.search(given):
            found.append(Source(given, ""))  # planning says what is wrong with it, if anything
        else:
            matches = sorted(glob.glob(given, recursive=True))
            if not matches:
                refused.append((given, "no file matches"))
            base = _glob_base(given)
            for path in (m for m in matches if not _inside(m, skip)):
                folder = os.path.relpath(os.path.dirname(path) or ".", base)
                folder = "" if folder == "." else folder
                if os.path.isdir(path):
                    _walk(path, os.path.join(folder, os.path.basename(path)), skip, found)
                elif os.path.isfile(path):
                    found.append(Source(path, folder))
    return found, refused


# ---- Planning ------------------------------------------------------------------------------


@dataclass
class Job:
    """One input and its output. `fields` is the job as the extension takes it: (input, input
    format, output, output format), the paths absolute, as bytes."""

    name: str  # the input as found, for messages
    fields: tuple
    output: str  # relative to OUTDIR

    @property
    def input(self) -> str:
        return os.fsdecode(self.fields[0])

    @property
    def output_path(self) -> str:
        return os.fsdecode(self.fields[2])


def plan_jobs(sources: list[Source], outdir: str) -> tuple[list[Job], list[tuple[str, str]]]:
    """Pairs each input with its output by the command's rules, folder by folder, creating the
    folders; returns the jobs and the inputs refused, with the reason."""
    groups: dict[str, list[Source]] = {}
    for source in sources:
        groups.setdefault(os.path.normpath(source.folder or "."), []).append(source)
    root = os.path.abspath(outdir)
    jobs: list[Job] = []
    refused: list[tuple[str, str]] = []
    for folder, members in groups.items():
        if folder == os.pardir or folder.startswith(os.path.join(os.pardir, "")):
            refused.extend((m.path, OUTSIDE_OUTDIR) for m in members)
            continue
        target = os.path.join(root, folder) if folder != "." else root
        error = _rulox.make_folder(os.fsencode(target))
        if error:
            refused.extend((m.path, error) for m in members)
            continue
        names = {os.fsencode(os.path.abspath(m.path)): m.path for m in members}
        planned, refusals = _rulox.plan_outputs(list(names), os.fsencode(target))
        for fields in planned:
            output = os.path.relpath(os.fsdecode(fields[2]), root)
            jobs.append(Job(names[fields[0]], fields, output))
        refused.extend((names[given], reason) for given, reason in refusals)
    return jobs, refused


# ---- The manifest --------------------------------------------------------------------------


@dataclass(frozen=True)
class Settings:
    directions: str  # a word of -d
    enhanced: bool
    binarize: str  # a word of --binarize
    lines: bool

    @property
    def direction_bits(self) -> int:
        return DIRECTIONS[self.directions]

    @property
    def flags(self) -> int:
        return ENHANCED_FLAGS if self.enhanced else 0

    def recorded(self) -> dict:
        """What a manifest record keeps of them, in the command's words."""
        return {"directions": self.directions, "enhanced": self.enhanced, "binarize": self.binarize}


def _upgraded(record: dict) -> dict:
    """A record in today's form. Earlier runs recorded the settings as numbers
    ({"directions": 3, "flags": 0}, made with the fixed binarisation, the only one they had)
    and the line report's objects as JSON text."""
    settings = record.get("settings")
    if isinstance(settings, dict) and "flags" in settings:
        words = {bits: word for word, bits in DIRECTIONS.items()}
        flags = settings["flags"]
        record["settings"] = {
            "directions": words.get(settings.get("directions")),
            "enhanced": flags == ENHANCED_FLAGS,
            "binarize": "fixed",
        } if flags in (0, ENHANCED_FLAGS) else None
    lines = record.get("lines")
    if isinstance(lines, list):
        try:
            record["lines"] = [json.loads(e) if isinstance(e, str) else e for e in lines]
        except ValueError:
            del record["lines"]
    return record


def _source_state(path: str) -> dict | None:
    try:
        st = os.stat(path)
    except OSError:
        return None
    return {"size": st.st_size, "mtime_ns": st.st_mtime_ns}


class ManifestError(Exception):
    pass


class Manifest:
    """OUTDIR/manifest.jsonl: a JSON object a line for every output put in place (input, output
    relative to OUTDIR, pages, size, sha256, the input's size and time, the settings, and with
    --lines the page objects of the line report) and for every input that failed (input,
    error). Only appended to; the last line about an output is the one that counts."""

    def __init__(self, outdir: str):
        self.path = os.path.join(outdir, MANIFEST_NAME)
        self._fd = -1

    def open(self) -> None:
        """Opens the manifest, created when missing, to read and append to. It is never
        reached through a link, and only a regular file is taken (a FIFO does not hold the
        open). A last line cut short (a full disk, a killed run) is ended, so that the next
        record starts a line of its own. Raises ManifestError."""
        name = _rulox.printable(os.fsencode(self.path))
        flags = os.O_RDWR | os.O_APPEND | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
        fd = -1
        try:
            fd = os.open(self.path, flags, 0o666)
            info = os.fstat(fd)
            regular = stat.S_ISREG(info.st_mode)
            if regular and info.st_size > 0 and os.pread(fd, 1, info.st_size - 1) != b"\n":
                os.write(fd, b"\n")
        except OSError as error:
            if fd >= 0:
                os.close(fd)
            if error.errno not in (errno.ELOOP, errno.EISDIR):  # a link; a folder
                raise ManifestError(f"{name}: {error.strerror}") from None
            regular = False
        if not regular:
            if fd >= 0:
                os.close(fd)
            raise ManifestError(f"{name}: not a regular file (a link, a folder or a device); "
                                "the manifest must be a file of its own")
        self._fd = fd

    def records(self) -> dict[str, dict]:
        """The last record of each output, in today's form; lines that do not parse (the end
        of a line cut short) are passed over."""
        found: dict[str, dict] = {}
        with os.fdopen(os.dup(self._fd), "rb") as f:
            f.seek(0)
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if isinstance(record, dict) and isinstance(record.get("output"), str):
                    found[record["output"]] = _upgraded(record)
        return found

    def append(self, record: dict) -> None:
        data = (json.dumps(record) + "\n").encode()
        while data:
            data = data[os.write(self._fd, data):]

    def close(self) -> None:
        if self._fd >= 0:
            os.fsync(self._fd)
            os.close(self._fd)
            self._fd = -1


def still_done(job: Job, record: dict | None, settings: Settings) -> bool:
    """Whether the record says the job's output was made from the input as it is now, with the
    same settings (and its lines when they are asked for), and the output still holds what was
    recorded."""
    if record is None or "error" in record or record.get("input") != job.input:
        return False
    if record.get("settings") != settings.recorded() or record.get("source") != _source_state(job.input):
        return False
    if settings.lines and "lines" not in record:
        return False
    try:
        return file_digest(job.output_path) == (record.get("size"), record.get("sha256"))
    except OSError:
        return False


# ---- Running on the cluster ----------------------------------------------------------------


def _has_dashboard() -> bool:
    import importlib.util

    return importlib.util.find_spec("bokeh") is not None


def connect(args: argparse.Namespace):
    """A client of the cluster at --scheduler, or of a new local one; (client, cluster)."""
    logging.getLogger("distributed").setLevel(logging.ERROR)
    from distributed import Client, LocalCluster

    if args.scheduler is not None:
        return Client(args.scheduler, set_as_default=False), None
    import dask

    # Workers come from a fork server, a fresh single-threaded process: forked from this one,
    # they could inherit a lock that one of its threads held at the fork, and hang on it. The
    # workers' sampling profiler (a thread waking every 10 ms beside the page being cleaned) is
    # off, and the event loops check their own health once a second instead of 50 times.
    settings = {
        "distributed.worker.multiprocessing-method": "forkserver",
        "distributed.worker.profile.enabled": False,
        "distributed.admin.tick.interval": "1s",
    }
    with dask.config.set(settings):
        cluster = LocalCluster(
            n_workers=args.workers or os.cpu_count() or 1,
            threads_per_worker=1,  # N workers clean N tasks at a time
            processes=True,
            host=LOOPBACK,
            silence_logs=logging.ERROR,
            # The scheduler's HTTP server runs with or without a dashboard (bokeh).
            dashboard_address=args.dashboard or DEFAULT_DASHBOARD,
            worker_dashboard_address=f"{LOOPBACK}:0",
        )
    # Results come straight from the workers, not relayed by the scheduler.
    return Client(cluster, set_as_default=False, direct_to_workers=True), cluster


def dashboard_link(client, cluster) -> str | None:
    """The dashboard's address when the scheduler serves one (it needs bokeh)."""
    if cluster is not None:
        return client.dashboard_link if _has_dashboard() else None
    if "dashboard" not in client.scheduler_info().get("services", {}):
        return None
    from urllib.error import URLError
    from urllib.request import urlopen

    try:
        with urlopen(client.dashboard_link, timeout=2):
            return client.dashboard_link
    except (URLError, OSError, ValueError):  # its status page answers only with bokeh
        return None


def task_sizes(count: int, threads: int, smallest: int, largest: int) -> list[int]:
    """Splits `count` items into tasks that shrink as the end nears (each a share of what is
    left), so that every worker has work until all is done and none waits long for another."""
    sizes = []
    left = count
    while left > 0:
        size = min(left, max(smallest, min(largest, -(-left // (2 * threads)))))
        sizes.append(size)
        left -= size
    return sizes


@dataclass
class Assembly:
    """A long file whose page ranges come back in any order and are written in order."""

    output: object  # _rulox.JoinedOutput
    pages: int
    futures: set = field(default_factory=set)  # the ranges still to come
    written: int = 0
    waiting: dict = field(default_factory=dict)  # first page -> (TIFFs, lines)
    lines: list = field(default_factory=list)


class RunAborted(Exception):
    pass


class Batch:
    """Runs the jobs on the cluster: whole files in groups, the pages of long files in ranges
    joined here, every output recorded in the manifest as soon as it is in place."""

    def __init__(self, client, jobs: list[Job], settings: Settings, manifest: Manifest, progress):
        self.client = client
        self.jobs = jobs
        self.settings = settings
        self.manifest = manifest
        self.progress = progress
        self.threads = max(1, sum(client.nthreads().values()))
        self.run_id = uuid.uuid4().hex[:12]
        self.tasks = 0
        self.failed = 0
        self.assemblies: dict[int, Assembly] = {}
        self.pending: dict = {}  # future -> ("files", [job index]) or ("pages", job index, first)
        self.finished: dict[str, dict] = {}  # output -> its manifest record
        from distributed import as_completed

        self.completed = as_completed(loop=client.loop, with_results=True, raise_errors=False)

    def run(self) -> None:
        start = 0
        for size in task_sizes(len(self.jobs), self.threads, 1, MAX_FILES_PER_TASK):
            self._submit_files(list(range(start, start + size)))
            start += size
        while not self.completed.is_empty():
            for future, result in self.completed.next_batch(block=True):
                task = self.pending.pop(future, None)
                if task is not None:
                    self._take(future, result, task)
            self.progress.tick()

    def _key(self, kind: str) -> str:
        self.tasks += 1
        return f"rulox-{kind}-{self.run_id}-{self.tasks}"

    def _submit_files(self, indexes: list[int]) -> None:
        fields = [self.jobs[i].fields for i in indexes]
        s = self.settings
        future = self.client.submit(
            clean_files, fields, s.direction_bits, s.flags, s.lines, s.binarize,
            key=self._key("files"),
        )
        self.pending[future] = ("files", indexes)
        self.completed.add(future)

    def _take(self, future, result, task) -> None:
        if future.status == "cancelled":
            raise RunAborted("lost the scheduler")
        if future.status == "error":
            self._task_failed(task, result[1])
            return
        if task[0] == "files":
            for index, outcome in zip(task[1], result):
                self._file_outcome(index, outcome)
        else:
            self._range_outcome(task[1], task[2], future, result)

    def _task_failed(self, task, error: BaseException) -> None:
        from distributed.scheduler import KilledWorker

        died = isinstance(error, KilledWorker)
        if task[0] == "files" and died and len(task[1]) > 1:
            for index in task[1]:  # only the file that takes its workers down should fail
                self._submit_files([index])
            return
        reason = "a worker died cleaning it" if died else f"the task failed: {error!r}"
        for index in task[1] if task[0] == "files" else [task[1]]:
            self._fail(index, reason)

    def _file_outcome(self, index: int, outcome: tuple) -> None:
        kind = outcome[0]
        if kind == "failed":
            self._fail(index, outcome[1])
        elif kind == "done":
            _, pages, size, sha256, lines = outcome
            self._succeed(index, pages, size, sha256, lines)
        else:
            self._spread(index, outcome[1], outcome[2])

    def _spread(self, index: int, pages: int, stamp: tuple) -> None:
        """Sends the pages of a long file out in ranges, each to read the file of `stamp`."""
        job = self.jobs[index]
        output = _rulox.JoinedOutput(job.fields)
        error = output.open(pages)
        if error:
            self._fail(index, error)
            return
        self.progress.pages_found(index, pages)
        assembly = Assembly(output, pages)
        self.assemblies[index] = assembly
        s = self.settings
        first = 0
        for size in task_sizes(pages, self.threads, MIN_PAGES_PER_TASK, MAX_PAGES_PER_TASK):
            # Ahead of the whole files still waiting, as the command does, so that the file is
            # written while its pages come in.
            future = self.client.submit(
                clean_pages, job.fields, stamp, first, first + size, s.direction_bits, s.flags,
                s.lines, s.binarize, key=self._key("pages"), priority=1,
            )
            self.pending[future] = ("pages", index, first)
            self.completed.add(future)
            assembly.futures.add(future)
            first += size

    def _range_outcome(self, index: int, first: int, future, outcome: tuple) -> None:
        assembly = self.assemblies[index]
        assembly.futures.discard(future)
        if outcome[0] == "failed":
            self._fail(index, outcome[1])
            return
        _, tiffs, lines = outcome
        for _ in tiffs:
            self.progress.page_cleaned(index)
        assembly.waiting[first] = (tiffs, lines)
        while assembly.written in assembly.waiting:
            tiffs, lines = assembly.waiting.pop(assembly.written)
            for tiff in tiffs:
                error = assembly.output.append(tiff)
                if error:
                    self._fail(index, error)
                    return
            assembly.lines.extend(lines)
            assembly.written += len(tiffs)
        if assembly.written == assembly.pages:
            del self.assemblies[index]
            error = assembly.output.finish()
            if error:
                self._fail(index, error)
                return
            job = self.jobs[index]
            size, sha256 = file_digest(job.output_path)
            self._succeed(index, assembly.pages, size, sha256, assembly.lines)

    def _succeed(self, index: int, pages: int, size: int, sha256: str, lines: list[dict]) -> None:
        job = self.jobs[index]
        record = {
            "input": job.input,
            "output": job.output,
            "pages": pages,
            "size": size,
            "sha256": sha256,
            "source": _source_state(job.input),
            "settings": self.settings.recorded(),
        }
        if self.settings.lines:
            record["lines"] = lines
        self.manifest.append(record)
        self.finished[job.output] = record
        self.progress.file_finished(index)

    def _fail(self, index: int, reason: str) -> None:
        assembly = self.assemblies.pop(index, None)
        if assembly is not None:
            self.client.cancel(assembly.futures)
            for future in assembly.futures:
                self.pending.pop(future, None)
        job = self.jobs[index]
        self.manifest.append({"input": job.input, "output": job.output, "error": reason})
        self.failed += 1
        self.progress.error(os.fsencode(job.name), reason)
        self.progress.file_finished(index)


# ---- The command ---------------------------------------------------------------------------


def _say(text: str) -> None:
    sys.stderr.write(f"{PROGRAM}: {text}\n")
    sys.stderr.flush()


def write_lines_file(outdir: str, jobs: list[Job], records: dict[str, dict]) -> str:
    """OUTDIR/lines.jsonl: the line report of every page of the jobs that succeeded, inputs in
    the order of the plan and pages in file order. Returns "" or the reason it failed."""
    text = "".join(
        json.dumps(page, ensure_ascii=False) + "\n"
        for job in jobs if job.output in records for page in records[job.output]["lines"]
    )
    return _rulox.commit_file(
        os.fsencode(os.path.join(outdir, LINES_NAME)), text.encode("utf-8", "surrogateescape")
    )


def main(argv: list[str] | None = None) -> int:
    try:
        args = parse_arguments(sys.argv[1:] if argv is None else argv)
    except UsageError as error:
        _say(_rulox.printable(os.fsencode(str(error))))
        sys.stderr.write(_parser().format_usage())
        return EXIT_USAGE
    outdir = args.outdir
    if os.path.exists(outdir) and not os.path.isdir(outdir):
        _say(f"-o {_rulox.printable(os.fsencode(outdir))}: not a folder")
        return EXIT_USAGE
    error = _rulox.make_folder(os.fsencode(outdir))
    if error:
        _say(_rulox.printable(os.fsencode(error)))
        return EXIT_FAILURE
    settings = Settings(args.directions, args.enhanced, args.binarize, args.lines)
    manifest = Manifest(outdir)
    try:
        manifest.open()
    except ManifestError as error:
        _say(str(error))
        return EXIT_FAILURE

    sources, refused = gather_inputs(args.inputs, outdir)
    jobs, refusals = plan_jobs(sources, outdir)
    refused += refusals
    records = manifest.records() if args.resume else {}
    finished = {job.output: records[job.output] for job in jobs
                if args.resume and still_done(job, records.get(job.output), settings)}
    todo = [job for job in jobs if job.output not in finished]
    if finished:
        _say(f"{len(finished)} of {len(jobs)} outputs are done already")
    _rulox.sweep_output_folders([job.fields for job in jobs])

    failed = len(refused)
    client = cluster = progress = None
    try:
        for name, reason in refused:
            _say(f"{_rulox.printable(os.fsencode(name))}: {_rulox.printable(os.fsencode(reason))}")
            manifest.append({"input": os.path.abspath(name), "error": reason})
        if todo:
            client, cluster = connect(args)
            client.run(ready)  # the workers' imports done before the pages are counted
            link = dashboard_link(client, cluster)
            if link:
                _say(f"dashboard at {link}")
            progress = _rulox.Progress(len(todo), sys.stderr.isatty(), PROGRAM)
            batch = Batch(client, todo, settings, manifest, progress)
            batch.run()
            progress.finish()
            failed += batch.failed
            finished.update(batch.finished)
    except (KeyboardInterrupt, RunAborted, OSError) as error:
        if progress is not None:
            progress.finish()
        interrupted = isinstance(error, KeyboardInterrupt)
        _say(f"{'interrupted' if interrupted else error}; "
             "the same command with --resume finishes the run")
        return EXIT_INTERRUPTED if interrupted else EXIT_FAILURE
    finally:
        manifest.close()
        for folder in {os.path.dirname(job.output_path) for job in jobs}:
            _rulox.sync_folder(os.fsencode(folder))
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    if args.lines:
        error = write_lines_file(outdir, jobs, finished)
        if error:
            _say(_rulox.printable(os.fsencode(error)))
            return EXIT_FAILURE
    return EXIT_FAILURE if failed else 0


if __name__ == "__main__":
    # Run as rulox.batch, so that the workers find the tasks under that name.
    from rulox.batch import main as batch_main

    sys.exit(batch_main())
