"""The HTTP.MultiClient and HTTP.MultiServer families over RPC: emulated hosts on two DPDK
af_packet ports joined by a bridge in the kernel's namespace (198.18.0.1), with the fixtures
of test_http_commands. The two emulated hosts serve each other; curl, nginx and the Python
peer of tests/system/http_peer.py speak to them from the kernel's side."""

import time

import pytest

from calverin_rpc import I32, I64, Str
from port_server import error_of
from test_http_commands import KERNEL_IP, SERVER_IP, Hosts, kernel_peer  # noqa: F401 (fixture)
from kernel_peer import PeerCapture, host_netns, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)

ANSWER = b"HTTP/1.1 200 OK\r\n\r\n"
# The ids of every counter map, in the order maps hold them.
IDS = ([100, 110, 120, 200, 210, 220, 230, 250, 260, 270, 280] + list(range(300, 440, 10)) +
       list(range(510, 590, 10)) + list(range(600, 611)) + [700])
# "GET /random?rate=0&size=1000000 HTTP/1.1", "Host: 198.18.0.10:8080" and the empty line.
HEADER = 68


class MultiHosts(Hosts):
    def multi_server(self, tcp_port=8080, interval=None):
        s = self.call("HTTP.MultiServer.Create", Str(self.a)).value
        self.call("HTTP.MultiServer.SetPort", Str(s), I32(tcp_port))
        if interval:
            self.call("HTTP.MultiServer.SetSnapshotInterval", Str(s), I64(interval))
        self.call("HTTP.MultiServer.Start", Str(s))
        return s

    def multi_client(self, address=SERVER_IP, tcp_port=8080, interval=None, **settings):
        c = self.call("HTTP.MultiClient.Create", Str(self.b)).value
        self.call("HTTP.MultiClient.SetRemoteAddress", Str(c), Str(address))
        self.call("HTTP.MultiClient.SetRemotePort", Str(c), I32(tcp_port))
        if interval:
            self.call("HTTP.MultiClient.SetSnapshotInterval", Str(c), I64(interval))
        for name, value in settings.items():
            self.call("HTTP.MultiClient.Set" + name, Str(c), value)
        return c

    def multi_status(self, c):
        return self.call("HTTP.MultiClient.GetStatus", Str(c)).value

    def await_multi_status(self, c, wanted, timeout=60):
        deadline = time.monotonic() + timeout
        while self.multi_status(c) != wanted:
            assert time.monotonic() < deadline, "status %s" % self.multi_status(c)
            time.sleep(0.05)

    def snapshot(self, family, obj):
        return as_map(self.call("HTTP.%s.GetCumulativeSnapshot" % family, Str(obj)))


def as_map(node):
    ids, values = node.values
    assert ids.values == IDS
    return dict(zip(ids.values, values.values))


def history_lists(node):
    stamp, intervals, cumulatives = node.values
    return stamp.value, [as_map(m) for m in intervals.values], [as_map(m) for m in cumulatives.values]


@pytest.fixture
def hosts(run_dpdk_flowvane, host_netns):
    return MultiHosts(run_dpdk_flowvane("--stdout"), host_netns)


