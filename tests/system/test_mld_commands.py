"""The MLD command families over RPC on a DPDK af_packet port (MAC 00:11:22:33:44:55) with the
Linux kernel as the peer: a bridge over the kernel's end of the link snoops the port's
listening and, when asked to, is the MLD querier; scapy plays other queriers, other listeners
and bad messages; the port's messages are read back byte by byte from captures. The bridge's
own reports reach the port too, so counts are compared as differences."""

import concurrent.futures
import threading
import time

import pytest

from calverin_rpc import I32, I64, List, NodeKind, Str
from calverin_rpc.records import counters
from kernel_peer import PeerBridge, kernel_link_local, settled, wait_until, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
from mld_peer import HOP_BY_HOP, mld_from, play, send, v1_message, v2_query  # noqa: F401
from port_server import IPV6_MAC, Capture, error_of, server  # noqa: F401 (fixture)

LINK_LOCAL = "fe80::211:22ff:fe33:4455"
QUERIER = "fe80::b"
OTHER_LISTENER = "fe80::77"
G2, G1 = "ff05::1:3", "ff05::1:4"
S1, S2, S3 = "2001:db8::1", "2001:db8::2", "2001:db8::3"
EMPTY = I32()
PROTOCOL_IDS = list(range(100, 108)) + list(range(200, 205))
SESSION_IDS = [100, 101, 102, 200, 201, 202, 203]


class Mld:
    """The IPv6 port with its MLD object and one protocol-info object, and the kernel's side."""

    def __init__(self, server, tmp):
        self.server = server
        self.tmp = tmp
        self.client = server.client
        self.port, self.ipv6 = server.ipv6_host()
        self.mld = self.call("MLD.Create", [Str(self.ipv6)]).value
        self.info = self.call("MLD.ProtocolInfo.Create", [Str(self.mld)]).value
        self.bridge = None

    def call(self, name, args=None):
        return self.client.call(name, args)

    def counts(self):
        return counters(self.call("MLD.ProtocolInfo.GetCumulativeSnapshot", [Str(self.info)])[1])

    def session(self, version, group):
        return self.call("MLD.CreateSession", [Str(self.mld), I32(version), Str(group)]).value

    def session_counts(self, session):
        info = self.call("MLD.SessionInfo.CreateSessionInfo", [Str(session)]).value
        return lambda: counters(self.call("MLD.SessionInfo.GetCumulativeSnapshot", [Str(info)])[1])

    def listen(self, session, mode, sources):
        return self.call("MLD.IPv6MulticastListen", [Str(session), I32(mode), List(*[Str(s) for s in sources])])

    def iface(self):
        return self.bridge.name if self.bridge else self.server.link.peer

    def send(self, messages, source=QUERIER):
        send(self.server.peer, self.iface(), messages, source)

    def play(self, steps, source=QUERIER):
        play(self.server.peer, self.iface(), steps, source)

    def add_bridge(self, **options):
        self.bridge = PeerBridge(self.server.peer, self.server.link, **options)
        return self.bridge

    def capture(self, name):
        return Capture(self.server, self.tmp / ("%s.pcap" % name), "ip6")

    def sent(self, cap):
        cap.stop()
        return mld_from(cap.path, IPV6_MAC)


@pytest.fixture
def mld(server, tmp_path):
    return Mld(server, tmp_path)


def kernel_reports(server):
    """The MLD reports that the kernel's namespace has sent."""
    rows = [line.split() for line in server.peer.run(["cat", "/proc/net/snmp6"]).stdout.decode().splitlines()]
    return sum(int(r[1]) for r in rows if r[0] in ("Icmp6OutMLDv2Reports", "Icmp6OutGroupMembResponses"))


@pytest.fixture
def quiet_mld(server, tmp_path):
    """Mld, made once the kernel's end of the link has stopped announcing its own groups. It
    reports them when the link comes up, from :: while its link-local address is still
    tentative (RFC 3590), and repeats each report within its unsolicited report interval (1 s):
    on a slow machine they reach the port after its MLD object was made and count there."""
    kernel_link_local(server.peer, server.link)
    settled(lambda: kernel_reports(server), quiet=1.5, timeout=30.0, what="kernel's MLD report count")
    return Mld(server, tmp_path)


