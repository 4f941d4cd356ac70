#!/usr/bin/python3
"""The memory that a SYN flood from many on-link addresses that never resolve adds to flowvane.

flowvane runs on a DPDK net_af_packet port (the kernel on the other end of the veth pair, in a
namespace of its own) with one host serving HTTP on 8080, on a subnet that holds the flood's
sources. tests/system/syn_flood.py sends --count SYNs at --rate a second from the kernel's end,
spread over --sources addresses of that subnet that nobody answers ARP (or, with --ipv6, neighbour
solicitations) for, all from the kernel end's own MAC, while curl in the kernel's namespace fetches
5 pages one after another and an RPC client reads the host's address every 20 ms. Each run prints
the resident memory added at the peak and --settle seconds after the flood, per 1,000 SYNs, the
GETs that completed and the longest RPC wait. With --baseline another flowvane program (an older
build) is measured the same way in the same run, and the ratios baseline / new are printed. Needs
root (ip netns). Not run by CI.

    bench/syn_flood_memory.py [--build build/release] [--baseline /path/to/flowvane] [--ipv6]
                              [--count 200000] [--rate 20000] [--sources 51200] [--settle 10]
                              [--cores 1,2,3] [--repeat 1]
"""

import argparse
import ipaddress
import multiprocessing
import os
import subprocess
import sys
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import Str  # noqa: E402
from icmp_echo_flood import place_threads  # noqa: E402
from kernel_peer_run import RPC_PORT, KernelPeerRun  # noqa: E402
from test_tcp_syn_flood import (FLOOD, GOOD_GETS, ON_LINK, SERVER_MAC, PeakSampler, good_get,  # noqa: E402
                                rss_mb, serving_host)


def poll(host, layer, family, stop, out):
    """Reads the host's address every 20 ms until `stop`; sends the waits through `out`. A process
    of its own, so that neither the interpreter's lock nor the GETs' forks delay a call."""
    client = host.client(RPC_PORT, timeout=60)
    getter = "IPv4.GetIP" if family == 4 else "IPv6.GetManualIPs"
    waits = []
    while not stop.is_set():
        started = time.monotonic()
        client.call(getter, [Str(layer)])
        waits.append(time.monotonic() - started)
        time.sleep(0.02)
    out.send(waits)


def peer_mac(peer):
    out = peer.run(["cat", "/sys/class/net/%s/address" % peer.links[0].peer]).stdout
    return out.decode().strip()


def flood_run(binary, args):
    """One flood -> (peak MB added, settled MB added, GETs completed, longest RPC wait s)."""
    family = 6 if args.ipv6 else 4
    setting = ON_LINK[family]
    with KernelPeerRun("fvbm") as run:
        peer = run.open_peer()
        client = run.start_flowvane(binary, timeout=60, configure=lambda folder: place_threads(folder, args.cores))
        layer = serving_host(client, peer.links[0].vdev, family)
        pid = run.server.pid
        time.sleep(3.0)  # the IPv6 address's duplicate detection, and a quiet start
        rss_before = rss_mb(pid)
        sampler = PeakSampler(pid)
        sampler.start()
        flood = subprocess.Popen(peer.netns.exec_prefix() + [
            "/usr/bin/python3", FLOOD, peer.links[0].peer, SERVER_MAC, setting["server"], "8080", str(args.count),
            str(args.rate), "--sources", setting["first"], str(args.sources), "--src-mac", peer_mac(peer)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert flood.stdout.readline().decode().strip() == "flooding"
        stop = multiprocessing.Event()
        waits_in, waits_out = multiprocessing.Pipe(duplex=False)
        poller = multiprocessing.Process(target=poll, args=(run.host, layer, family, stop, waits_out))
        poller.start()
        waits_out.close()  # the poller's end: should it die, the wait for its figures ends too
        completed = 0
        try:
            time.sleep(0.5)
            for n in range(GOOD_GETS):
                completed += good_get(peer, setting["server"], n) == (0, str(1000 - 63))
                time.sleep(args.count / args.rate / (2 * GOOD_GETS))
            flood.communicate(timeout=args.count / args.rate + 120)
        finally:
            stop.set()
            waits = waits_in.recv()
            poller.join()
            if flood.poll() is None:
                flood.kill()
        time.sleep(args.settle)
        peak = sampler.stop()
        return peak - rss_before, rss_mb(pid) - rss_before, completed, max(waits)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--baseline", help="another flowvane program, measured beside it")
    parser.add_argument("--ipv6", action="store_true", help="flood over IPv6 (neighbour discovery)")
    parser.add_argument("--count", type=int, default=200000, help="SYNs in all")
    parser.add_argument("--rate", type=float, default=20000, help="SYNs per second")
    parser.add_argument("--sources", type=int, default=51200, help="distinct unanswered source addresses")
    parser.add_argument("--settle", type=float, default=10.0, help="seconds after the flood to read the memory")
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()
    args.cores = [int(c) for c in args.cores.split(",")]
    if len(args.cores) != 3:
        parser.error("--cores takes three core numbers")
    first = ipaddress.ip_address(ON_LINK[6 if args.ipv6 else 4]["first"])
    print("IPv%d flood: %d SYNs at %.0f/s from %d addresses %s to %s; memory read %.0f s after; load average %s" % (
        6 if args.ipv6 else 4, args.count, args.rate, args.sources, first, first + args.sources - 1, args.settle,
        " ".join(open("/proc/loadavg").read().split()[:3])), flush=True)
    programs = [("new", os.path.join(args.build, "flowvane", "flowvane"))]
    if args.baseline:
        programs.append(("baseline", args.baseline))
    results = {name: [] for name, _ in programs}
    per_k = args.count / 1000.0
    for _ in range(args.repeat):
        for name, binary in programs:
            peak, settled, completed, wait = flood_run(binary, args)
            results[name].append((peak, settled))
            print("%-8s peak +%.1f MB (%.3f MB per 1,000 SYNs), settled +%.1f MB (%.3f MB per 1,000), GETs %d/%d, "
                  "longest RPC wait %.0f ms" % (name, peak, peak / per_k, settled, settled / per_k, completed,
                                                GOOD_GETS, wait * 1000), flush=True)
    if args.baseline:
        for (new_peak, new_settled), (old_peak, old_settled) in zip(results["new"], results["baseline"]):
            print("baseline/new: peak %.1f, settled %.1f" % (old_peak / max(new_peak, 0.1),
                                                           old_settled / max(new_settled, 0.1)))
    print("load average %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
