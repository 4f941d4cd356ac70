"""The IPv6 command family over RPC on a DPDK af_packet port (MAC 00:11:22:33:44:55) with the
Linux kernel as the peer (2001:db8:1::1): the registered names and binding rules, one IP layer
per port, the link-local address, stateless autoconfiguration from radvd (and its failure
without a router, and its answer when the port goes), manual addresses with duplicate-address
detection against the kernel, routers and the gateway (radvd and a scapy advertisement), and
address resolution with the solicitations tshark sees."""

import ipaddress
import time

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, radvd, run_dpdk_flowvane  # noqa: F401
from calverin_rpc import I32, I64, RpcError, Str
from port_server import Capture, IPV6_MAC, error_of, server  # noqa: F401 (fixture)

PREFIX = "Calverin::IPv6Controller_"
NAMES = ["AddIPv6Protocol", "AddManualIP", "RemoveManualIP", "GetManualIPs", "GetStatelessIPs", "GetDHCPIPs",
         "ClearManualIPs", "GetLinkLocalIP", "NeighborDiscovery", "Resolve", "StatelessAutoconfiguration",
         "GetGateway", "SetGateway", "GetRouters"]
LINK_LOCAL = "fe80:0000:0000:0000:0211:22ff:fe33:4455"
STATELESS = "2001:0db8:0001:0000:0211:22ff:fe33:4455"
ZERO = "0000:0000:0000:0000:0000:0000:0000:0000"
KERNEL = "2001:db8:1::1"
EMPTY_LIST = Str()  # a list result without entries


def full(address):
    return ipaddress.IPv6Address(address).exploded


def texts(client, name, ipv6):
    reply = client.call(name, [Str(ipv6)])
    assert reply.kind == Str().kind, reply
    return reply.texts


def test_names_layers_and_binding_rules(server):
    c = server.client
    names = [n for n in c.call("RPC.Server.GetCommands").texts if n.startswith("IPv6.")]
    assert sorted(names) == sorted("IPv6." + n for n in NAMES)

    port, ipv6 = server.ipv6_host()
    assert ipv6.startswith(PREFIX)
    e = error_of(c, "IPv6.AddIPv6Protocol", [Str(port)])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "ProtocolInUse"], "IP")
    v4port, _ = server.host(name="v4", mac="02:00:00:00:17:02")
    e = error_of(c, "IPv6.AddIPv6Protocol", [Str(v4port)])
    assert (e.type_name, e.message) == ("ProtocolInUse", "IP")
    e = error_of(c, "ICMPv4.CreateSession", [Str(port), I32(1)])
    assert (e.type_name, e.message) == ("ConfigError", "IPv4Protocol")
    # Both refusals used up a number.
    third = c.call("IPv6.AddIPv6Protocol", [Str(server.port("third", mac="02:00:00:00:17:03"))]).value
    assert int(third[len(PREFIX):]) == int(ipv6[len(PREFIX):]) + 3

    assert c.call("IPv6.GetLinkLocalIP", [Str(ipv6)]) == Str(LINK_LOCAL)
    for name in ("IPv6.GetManualIPs", "IPv6.GetStatelessIPs", "IPv6.GetDHCPIPs", "IPv6.GetRouters"):
        assert c.call(name, [Str(ipv6)]) == EMPTY_LIST, name
    assert c.call("IPv6.GetGateway", [Str(ipv6)]) == Str(ZERO)

    missing = PREFIX + "999999"
    for name, args, message in [
        ("IPv6.GetLinkLocalIP", Str(ipv6), "std::bad_cast"),  # not a LIST
        ("IPv6.GetRouters", [Str(port)], "std::bad_cast"),
        ("IPv6.AddManualIP", [Str(ipv6), Str("2001:db8:1::10"), I64(64)], "std::bad_cast"),
        ("IPv6.Resolve", [Str(ipv6)], "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"),
        ("IPv6.AddManualIP", [Str(missing), Str("not an address"), I32(64)], "Remote object not found: " + missing),
        ("IPv6.Resolve", [Str(missing), Str("nor this")], "Remote object not found: " + missing),
        ("IPv6.StatelessAutoconfiguration", [Str(missing)], "Remote object not found: " + missing),
    ]:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", message), name
    for name, args in [("IPv6.AddManualIP", [Str(ipv6), Str("2001:db8::1::2"), I32(64)]),
                       ("IPv6.RemoveManualIP", [Str(ipv6), Str("2001:db8::1::2")]),
                       ("IPv6.SetGateway", [Str(ipv6), Str("2001:db8::1::2")]),
                       ("IPv6.Resolve", [Str(ipv6), Str("2001:db8::1::2")])]:
        e = error_of(c, name, args)
        assert (e.type_names[-2:], e.message) == (["BadIPAddress", "BadIPv6Address"], "2001:db8::1::2"), name
    # Prefix lengths outside 1 to 128, as the INT32 came.
    for length in (0, 129, 256, 320, -1):
        e = error_of(c, "IPv6.AddManualIP", [Str(ipv6), Str("2001:db8:1::10"), I32(length)])
        assert (e.type_name, e.message) == ("InvalidConfig", str(length)), length
    # Extra elements are ignored; a void reply holds no value.
    assert c.call("IPv6.ClearManualIPs", [Str(ipv6), Str("extra")]) == I32()
    assert c.call("IPv6.RemoveManualIP", [Str(ipv6), Str("2001:db8:9::9")]) == I32()