def delta(before, after):
    return {k: after[k] - before[k] for k in after if after[k] != before[k]}


def check_identities(c):
    assert c[100] == c[101] + c[102] + c[105] and c[102] == c[104] + c[107], c
    assert c[200] == c[201] + c[203] and c[201] == c[202] + c[204], c


def check_session_identities(c):
    assert c[100] == c[101] + c[102] and c[200] == c[201] + c[202] + c[203], c


def test_solicited_node_group_and_first_snapshots(quiet_mld):
    mld = quiet_mld
    assert mld.mld.startswith("Calverin::MLDController_")
    snapshot = mld.call("MLD.ProtocolInfo.GetCumulativeSnapshot", [Str(mld.info)])
    assert snapshot.kind == NodeKind.LIST and snapshot[0].kind == NodeKind.INT64
    ids, values = snapshot[1].values
    assert ids.kind == NodeKind.INT32 and list(ids.values) == PROTOCOL_IDS
    assert values.kind == NodeKind.INT64 and list(values.values) == [0] * 13
    session = mld.session(2, "ff05::9")
    info = mld.call("MLD.SessionInfo.CreateSessionInfo", [Str(session)]).value
    ids, values = mld.call("MLD.SessionInfo.GetCumulativeSnapshot", [Str(info)])[1].values
    assert list(ids.values) == SESSION_IDS and list(values.values) == [0] * 7

    cap = mld.capture("seam")
    mld.call("IPv6.AddManualIP", [Str(mld.ipv6), Str("2001:db8:1::10"), I32(64)])
    time.sleep(1.2)
    sent = [s for s in mld.sent(cap) if s.type == 143]
    assert len(sent) == 2, sent
    for s in sent:
        assert (s.source, s.destination, s.hop_limit, s.hop_by_hop) == (LINK_LOCAL, "ff02::16", 1, HOP_BY_HOP)
        assert s.checksum_ok and s.records() == [(4, "ff02::1:ff00:10", [])]
    assert 0.015 <= sent[1].time - sent[0].time <= 1.05
    group = mld.call("MLD.SessionInfo.CreateMulticastAddressInfo", [Str(mld.mld), Str("ff02::1:ff00:10")]).value
    assert counters(mld.call("MLD.SessionInfo.GetCumulativeSnapshot", [Str(group)])[1])[203] == 2
    c = mld.counts()
    assert (c[200], c[201], c[204]) == (2, 2, 2)
    check_identities(c)


