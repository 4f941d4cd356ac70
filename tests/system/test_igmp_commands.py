"""The IGMP command families over RPC on a DPDK af_packet port (198.18.0.2/24) with the Linux
kernel as the peer: a bridge over the kernel's end of the link (198.18.0.1/24 on it) snoops
the port's memberships and, when asked to, is the querier; scapy plays other queriers, other
hosts and bad messages; tshark dissects what the port sends. The bridge's own reports
(224.0.0.106) reach the port too, so counts are compared as differences."""

import time

import pytest

from calverin_rpc import I32, I64, List, NodeKind, Str
from calverin_rpc.records import counters
from igmp_peer import reports, send, v12, v3_query, v3_report, with_checksum
from kernel_peer import PeerBridge, wait_until, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
from port_server import Capture, error_of, server  # noqa: F401 (fixture)

PORT_IP = "198.18.0.2"
PORT_MAC = "02:00:00:00:29:01"
GROUP = "239.1.2.3"
A, B, D = "198.18.0.11", "198.18.0.12", "198.18.0.14"
OTHER_HOST = "198.18.0.77"
EMPTY = I32()

PROTOCOL_IDS = list(range(100, 110)) + list(range(200, 206))
SESSION_IDS = [100, 101, 102, 103, 200, 201, 202, 203, 204]


class Igmp:
    """The port with its IGMP object and one protocol-info object, and the kernel's side."""

    def __init__(self, server):
        self.server = server
        self.client = server.client
        self.port, self.ipv4 = server.host(PORT_IP, mac=PORT_MAC)
        self.igmp = self.call("IGMP.Create", [Str(self.ipv4)]).value
        self.info = self.call("IGMP.ProtocolInfo.Create", [Str(self.igmp)]).value
        self.bridge = None

    def call(self, name, args=None):
        return self.client.call(name, args)

    def counts(self):
        return counters(self.call("IGMP.ProtocolInfo.GetCumulativeSnapshot", [Str(self.info)])[1])

    def session(self, version, group=GROUP):
        return self.call("IGMP.CreateSession", [Str(self.igmp), I32(version), Str(group)]).value

    def member_counts(self, session):
        info = self.call("IGMP.SessionInfo.CreateMemberInfo", [Str(session)]).value
        return counters(self.call("IGMP.SessionInfo.GetCumulativeSnapshot", [Str(info)])[1])

    def listen(self, session, mode, sources):
        return self.call("IGMP.IPMulticastListen", [Str(session), I32(mode), List(*[Str(s) for s in sources])])

    def send(self, messages, source=None):
        """Scapy's messages [(destination, bytes[, pause])] from the kernel's side."""
        iface = self.bridge.name if self.bridge else self.server.link.peer
        send(self.server.peer, iface, messages, source or self.server.link.peer_ipv4)

    def add_bridge(self, **options):
        self.bridge = PeerBridge(self.server.peer, self.server.link, **options)
        return self.bridge


@pytest.fixture
def igmp(server, tmp_path):
    made = Igmp(server)
    made.tmp = tmp_path
    return made


def capture(igmp, name):
    return Capture(igmp.server, igmp.tmp / ("%s.pcap" % name), "igmp")


def delta(before, after):
    return {k: after[k] - before[k] for k in after if after[k] != before[k]}


def from_port(cap):
    return reports(cap, PORT_IP)


def test_objects_and_first_snapshots(igmp):
    assert igmp.igmp.startswith("Calverin::IGMPController_")
    snapshot = igmp.call("IGMP.ProtocolInfo.GetCumulativeSnapshot", [Str(igmp.info)])
    assert snapshot.kind == NodeKind.LIST and snapshot[0].kind == NodeKind.INT64
    ids, values = snapshot[1].values
    assert ids.kind == NodeKind.INT32 and list(ids.values) == PROTOCOL_IDS
    assert values.kind == NodeKind.INT64 and list(values.values) == [0] * 16
    session = igmp.session(2)
    info = igmp.call("IGMP.SessionInfo.CreateMemberInfo", [Str(session)]).value
    ids, values = igmp.call("IGMP.SessionInfo.GetCumulativeSnapshot", [Str(info)])[1].values
    assert list(ids.values) == SESSION_IDS and list(values.values) == [0] * 9
    # A second IGMP object shares the layer and its counters.
    other = igmp.call("IGMP.Create", [Str(igmp.ipv4)]).value
    assert other != igmp.igmp
    batch = igmp.call("IGMP.ProtocolInfo.GetCumulativeSnapshot/Batch",
                      [Str(igmp.info, igmp.call("IGMP.ProtocolInfo.Create", [Str(other)]).value)])
    assert [r[1].to_python() for r in batch] == [[PROTOCOL_IDS, [0] * 16]] * 2
    assert igmp.call("IGMP.ProtocolInfo.GetCumulativeSnapshot/Batch", [Str()]) == List()
    assert error_of(igmp.client, "IGMP.ProtocolInfo.GetCumulativeSnapshot/Batch",
                    [Str(igmp.info, info)]).message == "std::bad_cast"