def test_autoconfiguration_without_router_fails_after_the_solicitations(server):
    c = server.client
    port = server.port(mac=IPV6_MAC)
    added = time.monotonic()
    ipv6 = c.call("IPv6.AddIPv6Protocol", [Str(port)]).value
    waiting = c.send("IPv6.StatelessAutoconfiguration", [Str(ipv6)])
    # Served meanwhile.
    served = c.send("IPv6.GetLinkLocalIP", [Str(ipv6)])
    first = c.recv()
    assert (first.message_id, first.result()) == (served, Str(LINK_LOCAL))
    c.sock.settimeout(20)
    late = c.recv()
    waited = time.monotonic() - added
    assert late.message_id == waiting
    with pytest.raises(RpcError) as error:
        late.result()
    assert (error.value.type_names, error.value.message) == (
        ["DomainError", "InitializationError", "RouterSolicitationFailed"], "")
    assert 7.5 < waited < 10.5, waited
    # Known now: at once.
    started = time.monotonic()
    e = error_of(c, "IPv6.StatelessAutoconfiguration", [Str(ipv6)])
    assert e.type_name == "RouterSolicitationFailed" and time.monotonic() - started < 1


def test_pending_autoconfiguration_answers_stopped_once_when_its_port_goes(server):
    c = server.client
    port, ipv6 = server.ipv6_host()
    pending = [c.send("IPv6.StatelessAutoconfiguration", [Str(ipv6)]) for _ in range(2)]
    time.sleep(0.3)
    other = server.host_netns.client(9002, timeout=30)
    other.call("Port.Destroy", [Str(port)])
    c.sock.settimeout(5)
    replies = [c.recv() for _ in pending]
    assert sorted(r.message_id for r in replies) == sorted(pending)
    for reply in replies:
        with pytest.raises(RpcError) as error:
            reply.result()
        assert (error.value.type_name, error.value.message) == ("TechnicalError", "Stopped")
    # Nothing more comes for them: the next reply is the next request's.
    probe = c.send("IPv6.GetLinkLocalIP", [Str(ipv6)])
    reply = c.recv()
    assert reply.message_id == probe
    with pytest.raises(RpcError) as error:
        reply.result()
    assert error.value.message == "Remote object not found: " + ipv6
    other.close()


# Runs in the kernel's namespace: a router advertisement of a second router, whose prefix
# allows autoconfiguration but is not on-link.
SECOND_ROUTER = r"""
import sys
from scapy.all import Ether, IPv6, ICMPv6ND_RA, ICMPv6NDOptPrefixInfo, ICMPv6NDOptSrcLLAddr, conf, sendp
conf.verb = 0
iface = sys.argv[1]
ra = (Ether(src="02:00:00:00:be:ef", dst="33:33:00:00:00:01") / IPv6(src="fe80::beef", dst="ff02::1", hlim=255) /
      ICMPv6ND_RA(routerlifetime=1800) / ICMPv6NDOptSrcLLAddr(lladdr="02:00:00:00:be:ef") /
      ICMPv6NDOptPrefixInfo(prefix="2001:db8:5::", prefixlen=64, L=0, A=1, validlifetime=7200,
                            preferredlifetime=3600))
sendp(ra, iface=iface)
"""


