#!/usr/bin/python3
"""How a port with many IGMPv3 memberships answers a querier, and what the answering costs the
RPC read-outs meanwhile.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own; in a second namespace a Linux bridge over the other end snoops the memberships and is
the IGMPv3 querier. One traffic port opens --members IGMPv3 memberships (EXCLUDE {}), then
the bridge sends one general query with a --response-ms maximum response time. tcpdump on
the kernel's end counts the port's reports that arrive within that time (one per member is
expected); the p99 latency of "IGMP.ProtocolInfo.GetCumulativeSnapshot" during the burst is
printed over the same p99 measured idle just before, in the same run. Needs root (ip netns).
Not run by CI.

    bench/igmp_members.py [--build build/release] [--members 1000] [--response-ms 1000] [--reads 300]
"""

import argparse
import os
import time

from kernel_peer_run import REPO, KernelPeerRun, captured, ipv4_host, percentile  # first: it puts the test helpers on the path
from calverin_rpc import I32, List, Str
from kernel_peer import PeerBridge

PORT_MAC = "02:00:00:00:29:e1"
PORT_IP = "198.18.0.2"


def read_latencies(client, info, count=None, until=None):
    """Seconds per snapshot read, `count` reads or until the monotonic time `until`."""
    latencies = []
    while (count is not None and len(latencies) < count) or (until is not None and time.monotonic() < until):
        started = time.perf_counter()
        client.call("IGMP.ProtocolInfo.GetCumulativeSnapshot", [Str(info)])
        latencies.append(time.perf_counter() - started)
    return latencies


def measure(binary, members, response_ms, reads):
    with KernelPeerRun("fvbh") as run:
        peer = run.open_peer()
        link = peer.links[0]
        bridge = PeerBridge(peer, link, igmp_version=3, querier=False, query_interval=120,
                            response_interval=response_ms / 1000.0)
        client = run.start_flowvane(binary, timeout=120)
        _, ipv4 = ipv4_host(client, link.vdev, "members", PORT_MAC, PORT_IP)
        igmp = client.call("IGMP.Create", [Str(ipv4)]).value
        info = client.call("IGMP.ProtocolInfo.Create", [Str(igmp)]).value
        for i in range(members):
            group = "239.10.%d.%d" % (i // 250, i % 250 + 1)
            session = client.call("IGMP.CreateSession", [Str(igmp), I32(3), Str(group)]).value
            client.call("IGMP.IPMulticastListen", [Str(session), I32(0), List()])
        time.sleep(1.5)  # the changes' repetitions are over
        idle = read_latencies(client, info, count=reads)

        path = run.start_capture("answers.pcap", "igmp")
        bridge.set("mcast_querier", "1")
        burst = read_latencies(client, info, until=time.monotonic() + response_ms / 1000.0 + 0.2)
        time.sleep(0.5)
        bridge.set("mcast_querier", "0")
        client.close()
        run.stop_capture()
        queries = captured(path, "frame.time_epoch", display="igmp.type == 0x11 && ip.src == %s" % link.peer_ipv4)
        answers = captured(path, "frame.time_epoch", "igmp.maddr",
                           display="igmp.type == 0x22 && ip.src == %s && igmp.record_type == 2" % PORT_IP)
        if not queries:
            raise RuntimeError("the bridge sent no query")
        asked = float(queries[0][0])
        in_time = {group for at, group in answers if asked <= float(at) <= asked + response_ms / 1000.0}
        return len(in_time), percentile(idle, 0.99), percentile(burst, 0.99), len(burst)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--members", type=int, default=1000)
    parser.add_argument("--response-ms", type=int, default=1000)
    parser.add_argument("--reads", type=int, default=300)
    args = parser.parse_args()
    binary = os.path.join(args.build, "flowvane", "flowvane")
    answered, idle, burst, burst_reads = measure(binary, args.members, args.response_ms, args.reads)
    print("reports within the maximum response time: %d of %d expected" % (answered, args.members))
    print("snapshot p99: idle %.3f ms, during the answers %.3f ms (%d reads), ratio %.2f" %
          (idle * 1000, burst * 1000, burst_reads, burst / idle))


if __name__ == "__main__":
    main()