def test_received_messages_move_the_layers_counters(igmp, server):
    bad = bytearray(v12(0x16, 0, GROUP))
    bad[3] ^= 1
    table = [
        ("224.0.0.1", v3_query(), {100, 101, 108}),
        ("224.0.0.1", v12(0x11, 100, "0.0.0.0"), {100, 101, 105}),
        ("224.0.0.1", v12(0x11, 0, "0.0.0.0"), {100, 101, 103}),
        ("224.0.0.1", with_checksum(bytes([0x11, 10]) + bytes(8)), {100, 101}),  # 10 bytes
        (GROUP, bytes(bad), set()),
        (GROUP, with_checksum(bytes([0x16, 0, 0, 0])), set()),  # under 8 bytes
        ("224.0.0.2", v12(0x17, 0, GROUP), {100, 107}),
        (GROUP, v12(0x16, 0, GROUP), {100, 102, 106}),
        ("224.0.0.22", v3_report([(4, GROUP, [])]), {100, 102, 109}),
    ]
    expected = {}
    for _, _, moved in table:
        for k in moved:
            expected[k] = expected.get(k, 0) + 1
    before = igmp.counts()
    # Each message alone, then twenty with bad checksums, in one run of scapy.
    igmp.send([(d, m, 0.1) for d, m, _ in table] + [(GROUP, bytes(bad), 0.01)] * 20, OTHER_HOST)
    assert wait_until(lambda: delta(before, igmp.counts()) == expected, 3), delta(before, igmp.counts())
    logged = server.program.output().count("Validation failed for IGMPv3LegacyDecoder. Error code: 1 ")
    assert logged == 9


def test_igmpv2_join_and_leave_with_a_snooping_bridge(igmp):
    bridge = igmp.add_bridge(igmp_version=2, querier=False)
    session = igmp.session(2)
    member = igmp.call("IGMP.SessionInfo.CreateMemberInfo", [Str(session)]).value
    group_info = igmp.call("IGMP.SessionInfo.CreateGroupInfo", [Str(igmp.igmp), Str(GROUP)]).value
    mine = lambda: counters(igmp.call("IGMP.SessionInfo.GetCumulativeSnapshot", [Str(member)])[1])
    before = igmp.counts()
    cap = capture(igmp, "v2join")
    assert igmp.call("IGMP.Join", [Str(session)]) == EMPTY
    assert wait_until(lambda: len([r for r in from_port(cap) if r["igmp.type"] == "0x16"]) == 2, 11, 0.5)
    cap.stop()
    sent = from_port(cap)
    assert [r["igmp.type"] for r in sent] == ["0x16", "0x16"], sent
    for r in sent:
        assert (r["eth.dst"], r["ip.dst"], r["igmp.maddr"], r["ip.ttl"]) == ("01:00:5e:01:02:03", GROUP, GROUP, "1")
        assert r["ip.dsfield"] == "0x00" and r["igmp.checksum.status"] == "1"
    gap = float(sent[1]["frame.time_epoch"]) - float(sent[0]["frame.time_epoch"])
    assert 0.015 <= gap <= 10.5, gap
    assert GROUP in wait_until(bridge.mdb, 3)
    d = delta(before, igmp.counts())
    assert {k: d.get(k) for k in (200, 201, 203)} == {200: 2, 201: 2, 203: 2}, d
    assert {k: v for k, v in mine().items() if v} == {200: 2, 202: 2}
    assert counters(igmp.call("IGMP.SessionInfo.GetCumulativeSnapshot", [Str(group_info)])[1]) == mine()

    before = igmp.counts()
    cap = capture(igmp, "v2leave")
    assert igmp.call("IGMP.Leave", [Str(session)]) == EMPTY
    time.sleep(0.5)
    cap.stop()
    sent = from_port(cap)
    assert [(r["igmp.type"], r["ip.dst"], r["igmp.maddr"], r["ip.ttl"]) for r in sent] == \
        [("0x17", "224.0.0.2", GROUP, "1")]
    d = delta(before, igmp.counts())
    assert {k: d.get(k) for k in (200, 201, 204)} == {200: 1, 201: None, 204: 1}, d
    assert mine()[203] == 1

    # 257 is IGMPv1 (the low byte counts): it joins with 0x12 and leaves silently.
    v1 = igmp.session(257, "239.1.2.4")
    cap = capture(igmp, "v1")
    igmp.call("IGMP.Join", [Str(v1)])
    time.sleep(0.3)
    igmp.call("IGMP.Leave", [Str(v1)])
    time.sleep(0.3)
    cap.stop()
    # Its join's one repeat, drawn at random within the report interval, may go out before the
    # leave reaches the port when a loaded machine stretches the 0.3 s: the reports are the
    # join's own, and the leave adds none.
    types = [r["igmp.type"] for r in from_port(cap)]
    assert types in (["0x12"], ["0x12", "0x12"]), types


