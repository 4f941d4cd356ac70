"""The "DHCPv6" and "DHCPv6.SessionInfo" families on a DPDK af_packet port (MAC
00:11:22:33:44:55) with the kernel peer on 2001:db8:9::1/64, radvd advertising 2001:db8:9::/64
with the managed flag, dnsmasq or a scapy server, and tcpdump on the kernel's end for the
wire: the binding rules and settings, the acquisition after router discovery, the counters,
retransmissions without a server, the checks of what servers send, renewing without
rebinding, the release on request and on the port's end, and the one reply of a Perform
whose port goes."""

import ipaddress
import re
import time

import pytest

from calverin_rpc import I32, I64, RpcError, Str
from dhcpv6_servers import (ALL_SERVERS, ALL_SERVERS_MAC, KERNEL_IP, RANGE, Dnsmasq6, Radvd, messages,
                            serve_prefix)
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane, wait_until  # noqa: F401
from port_server import IPV6_MAC, Capture, error_of, server  # noqa: F401 (fixture)

EMPTY = I32()
LINK_LOCAL = "fe80::211:22ff:fe33:4455"
DUID = bytes.fromhex("00010001fbc4400c001122334455")
SOLICIT_IA = bytes.fromhex("00000001ffffffffffffffff")
ORO = bytes.fromhex("00170018")
STATS_KEYS = ["Advertise.Timestamp.Last", "Reply.Timestamp.Last", "Request.Timestamp.Last", "Rx",
              "Solicit.Timestamp.Last", "Tx"]
MESSAGES = ["Solicit", "Request", "Confirm", "Renew", "Inform"]
FIELDS = ["InitialTimeout", "MaxTimeout", "MaxRetries", "MaxDuration"]
DEFAULTS = {
    "Solicit": [1000000000, 120000000000, 65535, 30000000000],
    "Request": [1000000000, 30000000000, 100, 30000000000],
    "Confirm": [1000000000, 4000000000, 65535, 10000000000],
    "Renew": [10000000000, 600000000000, 65535, 9223372036854775807],
    "Inform": [1000000000, 120000000000, 65535, 9223372036854775807],
}


def full(address):
    return ipaddress.IPv6Address(address).exploded


def dhcp6_client(server, mac=IPV6_MAC, name="dhcp6"):
    """A port with its IPv6 layer and a DHCPv6 session -> (port, ipv6, session, info)."""
    port, ipv6 = server.ipv6_host(name=name, mac=mac)
    c = server.client
    session = c.call("DHCPv6.Create", [Str(port)]).value
    info = c.call("DHCPv6.SessionInfo.CreateSessionInfo", [Str(session)]).value
    return port, ipv6, session, info


def stats(client, info):
    reply = client.call("DHCPv6.SessionInfo.GetCurrentStats", [Str(info)])
    when, (keys, values) = reply[0].value, reply[1].values
    return when, dict(zip(keys.texts, values.values))


def dhcp6_capture(server, tmp_path, name):
    return Capture(server, tmp_path / ("%s.pcap" % name), "udp port 546 or udp port 547 or icmp6")


def value_node(field, value):
    return I32(value) if field == "MaxRetries" else I64(value)


@pytest.fixture
def prefix(server):
    serve_prefix(server.peer, server.link)
    return server


@pytest.fixture
def radvd6(prefix, tmp_path):
    router = Radvd(prefix.peer, prefix.link, tmp_path)
    yield router
    router.stop()


