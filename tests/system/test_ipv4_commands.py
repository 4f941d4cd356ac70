"""The IPv4 command family over RPC on a DPDK af_packet port with the Linux kernel as the
peer: one IPv4 layer per port that freezes the port's link settings, the address texts
accepted and refused, echo replies to the kernel's ping (dissected by tshark), crafted ICMP
left unanswered, deferred address resolution (cache, broadcast and multicast, timeout, no
gateway, a port destroyed meanwhile) and gratuitous ARP frames on the wire."""

import subprocess
import time

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import I32, RpcError, Str
from port_server import Capture, error_of, server  # noqa: F401 (fixture)

PREFIX = "Calverin::IPv4Controller_"
PORT_MAC = "02:00:00:00:17:01"
PORT_IP = "198.18.0.2"
NETMASK = "255.255.255.0"
SILENT_IP = "198.18.0.77"  # on the link, nobody answers


def arp_requests_from_port(capture):
    return capture.fields("arp.opcode == 1 && eth.src == %s" % PORT_MAC, "arp.dst.proto_ipv4")


def test_one_ip_layer_per_port_freezes_its_link_settings(server):
    c = server.client
    port = server.port()
    ipv4 = c.call("IPv4.AddIPv4Protocol", [Str(port)]).value
    assert ipv4.startswith(PREFIX)
    for getter in ("IPv4.GetIP", "IPv4.GetGateway", "IPv4.GetNetmask"):
        assert c.call(getter, [Str(ipv4)]) == Str("0.0.0.0")

    e = error_of(c, "IPv4.AddIPv4Protocol", [Str(port)])
    assert (e.type_name, e.message) == ("ProtocolInUse", "IP")
    # The refused attempt used up a number.
    other = c.call("IPv4.AddIPv4Protocol", [Str(server.port("other", mac=None))]).value
    assert int(other[len(PREFIX):]) == int(ipv4[len(PREFIX):]) + 2

    for name, args in [("VLAN.AddVLANTag", [Str(port)]), ("Port.SetMAC", [Str(port), Str("02:00:00:00:17:09")]),
                       ("Port.SetMDL", [Str(port), I32(1000)])]:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("ProtocolInUse", "IP"), name

    # Identifiers: unknown, of another class (either way round), before the address text.
    missing = PREFIX + "999999"
    for name, args, message in [
        ("IPv4.GetIP", [Str(missing)], "Remote object not found: " + missing),
        ("IPv4.SetIP", [Str(missing), Str("bad")], "Remote object not found: " + missing),
        ("IPv4.SetIP", [Str(port), Str("10.0.0.1")], "std::bad_cast"),
        ("IPv4.ResolveIP", [Str(port), Str("bad"), I32(1)], "std::bad_cast"),
        ("IPv4.SendGratuitousARPRequest", [Str(port)], "std::bad_cast"),
        ("IPv4.AddIPv4Protocol", [Str(ipv4)], "std::bad_cast"),
    ]:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", message), name
    e = error_of(c, "IPv4.SetIP", [Str(ipv4)])
    assert e.type_name == "TechnicalError"


ACCEPTED = [
    ("10.0.0.2", "10.0.0.2"),
    ("255.0.255.0", "255.0.255.0"),  # one-bits need not be contiguous
    ("255.255.255.255", "255.255.255.255"),
    ("10..0.0.1", "10.0.0.1"),  # runs of dots count as one
    ("010.000.0.7", "10.0.0.7"),
    ("0.0.0.0", "0.0.0.0"),
]
REFUSED = ["256.1.1.1", "10.0.0", "10.0.0.1 ", "1.2.3.4.5", "", "a.b.c.d", "10.0.0.-1", "1.2.3.4x"]


