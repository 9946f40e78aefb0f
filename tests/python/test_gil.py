"""The long calls release the GIL: a Python thread runs while one call works, and two threads
unwrapping at once finish in well under twice the time of one.

The core's own worker threads are held to one (ANULEX_THREADS=1, in a process of its own) so
that two calls at once need two processors and not sixteen."""

import os
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent(
    """
    import json, sys, threading, time
    import numpy
    import anulex

    picture = numpy.random.default_rng(5).integers(0, 255, (1400, 1400, 3), dtype=numpy.uint8)
    call = {
        "unwrap": lambda: anulex.unwrap(picture, size=(1000, 6000), interpolate="bicubic",
                                        inner=100.5, outer=650),
        "unwrap_file": lambda: anulex.unwrap_file(sys.argv[2], sys.argv[3] + str(
            threading.get_ident()) + ".tif", size=(1000, 6000), interpolate="bilinear",
            antialias=True, outer=150),
    }[sys.argv[1]]

    def both():
        threads = [threading.Thread(target=call) for _ in range(2)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return time.perf_counter() - start

    def one():
        start = time.perf_counter()
        call()
        return time.perf_counter() - start

    call()
    results = []
    for _ in range(3):
        single = min(one(), one())
        cpu = time.process_time()
        wall = both()
        results.append(dict(ratio=wall / single, cpu_per_wall=(time.process_time() - cpu) / wall))

    # A Python thread that ticks while one call runs: with the GIL held it could not tick.
    ticks = []
    stop = False

    def tick():
        while not stop:
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.01)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    stop = True
    ticker.join()
    during = sum(1 for t in ticks if start < t < end)
    print(json.dumps(dict(results=results, ticks=during, seconds=end - start)))
    """
)


@pytest.mark.parametrize("call", ["unwrap", "unwrap_file"])
def test_long_calls_release_the_gil(call, samples, tmp_path):
    import json

    env = dict(os.environ, ANULEX_THREADS="1")
    # Retried: on a loaded machine one run may not get two processors.
    for attempt in range(5):
        out = subprocess.run(
            [sys.executable, "-c", SCRIPT, call, str(samples["rgb"]), str(tmp_path / "strip")],
            env=env, capture_output=True, text=True, check=True,
        ).stdout
        report = json.loads(out)
        # The ticker sleeps a millisecond between ticks: a few dozen while a call runs.
        ticked = report["ticks"] >= min(10, report["seconds"] * 200)
        best = min(r["ratio"] for r in report["results"])
        parallel = max(r["cpu_per_wall"] for r in report["results"])
        if ticked and (best < 1.6 or parallel > 1.6):
            return
    pytest.fail(f"two calls at once took {best:.2f} times one call, and a Python thread ticked "
                f"{report['ticks']} times during one call ({report})")
