"""The HTTP.Client, HTTP.Server and HTTP.SessionInfo families over RPC: emulated hosts on two
DPDK af_packet ports whose kernel ends are joined by a bridge in the kernel's namespace
(198.18.0.1). curl, nginx and small Python peers (tests/system/http_peer.py) are the kernel's
side; the two emulated hosts also serve each other."""

import contextlib
import json
import os
import struct
import subprocess
import time

import pytest

from conftest import REPO
from kernel_peer import host_netns, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import I32, I64, Str
from port_server import error_of
from snapshot_history import assert_history_continues

PEER = os.path.join(REPO, "tests", "system", "http_peer.py")
SERVER_IP, CLIENT_IP, KERNEL_IP = "198.18.0.10", "198.18.0.11", "198.18.0.1"
EMPTY = I32()
ANSWER = b"HTTP/1.1 200 OK\r\nContent-Type: application/vnd.calverin.tlv\r\n\r\n"
# Insertion order of a session snapshot's counters with latency samples and all times set.
MAP_ORDER = [180, 190, 200, 210, 110, 120, 100, 130, 260, 220, 230, 240, 250, 140, 150, 160, 170]


@pytest.fixture
def kernel_peer(host_netns, kernel_peer_factory):
    """Two links whose kernel ends are ports of one bridge (198.18.0.1/24)."""
    peer = kernel_peer_factory(host_netns, count=2)
    peer.run(["ip", "link", "add", "br0", "type", "bridge"])
    for link in peer.links:
        peer.run(["ip", "addr", "flush", "dev", link.peer])
        peer.run(["ip", "link", "set", link.peer, "master", "br0"])
    peer.run(["ip", "addr", "add", KERNEL_IP + "/24", "dev", "br0"])
    peer.run(["ip", "link", "set", "br0", "up"])
    return peer


