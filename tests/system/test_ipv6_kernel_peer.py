"""An emulated IPv6 host (the ipv6_port tool) on a DPDK af_packet port with the Linux kernel as
its peer: the link-local address comes from the MAC, the kernel's neighbour solicitation is
answered, its ping -6 (with and without a traffic class) gets faithful replies with hop limit
255, a manual global address answers pings and UDP (kernel nc, and a session opened with the
kernel's MAC whose checksums the kernel accepts), a UDP length field beyond the datagram is
dropped with its lines; crafted input (cut headers, extension headers past the end, payload
lengths past the frame, short or zero-option neighbour messages, echo requests to foreign or
unjoined addresses) gets nothing, and 10,000 spoofed sources leave each table at its cap."""

import ipaddress
import subprocess
import time

import pytest

from kernel_peer import PeerCapture, start_ipv6_port
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory  # noqa: F401 (fixtures)

HOST_MAC = "00:11:22:33:44:55"
LINK_LOCAL = "fe80::211:22ff:fe33:4455"
HOST_IP = "2001:db8:1::2"
PEER_IP = "2001:db8:1::1"


def full(address):
    """An address as the tool prints it: eight groups of four hex digits."""
    return ipaddress.IPv6Address(address).exploded

# Runs in the kernel's namespace: sends the crafted frames named on the command line to the
# host (link-layer frames, so nothing of the kernel's own stack is in the way).
CRAFT = r"""
import random, sys, time
from scapy.all import (Ether, IPv6, IPv6ExtHdrHopByHop, IPv6ExtHdrRouting, ICMPv6EchoRequest, ICMPv6ND_NS,
                       ICMPv6ND_NA, ICMPv6NDOptSrcLLAddr, UDP, Raw, conf, sendp, in6_getnsma, in6_getnsmac, inet_pton)
import socket
conf.verb = 0
iface, host_mac, peer_mac, host_ip, peer_ip, names = sys.argv[1:7]
link_local = "%s"
def eth(dst=host_mac):
    return Ether(src=peer_mac, dst=dst)
def ns_to(target, source=peer_ip):
    group_bytes = in6_getnsma(inet_pton(socket.AF_INET6, target))
    group = socket.inet_ntop(socket.AF_INET6, group_bytes)
    return eth(in6_getnsmac(group_bytes)) / IPv6(src=source, dst=group, hlim=255)
echo = bytes(ICMPv6EchoRequest(id=0x6161, seq=1, data=b"crafted"))
made = {
    "cut_header": lambda: [eth() / Raw(bytes(IPv6(src=peer_ip, dst=host_ip) / ICMPv6EchoRequest())[:30])],
    "ext_past_end": lambda: [eth() / Raw(bytes(IPv6(src=peer_ip, dst=host_ip, nh=0, plen=16)) +
                                       bytes([58, 5]) + b"\0" * 14)],
    "plen_past_frame": lambda: [eth() / IPv6(src=peer_ip, dst=host_ip, plen=200) / Raw(echo)],
    "short_ns": lambda: [ns_to(host_ip) / Raw(bytes(ICMPv6ND_NS(tgt=host_ip))[:20])],
    "zero_option_ns": lambda: [ns_to(host_ip) / ICMPv6ND_NS(tgt=host_ip) / Raw(b"\x01\x00" + b"\0" * 6)],
    "zero_option_na": lambda: [eth() / IPv6(src=peer_ip, dst=host_ip, hlim=255) /
                               ICMPv6ND_NA(tgt=peer_ip, R=0, S=1, O=1) / Raw(b"\x02\x00" + b"\0" * 6)],
    "foreign_echo": lambda: [eth() / IPv6(src=peer_ip, dst="2001:db8:1::77") / ICMPv6EchoRequest(id=0x6262, seq=1)],
    "unjoined_echo": lambda: [eth("33:33:ff:00:00:77") / IPv6(src=peer_ip, dst="ff02::1:ff00:77") /
                              ICMPv6EchoRequest(id=0x6363, seq=1)],
    "udp_too_long": lambda: [eth() / IPv6(src=peer_ip, dst=host_ip) /
                             UDP(sport=4444, dport=7, len=8 + 10 + 4) / Raw(b"0123456789")],
    "spoofed": lambda: [eth() / IPv6(src="2001:db8:1:%%x:%%x::1" %% (i >> 8, i & 0xff), dst=host_ip) /
                        ICMPv6EchoRequest(id=0x6464, seq=i) for i in range(10000)] +
                       [ns_to(host_ip, "2001:db8:1:%%x:%%x::2" %% (i >> 8, i & 0xff)) / ICMPv6ND_NS(tgt=host_ip) /
                        ICMPv6NDOptSrcLLAddr(lladdr="02:00:00:%%02x:%%02x:01" %% (i >> 8, i & 0xff)) for i in range(10000)],
}
for name in names.split(","):
    frames = made[name]()
    for chunk in range(0, len(frames), 500):
        sendp(frames[chunk:chunk + 500], iface=iface)
        time.sleep(0.05)
    time.sleep(0.2)
""" % LINK_LOCAL


