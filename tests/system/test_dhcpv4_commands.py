"""The "DHCPv4" and "DHCPv4.SessionInfo" families on a DPDK af_packet port, with dnsmasq,
isc-dhcp-server or a scapy server in the kernel peer's namespace on 198.18.5.1/24 and
tcpdump on the kernel's end of the link for tshark: the binding rules, the settings,
the acquisition as the wire shows it, the lease read-outs and counters, retransmissions
without a server, renewing and rebinding, NAKs while requesting and renewing, the release,
and the one reply of a Perform whose port goes."""

import re
import time

import pytest

from calverin_rpc import I32, I64, List, RpcError, Str
from dhcp_servers import SERVER_IP, Dhcpd, Dnsmasq, dhcp_session, serve_subnet, session_stats, wait_until
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from port_server import Capture, assert_stopped_when_ports_go, error_of, server  # noqa: F401 (fixture)

MAC = "02:00:00:00:26:01"
ZERO = "0.0.0.0"
EMPTY = I32()
LEASE_GETTERS = ["GetSiAddr", "GetGiAddr", "GetDHCPServerAddr", "GetLeaseTime", "GetDHCPOptions"]
STATS_KEYS = ["Ack.Timestamp.Last", "Discover.Timestamp.Last", "Offer.Timestamp.Last", "Request.Timestamp.Last",
              "Rx", "Tx"]
DHCP_FIELDS = ("frame.time_relative", "eth.dst", "ip.src", "ip.dst", "udp.srcport", "udp.dstport", "udp.length",
               "dhcp.option.dhcp", "dhcp.id", "dhcp.secs", "dhcp.flags", "dhcp.ip.client", "dhcp.hw.mac_addr",
               "dhcp.option.type", "eth.src", "dhcp.option.end")


class Messages:
    """The DHCP messages of a capture as dicts of DHCP_FIELDS (short names)."""

    def __init__(self, capture):
        names = [n.split(".")[-1] for n in DHCP_FIELDS]
        names[DHCP_FIELDS.index("dhcp.option.dhcp")] = "type"
        names[DHCP_FIELDS.index("dhcp.option.type")] = "options"
        names[DHCP_FIELDS.index("eth.src")] = "src_mac"
        names[DHCP_FIELDS.index("eth.dst")] = "dst_mac"
        names[DHCP_FIELDS.index("dhcp.option.end")] = "end"
        self.rows = [dict(zip(names, row)) for row in capture.fields("dhcp", *DHCP_FIELDS)]
        for row in self.rows:
            row["time"] = float(row["time_relative"])
            # tshark lists the End option as type 0: it is checked by its own field.
            codes = [int(c) for c in row["options"].split(",") if c]
            if row["end"] == "255" and codes and codes[-1] == 0:
                codes[-1] = 255
            row["options"] = codes

    def sent(self, type_number=None):
        return [r for r in self.rows if r["src_mac"] == MAC and (type_number is None or r["type"] == str(type_number))]

    def received(self, type_number):
        return [r for r in self.rows if r["src_mac"] != MAC and r["type"] == str(type_number)]


def dhcp_client(server, mac=MAC, name="dhcp"):
    """A port with its IPv4 layer and a DHCPv4 session -> (port, ipv4, session, info)."""
    port, ipv4 = server.host(address=None, name=name, mac=mac)
    return (port, ipv4) + dhcp_session(server.client, "DHCPv4", port)


def stats(client, info):
    return session_stats(client, "DHCPv4", info)


def dhcp_capture(server, tmp_path, name):
    return Capture(server, tmp_path / ("%s.pcap" % name), "udp port 67 or udp port 68 or arp")


@pytest.fixture
def subnet(server):
    serve_subnet(server.peer, server.link)
    return server