def test_autoconfiguration_from_radvd_and_two_routers(server, radvd):
    c = server.client
    port, ipv6 = server.ipv6_host()
    # Several waiting calls: the first advertisement answers them all.
    pending = [c.send("IPv6.StatelessAutoconfiguration", [Str(ipv6)]) for _ in range(2)]
    served = c.send("IPv6.GetLinkLocalIP", [Str(ipv6)])
    c.sock.settimeout(20)
    replies = {}
    while len(replies) < 3:
        reply = c.recv()
        replies[reply.message_id] = reply
    assert replies[served].result() == Str(LINK_LOCAL)
    for message_id in pending:
        assert replies[message_id].result() == I32()
    router = full(radvd.router)
    assert texts(c, "IPv6.GetStatelessIPs", ipv6) == [STATELESS + "/64"]
    assert texts(c, "IPv6.GetRouters", ipv6) == [router]
    assert c.call("IPv6.GetGateway", [Str(ipv6)]) == Str(router)
    ping = server.peer.run(["ping", "-6", "-n", "-c", "2", "-i", "0.2", "-w", "10", STATELESS], check=False,
                           timeout=30)
    assert ping.returncode == 0, ping.stdout.decode() + ping.stderr.decode()

    sent = server.peer.run(["/usr/bin/python3", "-c", SECOND_ROUTER, server.link.peer], check=False, timeout=60)
    assert sent.returncode == 0, sent.stderr.decode()
    second = full("fe80::beef")
    routers = sorted([router, second], key=lambda a: ipaddress.IPv6Address(a).packed)
    deadline = time.monotonic() + 10
    while texts(c, "IPv6.GetRouters", ipv6) != routers and time.monotonic() < deadline:
        time.sleep(0.1)
    assert texts(c, "IPv6.GetRouters", ipv6) == routers
    # Its prefix is not on-link: the address formed from it shows no prefix of its own.
    assert texts(c, "IPv6.GetStatelessIPs", ipv6) == [
        STATELESS + "/64", "2001:0db8:0005:0000:0211:22ff:fe33:4455/128"]
    gateways = [c.call("IPv6.GetGateway", [Str(ipv6)]).value for _ in range(4)]
    assert sorted(gateways[:2]) == sorted(routers) and gateways[2:] == gateways[:2], gateways

    c.call("IPv6.SetGateway", [Str(ipv6), Str("2001:db8:1::fe")])
    assert [c.call("IPv6.GetGateway", [Str(ipv6)]).value for _ in range(2)] == [full("2001:db8:1::fe")] * 2
    c.call("IPv6.SetGateway", [Str(ipv6), Str("::")])
    assert sorted(c.call("IPv6.GetGateway", [Str(ipv6)]).value for _ in range(2)) == sorted(routers)


def test_manual_addresses_and_resolution(server):
    c = server.client
    port, ipv6 = server.ipv6_host()
    started = time.monotonic()
    assert c.call("IPv6.AddManualIP", [Str(ipv6), Str("2001:db8:1::10"), I32(64)]) == I32()
    assert 0.8 < time.monotonic() - started < 5  # one retransmission time of detection
    c.call("IPv6.AddManualIP", [Str(ipv6), Str("2001:db8:1:0::5"), I32(64)])
    listed = ["2001:0db8:0001:0000:0000:0000:0000:0005/64", "2001:0db8:0001:0000:0000:0000:0000:0010/64"]
    assert texts(c, "IPv6.GetManualIPs", ipv6) == listed
    e = error_of(c, "IPv6.AddManualIP", [Str(ipv6), Str(KERNEL), I32(64)])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "DuplicateAddressDetected"], full(KERNEL))
    assert texts(c, "IPv6.GetManualIPs", ipv6) == listed

    capture = Capture(server, server.program.capture_dir / "nd.pcap", "icmp6")
    kernel_mac = server.peer_mac()
    assert c.call("IPv6.Resolve", [Str(ipv6), Str(KERNEL)]) == Str(kernel_mac)
    resolved = time.time()
    assert c.call("IPv6.Resolve", [Str(ipv6), Str(KERNEL)]) == Str(kernel_mac)  # from the cache
    time.sleep(0.5)
    forgotten = time.time()
    assert c.call("IPv6.NeighborDiscovery", [Str(ipv6), Str(KERNEL)]) == Str(kernel_mac)
    assert c.call("IPv6.Resolve", [Str(ipv6), Str("ff02::1")]) == Str("33:33:00:00:00:01")
    silent = "2001:db8:1::77"
    started = time.monotonic()
    e = error_of(c, "IPv6.Resolve", [Str(ipv6), Str(silent)])
    assert (e.type_names, e.message) == (["DomainError", "InitializationError", "AddressResolutionFailed"],
                                         full(silent))
    assert time.monotonic() - started > 2.5
    capture.stop()
    solicitations = capture.fields("icmpv6.type == 135 && eth.src == %s" % IPV6_MAC, "frame.time_epoch",
                                   "icmpv6.nd.ns.target_address")
    to_kernel = [float(t) for t, target in solicitations if target == KERNEL]
    to_silent = [float(t) for t, target in solicitations if target == silent]
    # The first resolution and the uncached one solicit (a busy machine may make either
    # retry); the cached one does not.
    assert [t for t in to_kernel if t < resolved], solicitations
    assert not [t for t in to_kernel if resolved <= t < forgotten], solicitations
    assert [t for t in to_kernel if t >= forgotten], solicitations
    assert len(to_silent) == 3, solicitations
    for before, after in zip(to_silent, to_silent[1:]):
        assert 0.9 < after - before < 2.5, to_silent
    assert all(target != "ff02::1" for _, target in solicitations)

    c.call("IPv6.RemoveManualIP", [Str(ipv6), Str("2001:db8:1::5")])
    assert texts(c, "IPv6.GetManualIPs", ipv6) == listed[1:]
    c.call("IPv6.ClearManualIPs", [Str(ipv6)])
    assert c.call("IPv6.GetManualIPs", [Str(ipv6)]) == EMPTY_LIST