def test_names_settings_and_binding_rules(server):
    c = server.client
    names = c.call("RPC.Server.GetCommands").texts
    assert len([n for n in names if n.startswith("DHCPv6.") and not n.startswith("DHCPv6.SessionInfo.")]) == 47
    assert len([n for n in names if n.startswith("DHCPv6.SessionInfo.")]) == 2
    v4port, _ = server.host(name="v4", mac="02:00:00:00:27:09")
    e = error_of(c, "DHCPv6.Create", [Str(v4port)])
    assert (e.type_name, e.message) == ("ConfigError", "IPv6Protocol")
    v4session = c.call("DHCPv4.Create", [Str(v4port)]).value

    port, ipv6, session, info = dhcp6_client(server)
    getters = ["DHCPv6.Get%s%s" % (m, f) for m in MESSAGES for f in FIELDS]
    assert len(getters) == 20
    assert [c.call(g, [Str(session)]).value for g in getters] == [v for m in MESSAGES for v in DEFAULTS[m]]
    assert c.call("DHCPv6.GetReleaseEnabled", [Str(session)]) == I32(1)
    assert c.call("DHCPv6.GetRetransmissionPolicy", [Str(session)]) == I32(110)

    # Every setter reads back, Confirm and Inform too; a second session sees the same client.
    written = {}
    for i, (m, f) in enumerate((m, f) for m in MESSAGES for f in FIELDS):
        value = 1 if i == 0 else 1000 + i
        assert c.call("DHCPv6.Set%s%s" % (m, f), [Str(session), value_node(f, value)]) == EMPTY
        written["DHCPv6.Get%s%s" % (m, f)] = value
    assert c.call("DHCPv6.SetReleaseEnabled", [Str(session), I32(7)]) == EMPTY
    assert c.call("DHCPv6.SetRetransmissionPolicy", [Str(session), I32(120)]) == EMPTY
    second = c.call("DHCPv6.Create", [Str(port)]).value
    assert second != session
    for name, value in written.items():
        assert c.call(name, [Str(second)]).value == value, name
    assert c.call("DHCPv6.GetReleaseEnabled", [Str(second)]) == I32(1)
    assert c.call("DHCPv6.GetRetransmissionPolicy", [Str(second)]) == I32(120)
    c.call("DHCPv6.SetRetransmissionPolicy", [Str(session), I32(110)])
    assert c.call("DHCPv6.GetRetransmissionPolicy", [Str(second)]) == I32(110)

    mark = len(server.program.output())
    nothing = "Calverin::Nothing_1"
    cases = [
        ("DHCPv6.SetSolicitInitialTimeout", [Str(nothing), I64(0)], "InvalidConfig", "0"),
        ("DHCPv6.SetConfirmMaxRetries", [Str(nothing), I32(0)], "InvalidConfig", "0"),
        ("DHCPv6.SetSolicitInitialTimeout", [Str(session), I64(-1)], "InvalidConfig", "-1"),
        ("DHCPv6.SetInformMaxRetries", [Str(session), I32(-1)], "InvalidConfig", "-1"),
        ("DHCPv6.SetRenewMaxDuration", [Str(nothing), I64(-1)], "InvalidConfig", "-1"),
        ("DHCPv6.SetRetransmissionPolicy", [Str(nothing), I32(100)], "InvalidConfig", "Unknown Policy"),
        ("DHCPv6.SetRequestMaxTimeout", [Str(session), I32(5)], "TechnicalError", "std::bad_cast"),
        ("DHCPv6.GetSolicitMaxRetries", [Str(v4session)], "TechnicalError", "std::bad_cast"),
        ("DHCPv6.Perform", [Str(v4session)], "TechnicalError", "std::bad_cast"),
        ("DHCPv6.SetReleaseEnabled", [Str(v4session), I32(0)], "TechnicalError", "std::bad_cast"),
        ("DHCPv6.GetRenewMaxTimeout", [Str(nothing)], "TechnicalError", "Remote object not found: " + nothing),
        ("DHCPv6.SessionInfo.CreateSessionInfo", [Str(port)], "TechnicalError", "std::bad_cast"),
        ("DHCPv6.SessionInfo.GetCurrentStats", [Str(session)], "TechnicalError", "std::bad_cast"),
        ("DHCPv6.SetSolicitMaxTimeout", [Str(session)], "TechnicalError",
         "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"),
    ]
    for name, args, type_name, message in cases:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == (type_name, message), (name, args)
    e = error_of(c, "DHCPv6.SetSolicitMaxDuration", [Str(session), I64(0)])
    assert e.type_names == ["DomainError", "ConfigError", "InvalidConfig"]
    assert " throw " not in server.program.output()[mark:]
    # Refused values changed nothing.
    assert c.call("DHCPv6.GetSolicitInitialTimeout", [Str(session)]) == I64(1)
    assert c.call("DHCPv6.GetInformMaxRetries", [Str(session)]).value == written["DHCPv6.GetInformMaxRetries"]
    assert c.call("DHCPv6.GetRenewMaxRetries", [Str(session), Str("extra")]).value == written[
        "DHCPv6.GetRenewMaxRetries"]

    when, counters = stats(c, info)
    assert sorted(counters) == STATS_KEYS and set(counters.values()) == {0} and when > 1.6e18
    other = c.call("DHCPv6.SessionInfo.CreateSessionInfo", [Str(second)]).value
    assert other != info and other.rsplit("_", 1)[0] == info.rsplit("_", 1)[0]
    assert stats(c, other)[1] == counters
