"""A stream started on a transmit thread whose core busy threads share: on the bundled
configuration (every thread on core 0, where idle threads back off), with CPU hogs pinned to
core 0, its first frame leaves and arrives at once, not seconds late."""

import subprocess

from first_frame import first_frame_delays
from flowvane_fixtures import config_dir, netns, run_flowvane  # noqa: F401

RPC_PORT = 9002
RUNS = 3
WAITS = (0, 100000000)  # ns: started at once, and due after an initial wait on the server's clock
# Generous: a test never asserts tight wall-clock speed; seconds late is the fault.
BOUND_NS = 200000000


def test_first_frame_leaves_at_once_on_a_busy_shared_core(run_flowvane, netns):
    program = run_flowvane("--stdout")
    client = netns.client(RPC_PORT)
    hogs = [subprocess.Popen(["taskset", "-c", "0", "/bin/sh", "-c", "while :; do :; done"])
            for _ in range(2)]
    try:
        delays = [(wait,) + first_frame_delays(client, len(WAITS) * run + i, wait)
                  for run in range(RUNS) for i, wait in enumerate(WAITS)]
    finally:
        for hog in hogs:
            hog.kill()
            hog.wait()
        client.close()
    print("initial wait: first frame sent / received after the start (ms): %s" %
          (", ".join("%d: %.2f / %.2f" % (wait // 1000000, sent / 1e6, received / 1e6)
                     for wait, sent, received in delays)))
    for wait, sent, received in delays:
        # The time tag is the pass that sent the frame: never before the start.
        assert 0 <= sent <= received < BOUND_NS, (wait, sent, received)
    assert "ERROR" not in program.output()