def test_mldv2_filter_changes(mld):
    bridge = mld.add_bridge(mld_version=2, querier=False)
    session = mld.session(2, G2)
    mine = mld.session_counts(session)
    cap = mld.capture("v2")
    assert mld.listen(session, 0, []) == EMPTY
    time.sleep(1.2)
    sent = mld.sent(cap)
    assert [s.records() for s in sent] == [[(4, G2, [])]] * 2, [s.records() for s in sent]
    assert all((s.source, s.destination, s.hop_limit) == (LINK_LOCAL, "ff02::16", 1) for s in sent)
    assert 0.015 <= sent[1].time - sent[0].time <= 1.05
    assert G2 in wait_until(bridge.mdb, 3)

    def change(name, mode, sources):
        time.sleep(1.05)  # the last change's repetition is over
        cap = mld.capture(name)
        mld.listen(session, mode, sources)
        return [r for s in mld.sent(cap) for r in s.records()][:2]

    change("include", 1, [S1])
    assert change("include-12", 1, [S1, S2, S2])[:1] == [(5, G2, [S2])]
    change("exclude", 0, [S1])
    assert change("exclude-2", 0, [S2]) == [(5, G2, [S1]), (6, G2, [S2])]
    change("exclude-32", 0, [S2, S3])
    assert change("same", 0, [S3, S2]) == []
    assert change("exclude-3-2", 0, [S1, S3, S2])[:1] == [(6, G2, [S1])]
    assert change("include-321", 1, [S1, S3, S2])[:1] == [(3, G2, [S3, S2, S1])]

    # A second call returns when the first change has been repeated, then makes its own.
    time.sleep(1.05)
    cap = mld.capture("back-to-back")
    mld.listen(session, 1, [S1])
    started = time.monotonic()
    mld.listen(session, 1, [S1, S2])
    assert time.monotonic() - started <= 1.1
    records = [r for s in mld.sent(cap) for r in s.records()]
    assert records[:3] == [(6, G2, [S3, S2]), (6, G2, [S3, S2]), (5, G2, [S2])], records
    c = mine()
    assert c[203] >= 14 and c[201] == c[202] == 0
    check_session_identities(c)

    # With robustness 7 a change lasts longer than the next one waits.
    time.sleep(1.05)
    queries = mld.counts()[106]
    mld.send([("ff02::1", v2_query(code=1000, qrv=7))])
    assert wait_until(lambda: mld.counts()[106] > queries, 3)
    mld.listen(session, 0, [])
    started = time.monotonic()
    error = error_of(mld.client, "MLD.IPv6MulticastListen", [Str(session), I32(1), List()])
    assert 1.0 <= time.monotonic() - started <= 2.0
    assert (error.type_name, error.message) == ("TechnicalError", "FutureTimeout")
    time.sleep(6.5)
    mld.send([("ff02::1", v2_query(code=1000, qrv=2))])
    cap = mld.capture("after-timeout")
    mld.listen(session, 1, [S1])  # from EXCLUDE {}: the one that failed was not applied
    records = [r for s in mld.sent(cap) for r in s.records() if r[1] == G2]
    assert records[:1] == [(3, G2, [S1])], records


def test_mldv1_start_and_stop(mld):
    session = mld.session(1, G1)
    mine = mld.session_counts(session)
    before = mld.counts()
    cap = mld.capture("v1")
    assert mld.call("MLD.StartListening", [Str(session)]) == EMPTY
    time.sleep(1.2)
    sent = mld.sent(cap)
    assert [s.type for s in sent] == [131, 131]
    for s in sent:
        assert (s.source, s.destination, s.address(), s.hop_limit, s.hop_by_hop) == (LINK_LOCAL, G1, G1, 1, HOP_BY_HOP)
        assert s.checksum_ok
    assert 0.015 <= sent[1].time - sent[0].time <= 1.05
    d = delta(before, mld.counts())
    assert (d.get(200), d.get(201), d.get(202)) == (2, 2, 2), d

    # A stop during a start's repetitions ends them: one Done, never repeated.
    before = mld.counts()
    mld.call("MLD.StopListening", [Str(session)])
    cap = mld.capture("v1-stop")
    mld.call("MLD.StartListening", [Str(session)])
    assert mld.call("MLD.StopListening", [Str(session)]) == EMPTY
    time.sleep(1.5)
    sent = mld.sent(cap)
    kinds = [s.type for s in sent]
    assert kinds in ([131, 132], [131, 131, 132]), kinds  # the start's repetition may come first
    assert (sent[-1].destination, sent[-1].source, sent[-1].address(), sent[-1].hop_limit) == \
        ("ff02::2", LINK_LOCAL, G1, 1)
    d = delta(before, mld.counts())
    assert (d.get(200), d.get(203), d.get(201)) == (len(kinds) + 1, 2, len(kinds) - 1), d
    c = mine()
    assert (c[201], c[202]) == (2 + len(kinds) - 1, 2)
    check_session_identities(c)
    check_identities(mld.counts())

    # Another listener's 131 ends the repetitions, which robustness 7 makes long; a pending
    # answer still goes. Scapy is under way (its Done counted) before the start, and sends the
    # query and the other listener's report as soon as it sees the start's first report (a
    # machine slow to send them would let every repetition go first); it ends once our first
    # report after theirs, the answer, has come, and a second more shows that no repetition
    # follows.
    mld.send([("ff02::1", v2_query(code=500, qrv=7))])
    time.sleep(0.6)
    group = "ff05::2:9"
    other = mld.session(1, group)
    cap = mld.capture("other-listener")
    dones = mld.counts()[105]
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        player = pool.submit(mld.play, [
            ("send", [("ff02::2", v1_message(132, 0, "ff05::7"))]), ("await", (LINK_LOCAL, 131, group)),
            ("send", [(group, v1_message(130, 2000, group)), (group, v1_message(131, 0, group))]),
            ("await", (OTHER_LISTENER, 131, group)), ("await", (LINK_LOCAL, 131, group))], OTHER_LISTENER)
        assert wait_until(lambda: mld.counts()[105] > dones, 10, 0.02)
        mld.call("MLD.StartListening", [Str(other)])
        player.result()
    time.sleep(1.2)
    cap.stop()
    everything = mld_from(cap.path)
    theirs = [s.time for s in everything if s.source == OTHER_LISTENER and s.type == 131]
    ours = [s.time for s in everything if s.source == LINK_LOCAL and s.type == 131 and s.address() == "ff05::2:9"]
    assert len(theirs) == 1 and 1 <= len(ours) < 7, ours
    assert len([t for t in ours if t > theirs[0]]) == 1, (theirs, ours)  # the answer, no repetition