def test_igmpv3_filter_changes(igmp):
    session = igmp.session(3)
    member = igmp.call("IGMP.SessionInfo.CreateMemberInfo", [Str(session)]).value
    cap = capture(igmp, "v3")
    before = igmp.counts()
    assert igmp.listen(session, 0, []) == EMPTY
    time.sleep(1.2)
    cap.stop()
    sent = from_port(cap)
    assert len(sent) == 2, sent
    for r in sent:
        assert (r["ip.dst"], r["eth.dst"], r["ip.dsfield"], r["ip.ttl"]) == ("224.0.0.22", "01:00:5e:00:00:16",
                                                                            "0xc0", "1")
        assert (r["igmp.type"], r["igmp.num_grp_recs"], r["igmp.record_type"], r["igmp.num_src"]) == \
            ("0x22", "1", "4", "0")
    gap = float(sent[1]["frame.time_epoch"]) - float(sent[0]["frame.time_epoch"])
    assert 0.015 <= gap <= 1.05, gap
    assert delta(before, igmp.counts()).get(205) == 2

    def change(name, mode, sources):
        time.sleep(1.05)  # the last change's repetition is over
        cap = capture(igmp, name)
        igmp.listen(session, mode, sources)
        cap.stop()
        return from_port(cap)

    change("include", 1, [A, B])
    first = change("include-bd", 1, [B, D, D])  # a repeated source counts once
    assert (first[0]["igmp.record_type"], first[0]["igmp.saddr"]) == ("5,6", "%s,%s" % (D, A)), first
    change("exclude", 0, [A, B])
    first = change("exclude-bd", 0, [B, D])
    assert (first[0]["igmp.record_type"], first[0]["igmp.saddr"]) == ("5,6", "%s,%s" % (A, D)), first
    assert change("same", 0, [D, B]) == []
    assert counters(igmp.call("IGMP.SessionInfo.GetCumulativeSnapshot", [Str(member)])[1])[204] >= 6

    # The next change waits for the last one; with robustness 7 that takes longer than 1.1 s.
    igmp.send([("224.0.0.1", v3_query(max_resp_code=10, qrv=7))])
    time.sleep(0.3)
    igmp.listen(session, 1, [])
    started = time.monotonic()
    error = error_of(igmp.client, "IGMP.IPMulticastListen", [Str(session), I32(0), List()])
    assert 1.0 <= time.monotonic() - started <= 2.0
    assert (error.type_name, error.message) == ("TechnicalError", "FutureTimeout")
    time.sleep(6.5)
    cap = capture(igmp, "after-timeout")
    igmp.listen(session, 0, [A])  # from INCLUDE {}: the one that failed was not applied
    cap.stop()
    assert from_port(cap)[0]["igmp.record_type"] == "4"


