#!/usr/bin/python3
"""The slowest reply a lock-step RPC client gets while ten compression bombs arrive, and the
memory that the bombs cost, in flowvane and in gatherhub.

Runs the two hostile-client tests that play the bombs (each a request of about 1 MiB that
inflates to 1 GiB of zeros, from ten connections at once, while one client calls the server's
GetVersion every 10 ms) against the programs of a build, --repeat times each, and prints every
run's figures and their min-max (median). The goal is a slowest reply under 100 ms and a growth
under two outputs of the 64 MiB decompression bound. flowvane runs on the bundled software
configuration (every thread on core 0), gatherhub unpinned. Needs root (ip netns). Not run by CI.

    bench/compression_bombs.py [--build build/release] [--repeat 5]
"""

import argparse
import os
import re
import subprocess

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TESTS = (("flowvane", "tests/system/test_hostile_flowvane.py"), ("gatherhub", "tests/system/test_hostile_gatherhub.py"))
FIGURES = re.compile(r"slowest reply while bombs arrived: ([0-9.]+) ms, memory growth ([0-9.]+) MiB")


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def one_run(build, test):
    """(slowest reply in ms, growth in MiB) of one run of the test's bomb case."""
    out = subprocess.run(["/usr/bin/python3", "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider", "-k", "bomb",
                          test], cwd=REPO, env=dict(os.environ, FV_BUILD_DIR=build), capture_output=True,
                         timeout=600).stdout.decode(errors="replace")
    found = FIGURES.search(out)
    if not found:
        raise RuntimeError("no figures from %s:\n%s" % (test, out[-3000:]))
    return float(found.group(1)), float(found.group(2))


def span(values):
    ordered = sorted(values)
    return "%.1f-%.1f (%.1f)" % (ordered[0], ordered[-1], ordered[len(ordered) // 2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    for program, test in TESTS:
        runs = []
        for _ in range(args.repeat):
            runs.append(one_run(build, test))
            print("%-9s slowest reply %6.1f ms, growth %5.1f MiB (load average %s)" % ((program,) + runs[-1] +
                                                                                     (load(),)), flush=True)
        print("%-9s over %d runs: slowest reply %s ms, growth %s MiB" % (
            program, len(runs), span([r[0] for r in runs]), span([r[1] for r in runs])), flush=True)


if __name__ == "__main__":
    main()