def test_queriers(mld):
    bridge = mld.add_bridge(mld_version=2, querier=False)
    a, b, quiet = mld.session(2, "ff05::2:1"), mld.session(2, "ff05::2:2"), mld.session(2, "ff05::2:3")
    mld.listen(a, 0, [])
    mld.listen(b, 1, [S1, S2])
    mine = mld.session_counts(a)
    time.sleep(1.2)
    # The bridge's MLDv2 query: one report per listening session, one current-state record each.
    before, mine_before = mld.counts(), mine()
    cap = mld.capture("bridge-v2")
    bridge.set("mcast_querier", "1")
    time.sleep(3.5)
    bridge.set("mcast_querier", "0")
    sent = mld.sent(cap)
    records = [r for s in sent for r in s.records() if r[1].startswith("ff05::2:")]
    assert (2, "ff05::2:1", []) in records and (1, "ff05::2:2", [S2, S1]) in records, records
    assert all(len(s.records()) == 1 for s in sent if s.type == 143)
    assert "ff05::2:3" not in [r[1] for r in records]
    d = delta(before, mld.counts())
    assert d.get(106, 0) >= 1 and d.get(101, 0) >= d[106], d
    d = delta(mine_before, mine())
    assert (d.get(100), d.get(101), d.get(203, 0) >= 1) == (None, None, True), d  # general queries go uncounted

    # Source-specific queries: {S2, S3} of INCLUDE {S1, S2} gets {S2}; {S1, S2} of EXCLUDE {S1} gets {S2}.
    mld.listen(a, 0, [S1])
    time.sleep(1.1)
    cap = mld.capture("sources")
    mld.send([("ff05::2:2", v2_query("ff05::2:2", 500, sources=[S2, S3])),
              ("ff05::2:1", v2_query("ff05::2:1", 500, sources=[S1, S2]))])
    time.sleep(1.0)
    answers = sorted(r for s in mld.sent(cap) for r in s.records())
    assert answers == [(1, "ff05::2:1", [S2]), (1, "ff05::2:2", [S2])], answers

    # An MLDv1 query: MLDv2 sessions answer with 131; changes send 131 or 132.
    mine_before = mine()
    cap = mld.capture("v1-mode")
    mld.send([("ff02::1", v1_message(130, 500, "::"))])
    time.sleep(1.0)
    mld.listen(a, 1, [])
    time.sleep(0.2)
    sent = mld.sent(cap)
    kinds = [(s.type, s.address()) for s in sent if s.type in (131, 132)]
    assert (131, "ff05::2:1") in kinds and (131, "ff05::2:2") in kinds and kinds[-1] == (132, "ff05::2:1"), kinds
    d = delta(mine_before, mine())
    assert (d.get(100), d.get(101), d.get(201)) == (1, 1, 1), d
    # An MLDv2 general query ends MLDv1 mode at once.
    mld.send([("ff02::1", v2_query(code=500))])
    time.sleep(0.7)
    cap = mld.capture("back-to-v2")
    mld.listen(a, 0, [])
    assert [s.type for s in mld.sent(cap)][:1] == [143]

    # Delay 0: an INFO line naming the querier; the answer within 10 s.
    cap = mld.capture("delay-0")
    mld.send([("ff02::1", v1_message(130, 0, "::"))])
    time.sleep(10.3)
    sent = mld.sent(cap)
    assert (131, "ff05::2:1") in [(s.type, s.address()) for s in sent if s.type == 131]
    out = mld.server.program.output()
    assert " returned invalid MaxRespCode, returning default value." in out and "MLDv1 Querier " in out
    mld.send([("ff02::1", v2_query(code=500))])