def test_names_settings_and_binding_rules(server):
    c = server.client
    names = c.call("RPC.Server.GetCommands").texts
    assert len([n for n in names if n.startswith("DHCPv4.") and not n.startswith("DHCPv4.SessionInfo.")]) == 17
    assert len([n for n in names if n.startswith("DHCPv4.SessionInfo.")]) == 8
    bare = server.port("bare", mac="02:00:00:00:26:09")
    e = error_of(c, "DHCPv4.Create", [Str(bare)])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError"], "IPv4Protocol")

    port, ipv4, session, info = dhcp_client(server)
    getters = ["GetInitialDiscoverTimeout", "GetMaximumDiscoverRetries", "GetInitialRequestTimeout",
               "GetMaximumRequestRetries", "GetReleaseEnabled", "GetBroadcastFlag", "GetRetransmissionPolicy"]
    assert [c.call("DHCPv4." + g, [Str(session)]).value for g in getters] == [1000000000, 5, 1000000000, 5, 1, 0, 120]
    assert c.call("DHCPv4.SetBroadcastFlag", [Str(session), I32(7)]) == EMPTY
    assert c.call("DHCPv4.GetBroadcastFlag", [Str(session)]) == I32(1)
    c.call("DHCPv4.SetInitialDiscoverTimeout", [Str(session), I64(1)])
    c.call("DHCPv4.SetMaximumRequestRetries", [Str(session), I32(2147483647)])
    c.call("DHCPv4.SetRetransmissionPolicy", [Str(session), I32(110)])
    second = c.call("DHCPv4.Create", [Str(port)]).value
    assert second != session
    assert [c.call("DHCPv4." + g, [Str(second)]).value for g in getters] == [1, 5, 1000000000, 2147483647, 1, 1, 110]

    mark = len(server.program.output())
    cases = [
        ("DHCPv4.SetInitialDiscoverTimeout", [Str("Calverin::Nothing_1"), I64(0)], "InvalidConfig", "0"),
        ("DHCPv4.SetInitialRequestTimeout", [Str(session), I64(-1)], "InvalidConfig", "-1"),
        ("DHCPv4.SetMaximumDiscoverRetries", [Str(session), I32(0)], "InvalidConfig", "0"),
        ("DHCPv4.SetInitialDiscoverTimeout", [Str(session), I32(5)], "TechnicalError", "std::bad_cast"),
        ("DHCPv4.SetInitialDiscoverTimeout", [Str(port), I64(5)], "TechnicalError", "std::bad_cast"),
        ("DHCPv4.SetRetransmissionPolicy", [Str("Calverin::Nothing_1"), I32(100)], "InvalidConfig", "Unknown Policy"),
        ("DHCPv4.SetInitialDiscoverTimeout", [Str(session)], "TechnicalError",
         "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"),
        ("DHCPv4.GetBroadcastFlag", [Str("Calverin::Nothing_1")], "TechnicalError",
         "Remote object not found: Calverin::Nothing_1"),
        ("DHCPv4.Perform", [Str(port)], "TechnicalError", "std::bad_cast"),
        ("DHCPv4.SessionInfo.CreateSessionInfo", [Str(info)], "TechnicalError", "std::bad_cast"),
        ("DHCPv4.SessionInfo.GetLeaseTime", [Str(session)], "TechnicalError", "std::bad_cast"),
    ]
    for name, args, type_name, message in cases:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == (type_name, message), (name, args)
    # Range and policy refusals log nothing.
    assert " throw " not in server.program.output()[mark:]
    assert c.call("DHCPv4.GetInitialRequestTimeout", [Str(session), Str("extra")]) == I64(1000000000)

    # Before a lease: the lease getters refuse, the counters are all zero, the id answers.
    for getter in LEASE_GETTERS:
        e = error_of(c, "DHCPv4.SessionInfo." + getter, [Str(info)])
        assert (e.type_names, e.message) == (["DomainError", "InProgressError"], "DHCP not yet finished"), getter
    server.program.wait_for_output("StackControllers/DHCPv4SessionInfoController:")
    assert re.search(r"WARNING:? StackControllers/DHCPv4SessionInfoController:\d+ throw "
                     r"Communication::InProgressError\(DHCP not yet finished\)", server.program.output())
    when, counters = stats(c, info)
    assert sorted(counters) == STATS_KEYS and set(counters.values()) == {0} and when > 1.6e18
    xid = c.call("DHCPv4.SessionInfo.GetTransactionID", [Str(info)])
    assert xid.kind.name == "INT32"


