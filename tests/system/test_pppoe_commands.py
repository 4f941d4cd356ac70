"""The "PPPoE.Client" and "PPP" families on a DPDK af_packet port against a scripted access
concentrator (pppoe_peer.py) and pppoe-server in the kernel peer's namespace, with tcpdump
on the kernel's end for tshark: the command set and its first answers, discovery as the
wire shows it, LCP, PAP and CHAP, IPCP and IPv6CP with traffic over the link, termination
from either side, forged frames, and the one reply of a Start whose port goes."""

import hashlib
import re
import socket
import struct
import time

import pytest

from calverin_rpc import I32, RpcError, Str
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from port_server import Capture, assert_stopped_when_ports_go, error_of, server  # noqa: F401 (fixture)
from pppoe_peer import (AC_INTERFACE_ID, AC_IPV4, CHAP, CLIENT_IPV4, COOKIE, DISCOVERY, IPCP, IPV4, IPV6, IPV6CP,
                        LCP, PADI, PADR, PADT, PAP, SESSION, SESSION_ID, AccessConcentrator, control)

MAC = "00:11:22:33:44:55"
MAC_BYTES = bytes.fromhex(MAC.replace(":", ""))
EMPTY = I32()


def client_port(server, ip_layer="IPv4", auth=("user", "pw"), secret=None, open_cp=True, service="svc"):
    """A port with its PPPoE client, one IP layer over the link, a PPP object with its
    credentials and the control protocol of the layer opened -> dict of the ids."""
    c = server.client
    port = server.port("ppp", mac=MAC)
    pppoe = c.call("PPPoE.Client.Create", [Str(port)]).value
    ids = {"port": port, "pppoe": pppoe}
    if ip_layer == "IPv4":
        ids["ip"] = c.call("IPv4.AddIPv4Protocol", [Str(port)]).value
    elif ip_layer == "IPv6":
        ids["ip"] = c.call("IPv6.AddIPv6Protocol", [Str(port)]).value
    ppp = c.call("PPP.CreateOnTopOfPPPoE", [Str(pppoe)]).value
    ids["ppp"] = ppp
    if auth:
        c.call("PPP.PAP.SetConfig", [Str(ppp), Str(auth[0]), Str(auth[1])])
    if secret is not None:
        c.call("PPP.CHAP.SetSecret", [Str(ppp), Str(secret)])
    c.call("PPP.IPv4CP.SetLocalIPAddressPeerProvided", [Str(ppp)])
    if open_cp:
        c.call("PPP.IPv6CP.Open" if ip_layer == "IPv6" else "PPP.IPv4CP.Open", [Str(ppp)])
    if service is not None:
        c.call("PPPoE.Client.SetServiceName", [Str(pppoe), Str(service)])
    return ids


def status(server, pppoe):
    return server.client.call("PPPoE.Client.GetStatus", [Str(pppoe)]).value


def start_error(server, pppoe, timeout=40):
    server.client.sock.settimeout(timeout)
    return error_of(server.client, "PPPoE.Client.Start", [Str(pppoe)])


@pytest.fixture
def ac(server):
    made = []

    def make(**kw):
        peer = AccessConcentrator(server.peer, server.link.peer, **kw)
        made.append(peer)
        return peer

    yield make
    for peer in made:
        peer.close()


