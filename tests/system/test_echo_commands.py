"""The echo command families over RPC on a DPDK af_packet port with the Linux kernel as the
peer (tshark dissects what the port sends): the registered names and the binding rules that
every command follows, echo sessions towards the kernel with their identifiers, TTL, type of
service and payloads, counters per identifier shared between sessions and fed by scapy's
requests, the "/Batch" read-outs, and the timed echo loops alone, with the port's start and
with a schedule group."""

import time

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import I32, I64, List, NodeKind, Str
from port_server import Capture, error_of, server  # noqa: F401 (fixture)

PORT_IP = "198.18.0.2"
PORT_MAC = "02:00:00:00:17:01"

ICMPV6_NAMES = ["CreateSession", "DestroySession", "GetStats", "GetStats/Batch", "SessionInfo.GetCumulativeSnapshot",
                "SessionInfo.GetCumulativeSnapshot/Batch", "SendEchoRequest", "SetDestinationIP", "SetDataSize",
                "SetEchoLoopInterval", "StartEchoLoop", "StopEchoLoop", "SetHopLimit", "SetTrafficClass", "ClearStats",
                "SetEchoLoopCount"]
ICMPV4_NAMES = ["CreateSession", "DestroySession", "GetStats", "GetStats/Batch", "SessionInfo.GetCumulativeSnapshot",
                "SessionInfo.GetCumulativeSnapshot/Batch", "ClearStats", "SendEchoRequest", "SetDestinationIP",
                "SetTTL", "SetTypeOfService", "SetDataSize", "SetEchoLoopInterval", "SetEchoLoopCount",
                "StartEchoLoop", "StopEchoLoop"]

EMPTY = I32()  # the reply of a command without result


class Family:
    """What the echo tests need to know of one family: its names, the port that runs it (made
    once per test) and the kernel's address."""

    def __init__(self, name, controller, schedule, request_filter, make_port, destination):
        self.name = name
        self.controller = controller
        self.schedule = schedule
        self.request_filter = request_filter  # tcpdump: the port's echo requests
        self.make_port = make_port
        self.destination = destination

    def cmd(self, command):
        return "%s.%s" % (self.name, command)

    def session(self, server, identifier, port=None, destination=True):
        """A session of the family's port (made on first use) towards the kernel."""
        c = server.client
        if port is None:
            if getattr(server, "echo_port", {}).get(self.name) is None:
                server.echo_port = {self.name: self.make_port(server)}
            port = server.echo_port[self.name]
        session = c.call(self.cmd("CreateSession"), [Str(port), I32(identifier)]).value
        if destination:
            c.call(self.cmd("SetDestinationIP"), [Str(session), Str(self.destination(server))])
        return session


ICMPV4 = Family("ICMPv4", "Calverin::ICMPv4SessionController_", "Calverin::ICMPv4EchoRequestSchedule",
                "icmp[icmptype] == 8 and src %s" % PORT_IP, lambda server: server.host()[0],
                lambda server: server.link.peer_ipv4)


PORT_IPV6 = "2001:db8:1::10"
KERNEL_IPV6 = "2001:db8:1::1"
ICMPV6 = Family("ICMPv6", "Calverin::ICMPv6SessionController_", "Calverin::ICMPv6EchoLoopSchedule",
                "icmp6 and ip6[40] == 128 and src %s" % PORT_IPV6, lambda server: server.ipv6_host(PORT_IPV6)[0],
                lambda server: KERNEL_IPV6)
FAMILIES = [ICMPV4, ICMPV6]


def icmpv4_session(server, identifier, port=None, destination=True):
    return ICMPV4.session(server, identifier, port, destination)


def stats(client, family, session):
    """The four counters of the session's identifier as plain numbers."""
    return [node.value for node in client.call(family.cmd("GetStats"), [Str(session)])]


