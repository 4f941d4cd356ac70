"""The RTP and RTCP command families over RPC between two emulated hosts on DPDK af_packet
ports whose kernel ends are joined by a bridge in the kernel's namespace: tshark's RTP and
RTCP dissectors read what the bridge carried, a model of the media security
(tests/tools/rtp_security_oracle.py) checks every MMH tag and RTCP HMAC, and scapy sends the
hosts malformed and short protected packets."""

import hashlib
import hmac
import os
import subprocess
import sys
import time

import pytest

from conftest import REPO
from kernel_peer import PeerCapture, host_netns, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import F64, I32, I64, List, Str
from port_server import Server, error_of
from extreme_values import INT64_MAX, INT64_MIN, setters, sweep

sys.path.insert(0, os.path.join(REPO, "tests", "tools"))
import rtp_security_oracle as oracle  # noqa: E402

ORACLE = os.path.join(REPO, "tests", "tools", "rtp_security_oracle.py")
A_IP, B_IP, BRIDGE_IP = "198.18.0.10", "198.18.0.11", "198.18.0.1"
EMPTY = I32()
DECODE = ["-d", "udp.port==5004,rtp", "-d", "udp.port==5005,rtcp"]
SECRET = "0123456789abcdef"


@pytest.fixture
def kernel_peer(host_netns, kernel_peer_factory):
    """Two links whose kernel ends are ports of one bridge (198.18.0.1/24)."""
    peer = kernel_peer_factory(host_netns, count=2)
    peer.run(["ip", "link", "add", "br0", "type", "bridge"])
    for link in peer.links:
        peer.run(["ip", "addr", "flush", "dev", link.peer])
        peer.run(["ip", "link", "set", link.peer, "master", "br0"])
    peer.run(["ip", "addr", "add", BRIDGE_IP + "/24", "dev", "br0"])
    peer.run(["ip", "link", "set", "br0", "up"])
    return peer


class Pair:
    """flowvane with host A (first link) and host B (second link)."""

    def __init__(self, server):
        self.server = server
        self.c = server.client
        self.a = self.host("a", "02:00:00:00:25:0a", A_IP, server.peer.links[0])
        self.b = self.host("b", "02:00:00:00:25:0b", B_IP, server.peer.links[1])

    def host(self, name, mac, address, link):
        port = self.server.port(name, mac, link)
        ipv4 = self.c.call("IPv4.AddIPv4Protocol", [Str(port)]).value
        self.c.call("IPv4.SetIP", [Str(ipv4), Str(address)])
        self.c.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
        return port

    def rtp(self, port, local=None, remote=None, remote_port=5004, ssrc=None):
        rtp = self.c.call("RTP.Create", [Str(port)]).value
        if local:
            self.c.call("RTP.SetLocalPort", [Str(rtp), I32(local)])
        if remote:
            self.c.call("RTP.SetRemoteAddress", [Str(rtp), Str(remote)])
            self.c.call("RTP.SetRemotePort", [Str(rtp), I32(remote_port)])
        if ssrc is not None:
            self.c.call("RTP.SetLocalSSRC", [Str(rtp), I64(ssrc)])
        return rtp

    def secure(self, rtp, direction, secret=SECRET, auth=2, enc=1):
        self.c.call("RTP.Set%sSecret" % direction, [Str(rtp), Str(secret)])
        self.c.call("RTP.Set%sAuthenticationProtocol" % direction, [Str(rtp), I32(auth)])
        self.c.call("RTP.Set%sEncryptionProtocol" % direction, [Str(rtp), I32(enc)])

    def send(self, rtp, count, size=160, increment=160):
        block = List(I32(size), I32(0), I32(increment), I32(0), I32(count), Str(b"v" * size))
        return self.c.call("RTP.SetOutboundPayloadBlock", [Str(rtp), List(block)])

    def outbound(self, rtp):
        ids, values = self.c.call("RTP.GetOutboundResult", [Str(rtp)]).values
        return list(zip(ids.values, values.values))

    def inbound(self, rtp):
        """{ssrc: {id: value}}"""
        out = {}
        for source in self.c.call("RTP.GetInboundResults", [Str(rtp)]).values:
            ids, values = source.values
            entry = dict(zip(ids.values, values.values))
            out[entry[0]] = entry
        return out

    def await_true(self, check, timeout=15):
        deadline = time.monotonic() + timeout
        while not check():
            assert time.monotonic() < deadline, "timed out"
            time.sleep(0.05)


@pytest.fixture
def pair(run_dpdk_flowvane, host_netns):
    return Pair(Server(run_dpdk_flowvane("--stdout"), host_netns))