def test_command_set_and_answers_before_a_start(server):
    c = server.client
    names = c.call("RPC.Server.GetCommands").texts
    assert len([n for n in names if n.startswith("PPPoE.Client.")]) == 5
    assert len([n for n in names if n.startswith("PPP.")]) == 13
    ids = client_port(server, service=None)
    pppoe, ppp = ids["pppoe"], ids["ppp"]
    assert status(server, pppoe) == 0
    mark = len(server.program.output())
    e = error_of(c, "PPPoE.Client.Start", [Str(pppoe)])
    assert (e.type_name, e.message) == ("IncompleteConfig", "ServiceName")
    assert "ServiceName" not in server.program.output()[mark:]
    assert c.call("PPPoE.Client.Terminate", [Str(pppoe)]) == EMPTY
    assert server.program.wait_for_output("WARNING PPPoE Terminate: PPPoE session already destroyed.", timeout=5)
    assert status(server, pppoe) == 0
    assert c.call("PPP.IPv4CP.GetLocalIPAddress", [Str(ppp)]) == Str("0.0.0.0")
    assert c.call("PPP.IPv4CP.GetRemoteIPAddress", [Str(ppp)]) == Str("0.0.0.0")
    assert c.call("PPP.IPv6CP.GetLocalInterfaceId", [Str(ppp)]) == Str("0211:22ff:fe33:4455")
    assert c.call("PPP.IPv6CP.GetRemoteInterfaceId", [Str(ppp)]) == Str("0000:0000:0000:0000")
    # Settings and their refusals, old values kept.
    c.call("PPP.IPv4CP.SetLocalIPAddress", [Str(ppp), Str("10.0.0.1")])
    e = error_of(c, "PPP.IPv4CP.SetLocalIPAddress", [Str(ppp), Str("10.0.0.256")])
    assert e.type_name == "BadIPv4Address"
    assert c.call("PPP.IPv4CP.GetLocalIPAddress", [Str(ppp)]) == Str("10.0.0.1")
    for user, password, message in (("u" * 256, "pw", "PAP user name too long"),
                                     ("user", "p" * 256, "PAP password too long")):
        e = error_of(c, "PPP.PAP.SetConfig", [Str(ppp), Str(user), Str(password)])
        assert (e.type_name, e.message) == ("InvalidConfig", message)
    e = error_of(c, "PPP.IPv4CP.Open", [Str(pppoe)])
    assert (e.type_name, e.message) == ("TechnicalError", "std::bad_cast")
    e = error_of(c, "PPP.CreateOnTopOfPPPoE", [Str(ids["port"])])
    assert (e.type_name, e.message) == ("TechnicalError", "std::bad_cast")
    e = error_of(c, "PPP.PAP.SetConfig", [Str(ppp), Str("user")])
    assert e.type_name == "TechnicalError"
    second = c.call("PPP.CreateOnTopOfPPPoE", [Str(pppoe)]).value
    assert c.call("PPP.IPv4CP.GetLocalIPAddress", [Str(second)]) == Str("10.0.0.1")
    # The Terminate before any start left the discovery unused: a start runs (a PADI goes
    # out, status 1); the port's end answers it.
    c.call("PPPoE.Client.SetServiceName", [Str(pppoe), Str("svc")])
    pending = c.send("PPPoE.Client.Start", [Str(pppoe)])
    deadline = time.monotonic() + 5
    while status(server, pppoe) != 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert status(server, pppoe) == 1
    destroy = c.send("Port.Destroy", [Str(ids["port"])])
    replies = {r.message_id: r for r in (c.recv(), c.recv())}
    assert replies[destroy].result() == EMPTY
    with pytest.raises(RpcError) as error:
        replies[pending].result()
    assert error.value.message == "Stopped"