def test_queriers_of_every_version(igmp):
    bridge = igmp.add_bridge(igmp_version=3, querier=False)
    groups = ["239.2.0.1", "239.2.0.2", "239.2.0.3"]
    s1, s2, silent = (igmp.session(3, g) for g in groups)
    igmp.listen(s1, 0, [])
    igmp.listen(s2, 1, [A, B])
    time.sleep(1.2)
    # The bridge's IGMPv3 query: one report per member group, one current-state record each.
    cap = capture(igmp, "bridge-v3")
    bridge.set("mcast_querier", "1")
    time.sleep(2.5)
    bridge.set("mcast_querier", "0")
    cap.stop()
    queries = reports(cap, igmp.server.link.peer_ipv4)
    assert queries and queries[0]["igmp.type"] == "0x11", queries
    answers = [r for r in from_port(cap) if r["igmp.type"] == "0x22"]
    records = {(r["igmp.maddr"], r["igmp.record_type"]) for r in answers}
    assert records == {("239.2.0.1", "2"), ("239.2.0.2", "1")}, answers
    assert all(r["igmp.num_grp_recs"] == "1" for r in answers)
    assert "239.2.0.3" not in [r["igmp.maddr"] for r in answers]
    assert {"239.2.0.1", "239.2.0.2"} <= bridge.mdb()

    # Group-and-source query for {A, D}: INCLUDE {A, B} answers {A}.
    cap = capture(igmp, "gss")
    igmp.send([("239.2.0.2", v3_query("239.2.0.2", 10, sources=[A, D])),
               ("239.2.0.3", v3_query("239.2.0.3", 10, sources=[A, D]))])
    time.sleep(1.2)
    cap.stop()
    answers = [(r["igmp.maddr"], r["igmp.record_type"], r["igmp.saddr"]) for r in from_port(cap)]
    assert answers == [("239.2.0.2", "1", A)], answers

    # An IGMPv2 querier: IGMPv3 members answer with IGMPv2 reports, leave with 0x17.
    cap = capture(igmp, "v2mode")
    igmp.send([("224.0.0.1", v12(0x11, 10, "0.0.0.0"))])
    time.sleep(1.2)
    igmp.listen(s1, 1, [])
    time.sleep(0.2)
    cap.stop()
    sent = [(r["igmp.type"], r["igmp.maddr"]) for r in from_port(cap)]
    assert ("0x16", "239.2.0.1") in sent and ("0x16", "239.2.0.2") in sent, sent
    assert sent[-1] == ("0x17", "239.2.0.1"), sent
    # An IGMPv3 general query returns to IGMPv3 at once.
    igmp.send([("224.0.0.1", v3_query(max_resp_code=5))])
    time.sleep(0.7)
    cap = capture(igmp, "back-to-v3")
    igmp.listen(s1, 0, [])
    cap.stop()
    assert from_port(cap)[0]["igmp.type"] == "0x22"
    # IGMPv1 query: 0x12 answers.
    cap = capture(igmp, "v1mode")
    igmp.send([("224.0.0.1", v12(0x11, 0, "0.0.0.0"))])
    time.sleep(10.5)
    cap.stop()
    assert {r["igmp.type"] for r in from_port(cap) if r["igmp.maddr"] in groups[:2]} >= {"0x12"}
    igmp.send([("224.0.0.1", v3_query(max_resp_code=5))])


