#!/usr/bin/python3
"""RPC costs of traffic ports: counter getters, and ports that die with their client.

Starts flowvane on the bundled software configuration in a network namespace of its own
(with --baseline, also a flowvane of another build, in turns with the first in the same
run, and prints the ratios of the two), then measures one request at a time:
  - "Port.GetCounters" on one port, round trips per second;
  - "Port.GetCounters/Batch" over 100 and over 1000 ports: requests and ports per second,
    ports per second as a ratio to the single getter's round trips, and the cost of one
    port: a batch request's time less a single getter's round trip, per port;
  - a client that leaves 1000 ports behind: how long their clean-up takes, and the worst
    wait of another client's lock-step requests meanwhile;
  - two clients racing "Port.Create"/"Port.Destroy": the worst single create and destroy.
Needs root (ip netns). Not run by CI.

    bench/rpc_port_counters.py [--build build/release] [--baseline OTHER_BUILD] [--seconds 5] [--rounds 2]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import Str, encode, frame  # noqa: E402
from calverin_rpc.client import request as rpc_request  # noqa: E402
from netns import NetNamespace  # noqa: E402

PORT = 9002

# The bundled configuration at INFO, but with the RPC thread, the stack worker and the
# packet threads on cores of their own: on one shared core the receive threads' polling
# would decide every round trip.
DEDICATED_CORES = """<?xml version="1.0" encoding="UTF-8"?>
<globalconfig>
  <loggingconfiguration><loglevel>INFO</loglevel></loggingconfiguration>
  <debugconfiguration><lowlevelcapture>no</lowlevelcapture></debugconfiguration>
  <cpuconfiguration mastercore="1">
    <node id="0" stackcores="2">
      <port name="virtual0" rxcores="3" txcores="4"/>
      <port name="virtual1" rxcores="5" txcores="6"/>
    </node>
  </cpuconfiguration>