def test_pap_and_ipcp_bring_ipv4_up_over_the_link(server, ac, tmp_path):
    c = server.client
    peer = ac(quirks={"pap_nak"})
    ids = client_port(server)
    capture = Capture(server, tmp_path / "pap.pcap", "pppoed or pppoes")
    c.sock.settimeout(20)
    started = time.monotonic()
    assert c.call("PPPoE.Client.Start", [Str(ids["pppoe"])]) == I32(SESSION_ID)
    assert time.monotonic() - started < 10
    assert status(server, ids["pppoe"]) == 3
    ppp, ip = ids["ppp"], ids["ip"]
    assert c.call("PPP.IPv4CP.GetLocalIPAddress", [Str(ppp)]) == Str(CLIENT_IPV4)
    assert c.call("PPP.IPv4CP.GetRemoteIPAddress", [Str(ppp)]) == Str(AC_IPV4)
    assert c.call("IPv4.GetIP", [Str(ip)]) == Str(CLIENT_IPV4)
    assert c.call("IPv4.GetNetmask", [Str(ip)]) == Str("255.255.255.255")
    assert c.call("IPv4.GetGateway", [Str(ip)]) == Str(AC_IPV4)

    # Discovery: PADI broadcast with one Service-Name and no Host-Uniq, PADR with the cookie.
    padi = peer.received(DISCOVERY, PADI)[0]
    assert padi.dst == b"\xff" * 6 and padi.pppoe[:4] == bytes([0x11, 0x09, 0, 0])
    assert padi.payload == bytes.fromhex("01010003") + b"svc"
    padr = peer.received(DISCOVERY, PADR)[0]
    assert padr.dst == peer.mac and padr.session == 0
    assert padr.payload == bytes.fromhex("01010003") + b"svc" + bytes.fromhex("01040010") + COOKIE
    # LCP: the first request, id 0, MRU 1492 and the magic number.
    first = peer.received(SESSION, protocol=LCP, lcp_code=1)[0]
    assert first.info[:4] == bytes([1, 0, 0, 14]) and first.info[4:8] == bytes.fromhex("010405d4")
    assert first.info[8:10] == bytes([5, 6])
    magic = first.info[10:14]
    ack = peer.received(SESSION, protocol=LCP, lcp_code=2)[0]
    assert ack.info[4:] == struct.pack("!BBH", 1, 4, 1492) + struct.pack("!BBI", 5, 6, peer.magic) + \
        struct.pack("!BBH", 3, 4, PAP)
    # PAP: the Nak'd request, then the next one a second later with the next identifier.
    requests = peer.received(SESSION, protocol=PAP)
    assert len(requests) >= 2
    assert requests[0].info == bytes([1, requests[0].info[1], 0, 12, 4]) + b"user" + bytes([2]) + b"pw"
    assert requests[1].info[1] == (requests[0].info[1] + 1) & 0xFF
    assert 0.8 < requests[1].time - requests[0].time < 1.5
    assert server.program.wait_for_output("WARNING PAP: received NAK in response to authentication request.", 5)
    # IPCP: 0.0.0.0 first, then what the Nak offered.
    ipcp = [f.info for f in peer.received(SESSION, protocol=IPCP, lcp_code=1)]
    assert ipcp[0][4:] == bytes([3, 6, 0, 0, 0, 0])
    assert ipcp[1][4:] == bytes([3, 6]) + socket.inet_aton(CLIENT_IPV4)

    # Echo and a CCP packet.
    mark = peer.mark()
    peer.send_echo_request(0x33)
    reply = peer.wait_for(ethertype=SESSION, protocol=LCP, lcp_code=10, since=mark)[0]
    assert reply.info == bytes([10, 0x33, 0, 8]) + magic
    ccp = control(1, 0x21, bytes.fromhex("1804000a"))
    mark = peer.mark()
    peer.send_ppp(0x80FD, ccp)
    reject = peer.wait_for(ethertype=SESSION, protocol=LCP, lcp_code=8, since=mark)[0]
    assert reject.info == bytes([8, 0x21, 0, 4 + 2 + len(ccp)]) + bytes.fromhex("80fd") + ccp

    # The AC's ping over 0x0021 is answered.
    from scapy.layers.inet import ICMP, IP
    echo = bytes(IP(src=AC_IPV4, dst=CLIENT_IPV4) / ICMP(id=0x77, seq=1) / b"pppoe-ping")
    mark = peer.mark()
    peer.send_ppp(IPV4, echo)
    answer = IP(peer.wait_for(ethertype=SESSION, protocol=IPV4, since=mark)[0].info)
    assert (answer.src, answer.dst, answer[ICMP].type, answer[ICMP].id) == (CLIENT_IPV4, AC_IPV4, 0, 0x77)

    # Terminate: a PADT with the session id and no tags, and no LCP Terminate-Request.
    assert c.call("PPPoE.Client.Terminate", [Str(ids["pppoe"])]) == EMPTY
    padt = peer.wait_for(ethertype=DISCOVERY, code=PADT)[0]
    assert padt.pppoe[:6] == bytes([0x11, 0xA7, 0x12, 0x34, 0, 0])
    assert not peer.received(SESSION, protocol=LCP, lcp_code=5)
    deadline = time.monotonic() + 5
    while status(server, ids["pppoe"]) != 4 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert status(server, ids["pppoe"]) == 4
    e = start_error(server, ids["pppoe"])
    assert (e.type_name, e.message) == ("TechnicalError", "AlreadyStarted")
    capture.stop()
    # tshark reads the same discovery: PADI, PADO, PADR, PADS, then the PADT of session 0x1234.
    rows = capture.fields("pppoed", "eth.src", "pppoe.code", "pppoe.session_id", "pppoed.tags.host_uniq")
    assert [(r[1], r[2]) for r in rows] == [("0x09", "0x0000"), ("0x07", "0x0000"), ("0x19", "0x0000"),
                                            ("0x65", "0x1234"), ("0xa7", "0x1234")]
    assert all(r[3] == "" for r in rows)
    rows = capture.fields("pppoes && eth.src == %s" % MAC, "ppp.protocol")
    assert rows and all(r[0] in ("0xc021", "0xc023", "0x8021", "0x0021") for r in rows)