@pytest.fixture
def port(host_netns, kernel_peer, start_program, tmp_path):
    return start_ipv6_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC)


def Capture(port, name):
    return PeerCapture(port.peer, port.link.peer, port.tmp / ("%s.pcap" % name), "ip6")


def peer_mac(port):
    out = port.peer.run(["cat", "/sys/class/net/%s/address" % port.link.peer]).stdout.decode()
    return out.strip()


def ping(port, address, size=56, tclass=0, count=2, flowlabel=None):
    args = ["ping", "-6", "-n", "-c", str(count), "-i", "0.2", "-W", "2", "-s", str(size), "-Q", str(tclass),
            "-p", "a5c3"]
    if flowlabel is not None:
        args += ["-F", str(flowlabel)]
    target = address + ("%" + port.link.peer if address.startswith("fe80") else "")
    return port.peer.run(args + [target], check=False, timeout=60)


def craft(port, names):
    result = port.peer.run(["/usr/bin/python3", "-c", CRAFT, port.link.peer, HOST_MAC, peer_mac(port), HOST_IP,
                            PEER_IP, ",".join(names)], check=False, timeout=300)
    assert result.returncode == 0, result.stderr.decode()[-3000:]


def test_link_local_neighbour_answer_and_faithful_ping_replies(port):
    assert port.link_local == full(LINK_LOCAL)
    assert ["address %s link-local preferred" % full(LINK_LOCAL)] == [
        l for l in port.command("addresses") if l.startswith("address ")]
    capture = Capture(port, "ping6")
    runs = [(0, 0, None), (1, 0, None), (56, 0x28, None), (57, 0xb8, 0x12345), (1000, 0x10, None), (1452, 0, 7)]
    for size, tclass, flowlabel in runs:
        result = ping(port, LINK_LOCAL, size, tclass, flowlabel=flowlabel)
        out = result.stdout.decode()
        assert result.returncode == 0, out + result.stderr.decode()
        assert " 0% packet loss" in out and "DUP" not in out and "wrong data" not in out, out
    capture.stop()

    rows = capture.fields("icmpv6.type == 128 || icmpv6.type == 129", "ipv6.src", "ipv6.tclass", "ipv6.flow",
                          "ipv6.hlim", "icmpv6.type", "icmpv6.echo.identifier", "icmpv6.echo.sequence_number",
                          "data.data", "icmpv6.checksum.status", "frame.len")
    requests = {(r[5], r[6], r[9]): r for r in rows if r[4] == "128"}
    replies = [r for r in rows if r[4] == "129"]
    assert len(replies) == 2 * len(runs), rows
    for reply in replies:
        request = requests[(reply[5], reply[6], reply[9])]
        assert reply[0] == LINK_LOCAL
        assert reply[1] == request[1] and reply[2] == request[2], (reply, request)  # traffic class, flow label
        assert reply[3] == "255"
        assert reply[7] == request[7]
        assert reply[8] == "1", reply
    assert {r[2] for r in replies} >= {"0x012345", "0x000007"}
    # The kernel asked for the host's MAC: solicited, override, the target link-layer option.
    answers = capture.fields("icmpv6.type == 136 && eth.src == %s" % HOST_MAC, "ipv6.src", "icmpv6.nd.na.flag.s",
                             "icmpv6.nd.na.flag.o", "icmpv6.nd.na.flag.r", "icmpv6.opt.linkaddr", "ipv6.hlim")
    assert answers, capture.fields("icmpv6", "icmpv6.type", "eth.src")
    for a in answers:
        assert a[0] == LINK_LOCAL, a
        assert a[1:4] in (["True", "True", "False"], ["1", "1", "0"]), a
        assert a[4] == HOST_MAC and a[5] == "255", a
    assert port.stop() == 0


