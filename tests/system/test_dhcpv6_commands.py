"""The "DHCPv6" and "DHCPv6.SessionInfo" families on a DPDK af_packet port (MAC
00:11:22:33:44:55) with the kernel peer on 2001:db8:9::1/64, radvd advertising 2001:db8:9::/64
with the managed flag, dnsmasq or a scapy server, and tcpdump on the kernel's end for the
wire: the binding rules and settings, the acquisition after router discovery, the counters,
retransmissions without a server, the checks of what servers send, renewing without
rebinding, the release on request and on the port's end, and the one reply of a Perform
whose port goes."""

import ipaddress
import re
import struct
import time

import pytest

from calverin_rpc import I32, I64, Str
from dhcp_servers import dhcp_session, session_stats
from dhcpv6_servers import (ALL_SERVERS, ALL_SERVERS_MAC, KERNEL_IP, RANGE, Dnsmasq6, Radvd, messages,
                            serve_prefix)
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane, wait_until  # noqa: F401
from port_server import IPV6_MAC, Capture, assert_stopped_when_ports_go, error_of, server  # noqa: F401 (fixture)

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
    return (port, ipv6) + dhcp_session(server.client, "DHCPv6", port)


def stats(client, info):
    return session_stats(client, "DHCPv6", info)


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
    router.server = prefix
    yield router
    router.stop()


def radvd6_server(router):
    return router.server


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


def dhcp_ips(client, ipv6):
    reply = client.call("IPv6.GetDHCPIPs", [Str(ipv6)])
    assert reply.kind == Str().kind, reply
    return reply.texts


def check_solicit(m, xid=None):
    assert (m.src_mac, m.dst_mac, m.src, m.dst, m.sport, m.dport) == (
        IPV6_MAC, ALL_SERVERS_MAC, LINK_LOCAL, ALL_SERVERS, 546, 547)
    assert m.payload[:2] == b"\x01\x00"
    assert m.options == [(8, b"\x00\x00"), (6, ORO), (3, SOLICIT_IA), (1, DUID)]
    if xid is not None:
        assert m.xid == xid