def test_chap_answers_the_challenge_and_ipv6cp_opens(server, ac):
    c = server.client
    peer = ac(auth="chap", secret="s3cret", silent={"ipcp"})
    ids = client_port(server, ip_layer="IPv6", auth=None, secret="s3cret")
    c.sock.settimeout(20)
    assert c.call("PPPoE.Client.Start", [Str(ids["pppoe"])]) == I32(SESSION_ID)
    response = peer.received(SESSION, protocol=CHAP)[0].info
    assert response[:5] == bytes([2, 7, 0, 21, 16])
    assert response[5:] == hashlib.md5(bytes([7]) + b"s3cret" + peer.challenge[1]).digest()
    assert ("chap", True) in peer.events
    request = peer.received(SESSION, protocol=IPV6CP, lcp_code=1)[0].info
    assert request[4:] == bytes.fromhex("010a021122fffe334455")
    ppp = ids["ppp"]
    assert c.call("PPP.IPv6CP.GetRemoteInterfaceId", [Str(ppp)]) == Str("0200:aaff:fe00:0001")
    link_local = c.call("IPv6.GetLinkLocalIP", [Str(ids["ip"])]).value
    from scapy.layers.inet6 import ICMPv6EchoReply, ICMPv6EchoRequest, IPv6
    echo = bytes(IPv6(src="fe80::200:aaff:fe00:1", dst=link_local, hlim=64) /
                 ICMPv6EchoRequest(id=0x66, seq=2, data=b"v6-ping"))
    peer.send_ppp(IPV6, echo)
    deadline = time.monotonic() + 5
    answer = None
    while time.monotonic() < deadline and answer is None:
        for f in peer.received(SESSION, protocol=IPV6):
            packet = IPv6(f.info)
            if packet.haslayer(ICMPv6EchoReply) and packet[ICMPv6EchoReply].id == 0x66:
                answer = packet
        time.sleep(0.05)
    assert answer is not None and answer.dst == "fe80::200:aaff:fe00:1"


class PPPoEServer:
    """pppoe-server in the kernel's namespace on the link (it daemonises; the pid file ends it)."""

    def __init__(self, peer, iface, folder, services=("svc",), sessions=16):
        self.peer = peer
        self.pidfile = str(folder / "pppoe-server.pid")
        args = ["pppoe-server", "-I", iface, "-N", str(sessions), "-X", self.pidfile, "-C", "fvac"]
        for service in services:
            args += ["-S", service]
        peer.run(args)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and not self._pid():
            time.sleep(0.05)

    def _pid(self):
        try:
            with open(self.pidfile) as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def stop(self):
        pid = self._pid()
        if pid:
            self.peer.run(["kill", str(pid)], check=False)


@pytest.fixture
def pppoe_server(server, tmp_path):
    made = []

    def make(services=("svc",), sessions=16):
        made.append(PPPoEServer(server.peer, server.link.peer, tmp_path, services, sessions))
        return made[-1]

    yield make
    for s in made:
        s.stop()


def discovery_rows(capture):
    names = ("frame.time_epoch", "eth.src", "eth.dst", "pppoe.code", "pppoe.session_id",
             "pppoed.tags.service_name", "pppoed.tags.ac_cookie", "pppoed.tags.host_uniq",
             "pppoed.tags.generic_error")
    rows = capture.fields("pppoed", *names)
    keys = ("time", "src", "dst", "code", "session", "services", "cookie", "uniq", "error")
    return [dict(zip(keys, r)) for r in rows]


@pytest.mark.parametrize("services", [("svc",), ("other", "svc")])
def test_discovery_against_pppoe_server(server, pppoe_server, tmp_path, services):
    c = server.client
    pppoe_server(services)
    ids = client_port(server)
    capture = Capture(server, tmp_path / "server.pcap", "pppoed")
    e = start_error(server, ids["pppoe"], timeout=30)
    replied = time.time()
    assert (e.type_name, e.message) == ("TechnicalError", "LinkEstablishmentTimeout")
    assert status(server, ids["pppoe"]) == 4
    capture.stop()
    rows = discovery_rows(capture)
    codes = [r["code"] for r in rows]
    assert codes[:4] == ["0x09", "0x07", "0x19", "0x65"] and codes[4] == "0xa7", codes
    padi, pado, padr, pads, padt = rows[:5]
    assert padi["dst"] == "ff:ff:ff:ff:ff:ff" and padi["session"] == "0x0000"
    assert padi["services"] == "svc" and padi["uniq"] == ""
    assert pado["services"].split(",") == list(services)
    assert padr["src"] == MAC and padr["dst"] == pado["src"] and padr["session"] == "0x0000"
    assert padr["services"] == "svc" and padr["cookie"] == pado["cookie"] and padr["cookie"]
    assert pads["session"] == "0x0001" and padt["session"] == "0x0001" and padt["src"] == pads["src"]
    assert "Child pppd process terminated" in padt["error"], padt
    # pppoe-server sends the PADT once its pppd has gone, as soon as a busy machine lets pppd
    # start and fail: it falls inside the link's wait, which goes on regardless.
    assert float(pads["time"]) < float(padt["time"]) < replied - 1.0, (replied, rows)
    # The link's ten seconds count from the PADS.
    assert 9.0 < replied - float(pads["time"]) < 12.0, (replied, rows)
    e = start_error(server, ids["pppoe"])
    assert (e.type_name, e.message) == ("TechnicalError", "AlreadyStarted")