def test_an_mldv1_querier_is_present_for_robustness_times_its_measured_interval(mld):
    session = mld.session(2, G2)
    mld.listen(session, 0, [])
    time.sleep(1.1)
    # Timed from the port's count of the second query: scapy may take a while to exit.
    queries = mld.counts()[103]
    player = threading.Thread(target=mld.send, args=([("ff02::1", v1_message(130, 1000, "::"), 10.0),
                                                       ("ff02::1", v1_message(130, 1000, "::"), 0)],))
    player.start()
    assert wait_until(lambda: mld.counts()[103] >= queries + 2, 30, 0.05)
    second = time.monotonic()
    player.join()
    time.sleep(max(0.0, 19.5 - (time.monotonic() - second)))
    cap = mld.capture("still-v1")
    mld.listen(session, 1, [])
    assert [s.type for s in mld.sent(cap)] == [132]
    time.sleep(max(0.0, 22.5 - (time.monotonic() - second)))
    cap = mld.capture("v2-again")
    mld.listen(session, 0, [])
    assert [s.type for s in mld.sent(cap)][:1] == [143]


def test_bad_messages_and_counter_identities(mld, server):
    before = mld.counts()
    bad26 = v1_message(130, 1000, "::") + b"\0\0"
    mld.send([("ff02::1", bad26, 0.02)] * 12 + [("ff02::2", v1_message(132, 0, G2)),
                                                 ("ff02::16", bytes([143, 0, 0, 0, 0, 0, 0, 1]) + bytes(20)),
                                                 ("ff02::1", v1_message(131, 0, G2))], OTHER_LISTENER)
    # The kernel's own MLDv2 reports may come in meanwhile: 107 counts them too.
    moved = lambda: delta(before, mld.counts())
    assert wait_until(lambda: {k: moved().get(k) for k in (101, 104, 105)} == {101: 12, 104: 1, 105: 1}, 5), moved()
    d = moved()
    assert d[107] >= 1 and d[102] == 1 + d[107] and d[100] == 12 + d[102] + 1, d
    logged = server.program.output().count("Validation failed for MLDInteropListenerQueryDecoder. Error code: 2 ")
    assert 1 <= logged <= 9
    check_identities(mld.counts())