class Hosts:
    """flowvane with an HTTP server host (first link) and an HTTP client host (second link)."""

    def __init__(self, program, host_netns):
        self.program = program
        self.peer = program.peer
        self.c = host_netns.client(9002, timeout=60)
        self.ipv4 = {}  # host name -> its IPv4 layer
        self.a = self.host("srv", "02:00:00:00:23:0a", SERVER_IP, self.peer.links[0])
        self.b = self.host("cli", "02:00:00:00:23:0b", CLIENT_IP, self.peer.links[1])

    def host(self, name, mac, address, link):
        port = self.c.call("Port.Create", [Str(link.vdev), Str(name)]).value
        self.c.call("Port.SetMAC", [Str(port), Str(mac)])
        ipv4 = self.c.call("IPv4.AddIPv4Protocol", [Str(port)]).value
        self.c.call("IPv4.SetIP", [Str(ipv4), Str(address)])
        self.c.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
        self.ipv4[name] = ipv4
        return port

    def call(self, name, *args):
        return self.c.call(name, list(args))

    def server(self, tcp_port=8080):
        s = self.call("HTTP.Server.Create", Str(self.a)).value
        self.call("HTTP.Server.SetPort", Str(s), I32(tcp_port))
        self.call("HTTP.Server.Start", Str(s))
        return s

    def client(self, address=SERVER_IP, tcp_port=8080, size=None, duration=None, rate=None):
        h = self.call("HTTP.Client.Create", Str(self.b)).value
        self.call("HTTP.Client.SetRemoteAddress", Str(h), Str(address))
        self.call("HTTP.Client.SetRemotePort", Str(h), I32(tcp_port))
        if size is not None:
            self.call("HTTP.Client.SetRequestSize", Str(h), I64(size))
        if duration is not None:
            self.call("HTTP.Client.SetRequestDuration", Str(h), I64(duration))
        if rate is not None:
            self.call("HTTP.Client.SetRateLimit", Str(h), I64(rate))
        return h

    def status(self, client):
        return self.call("HTTP.Client.GetRequestStatus", Str(client)).value

    def await_status(self, client, wanted, timeout=30):
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            s = self.status(client)
            if not seen or seen[-1] != s:
                seen.append(s)
            if s == wanted:
                return seen
            assert time.monotonic() < deadline, "status %s, seen %s" % (s, seen)
            time.sleep(0.02)

    def counters(self, info, cumulative=True):
        name = "HTTP.SessionInfo.GetCumulativeSnapshot" if cumulative else "HTTP.SessionInfo.GetIntervalSnapshot"
        stamp, counters = self.call(name, Str(info)).values
        ids, values = counters.values
        return list(ids.values), dict(zip(ids.values, values.values))

    def await_log(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while text not in self.program.output():
            assert time.monotonic() < deadline, "%r not logged" % text
            time.sleep(0.05)

    def peer_process(self, *args):
        return subprocess.Popen(self.peer.netns.exec_prefix() + ["/usr/bin/python3", PEER] + [str(a) for a in args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def peer_send(self, first, second=None, port=8080):
        args = ["send", SERVER_IP, port, first.hex()] + ([second.hex()] if second is not None else [])
        out, err = self.peer_process(*args).communicate(timeout=60)
        lines = out.decode().strip().splitlines()
        assert lines, err.decode()
        result = json.loads(lines[-1])
        return bytes.fromhex(result["answer"]), result["reset"]

    @contextlib.contextmanager
    def nginx(self, folder, root, port=8088, access_log=False):
        """nginx in the kernel's namespace at KERNEL_IP:port serving root, each connection closed
        after its answer; its access log, if kept, is folder/access.log."""
        conf = folder / "nginx.conf"
        # The workers run as root too: the test's folders are private to it.
        conf.write_text("""daemon off;
user root;
pid %(d)s/nginx.pid;
error_log %(d)s/error.log;
events { worker_connections 64; }
http {
  access_log %(log)s;
  client_body_temp_path %(d)s/body;
  proxy_temp_path %(d)s/proxy;
  fastcgi_temp_path %(d)s/fastcgi;
  uwsgi_temp_path %(d)s/uwsgi;
  scgi_temp_path %(d)s/scgi;
  keepalive_timeout 0;
  server { listen %(ip)s:%(port)d; root %(root)s; }
}
""" % {"d": folder, "ip": KERNEL_IP, "port": port, "root": root,
       "log": (folder / "access.log") if access_log else "off"})
        nginx = subprocess.Popen(self.peer.netns.exec_prefix() + ["/usr/sbin/nginx", "-c", str(conf), "-p", str(folder)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)
            yield nginx
        finally:
            nginx.terminate()
            nginx.wait(timeout=10)

    def peer_listen(self, port, mode):
        process = self.peer_process("accept", KERNEL_IP, port, mode)
        assert process.stdout.readline().decode().strip() == "listening"
        return process


def peer_request(process):
    line = process.stdout.readline().decode()
    return bytes.fromhex(json.loads(line)["request"])


@pytest.fixture
def hosts(run_dpdk_flowvane, host_netns):
    return Hosts(run_dpdk_flowvane("--stdout"), host_netns)


def tlv_elements(body):
    """The body's elements as (type, value) until it ends, possibly inside an element."""
    out, i = [], 0
    while i < len(body):
        kind = body[i]
        if i + 5 > len(body):
            out.append((kind, None))
            break
        length = struct.unpack_from("<I", body, i + 1)[0]
        out.append((kind, body[i + 5:i + 5 + length]))
        i += 5 + length
    return out


def curl(hosts, path, tmp_path):
    body, headers = tmp_path / "body", tmp_path / "headers"
    started = time.monotonic()
    done = hosts.peer.run(["curl", "--http1.1", "-s", "-o", body, "-D", headers, "--max-time", "60",
                           "http://%s:8080%s" % (SERVER_IP, path)], check=False)
    elapsed = time.monotonic() - started
    return done.returncode, headers.read_bytes(), body.read_bytes(), elapsed


def test_curl_gets_the_exact_size_and_a_timed_body(hosts, tmp_path):
    hosts.server()
    code, headers, body, _ = curl(hosts, "/KQhttpS1/KQhttpC1/1000000?rate=0", tmp_path)
    assert code == 0
    assert headers == ANSWER and len(headers) == 63
    assert len(body) == 1000000 - 63
    elements = tlv_elements(body)
    stamps = []
    for n, (kind, value) in enumerate(elements):
        assert kind == (2 if n % 2 == 0 else 1)
        if value is None:
            continue
        if kind == 2:
            assert body[:5] == bytes([2, 8, 0, 0, 0]) or n > 0
            if len(value) == 8:
                stamps.append(struct.unpack("<q", value)[0])
        else:
            assert value == bytes(len(value))
    assert body[13:18] == bytes([1, 0x88, 0x13, 0, 0])
    assert len(stamps) == 200 and stamps == sorted(stamps)
    assert abs(stamps[0] / 1e9 - time.time()) < 60

    code, headers, body, elapsed = curl(hosts, "/s/c/time?ns=2000000000&rate=125000", tmp_path)
    assert code == 0 and headers == ANSWER
    assert 1.5 < elapsed < 5
    assert 150000 < len(body) < 350000


def test_put_of_exactly_the_size_and_of_more_and_a_get_budget_set_once(hosts):
    hosts.server()
    # Bytes the client sends while the answer runs do not buy it more.
    answer, reset = hosts.peer_send(b"GET /s/g/100000?rate=100000 HTTP/1.1\r\n\r\n", b"x" * 3000)
    assert (len(answer), answer[:63], reset) == (100000, ANSWER, False)
    header = b"PUT /s/c/20000?rate=0 HTTP/1.1\r\n\r\n"
    answer, reset = hosts.peer_send(header + bytes(20000 - len(header)))
    assert (answer, reset) == (ANSWER, False)
    answer, reset = hosts.peer_send(header + bytes(20500 - len(header)))
    assert (answer, reset) == (ANSWER, False)
    hosts.await_log("ERROR BytesReceived exceeds RequestValue: ")
    finished = [l for l in hosts.program.lines() if l.endswith(". Job is finished => close")]
    assert finished[-1].endswith("INFO 20500/20000. Job is finished => close")


def test_unacceptable_requests_are_reset(hosts):
    s = hosts.server()
    cases = [
        (b"GET /srv/cli/abc HTTP/1.1\r\n\r\n", None,
         ["HTTPSession:656: throw InvalidRequestURI(/srv/cli/abc)",
          "ERROR Caught exception while parsing IRL: InvalidRequestURI"]),
        (b"GET /a/b/50 HTTP/1.1\r\n\r\n", None, ["HTTPSession:656: throw InvalidRequestURI(/a/b/50)"]),
        (b"GET /a/b/-5 HTTP/1.1\r\n\r\n", None, ["HTTPSession:656: throw InvalidRequestURI(/a/b/-5)"]),
        (b"GET /a/b/1000?rate=-1 HTTP/1.1\r\n\r\n", None, ["HTTPSession:696: throw InvalidRequestURI("]),
        (b"GET /a/b/1000?rate=nan HTTP/1.1\r\n\r\n", None, ["HTTPSession:696: throw InvalidRequestURI("]),
        (b"GET /x/1000 HTTP/1.1\r\n\r\n", None,
         ["ERROR Failed to parse client id. Reason: ",
          "ERROR Failed to create server-side session because the server-client-id was invalid."]),
        (b"X" * 10000, b"X", ["WARNING Incomplete header: 10000", "ERROR HTTP header is too big: 10001"]),
    ]
    for first, second, logged in cases:
        answer, reset = hosts.peer_send(first, second)
        assert (answer, reset) == (b"", True), first[:40]
        for text in logged:
            hosts.await_log(text)
    # Only the two requests with a usable identifier were kept.
    assert hosts.call("HTTP.Server.GetClientIdentifiers", Str(s)).texts == ["a/b", "srv/cli"]
    assert "\\r\\n" in [l for l in hosts.program.lines() if "HTTP request data: " in l][-1]


def test_the_emulated_client_sends_exactly_its_request(hosts):
    for latency, port in ((False, 8081), (True, 8082)):
        peer = hosts.peer_listen(port, "close")
        h = hosts.client(KERNEL_IP, port, size=1000)
        if latency:
            hosts.call("HTTP.Client.SetLatencyEnabled", Str(h), I32(1))
        page = "/%s/1000" % hosts.call("HTTP.Client.GetServerClientId", Str(h)).value
        hosts.call("HTTP.Client.StartRequest", Str(h))
        expected = "GET %s?rate=0%s HTTP/1.1\r\nHost: %s:%d\r\n%s\r\n" % (
            page, "&latency=1" if latency else "", KERNEL_IP, port,
            "Content-Type: application/vnd.calverin.tlv\r\n" if latency else "")
        assert peer_request(peer) == expected.encode()
        peer.wait(timeout=10)
        hosts.await_status(h, 140)


def test_two_ports_one_get_with_both_sides_counted(hosts):
    s = hosts.server()
    assert hosts.call("HTTP.Server.GetStatus", Str(s)).value == 100
    h = hosts.client(size=1000000)
    assert hosts.status(h) == 100
    hosts.call("HTTP.Client.StartRequest", Str(h))
    seen = hosts.await_status(h, 140)
    assert seen[0] in (120, 130) and seen == sorted(seen)
    key = hosts.call("HTTP.Client.GetServerClientId", Str(h)).value
    assert hosts.call("HTTP.Server.GetClientIdentifiers", Str(s)).texts == [key]

    ci = hosts.call("HTTP.SessionInfo.CreateClientInfo", Str(h)).value
    assert hosts.call("HTTP.SessionInfo.GetRequestType", Str(ci)).value == 1
    assert hosts.call("HTTP.SessionInfo.GetRequestValue", Str(ci)).value == 1000000
    assert hosts.call("HTTP.SessionInfo.GetMethod", Str(ci)).value == "GET"
    assert hosts.call("HTTP.SessionInfo.GetRequestStatus", Str(ci)).value == 140
    order, client = hosts.counters(ci)
    assert order == MAP_ORDER
    assert client[260] == 200

    si = hosts.call("HTTP.SessionInfo.CreateServerInfoForClient", Str(s), Str(key)).value
    assert hosts.call("HTTP.SessionInfo.GetRequestStatus", Str(si)).value == 140
    server_order, server = hosts.counters(si)
    assert server_order[:9] == MAP_ORDER[:9] and server[260] == 0
    assert server[180] == client[200]
    assert server[200] == client[180] == 63
    assert server[210] == client[190] == 999937

    # The TCP session information under either side reads that side's connection.
    for info in (ci, si):
        tcp = hosts.call("TCP.SessionInfo.Create", Str(info)).value
        _, counters = hosts.call("TCP.SessionInfo.GetCumulativeSnapshot", Str(tcp)).values
        tcp_map = dict(zip(counters.values[0].values, counters.values[1].values))
        assert 390 in tcp_map and 400 in tcp_map, info
        assert tcp_map[392] >= 1 and tcp_map[402] >= 1, info
    e = error_of(hosts.c, "TCP.SessionInfo.Create", [Str(h)])
    assert (e.type_name, e.message) == ("TechnicalError", "std::bad_cast")

    # Histories: everything closed so far, then the open windows again, behind any that closed
    # between the two readings.
    def histories():
        reply = hosts.call("HTTP.SessionInfo.GetCombinedSnapshotHistory", Str(ci))
        return [[dict(zip(*(part.values for part in m.values))) for m in kind.values] for kind in reply.values[1:]]

    history = histories()
    assert len(history[1]) >= 1
    for earlier, again in zip(history, histories()):
        assert_history_continues(earlier[-1], again, start=120, length=110, read=130)
    for name, value in (("SetIntervalDuration", 0), ("SetIntervalBufferLength", 0)):
        e = error_of(hosts.c, "HTTP.SessionInfo." + name, [Str(ci), I64(value)])
        assert (e.type_name, e.message) == ("InvalidConfig", "0")
    e = error_of(hosts.c, "HTTP.SessionInfo.SetIntervalBufferLength", [Str(ci), I64(-1)])
    assert (e.type_name, e.message) == ("TechnicalError", "circular_buffer")
    hosts.call("HTTP.SessionInfo.SetIntervalBufferLength", Str(ci), I64(2))
    assert hosts.call("HTTP.SessionInfo.GetBufferLength", Str(ci)).value == 2

    e = error_of(hosts.c, "HTTP.Client.StartRequest", [Str(h)])
    assert e.type_name == "HTTPRestartNotAllowed"
    e = error_of(hosts.c, "HTTP.SessionInfo.CreateServerInfoForClient", [Str(s), Str("x")])
    assert (e.type_name, e.message) == ("SessionUnavailable", "x")
    e = error_of(hosts.c, "HTTP.SessionInfo.CreateClientInfo", [Str(s)])
    assert e.message == "std::bad_cast"
    hosts.call("HTTP.SessionInfo.Destroy", Str(si))
    assert hosts.call("HTTP.Server.GetClientIdentifiers", Str(s)).texts == []


def test_client_and_server_defaults_and_refusals(hosts):
    h = hosts.call("HTTP.Client.Create", Str(hosts.b)).value
    s = hosts.call("HTTP.Server.Create", Str(hosts.a)).value
    for name, value in (("GetReceiveWindowScale", 8), ("GetSlowStartThreshold", 16776960),
                        ("GetCongestionAvoidanceAlgorithm", "sack-with-cubic"), ("GetMaximumSegmentSize", 65535),
                        ("GetReceiveWindow", 65535), ("IsWindowScaleEnabled", 1), ("GetMethod", "GET"),
                        ("GetHistoryIntervalDuration", 1000000000), ("GetHistoryBufferLength", 6),
                        ("GetTcpHistoryIntervalDuration", 1000000000), ("GetTcpHistoryBufferLength", 6),
                        ("GetRequestStatus", 100), ("IsFinished", 0), ("HasSession", 0), ("GetCapture", ""),
                        ("GetRequestURI", ""), ("GetRemotePort", 0)):
        assert hosts.call("HTTP.Client." + name, Str(h)).value == value, name
    assert hosts.call("HTTP.Client.GetServerClientId", Str(h)).value == "%s/%s" % (
        hosts.call("HTTP.Client.GetServerId", Str(h)).value, hosts.call("HTTP.Client.GetClientId", Str(h)).value)
    assert hosts.call("HTTP.Client.GetClientId", Str(h)).value.startswith("KQhttpC")
    assert hosts.call("HTTP.Client.RethrowException", Str(h)) == EMPTY
    assert hosts.call("HTTP.Server.GetStatus", Str(s)).value == 110
    assert 1024 <= hosts.call("HTTP.Server.GetPort", Str(s)).value <= 65535
    assert hosts.call("HTTP.Server.GetClientIdentifiers", Str(s)).texts == []

    reply = hosts.call("HTTP.Client.SetRequestURI", Str(h), Str("http://198.18.1.2:8080/index.html"))
    keys, texts = reply.values
    assert (keys.values, texts.texts) == ([10, 20, 30], ["198.18.1.2", "8080", "/index.html"])
    assert hosts.call("HTTP.Client.GetRequestURI", Str(h)).value == "http://198.18.1.2:8080/index.html"

    refusals = [
        ("HTTP.Client.SetRequestURI", [Str(h), Str("")], "InvalidConfig", ""),
        ("HTTP.Client.SetRequestURI", [Str(h), Str("http://198.18.1.2")], "InvalidConfig", ""),
        ("HTTP.Client.SetReceiveWindow", [Str("nope"), I32(0)], "InvalidConfig", "0"),
        ("HTTP.Client.SetSlowStartThreshold", [Str("nope"), I32(0)], "TechnicalError",
         "Remote object not found: nope"),
        ("HTTP.Client.SetSlowStartThreshold", [Str(h), I32(0)], "InvalidConfig", "0"),
        ("HTTP.Client.SetRemotePort", [Str("nope"), I32(0)], "InvalidConfig", "0"),
        ("HTTP.Client.SetCongestionAvoidanceAlgorithm", [Str(h), Str("reno")], "InvalidCongestionAvoider", "reno"),
        ("HTTP.Client.SetRequestSize", [Str(h), I64(499)], "InvalidRequestSize", "500"),
        ("HTTP.Client.SetRateLimit", [Str(h), I64(-1)], "InvalidConfig", "-1"),
        ("HTTP.Client.SetMethod", [Str(h), Str("get")], "InvalidConfig", "get"),
        ("HTTP.Client.SetReceiveWindowScale", [Str(h), I32(15)], "InvalidWindowScaleFactor", "15"),
        ("HTTP.Client.SetHistoryIntervalDuration", [Str(h), I64(0)], "InvalidConfig", "0"),
        ("HTTP.Client.SetHistoryIntervalBufferLength", [Str(h), I64(0)], "InvalidConfig", "0"),
        ("HTTP.Client.SetTcpHistoryIntervalDuration", [Str(h), I64(-5)], "InvalidConfig", "-5"),
        ("HTTP.Client.SetTcpHistoryIntervalBufferLength", [Str(h), I64(0)], "InvalidConfig", "0"),
        ("HTTP.Client.Create", [Str(s)], "TechnicalError", "std::bad_cast"),
        ("HTTP.Server.SetPort", [Str("nope"), I32(0)], "InvalidConfig", "0"),
        ("HTTP.Server.SetPort", [Str(s), I32(65536)], "InvalidConfig", "65536"),
        ("HTTP.Server.SetReceiveWindowScale", [Str(s), I32(-1)], "InvalidWindowScaleFactor", "-1"),
        ("HTTP.Server.SetCongestionAvoidanceAlgorithm", [Str(s), Str("reno")], "InvalidCongestionAvoider", "reno"),
        ("HTTP.Server.SetHistoryIntervalDuration", [Str(s), I64(0)], "InvalidConfig", "0"),
        ("HTTP.Server.SetHistoryIntervalBufferLength", [Str(s), I64(0)], "InvalidConfig", "0"),
        ("HTTP.Server.SetTcpHistoryIntervalBufferLength", [Str(s), I64(-1)], "InvalidConfig", "-1"),
    ]
    for name, args, kind, message in refusals:
        e = error_of(hosts.c, name, args)
        assert (e.type_name, e.message) == (kind, message), name
    hosts.call("HTTP.Client.SetCongestionAvoidanceAlgorithm", Str(h), Str("NEWRENO"))
    assert hosts.call("HTTP.Client.GetCongestionAvoidanceAlgorithm", Str(h)).value == "newreno"

    hosts.call("HTTP.Server.SetPort", Str(s), I32(8090))
    hosts.call("HTTP.Server.Start", Str(s))
    e = error_of(hosts.c, "HTTP.Server.SetPort", [Str(s), I32(8091)])
    assert (e.type_name, e.message) == ("NotAllowed", "setPort after start")
    e = error_of(hosts.c, "HTTP.Server.Start", [Str(s)])
    assert e.type_name == "PortNumberAlreadyUsed"
    assert hosts.call("HTTP.Server.GetStatus", Str(s)).value == 100
    hosts.call("HTTP.Server.Stop", Str(s))
    assert hosts.call("HTTP.Server.GetStatus", Str(s)).value == 110
    hosts.call("HTTP.Server.Destroy", Str(s))
    e = error_of(hosts.c, "HTTP.Server.GetStatus", [Str(s)])
    assert e.message == "Remote object not found: " + s


def test_stops_resets_and_schedules(hosts):
    s = hosts.server()
    # A stop while the request runs: the abort is reported first, so the request ends in Error.
    h = hosts.client(duration=30000000000, rate=100000)
    hosts.call("HTTP.Client.StartRequest", Str(h))
    hosts.await_status(h, 130)
    time.sleep(0.5)
    hosts.call("HTTP.Client.StopRequest", Str(h))
    assert hosts.status(h) == 160
    e = error_of(hosts.c, "HTTP.Client.RethrowException", [Str(h)])
    assert e.type_name == "TCPConnectionAborted"

    # A peer reset.
    peer = hosts.peer_listen(8083, "reset")
    r = hosts.client(KERNEL_IP, 8083, size=100000)
    hosts.call("HTTP.Client.StartRequest", Str(r))
    peer_request(peer)
    hosts.await_status(r, 160)
    e = error_of(hosts.c, "HTTP.Client.RethrowException", [Str(r)])
    assert e.type_name == "TCPConnectionResetByPeer"

    # Destroying a client-side info mid-transfer resets the connection: the server side sees it.
    m = hosts.client(duration=30000000000, rate=100000)
    hosts.call("HTTP.Client.StartRequest", Str(m))
    hosts.await_status(m, 130)
    key = hosts.call("HTTP.Client.GetServerClientId", Str(m)).value
    deadline = time.monotonic() + 10
    while key not in hosts.call("HTTP.Server.GetClientIdentifiers", Str(s)).texts:
        assert time.monotonic() < deadline
        time.sleep(0.05)
    si = hosts.call("HTTP.SessionInfo.CreateServerInfoForClient", Str(s), Str(key)).value
    assert hosts.call("HTTP.SessionInfo.GetRequestStatus", Str(si)).value == 130
    ci = hosts.call("HTTP.SessionInfo.CreateClientInfo", Str(m)).value
    hosts.call("HTTP.SessionInfo.Destroy", Str(ci))
    deadline = time.monotonic() + 10
    while hosts.call("HTTP.SessionInfo.GetRequestStatus", Str(si)).value != 160:
        assert time.monotonic() < deadline
        time.sleep(0.05)

    # The page-request schedule connects when the schedule commands start it.
    p = hosts.client(size=100000)
    schedule = hosts.call("HTTP.Client.CreatePageRequestSchedule", Str(p)).value
    assert hosts.call("HTTP.Client.CreatePageRequestSchedule", Str(p)).value == schedule
    hosts.call("Schedule.SetInitialTimeToWait", Str(schedule), I64(1000000000))
    hosts.call("Schedule.Prepare", Str(schedule))
    assert hosts.status(p) == 110
    started = time.monotonic()
    hosts.call("Schedule.Start", Str(schedule))
    seen = hosts.await_status(p, 140)
    assert time.monotonic() - started >= 1.0 and seen[0] == 110


def test_uri_request_to_nginx_is_captured(hosts, tmp_path):
    root = tmp_path / "www"
    root.mkdir()
    (root / "index.html").write_text("<html>flowvane</html>\n")
    with hosts.nginx(tmp_path, root):
        h = hosts.call("HTTP.Client.Create", Str(hosts.b)).value
        hosts.call("HTTP.Client.SetRequestURI", Str(h), Str("http://%s:8088/index.html" % KERNEL_IP))
        hosts.call("HTTP.Client.SetCaptureEnabled", Str(h), I32(1))
        hosts.call("HTTP.Client.StartRequest", Str(h))
        hosts.await_status(h, 140)
        capture = hosts.call("HTTP.Client.GetCapture", Str(h)).values[0]
        assert capture.startswith(b"HTTP/1.1 200 OK") and capture.endswith(b"<html>flowvane</html>\n")
        hosts.call("HTTP.Client.ClearCapture", Str(h))
        assert hosts.call("HTTP.Client.GetCapture", Str(h)).values == [b""]


def test_every_http_command_survives_bad_arguments(hosts):
    """Wrong kinds, missing arguments and unknown identifiers get error replies, never a crash."""
    from calverin_rpc import F64, List, RpcError
    client = hosts.call("HTTP.Client.Create", Str(hosts.b)).value
    server = hosts.call("HTTP.Server.Create", Str(hosts.a)).value
    multi_client = hosts.call("HTTP.MultiClient.Create", Str(hosts.b)).value
    multi_server = hosts.call("HTTP.MultiServer.Create", Str(hosts.a)).value
    own = {"HTTP.Client": client, "HTTP.Server": server, "HTTP.MultiClient": multi_client,
           "HTTP.MultiServer": multi_server}
    commands = [n for n in hosts.call("RPC.Server.GetCommands").texts if n.startswith("HTTP.")]
    assert len(commands) == 55 + 29 + 17 + 46 + 26
    for name in commands:
        family = name.rsplit(".", 1)[0].split("/")[0]
        forms = [[], [I32(7)], [F64(1.5)], [List()], [Str("nope"), I32(0), I64(0), Str("")],
                 [Str("nope"), Str("x"), I32(-1)]]
        if family in own and not name.endswith(".Destroy"):
            forms += [[Str(own[family])], [Str(own[family]), F64(2.0)], [Str(own[family]), Str("\r\n\x00")]]
        for args in forms:
            try:
                hosts.c.call(name, args)
            except RpcError:
                pass
    assert hosts.call("HTTP.Client.GetRequestStatus", Str(client)).value in (100, 110, 120, 130, 140, 150, 160)
    assert hosts.call("RPC.Server.GetCommands").texts
