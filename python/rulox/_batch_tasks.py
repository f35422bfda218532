"""The work rulox-batch hands to the Dask workers, and what both sides of it share.

A task is either a run of whole files, each cleaned and written by the worker itself as the
rulox command writes its outputs, or a range of pages of a long file, cleaned and sent back as
one-page G4 TIFFs for the client to join in order. A job travels as the tuple the extension
takes: (input, input format, output, output format), the paths as bytes.
"""

from __future__ import annotations

import hashlib
import json

from rulox import _rulox


def page_object(entry: bytes) -> dict:
    """A page's object of the line report; bytes of its file name that are not UTF-8 survive
    as surrogates."""
    return json.loads(entry.decode("utf-8", "surrogateescape"))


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


def clean_files(jobs, directions: int, flags: int, lines: bool, binarize: str) -> list[tuple]:
    """Cleans each file that has one page and writes its output. For each job:
    ("done", pages, size, sha256, lines), ("failed", reason) or, for a file of several pages,
    which is left for page ranges, ("pages", count, stamp), the stamp saying which version of
    the file the ranges must read."""
    _rulox.keep_page_blocks()
    outcomes = []
    for job in jobs:
        written, pages, stamp, error, entries = _rulox.clean_whole_file(
            job, directions, flags, lines, binarize
        )
        if error:
            outcomes.append(("failed", error))
        elif not written:
            outcomes.append(("pages", pages, stamp))
        else:
            size, sha256 = file_digest(job[2])
            outcomes.append(("done", pages, size, sha256, [page_object(e) for e in entries]))
    return outcomes


def clean_pages(
    job, stamp: tuple, first: int, last: int, directions: int, flags: int, lines: bool,
    binarize: str,
) -> tuple:
    """Cleans pages first..last-1 of the file of `stamp`: ("done", [one-page TIFF], [lines]) or
    ("failed", reason)."""
    _rulox.keep_page_blocks()
    error, tiffs, entries = _rulox.clean_page_range(
        job, stamp, first, last, directions, flags, lines, binarize
    )
    if error:
        return ("failed", error)
    return ("done", tiffs, [page_object(e) for e in entries])
