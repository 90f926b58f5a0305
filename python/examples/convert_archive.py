#!/usr/bin/python3
"""Converts a folder tree of G.729A WAV files on Dask, one task per file.

Usage: convert_archive.py SOURCE_DIR DEST_DIR [--scheduler ADDRESS]
                          [--workers N] [--report FILE]

Every file under SOURCE_DIR whose name ends in .wav (in any case) is
converted with g729a.convert, which writes what g729a2pcm writes, atomically,
to the same relative path under DEST_DIR (folders are created as needed;
DEST_DIR is left out of the search when it lies inside SOURCE_DIR).

Without --scheduler, the conversions run on a dask.distributed LocalCluster
of worker processes on this machine (--workers, default: one per core). With
--scheduler tcp://HOST:8786 they run on the workers of an existing Dask
cluster (`dask scheduler` on one machine, `dask worker tcp://HOST:8786` on
each), which must all see SOURCE_DIR and DEST_DIR at the same paths and have
the module g729a installed.

A file that fails is reported with its reason and the others go on. The run
ends with a summary (files converted, files failed with their reason) and,
with --report FILE, writes one JSON object per file, one a line, with the
keys of g729a2pcm-tree --report: input, output, status (g729a2pcm's exit
code), message (g729a2pcm's message), frames, audio_seconds, wall_seconds.
A name that is not UTF-8 is written with each stray byte as \\udcXX, the
escape of every report of this project: json.loads then os.fsencode give
the name's bytes back. The report is written to a temporary file beside
FILE and renamed into place, so FILE is either the old report or the new.

Exit status: 0 every file converted (or none found), 1 some failed,
2 wrong usage.
"""

import argparse
import json
import logging
import os
import re
import sys
import time

from dask.distributed import Client, LocalCluster, as_completed

import g729a

DONE_MESSAGE = "Proceso terminado"  # what g729a2pcm prints for a conversion that succeeded
FRAMES_PER_SECOND = 100
# The characters a str may hold that UTF-8 cannot encode: os.fsdecode gives
# \udc80..\udcff for the bytes of a name that are not UTF-8.
SURROGATE = re.compile("[\ud800-\udfff]")


def find_sources(source_dir, dest_dir):
    """The .wav files under source_dir (in any case), as sorted paths relative
    to it, leaving out dest_dir when it lies inside."""
    dest_real = os.path.realpath(dest_dir)
    found = []
    for folder, subfolders, names in os.walk(source_dir):
        subfolders[:] = [s for s in subfolders
                         if os.path.realpath(os.path.join(folder, s)) != dest_real]
        for name in names:
            if name.lower().endswith(".wav"):
                found.append(os.path.relpath(os.path.join(folder, name), source_dir))
    return sorted(found)


def convert_one(source, destination):
    """One task: converts source into destination and returns its report
    record. Failures are part of the record, not exceptions."""
    started = time.monotonic()
    frames = 0
    try:
        os.makedirs(os.path.dirname(destination) or ".", exist_ok=True)
        frames = g729a.convert(source, destination)
        status, message = 0, DONE_MESSAGE
    except (OSError, ValueError) as error:
        # g729a.convert's errors carry g729a2pcm's exit code and message;
        # a folder that cannot be made counts as g729a2pcm-tree counts it.
        status = getattr(error, "exit_status", 1)
        message = getattr(error, "command_message", None) or str(error)
    return {"input": source, "output": destination, "status": status, "message": message,
            "frames": frames, "audio_seconds": frames / FRAMES_PER_SECOND,
            "wall_seconds": round(time.monotonic() - started, 6)}


def lost_task_record(source, destination, error):
    """The record of a task that ended without a record of its own (a worker
    that died, say), so that its file is reported rather than lost."""
    return {"input": source, "output": destination, "status": 1,
            "message": f"the task failed: {type(error).__name__}: {error}",
            "frames": 0, "audio_seconds": 0.0, "wall_seconds": 0.0}


def convert_all(client, sources, destinations):
    """Runs one task per file on the cluster and returns every file's record,
    in the order the tasks finish."""
    futures = client.map(convert_one, sources, destinations, pure=False)
    paths = {future.key: (s, d) for future, s, d in zip(futures, sources, destinations)}
    records = []
    for future in as_completed(futures):
        try:
            records.append(future.result())
        except Exception as error:  # the task itself failed, not the conversion
            records.append(lost_task_record(*paths[future.key], error))
    return records


def print_summary(records, source_dir, out):
    """Files converted and failed, each failure with its reason and exit code."""
    failed = sorted((r for r in records if r["status"] != 0), key=lambda r: r["input"])
    print(f"Converted: {len(records) - len(failed)}", file=out)
    print(f"Failed: {len(failed)}", file=out)
    for record in failed:
        relative = os.path.relpath(record["input"], source_dir)
        print(f"  {relative}: {record['message']} (exit {record['status']})", file=out)


def json_line(record):
    """A record as one line of JSON: UTF-8 as it is, and each surrogate (a
    stray byte of a name) as its \\uXXXX escape, as the project's other
    reports write it."""
    text = json.dumps(record, ensure_ascii=False)
    return SURROGATE.sub(lambda found: "\\u%04x" % ord(found.group()), text) + "\n"


def write_report(records, path):
    """One JSON object per file, one a line, sorted by input path, written
    to a temporary file beside path and renamed into place."""
    temporary = f"{path}.tmp-{os.getpid()}"
    try:
        with open(temporary, "w", encoding="utf-8") as report:
            for record in sorted(records, key=lambda r: os.fsencode(r["input"])):
                report.write(json_line(record))
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def connect(scheduler, workers):
    """A client of the given scheduler, or of a new cluster of worker
    processes on this machine (one thread each: the work is in C++, which
    runs without the interpreter's lock, and each process has its own)."""
    if scheduler:
        return Client(scheduler), None
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None,
                           silence_logs=logging.ERROR)
    return Client(cluster), cluster


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Converts every .wav file under SOURCE_DIR to 16-bit PCM WAV under DEST_DIR on Dask.")
    parser.add_argument("source_dir", metavar="SOURCE_DIR")
    parser.add_argument("dest_dir", metavar="DEST_DIR")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing Dask scheduler, such as tcp://host:8786 "
                             "(default: a local cluster on this machine)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(), metavar="N",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--report", metavar="FILE", help="write a JSON-lines report to FILE")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.source_dir):
        parser.error(f"{args.source_dir} is not a folder")
    if args.workers < 1:
        parser.error("--workers must be at least 1")
    return args


def main(argv=None):
    args = parse_arguments(argv)
    # Names are printed byte for byte, whatever they hold.
    sys.stdout.reconfigure(errors="surrogateescape")
    source_dir = os.path.abspath(args.source_dir)
    dest_dir = os.path.abspath(args.dest_dir)
    relative = find_sources(source_dir, dest_dir)
    sources = [os.path.join(source_dir, r) for r in relative]
    destinations = [os.path.join(dest_dir, r) for r in relative]

    records = []
    if sources:
        client, cluster = connect(args.scheduler, args.workers)
        try:
            records = convert_all(client, sources, destinations)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    print_summary(records, source_dir, sys.stdout)
    if args.report:
        write_report(records, args.report)
    return 0 if all(r["status"] == 0 for r in records) else 1


if __name__ == "__main__":
    sys.exit(main())
