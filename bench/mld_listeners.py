#!/usr/bin/python3
"""How a port with many MLDv2 listener sessions answers a querier, and how opening and listening
scales with the number of sessions.

flowvane runs on a DPDK net_af_packet port (MAC 00:11:22:33:44:55) on one end of a veth pair,
in a namespace of its own; in a second namespace a Linux bridge over the other end snoops the
listening and is the MLDv2 querier. One traffic port with its IPv6 layer opens --sessions MLDv2
listener sessions, each listening in EXCLUDE {}, timed per session for the first 10 and for all;
then the bridge sends one general query with a --response-ms maximum response delay. tcpdump on
the kernel's end counts the port's current-state reports that arrive within that time (one per
session is expected). Prints the count and the per-session create-and-listen time at --sessions
over that at 10, in the same run. Needs root (ip netns). Not run by CI.

    bench/mld_listeners.py [--build build/release] [--sessions 1000] [--response-ms 1000]
"""

import argparse
import os
import time

from kernel_peer_run import REPO, KernelPeerRun  # first: it puts the test helpers on the path
from calverin_rpc import I32, List, Str
from kernel_peer import PeerBridge
from mld_peer import mld_from

PORT_MAC = "00:11:22:33:44:55"


def open_listening(client, mld, first, count):
    """Seconds per session to create and listen `count` sessions from number `first` on."""
    started = time.perf_counter()
    for i in range(first, first + count):
        group = "ff05::a:%x" % (i + 1)
        session = client.call("MLD.CreateSession", [Str(mld), I32(2), Str(group)]).value
        client.call("MLD.IPv6MulticastListen", [Str(session), I32(0), List()])
    return (time.perf_counter() - started) / count


def measure(binary, sessions, response_ms):
    with KernelPeerRun("fvmh") as run:
        peer = run.open_peer()
        link = peer.links[0]
        bridge = PeerBridge(peer, link, querier=False, query_interval=120, response_interval=response_ms / 1000.0,
                            mld_version=2)
        client = run.start_flowvane(binary, timeout=120)
        port = client.call("Port.Create", [Str(link.vdev), Str("listeners")]).value
        client.call("Port.SetMAC", [Str(port), Str(PORT_MAC)])
        ipv6 = client.call("IPv6.AddIPv6Protocol", [Str(port)]).value
        mld = client.call("MLD.Create", [Str(ipv6)]).value
        few = open_listening(client, mld, 0, 10)
        many = open_listening(client, mld, 10, sessions - 10) if sessions > 10 else few
        time.sleep(1.5)  # the changes' repetitions are over

        path = run.start_capture("answers.pcap", "ip6")
        bridge.set("mcast_querier", "1")
        time.sleep(response_ms / 1000.0 + 3.0)  # the bridge's link-local address passes DAD first
        bridge.set("mcast_querier", "0")
        client.close()
        run.stop_capture()
        messages = mld_from(path)
        queries = [m.time for m in messages if m.type == 130 and m.source.startswith("fe80::") and
                   m.source != "fe80::211:22ff:fe33:4455"]
        if not queries:
            raise RuntimeError("the bridge sent no query")
        asked = queries[0]
        answers = [(m.time, r[1]) for m in messages if m.type == 143 and m.time >= asked
                   for r in m.records() if r[0] == 2 and r[1].startswith("ff05::a:")]
        in_time = {group for at, group in answers if at <= asked + response_ms / 1000.0}
        last = max(at for at, _ in answers) - asked if answers else 0.0
        return len(in_time), len({group for _, group in answers}), last, few, many


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--response-ms", type=int, default=1000)
    args = parser.parse_args()
    binary = os.path.join(args.build, "flowvane", "flowvane")
    answered, everyone, last, few, many = measure(binary, args.sessions, args.response_ms)
    print("reports within the maximum response delay: %d of %d expected (%d in all, the last %.3f s after the query)" %
          (answered, args.sessions, everyone, last))
    print("create and listen per session: %.3f ms at 10, %.3f ms at %d, ratio %.2f" %
          (few * 1000, many * 1000, args.sessions, many / few))


if __name__ == "__main__":
    main()
