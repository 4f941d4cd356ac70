#!/usr/bin/python3
"""How long many ports take to lease their addresses at once, against one port alone.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own; dnsmasq in a second namespace serves 198.18.0.0/20 with a range and a lease limit sized
for every port. First one port runs "DHCPv4.Perform" alone, then --ports further ports send
theirs in one go (pipelined). The script prints both times to the last reply side by side,
their ratio, and how many of the many ports sent more than two messages ("Tx" above 2: a
DISCOVER or REQUEST that had to be retransmitted). Beside them it prints which side lost
frames in the many ports' run (dnsmasq's UDP receive errors in its namespace, the DPDK port's
missed frames, the veth end's drops) and, with flowvane stopped, the pace of dnsmasq itself:
an ideal client on the same veth end leases as many addresses as a burst, a window at a time,
and spread over the ports' time, each against a fresh dnsmasq. Needs root (ip netns) and
dnsmasq. Not run by CI.

    bench/dhcp_perform.py [--build build/release] [--ports 1000] [--cores 1,2,3]
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veth_bed import VethBed, arguments, flowvane_binary, require  # noqa: E402
from calverin_rpc import RpcError, Str  # noqa: E402
from dhcp_ideal_client import lease_all  # noqa: E402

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


def perform_all(client, sessions, kind=V4, failed=None):
    """Sends every Perform at once -> seconds to the last reply; raises on a failed one, or
    adds its error to the list `failed` when one is given."""
    started = time.monotonic()
    pending = {client.send(kind[0] + ".Perform", [Str(s)]) for s, _ in sessions}
    while pending:
        reply = client.recv()
        try:
            reply.result()
        except RpcError as error:
            if failed is None:
                raise
            failed.append(error)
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


DNSMASQ_OPTIONS = ("--no-ping", "--dhcp-range=198.18.8.1,198.18.15.254,255.255.240.0,1h",
                   "--dhcp-option=3," + SERVER_IP)


def serve(bed, ports):
    """The server's address on the peer's end, and dnsmasq bound to it."""
    bed.peer.run(["ip", "-4", "addr", "flush", "dev", bed.link.peer])
    bed.peer.run(["ip", "addr", "add", SERVER_IP + "/20", "dev", bed.link.peer])
    return fresh_dnsmasq(bed, ports)


def fresh_dnsmasq(bed, ports, previous=None):
    """Stops `previous` and starts dnsmasq again on an empty lease file and an empty neighbour
    table: dnsmasq enters each client it answers there, and the kernel's ARP table (1024
    entries for all namespaces together by default) would otherwise be full of the last run's."""
    if previous is not None:
        previous.terminate()
        previous.wait()
    bed.peer.run(["ip", "neigh", "flush", "all"], check=False)
    leases = os.path.join(bed.folder, "leases")
    if os.path.exists(leases):
        os.remove(leases)
    server = start_dnsmasq(bed, ports, *DNSMASQ_OPTIONS)
    time.sleep(0.5)  # its socket bound
    return server


def udp_counters(bed):
    """The Udp line of /proc/net/snmp in dnsmasq's namespace -> {name: value}."""
    lines = [l.split() for l in bed.peer.run(["cat", "/proc/net/snmp"]).stdout.decode().splitlines()
             if l.startswith("Udp:")]
    return dict(zip(lines[0][1:], map(int, lines[1][1:])))


def neighbours(bed):
    """How many entries dnsmasq's namespace holds in its IPv4 neighbour table."""
    return len(bed.peer.run(["ip", "-4", "neigh", "show"]).stdout.splitlines())


def veth_drops(bed):
    """Frames the kernel dropped on flowvane's veth end (rx_dropped)."""
    path = "/sys/class/net/%s/statistics/rx_dropped" % bed.link.host
    return int(bed.peer.host_run(["cat", path]).stdout)


def port_counters(log, offset):
    """The DPDK port's NIC.Rx.Packets and NIC.Rx.Drops summed over the statistics lines the
    server logged after `offset` bytes of its log -> (frames, missed)."""
    with open(log) as f:
        f.seek(offset)
        text = f.read()
    frames = sum(map(int, re.findall(r"NIC\.Rx\.Packets=(\d+)", text)))
    return frames, sum(map(int, re.findall(r"NIC\.Rx\.Drops=(\d+)", text)))


def losses(before, after):
    return {name: after[name] - before[name] for name in ("InDatagrams", "RcvbufErrors", "InErrors")}