def test_all_zero_mac_sends_nothing(server, tmp_path):
    c = server.client
    # A new port has no MAC address of its own (all zero) until one is set.
    port, ipv4, session, info = dhcp_client(server, mac=None)
    capture = dhcp_capture(server, tmp_path, "zero")
    e = error_of(c, "DHCPv4.Perform", [Str(session)])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "IncompleteConfig"], "")
    capture.stop()
    assert Messages(capture).rows == []
    assert re.search(r"WARNING:? StackControllers/DHCPv4SessionController:\d+ throw Communication::IncompleteConfig\n",
                     server.program.output())


def signed(xid_hex):
    value = int(xid_hex, 16)
    return value - (1 << 32) if value >= 1 << 31 else value


def test_acquisition_lease_and_release_with_dnsmasq(subnet, start_program, tmp_path):
    server = subnet
    c = server.client
    dnsmasq = Dnsmasq(start_program, server.peer, server.link, tmp_path)
    port, ipv4, session, info = dhcp_client(server)
    capture = dhcp_capture(server, tmp_path, "acquire")
    started = time.monotonic()
    # Two back-to-back Performs: one exchange, two empty replies.
    first, second = c.send("DHCPv4.Perform", [Str(session)]), c.send("DHCPv4.Perform", [Str(session)])
    replies = [c.recv(), c.recv()]
    assert sorted(r.message_id for r in replies) == sorted([first, second])
    assert [r.result() for r in replies] == [EMPTY, EMPTY]
    assert time.monotonic() - started < 5

    address = c.call("IPv4.GetIP", [Str(ipv4)]).value
    assert 50 <= int(address.split(".")[3]) <= 150 and address.startswith("198.18.5.")
    assert c.call("IPv4.GetGateway", [Str(ipv4)]) == Str(SERVER_IP)
    assert c.call("IPv4.GetNetmask", [Str(ipv4)]) == Str("255.255.255.0")
    ping = server.peer.run(["ping", "-n", "-c", "1", "-W", "2", address], check=False)
    assert ping.returncode == 0, ping.stdout.decode()

    assert c.call("DHCPv4.SessionInfo.GetLeaseTime", [Str(info)]) == I64(120000000000)
    assert c.call("DHCPv4.SessionInfo.GetDHCPServerAddr", [Str(info)]) == Str(SERVER_IP)
    assert c.call("DHCPv4.SessionInfo.GetSiAddr", [Str(info)]) == Str(SERVER_IP)
    assert c.call("DHCPv4.SessionInfo.GetGiAddr", [Str(info)]) == Str(ZERO)
    codes, texts = c.call("DHCPv4.SessionInfo.GetDHCPOptions", [Str(info)]).values
    options = dict(zip(codes.values, texts.texts))
    assert sorted(options) == [1, 3, 28, 51, 53, 54, 58, 59]
    assert (options[1], options[3], options[51], options[53]) == ("ff ff ff 0 ", "c6 12 5 1 ", "0 0 0 78 ", "5 ")
    _, counters = stats(c, info)
    assert sorted(counters) == STATS_KEYS
    assert (counters["Rx"], counters["Tx"]) == (2, 2)
    assert counters["Discover.Timestamp.Last"] <= counters["Request.Timestamp.Last"]
    assert counters["Offer.Timestamp.Last"] <= counters["Ack.Timestamp.Last"]
    xid = c.call("DHCPv4.SessionInfo.GetTransactionID", [Str(info)])
    capture.stop()

    messages = Messages(capture)
    discover, request = messages.sent(1), messages.sent(3)
    assert len(discover) == 1 and len(request) == 1, messages.rows
    d, r = discover[0], request[0]
    assert (d["dst_mac"], d["src"], d["dst"], d["srcport"], d["dstport"], d["length"]) == (
        "ff:ff:ff:ff:ff:ff", ZERO, "255.255.255.255", "68", "67", "259")
    assert d["flags"] in ("0x0000", "0x00000000") and d["mac_addr"] == MAC
    assert d["options"] == [55, 53, 255]
    assert (r["dst_mac"], r["dst"]) == ("ff:ff:ff:ff:ff:ff", "255.255.255.255")
    assert r["options"] == [55, 54, 53, 50, 255]
    assert {d["id"], r["id"]} == {r["id"]} and signed(r["id"]) == xid.value
    assert int(d["secs"]) == 0 and int(r["secs"]) <= 1
    # Flag 0: the server answers unicast to the offered address, and the port takes it.
    for reply in messages.received(2) + messages.received(5):
        assert reply["dst"] == address, reply

    # The release: at once, one RELEASE to the server's MAC; the port drops the address.
    capture = dhcp_capture(server, tmp_path, "release")
    assert address in dnsmasq.leases()
    started = time.monotonic()
    assert c.call("DHCPv4.Release", [Str(session)]) == EMPTY
    assert time.monotonic() - started < 1
    assert wait_until(lambda: address not in dnsmasq.leases(), 5), dnsmasq.leases()
    assert c.call("IPv4.GetIP", [Str(ipv4)]) == Str(ZERO)
    for getter in LEASE_GETTERS:
        assert error_of(c, "DHCPv4.SessionInfo." + getter, [Str(info)]).message == "DHCP not yet finished"
    # A second release sends nothing.
    c.call("DHCPv4.Release", [Str(session)])
    server.program.wait_for_output(" did not expect DHCP::event<6> in its current state INIT (0)")
    capture.stop()
    releases = Messages(capture).sent()
    assert len(releases) == 1, releases
    rel = releases[0]
    assert rel["type"] == "7" and rel["dst_mac"] == server.peer_mac() and rel["dst"] == SERVER_IP
    assert rel["flags"] in ("0x8000", "0x00008000") and (rel["client"], rel["secs"]) == (address, "0")
    assert rel["options"] == [54, 53, 255]
    assert stats(c, info)[1]["Tx"] == 3