def test_size_limit_between_two_ports_with_histories(hosts):
    s = hosts.multi_server()
    c = hosts.multi_client(SessionSize=I64(1000000), TotalSize=I64(10000000), MaximumConcurrentRequests=I32(4))
    hosts.call("HTTP.MultiClient.Start", Str(c))
    started = time.monotonic()
    hosts.await_multi_status(c, 130)
    hosts.await_log("INFO HTTPMultiClient: stop because size limit has been reached (10000000/10000000)")
    assert hosts.call("HTTP.MultiClient.IsFinished", Str(c)).value == 1
    time.sleep(max(0.0, 3.5 - (time.monotonic() - started)))
    time.sleep(2.1)
    client = hosts.snapshot("MultiClient", c)
    assert client[510] == client[520] == client[560] == 10
    assert client[530] == client[540] == client[570] == client[580] == 0
    assert (client[200], client[250], client[120]) == (10000000, 10 * HEADER, 1)
    server = hosts.snapshot("MultiServer", s)
    assert (server[250], server[200], server[540]) == (10000000, 10 * HEADER, 0)

    stamp, intervals, cumulatives = history_lists(hosts.call("HTTP.MultiClient.GetHistory", Str(c)))
    assert len(intervals) >= 2 and len(cumulatives) == len(intervals)
    for m in intervals:
        assert m[210] == m[110] == 1000000000 and m[100] % 1000000000 == 0
    assert cumulatives[-1][200] == 10000000 and cumulatives[-1][120] == 1
    assert stamp >= cumulatives[-1][100]
    # Right after: nothing, or the one interval that ended in between.
    _, again, again_cumulative = history_lists(hosts.call("HTTP.MultiClient.GetHistory", Str(c)))
    assert len(again) == len(again_cumulative) <= 1
    assert all(m[100] > intervals[-1][100] for m in again)

    # The list forms: an INT32 element is no list, a name twice is read twice, an unknown one
    # fails the whole reply without costing the others their snapshots.
    for family, obj in (("MultiClient", c), ("MultiServer", s)):
        batch = "HTTP.%s.GetHistory/Batch" % family
        assert hosts.call(batch, I32(1)).values == []
        time.sleep(1.1)
        failed_at = time.time_ns()
        e = error_of(hosts.c, batch, [Str(obj, "zz")])
        assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: zz")
        both = hosts.call(batch, Str(obj, obj)).values
        assert len(both) == 2
        # The interval that had ended before the failed reading is still there.
        _, kept, _ = history_lists(both[0])
        assert any(m[100] + m[110] <= failed_at for m in kept)
        snapshots = hosts.call("HTTP.%s.GetCumulativeSnapshot/Batch" % family, Str(obj, obj)).values
        assert [as_map(m)[200] for m in snapshots] == [(10000000 if family == "MultiClient" else 10 * HEADER)] * 2
    fresh = hosts.call("HTTP.MultiClient.Create", Str(hosts.b)).value
    stamp, intervals, cumulatives = history_lists(hosts.call("HTTP.MultiClient.GetHistory", Str(fresh)))
    assert stamp > 0 and intervals == cumulatives == []


def curl(hosts, path, tmp_path):
    body, headers = tmp_path / "body", tmp_path / "headers"
    started = time.monotonic()
    done = hosts.peer.run(["curl", "--http0.9", "-s", "-o", body, "-D", headers, "-w", "%{http_code}",
                           "--max-time", "60", "http://%s:8080%s" % (SERVER_IP, path)], check=False)
    return done.returncode, done.stdout, headers.read_bytes(), body.read_bytes(), time.monotonic() - started


def test_curl_gets_sizes_times_and_rates(hosts, tmp_path):
    hosts.multi_server()
    for path, body_length in (("/random?rate=0&size=100000", 99981), ("/random?size=5000&bogus=1", 4981)):
        code, status, headers, body, _ = curl(hosts, path, tmp_path)
        assert (code, headers, len(body)) == (0, ANSWER, body_length), path
        assert b"200" in (status if isinstance(status, bytes) else status.encode())
    code, _, headers, body, elapsed = curl(hosts, "/random?time=2", tmp_path)
    assert code == 0 and headers == ANSWER and len(body) > 0
    assert 1.5 < elapsed < 6
    code, _, headers, body, elapsed = curl(hosts, "/random?rate=200000&size=1000000", tmp_path)
    assert (code, headers, len(body)) == (0, ANSWER, 1000000 - 19)
    assert 3.5 < elapsed < 10


def test_python_peer_uploads_oversized_headers_and_bad_request_lines(hosts):
    s = hosts.multi_server()
    header = b"PUT /random?size=1000 HTTP/1.1\r\n\r\n"
    answer, reset = hosts.peer_send(header, bytes(1000 - len(header)))
    assert (answer, reset) == (ANSWER, False)
    # The whole upload with its header in one segment: closed at once, before any answer.
    answer, reset = hosts.peer_send(header + bytes(1000 - len(header)))
    assert (answer, reset) == (b"", False)
    # More than the size in one segment: logged, then closed all the same.
    answer, reset = hosts.peer_send(header + bytes(1200 - len(header)))
    assert (answer, reset) == (b"", False)
    hosts.await_log("ERROR BytesReceived exceeds RequestSize: 1200/1000")
    answer, reset = hosts.peer_send(b"GET /random?size=100 HTTP/1.1\r\nHost: x\r\n\r\n")
    assert (answer[:19], len(answer), reset) == (ANSWER, 100, False)
    aborted = hosts.snapshot("MultiServer", s)[570]
    answer, reset = hosts.peer_send(b"X" * 10000, b"X")
    assert (answer, reset) == (b"", True)
    hosts.await_log("ERROR HTTP header is too big: 10001")
    answer, reset = hosts.peer_send(b"FOO / HTTP/1.1\r\n\r\n")
    assert (answer, reset) == (b"", True)
    hosts.await_log("ERROR Caught exception while parsing IRL: HTTPParseError")
    time.sleep(2.1)
    assert hosts.snapshot("MultiServer", s)[570] == aborted + 2