def test_global_address_answers_pings_and_udp(port):
    assert "add %s: ok" % full(HOST_IP) in port.command("add %s/64" % HOST_IP)
    assert ping(port, HOST_IP, 100, 0x20).returncode == 0

    # The kernel's nc: the datagram reaches the upper protocol of port 7 with the kernel's
    # address and port; its echo comes back with a checksum the kernel accepts.
    nc = port.peer.run(["sh", "-c", "echo hello-v6 | nc -6 -u -w 2 -p 4444 %s 7" % HOST_IP], check=False, timeout=30)
    assert "hello-v6" in nc.stdout.decode(), nc.stdout.decode() + nc.stderr.decode()
    port.wait_for_output("udp %s 4444 -> 7 hello-v6" % full(PEER_IP), timeout=10)

    # A session opened with the kernel's MAC (no neighbour discovery) carries the echo back.
    assert "udp-open: %s" % full(HOST_IP) in port.command("udp-open 7000 %s 5555 %s" % (PEER_IP, peer_mac(port)))
    client = r"""
import socket, sys
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.bind(("%s", 5555))
s.settimeout(3)
s.sendto(b"through-the-session", ("%s", 7000))
data, source = s.recvfrom(2000)
print(data.decode(), source[0], source[1])
""" % (PEER_IP, HOST_IP)
    result = port.peer.run(["/usr/bin/python3", "-c", client], check=False, timeout=30)
    assert result.stdout.decode().split() == ["through-the-session", HOST_IP, "7000"], result.stderr.decode()

    # A length field 4 bytes beyond the datagram: dropped with the validation lines, no echo.
    capture = Capture(port, "udp-too-long")
    craft(port, ["udp_too_long"])
    capture.stop()
    output = port.wait_for_output("UDP validation failed: BadLength. HeaderLength=8. PayloadLength=14. "
                                  "DecoderSize=18", timeout=10)
    assert "Validation failed for UDPDecoder. Error code: 1" in output
    assert capture.fields("udp && eth.src == %s" % HOST_MAC, "udp.srcport") == []
    assert port.stop() == 0


def test_crafted_input_changes_nothing_and_tables_stay_capped(port):
    assert "add %s: ok" % full(HOST_IP) in port.command("add %s/64" % HOST_IP)
    assert ping(port, HOST_IP, 8, count=1).returncode == 0
    cache_before = [l for l in port.command("cache") if l.startswith("neighbor ")]
    capture = Capture(port, "crafted")
    craft(port, ["cut_header", "ext_past_end", "plen_past_frame", "short_ns", "zero_option_ns", "zero_option_na",
                 "foreign_echo", "unjoined_echo"])
    capture.stop()
    assert capture.fields("eth.src == %s && icmpv6.type == 129" % HOST_MAC, "icmpv6.echo.identifier") == []
    assert capture.fields("eth.src == %s && icmpv6.type == 136" % HOST_MAC, "ipv6.dst") == []
    assert [l for l in port.command("cache") if l.startswith("neighbor ")] == cache_before

    craft(port, ["spoofed"])
    sizes = dict(item.split("=") for item in
                 [l for l in port.command("sessions") if l.startswith("sessions ")][0].split()[1:])
    assert 4096 - 4096 // 8 <= int(sizes["passive"]) <= 4096, sizes
    assert int(sizes["echo"]) == 0, sizes
    assert 1024 - 1024 // 8 <= int(sizes["neighbors"]) <= 1024, sizes
    # Still answering afterwards.
    assert ping(port, HOST_IP, 33, count=1).returncode == 0
    assert ping(port, LINK_LOCAL, 33, count=1).returncode == 0
    assert port.stop() == 0