def test_broadcast_flag_and_release_when_the_port_goes(subnet, start_program, tmp_path):
    server = subnet
    c = server.client
    dnsmasq = Dnsmasq(start_program, server.peer, server.link, tmp_path)
    port, ipv4, session, info = dhcp_client(server)
    c.call("DHCPv4.SetBroadcastFlag", [Str(session), I32(1)])
    capture = dhcp_capture(server, tmp_path, "broadcast")
    assert c.call("DHCPv4.Perform", [Str(session)]) == EMPTY
    address = c.call("IPv4.GetIP", [Str(ipv4)]).value
    assert address in dnsmasq.leases()
    # Release enabled: destroying the port releases the lease.
    c.call("Port.Destroy", [Str(port)])
    assert wait_until(lambda: address not in dnsmasq.leases(), 5)
    capture.stop()
    messages = Messages(capture)
    assert [m["flags"] in ("0x8000", "0x00008000") for m in messages.sent(1) + messages.sent(3)] == [True, True]
    assert len(messages.sent(7)) == 1

    # Release disabled: the lease stays with dnsmasq when the port goes.
    port, ipv4, session, info = dhcp_client(server, mac="02:00:00:00:26:02", name="kept")
    c.call("DHCPv4.SetReleaseEnabled", [Str(session), I32(0)])
    assert c.call("DHCPv4.GetReleaseEnabled", [Str(session)]) == I32(0)
    c.call("DHCPv4.Perform", [Str(session)])
    kept = c.call("IPv4.GetIP", [Str(ipv4)]).value
    c.call("Port.Destroy", [Str(port)])
    time.sleep(1)
    assert kept in dnsmasq.leases()


def gaps(rows):
    times = [r["time"] for r in rows]
    return [b - a for a, b in zip(times, times[1:])]