def test_nginx_serves_a_connection_limited_client(hosts, tmp_path):
    root = tmp_path / "www"
    root.mkdir()
    (root / "random").write_bytes(bytes(5000))
    with hosts.nginx(tmp_path, root, access_log=True):
        c = hosts.multi_client(KERNEL_IP, 8088, CumulativeConnectionLimit=I32(20), MaximumConcurrentRequests=I32(4),
                               MaximumConcurrentConnectionAttempts=I32(4))
        hosts.call("HTTP.MultiClient.Start", Str(c))
        hosts.await_multi_status(c, 130)
        hosts.await_log("INFO HTTPMultiClient: stop because connection limit has been reached (20/20)")
        time.sleep(2.1)
        m = hosts.snapshot("MultiClient", c)
        assert m[510] == m[520] == m[560] == 20
        lines = (tmp_path / "access.log").read_text().splitlines()
        assert len([l for l in lines if '"GET /random?rate=0 HTTP/1.1" 200' in l]) == 20


def test_four_tuples_the_kernel_holds_in_time_wait_connect_again(hosts, tmp_path):
    """nginx closes first, so the kernel keeps each connection's four-tuple in TIME_WAIT; the
    client's flows all leave from one local port. A SYN that meets TIME_WAIT is answered by
    the old connection's bare ACK: the client resets it, and its next SYN connects."""
    flows = 8
    root = tmp_path / "www"
    root.mkdir()
    (root / "random").write_bytes(bytes(1000))
    capture = PeerCapture(hosts.peer, "br0", tmp_path / "reuse.pcap", "tcp port 8088")
    with hosts.nginx(tmp_path, root, access_log=True):
        c = hosts.multi_client(KERNEL_IP, 8088, CumulativeConnectionLimit=I32(flows), MaximumConcurrentRequests=I32(1),
                               MaximumConcurrentConnectionAttempts=I32(1))
        hosts.call("HTTP.MultiClient.SetLocalPortRange", Str(c), I32(40000), I32(40000))
        started = time.monotonic()
        hosts.call("HTTP.MultiClient.Start", Str(c))
        # Without the reset, each SYN meeting TIME_WAIT would wait out the kernel's 60 s.
        hosts.await_multi_status(c, 130, timeout=50)
        elapsed = time.monotonic() - started
        capture.stop()
        lines = (tmp_path / "access.log").read_text().splitlines()
    assert len([l for l in lines if '"GET /random?rate=0 HTTP/1.1" 200' in l]) == flows
    frames = capture.fields("tcp.srcport == 40000 || tcp.dstport == 40000", "tcp.srcport", "tcp.flags.syn",
                            "tcp.flags.ack", "tcp.flags.reset", "tcp.seq", "tcp.ack",
                            preferences=["tcp.relative_sequence_numbers:FALSE"])
    # The kernel's bare ACKs that answer a SYN (ack unrelated to it), and the client's resets.
    stray, resets, last_syn = [], [], None
    for sport, syn, ack, rst, seq, acknowledged in frames:
        if sport == "40000" and syn == "1":
            last_syn = int(seq)
        elif sport == "8088" and syn == "1":
            last_syn = None
        elif sport == "8088" and ack == "1" and rst == "0" and last_syn is not None:
            if int(acknowledged) != (last_syn + 1) % (1 << 32):
                stray.append(int(acknowledged))
            last_syn = None
        elif sport == "40000" and rst == "1":
            resets.append(int(seq))
    print("flows %d in %.1f s, stray ACKs %d, resets %d" % (flows, elapsed, len(stray), len(resets)))
    assert resets == stray, frames