def test_refusals(mld):
    v1 = mld.session(1, G1)
    v2 = mld.session(2, G2)
    other = mld.call("MLD.Create", [Str(mld.ipv6)]).value
    cases = [
        ("MLD.CreateSession", [Str(mld.mld), I32(0), Str("ff05::9")], "UnsupportedConfig", "MLD Version"),
        ("MLD.CreateSession", [Str(mld.mld), I32(3), Str("ff05::9")], "UnsupportedConfig", "MLD Version"),
        ("MLD.CreateSession", [Str(mld.mld), I32(2), Str(G2)], "SessionAlreadyExists", "Time-Wait"),
        ("MLD.CreateSession", [Str(other), I32(1), Str(G2)], "SessionAlreadyExists", "Time-Wait"),
        ("MLD.CreateSession", [Str("nobody"), I32(2), Str("ff05::x")], "BadIPv6Address", "ff05::x"),
        ("MLD.StartListening", [Str(v2)], "NotAllowed", "StartListening"),
        ("MLD.StopListening", [Str(v2)], "NotAllowed", "StopListening"),
        ("MLD.IPv6MulticastListen", [Str(v1), I32(0), List()], "NotAllowed", "IPv6MulticastListen"),
        ("MLD.IPv6MulticastListen", [Str(v2), I32(2), List()], "UnsupportedConfig", "MLDv2 filter mode"),
        ("MLD.IPv6MulticastListen", [Str(v2), I32(0), Str(S1, S2)], "TechnicalError", "std::bad_cast"),
        ("MLD.IPv6MulticastListen", [Str("nobody"), I32(0), List(Str(S1), Str("2001:db8::x"))], "BadIPv6Address",
         "2001:db8::x"),
        ("MLD.Schedule.SetSourceList", [Str("nobody"), List(Str("zz"))], "BadIPv6Address", "zz"),
        ("MLD.SessionInfo.CreateMulticastAddressInfo", [Str(mld.mld), Str("::")], "SessionUnavailable", ""),
        ("MLD.SessionInfo.CreateMulticastAddressInfo", [Str(mld.mld), Str("ff05::7")], "SessionUnavailable", ""),
        ("MLD.SessionInfo.CreateMulticastAddressInfo", [Str("nobody"), Str("ff05:::")], "BadIPv6Address", "ff05:::"),
        ("MLD.Create", [Str(mld.port)], "TechnicalError", "std::bad_cast"),
    ]
    many = ["2001:db8::%x" % i for i in range(90)]
    cases.append(("MLD.IPv6MulticastListen", [Str(v2), I32(1), List(*[Str(s) for s in many])], "InvalidConfig", "90"))
    for group in ("ff02::1", "ff02::2", "ff02::16", "::", "2001:db8::1"):
        cases.append(("MLD.CreateSession", [Str(mld.mld), I32(2), Str(group)], "TechnicalError",
                      "MLDv2InvalidMulticastAddress"))
    for name, args, kind, message in cases:
        error = error_of(mld.client, name, args)
        assert (error.type_name, error.message) == (kind, message), (name, error)
    # 89 sources fit one frame.
    assert mld.listen(v2, 1, many[:89]) == EMPTY
    # Another state during the repetitions of a schedule's change is refused, the same one is not.
    time.sleep(1.1)
    listen = mld.call("MLD.CreateIPMulticastListenSchedule", [Str(v2)]).value
    mld.call("MLD.Schedule.SetFilterMode", [Str(listen), I32(0)])
    reports = mld.counts()[204]
    mld.call("Schedule.Start", [Str(listen)])
    assert wait_until(lambda: mld.counts()[204] > reports, 1, 0.02)
    error = error_of(mld.client, "MLD.IPv6MulticastListen", [Str(v2), I32(1), List(Str(S1))])
    assert (error.type_name, error.message) == ("TechnicalError", "IPv6MulticastListen with pending state change")
    assert mld.listen(v2, 0, []) == EMPTY