def test_retransmissions_without_a_server(server, tmp_path):
    c = server.client
    port, ipv4, session, info = dhcp_client(server)
    capture = dhcp_capture(server, tmp_path, "fixed")
    started = time.monotonic()
    e = error_of(c, "DHCPv4.Perform", [Str(session)])
    took = time.monotonic() - started
    capture.stop()
    assert (e.type_names, e.message) == (["DomainError", "InitializationError", "DHCPFailed"], "No DHCPoffer received")
    assert 5.5 < took < 8.5, took
    discovers = Messages(capture).sent(1)
    assert len(discovers) == 6
    # Each wait counts from its own send: a busy machine delays single sends, not the rest.
    assert all(abs(g - 1.0) < 0.5 for g in gaps(discovers)), gaps(discovers)
    assert stats(c, info)[1]["Tx"] == 6

    # Growing, randomised timeouts: waits of about 1, 2, 4 and 8 s.
    c.call("DHCPv4.SetRetransmissionPolicy", [Str(session), I32(110)])
    c.call("DHCPv4.SetMaximumDiscoverRetries", [Str(session), I32(3)])
    capture = dhcp_capture(server, tmp_path, "exponential")
    started = time.monotonic()
    e = error_of(c, "DHCPv4.Perform", [Str(session)])
    took = time.monotonic() - started
    capture.stop()
    assert e.message == "No DHCPoffer received"
    discovers = Messages(capture).sent(1)
    assert len(discovers) == 4
    for gap, nominal in zip(gaps(discovers), [1, 2, 4]):
        assert abs(gap - nominal) <= 0.1 * nominal + 0.4, gaps(discovers)
    assert 13.0 < took < 18.0, took


# Runs in the kernel's namespace, answering broadcast as server 198.18.5.1: "nak" OFFERs
# 198.18.5.77 to every DISCOVER and NAKs every REQUEST; "first-offer" only OFFERs it to the
# first DISCOVER and leaves the REQUEST to the real server of that address; "short-lease"
# OFFERs and ACKs it once, for 12 s.
REFUSING_SERVER = r"""
import sys
from scapy.all import BOOTP, DHCP, IP, UDP, Ether, conf, get_if_hwaddr, sendp, sniff
conf.verb = 0
iface, server, mode = sys.argv[1], sys.argv[2], sys.argv[3]
mac = get_if_hwaddr(iface)
offered = []


def answer(p):
    if not p.haslayer(DHCP) or p[BOOTP].op != 1:
        return
    kinds = [o[1] for o in p[DHCP].options if isinstance(o, tuple) and o[0] == "message-type"]
    kind = {1: "offer", 3: "ack" if mode == "short-lease" else "nak"}.get(kinds[0] if kinds else 0)
    if (not kind or (mode == "first-offer" and (kind == "nak" or offered))
            or (mode == "short-lease" and kind in offered)):
        return
    offered.append(kind)
    options = [("message-type", kind), ("server_id", server)]
    if kind != "nak":
        options += [("lease_time", 12 if mode == "short-lease" else 120), ("subnet_mask", "255.255.255.0"),
                    ("router", server)]
    sendp(Ether(dst="ff:ff:ff:ff:ff:ff", src=mac) / IP(src=server, dst="255.255.255.255") / UDP(sport=67, dport=68) /
          BOOTP(op=2, xid=p[BOOTP].xid, yiaddr="0.0.0.0" if kind == "nak" else "198.18.5.77", siaddr=server,
                chaddr=p[BOOTP].chaddr) / DHCP(options=options + ["end"]), iface=iface)

sniff(iface=iface, filter="udp dst port 67", prn=answer, store=False,
      started_callback=lambda: print("serving", flush=True))
"""


def refusing_server(server, start_program, mode):
    program = start_program(server.peer.netns.exec_prefix() + ["/usr/bin/python3", "-c", REFUSING_SERVER,
                                                              server.link.peer, SERVER_IP, mode], name=mode)
    program.wait_for_output("serving", timeout=30)
    return program


def test_server_refusing_every_request_ends_the_perform(subnet, start_program, tmp_path):
    # Each NAK starts discovery over; after as many refusals as the REQUEST has attempts
    # (1 + 5 retries) the Perform fails as an unanswered REQUEST does.
    server = subnet
    c = server.client
    refusing_server(server, start_program, "nak")
    port, ipv4, session, info = dhcp_client(server)
    capture = dhcp_capture(server, tmp_path, "nak")
    e = error_of(c, "DHCPv4.Perform", [Str(session)])
    capture.stop()
    assert (e.type_name, e.message) == ("DHCPFailed", "No DHCPack received")
    messages = Messages(capture)
    assert len(messages.sent(1)) == 6 and len(messages.sent(3)) == 6
    assert len(messages.received(6)) == 6
    # Every new discovery follows its NAK at once, in the same transaction.
    for nak in messages.received(6)[:-1]:
        after = [d for d in messages.sent(1) if d["time"] >= nak["time"]]
        assert after and after[0]["time"] - nak["time"] < 0.5 and after[0]["id"] == nak["id"]
    assert c.call("IPv4.GetIP", [Str(ipv4)]) == Str(ZERO)