def test_refusals(igmp):
    v2 = igmp.session(2)
    v3 = igmp.session(3, "239.1.2.5")
    other_igmp = igmp.call("IGMP.Create", [Str(igmp.ipv4)]).value
    many = ["10.%d.%d.%d" % (i >> 16, (i >> 8) & 255, i & 255) for i in range(16374)]
    cases = [
        ("IGMP.CreateSession", [Str(igmp.igmp), I32(0), Str("239.9.9.9")], "UnsupportedConfig", "IGMP Version"),
        ("IGMP.CreateSession", [Str(igmp.igmp), I32(4), Str("239.9.9.9")], "UnsupportedConfig", "IGMP Version"),
        ("IGMP.CreateSession", [Str(igmp.igmp), I32(2), Str(GROUP)], "SessionAlreadyExists", "Time-Wait"),
        ("IGMP.CreateSession", [Str(other_igmp), I32(3), Str(GROUP)], "SessionAlreadyExists", "Time-Wait"),
        ("IGMP.CreateSession", [Str("nobody"), I32(2), Str("239.1.2")], "BadIPv4Address", "239.1.2"),
        ("IGMP.Join", [Str(v3)], "NotAllowed", "Join"),
        ("IGMP.Leave", [Str(v3)], "NotAllowed", "Leave"),
        ("IGMP.IPMulticastListen", [Str(v2), I32(0), List()], "NotAllowed", "IPMulticastListen"),
        ("IGMP.IPMulticastListen", [Str(v2), I32(2), List()], "NotAllowed", "IPMulticastListen"),
        ("IGMP.IPMulticastListen", [Str(v3), I32(2), List()], "UnsupportedConfig", "IGMPv3 filter mode"),
        ("IGMP.IPMulticastListen", [Str(v3), I32(0), Str(A)], "TechnicalError", "std::bad_cast"),
        ("IGMP.IPMulticastListen", [Str(v3), I32(0), List(Str(A), Str("1.2.3"))], "BadIPv4Address", "1.2.3"),
        ("IGMP.IPMulticastListen", [Str(v3), I32(1), List(*[Str(s) for s in many])], "InvalidConfig", "16374"),
        ("IGMP.Create", [Str(igmp.port)], "TechnicalError", "std::bad_cast"),
        ("IGMP.SessionInfo.CreateGroupInfo", [Str(igmp.igmp), Str("0.0.0.0")], "SessionUnavailable", ""),
        ("IGMP.SessionInfo.CreateGroupInfo", [Str(igmp.igmp), Str("239.7.7.7")], "SessionUnavailable", ""),
    ]
    for group in ("224.0.0.1", "224.0.0.2", "224.0.0.22", "10.0.0.1", "0.0.0.0"):
        cases.append(("IGMP.CreateSession", [Str(igmp.igmp), I32(2), Str(group)], "TechnicalError",
                      "IGMPv3InvalidGroupAddress"))
    for name, args, kind, message in cases:
        error = error_of(igmp.client, name, args)
        assert (error.type_name, error.message) == (kind, message), (name, args[:2], error)
    error = error_of(igmp.client, "IGMP.SessionInfo.CreateGroupInfo", [Str(igmp.igmp), Str("239.7.7.7")])
    assert error.type_names == ["DomainError", "ConfigError", "SessionUnavailable"]
    # None of these left a membership behind or changed the one that exists.
    assert igmp.call("IGMP.CreateSession", [Str(igmp.igmp), I32(2), Str("239.9.9.9")]).value
    assert igmp.call("IGMP.SessionInfo.CreateGroupInfo", [Str(igmp.igmp), Str(GROUP)]).value
    out = igmp.server.program.output()
    assert "throw Communication::NotAllowed(Join)" in out
    assert "throw Communication::UnsupportedConfig(IGMP Version)" in out