def bridge_capture(pair, tmp_path, name, expression="udp"):
    return PeerCapture(pair.server.peer, "br0", tmp_path / ("%s.pcap" % name), expression, settle=0.5)


def tshark(capture, display, *fields, extra=()):
    args = ["/usr/bin/tshark", "-r", capture.path] + DECODE + list(extra) + ["-Y", display, "-T", "fields"]
    for f in fields:
        args += ["-e", f]
    out = subprocess.run(args, capture_output=True, check=True).stdout.decode()
    return [line.split("\t") for line in out.splitlines() if line]


def test_loss_emulation_counts_and_tshark(pair, tmp_path):
    c = pair.c
    b = pair.rtp(pair.b, local=5004)
    assert c.call("RTP.StartInbound", [Str(b)]) == EMPTY
    a = pair.rtp(pair.a, local=5004, remote=B_IP, ssrc=6)
    c.call("RTP.SetOutboundLossFraction", [Str(a), F64(10.0)])
    capture = bridge_capture(pair, tmp_path, "loss")
    pair.send(a, 50)
    pair.await_true(lambda: dict(pair.outbound(a))[120] == 50)
    pair.await_true(lambda: pair.inbound(b).get(6, {}).get(6) == 44)
    capture.stop()
    assert pair.outbound(a) == [(110, 0), (100, 0), (130, 8000), (120, 50), (140, 5)]
    assert pair.inbound(b)[6][7] == 7040
    rows = tshark(capture, "rtp", "rtp.version", "rtp.seq", "rtp.timestamp", "rtp.ssrc")
    assert len(rows) == 45
    assert all(r[0] == "2" and int(r[3], 16) == 6 for r in rows), rows[:3]
    seqs = [int(r[1]) for r in rows]
    # Each withheld packet leaves its gap; timestamps step by the increment per packet made.
    assert seqs == [s for s in range(50) if (s + 1) % 10 != 0]
    assert all(int(r[2]) == 160 * int(r[1]) for r in rows)
    assert tshark(capture, "_ws.malformed || _ws.expert.severity == error", "frame.number") == []

    # 2.9 acts as 2: every 50th; 0.5 and 0 change nothing; 150 ends the loss.
    c.call("RTP.SetOutboundLossFraction", [Str(a), F64(2.9)])
    c.call("RTP.SetOutboundLossFraction", [Str(a), F64(0.5)])
    c.call("RTP.SetOutboundLossFraction", [Str(a), F64(0.0)])
    c.call("RTP.StopInbound", [Str(a)])
    c.call("RTP.SetOutboundInterPacketGap", [Str(a), I64(0)])
    pair.send(a, 100, size=20)
    pair.await_true(lambda: dict(pair.outbound(a))[120] == 150)
    assert dict(pair.outbound(a))[140] == 7  # packets 100 and 150
    c.call("RTP.SetOutboundLossFraction", [Str(a), F64(150.0)])
    c.call("RTP.StopInbound", [Str(a)])
    pair.send(a, 100, size=20)
    pair.await_true(lambda: dict(pair.outbound(a))[120] == 250)
    assert dict(pair.outbound(a))[140] == 7


