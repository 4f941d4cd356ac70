#!/usr/bin/python3
"""How closely ICMPv4 echo loops keep their interval, many on one port against one alone.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own; the Linux kernel in a second namespace answers. One traffic port runs --loops echo
loops at --interval, a second port on the same link runs one; all start together and run
--seconds. tcpdump on the kernel's end takes every request; the script prints, for both
ports side by side, the requests sent over what the intervals allow and the 99th percentile
of the gaps between one loop's requests over the interval. Needs root (ip netns). Not run
by CI.

    bench/icmp_echo_loops.py [--build build/release] [--loops 100] [--interval-ms 10] [--seconds 10]
                             [--cores 1,2,3] [--master-core 4]

--cores names the stack, receive and transmit cores (distinct, not 0), as for the flood bench;
--master-core the RPC thread's, through which every loop rearms: on a core that other
programs' pinned threads share, its delays would show as the loops' gaps.
"""

import argparse
import os
import time

from kernel_peer_run import REPO, KernelPeerRun, captured, percentile  # first: it puts the test helpers on the path
from calverin_rpc import I32, I64, Str
from icmp_echo_flood import place_threads

PORTS = [("many", "02:00:00:00:17:e1", "198.18.0.2"), ("one", "02:00:00:00:17:e2", "198.18.0.3")]


def make_loops(client, peer, name, mac, address, count, identifier, interval_ns):
    port = client.call("Port.Create", [Str(peer.links[0].vdev), Str(name)]).value
    client.call("Port.SetMAC", [Str(port), Str(mac)])
    ipv4 = client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
    client.call("IPv4.SetIP", [Str(ipv4), Str(address)])
    client.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
    sessions = []
    for i in range(count):
        session = client.call("ICMPv4.CreateSession", [Str(port), I32(identifier + i)]).value
        client.call("ICMPv4.SetDestinationIP", [Str(session), Str(peer.links[0].peer_ipv4)])
        client.call("ICMPv4.SetEchoLoopInterval", [Str(session), I64(interval_ns)])
        client.call("ICMPv4.SendEchoRequest", [Str(session)])  # opens the session, resolves the kernel
        sessions.append(session)
    return sessions


def request_times(path, address):
    """{identifier: [epoch times]} of the echo requests from the address."""
    times = {}
    for ident, at in captured(path, "icmp.ident", "frame.time_epoch",
                              display="icmp.type == 8 && ip.src == %s" % address):
        times.setdefault(int(ident), []).append(float(at))
    return times


def place_master(folder, core):
    path = os.path.join(folder, "flowvane_cfg.xml")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace('mastercore="0"', 'mastercore="%d"' % core))


def measure(binary, loops, interval_ms, seconds, cores, master):
    with KernelPeerRun("fvbh") as run:
        peer = run.open_peer()

        def configure(folder):
            place_threads(folder, cores)
            place_master(folder, master)

        client = run.start_flowvane(binary, timeout=60, configure=configure)
        interval_ns = interval_ms * 1000000
        groups = [make_loops(client, peer, PORTS[0][0], PORTS[0][1], PORTS[0][2], loops, 1, interval_ns),
                  make_loops(client, peer, PORTS[1][0], PORTS[1][1], PORTS[1][2], 1, 1000, interval_ns)]
        path = run.start_capture("loops.pcap", "icmp[icmptype] == 8")
        before = [client.call("ICMPv4.GetStats/Batch", [Str(*g)]).to_python() for g in groups]
        started = time.monotonic()
        for group in groups:
            for session in group:
                client.call("ICMPv4.StartEchoLoop", [Str(session)])
        time.sleep(seconds)
        for group in groups:
            for session in group:
                client.call("ICMPv4.StopEchoLoop", [Str(session)])
        ran = time.monotonic() - started
        after = [client.call("ICMPv4.GetStats/Batch", [Str(*g)]).to_python() for g in groups]
        client.close()
        time.sleep(0.5)
        run.stop_capture()
        results = []
        for (name, _, address), group, b, a in zip(PORTS, groups, before, after):
            sent = sum(x[2][0] - y[2][0] for x, y in zip(a, b))
            allowed = len(group) * ran / (interval_ms / 1000.0)
            gaps = [later - earlier for times in request_times(path, address).values()
                    for earlier, later in zip(times, times[1:])]
            results.append((name, len(group), sent, allowed, percentile(gaps, 0.99) / (interval_ms / 1000.0)))
        return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--loops", type=int, default=100)
    parser.add_argument("--interval-ms", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    parser.add_argument("--master-core", type=int, default=4, help="the RPC thread's core")
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    if len(cores) != 3:
        parser.error("--cores takes three core numbers")
    binary = os.path.join(args.build, "flowvane", "flowvane")
    for name, loops, sent, allowed, p99 in measure(binary, args.loops, args.interval_ms, args.seconds, cores, args.master_core):
        print("port %-4s %3d loop(s): %6d requests of %7.0f the intervals allow (%.3f), p99 gap / interval %.3f" %
              (name, loops, sent, allowed, sent / allowed, p99))


if __name__ == "__main__":
    main()