def test_schedules(igmp):
    v2 = igmp.session(2)
    v3 = igmp.session(3, "239.1.2.6")
    join = igmp.call("IGMP.CreateJoinSchedule", [Str(v2)]).value
    second = igmp.call("IGMP.CreateJoinSchedule", [Str(v3)]).value
    prefix, number = join.rsplit("_", 1)
    assert prefix == "Calverin::IGMPJoinSchedule" and second == "%s_%d" % (prefix, int(number) + 1)
    leave = igmp.call("IGMP.CreateLeaveSchedule", [Str(v2)]).value
    assert leave.startswith("Calverin::IGMPLeaveSchedule_")
    listen = igmp.call("IGMP.CreateIPMulticastListenSchedule", [Str(v3)]).value
    assert listen.startswith("Calverin::IGMPIPMulticastListenSchedule_")
    assert error_of(igmp.client, "IGMP.Schedule.SetFilterMode", [Str(join), I32(1)]).message == "std::bad_cast"

    # A join after 2 s: reports 2 s after the start; a second start runs once and warns.
    igmp.call("Schedule.SetInitialTimeToWait", [Str(join), I64(2000000000)])
    cap = capture(igmp, "join-schedule")
    started = time.time()
    igmp.call("Schedule.Start", [Str(join)])
    igmp.call("Schedule.Start", [Str(join)])
    time.sleep(2.5)
    cap.stop()
    sent = [r for r in from_port(cap) if r["igmp.maddr"] == GROUP]
    assert len(sent) >= 1 and sent[0]["igmp.type"] == "0x16", sent
    assert 1.9 <= float(sent[0]["frame.time_epoch"]) - started <= 2.6
    out = igmp.server.program.output()
    assert out.count("Calverin::IGMPJoinSchedule::start: already started.") == 1

    # An untouched listen schedule applies INCLUDE {}: from EXCLUDE {} one type-3 record.
    igmp.listen(v3, 0, [])
    time.sleep(1.1)
    cap = capture(igmp, "listen-schedule")
    igmp.call("Schedule.Start", [Str(listen)])
    time.sleep(0.3)
    cap.stop()
    sent = from_port(cap)
    assert [(r["igmp.record_type"], r["igmp.num_src"]) for r in sent][:1] == [("3", "0")], sent
    time.sleep(1.0)

    # Mode 9 is stored; its run logs the error and the schedule can start again.
    assert igmp.call("IGMP.Schedule.SetFilterMode", [Str(listen), I32(9)]) == EMPTY
    igmp.call("Schedule.Start", [Str(listen)])
    assert igmp.server.program.wait_for_output("Error occurred during schedule start: UnsupportedConfig", timeout=5)
    igmp.call("IGMP.Schedule.SetFilterMode", [Str(listen), I32(0)])
    assert igmp.call("IGMP.Schedule.SetSourceList", [Str(listen), List(Str(A), Str(A))]) == EMPTY
    error = error_of(igmp.client, "IGMP.Schedule.SetSourceList", [Str(listen), List(Str(B), Str("x"))])
    assert error.type_name == "BadIPv4Address"
    cap = capture(igmp, "listen-again")
    igmp.call("Schedule.Start", [Str(listen)])
    time.sleep(0.3)
    cap.stop()
    sent = from_port(cap)
    assert [(r["igmp.record_type"], r["igmp.saddr"]) for r in sent][:1] == [("4", A)], sent

    # A join schedule of an IGMPv3 member sends nothing and logs the version error.
    cap = capture(igmp, "join-v3")
    igmp.call("Schedule.Start", [Str(second)])
    time.sleep(1.5)
    cap.stop()
    assert [r for r in from_port(cap) if r["igmp.maddr"] == "239.1.2.6" and r["igmp.type"] != "0x22"] == []
    assert "Error occurred during schedule start: IGMPIncompatibleVersion" in igmp.server.program.output()

    # "Port.Start" starts them too.
    igmp.call("IGMP.Leave", [Str(v2)])
    igmp.call("Schedule.SetInitialTimeToWait", [Str(join), I64(0)])
    igmp.call("Schedule.Destroy", [Str(leave)])
    cap = capture(igmp, "port-start")
    igmp.call("Port.Start", [Str(igmp.port)])
    time.sleep(0.5)
    cap.stop()
    assert "0x16" in [r["igmp.type"] for r in from_port(cap) if r["igmp.maddr"] == GROUP]