def test_refusals(pair):
    c = pair.c
    a = pair.rtp(pair.a)
    for name, args, message in [
        ("RTP.StartOutbound", [Str(a)], "Invalid remote port: 0"),
        ("RTP.SetOutboundPayloadBlock", [Str(a), List(List(I32(1), I32(0), I32(0), I32(0), I32(1)))],
         "vector::_M_range_check: __n (which is 5) >= this->size() (which is 5)"),
        ("RTP.SetOutboundPayloadBlock", [Str(a), List(List(I32(1), I32(0), I32(0), I32(0), I32(1), Str(b"")))],
         "Payload should not empty."),
        ("RTP.SetInboundPayloadBufferSize", [Str(a), I32(1000001)], "InvalidPayloadBufferSize"),
        ("RTP.SetInboundPayloadBufferSize", [Str(a), I32(-1)], "InvalidPayloadBufferSize"),
    ]:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", message), name
    c.call("RTP.SetRemotePort", [Str(a), I32(5004)])
    assert error_of(c, "RTP.StartOutbound", [Str(a)]).message == "Invalid remote ip: 0.0.0.0"
    c.call("RTP.SetLocalPort", [Str(a), I32(65536)])
    assert error_of(c, "RTP.StartOutbound", [Str(a)]).message == "Invalid local port: 0"

    rtcp = c.call("RTCP.Create", [Str(pair.a)]).value
    assert error_of(c, "RTCP.StartInbound", [Str(rtcp)]).message == "RTCPSession requires a RTP session to be set."
    c.call("RTCP.WatchRTPSession", [Str(rtcp), Str(a)])
    c.call("RTCP.SetLocalPort", [Str(rtcp), I32(5005)])
    c.call("RTCP.SetRemotePort", [Str(rtcp), I32(5005)])
    assert error_of(c, "RTCP.StartOutbound", [Str(rtcp)]).message == "Invalid remote ip: 0.0.0.0"
    for name, args, message in [
        ("RTCP.SetOutboundEncryptionProtocol", [Str(rtcp), I32(2)], "Invlaid RTCP Encryption Protocol: 2"),
        ("RTCP.SetInboundAuthenticationProtocol", [Str(rtcp), I32(-1)], "Invlaid RTCP Authentication Protocol: -1"),
        ("RTCP.SetTimestampUnit", [Str(rtcp), I32(0)], "TimestampUnit is not yet implemented."),
    ]:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", message), name
    e = error_of(c, "RTCP.SetPacketizationPeriod", [Str(rtcp), I32(999)])
    assert (e.type_name, e.message) == ("InvalidConfig", "999")
    assert c.call("RTCP.GetOutboundResult", [Str(rtcp)]).to_python() == [[0]]
    assert c.call("RTCP.GetInboundCaptureId", [Str(rtcp)]).value == 0
    names = [n for n in c.call("RPC.Server.GetCommands").texts if n.split(".")[0] in ("RTP", "RTCP")]
    assert len([n for n in names if n.startswith("RTP.")]) == 29
    assert len([n for n in names if n.startswith("RTCP.")]) == 45


def packets_on(capture, port=5004):
    """The UDP payloads to `port`, as bytes."""
    rows = tshark(capture, "udp.dstport == %d" % port, "udp.payload", extra=["--disable-protocol", "rtp"])
    return [bytes.fromhex(r[0].replace(":", "")) for r in rows]


def test_secured_flow_verified_by_the_model(pair, tmp_path):
    c = pair.c
    b = pair.rtp(pair.b, local=5004)
    pair.secure(b, "Inbound")
    c.call("RTP.StartInbound", [Str(b)])
    a = pair.rtp(pair.a, local=5004, remote=B_IP, ssrc=9)
    pair.secure(a, "Outbound")
    capture = bridge_capture(pair, tmp_path, "secured")
    pair.send(a, 20)
    pair.await_true(lambda: pair.inbound(b).get(9, {}).get(6) == 19)
    capture.stop()
    assert pair.inbound(b)[9][7] == 19 * 160
    packets = packets_on(capture)
    assert len(packets) == 20 and all(len(p) == 12 + 160 + 4 for p in packets)
    # The model, run where the packets were seen, accepts every tag.
    check = pair.server.peer.run(["/usr/bin/python3", ORACLE, "verify", SECRET, "", "2"],
                                 input="\n".join(p.hex() for p in packets).encode())
    assert check.stdout.decode().split() == ["ok"] * 20
    keys = oracle.RTPKeys(SECRET.encode(), b"")
    first = packets[0]
    iv = keys.iv(first[:12])
    assert oracle.aes_cbc_cfb(keys.enc, iv, first[12:-4], decrypt=True) == b"v" * 160

    c.call("RTP.SetOutboundForceWrongMac", [Str(a), I32(1)])
    c.call("RTP.StopInbound", [Str(a)])
    pair.send(a, 10)
    pair.server.program.wait_for_output("RTP: authentication for incoming RTP message failed.")
    pair.await_true(lambda: dict(pair.outbound(a))[120] == 30)
    time.sleep(0.3)
    assert pair.inbound(b)[9][6] == 19
    out = pair.server.program.output()
    assert SECRET not in out


# Runs in the kernel's namespace: crafted RTP and RTCP datagrams to host B.
CRAFT = r"""
import sys, time
from scapy.all import IP, UDP, Raw, conf, send
conf.verb = 0
host = sys.argv[1]
def rtp(first, size, seq=1, tail=b""):
    body = bytes([first, 0, seq >> 8, seq & 255]) + bytes(8)
    return (body + bytes(max(0, size - 12 - len(tail))) + tail)[:size] if size >= 12 else bytes([first]) * size
made = [
    (5004, rtp(0x40, 20)),                         # version 1
    (5004, rtp(0xA0, 20, tail=bytes([200]))),      # padding count beyond the packet
] + [(5006, rtp(0x80, n, seq=n)) for n in range(8, 28)] + [
    (5007, bytes(15)),                             # authenticated RTCP of 15 octets
]
for port, payload in made:
    send(IP(dst=host) / UDP(sport=40000, dport=port) / Raw(payload))
    time.sleep(0.02)
"""