def test_address_texts_accepted_and_refused(server):
    c = server.client
    _, ipv4 = server.host(address=None)
    fields = [("IPv4.SetIP", "IPv4.GetIP"), ("IPv4.SetGateway", "IPv4.GetGateway"),
              ("IPv4.SetNetmask", "IPv4.GetNetmask")]
    for setter, getter in fields:
        for text, shown in ACCEPTED:
            c.call(setter, [Str(ipv4), Str(text)])
            assert c.call(getter, [Str(ipv4)]) == Str(shown), (setter, text)
        c.call(setter, [Str(ipv4), Str("192.0.2.9")])
        for text in REFUSED:
            e = error_of(c, setter, [Str(ipv4), Str(text)])
            assert (e.type_name, e.message) == ("BadIPv4Address", text), (setter, text)
            assert c.call(getter, [Str(ipv4)]) == Str("192.0.2.9"), (setter, text)
    # The setters keep to their own field.
    assert [c.call(g, [Str(ipv4)]).value for _, g in fields] == ["192.0.2.9"] * 3

    # A malformed resolution fails at once, sends nothing and gets no second reply.
    capture = Capture(server, server.program.capture_dir / "bad-resolve.pcap", "arp")
    for text in REFUSED:
        e = error_of(c, "IPv4.ResolveIP", [Str(ipv4), Str(text), I32(1)])
        assert (e.type_name, e.message) == ("BadIPv4Address", text)
    assert c.call("IPv4.GetIP", [Str(ipv4)]) == Str("192.0.2.9")
    capture.stop()
    assert arp_requests_from_port(capture) == []


# With a deadline ping waits for every reply; without one it gives the last reply only two
# round trips, too little when a busy host holds the port's threads (all on core 0) back.
def ping(server, size, tos, count=2):
    return server.peer.run(["ping", "-n", "-c", str(count), "-i", "0.2", "-w", "30", "-s", str(size),
                            "-Q", str(tos), "-p", "5a17", PORT_IP], check=False, timeout=60)


def test_kernel_ping_gets_faithful_replies(server):
    server.host()
    capture = Capture(server, server.program.capture_dir / "ping.pcap", "icmp")
    sizes_and_tos = [(0, 0), (1, 0x28), (55, 0), (56, 0xb8), (57, 0x10), (999, 0), (1472, 0x04)]
    outputs = [ping(server, size, tos).stdout.decode() for size, tos in sizes_and_tos]
    capture.stop()
    for out in outputs:
        assert " 0% packet loss" in out and "DUP" not in out and "wrong data" not in out, (
            out, capture.fields("icmp", "frame.time_epoch", "eth.src", "icmp.type", "icmp.ident", "icmp.seq"))

    rows = capture.fields("icmp", "ip.src", "ip.dsfield", "ip.ttl", "ip.checksum.status", "icmp.type", "icmp.ident",
                          "icmp.seq", "icmp.checksum.status", "data.data", "frame.len")
    requests = {(r[5], r[6], r[9]): r for r in rows if r[4] == "8"}
    replies = [r for r in rows if r[4] == "0"]
    # ping sends one more request for each reply that is late for its deadline: all answered.
    assert len(replies) == len(requests) >= 2 * len(sizes_and_tos), (capture.summary, rows)
    for reply in replies:
        request = requests[(reply[5], reply[6], reply[9])]  # same identifier, sequence and size
        assert reply[0] == PORT_IP
        assert reply[1] == request[1], (reply, request)  # TOS
        assert reply[2] == "64"
        assert reply[7] == "1", reply  # ICMP checksum good
        assert reply[8] == request[8]  # payload
    bad = subprocess.run(["/usr/bin/tshark", "-r", capture.path, "-o", "ip.check_checksum:TRUE", "-Y",
                          "_ws.malformed || ip.checksum.status == 0 || icmp.checksum.status == 0", "-T", "fields",
                          "-e", "frame.number"], capture_output=True, check=True).stdout.decode()
    assert bad == ""


