#!/usr/bin/python3
"""RPC round trips of the port counters and the cost of ports that die with their client.

Starts flowvane on the bundled software configuration in a network namespace of its own,
then measures, one request at a time:
  - "Port.GetCounters" on one port, round trips per second;
  - "Port.GetCounters/Batch" over 100 and over 1000 ports, requests and ports per second;
  - creating 1000 ports on one client and disconnecting it, until the server reports no
    users again (ports per second).
Needs root (ip netns). Not run by CI.

    bench/rpc_port_counters.py [--build build/release] [--seconds 5]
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

from calverin_rpc import Str  # noqa: E402
from netns import NetNamespace  # noqa: E402

PORT = 9002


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


def create_ports(client, count):
    return [client.call("Port.Create", [Str("virtual0"), Str("bench%d" % i)]).value for i in range(count)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()
    binary = os.path.join(args.build, "flowvane", "flowvane")

    namespace = NetNamespace("fvbench")
    config = tempfile.mkdtemp()
    shutil.copytree(os.path.join(REPO, "config", "virtual"), config, dirs_exist_ok=True)
    env = dict(os.environ, KQCONFPATH=config, KQDATACAPTUREPATH=config, KQSTATSPATH=config,
               FLOWVANE_SERIES_TOOL=os.path.join(REPO, "tests", "tools", "flowvane-get-series"))
    with open(os.path.join(config, "flowvane.log"), "w") as log:
        server = subprocess.Popen(namespace.exec_prefix() + [binary], stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        namespace.wait_for_port(PORT, server)
        client = namespace.client(PORT, timeout=60)
        one = create_ports(client, 1)[0]
        print("Port.GetCounters: %.0f round trips/s" %
              rate(args.seconds, lambda: client.call("Port.GetCounters", [Str(one)])))
        ports = create_ports(client, 999)
        for size in (100, 1000):
            ids = Str(*([one] + ports)[:size])  # the batch argument: one list of identifiers
            per_second = rate(args.seconds, lambda: client.call("Port.GetCounters/Batch", [ids]))
            print("Port.GetCounters/Batch of %d: %.1f requests/s, %.0f ports/s" % (size, per_second,
                                                                                   per_second * size))
        client.close()

        creator = namespace.client(PORT, timeout=60)
        observer = namespace.client(PORT, timeout=60)
        wait_until_no_users(observer)
        start = time.perf_counter()
        create_ports(creator, 1000)
        created = time.perf_counter()
        creator.close()
        wait_until_no_users(observer)
        done = time.perf_counter()
        print("1000 ports: created at %.0f ports/s, destroyed on disconnect at %.0f ports/s" %
              (1000 / (created - start), 1000 / (done - created)))
        observer.close()
    finally:
        server.terminate()
        server.wait(timeout=30)
        namespace.close()
        shutil.rmtree(config, ignore_errors=True)


def wait_until_no_users(client):
    while any(users for users in client.call("Server.GetUsers").values[1].to_python()):
        time.sleep(0.01)


if __name__ == "__main__":
    main()