def await_stats(client, family, session, expected, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        got = stats(client, family, session)
        if got == expected or time.monotonic() > deadline:
            return got
        time.sleep(0.05)


def test_icmpv4_names_and_binding_rules(server):
    c = server.client
    names = [n for n in c.call("RPC.Server.GetCommands").texts if n.startswith("ICMPv4.")]
    assert sorted(names) == sorted("ICMPv4." + n for n in ICMPV4_NAMES)

    port, _ = server.host()
    session = icmpv4_session(server, 3, port)
    for name, args, message in [
        ("ICMPv4.SetEchoLoopInterval", [Str(session), I32(5)], "std::bad_cast"),  # INT32 for INT64
        ("ICMPv4.SetEchoLoopCount", [Str(session), I32(5)], "std::bad_cast"),
        ("ICMPv4.SetTTL", [Str(session), I64(5)], "std::bad_cast"),
        ("ICMPv4.GetStats", Str(session), "std::bad_cast"),  # not a LIST
        ("ICMPv4.GetStats", [Str(port)], "std::bad_cast"),  # another class
        ("ICMPv4.CreateSession", [Str(session), I32(1)], "std::bad_cast"),
        ("ICMPv4.GetStats/Batch", [Str(session, port)], "std::bad_cast"),
        ("ICMPv4.SetTTL", [Str(session)], "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"),
        ("ICMPv4.GetStats", [Str(ICMPV4.controller + "999999")], "Remote object not found: " + ICMPV4.controller + "999999"),
    ]:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", message), name
    # Extra elements are ignored; a void reply holds no value.
    assert c.call("ICMPv4.SetTTL", [Str(session), I32(64), Str("extra")]) == EMPTY
    assert c.call("ICMPv4.StopEchoLoop", [Str(session)]) == EMPTY
    server.program.wait_for_output("WARNING ICMPv4SessionController::stopEchoLoop: schedule is expired")


def test_icmpv4_sessions_towards_the_kernel(server):
    c = server.client
    port, _ = server.host()
    out = server.program
    for accepted in (0, 65534):
        assert c.call("ICMPv4.CreateSession", [Str(port), I32(accepted)]).value.startswith(ICMPV4.controller)
    for refused in (65535, -1):
        e = error_of(c, "ICMPv4.CreateSession", [Str(port), I32(refused)])
        assert (e.type_names[-3:], e.message) == (["DomainError", "ConfigError", "InvalidConfig"], str(refused))
        out.wait_for_output("throw InvalidConfig(%d)\n" % refused)
    bare = server.port("bare", mac="02:00:00:00:17:05")
    e = error_of(c, "ICMPv4.CreateSession", [Str(bare), I32(1)])
    assert (e.type_name, e.message) == ("ConfigError", "IPv4Protocol")

    session = icmpv4_session(server, 0x4711, port, destination=False)
    for name in ("ICMPv4.SendEchoRequest", "ICMPv4.StartEchoLoop"):
        e = error_of(c, name, [Str(session)])
        assert (e.type_name, e.message) == ("IncompleteConfig", "DestinationIP"), name
    e = error_of(c, "ICMPv4.SetDestinationIP", [Str(session), Str("198.18.0")])
    assert (e.type_name, e.message) == ("BadIPv4Address", "198.18.0")
    e = error_of(c, "ICMPv4.SetDataSize", [Str(session), I32(65508)])  # beyond one IPv4 datagram
    assert (e.type_name, e.message) == ("InvalidConfig", "65508")

    capture = Capture(server, out.capture_dir / "icmpv4.pcap", "icmp")
    c.call("ICMPv4.SetDestinationIP", [Str(session), Str(server.link.peer_ipv4)])
    c.call("ICMPv4.SetTypeOfService", [Str(session), I32(257)])
    c.call("ICMPv4.SendEchoRequest", [Str(session)])
    assert await_stats(c, ICMPV4, session, [0, 1, 1, 0]) == [0, 1, 1, 0]
    e = error_of(c, "ICMPv4.SetTypeOfService", [Str(session), I32(4)])
    assert (e.type_names[-2:], e.message) == (["InProgressError", "ConfigAttemptedDuringRun"], "")
    out.wait_for_output("throw ConfigAttemptedDuringRun\n")
    c.call("ICMPv4.SetTTL", [Str(session), I32(300)])
    # Leaves in two fragments; the kernel's reply comes back whole through af_packet, which
    # keeps frames below 1982 bytes only.
    c.call("ICMPv4.SetDataSize", [Str(session), I32(1800)])
    c.call("ICMPv4.SetDestinationIP", [Str(session), Str("198.18.0.99")])  # stored, not used
    c.call("ICMPv4.SendEchoRequest", [Str(session)])
    assert await_stats(c, ICMPV4, session, [0, 2, 2, 0]) == [0, 2, 2, 0]
    capture.stop()
    rows = capture.fields("icmp.type == 8 && ip.src == %s" % PORT_IP, "ip.dst", "ip.ttl", "ip.dsfield", "icmp.ident",
                          "icmp.seq", "data.len", "data.data", "icmp.checksum.status")
    assert rows == [
        [server.link.peer_ipv4, "255", "0x01", "18193", "0", "56", "00" * 56, "1"],
        [server.link.peer_ipv4, "44", "0x01", "18193", "1", "1800", "00" * 1800, "1"],
    ]


# Runs in the kernel's namespace: three echo requests with identifier 100 to the port.
REQUESTS = r"""
import sys, time
from scapy.all import IP, ICMP, Raw, conf, send
conf.verb = 0
for seq in range(3):
    send(IP(dst=sys.argv[1]) / ICMP(type=8, id=100, seq=seq) / Raw(b"scapy"))
    time.sleep(0.1)
"""


def test_icmpv4_counters_per_identifier_and_batches(server):
    c = server.client
    port, _ = server.host()
    a = icmpv4_session(server, 100, port)
    b = icmpv4_session(server, 100, port, destination=False)
    snapshot = c.call("ICMPv4.SessionInfo.GetCumulativeSnapshot", [Str(a)])
    assert snapshot.kind == NodeKind.LIST and snapshot[0].kind == NodeKind.INT64 and snapshot[0].value > 0
    assert snapshot[1] == List(I64(0), I64(0), I64(0), I64(0))
    sent = server.peer.run(["/usr/bin/python3", "-c", REQUESTS, PORT_IP], check=False, timeout=120)
    assert sent.returncode == 0, sent.stderr.decode()
    assert await_stats(c, ICMPV4, a, [3, 0, 0, 3]) == [3, 0, 0, 3]
    assert stats(c, ICMPV4, b) == [3, 0, 0, 3]
    later = c.call("ICMPv4.SessionInfo.GetCumulativeSnapshot", [Str(a)])
    assert later[0].value > snapshot[0].value and later[1].to_python() == [[3], [0], [0], [3]]

    assert c.call("ICMPv4.GetStats/Batch", [Str()]) == List()
    assert c.call("ICMPv4.SessionInfo.GetCumulativeSnapshot/Batch", [Str()]) == List()
    both = c.call("ICMPv4.GetStats/Batch", [Str(a, b)]).to_python()
    assert both == [[[3], [0], [0], [3]]] * 2
    results = c.call("ICMPv4.SessionInfo.GetCumulativeSnapshot/Batch", [Str(b, a)])
    assert len(results) == 2 and all(r[0].kind == NodeKind.INT64 for r in results)

    c.call("ICMPv4.ClearStats", [Str(b)])
    assert stats(c, ICMPV4, a) == [0, 0, 0, 0]
    c.call("ICMPv4.DestroySession", [Str(b)])
    for name in ("ICMPv4.GetStats/Batch", "ICMPv4.SessionInfo.GetCumulativeSnapshot/Batch"):
        e = error_of(c, name, [Str(a, b)])
        assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: " + b), name
    e = error_of(c, "ICMPv4.SendEchoRequest", [Str(b)])
    assert e.message == "Remote object not found: " + b


def request_times(capture, family):
    """Epoch times of the port's echo requests, in order."""
    rows = capture.fields("icmp.type == 8 || icmpv6.type == 128", "frame.time_epoch")
    return [float(r[0]) for r in rows]


# The loop arms its next request an interval after the last one was handed to the port;
# the way from there to the kernel's capture varies by a few milliseconds on a busy machine.
WIRE_JITTER = 0.010


def assert_loop(times, start, interval, count):
    """`count` requests, the first one interval after start, each one an interval or more
    after the one before (a loaded machine may add, never take away)."""
    assert len(times) == count, (times, start)
    for before, after in zip([start] + times, times):
        assert after - before >= interval - WIRE_JITTER, (times, start)
        assert after - before < interval + 0.4, (times, start)


def wait_sent(client, family, session, count, timeout=10):
    deadline = time.monotonic() + timeout
    while stats(client, family, session)[2] < count and time.monotonic() < deadline:
        time.sleep(0.01)
    return stats(client, family, session)[2]


@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f.name)
def test_echo_loops(server, family):
    c = server.client
    session = family.session(server, 11)
    capture = Capture(server, server.program.capture_dir / "loops.pcap", family.request_filter)

    # Four requests half a second apart, then the idle run; a new start sends four again.
    c.call(family.cmd("SetEchoLoopInterval"), [Str(session), I64(500000000)])
    c.call(family.cmd("SetEchoLoopCount"), [Str(session), I64(4)])
    first_start = time.time()
    c.call(family.cmd("StartEchoLoop"), [Str(session)])
    assert c.call(family.cmd("StartEchoLoop"), [Str(session)]) == EMPTY
    server.program.wait_for_output("WARNING %s::start: already started." % family.schedule)
    time.sleep(2.8 - (time.time() - first_start))
    second_start = time.time()
    c.call(family.cmd("StartEchoLoop"), [Str(session)])
    time.sleep(2.6)
    capture.stop()
    times = request_times(capture, family)
    assert_loop([t for t in times if t < second_start], first_start, 0.5, 4)
    assert_loop([t for t in times if t >= second_start], second_start, 0.5, 4)

    # Without an interval: one second.
    other = family.session(server, 12)
    capture = Capture(server, server.program.capture_dir / "default.pcap", family.request_filter)
    c.call(family.cmd("SetEchoLoopCount"), [Str(other), I64(2)])
    start = time.time()
    c.call(family.cmd("StartEchoLoop"), [Str(other)])
    time.sleep(2.5)
    capture.stop()
    assert_loop(request_times(capture, family), start, 1.0, 2)