def test_without_concentrator_discovery_times_out_once(server, ac):
    c = server.client
    peer = ac(silent={"pado"})
    ids = client_port(server)
    c.sock.settimeout(40)
    started = time.monotonic()
    first = c.send("PPPoE.Client.Start", [Str(ids["pppoe"])])
    second = c.send("PPPoE.Client.Start", [Str(ids["pppoe"])])
    reply = c.recv()
    assert reply.message_id == second
    with pytest.raises(RpcError) as error:
        reply.result()
    assert (error.value.type_name, error.value.message) == ("TechnicalError", "AlreadyStarted")
    reply = c.recv()
    waited = time.monotonic() - started
    assert reply.message_id == first
    with pytest.raises(RpcError) as error:
        reply.result()
    assert (error.value.type_name, error.value.message) == ("PPPoEDiscoveryTimeout", "")
    assert 29 < waited < 33
    padis = peer.received(DISCOVERY, PADI)
    assert len(padis) == 10
    gaps = [b.time - a.time for a, b in zip(padis, padis[1:])]
    assert all(2.7 < g < 3.3 for g in gaps), gaps
    out = server.program.output()
    for i in range(1, 11):
        assert "INFO Sending PPPoE Active Discovery Initiation (%d/10)" % i in out
    assert "WARNING PPPoE Active Discovery Inititation timed out." in out
    assert status(server, ids["pppoe"]) == 1
    # A late offer completes nothing again.
    peer.client = MAC_BYTES
    peer.send_discovery(0x07, 0, bytes.fromhex("01010003") + b"svc")
    time.sleep(0.5)
    assert not peer.received(DISCOVERY, PADR)
    assert status(server, ids["pppoe"]) == 1
    e = start_error(server, ids["pppoe"])
    assert (e.type_name, e.message) == ("TechnicalError", "AlreadyStarted")


def test_silent_lcp_peer_gets_eleven_requests(server, ac):
    c = server.client
    peer = ac(silent={"lcp"})
    ids = client_port(server)
    e = start_error(server, ids["pppoe"], timeout=20)
    replied = time.monotonic()
    assert (e.type_name, e.message) == ("TechnicalError", "LinkEstablishmentTimeout")
    pads = peer.received(DISCOVERY, PADR)[-1].time  # the PADS answers the PADR at once
    assert 9.5 < replied - pads < 11.5
    time.sleep(2.5)  # the eleventh request and the time-out both fall due about 10 s in
    requests = peer.received(SESSION, protocol=LCP, lcp_code=1)
    assert [r.info[1] for r in requests] == list(range(11))
    gaps = [b.time - a.time for a, b in zip(requests, requests[1:])]
    assert all(0.5 < g < 1.5 for g in gaps), gaps
    assert status(server, ids["pppoe"]) == 3
    assert c.call("PPP.IPv4CP.GetLocalIPAddress", [Str(ids["ppp"])]) == Str("0.0.0.0")
    assert pads < requests[0].time + 0.5