def test_schedules(mld):
    v1 = mld.session(1, G1)
    v2 = mld.session(2, G2)
    start = mld.call("MLD.CreateStartSchedule", [Str(v1)]).value
    second = mld.call("MLD.CreateStartSchedule", [Str(v2)]).value
    # Each kind counts on its own in the process, apart from IGMP's schedules.
    assert (start, second) == ("Calverin::MLDv1StartSchedule_0", "Calverin::MLDv1StartSchedule_1")
    stop = mld.call("MLD.CreateStopSchedule", [Str(v1)]).value
    assert stop == "Calverin::MLDv1StopSchedule_0"
    listen = mld.call("MLD.CreateIPMulticastListenSchedule", [Str(v2)]).value
    assert listen == "Calverin::MLDv2IPMulticastListenSchedule_0"
    assert error_of(mld.client, "MLD.Schedule.SetFilterMode", [Str(start), I32(1)]).message == "std::bad_cast"

    cap = mld.capture("start-stop")
    mld.call("Schedule.Start", [Str(start)])
    time.sleep(1.2)
    mld.call("Schedule.Start", [Str(stop)])
    time.sleep(0.3)
    assert [s.type for s in mld.sent(cap) if s.type in (131, 132)] == [131, 131, 132]

    a, b = "2001:db8::a", "2001:db8::b"
    mld.call("MLD.Schedule.SetFilterMode", [Str(listen), I32(0)])
    mld.call("MLD.Schedule.SetSourceList", [Str(listen), List(Str(b), Str(a), Str(a))])
    cap = mld.capture("listen")
    mld.call("Schedule.Start", [Str(listen)])
    time.sleep(0.3)
    sent = [s for s in mld.sent(cap) if s.type == 143]
    assert sent[0].records() == [(4, G2, [b, a])], sent[0].records()

    time.sleep(1.05)  # the listen schedule's repetition is over
    cap = mld.capture("refused-runs")
    mld.call("Schedule.Start", [Str(second)])
    assert mld.server.program.wait_for_output("Error occurred during schedule start: MLDIncompatibleVersion", timeout=5)
    time.sleep(1.1)
    mld.call("MLD.Schedule.SetFilterMode", [Str(listen), I32(5)])
    mld.call("Schedule.Start", [Str(listen)])
    assert mld.server.program.wait_for_output("Error occurred during schedule start: UnsupportedConfig", timeout=5)
    assert [s for s in mld.sent(cap) if s.type != 130] == []
    mld.call("MLD.Schedule.SetFilterMode", [Str(listen), I32(1)])
    cap = mld.capture("again")
    mld.call("Schedule.Start", [Str(listen)])  # the failed schedule starts again
    time.sleep(0.3)
    assert [s.records() for s in mld.sent(cap) if s.type == 143][:1] == [[(3, G2, [b, a])]]


def test_destroying_sessions(mld):
    v1 = mld.session(1, G1)
    v2 = mld.session(2, G2)
    mld.call("MLD.StartListening", [Str(v1)])
    mld.listen(v2, 0, [])
    time.sleep(1.1)
    address_info = mld.call("MLD.SessionInfo.CreateMulticastAddressInfo", [Str(mld.mld), Str(G2)]).value
    session_info = mld.call("MLD.SessionInfo.CreateSessionInfo", [Str(v1)]).value
    batch = mld.call("MLD.SessionInfo.GetCumulativeSnapshot/Batch", [Str(address_info, address_info)])
    assert len(batch) == 2 and batch[0][1].to_python() == batch[1][1].to_python()
    cap = mld.capture("destroy")
    assert mld.call("MLD.DestroySession", [Str(v1)]) == EMPTY
    assert mld.call("MLD.DestroySession", [Str(v2)]) == EMPTY
    time.sleep(0.3)
    sent = mld.sent(cap)
    assert (132, G1) in [(s.type, s.address()) for s in sent if s.type == 132]
    assert [(3, G2, [])] in [s.records() for s in sent if s.type == 143]
    frozen = mld.call("MLD.SessionInfo.GetCumulativeSnapshot", [Str(address_info)])[1]
    assert counters(frozen)[203] == 3
    time.sleep(0.2)
    assert mld.call("MLD.SessionInfo.GetCumulativeSnapshot", [Str(address_info)])[1] == frozen
    assert error_of(mld.client, "MLD.SessionInfo.GetCumulativeSnapshot", [Str(session_info)]).message == \
        "Remote object not found: " + session_info
    assert error_of(mld.client, "MLD.SessionInfo.GetCumulativeSnapshot/Batch",
                    [Str(address_info, session_info)]).message.startswith("Remote object not found")

    # Destroyed 100 ms after a change, while it is still repeated: the leave goes all the same.
    again = mld.session(2, G2)
    mld.listen(again, 0, [S1])
    time.sleep(0.1)
    cap = mld.capture("destroy-during-repeat")
    mld.call("MLD.DestroySession", [Str(again)])
    time.sleep(1.0)
    records = [r for s in mld.sent(cap) if s.type == 143 for r in s.records()]
    assert records == [(3, G2, [])], records
    assert mld.session(2, G2) != again
