#!/usr/bin/python3
"""The RPC round-trip benchmark against the two programs: starts flowvane (the bundled
software configuration on cores of its own, logging at INFO) and gatherhub (logging at
INFO) in a network namespace of their own and runs bench_rpc_roundtrip there, which
measures each of them, and an RPC server inside itself, beside a trivial echo server with
the same framing. Needs root (ip netns). Not run by CI.

    bench/rpc_roundtrip.py [--build build/release] [--bench build/release] [benchmark options]

--build names the build whose programs are measured, --bench the one whose benchmark
client runs (the same by default, so that an older build can be measured by this client).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rpc_port_counters import Flowvane  # noqa: E402

TARGETS = "flowvane=127.0.0.1:9002=Server.GetVersion;gatherhub=127.0.0.1:9101=GHDaemon.GetVersion"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--bench", help="build folder of the benchmark client (default: --build)")
    args, options = parser.parse_known_args()
    bench = os.path.join(args.bench or args.build, "bench", "bench_rpc_roundtrip")

    flowvane = Flowvane(args.build)
    folder = tempfile.mkdtemp()
    identity = {"GATHERHUB_MACHINE_ID_FILE": os.path.join(folder, "machine-id"),
                "GATHERHUB_UUID_FILE": os.path.join(folder, "gatherhub.uuid")}
    with open(identity["GATHERHUB_MACHINE_ID_FILE"], "w") as f:
        f.write("8e2b2f7c4a0d4d3f9b1e5c6a7d8e9f00\n")
    with open(identity["GATHERHUB_UUID_FILE"], "w") as f:
        f.write("5b2b0d36-1f9e-4d7a-8c3b-2a4e6f8d0c1b\n")
    conf = os.path.join(folder, "gatherhub.conf")
    open(conf, "w").close()
    gatherhub = subprocess.Popen(
        flowvane.namespace.exec_prefix() + [os.path.join(args.build, "gatherhub", "gatherhub"), "-c", conf,
                                            "-l", "INFO"],
        env=dict(os.environ, **identity), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        flowvane.namespace.wait_for_port(9101, gatherhub, timeout=60)
        time.sleep(0.5)
        subprocess.run(flowvane.namespace.exec_prefix() + [bench] + options, check=True,
                       env=dict(os.environ, FV_RPC_TARGETS=TARGETS))
    finally:
        gatherhub.terminate()
        gatherhub.wait(timeout=30)
        flowvane.close()


if __name__ == "__main__":
    main()