# A prepare resets the ICMPv4 loop's count, not the ICMPv6 one's.
@pytest.mark.parametrize("family,after_prepare", [(ICMPV4, 5), (ICMPV6, 3)], ids=lambda f: getattr(f, "name", str(f)))
def test_echo_loop_stopped_midway_resumes_or_restarts_after_a_prepare(server, family, after_prepare):
    c = server.client
    session = family.session(server, 13)
    c.call(family.cmd("SetEchoLoopInterval"), [Str(session), I64(400000000)])
    c.call(family.cmd("SetEchoLoopCount"), [Str(session), I64(5)])
    c.call(family.cmd("StartEchoLoop"), [Str(session)])
    assert wait_sent(c, family, session, 2) == 2
    c.call(family.cmd("StopEchoLoop"), [Str(session)])
    time.sleep(0.6)
    assert stats(c, family, session)[2] == 2
    c.call(family.cmd("StartEchoLoop"), [Str(session)])  # the three left
    assert wait_sent(c, family, session, 5) == 5
    time.sleep(1.0)  # and the idle run
    assert stats(c, family, session)[2] == 5

    c.call(family.cmd("StartEchoLoop"), [Str(session)])
    assert wait_sent(c, family, session, 7) == 7
    c.call(family.cmd("StopEchoLoop"), [Str(session)])
    c.call("ScheduleGroup.Prepare", [Str(session)])
    c.call(family.cmd("StartEchoLoop"), [Str(session)])
    assert wait_sent(c, family, session, 7 + after_prepare) == 7 + after_prepare
    time.sleep(1.0)
    assert stats(c, family, session)[2] == 7 + after_prepare


