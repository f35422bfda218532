"""The work rulox-batch hands to the Dask workers, and what both sides of it share.

A task is either a run of whole files, each cleaned and written by the worker itself as the
rulox command writes its outputs, or a range of pages of a long file, cleaned and sent back as
one-page G4 TIFFs for the client to join in order. A job travels as the tuple the extension
takes: (input, input format, output, output format), the paths as bytes.
"""

from __future__ import annotations

import hashlib
import re

from rulox import _rulox

# The line report's objects are written over several lines: a raw newline occurs in one only
# after the opening bracket of its lines, between two lines and before the closing bracket
# (inside its strings a newline is escaped).
_OPENING = re.compile(rb"\[\n *")
_BETWEEN = re.compile(rb",\n *")
_CLOSING = re.compile(rb"\n *\]")


def one_line(entry: bytes) -> str:
    """A page's line report object on one line, for a JSON lines file; bytes that are not
    UTF-8 (from a file name) survive as surrogates."""
    entry = _CLOSING.sub(b"]", _BETWEEN.sub(b", ", _OPENING.sub(b"[", entry)))
    return entry.decode("utf-8", "surrogateescape")


def file_digest(path) -> tuple[int, str]:
    """The size of a file and the sha256 of its content, in hex."""
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            digest.update(chunk)
            size += len(chunk)
    return size, digest.hexdigest()


def ready() -> None:
    """Nothing: run on every worker once the cluster is up, so that each has imported this
    module (and the extension) before the first file comes."""


def clean_files(jobs, directions: int, flags: int, lines: bool) -> list[tuple]:
    """Cleans each file that has one page and writes its output. For each job:
    ("done", pages, size, sha256, lines), ("failed", reason) or, for a file of several pages,
    which is left for page ranges, ("pages", count, stamp), the stamp saying which version of
    the file the ranges must read."""
    _rulox.keep_page_blocks()
    outcomes = []
    for job in jobs:
        written, pages, stamp, error, entries = _rulox.clean_whole_file(
            job, directions, flags, lines
        )
        if error:
            outcomes.append(("failed", error))
        elif not written:
            outcomes.append(("pages", pages, stamp))
        else:
            size, sha256 = file_digest(job[2])
            outcomes.append(("done", pages, size, sha256, [one_line(e) for e in entries]))
    return outcomes


def clean_pages(
    job, stamp: tuple, first: int, last: int, directions: int, flags: int, lines: bool
) -> tuple:
    """Cleans pages first..last-1 of the file of `stamp`: ("done", [one-page TIFF], [lines]) or
    ("failed", reason)."""
    _rulox.keep_page_blocks()
    error, tiffs, entries = _rulox.clean_page_range(
        job, stamp, first, last, directions, flags, lines
    )
    if error:
        return ("failed", error)
    return ("done", tiffs, [one_line(e) for e in entries])
