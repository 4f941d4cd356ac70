#!/usr/bin/python3
"""How long an RPC getter waits while an emulated HTTP server takes a SYN flood, at several rates.

flowvane runs on a DPDK net_af_packet port (the kernel on the other end of the veth pair, in a
namespace of its own) with one host serving HTTP on 8080. tests/system/syn_flood.py sends
--seconds of SYNs from forged sources at each --rates rate while an RPC client reads the host's
address (IPv4.GetIP, a getter that runs on the port's stack thread) every 20 ms and curl in the
kernel's namespace fetches 5 pages one after another. Each run prints the longest RPC wait the
client saw and the longest time the server took for one of those getters (from its log: the
difference is the machine's, a client or an RPC thread kept off its core), the GETs that
completed, the stack thread's share of a core 5 s after the flood and the growth of the resident
memory. With --baseline another flowvane program (an older build) is measured the same way in the
same run, rate by rate, and the ratio of the longest waits baseline / new is printed. --repeat runs
each pair that many times and gives min-max (median). Needs root (ip netns). Not run by CI.

    bench/syn_flood_rpc.py [--build build/release] [--baseline /path/to/flowvane]
                           [--rates 3000,10000,20000] [--seconds 1] [--cores 1,2,3] [--repeat 3]

--cores names the port's stack, receive and transmit cores (distinct, not 0: the RPC thread is on
core 0, the flood's sender and the clients unpinned).
"""

import argparse
import multiprocessing
import os
import re
import subprocess
import sys
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import I32, Str  # noqa: E402
from icmp_echo_flood import place_threads  # noqa: E402
from kernel_peer_run import RPC_PORT, KernelPeerRun, ipv4_host  # noqa: E402
from test_tcp_syn_flood import FLOOD, GOOD_GETS, SERVER_MAC, good_get, rss_mb, stack_busy  # noqa: E402

SERVER_IP = "198.18.0.10"
GETTER_TIME = re.compile(r"RPC: IPv4\.GetIP (\d+) us")


def serving_host(client, link):
    """The HTTP server's host on the link -> the id of its IPv4 layer."""
    port, ipv4 = ipv4_host(client, link.vdev, "srv", SERVER_MAC, SERVER_IP)
    server = client.call("HTTP.Server.Create", [Str(port)]).value
    client.call("HTTP.Server.SetPort", [Str(server), I32(8080)])
    client.call("HTTP.Server.Start", [Str(server)])
    return ipv4


def poll(host, ipv4, stop, out):
    """Reads the host's address every 20 ms until `stop`; sends the waits through `out`. A process
    of its own, so that neither the interpreter's lock nor the GETs' forks delay a call."""
    client = host.client(RPC_PORT, timeout=60)
    waits = []
    while not stop.is_set():
        started = time.monotonic()
        client.call("IPv4.GetIP", [Str(ipv4)])
        waits.append(time.monotonic() - started)
        time.sleep(0.02)
    out.send(waits)


def flood_run(binary, rate, seconds, cores):
    """One flood at `rate` -> (longest wait s, longest time the server took for it s, GETs completed,
    busy core, growth MB)."""
    with KernelPeerRun("fvbs") as run:
        peer = run.open_peer()
        client = run.start_flowvane(binary, timeout=60, configure=lambda folder: place_threads(folder, cores),
                                    options=["--stdout"])
        ipv4 = serving_host(client, peer.links[0])
        pid = run.server.pid
        time.sleep(1.0)
        rss_before = rss_mb(pid)
        flood = subprocess.Popen(peer.netns.exec_prefix() + [
            "/usr/bin/python3", FLOOD, peer.links[0].peer, SERVER_MAC, SERVER_IP, "8080", str(int(rate * seconds)),
            str(rate)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert flood.stdout.readline().decode().strip() == "flooding"
        stop = multiprocessing.Event()
        waits_in, waits_out = multiprocessing.Pipe(duplex=False)
        poller = multiprocessing.Process(target=poll, args=(run.host, ipv4, stop, waits_out))
        poller.start()
        waits_out.close()  # the poller's end: should it die, the wait for its figures ends too
        completed = 0
        try:
            time.sleep(min(0.3, seconds / 3))
            for n in range(GOOD_GETS):
                completed += good_get(peer, SERVER_IP, n) == (0, str(1000 - 63))
            flood.communicate(timeout=60)
        finally:
            stop.set()
            waits = waits_in.recv()
            poller.join()
            if flood.poll() is None:
                flood.kill()
        time.sleep(3.0)
        busy = stack_busy(pid, 2.0)
        # What the server itself took for each getter (it logs every command's time).
        with open(os.path.join(run.folder, "flowvane.log"), errors="replace") as log:
            served = [int(us) / 1e6 for us in GETTER_TIME.findall(log.read())]
        return max(waits), max(served), completed, busy, rss_mb(pid) - rss_before


def span(values, scale=1.0, form="%.0f"):
    """min-max (median)"""
    ordered = sorted(values)
    return (form + "-" + form + " (" + form + ")") % (ordered[0] * scale, ordered[-1] * scale,
                                                      ordered[len(ordered) // 2] * scale)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--baseline", help="another flowvane program, measured beside it")
    parser.add_argument("--rates", default="3000,10000,20000", help="SYNs per second, comma-separated")
    parser.add_argument("--seconds", type=float, default=1.0, help="length of each flood")
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    if len(cores) != 3:
        parser.error("--cores takes three core numbers")
    programs = [("new", os.path.join(args.build, "flowvane", "flowvane"))]
    if args.baseline:
        programs.append(("baseline", args.baseline))
    print("port threads: stack on core %d, receive %d, transmit %d; load average %s" % (
        cores[0], cores[1], cores[2], " ".join(open("/proc/loadavg").read().split()[:3])), flush=True)
    for rate in (float(r) for r in args.rates.split(",")):
        results = {name: [] for name, _ in programs}  # None for a run whose server did not stop
        for _ in range(args.repeat):
            for name, binary in programs:
                try:
                    results[name].append(flood_run(binary, rate, args.seconds, cores))
                except subprocess.TimeoutExpired:
                    print("%6.0f SYN/s %-8s did not stop within 60 s of SIGTERM" % (rate, name), flush=True)
                    results[name].append(None)
                    continue
                longest, served, completed, busy, grown = results[name][-1]
                print("%6.0f SYN/s %-8s longest RPC wait %6.1f ms (in the server %6.1f ms), GETs %d/%d, stack %.2f "
                      "core 5 s after, RSS +%.0f MB" % (rate, name, longest * 1000, served * 1000, completed,
                                                       GOOD_GETS, busy, grown), flush=True)
        for name, _ in programs:
            runs = [r for r in results[name] if r]
            if runs:
                print("%6.0f SYN/s %-8s over %d runs: longest RPC wait %s ms (in the server %s ms), GETs %s of %d, "
                      "RSS +%s MB" % (rate, name, len(runs), span([r[0] for r in runs], 1000),
                                      span([r[1] for r in runs], 1000), span([r[2] for r in runs]), GOOD_GETS,
                                      span([r[4] for r in runs])))
        if args.baseline:
            ratios = [b[0] / n[0] for n, b in zip(results["new"], results["baseline"]) if n and b]
            if ratios:
                print("%6.0f SYN/s longest wait baseline/new: %s" % (rate, span(ratios, form="%.1f")), flush=True)
    print("load average %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