def test_nak_while_requesting_discovers_again_and_leases_from_dnsmasq(subnet, start_program, tmp_path):
    # A second server is quicker to offer an address that dnsmasq (authoritative for the link,
    # and slowed by a second) does not hand out; dnsmasq NAKs the REQUEST for it, and the
    # client's new discovery takes dnsmasq's own offer.
    server = subnet
    c = server.client
    dnsmasq = Dnsmasq(start_program, server.peer, server.link, tmp_path, first="198.18.5.50", last="198.18.5.60",
                      extra=["--dhcp-authoritative", "--dhcp-reply-delay=1"])
    refusing_server(server, start_program, "first-offer")
    port, ipv4, session, info = dhcp_client(server)
    capture = dhcp_capture(server, tmp_path, "renak")
    assert c.call("DHCPv4.Perform", [Str(session)]) == EMPTY
    capture.stop()
    address = c.call("IPv4.GetIP", [Str(ipv4)]).value
    assert address in ["198.18.5.%d" % n for n in range(50, 61)], address
    dnsmasq.program.wait_for_output("DHCPNAK", timeout=5)
    messages = Messages(capture)
    # dnsmasq answers one message at a time: its late OFFER comes before the NAKs of the
    # REQUEST and its repetition; the first NAK starts discovery over, a second finds the
    # client selecting and is ignored.
    naks = messages.received(6)
    assert 1 <= len(naks) <= 2, [(r["time"], r["type"], r["src_mac"] == MAC) for r in messages.rows]
    after = [d for d in messages.sent(1) if d["time"] >= naks[0]["time"]]
    assert len(after) >= 1 and after[0]["time"] - naks[0]["time"] < 0.5 and after[0]["id"] == naks[0]["id"]
    assert address in dnsmasq.leases()


def test_perform_answers_stopped_once_when_its_port_goes(server):
    c = server.client
    port, ipv4, session, info = dhcp_client(server)
    pending = c.send("DHCPv4.Perform", [Str(session)])
    assert_stopped_when_ports_go(c, [pending], [port])
    probe = c.send("DHCPv4.GetBroadcastFlag", [Str(session)])
    reply = c.recv()
    assert reply.message_id == probe
    with pytest.raises(RpcError) as error:
        reply.result()
    assert error.value.message == "Remote object not found: " + session