def test_crafted_input_is_refused_within_bounds(pair):
    c = pair.c
    plain = pair.rtp(pair.b, local=5004)
    c.call("RTP.StartInbound", [Str(plain)])
    secured = pair.rtp(pair.b, local=5006)
    pair.secure(secured, "Inbound")
    c.call("RTP.StartInbound", [Str(secured)])
    rtcp = c.call("RTCP.Create", [Str(pair.b)]).value
    c.call("RTCP.WatchRTPSession", [Str(rtcp), Str(secured)])
    c.call("RTCP.SetInboundSecret", [Str(rtcp), Str("rtcp secret")])
    c.call("RTCP.SetInboundAuthenticationProtocol", [Str(rtcp), I32(1)])
    c.call("RTCP.SetLocalPort", [Str(rtcp), I32(5007)])
    craft = pair.server.peer.run(["/usr/bin/python3", "-c", CRAFT, B_IP], check=False, timeout=120)
    assert craft.returncode == 0, craft.stderr.decode()
    program = pair.server.program
    program.wait_for_output("RTCPDecoder: authentication not possible because size of RTCP packet is < 16. size=15")
    out = program.output()
    assert "RTPDecoder validation error: Invalid version. version=1 size=20" in out
    assert "RTP: validation failed!" in out
    assert "RTPDecoder validation error: Invalid size. getHeaderLength=12" in out
    # 12 to 15 octets cannot hold header and tag; 16 and more fail their tags; nothing counts.
    assert out.count("RTP: protected packet too short for its header and tag.") == 4
    assert out.count("RTP: authentication for incoming RTP message failed.") == 12
    assert pair.inbound(secured) == {}
    assert pair.inbound(plain) == {}
    assert program.process.poll() is None


def start_rtcp(pair, rtcp_ssrc):
    """RTP both ways on 5004 (SSRC 0xA from A, 0xB from B) and RTCP on 5005, started together."""
    c = pair.c
    rtp_a = pair.rtp(pair.a, local=5004, remote=B_IP, ssrc=0xA)
    rtp_b = pair.rtp(pair.b, local=5004, remote=A_IP, ssrc=0xB)
    rtcps = []
    for port, rtp, remote, ssrc in ((pair.a, rtp_a, B_IP, rtcp_ssrc[0]), (pair.b, rtp_b, A_IP, rtcp_ssrc[1])):
        c.call("RTP.SetOutboundInterPacketGap", [Str(rtp), I64(20)])
        rtcp = c.call("RTCP.Create", [Str(port)]).value
        c.call("RTCP.WatchRTPSession", [Str(rtcp), Str(rtp)])
        c.call("RTCP.SetLocalSSRC", [Str(rtcp), I64(ssrc)])
        c.call("RTCP.SetRemoteIP", [Str(rtcp), Str(remote)])
        c.call("RTCP.SetRemotePort", [Str(rtcp), I32(5005)])
        c.call("RTCP.SetLocalPort", [Str(rtcp), I32(5005)])
        rtcps.append(rtcp)
    return (rtp_a, rtp_b), rtcps


def go(pair, rtps, rtcps):
    for rtp in rtps:
        pair.send(rtp, 5000)
    for rtcp in rtcps:
        pair.c.call("RTCP.StartOutbound", [Str(rtcp)])
    return time.time()