</globalconfig>
"""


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


def create_ports(client, count, prefix="bench"):
    return [client.call("Port.Create", [Str("virtual0"), Str("%s%d" % (prefix, i))]).value for i in range(count)]


class Flowvane:
    """One flowvane of a build, in a namespace of its own."""

    def __init__(self, build):
        self.namespace = NetNamespace("fvbench")
        self.config = tempfile.mkdtemp()
        shutil.copytree(os.path.join(REPO, "config", "virtual"), self.config, dirs_exist_ok=True)
        with open(os.path.join(self.config, "flowvane_cfg.xml"), "w") as f:
            f.write(DEDICATED_CORES)
        env = dict(os.environ, KQCONFPATH=self.config, KQDATACAPTUREPATH=self.config, KQSTATSPATH=self.config,
                   FLOWVANE_SERIES_TOOL=os.path.join(REPO, "tests", "tools", "flowvane-get-series"))
        with open(os.path.join(self.config, "flowvane.log"), "w") as log:
            self.server = subprocess.Popen(self.namespace.exec_prefix() + [os.path.join(build, "flowvane", "flowvane")],
                                           stdout=log, stderr=subprocess.STDOUT, env=env)
        self.namespace.wait_for_port(PORT, self.server, timeout=120)

    def client(self):
        return self.namespace.client(PORT, timeout=120)

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=60)
        self.namespace.close()
        shutil.rmtree(self.config, ignore_errors=True)


def wait_until_no_users(client):
    while any(users for users in client.call("Server.GetUsers").values[1].to_python()):
        time.sleep(0.005)


def raw_call(client, name, args):
    """A function making one round trip of the request, encoded once, whose reply is read
    as bytes only: encoding and decoding large values in Python would cost more than the
    server takes to serve them."""
    request = frame(encode(rpc_request(name, args)), 1)

    def call():
        client.send_raw(request)
        client.recv_frame()

    return call


def getters(server, seconds):
    """{measure: value} of the single and batch getters."""
    client = server.client()
    one = create_ports(client, 1)[0]
    found = {"single": rate(seconds, raw_call(client, "Port.GetCounters", [Str(one)]))}
    ports = create_ports(client, 999)
    for size in (100, 1000):
        ids = Str(*([one] + ports)[:size])  # the batch argument: one list of identifiers
        assert len(client.call("Port.GetCounters/Batch", [ids])) == size
        found["batch%d" % size] = rate(seconds, raw_call(client, "Port.GetCounters/Batch", [ids])) * size
    client.close()
    return found


def cleanup_stall(server, ports=1000):
    """(seconds the clean-up of a client's ports took, worst wait of another client's
    lock-step request meanwhile)."""
    creator, observer, poller = server.client(), server.client(), server.client()
    wait_until_no_users(poller)
    own = create_ports(observer, 1, "observer")[0]
    create_ports(creator, ports)
    worst, stop = [0.0], threading.Event()

    def lock_step():
        while not stop.is_set():
            start = time.perf_counter()
            observer.call("Port.GetCounters", [Str(own)])
            worst[0] = max(worst[0], time.perf_counter() - start)

    thread = threading.Thread(target=lock_step)
    thread.start()
    time.sleep(0.2)
    worst[0] = 0.0
    start = time.perf_counter()
    creator.close()
    while any(users != ["observer0"] and users for users in poller.call("Server.GetUsers").values[1].to_python()):
        time.sleep(0.005)
    took = time.perf_counter() - start
    stop.set()
    thread.join()
    for c in (observer, poller):
        c.close()
    return took, worst[0]


def create_destroy_race(server, seconds):
    """(worst create, worst destroy) of two clients creating and destroying ports in turn."""
    worst = {"create": 0.0, "destroy": 0.0}
    deadline = time.perf_counter() + seconds

    def race(index):
        client = server.client()
        n = 0
        while time.perf_counter() < deadline:
            start = time.perf_counter()
            port = client.call("Port.Create", [Str("virtual0"), Str("race%d-%d" % (index, n))]).value
            created = time.perf_counter()
            client.call("Port.Destroy", [Str(port)])
            done = time.perf_counter()
            worst["create"] = max(worst["create"], created - start)
            worst["destroy"] = max(worst["destroy"], done - created)
            n += 1
        client.close()

    threads = [threading.Thread(target=race, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return worst["create"], worst["destroy"]


def measure(server, seconds):
    found = getters(server, seconds)
    found["cleanup_s"], found["cleanup_worst_wait_s"] = cleanup_stall(server)
    found["race_worst_create_s"], found["race_worst_destroy_s"] = create_destroy_race(server, seconds)
    return found


def per_port_us(found, size):
    """A batch request's time less the single getter's round trip (what any request costs),
    per port, in µs."""
    return (size / found["batch%d" % size] - 1 / found["single"]) / size * 1e6


def show(label, found):
    print("%s:" % label)
    print("  Port.GetCounters: %.0f round trips/s" % found["single"])
    for size in (100, 1000):
        ports = found["batch%d" % size]
        print("  Port.GetCounters/Batch of %d: %.1f requests/s, %.0f ports/s, %.1f x the single getter, %.2f us per port"
              % (size, ports / size, ports, ports / found["single"], per_port_us(found, size)))
    print("  1000 ports left behind: cleaned up in %.2f s; another client's worst wait meanwhile %.1f ms"
          % (found["cleanup_s"], found["cleanup_worst_wait_s"] * 1000))
    print("  two clients racing Port.Create/Port.Destroy: worst create %.1f ms, worst destroy %.1f ms"
          % (found["race_worst_create_s"] * 1000, found["race_worst_destroy_s"] * 1000))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--baseline", help="another build folder, measured in turn with --build")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rounds", type=int, default=2, help="turns of each build (results are their means)")
    args = parser.parse_args()

    builds = [("this build", args.build)] + ([("baseline", args.baseline)] if args.baseline else [])
    rounds = {label: [] for label, _ in builds}
    for r in range(args.rounds):
        # One server at a time (the other's packet threads would compete), in turns.
        for label, build in (builds if r % 2 == 0 else builds[::-1]):
            server = Flowvane(build)
            try:
                rounds[label].append(measure(server, args.seconds))
            finally:
                server.close()
    results = {label: {key: sum(m[key] for m in found) / len(found) for key in found[0]}
               for label, found in rounds.items()}
    for label, _ in builds:
        show(label, results[label])
    if args.baseline:
        this, base = results["this build"], results["baseline"]
        print("this build / baseline:")
        for size in (100, 1000):
            key = "batch%d" % size
            print("  batch of %d: ports/s %.1f x; as a ratio to the single getter %.1f x; cost per port %.3f x"
                  % (size, this[key] / base[key], (this[key] / this["single"]) / (base[key] / base["single"]),
                     per_port_us(this, size) / per_port_us(base, size)))
        print("  single getter: %.2f x" % (this["single"] / base["single"]))
        print("  worst wait during a clean-up: %.3f x; clean-up time %.2f x"
              % (this["cleanup_worst_wait_s"] / base["cleanup_worst_wait_s"], this["cleanup_s"] / base["cleanup_s"]))
        print("  worst create while racing: %.3f x" % (this["race_worst_create_s"] / base["race_worst_create_s"]))


if __name__ == "__main__":
    main()
