#!/usr/bin/python3
"""The cost of reading a stream's history while the stream sends at full rate.

Starts flowvane on the bundled software configuration in a network namespace of its own,
makes one port with one stream of one 64-byte frame and measures "Stream.GetHistoryCounters"
round trips per second, one request at a time:
  - with the stream idle;
  - with the stream sending as fast as the engine goes (frame interval 1 ns), where each
    read takes the transmit lock that the transmit thread holds between its frames;
and prints both rates, their ratio (running / idle) and the frames sent meanwhile. With
--interval-ns every read also closes the windows that ended since the previous one; with
--tx-core the packet threads of virtual0 leave the main thread's core (the bundled
configuration puts every thread on core 0).
Needs root (ip netns) and the frame commands. Not run by CI.

    bench/rpc_stream_history.py [--build build/release] [--seconds 5] [--interval-ns 1000000] [--tx-core 2]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import I64, Str  # noqa: E402
from netns import NetNamespace  # noqa: E402

PORT = 9002
FRAME = bytes.fromhex("020000000099" "0200000000aa" "88b5") + bytes(50)


def rate(seconds, call):
    """Calls per second of call() over about `seconds`."""
    count = 0
    start = time.perf_counter()
    while True:
        call()
        count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return count / elapsed


def place_packet_threads(path, core):
    """On a shared core a reader spinning on the transmit lock competes with its holder."""
    with open(path) as f:
        text = f.read()
    text = text.replace('<port name="virtual0" rxcores="0" txcores="0"/>',
                        '<port name="virtual0" rxcores="%d" txcores="%d"/>' % (core + 1, core))
    with open(path, "w") as f:
        f.write(text)


def frames_sent(client, stream):
    ids, values = client.call("Stream.GetCounters", [Str(stream)]).values[1].values
    return dict(zip(ids.values, values.values))[100]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--interval-ns", type=int, default=1000000000, help="the stream's snapshot interval")
    parser.add_argument("--tx-core", type=int, default=None,
                        help="pin the transmit thread of virtual0 to this core and its receive thread to the next")
    args = parser.parse_args()
    binary = os.path.join(args.build, "flowvane", "flowvane")

    namespace = NetNamespace("fvbhist")
    config = tempfile.mkdtemp()
    shutil.copytree(os.path.join(REPO, "config", "virtual"), config, dirs_exist_ok=True)
    if args.tx_core is not None:
        place_packet_threads(os.path.join(config, "flowvane_cfg.xml"), args.tx_core)
    env = dict(os.environ, KQCONFPATH=config, KQDATACAPTUREPATH=config, KQSTATSPATH=config,
               FLOWVANE_SERIES_TOOL=os.path.join(REPO, "tests", "tools", "flowvane-get-series"))
    with open(os.path.join(config, "flowvane.log"), "w") as log:
        server = subprocess.Popen(namespace.exec_prefix() + [binary], stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        namespace.wait_for_port(PORT, server)
        client = namespace.client(PORT, timeout=60)
        port = client.call("Port.Create", [Str("virtual0"), Str("bench")]).value
        stream = client.call("Stream.Create", [Str(port)]).value
        frame = client.call("Frame.Create", [Str(stream)]).value
        client.call("Frame.SetBytes", [Str(frame), Str(FRAME)])
        client.call("Stream.SetInterFrameGap", [Str(stream), I64(1)])
        client.call("Stream.SetIntervalDuration", [Str(stream), I64(args.interval_ns)])
        read = lambda: client.call("Stream.GetHistoryCounters", [Str(stream)])  # noqa: E731

        idle = rate(args.seconds, read)
        client.call("Stream.Start", [Str(stream)])
        time.sleep(0.5)  # past the start and the first burst of the transmit thread
        before = frames_sent(client, stream)
        running = rate(args.seconds, read)
        sent = frames_sent(client, stream) - before
        client.call("Stream.Stop", [Str(stream)])
        print("Stream.GetHistoryCounters idle: %.0f reads/s" % idle)
        print("Stream.GetHistoryCounters while sending: %.0f reads/s (%.0f frames/s meanwhile)" %
              (running, sent / args.seconds))
        print("ratio running/idle: %.3f" % (running / idle))
        client.close()
    finally:
        server.terminate()
        server.wait(timeout=30)
        namespace.close()
        shutil.rmtree(config, ignore_errors=True)


if __name__ == "__main__":
    main()