def test_destroying_memberships(igmp):
    v2 = igmp.session(2)
    v3 = igmp.session(3, "239.1.2.7")
    igmp.call("IGMP.Join", [Str(v2)])
    igmp.listen(v3, 0, [])
    time.sleep(1.1)
    group_info = igmp.call("IGMP.SessionInfo.CreateGroupInfo", [Str(igmp.igmp), Str(GROUP)]).value
    member_info = igmp.call("IGMP.SessionInfo.CreateMemberInfo", [Str(v2)]).value
    cap = capture(igmp, "destroy")
    assert igmp.call("IGMP.DestroySession", [Str(v2)]) == EMPTY
    assert igmp.call("IGMP.DestroySession", [Str(v3)]) == EMPTY
    time.sleep(0.3)
    cap.stop()
    sent = [(r["igmp.type"], r["igmp.maddr"], r["igmp.record_type"], r["igmp.num_src"]) for r in from_port(cap)]
    assert ("0x17", GROUP, "", "") in sent and ("0x22", "239.1.2.7", "3", "0") in sent, sent
    frozen = igmp.call("IGMP.SessionInfo.GetCumulativeSnapshot", [Str(group_info)])[1]
    assert counters(frozen)[203] == 1
    time.sleep(0.2)
    assert igmp.call("IGMP.SessionInfo.GetCumulativeSnapshot", [Str(group_info)])[1] == frozen
    assert error_of(igmp.client, "IGMP.SessionInfo.CreateGroupInfo",
                    [Str(igmp.igmp), Str(GROUP)]).type_name == "SessionUnavailable"
    assert error_of(igmp.client, "IGMP.SessionInfo.GetCumulativeSnapshot", [Str(member_info)]).message == \
        "Remote object not found: " + member_info
    assert error_of(igmp.client, "IGMP.SessionInfo.GetCumulativeSnapshot/Batch",
                    [Str(group_info, member_info)]).message.startswith("Remote object not found")

    # Destroyed 100 ms after a change, while it is still repeated: the group can be opened again.
    again = igmp.session(3, "239.1.2.7")
    igmp.listen(again, 0, [A])
    time.sleep(0.1)
    cap = capture(igmp, "destroy-during-repeat")
    igmp.call("IGMP.DestroySession", [Str(again)])
    time.sleep(1.0)
    cap.stop()
    records = [(r["igmp.maddr"], r["igmp.record_type"], r["igmp.num_src"]) for r in from_port(cap)]
    assert ("239.1.2.7", "3", "0") in records, records
    # Nothing of the cancelled change follows the departure.
    assert records[records.index(("239.1.2.7", "3", "0")) + 1:] == [], records
    reopened = igmp.session(3, "239.1.2.7")
    assert reopened != again


def test_igmpv2_members_and_other_hosts(igmp):
    a, b = igmp.session(2, "239.3.0.1"), igmp.session(2, "239.3.0.2")
    # Another host's report for a group ends that group's repetition; a pending answer still goes.
    cap = capture(igmp, "other-host")
    for s in (a, b):
        igmp.call("IGMP.Join", [Str(s)])
    igmp.send([("239.3.0.1", v12(0x11, 20, "239.3.0.1"), 0.01), ("239.3.0.1", v12(0x16, 0, "239.3.0.1"))],
              OTHER_HOST)
    time.sleep(10.5 - 2)
    cap.stop()
    other = [float(r["frame.time_epoch"]) for r in reports(cap, OTHER_HOST) if r["igmp.type"] == "0x16"]
    assert len(other) == 1
    after = [r for r in from_port(cap) if r["igmp.maddr"] == "239.3.0.1" and float(r["frame.time_epoch"]) > other[0]]
    assert [r["igmp.type"] for r in after] == ["0x16"], after  # the answer to the query, no repetition
    # An IGMPv2 group-specific query reaches every joined member, each answering for its group.
    cap = capture(igmp, "group-specific")
    igmp.send([("239.3.0.9", v12(0x11, 10, "239.3.0.9"))])
    time.sleep(2.0)
    cap.stop()
    assert sorted(r["igmp.maddr"] for r in from_port(cap) if r["igmp.type"] == "0x16") == ["239.3.0.1", "239.3.0.2"]


def test_an_igmpv2_querier_is_present_for_robustness_times_its_measured_interval(igmp):
    session = igmp.session(3)
    igmp.listen(session, 0, [])
    time.sleep(1.1)
    # Two general queries 10 s apart with 1 s to answer: IGMPv2 for 2 × 10 s + 1 s after the second.
    igmp.send([("224.0.0.1", v12(0x11, 10, "0.0.0.0"), 10.0), ("224.0.0.1", v12(0x11, 10, "0.0.0.0"), 0)])
    second = time.monotonic()
    time.sleep(19.5 - (time.monotonic() - second))
    cap = capture(igmp, "still-v2")
    igmp.listen(session, 1, [])
    cap.stop()
    assert [r["igmp.type"] for r in from_port(cap)] == ["0x17"]
    time.sleep(max(0.0, 22.5 - (time.monotonic() - second)))
    cap = capture(igmp, "v3-again")
    igmp.listen(session, 0, [])
    cap.stop()
    assert [r["igmp.type"] for r in from_port(cap)][:1] == ["0x22"]