def test_renewing_rebinding_and_nak_with_isc(subnet, start_program, tmp_path):
    server = subnet
    c = server.client
    dhcpd = Dhcpd(start_program, server.peer, server.link, tmp_path, lease=20)
    port, ipv4, session, info = dhcp_client(server)
    capture = dhcp_capture(server, tmp_path, "isc")
    assert c.call("DHCPv4.Perform", [Str(session)]) == EMPTY
    bound = time.monotonic()
    address = c.call("IPv4.GetIP", [Str(ipv4)]).value
    request_time = stats(c, info)[1]["Request.Timestamp.Last"]
    # T1 at 10 s: RENEW, ACKed; the next one 10 s later. Then the server goes.
    time.sleep(max(0, bound + 20.8 - time.monotonic()))
    dhcpd.stop()
    # Unanswered RENEW at 30 s; the server back by 35 s answers the REBIND at 37.5 s.
    time.sleep(max(0, bound + 33 - time.monotonic()))
    dhcpd.start()
    time.sleep(max(0, bound + 39 - time.monotonic()))
    assert stats(c, info)[1]["Request.Timestamp.Last"] == request_time
    assert c.call("IPv4.GetIP", [Str(ipv4)]) == Str(address)
    # Restarted believing the address leased to another host: it NAKs the next RENEW (47.5 s).
    dhcpd.stop()
    with open(dhcpd.leases_path, "w") as f:
        f.write("lease %s {\n  starts 4 2020/01/02 00:00:00;\n  ends never;\n  binding state active;\n"
                "  hardware ethernet 02:00:00:00:26:77;\n}\n" % address)
    dhcpd.start()
    time.sleep(max(0, bound + 49 - time.monotonic()))
    # The new discovery binds again silently: the port stays unconfigured, the lease reads work.
    assert c.call("IPv4.GetIP", [Str(ipv4)]) == Str(ZERO)
    assert c.call("DHCPv4.SessionInfo.GetDHCPServerAddr", [Str(info)]) == Str(SERVER_IP)
    # That lease came without a resolved server MAC: the release resolves it and reaches the server.
    c.call("DHCPv4.Release", [Str(session)])
    dhcpd.program.wait_for_output("DHCPRELEASE of ", timeout=5)
    capture.stop()

    messages = Messages(capture)
    start = messages.sent(3)[0]["time"]  # the selecting REQUEST
    requests = [r for r in messages.sent(3)[1:]]
    renews = [r for r in requests if r["dst"] == SERVER_IP]
    rebinds = [r for r in requests if r["dst"] == "255.255.255.255" and r["client"] == address]
    server_mac = server.peer_mac()
    for renew in renews:
        assert (renew["dst_mac"], renew["client"], renew["src"]) == (server_mac, address, address), renew
        assert renew["options"] == [55, 54, 53, 50, 255]
    renew_times = [round(r["time"] - start) for r in renews]
    assert renew_times[:3] == [10, 20, 30], renew_times
    assert len(rebinds) >= 1 and abs(rebinds[0]["time"] - start - 37.5) < 1, [r["time"] - start for r in rebinds]
    acks = [r for r in messages.received(5) if r["time"] > start + 5]
    assert len(acks) >= 3  # two renewals and the rebinding
    # The NAK of the RENEW at 47.5 s is followed at once by a DISCOVER of the same transaction.
    naks = messages.received(6)
    assert len(naks) == 1 and abs(naks[0]["time"] - start - 47.5) < 1
    after = [d for d in messages.sent(1) if d["time"] >= naks[0]["time"]]
    assert after and after[0]["time"] - naks[0]["time"] < 0.5
    assert after[0]["id"] == start_id(messages) and after[0]["options"] == [55, 54, 53, 50, 255]
    release = messages.sent(7)
    assert len(release) == 1 and (release[0]["dst_mac"], release[0]["dst"]) == (server_mac, SERVER_IP)


def start_id(messages):
    return messages.sent(1)[0]["id"]


def test_dnsmasq_with_another_range_naks_the_renewal(subnet, start_program, tmp_path):
    server = subnet
    c = server.client
    # The lease comes from a scripted server in dnsmasq's place, 12 s long where dnsmasq's last
    # two minutes at least; then dnsmasq serves another range from the same address.
    leasing = refusing_server(server, start_program, "short-lease")
    port, ipv4, session, info = dhcp_client(server)
    assert c.call("DHCPv4.Perform", [Str(session)]) == EMPTY
    bound = time.monotonic()
    address = c.call("IPv4.GetIP", [Str(ipv4)]).value
    leasing.stop()
    Dnsmasq(start_program, server.peer, server.link, tmp_path, first="198.18.5.200", last="198.18.5.210")
    capture = dhcp_capture(server, tmp_path, "renak")
    # T1 of the lease: the RENEW at 6 s gets the NAK.
    time.sleep(max(0, bound + 7.5 - time.monotonic()))
    capture.stop()
    assert c.call("IPv4.GetIP", [Str(ipv4)]) == Str(ZERO)
    messages = Messages(capture)
    naks = messages.received(6)
    assert len(naks) == 1, messages.rows
    after = [d for d in messages.sent(1) if d["time"] >= naks[0]["time"]]
    assert after and after[0]["time"] - naks[0]["time"] < 0.5
    renew = [r for r in messages.sent(3) if r["dst"] == SERVER_IP][0]
    assert renew["client"] == address and after[0]["id"] == renew["id"]
    assert after[0]["options"] == [55, 54, 53, 50, 255]
    # The lease reads answer from the last accepted ACK.
    assert c.call("DHCPv4.SessionInfo.GetDHCPServerAddr", [Str(info)]) == Str(SERVER_IP)
