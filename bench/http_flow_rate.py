#!/usr/bin/python3
"""Flows per second of short HTTP GETs, as a ratio to wrk against nginx between two kernels of
the same run, repeated.

- kernel: nginx in one namespace serves a file of --size bytes (keepalive_timeout 0) and
  `wrk -c 16 -H "Connection: close"` in another fetches it over a veth pair for --seconds;
- two ports: bench_http_two_ports, the multi-flow HTTP client of one emulated host opening GETs
  of --size bytes, 16 at a time, towards the multi-flow server of another on the software
  interface pair (its counters flows_per_s, stack_cpu_us_per_flow, the stack thread's CPU
  time for each flow, which the machine's other load stretches far less than the rate, and
  stack_waiting_share, the share of the run that thread spent waiting for a CPU).

Both sides run on the same --cores (taskset): nginx, wrk and the kernel's work for them on
one side, every thread of the bench on the other. --baseline names the bench of another
build (main's, say), run in each repeat right after this one on the same cores, so that
both builds meet the same load. The ratios are printed min-max over --repeat runs, with
the load average. Needs root (ip netns), nginx and wrk
(scripts/install-deps.sh). Not run by CI.

    bench/http_flow_rate.py [--two-ports build/release/bench/bench_http_two_ports] [--size 1000]
                            [--baseline other/build/release/bench/bench_http_two_ports]
                            [--seconds 10] [--cores 2,3,4,5] [--repeat 3]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

from http_goodput import SERVER_IP, nginx_in_namespace


def pinned(cores, command):
    return ["taskset", "-c", cores] + command


def kernel_flow_rate(size, seconds, cores):
    """Requests per second of wrk with 16 connections, each closed after its answer."""
    with nginx_in_namespace(size, cores) as peer:
        out = peer.run(pinned(cores, ["wrk", "-t", "2", "-c", "16", "-d", "%ds" % seconds, "-H", "Connection: close",
                                      "http://%s:8080/file" % SERVER_IP]), timeout=seconds + 60).stdout.decode()
        if "Non-2xx" in out:
            raise RuntimeError("nginx did not serve the file: " + out)
        return float(re.search(r"Requests/sec:\s*([0-9.]+)", out).group(1))


def two_ports_flow_rate(binary, cores):
    """-> (flows per second, the stack thread's CPU microseconds a flow, its share of waiting for a CPU)."""
    out = subprocess.run(pinned(cores, [binary, "--benchmark_format=json", "--benchmark_filter=BM_HTTPMultiFlowRate"]),
                         capture_output=True, check=True, timeout=1200).stdout
    result = json.loads(out)["benchmarks"][0]
    return result["flows_per_s"], result["stack_cpu_us_per_flow"], result["stack_waiting_share"]


def span(values):
    return "%.3f-%.3f" % (min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--two-ports",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release",
                                             "bench", "bench_http_two_ports"))
    parser.add_argument("--baseline", help="the two-ports bench of another build, measured beside this one")
    parser.add_argument("--size", type=int, default=1000, help="bytes of each GET (the two-ports bench runs 1000)")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--cores", default="2,3,4,5", help="the cores of either side")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    for tool in ("nginx", "wrk", "taskset"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/install-deps.sh installs it)" % tool)
    builds = [("this build", args.two_ports)] + ([("baseline", args.baseline)] if args.baseline else [])
    for _, binary in builds:
        if not os.path.exists(binary):
            sys.exit("no benchmark at %s (name it with --two-ports or --baseline)" % binary)
    ratios = {name: [] for name, _ in builds}
    costs = {name: [] for name, _ in builds}
    for run in range(args.repeat):
        kernel = kernel_flow_rate(args.size, args.seconds, args.cores)
        print("run %d: kernel -> kernel (wrk -c 16 from nginx over veth) %8.0f flows/s" % (run + 1, kernel))
        for name, binary in builds:
            ports, cost, waiting = two_ports_flow_rate(binary, args.cores)
            ratios[name].append(ports / kernel)
            costs[name].append(cost)
            print("  %-10s port -> port (multi-flow GETs, software pair) %8.0f flows/s, %.1f us of stack CPU a flow,"
                  " the stack waiting for a CPU %.0f%% of the run; ratio %.3f"
                  % (name, ports, cost, 100 * waiting, ports / kernel))
    print("both sides on cores %s; load average %s" % (args.cores, " ".join(open("/proc/loadavg").read().split()[:3])))
    for name, _ in builds:
        print("%-10s port -> port / kernel -> kernel: %s; stack CPU a flow %.1f-%.1f us"
              % (name, span(ratios[name]), min(costs[name]), max(costs[name])))


if __name__ == "__main__":
    main()
