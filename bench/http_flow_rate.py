#!/usr/bin/python3
"""Flows per second of short HTTP GETs, as a ratio to wrk against nginx between two kernels of
the same run.

- kernel: nginx in one namespace serves a file of --size bytes (keepalive_timeout 0) and
  `wrk -c 16 -H "Connection: close"` in another fetches it over a veth pair for --seconds;
- two ports: bench_http_two_ports, the multi-flow HTTP client of one emulated host opening GETs
  of --size bytes, 16 at a time, towards the multi-flow server of another on the software
  interface pair (its counter flows_per_s).

Needs root (ip netns), nginx and wrk (scripts/install-deps.sh). Not run by CI.

    bench/http_flow_rate.py [--two-ports build/release/bench/bench_http_two_ports] [--size 1000]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

from http_goodput import SERVER_IP, nginx_in_namespace


def kernel_flow_rate(size, seconds):
    """Requests per second of wrk with 16 connections, each closed after its answer."""
    with nginx_in_namespace(size) as peer:
        out = peer.run(["wrk", "-t", "2", "-c", "16", "-d", "%ds" % seconds, "-H", "Connection: close",
                        "http://%s:8080/file" % SERVER_IP], timeout=seconds + 60).stdout.decode()
        return float(re.search(r"Requests/sec:\s*([0-9.]+)", out).group(1))


def two_ports_flow_rate(binary):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=BM_HTTPMultiFlowRate"],
                         capture_output=True, check=True, timeout=1200).stdout
    return json.loads(out)["benchmarks"][0]["flows_per_s"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--two-ports",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release",
                                             "bench", "bench_http_two_ports"))
    parser.add_argument("--size", type=int, default=1000, help="bytes of each GET (the two-ports bench runs 1000)")
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    for tool in ("nginx", "wrk"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/install-deps.sh installs it)" % tool)
    kernel = kernel_flow_rate(args.size, args.seconds)
    print("kernel -> kernel (wrk -c 16 from nginx over veth): %10.0f flows/s" % kernel)
    if os.path.exists(args.two_ports):
        ports = two_ports_flow_rate(args.two_ports)
        print("port -> port (multi-flow GETs, software pair):    %10.0f flows/s  ratio to wrk %.3f" %
              (ports, ports / kernel))
    else:
        print("port -> port: no benchmark at %s (name it with --two-ports)" % args.two_ports)


if __name__ == "__main__":
    main()
