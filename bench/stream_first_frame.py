#!/usr/bin/python3
"""How late a started stream sends its first frame when its transmit thread shares a busy core.

Runs flowvane on the bundled configuration of the two software interfaces (every thread of
the plan on core 0, where idle threads back off) while CPU hogs, pinned to core 0, keep it
busy. Each run creates a stream of time-tagged frames at a 1 ms gap on virtual0 and a
capture on virtual1, starts the stream, and reads the first captured frame: its time tag
(when the transmit thread sent it) and its receive time, each less the moment just before
"Stream.Start" was sent; then the same with an initial wait of 100 ms, where the start is
due on the transmit thread's own clock, less that wait (the client's call then adds nothing).
It prints both delays as min-max over the runs. With --baseline
another flowvane program (an older build) is measured the same way in the same run. Needs
root (ip netns). Not run by CI.

    bench/stream_first_frame.py [--build build/release] [--baseline /path/to/flowvane]
                                [--hogs 2] [--runs 10]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from first_frame import first_frame_delays  # noqa: E402
from virtual_server import virtual_server  # noqa: E402

WAITS = (0, 100000000)  # ns: started at once, and due after an initial wait


def hogs(count):
    """Busy loops pinned to core 0: the other busy threads of the shared core."""
    return [subprocess.Popen(["taskset", "-c", "0", "/bin/sh", "-c", "while :; do :; done"])
            for _ in range(count)]


def measure(binary, hog_count, runs):
    def bundled(folder):
        shutil.copytree(os.path.join(REPO, "config", "virtual"), folder, dirs_exist_ok=True)

    with virtual_server(binary, "fvfirst", bundled) as (server, client):
        busy = hogs(hog_count)
        try:
            time.sleep(1.0)  # the packet threads have backed off to their longest sleeps
            delays = {}
            for wait in WAITS:
                delays[wait] = [first_frame_delays(client, len(delays) * runs + run, wait) for run in range(runs)]
            return delays
        finally:
            for hog in busy:
                hog.kill()
                hog.wait()


def span(values):
    return "%8.2f - %8.2f ms" % (min(values) / 1e6, max(values) / 1e6)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--baseline", help="another flowvane program to measure in the same run")
    parser.add_argument("--hogs", type=int, default=2)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    binaries = [("new", os.path.join(args.build, "flowvane", "flowvane"))]
    if args.baseline:
        binaries.insert(0, ("baseline", args.baseline))
    print("every flowvane thread and %d CPU hogs on core 0; %d runs each; load average %s" %
          (args.hogs, args.runs, " ".join(open("/proc/loadavg").read().split()[:3])))
    for label, binary in binaries:
        for wait, delays in measure(binary, args.hogs, args.runs).items():
            sent, received = [d[0] for d in delays], [d[1] for d in delays]
            print("%-8s initial wait %3d ms: first frame sent %s, received %s after the start" %
                  (label, wait // 1000000, span(sent), span(received)))


if __name__ == "__main__":
    main()