def test_icmpv4_loop_with_the_port(server):
    c = server.client
    port, _ = server.host()
    session = icmpv4_session(server, 14, port)
    c.call("ICMPv4.SetEchoLoopInterval", [Str(session), I64(200000000)])
    c.call("Port.Start", [Str(port)])
    assert wait_sent(c, ICMPV4, session, 3) >= 3  # the endless default count
    c.call("Port.Stop", [Str(port)])
    reached = stats(c, ICMPV4, session)[2]
    time.sleep(0.6)
    assert stats(c, ICMPV4, session)[2] == reached

    # A loop without destination fails the port's start.
    other, _ = server.host("198.18.0.3", name="second", mac="02:00:00:00:17:02")
    lone = icmpv4_session(server, 15, other, destination=False)
    c.call("ICMPv4.SetEchoLoopInterval", [Str(lone), I64(200000000)])
    e = error_of(c, "Port.Start", [Str(other)])
    assert (e.type_name, e.message) == ("IncompleteConfig", "DestinationIP")


def test_icmpv6_names_and_binding_rules(server):
    c = server.client
    names = [n for n in c.call("RPC.Server.GetCommands").texts if n.startswith("ICMPv6.")]
    assert sorted(names) == sorted("ICMPv6." + n for n in ICMPV6_NAMES)
    port, _ = server.ipv6_host()
    session = ICMPV6.session(server, 3, port, destination=False)
    for name, args, message in [
        ("ICMPv6.SetEchoLoopCount", [Str(session), I32(5)], "std::bad_cast"),  # INT32 for INT64
        ("ICMPv6.SetHopLimit", [Str(session), I64(5)], "std::bad_cast"),
        ("ICMPv6.ClearStats", Str(session), "std::bad_cast"),
        ("ICMPv6.GetStats", [Str(port)], "std::bad_cast"),
        ("ICMPv6.SetTrafficClass", [Str(session)],
         "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"),
    ]:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", message), name
    assert c.call("ICMPv6.SetHopLimit", [Str(session), I32(64), I32(0)]) == EMPTY
    assert c.call("ICMPv6.StopEchoLoop", [Str(session)]) == EMPTY
    server.program.wait_for_output("WARNING ICMPv6SessionController::stopEchoLoop: schedule is expired")
    bare = server.port("bare", mac="02:00:00:00:17:05")
    e = error_of(c, "ICMPv6.CreateSession", [Str(bare), I32(1)])
    assert (e.type_name, e.message) == ("ConfigError", "IPv6Protocol")


