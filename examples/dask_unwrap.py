#!/usr/bin/python3
"""Unwraps every image of a folder on a local Dask cluster, one anulex.unwrap_file call per file.

    examples/dask_unwrap.py [--workers N] [--files-per-task K] [--pattern GLOB]
                            [--option NAME=VALUE ...] SOURCE_DIR OUTPUT_DIR

Each strip goes to OUTPUT_DIR/<stem>.strip.tif, as `anulex-cli unwrap -o OUTPUT_DIR` names it, and
is the CLI's strip byte for byte. The sources are cut into tasks of K files; each task runs on a
worker process of a dask.distributed.LocalCluster, calls anulex.unwrap_file for each of its files
and gives back, per file, the size of the strip written (bytes) or the error's text. The sizes are
gathered on the client, which prints one line per failed file and the totals; the exit status is 0
when every file was unwrapped, 1 otherwise.

--option passes a keyword of unwrap_file through, for every file: --option interpolate=bilinear
--option size=100,720 --option auto=true. The same function runs on a real cluster: give
dask.distributed.Client the scheduler's address instead of a LocalCluster, with the module
installed on every worker (package python3-anulex) and the folders on storage that they share.
"""
import argparse
import ast
import glob
import os
import sys

import anulex
from dask.distributed import Client, LocalCluster


def unwrap_files(pairs, options):
    """Runs on a worker: unwraps each (source, output) pair; gives (source, bytes or None, error)."""
    results = []
    for src, out in pairs:
        try:
            anulex.unwrap_file(src, out, **options)
            results.append((src, os.path.getsize(out), None))
        except anulex.Error as error:
            results.append((src, None, str(error)))
    return results


def plan(sources, output_dir):
    """Pairs each source with OUTPUT_DIR/<stem>.strip.tif; a second source of one stem is refused."""
    pairs, refused, taken = [], [], set()
    for src in sources:
        out = os.path.join(output_dir, os.path.splitext(os.path.basename(src))[0] + ".strip.tif")
        if out in taken:
            refused.append((src, "an earlier source has the same output name; rename one of them"))
            continue
        taken.add(out)
        pairs.append((src, out))
    return pairs, refused


def parse_option(text):
    """NAME=VALUE: VALUE read as a Python literal (1.5, true, 100,720, (160, 160)), else a string."""
    name, sep, value = text.partition("=")
    if not sep or not name:
        raise argparse.ArgumentTypeError("give the option as NAME=VALUE")
    lowered = value.strip().lower()
    if lowered in ("true", "false", "none"):
        return name, {"true": True, "false": False, "none": None}[lowered]
    try:
        return name, ast.literal_eval(value)
    except (ValueError, SyntaxError):
        return name, value


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("source_dir")
    ap.add_argument("output_dir")
    ap.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    ap.add_argument("--files-per-task", type=int, default=8, help="files that one task unwraps")
    ap.add_argument("--pattern", default="*.tif", help="which files of SOURCE_DIR (default *.tif)")
    ap.add_argument("--option", type=parse_option, action="append", default=[], metavar="NAME=VALUE",
                    help="a keyword argument of anulex.unwrap_file, for every file")
    args = ap.parse_args(argv)

    sources = sorted(glob.glob(os.path.join(args.source_dir, args.pattern)))
    if not sources:
        print("dask_unwrap: no file matches %s in %s" % (args.pattern, args.source_dir), file=sys.stderr)
        return 1
    os.makedirs(args.output_dir, exist_ok=True)
    pairs, refused = plan(sources, args.output_dir)
    options = dict(args.option)
    k = max(1, args.files_per_task)
    chunks = [pairs[i:i + k] for i in range(0, len(pairs), k)]

    # One thread per worker: the core runs its own threads within each call.
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        futures = client.map(unwrap_files, chunks, options=options, pure=False)
        results = [r for chunk in client.gather(futures) for r in chunk]

    failed = [(src, error) for src, size, error in results if error is not None] + refused
    for src, error in failed:
        print("dask_unwrap: %s: %s" % (src, error), file=sys.stderr)
    sizes = [size for _, size, error in results if error is None]
    print("%d strips, %d bytes in all, on %d workers; %d failed"
          % (len(sizes), sum(sizes), args.workers, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
