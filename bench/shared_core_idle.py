#!/usr/bin/python3
"""What packet threads that share a core cost, beside the same server on cores of its own.

Runs flowvane on the bundled software configuration (every thread on core 0) and on the same
two interfaces with a core for each thread (master 1, stack 2, virtual0 on 3 and 4, virtual1
on 5 and 6), each in a network namespace of its own, and measures on both:
  - the CPU the server uses with two idle ports (cores, from the scheduler's run times);
  - "Port.GetCounters" round trips per second with those ports;
  - the example traffic test (1000 tagged frames at 1 ms): latency minimum and mean;
  - the frames per second of one unpaced 64-byte stream.
It prints each figure and its ratio shared / dedicated. With --baseline another flowvane
program (an older build) is measured the same way in the same run, and the ratios
new / baseline are printed as well. Needs root (ip netns) and 7 cores. Not run by CI.

    bench/shared_core_idle.py [--build build/release] [--baseline /path/to/flowvane] [--seconds 3]
"""

import argparse
import importlib.util
import os
import shutil
import sys
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import I32, I64, Str, records  # noqa: E402
from virtual_server import virtual_server  # noqa: E402

DEDICATED = ('<cpuconfiguration mastercore="1">\n    <node id="0" stackcores="2">\n'
             '      <port name="virtual0" rxcores="3" txcores="4"/>\n'
             '      <port name="virtual1" rxcores="5" txcores="6"/>\n    </node>\n  </cpuconfiguration>')
PACKET_COUNT, LATENCY_MINIMUM, LATENCY_AVERAGE = 100, 170, 180


def load_traffic_test():
    spec = importlib.util.spec_from_file_location("traffic_test", os.path.join(REPO, "examples", "traffic_test.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


traffic = load_traffic_test()


def write_config(folder, dedicated):
    shutil.copytree(os.path.join(REPO, "config", "virtual"), folder, dirs_exist_ok=True)
    if not dedicated:
        return
    path = os.path.join(folder, "flowvane_cfg.xml")
    with open(path) as f:
        text = f.read()
    start, end = text.index("<cpuconfiguration"), text.index("</cpuconfiguration>") + len("</cpuconfiguration>")
    with open(path, "w") as f:
        f.write(text[:start] + DEDICATED + text[end:])


def cpu_seconds(pid):
    """The run time of all the process's threads, from the scheduler's own account (exact,
    where the tick-sampled user and system times miss threads that run in short bursts)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:  # a thread that ended meanwhile
            pass
    return total / 1e9


def rate(seconds, call):
    count, start = 0, time.perf_counter()
    while True:
        call()
        count += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return count / elapsed


def make_port(client, interface, name, mac):
    port = client.call("Port.Create", [Str(interface), Str(name)]).value
    client.call("Port.SetMAC", [Str(port), Str(mac)])
    return port


def stream_rate(client, seconds):
    """Frames per second of one unpaced stream of 64-byte frames."""
    tx = make_port(client, "virtual0", "rate-tx", traffic.TX_MAC)
    rx = make_port(client, "virtual1", "rate-rx", traffic.RX_MAC)
    try:
        stream = client.call("Stream.Create", [Str(tx)]).value
        client.call("Stream.SetInterFrameGap", [Str(stream), I64(1)])
        frame = client.call("Frame.Create", [Str(stream)]).value
        client.call("Frame.SetBytes", [Str(frame), Str(traffic.udp_frame(64))])
        client.call("Stream.Start", [Str(stream)])
        start = time.perf_counter()
        time.sleep(seconds)
        client.call("Stream.Stop", [Str(stream)])
        elapsed = time.perf_counter() - start
        sent = records.counters(client.call("Stream.GetCounters", [Str(stream)])[1]).get(PACKET_COUNT, 0)
        return sent / elapsed
    finally:
        for port in (tx, rx):
            client.call("Port.Destroy", [Str(port)])


def measure(binary, dedicated, seconds):
    with virtual_server(binary, "fvshare", lambda folder: write_config(folder, dedicated)) as (server, client):
        idle = [make_port(client, "virtual0", "idle0", "02:00:00:00:03:01"),
                make_port(client, "virtual1", "idle1", "02:00:00:00:04:01")]
        time.sleep(1.0)
        before, start = cpu_seconds(server.pid), time.perf_counter()
        time.sleep(seconds)
        cores = (cpu_seconds(server.pid) - before) / (time.perf_counter() - start)
        rpc = rate(min(seconds, 2.0), lambda: client.call("Port.GetCounters", [Str(idle[0])]))
        for port in idle:
            client.call("Port.Destroy", [Str(port)])
        test = traffic.TrafficTest(client)
        try:
            test.setup(1000, 128, 1000000)
            test.run(1000, 1000000)
            latency = test.results()["latency"]["counters"]
        finally:
            test.teardown()
        frames = stream_rate(client, min(seconds, 2.0))
        return {"idle cores": cores, "rpc round trips/s": rpc,
                "latency min ns": latency.get(LATENCY_MINIMUM, 0), "latency mean ns": latency.get(LATENCY_AVERAGE, 0),
                "stream frames/s": frames}


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--baseline", help="another flowvane program to measure in the same run")
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()
    binaries = [("new", os.path.join(args.build, "flowvane", "flowvane"))]
    if args.baseline:
        binaries.insert(0, ("baseline", args.baseline))

    results = {}
    for label, binary in binaries:
        for plan, dedicated in (("shared", False), ("dedicated", True)):
            results[label, plan] = measure(binary, dedicated, args.seconds)
    keys = list(results[binaries[0][0], "shared"].keys())
    for label, _ in binaries:
        print("== %s" % label)
        for key in keys:
            shared, own = results[label, "shared"][key], results[label, "dedicated"][key]
            print("  %-20s shared %14.1f  dedicated %14.1f  ratio %.3f" % (key, shared, own, ratio(shared, own)))
    if args.baseline:
        print("== new / baseline")
        for plan in ("shared", "dedicated"):
            for key in keys:
                print("  %-9s %-20s %.3f" % (plan, key, ratio(results["new", plan][key], results["baseline", plan][key])))


if __name__ == "__main__":
    main()