def test_icmpv6_sessions_towards_the_kernel(server):
    c = server.client
    out = server.program
    port, _ = server.ipv6_host(PORT_IPV6)
    session = ICMPV6.session(server, 7, port, destination=False)
    e = error_of(c, "ICMPv6.SendEchoRequest", [Str(session)])
    assert (e.type_name, e.message) == ("IncompleteConfig", "DestinationIP")
    out.wait_for_output("throw Communication::IncompleteConfig(DestinationIP)\n")
    e = error_of(c, "ICMPv6.SetDestinationIP", [Str(session), Str("")])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "BadIPAddress"], "")
    out.wait_for_output("throw Communication::BadIPAddress()\n")
    e = error_of(c, "ICMPv6.SetDestinationIP", [Str(session), Str("2001:db8::1::2")])
    assert (e.type_name, e.message) == ("BadIPv6Address", "2001:db8::1::2")
    e = error_of(c, "ICMPv6.SetDataSize", [Str(session), I32(1453)])  # one 1514-byte frame holds 1452
    assert (e.type_name, e.message) == ("InvalidConfig", "1453")

    capture = Capture(server, out.capture_dir / "icmpv6.pcap", "icmp6")
    c.call("ICMPv6.SetDestinationIP", [Str(session), Str(KERNEL_IPV6)])
    c.call("ICMPv6.SetTrafficClass", [Str(session), I32(0x128)])  # its low 8 bits
    c.call("ICMPv6.SendEchoRequest", [Str(session)])
    assert await_stats(c, ICMPV6, session, [0, 1, 1, 0]) == [0, 1, 1, 0]
    c.call("ICMPv6.SetTrafficClass", [Str(session), I32(0x20)])  # the open session keeps its own
    for size in (12, 4):
        c.call("ICMPv6.SetDataSize", [Str(session), I32(size)])
        c.call("ICMPv6.SendEchoRequest", [Str(session)])
    c.call("ICMPv6.SetHopLimit", [Str(session), I32(256)])
    c.call("ICMPv6.SendEchoRequest", [Str(session)])
    assert await_stats(c, ICMPV6, session, [0, 3, 4, 0])[2:] == [4, 0]
    # 65536 shares the counters of 0; -1 is 65535.
    zero = ICMPV6.session(server, 0, port)
    wrapped = ICMPV6.session(server, 65536, port)
    c.call("ICMPv6.SendEchoRequest", [Str(wrapped)])
    assert await_stats(c, ICMPV6, zero, [0, 1, 1, 0]) == [0, 1, 1, 0]
    top = ICMPV6.session(server, -1, port)
    c.call("ICMPv6.SendEchoRequest", [Str(top)])
    assert await_stats(c, ICMPV6, top, [0, 1, 1, 0]) == [0, 1, 1, 0]
    capture.stop()
    rows = capture.fields("icmpv6.type == 128 && ipv6.src == %s" % PORT_IPV6, "ipv6.dst", "ipv6.hlim",
                          "ipv6.tclass", "icmpv6.echo.identifier", "icmpv6.echo.sequence_number", "data.data",
                          "icmpv6.checksum.status")
    flowvane = b"Flowvane".hex()
    assert rows == [
        [KERNEL_IPV6, "128", "0x00000028", "0x0007", "0", flowvane, "1"],
        [KERNEL_IPV6, "128", "0x00000028", "0x0007", "1", flowvane + "00" * 4, "1"],
        [KERNEL_IPV6, "128", "0x00000028", "0x0007", "2", b"Flow".hex(), "1"],
        [KERNEL_IPV6, "0", "0x00000028", "0x0007", "3", b"Flow".hex(), "1"],
        [KERNEL_IPV6, "128", "0x00000000", "0x0000", "0", flowvane, "1"],
        [KERNEL_IPV6, "128", "0x00000000", "0xffff", "0", flowvane, "1"],
    ], rows


@pytest.mark.parametrize("count", [0, -1])
def test_icmpv6_loop_counts_of_zero_and_below_send_nothing(server, count):
    c = server.client
    session = ICMPV6.session(server, 16)
    c.call("ICMPv6.SetEchoLoopInterval", [Str(session), I64(100000000)])
    c.call("ICMPv6.SetEchoLoopCount", [Str(session), I64(count)])
    c.call("ICMPv6.StartEchoLoop", [Str(session)])
    time.sleep(0.6)
    assert stats(c, ICMPV6, session) == [0, 0, 0, 0]
