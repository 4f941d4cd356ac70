"""Broadcasts among many emulated hosts on one interface: with 200 IPv4 hosts created over
RPC, an ARP request (scapy in the kernel's namespace) is answered by the host it asks for and
by no other, and a broadcast ARP reply still reaches every host waiting to resolve its sender,
while hosts that already know the sender keep what they learned."""

import time

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import I32, Str
from port_server import server  # noqa: F401 (fixture)

HOSTS = 200

NEIGHBOUR_IP = "198.18.0.250"  # nobody's: only the crafted replies speak for it

SCAPY = r"""
import sys, time
from scapy.all import ARP, AsyncSniffer, Ether, conf, get_if_hwaddr, sendp
conf.verb = 0
iface, mode = sys.argv[1], sys.argv[2]
if mode == "ask":
    own_ip, targets = sys.argv[3], sys.argv[4].split(",")
    own_mac = get_if_hwaddr(iface)
    sniffer = AsyncSniffer(iface=iface, filter="arp")
    sniffer.start()
    time.sleep(0.5)
    for target in targets:
        sendp(Ether(dst="ff:ff:ff:ff:ff:ff", src=own_mac) / ARP(op=1, hwsrc=own_mac, psrc=own_ip, pdst=target),
              iface=iface)
    time.sleep(3)
    for p in sniffer.stop():
        if p[ARP].op == 2 and p[ARP].pdst == own_ip:
            print(p[ARP].psrc, p[ARP].hwsrc.lower())
else:
    ip, mac = sys.argv[3], sys.argv[4]
    sendp(Ether(dst="ff:ff:ff:ff:ff:ff", src=mac) /
          ARP(op=2, hwsrc=mac, psrc=ip, hwdst="ff:ff:ff:ff:ff:ff", pdst=ip), iface=iface)
"""


def address(n):
    return "198.18.0.%d" % (10 + n)


def mac(n):
    return "02:00:00:01:%02x:%02x" % (n >> 8, n & 0xFF)



def many_hosts(server):
    """HOSTS ports with an IPv4 address each -> their IPv4 controller ids."""
    c = server.client
    c.sock.settimeout(120)
    ports = [r.value for r in c.call_all([("Port.Create", [Str(server.link.vdev), Str("h%d" % n)])
                                             for n in range(HOSTS)])]
    c.call_all([("Port.SetMAC", [Str(p), Str(mac(n))]) for n, p in enumerate(ports)])
    ipv4 = [r.value for r in c.call_all([("IPv4.AddIPv4Protocol", [Str(p)]) for p in ports])]
    c.call_all([call for n, i in enumerate(ipv4) for call in (("IPv4.SetIP", [Str(i), Str(address(n))]),
                                                                ("IPv4.SetNetmask", [Str(i), Str("255.255.255.0")]))])
    return ipv4


def scapy(server, *args):
    result = server.peer.run(["/usr/bin/python3", "-c", SCAPY, server.link.peer] + list(args), timeout=120)
    return result.stdout.decode().split("\n")


def test_an_arp_request_is_answered_by_the_host_asked_only(server):
    many_hosts(server)
    asked = [0, 77, HOSTS - 1]
    answers = sorted(line.split() for line in scapy(server, "ask", server.link.peer_ipv4,
                                                      ",".join(address(n) for n in asked)) if line)
    assert answers == sorted([address(n), mac(n)] for n in asked)


def test_a_broadcast_reply_reaches_the_hosts_resolving_its_sender(server):
    c = server.client
    ipv4 = many_hosts(server)
    waiting = [3, 150]
    pending = [c.send("IPv4.ResolveIP", [Str(ipv4[n]), Str(NEIGHBOUR_IP), I32(0)]) for n in waiting]
    time.sleep(1.5)  # the resolutions are under way
    scapy(server, "announce", NEIGHBOUR_IP, "02:00:00:00:fa:01")
    c.sock.settimeout(30)
    replies = {}
    while len(replies) < len(pending):
        reply = c.recv()
        replies[reply.message_id] = reply
    assert [replies[m].result() for m in pending] == [Str("02:00:00:00:fa:01")] * len(waiting)
    # Learned: the cache answers. A later reply nobody waits for changes nothing.
    scapy(server, "announce", NEIGHBOUR_IP, "02:00:00:00:fa:02")
    time.sleep(0.5)
    for n in waiting:
        assert c.call("IPv4.ResolveIP", [Str(ipv4[n]), Str(NEIGHBOUR_IP), I32(1)]) == Str("02:00:00:00:fa:01")
