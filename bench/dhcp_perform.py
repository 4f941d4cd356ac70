#!/usr/bin/python3
"""How long many ports take to lease their addresses at once, against one port alone.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own; dnsmasq in a second namespace serves 198.18.0.0/20 with a range and a lease limit sized
for every port. First one port runs "DHCPv4.Perform" alone, then --ports further ports send
theirs in one go (pipelined). The script prints both times to the last reply side by side,
their ratio, and how many of the many ports sent more than two messages ("Tx" above 2: a
DISCOVER or REQUEST that had to be retransmitted). Needs root (ip netns) and dnsmasq. Not
run by CI.

    bench/dhcp_perform.py [--build build/release] [--ports 1000] [--cores 1,2,3]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veth_bed import VethBed, arguments, flowvane_binary, require  # noqa: E402
from calverin_rpc import Str  # noqa: E402

SERVER_IP = "198.18.5.1"


# What differs between the DHCPv4 and the DHCPv6 benchmark: the family, the IP layer it needs,
# and the last byte of the ports' MACs (so the two never share addresses).
V4 = ("DHCPv4", "IPv4", 0x01)
V6 = ("DHCPv6", "IPv6", 0x06)


def make_clients(client, peer, count, first, kind=V4):
    """`count` ports with the IP layer and a DHCP session of `kind` -> [(session, info)]."""
    family, layer, mac_tail = kind
    made = []
    for i in range(first, first + count):
        port = client.call("Port.Create", [Str(peer.links[0].vdev), Str("%s-%d" % (family, i))]).value
        mac = "02:00:%02x:%02x:%02x:%02x" % (i >> 16 & 255, i >> 8 & 255, i & 255, mac_tail)
        client.call("Port.SetMAC", [Str(port), Str(mac)])
        client.call("%s.Add%sProtocol" % (layer, layer), [Str(port)])
        session = client.call(family + ".Create", [Str(port)]).value
        made.append((session, client.call(family + ".SessionInfo.CreateSessionInfo", [Str(session)]).value))
    return made


def perform_all(client, sessions, kind=V4):
    """Sends every Perform at once -> seconds to the last reply; raises on a failed one."""
    started = time.monotonic()
    pending = {client.send(kind[0] + ".Perform", [Str(s)]) for s, _ in sessions}
    while pending:
        reply = client.recv()
        reply.result()
        pending.discard(reply.message_id)
    return time.monotonic() - started


def sent_count(client, info, kind=V4):
    reply = client.call(kind[0] + ".SessionInfo.GetCurrentStats", [Str(info)])
    keys, values = reply[1].values
    return dict(zip(keys.texts, values.values))["Tx"]


def start_dnsmasq(bed, ports, *options):
    """dnsmasq on the peer's end serving DHCP only, with room for `ports` leases and more."""
    return bed.start([
        "dnsmasq", "--no-daemon", "--port=0", "--bind-interfaces", "--interface=" + bed.link.peer,
        "--conf-file=/dev/null", "--dhcp-leasefile=" + os.path.join(bed.folder, "leases"),
        "--pid-file=" + os.path.join(bed.folder, "dnsmasq.pid"), "--dhcp-lease-max=%d" % (ports + 100)]
        + list(options))


def measure(binary, ports, cores):
    with VethBed("fvbh") as bed:
        bed.peer.run(["ip", "-4", "addr", "flush", "dev", bed.link.peer])
        bed.peer.run(["ip", "addr", "add", SERVER_IP + "/20", "dev", bed.link.peer])
        start_dnsmasq(bed, ports, "--no-ping", "--dhcp-range=198.18.8.1,198.18.15.254,255.255.240.0,1h",
                      "--dhcp-option=3," + SERVER_IP)
        client = bed.launch(binary, cores)
        alone = make_clients(client, bed.peer, 1, 0)
        many = make_clients(client, bed.peer, ports, 1)
        one = perform_all(client, alone)
        together = perform_all(client, many)
        retried = sum(1 for _, info in many if sent_count(client, info) > 2)
        client.close()
        return one, together, retried


def main():
    _, args, cores = arguments(1000)
    require("dnsmasq")
    one, together, retried = measure(flowvane_binary(args), args.ports, cores)
    print("one port: %.3f s; %d ports at once: %.3f s to the last reply (ratio %.1f); "
          "ports with Tx above 2: %d of %d" % (one, args.ports, together, together / one, retried, args.ports))


if __name__ == "__main__":
    main()