# Runs in the kernel's namespace: sends the named crafted messages to the port.
CRAFT = r"""
import sys, time
from scapy.all import IP, ICMP, UDP, Raw, conf, send
conf.verb = 0
port, peer = sys.argv[1], sys.argv[2]
inner = bytes(IP(src=port, dst="198.18.0.99") / UDP(sport=4000, dport=5000))
made = {
    "unknown_type": IP(dst=port) / ICMP(type=42, id=0x1701, seq=1) / Raw(b"abcd"),
    "timestamp": IP(dst=port) / ICMP(type=13, id=0x1703, seq=1) / Raw(b"\0" * 12),
    "bad_checksum": IP(dst=port) / ICMP(type=8, id=0x1702, seq=1, chksum=0x1234) / Raw(b"payload"),
    "too_short": IP(dst=port, proto=1) / Raw(b"\x08\x00\xf7\xff"),
    "unreachable": IP(dst=port) / ICMP(type=3, code=3) / Raw(inner[:20] + b"12345678"),
    "unreachable_short": IP(dst=port) / ICMP(type=3, code=1) / Raw(b"\x45" + b"\0" * 9),
}
for name in sys.argv[3].split(","):
    send(made[name])
    time.sleep(0.2)
"""


def test_crafted_icmp_gets_no_answer_and_unreachable_is_logged(server):
    server.host()
    assert ping(server, 8, 0, count=1).returncode == 0  # the kernel learns the port's MAC
    capture = Capture(server, server.program.capture_dir / "crafted.pcap", "icmp")
    craft = server.peer.run(["/usr/bin/python3", "-c", CRAFT, PORT_IP, server.link.peer_ipv4,
                             "unknown_type,timestamp,bad_checksum,too_short,unreachable,unreachable_short"],
                            check=False, timeout=120)
    assert craft.returncode == 0, craft.stderr.decode()
    capture.stop()
    # By protocol number: tshark does not call the 4-byte message ICMP.
    sent = capture.fields("ip.proto == 1 && eth.dst == %s" % PORT_MAC, "ip.len", "icmp.type")
    assert len(sent) == 6, sent
    assert capture.fields("ip.proto == 1 && eth.src == %s" % PORT_MAC, "icmp.type", "icmp.code") == []
    server.program.wait_for_output(
        "WARNING FlowvanePort with IP %s received ICMP Destination Unreachable message from %s "
        "InternetHeader.DestinationIP=198.18.0.99 InternetHeader.SourceIP=%s" % (PORT_IP, server.link.peer_ipv4, PORT_IP),
        timeout=10)
    server.program.wait_for_output("WARNING ICMP.DestinationUnreachable: Invalid payload length: 10", timeout=10)


def resolve(client, ipv4, address, cache=1):
    return client.call("IPv4.ResolveIP", [Str(ipv4), Str(address), I32(cache)]).value


def test_resolution_through_arp_and_the_cache(server):
    c = server.client
    _, ipv4 = server.host()
    capture = Capture(server, server.program.capture_dir / "resolve.pcap", "arp")
    kernel_mac = server.peer_mac()
    assert resolve(c, ipv4, server.link.peer_ipv4, cache=0) == kernel_mac
    time.sleep(0.5)
    # One request, or more when a loaded machine delays the answer past the retry interval.
    first = arp_requests_from_port(capture)
    assert first and all(target == [server.link.peer_ipv4] for target in first)
    # Known now: the cache answers without a request, until the flag says otherwise.
    assert resolve(c, ipv4, server.link.peer_ipv4, cache=1) == kernel_mac
    assert resolve(c, ipv4, "255.255.255.255") == "ff:ff:ff:ff:ff:ff"
    assert resolve(c, ipv4, "224.0.0.251") == "01:00:5e:00:00:fb"
    assert resolve(c, ipv4, "239.129.2.3", cache=0) == "01:00:5e:01:02:03"
    e = error_of(c, "IPv4.ResolveIP", [Str(ipv4), Str("192.0.2.7"), I32(1)])  # off the link, no gateway
    assert (e.type_name, e.message) == ("InvalidDestination", "0.0.0.0")
    e = error_of(c, "IPv4.ResolveIP", [Str(ipv4), Str("0.0.0.0"), I32(1)])
    assert (e.type_name, e.message) == ("InvalidDestination", "0.0.0.0")
    time.sleep(0.5)
    assert arp_requests_from_port(capture) == first

    assert resolve(c, ipv4, server.link.peer_ipv4, cache=0) == kernel_mac
    # Through the gateway for an address off the link.
    c.call("IPv4.SetGateway", [Str(ipv4), Str(server.link.peer_ipv4)])
    assert resolve(c, ipv4, "192.0.2.7", cache=0) == kernel_mac
    capture.stop()
    requests = arp_requests_from_port(capture)
    assert len(requests) >= len(first) + 2
    assert all(target == [server.link.peer_ipv4] for target in requests)