def lease_from_ports(bed, binary, ports, cores):
    """One port alone, then `ports` at once, on a server launched on the bed -> (one port's
    seconds, the many's seconds, how many of them retransmitted, where frames were lost)."""
    client = bed.launch(binary, cores, ["--stdout"])
    alone = make_clients(client, bed.peer, 1, 0)
    many = make_clients(client, bed.peer, ports, 1)
    one = perform_all(client, alone)
    log = os.path.join(bed.folder, "flowvane.log")
    offset = os.path.getsize(log)
    udp, veth = udp_counters(bed), veth_drops(bed)
    failed = []
    together = perform_all(client, many, failed=failed)
    time.sleep(2)  # one more statistics line from the server
    lost = dict(losses(udp, udp_counters(bed)), VethDrops=veth_drops(bed) - veth, Neighbours=neighbours(bed))
    retried = sum(1 for _, info in many if sent_count(client, info) > 2)
    client.close()
    bed.server.terminate()
    bed.server.wait()
    lost["PortFrames"], lost["PortMissed"] = port_counters(log, offset)
    lost["Failed"] = failed
    return one, together, retried, lost


def measure(binary, ports, cores):
    """-> (one port's seconds, the many ports' seconds, how many of them retransmitted)."""
    with VethBed("fvbh") as bed:
        serve(bed, ports)
        one, together, retried, lost = lease_from_ports(bed, binary, ports, cores)
        if lost["Failed"]:
            raise lost["Failed"][0]
        return one, together, retried


def measure_with_pace(binary, ports, cores, window):
    """The ports' figures, then (with flowvane stopped) the ideal client's against a fresh
    dnsmasq each: as a burst, `window` clients at a time, spread over the ports' time, and as a
    burst that retransmits as a DHCP client does (first after 4 s, then doubling)."""
    with VethBed("fvbh") as bed:
        dnsmasq = serve(bed, ports)
        one, together, retried, lost = lease_from_ports(bed, binary, ports, cores)
        anchors = []
        for tail, name, kw in ((0x0a, "burst", {}), (0x0b, "window %d" % window, {"window": window}),
                               (0x0c, "spread over the ports' time", {"spread": together / ports}),
                               (0x0d, "burst retransmitting after 4 s", {"retransmit": 4.0, "timeout": 30.0})):
            dnsmasq = fresh_dnsmasq(bed, ports, dnsmasq)
            udp = udp_counters(bed)
            with bed.host.entered():
                acked, seconds, dropped = lease_all(bed.link.host, ports, tail, **kw)
            anchors.append((name, acked, seconds, dropped, losses(udp, udp_counters(bed)), neighbours(bed)))
        return one, together, retried, lost, anchors


def main():
    _, args, cores = arguments(1000)
    require("dnsmasq")
    window = 16
    one, together, retried, lost, anchors = measure_with_pace(flowvane_binary(args), args.ports, cores, window)
    print("one port: %.3f s; %d ports at once: %.3f s to the last reply (ratio %.1f); "
          "ports with Tx above 2: %d of %d; failed: %d (first: %s)"
          % (one, args.ports, together, together / one, retried, args.ports, len(lost["Failed"]),
             lost["Failed"][0] if lost["Failed"] else "none"))
    print("  in the ports' run dnsmasq's UDP: InDatagrams %(InDatagrams)d, RcvbufErrors %(RcvbufErrors)d, "
          "InErrors %(InErrors)d; the port: NIC.Rx.Packets %(PortFrames)d, NIC.Rx.Drops %(PortMissed)d; "
          "veth end rx_dropped %(VethDrops)d; dnsmasq's neighbour entries %(Neighbours)d" % lost)
    for name, acked, seconds, dropped, udp, entries in anchors:
        print("ideal client, %s: %d of %d acknowledged in %.3f s (ports' time / this %.2f); dnsmasq's UDP: "
              "InDatagrams %d, RcvbufErrors %d, InErrors %d; the client's socket dropped %d; neighbour entries %d"
              % (name, acked, args.ports, seconds, together / seconds, udp["InDatagrams"], udp["RcvbufErrors"],
                 udp["InErrors"], dropped, entries))
    paced = anchors[1][2]
    goal = 10 * one + paced
    print("goal: ports' %.3f s %s 10 x one port's %.3f s + dnsmasq's own pace (window %d) %.3f s = %.3f s"
          % (together, "<" if together < goal else ">=", one, window, paced, goal))


if __name__ == "__main__":
    main()