def test_rtcp_reports_timing_and_content(pair, tmp_path):
    c = pair.c
    rtps, (rtcp_a, rtcp_b) = start_rtcp(pair, (0xA, 0xB))
    c.call("RTCP.SetSDESCName", [Str(rtcp_a), Str("a@flowvane")])
    capture = bridge_capture(pair, tmp_path, "rtcp", "udp port 5005")
    started = go(pair, rtps, [rtcp_a, rtcp_b])
    time.sleep(7.0)
    c.call("RTCP.SetEnableRtcpXr", [Str(rtcp_a), I32(1)])
    time.sleep(9.0)
    capture.stop()
    rows = tshark(capture, "rtcp && ip.src == %s" % A_IP, "frame.time_epoch", "rtcp.pt", "rtcp.sdes.text")
    assert len(rows) >= 3, rows
    times = [float(r[0]) for r in rows]
    assert 2.3 <= times[0] - started <= 3.0, times[0] - started
    assert 1.25 - 0.1 <= times[1] - times[0] <= 3.75 + 0.1
    for gap in [t1 - t0 for t0, t1 in zip(times[1:], times[2:])]:
        assert 2.5 - 0.1 <= gap <= 7.5 + 0.1, times
    for r in rows:
        types = r[1].split(",")
        assert types[:2] == ["200", "202"], r
        assert r[2].split(",")[:2] == ["a@flowvane", "Flowvane"], r
    assert any(r[1].split(",") == ["200", "202", "207"] for r in rows)
    xr = tshark(capture, "rtcp.xr.bt && ip.src == %s" % A_IP, "rtcp.xr.bt")
    assert xr and all(r[0] == "7" for r in xr)
    assert tshark(capture, "_ws.malformed", "frame.number") == []
    results = c.call("RTCP.GetInboundResults", [Str(rtcp_b)]).to_python()
    assert len(results) == 1
    assert results[0][0] == [0xA] and results[0][9] == ["a@flowvane"]
    sent = c.call("RTCP.GetOutboundResult", [Str(rtcp_a)]).to_python()[0][0]
    assert sent >= len(rows)


def test_rtcp_protection_on_the_wire(pair, tmp_path):
    c = pair.c
    rtps, (rtcp_a, rtcp_b) = start_rtcp(pair, (0xA, 0xB))
    secret = "rtcp secret"
    for rtcp, direction in ((rtcp_a, "Outbound"), (rtcp_b, "Inbound")):
        c.call("RTCP.Set%sSecret" % direction, [Str(rtcp), Str(secret)])
        c.call("RTCP.Set%sAuthenticationProtocol" % direction, [Str(rtcp), I32(1)])
        c.call("RTCP.Set%sEncryptionProtocol" % direction, [Str(rtcp), I32(1)])
    capture = bridge_capture(pair, tmp_path, "rtcp-sealed", "udp port 5005 and src %s" % A_IP)
    go(pair, rtps, [rtcp_a, rtcp_b])
    pair.await_true(lambda: len(c.call("RTCP.GetInboundResults", [Str(rtcp_b)]).values) == 1, timeout=10)
    pair.await_true(lambda: c.call("RTCP.GetInboundResults", [Str(rtcp_b)]).to_python()[0][1] == [2], timeout=10)
    c.call("RTCP.SetWrongRtcpMacBytes", [Str(rtcp_a), I32(1)])
    pair.server.program.wait_for_output("RTCP: authentication for incoming message failed", timeout=10)
    capture.stop()
    assert c.call("RTCP.GetInboundResults", [Str(rtcp_b)]).to_python()[0][1] == [2]
    auth_key, enc_key = oracle.rtcp_keys(secret.encode(), b"", 20, 16)
    payloads = packets_on(capture, 5005)
    assert len(payloads) >= 3
    for index, p in enumerate(payloads):
        assert int.from_bytes(p[:4], "big") == index
        tag = hmac.new(auth_key, p[:-12], hashlib.sha1).digest()[:12]
        if index < 2:
            assert p[-12:] == tag
        clear = oracle.aes_cbc_cfb(enc_key, p[4:20], p[20:-12], decrypt=True)
        assert clear[0] == 0x81 and clear[1] == 200  # an SR with one block about B
        assert len(p) == 4 + 16 + len(clear) + 12
    assert secret not in pair.server.program.output()


def test_setters_answer_extreme_numbers_and_the_server_stays_up(pair):
    """Every RTP and RTCP setter with 64- and 32-bit extremes, -1, 0, NaN and infinities: each
    call is answered once (a reply or an error) and the sanitizer build stays up; a gap whose
    nanoseconds would overflow is refused as InvalidConfig."""
    c = pair.c
    rtp = pair.rtp(pair.a, local=5004, remote=B_IP)
    rtcp = c.call("RTCP.Create", [Str(pair.a)]).value
    alive = pair.server.program.running
    for family, object_id in (("RTP.", rtp), ("RTCP.", rtcp)):
        commands = setters(c, family)
        assert commands, family
        sweep(c, object_id, commands, alive)
    for gap in (INT64_MAX, INT64_MIN, 9223372036855):
        assert error_of(c, "RTP.SetOutboundInterPacketGap", [Str(rtp), I64(gap)]).type_names[-1] == "InvalidConfig"
    assert c.call("RTP.SetOutboundInterPacketGap", [Str(rtp), I64(9223372036854)]) == EMPTY
    assert c.call("Server.GetVersion").value