def test_mru_nak_and_ipv4_layer_made_before_the_client(server, ac):
    c = server.client
    peer = ac(quirks={"mru1500"})
    port = server.port("ppp", mac=MAC)
    c.call("IPv4.AddIPv4Protocol", [Str(port)])
    pppoe = c.call("PPPoE.Client.Create", [Str(port)]).value
    ppp = c.call("PPP.CreateOnTopOfPPPoE", [Str(pppoe)]).value
    c.call("PPP.PAP.SetConfig", [Str(ppp), Str("user"), Str("pw")])
    c.call("PPP.IPv4CP.Open", [Str(ppp)])
    c.call("PPPoE.Client.SetServiceName", [Str(pppoe), Str("svc")])
    e = start_error(server, pppoe, timeout=20)
    assert (e.type_name, e.message) == ("TechnicalError", "LinkEstablishmentTimeout")
    nak = peer.received(SESSION, protocol=LCP, lcp_code=3)[0].info
    assert nak[2:] == bytes([0, 8, 1, 4, 0x05, 0xd4])
    # The IPv4 layer runs over Ethernet: IPCP has no layer on the link and is rejected.
    rejects = [f.info for f in peer.received(SESSION, protocol=LCP, lcp_code=8)]
    assert any(r[4:6] == bytes([0x80, 0x21]) for r in rejects), rejects


def test_forged_frames_change_nothing_and_the_concentrators_padt_ends_it(server, ac):
    c = server.client
    peer = ac()
    ids = client_port(server)
    c.sock.settimeout(20)
    assert c.call("PPPoE.Client.Start", [Str(ids["pppoe"])]) == I32(SESSION_ID)
    ppp = ids["ppp"]
    forger = bytes.fromhex("02000000f0f0")
    mark = peer.mark()
    forged = [
        lambda: peer.send_padt(src=forger),
        lambda: peer.send_padt(session=0x4321),
        lambda: peer.send_discovery(0x65, 0x0999, bytes.fromhex("01010003") + b"svc", src=forger),
        lambda: peer.send_ppp(IPCP, control(3, 1, bytes([3, 6, 10, 9, 9, 9])), src=forger),
        lambda: peer.send_ppp(IPCP, control(3, 1, bytes([3, 6, 10, 9, 9, 9])), session=0x4321),
        lambda: peer.send_ppp(LCP, control(5, 1), src=forger),
        lambda: peer.send_ppp(IPV4, b"\x45\x00\x00\x14" + bytes(16), src=forger),
    ]
    for send in forged:
        send()
        time.sleep(0.05)
    time.sleep(0.5)
    assert status(server, ids["pppoe"]) == 3
    assert c.call("PPP.IPv4CP.GetLocalIPAddress", [Str(ppp)]) == Str(CLIENT_IPV4)
    assert not peer.received(SESSION, since=mark)
    # A Nak flood of the concentrator itself: one request per Nak, then one timer chain
    # retransmits, not one chain per Nak.
    for i in range(20):
        peer.send_ppp(IPCP, control(3, 0x60 + i, bytes([3, 6]) + socket.inet_aton(CLIENT_IPV4)))
    time.sleep(0.5)
    settled = peer.mark()
    time.sleep(2.0)
    assert len(peer.received(SESSION, protocol=IPCP, lcp_code=1, since=settled)) <= 3
    peer.send_padt()
    deadline = time.monotonic() + 5
    while status(server, ids["pppoe"]) != 4 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert status(server, ids["pppoe"]) == 4


def test_start_answers_stopped_once_when_its_port_goes(server, ac):
    c = server.client
    ac(silent={"pado"})
    ids = client_port(server)
    pending = c.send("PPPoE.Client.Start", [Str(ids["pppoe"])])
    time.sleep(0.2)
    assert_stopped_when_ports_go(c, [pending], [ids["port"]])


@pytest.fixture
def trace_server(run_dpdk_flowvane, host_netns):
    from port_server import Server
    return Server(run_dpdk_flowvane("--stdout", loglevel="TRACE"), host_netns)


def test_no_credential_reaches_log_or_reply_at_trace(trace_server):
    server = trace_server
    c = server.client
    peer = AccessConcentrator(server.peer, server.link.peer, auth="pap", user="tracer", password="Pa55-w0rd!")
    try:
        ids = client_port(server, auth=("tracer", "Pa55-w0rd!"), secret="Chap-S3cret!")
        c.sock.settimeout(20)
        assert c.call("PPPoE.Client.Start", [Str(ids["pppoe"])]) == I32(SESSION_ID)
        e = error_of(c, "PPP.PAP.SetConfig", [Str(ids["ppp"]), Str("tracer"), Str("Pa55-w0rd!" * 30)])
        assert "Pa55" not in e.message
    finally:
        peer.close()
    out = server.program.output()
    assert "TRACE" in out
    assert "Pa55-w0rd!" not in out and "Chap-S3cret!" not in out