def test_the_server_acknowledges_a_clients_fin_once(hosts, tmp_path):
    """curl closes its end after each answer; the server's one acknowledgement of the FIN,
    then its own FIN, leave the kernel nothing to reset."""
    hosts.multi_server()
    capture = PeerCapture(hosts.peer, "br0", tmp_path / "close.pcap", "tcp port 8080")
    for _ in range(4):
        code, _, headers, body, _ = curl(hosts, "/random?rate=0&size=2000", tmp_path)
        assert (code, headers, len(body)) == (0, ANSWER, 2000 - 19)
    capture.stop()
    resets = capture.fields("tcp.flags.reset == 1 && tcp.srcport != 8080", "tcp.srcport")
    fins = capture.fields("tcp.flags.fin == 1 && tcp.srcport == 8080", "tcp.srcport")
    assert (len(resets), len(fins)) == (0, 4)


def test_client_settings_and_refusals(hosts):
    c = hosts.call("HTTP.MultiClient.Create", Str(hosts.b)).value
    for name, value in (("GetReceiveWindowScale", 7), ("GetSlowStartThreshold", 4194304), ("GetStatus", 100),
                        ("GetMaximumSegmentSize", 65535), ("GetHTTPMethod", "GET"), ("IsFinished", 0),
                        ("GetCongestionAvoidanceAlgorithm", "sack-with-cubic"), ("GetSnapshotBufferLength", 6)):
        assert hosts.call("HTTP.MultiClient." + name, Str(c)).value == value, name
    ports = hosts.call("HTTP.MultiClient.GetLocalPortRange", Str(c))
    assert (ports.kind.name, ports.values) == ("INT32", [4096, 65535])
    refusals = [
        ("SetHTTPMethod", [Str(c), Str("put")], "InvalidConfig", "put"),
        ("SetSessionSize", [Str(c), I64(499)], "InvalidRequestSize", "500"),
        ("SetLocalPortRange", [Str(c), I32(5000), I32(4999)], "InvalidRangeBoundaries", ""),
        ("SetLocalPortRange", [Str(c), I32(0), I32(70000)], "InvalidRangeBoundaries", ""),
        ("SetTotalDuration", [Str(c), I64(-1)], "ConfigError", "Duration must not be negative."),
        ("SetMaximumConcurrentRequests", [Str(c), I32(0)], "ConfigError", "Number of connections must be at least 1."),
        ("SetSnapshotInterval", [Str(c), I64(0)], "InvalidConfig", "Snapshot interval should be > 0 ns"),
        ("SetSnapshotBufferLength", [Str(c), I64(-1)], "TechnicalError", "circular_buffer"),
        ("SetSessionRateLimit", [Str(c), I64(-1)], "InvalidConfig", "-1"),
        ("SetMaximumSegmentSize", [Str("nope"), I32(0)], "InvalidConfig", "0"),
        ("SetSlowStartThreshold", [Str("nope"), I32(0)], "TechnicalError", "Remote object not found: nope"),
        ("SetReceiveWindowScale", [Str(c), I32(15)], "InvalidWindowScaleFactor", "15"),
        ("SetCongestionAvoidanceAlgorithm", [Str(c), Str("cubic")], "InvalidCongestionAvoider", "cubic"),
        ("Start", [Str(c)], "IncompleteConfig", "RemotePort"),
    ]
    hosts.call("HTTP.MultiClient.SetTotalSize", Str(c), I64(10000))
    refusals.append(("SetSessionSize", [Str(c), I64(3000)], "ConfigError", "Total size must divisible by session size."))
    for name, args, kind, message in refusals:
        e = error_of(hosts.c, "HTTP.MultiClient." + name, args)
        assert (e.type_name, e.message) == (kind, message), name
    hosts.call("HTTP.MultiClient.SetRemotePort", Str(c), I32(8080))
    e = error_of(hosts.c, "HTTP.MultiClient.Start", [Str(c)])
    assert (e.type_name, e.message) == ("IncompleteConfig", "RemoteIP")
    hosts.call("HTTP.MultiClient.SetRemoteAddress", Str(c), Str(SERVER_IP))
    hosts.call("HTTP.MultiClient.Stop", Str(c))
    assert hosts.multi_status(c) == 100
    hosts.multi_server()
    hosts.call("HTTP.MultiClient.Start", Str(c))
    assert hosts.multi_status(c) in (120, 130)
    for name, value in (("SetRemotePort", I32(1)), ("SetHTTPMethod", Str("PUT")), ("SetTotalSize", I64(0)),
                        ("SetInitialTimeToWait", I64(1)), ("SetSnapshotBufferLength", I64(1)),
                        ("SetSlowStartThreshold", I32(1000)), ("SetSnapshotInterval", I64(5))):
        e = error_of(hosts.c, "HTTP.MultiClient." + name, [Str(c), value])
        assert (e.type_name, e.message) == ("ConfigAttemptedDuringRun", ""), name
    e = error_of(hosts.c, "HTTP.MultiClient.SetSnapshotInterval", [Str(c), I64(0)])
    assert e.type_name == "InvalidConfig"
    hosts.await_multi_status(c, 130)
    hosts.call("HTTP.MultiClient.Destroy", Str(c))
    e = error_of(hosts.c, "HTTP.MultiClient.GetStatus", [Str(c)])
    assert e.message == "Remote object not found: " + c