def test_acquisition_counters_and_release_with_dnsmasq(radvd6, start_program, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    dnsmasq = Dnsmasq6(start_program, server.peer, server.link, tmp_path)
    capture = dhcp6_capture(server, tmp_path, "acquire")
    # Right after the IPv6 layer: the exchange waits for radvd's answer to its solicitation.
    port, ipv6, session, info = dhcp6_client(server)
    _, counters = stats(c, info)
    assert sorted(counters) == STATS_KEYS and set(counters.values()) == {0}
    # Two back-to-back Performs: one exchange, two empty replies.
    first, second = c.send("DHCPv6.Perform", [Str(session)]), c.send("DHCPv6.Perform", [Str(session)])
    replies = [c.recv(), c.recv()]
    answered = time.time()
    assert sorted(r.message_id for r in replies) == sorted([first, second])
    assert [r.result() for r in replies] == [EMPTY, EMPTY]

    leased = dhcp_ips(c, ipv6)
    assert len(leased) == 1, leased
    address, length = leased[0].split("/")
    assert length == "64" and address == full(address)
    assert full(RANGE[0]) <= address <= full(RANGE[1])
    ping = server.peer.run(["ping", "-6", "-n", "-c", "1", "-W", "2", address], check=False)
    assert ping.returncode == 0, ping.stdout.decode()
    assert wait_until(lambda: [ipaddress.IPv6Address(a).exploded for a in dnsmasq.leases()] == [address], 5)

    _, counters = stats(c, info)
    assert (counters["Tx"], counters["Rx"]) == (2, 2)
    assert 0 < counters["Solicit.Timestamp.Last"] <= counters["Request.Timestamp.Last"]
    assert 0 < counters["Advertise.Timestamp.Last"] <= counters["Reply.Timestamp.Last"]

    # The release: answered at once; the server's Reply removes the address and the lease.
    started = time.monotonic()
    assert c.call("DHCPv6.Release", [Str(session)]) == EMPTY
    assert time.monotonic() - started < 0.5
    assert wait_until(lambda: dhcp_ips(c, ipv6) == [], 5)
    assert wait_until(lambda: dnsmasq.leases() == [], 5)
    _, after = stats(c, info)
    assert (after["Tx"], after["Rx"]) == (3, 3)
    assert after["Solicit.Timestamp.Last"] == counters["Solicit.Timestamp.Last"]
    assert after["Request.Timestamp.Last"] == counters["Request.Timestamp.Last"]
    # Not bound any more: a second release sends nothing.
    assert c.call("DHCPv6.Release", [Str(session)]) == EMPTY
    time.sleep(1.5)
    capture.stop()

    rows = messages(capture)
    sent = [m for m in rows if m.src_mac == IPV6_MAC]
    received = [m for m in rows if m.src_mac != IPV6_MAC]
    assert [m.type for m in sent] == [1, 3, 8], [(m.type, m.time) for m in rows]
    solicit, request, release = sent
    check_solicit(solicit)
    xid = solicit.xid
    assert xid[0] == 0 and all(m.xid == xid for m in rows)
    advertise, reply = [m for m in received if m.type == 2], [m for m in received if m.type == 7]
    assert len(advertise) == 1 and len(reply) == 2, [(m.type, m.time) for m in received]
    # The first Solicit follows radvd's advertisement to the port.
    ras = [float(r[0]) for r in capture.fields("icmpv6.type == 134", "frame.time_epoch")]
    assert ras and min(ras) < solicit.time
    assert (request.dst_mac, request.dst, request.src) == (ALL_SERVERS_MAC, ALL_SERVERS, LINK_LOCAL)
    assert request.codes == [6, 3, 2, 1]
    assert (request.option(6), request.option(3), request.option(1)) == (ORO, SOLICIT_IA, DUID)
    assert request.option(2) == advertise[0].option(2)
    # dnsmasq's status options say success; they were taken.
    for m in (advertise[0], reply[0]):
        assert 0 in (m.status(), m.iana_status()), m.options
    # Answered after the detection wait of RetransTime (1 s) behind the Reply.
    assert 0.8 <= answered - reply[0].time <= 2.0, answered - reply[0].time
    assert (release.dst_mac, release.dst) == (ALL_SERVERS_MAC, ALL_SERVERS)
    assert release.codes == [6, 3, 2, 1]
    assert release.option(3) == reply[0].option(3)
    assert release.option(2) == advertise[0].option(2)


def test_without_a_router_the_exchange_starts_when_solicitation_gives_up(prefix, start_program, tmp_path):
    server = prefix
    c = server.client
    dnsmasq = Dnsmasq6(start_program, server.peer, server.link, tmp_path)
    capture = dhcp6_capture(server, tmp_path, "norouter")
    started = time.time()
    port, ipv6, session, info = dhcp6_client(server)
    assert c.call("DHCPv6.Perform", [Str(session)]) == EMPTY
    capture.stop()
    solicits = [m for m in messages(capture) if m.src_mac == IPV6_MAC and m.type == 1]
    assert solicits, messages(capture)
    assert 7.5 <= solicits[0].time - started <= 10.0, solicits[0].time - started
    # No prefix covers the address: it is listed as a host address.
    leased = dhcp_ips(c, ipv6)
    assert len(leased) == 1 and leased[0].endswith("/128"), leased
    assert len(dnsmasq.leases()) == 1


def test_no_server_fails_after_the_solicit_duration(radvd6, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    port, ipv6, session, info = dhcp6_client(server)
    c.call("DHCPv6.SetSolicitMaxDuration", [Str(session), I64(2000000000)])
    time.sleep(2)  # router discovery over: the Solicits start at once
    capture = dhcp6_capture(server, tmp_path, "noserver")
    started = time.time()
    e = error_of(c, "DHCPv6.Perform", [Str(session)])
    failed = time.time()
    assert (e.type_names, e.message) == (["DomainError", "InitializationError", "DHCPFailed"],
                                         "No DHCPAdvertise received")
    _, counters = stats(c, info)
    capture.stop()
    solicits = [m for m in messages(capture) if m.src_mac == IPV6_MAC]
    assert all(m.type == 1 for m in solicits)
    assert len(solicits) in (2, 3), [m.time for m in solicits]
    first = solicits[0].time
    # The first check more than 2 whole seconds after the first Solicit.
    assert 2.0 <= failed - first <= 8.0 and first - started < 1.0
    assert counters["Tx"] == len(solicits)
    assert counters["Solicit.Timestamp.Last"] > 0
    assert [counters[k] for k in ("Rx", "Advertise.Timestamp.Last", "Request.Timestamp.Last",
                                  "Reply.Timestamp.Last")] == [0, 0, 0, 0]


def test_default_solicit_waits_and_failure(radvd6, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    c.sock.settimeout(90)
    port, ipv6, session, info = dhcp6_client(server)
    time.sleep(2)
    capture = dhcp6_capture(server, tmp_path, "defaults")
    e = error_of(c, "DHCPv6.Perform", [Str(session)])
    failed = time.time()
    assert (e.type_name, e.message) == ("DHCPFailed", "No DHCPAdvertise received")
    capture.stop()
    times = [m.time for m in messages(capture) if m.src_mac == IPV6_MAC]
    # The waits behind every Solicit, the last one up to the failing check.
    waits = [b - a for a, b in zip(times, times[1:] + [failed])]
    nominal = [1, 2, 4, 8, 16, 32][:len(waits)]
    assert len(waits) in (5, 6), waits
    for wait, expected in zip(waits, nominal):
        assert 0.85 * expected <= wait <= 1.15 * expected + 0.2, waits
    # The first check past 30 whole seconds: a sixth Solicit when the randomised waits stayed within 30 s.
    elapsed = failed - times[0]
    assert (29 <= elapsed <= 36) or (55 <= elapsed <= 70), (elapsed, waits)
    assert stats(c, info)[1]["Tx"] == len(times)


def test_all_zero_mac_is_refused_at_once(radvd6, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    # A new port has no MAC address of its own (all zero) until one is set.
    port, ipv6, session, info = dhcp6_client(server, mac=None)
    capture = dhcp6_capture(server, tmp_path, "zero")
    started = time.monotonic()
    e = error_of(c, "DHCPv6.Perform", [Str(session)])
    assert time.monotonic() - started < 1.0
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "IncompleteConfig"], "")
    time.sleep(2)
    capture.stop()
    assert [m for m in messages(capture) if m.sport == 546] == []
    assert re.search(r"WARNING:? StackControllers/DHCPv6SessionController:\d+ throw Communication::IncompleteConfig\n",
                     server.program.output())
    assert stats(c, info)[1]["Tx"] == 0


def test_performs_answer_stopped_once_when_their_port_goes(prefix):
    server = prefix
    c = server.client
    # One Perform soliciting (no server), one still waiting for router discovery (no router).
    soliciting = dhcp6_client(server, mac="02:00:00:00:27:01", name="soliciting")
    first = c.send("DHCPv6.Perform", [Str(soliciting[2])])
    time.sleep(10)
    assert stats(c, soliciting[3])[1]["Tx"] >= 1
    waiting = dhcp6_client(server, mac="02:00:00:00:27:02", name="waiting")
    second = c.send("DHCPv6.Perform", [Str(waiting[2])])
    time.sleep(0.5)
    assert_stopped_when_ports_go(c, [first, second], [waiting[0], soliciting[0]])
    # Nothing more arrives for them.
    probe = c.send("RPC.Server.GetCommands")
    assert c.recv().message_id == probe


def test_port_destroy_releases_when_enabled(radvd6, start_program, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    dnsmasq = Dnsmasq6(start_program, server.peer, server.link, tmp_path)
    kept = dhcp6_client(server, mac="02:00:00:00:27:11", name="kept")
    released = dhcp6_client(server, mac="02:00:00:00:27:12", name="released")
    c.call("DHCPv6.SetReleaseEnabled", [Str(kept[2]), I32(0)])
    for client in (kept, released):
        assert c.call("DHCPv6.Perform", [Str(client[2])]) == EMPTY
    assert wait_until(lambda: len(dnsmasq.leases()) == 2, 5)
    capture = dhcp6_capture(server, tmp_path, "destroy")
    started = time.monotonic()
    for client in (kept, released):
        assert c.call("Port.Destroy", [Str(client[0])]) == EMPTY
    assert time.monotonic() - started < 2.0  # no wait for the server's answer
    assert wait_until(lambda: len(dnsmasq.leases()) == 1, 5)
    time.sleep(1)
    capture.stop()
    sent = [m for m in messages(capture) if m.sport == 546]
    assert [(m.type, m.src_mac) for m in sent] == [(8, "02:00:00:00:27:12")]



# Runs in the kernel's namespace as a DHCPv6 server of its own. "table": to the first Solicit
# four Advertises that must be ignored (failure status, another client's DUID, another
# transaction, no server id), then two valid ones (servers 0a, then 0b); to the first Request
# two Replies that must be ignored (no IA_NA, an IA_NA without address), then a valid one
# leasing ::77 with T1 4 s and the server's unicast address; every Renew is reported.
# "duplicate": a valid Advertise, then a Reply leasing the kernel's own address.
# "renew": a valid Advertise, then Replies leasing ::77, to the Request with T1 4 s and T2 8 s,
# to the first Renew with T1 13 s and T2 48 s; later Renews go unanswered.
SCRIPTED_SERVER = r"""
import struct, sys
from scapy.all import IPv6, UDP, Ether, Raw, conf, get_if_hwaddr, sendp, sniff
conf.verb = 0
iface, mode, me = sys.argv[1], sys.argv[2], sys.argv[3]
mac = get_if_hwaddr(iface)
seen = set()

def opt(code, body):
    return struct.pack(">HH", code, len(body)) + body

def sid(last):
    return opt(2, bytes([0, 3, 0, 1, 2, 0, 0, 0, 0, last]))

def address(text, preferred=120, valid=120):
    import ipaddress
    return opt(5, ipaddress.IPv6Address(text).packed + struct.pack(">II", preferred, valid))

def iana(t1, t2, sub=b""):
    return opt(3, struct.pack(">III", 1, t1, t2) + sub)

def send(p, kind, xid, options):
    payload = bytes([kind]) + xid + options
    sendp(Ether(src=mac, dst=p[Ether].src) / IPv6(src=me, dst=p[IPv6].src) / UDP(sport=547, dport=546) /
          Raw(payload), iface=iface)

def options_of(data):
    found, at = {}, 4
    while at + 4 <= len(data):
        code, length = struct.unpack(">HH", data[at:at + 4])
        found[code] = data[at + 4:at + 4 + length]
        at += 4 + length
    return found

def answer(p):
    data = bytes(p[UDP].payload)
    kind, xid = data[0], data[1:4]
    client = opt(1, options_of(data).get(1, b""))
    if kind == 5:
        print("renew", p[IPv6].dst, p[Ether].dst, flush=True)
        if mode == "renew" and kind not in seen:
            seen.add(kind)
            send(p, 7, xid, sid(0x0a) + client + iana(13, 48, address("2001:db8:9::77")))
        return
    if kind in seen:
        return
    seen.add(kind)
    lease = iana(100, 200, address("2001:db8:9::77"))
    if kind == 1 and mode == "table":
        other = bytearray(options_of(data)[1]); other[-1] ^= 1
        send(p, 2, xid, sid(1) + client + opt(13, b"\x00\x02no") + lease)
        send(p, 2, xid, sid(2) + opt(1, bytes(other)) + lease)
        send(p, 2, bytes([xid[0], xid[1], xid[2] ^ 1]), sid(3) + client + lease)
        send(p, 2, xid, client + lease)
        send(p, 2, xid, sid(0x0a) + client + lease)
        send(p, 2, xid, sid(0x0b) + client + lease)
    elif kind == 3 and mode == "table":
        send(p, 7, xid, sid(0x0a) + client)
        send(p, 7, xid, sid(0x0a) + client + iana(100, 200))
        import ipaddress
        send(p, 7, xid, sid(0x0a) + client + iana(4, 200, address("2001:db8:9::77")) +
             opt(12, ipaddress.IPv6Address(me).packed))
    elif kind == 1:
        send(p, 2, xid, sid(0x0a) + client + lease)
    elif kind == 3 and mode == "renew":
        send(p, 7, xid, sid(0x0a) + client + iana(4, 8, address("2001:db8:9::77")))
    elif kind == 3:
        send(p, 7, xid, sid(0x0a) + client + iana(100, 200, address("2001:db8:9::1")))

sniff(iface=iface, filter="udp dst port 547", prn=answer, store=False,
      started_callback=lambda: print("serving", flush=True))
"""


def scripted_server(server, start_program, router, mode):
    program = start_program(server.peer.netns.exec_prefix() + [
        "/usr/bin/python3", "-c", SCRIPTED_SERVER, server.link.peer, mode, router], name="dhcpv6-" + mode)
    program.wait_for_output("serving", timeout=30)
    return program


def test_what_a_scripted_server_sends_is_checked(radvd6, start_program, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    scripted = scripted_server(server, start_program, radvd6.router, "table")
    capture = dhcp6_capture(server, tmp_path, "scripted")
    port, ipv6, session, info = dhcp6_client(server)
    assert c.call("DHCPv6.Perform", [Str(session)]) == EMPTY
    assert dhcp_ips(c, ipv6) == [full("2001:db8:9::77") + "/64"]
    _, counters = stats(c, info)
    # Six Advertises and three Replies arrived; all count and stamp, only the valid were taken.
    assert (counters["Rx"], counters["Tx"]) == (9, 2)
    assert 0 < counters["Advertise.Timestamp.Last"] <= counters["Reply.Timestamp.Last"]
    assert re.search(r"ERROR:? +did not expect DHCPv6::event<1> in its current state REQUESTING \(2\)",
                     server.program.output())
    # The next Renew goes to the server's unicast address, at T1.
    output = scripted.wait_for_output("renew", timeout=10)
    renew = [line.split() for line in output.splitlines() if line.startswith("renew")][0]
    assert renew[1] == radvd6.router and renew[2] != ALL_SERVERS_MAC
    capture.stop()
    sent = [m for m in messages(capture) if m.src_mac == IPV6_MAC]
    request = [m for m in sent if m.type == 3]
    assert len(request) == 1 and request[0].option(2) == bytes([0, 3, 0, 1, 2, 0, 0, 0, 0, 0x0a])


def test_a_lease_of_the_kernels_address_is_a_duplicate(radvd6, start_program, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    scripted_server(server, start_program, radvd6.router, "duplicate")
    port, ipv6, session, info = dhcp6_client(server)
    e = error_of(c, "DHCPv6.Perform", [Str(session)])
    assert (e.type_name, e.message) == ("DuplicateAddressDetected", full(KERNEL_IP))


def wait_renewed_once(c, info, bound, timeout):
    """Waits for the Reply to the Renew at T1: the Renew and its Reply count, only the Reply's
    stamp moves."""
    assert wait_until(lambda: stats(c, info)[1]["Rx"] == 3, timeout, step=0.5)
    _, renewed = stats(c, info)
    assert renewed["Tx"] == 3
    assert renewed["Reply.Timestamp.Last"] > bound["Reply.Timestamp.Last"]
    for key in ("Solicit.Timestamp.Last", "Request.Timestamp.Last", "Advertise.Timestamp.Last"):
        assert renewed[key] == bound[key], key


def renew_exchange(capture, replies, renews, first_times):
    """The captured Replies and Renews, checked in number and against the first Reply's T1 and
    T2: the first Renew at T1, every Renew to all servers with the first Reply's IA_NA or a
    later one -> (replies, renews)."""
    capture.stop()
    rows = messages(capture)
    got_replies = [m for m in rows if m.type == 7]
    got_renews = [m for m in rows if m.type == 5]
    assert len(got_replies) == replies and len(got_renews) == renews, [(m.type, m.time) for m in rows]
    first = got_replies[0]
    t1, t2 = struct.unpack(">II", first.option(3)[4:12])
    assert (t1, t2) == first_times
    assert t1 - 3 <= got_renews[0].time - first.time <= t1 + 3
    for renew in got_renews:
        assert (renew.dst, renew.dst_mac, renew.codes) == (ALL_SERVERS, ALL_SERVERS_MAC, [6, 3, 2, 1])
    assert got_renews[0].option(3) == first.option(3)
    return got_replies, got_renews


def dhcp6_performed(server, tmp_path):
    """A bound client with its capture -> (capture, info, its statistics when bound)."""
    capture = dhcp6_capture(server, tmp_path, "renew")
    port, ipv6, session, info = dhcp6_client(server)
    assert server.client.call("DHCPv6.Perform", [Str(session)]) == EMPTY
    return capture, info, stats(server.client, info)[1]


def test_renew_at_t1_with_dnsmasq(radvd6, start_program, tmp_path):
    server = radvd6_server(radvd6)
    Dnsmasq6(start_program, server.peer, server.link, tmp_path)
    capture, info, bound = dhcp6_performed(server, tmp_path)
    # dnsmasq's T1 of a 2 min lease, its shortest, is 60 s: the Renew and its answer.
    wait_renewed_once(server.client, info, bound, 75)
    # T1 and T2 as dnsmasq sent them: 60 and 105 s for the new lease.
    renew_exchange(capture, 2, 1, (60, 105))


def test_renews_until_t2_and_no_rebind_after_it(radvd6, start_program, tmp_path):
    server = radvd6_server(radvd6)
    c = server.client
    # A scripted server with timers of seconds where dnsmasq's are minutes, that answers the
    # first Renew only. The client's timers are never cancelled and do nothing outside their
    # state: the first lease's T2 and the retransmission still due of the answered Renew (at
    # 10 s, randomised by 10 %) fall while the renewed lease is bound, before its T1.
    scripted_server(server, start_program, radvd6.router, "renew")
    capture, info, bound = dhcp6_performed(server, tmp_path)
    wait_renewed_once(c, info, bound, 15)
    # Without an answer: Renews at about 13, 23 and 43 s, none after T2 (48 s).
    time.sleep(56)
    replies, renews = renew_exchange(capture, 2, 4, (4, 8))
    answered = replies[1]
    assert renews[1].option(3) == answered.option(3)
    t1, t2 = struct.unpack(">II", answered.option(3)[4:12])
    offsets = [m.time - answered.time for m in renews[1:]]
    # The Renew group's waits: 10 s, then 20 s (randomised by 10 %).
    for offset, nominal in zip(offsets, (t1, t1 + 10, t1 + 30)):
        assert nominal - 3 <= offset <= nominal + 3, (offsets, t1, t2)
    assert t1 + 30 < t2 < t1 + 70
    assert [m for m in messages(capture) if m.sport == 546 and m.time > answered.time + t2] == []
    assert stats(c, info)[1]["Tx"] == 6