def test_unanswered_resolution_fails_after_ten_requests_while_others_are_served(server):
    c = server.client
    _, ipv4 = server.host()
    capture = Capture(server, server.program.capture_dir / "silent.pcap", "arp")
    started = time.monotonic()
    pending = c.send("IPv4.ResolveIP", [Str(ipv4), Str(SILENT_IP), I32(1)])
    # Served meanwhile, on the same connection and on another one.
    served = c.send("IPv4.GetIP", [Str(ipv4)])
    first = c.recv()
    assert (first.message_id, first.result()) == (served, Str(PORT_IP))
    other = server.host_netns.client(9002, timeout=30)
    assert other.call("IPv4.GetNetmask", [Str(ipv4)]) == Str(NETMASK)
    assert resolve(other, ipv4, server.link.peer_ipv4) == server.peer_mac()

    c.sock.settimeout(30)
    late = c.recv()
    waited = time.monotonic() - started
    assert late.message_id == pending
    with pytest.raises(RpcError) as error:
        late.result()
    assert (error.value.type_name, error.value.message) == ("AddressResolutionFailed", SILENT_IP)
    assert waited > 8, waited  # ten requests a second apart
    capture.stop()
    asked = [row for row in arp_requests_from_port(capture) if row == [SILENT_IP]]
    assert len(asked) == 10
    other.close()


def test_pending_resolution_answers_stopped_when_its_port_is_destroyed(server):
    c = server.client
    port, ipv4 = server.host()
    pending = c.send("IPv4.ResolveIP", [Str(ipv4), Str(SILENT_IP), I32(0)])
    time.sleep(0.5)
    other = server.host_netns.client(9002, timeout=30)
    other.call("Port.Destroy", [Str(port)])
    c.sock.settimeout(5)
    reply = c.recv()
    assert reply.message_id == pending
    with pytest.raises(RpcError) as error:
        reply.result()
    assert (error.value.type_name, error.value.message) == ("TechnicalError", "Stopped")
    e = error_of(c, "IPv4.GetIP", [Str(ipv4)])
    assert e.message == "Remote object not found: " + ipv4
    other.close()


def test_gratuitous_arp_frames_on_the_wire(server):
    c = server.client
    _, ipv4 = server.host(address=None)
    capture = Capture(server, server.program.capture_dir / "gratuitous.pcap", "arp")
    c.call("IPv4.SendGratuitousARPRequest", [Str(ipv4)])  # before any address: 0.0.0.0
    time.sleep(0.2)
    c.call("IPv4.SetIP", [Str(ipv4), Str(PORT_IP)])
    c.call("IPv4.SendGratuitousARPRequest", [Str(ipv4)])
    time.sleep(0.2)
    c.call("IPv4.SendGratuitousARPReply", [Str(ipv4)])
    capture.stop()
    rows = capture.fields("eth.src == %s" % PORT_MAC, "eth.dst", "eth.type", "arp.hw.type", "arp.proto.type",
                          "arp.hw.size", "arp.proto.size", "arp.opcode", "arp.src.hw_mac", "arp.src.proto_ipv4",
                          "arp.dst.hw_mac", "arp.dst.proto_ipv4")
    head = ["ff:ff:ff:ff:ff:ff", "0x0806", "1", "0x0800", "6", "4"]
    zero = "00:00:00:00:00:00"
    assert rows == [
        head + ["1", PORT_MAC, "0.0.0.0", zero, "0.0.0.0"],
        head + ["1", PORT_MAC, PORT_IP, zero, PORT_IP],
        head + ["2", PORT_MAC, PORT_IP, PORT_MAC, PORT_IP],
    ]