def test_server_settings_lock_while_running_and_a_restart_resets_the_result(hosts):
    s = hosts.call("HTTP.MultiServer.Create", Str(hosts.a)).value
    for name, value in (("GetPort", 0), ("GetWindowScaleFactor", 7), ("GetSlowStartThreshold", 4194304),
                        ("IsWindowScaleEnabled", 1), ("GetInitialWindowSize", 65535), ("GetMaximumSegmentSize", 65535),
                        ("GetSnapshotInterval", 1000000000), ("GetSnapshotBufferLength", 6)):
        assert hosts.call("HTTP.MultiServer." + name, Str(s)).value == value, name
    e = error_of(hosts.c, "HTTP.MultiServer.SetPort", [Str(s), I32(65536)])
    assert (e.type_name, e.message) == ("InvalidConfig", "65536")
    hosts.call("HTTP.MultiServer.SetPort", Str(s), I32(8080))
    hosts.call("HTTP.MultiServer.Start", Str(s))
    first = hosts.snapshot("MultiServer", s)[100]
    setters = [("SetPort", I32(8081)), ("SetSnapshotInterval", I64(5)), ("SetSnapshotBufferLength", I64(2)),
               ("SetWindowScaleEnabled", I32(0)), ("SetWindowScaleFactor", I32(3)), ("SetSlowStartThreshold", I32(9)),
               ("SetMaximumSegmentSize", I32(1000)), ("SetInitialWindowSize", I32(1000)),
               ("SetCongestionAvoidanceAlgorithm", Str("sack"))]
    for name, value in setters:
        e = error_of(hosts.c, "HTTP.MultiServer." + name, [Str(s), value])
        assert (e.type_name, e.message) == ("ConfigAttemptedDuringRun", ""), name
    e = error_of(hosts.c, "HTTP.MultiServer.SetWindowScaleFactor", [Str(s), I32(20)])
    assert (e.type_name, e.message) == ("InvalidWindowScaleFactor", "20")
    e = error_of(hosts.c, "HTTP.MultiServer.SetSnapshotInterval", [Str(s), I64(0)])
    assert (e.type_name, e.message) == ("InvalidConfig", "Snapshot interval should be > 0 ns")
    time.sleep(2.2)
    hosts.call("HTTP.MultiServer.Stop", Str(s))
    # Once the interval of the stop has ended, a restart hands it to the history first.
    time.sleep(1.1)
    for name, value in setters:
        hosts.call("HTTP.MultiServer." + name, Str(s), value)
    hosts.call("HTTP.MultiServer.SetPort", Str(s), I32(8080))
    hosts.call("HTTP.MultiServer.SetSnapshotInterval", Str(s), I64(1000000000))
    hosts.call("HTTP.MultiServer.SetSnapshotBufferLength", Str(s), I64(6))
    hosts.call("HTTP.MultiServer.Start", Str(s))
    assert hosts.snapshot("MultiServer", s)[100] > first
    _, intervals, _ = history_lists(hosts.call("HTTP.MultiServer.GetHistory", Str(s)))
    assert len(intervals) >= 2 and intervals[-1][120] == 1
    hosts.call("HTTP.MultiServer.Stop", Str(s))
