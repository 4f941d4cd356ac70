"""A scripted PPPoE access concentrator with the PPP peer behind it, played by scapy from the
kernel's namespace (this kernel has no PPP, so pppd cannot be the peer): discovery with an
AC-Cookie, session 0x1234, LCP with authentication by PAP or CHAP, IPCP that assigns
198.18.7.2 by a Nak and is 198.18.7.1 itself, IPv6CP, echo and PADT. Each step can be told
to fall silent (`silent`) or to misbehave (`quirks`); every frame of the port is kept in
`frames` with its arrival time, and helpers inject frames at will.

Steps that `silent` names: "pado", "pads", "lcp", "auth", "ipcp", "ipv6cp".
Quirks: "mru1500" (the AC asks for MRU 1500 until Nak'd), "pap_nak" (the first PAP request
is Nak'd), "padt_after_pads" (a PADT follows the PADS), "services" (a list of Service-Name
tags for the PADO instead of just the wanted one)."""

import hashlib
import os
import socket
import struct
import threading
import time

from scapy.layers.l2 import Ether
from scapy.layers.ppp import PPPoE, PPPoED

ETH_P_ALL = 0x0003
DISCOVERY, SESSION = 0x8863, 0x8864
PADI, PADO, PADR, PADS, PADT = 0x09, 0x07, 0x19, 0x65, 0xA7
LCP, PAP, CHAP, IPCP, IPV6CP, IPV4, IPV6 = 0xC021, 0xC023, 0xC223, 0x8021, 0x8057, 0x0021, 0x0057
AC_IPV4 = "198.18.7.1"
CLIENT_IPV4 = "198.18.7.2"
AC_INTERFACE_ID = bytes.fromhex("0200aaff fe000001".replace(" ", ""))
COOKIE = bytes(range(0x40, 0x50))
SESSION_ID = 0x1234


def tag(kind, value):
    return struct.pack("!HH", kind, len(value)) + value


def control(code, ident, data=b""):
    return struct.pack("!BBH", code, ident, 4 + len(data)) + data


def options_of(packet):
    """[(type, value)] of a Configure packet (code, id, length, options)."""
    length = struct.unpack("!H", packet[2:4])[0]
    result, at = [], 4
    while at + 2 <= length:
        size = packet[at + 1]
        result.append((packet[at], packet[at + 2:at + size]))
        at += max(size, 2)
    return result


def tags_of(payload):
    result, at = [], 0
    while at + 4 <= len(payload):
        kind, size = struct.unpack("!HH", payload[at:at + 4])
        result.append((kind, payload[at + 4:at + 4 + size]))
        at += 4 + size
    return result


class Frame:
    """One frame the port sent: its Ethernet header fields and the PPPoE part."""

    def __init__(self, raw):
        self.time = time.monotonic()
        self.raw = raw
        self.dst, self.src = raw[0:6], raw[6:12]
        self.ethertype = struct.unpack("!H", raw[12:14])[0]
        self.pppoe = raw[14:]
        self.code = self.pppoe[1] if len(self.pppoe) > 1 else None
        self.session = struct.unpack("!H", self.pppoe[2:4])[0] if len(self.pppoe) >= 4 else None
        self.length = struct.unpack("!H", self.pppoe[4:6])[0] if len(self.pppoe) >= 6 else None
        self.payload = self.pppoe[6:6 + (self.length or 0)]
        self.protocol = None
        self.info = b""
        if self.ethertype == SESSION and len(self.payload) >= 2:
            self.protocol = struct.unpack("!H", self.payload[:2])[0]
            self.info = self.payload[2:]


class AccessConcentrator:
    def __init__(self, peer, iface, service="svc", auth="pap", user="user", password="pw", secret="s3cret",
                 silent=(), quirks=(), services=None, mru=1492, session_id=SESSION_ID):
        self.iface = iface
        self.service = service.encode()
        self.services = [s.encode() for s in (services or [service])]
        self.auth, self.user, self.password, self.secret = auth, user.encode(), password.encode(), secret.encode()
        self.silent, self.quirks = set(silent), set(quirks)
        self.mru = 1500 if "mru1500" in self.quirks else mru
        self.session_id = session_id
        self.magic = 0x0A0B0C0D
        self.frames = []
        self.events = []
        self.client = None
        self.lock = threading.Lock()
        self.ident = 0x40
        self.lcp_acked_by_client = self.lcp_acked_client = False
        self.lcp_open = self.authenticated = False
        self.pap_requests = 0
        self.challenge = None
        with peer.netns.entered():
            self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
            self.sock.bind((iface, 0))
        self.mac = self.sock.getsockname()[4]
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    # -- sending -------------------------------------------------------------------------
    def send_raw(self, frame):
        self.sock.send(frame)

    def send_discovery(self, code, session, payload, dst=None, src=None):
        frame = Ether(dst=dst or self.client, src=src or self.mac, type=DISCOVERY) / \
            PPPoED(version=1, type=1, code=code, sessionid=session, len=len(payload)) / payload
        self.send_raw(bytes(frame))

    def send_ppp(self, protocol, info, session=None, src=None):
        payload = struct.pack("!H", protocol) + info
        frame = Ether(dst=self.client, src=src or self.mac, type=SESSION) / \
            PPPoE(version=1, type=1, code=0, sessionid=self.session_id if session is None else session,
                  len=len(payload)) / payload
        self.send_raw(bytes(frame))

    def next_ident(self):
        self.ident = (self.ident + 1) & 0xFF
        return self.ident

    def send_lcp_request(self):
        options = b""
        if self.mru != 1500 or "mru1500" in self.quirks:
            options += struct.pack("!BBH", 1, 4, self.mru)
        options += struct.pack("!BBI", 5, 6, self.magic)
        if self.auth == "pap":
            options += struct.pack("!BBH", 3, 4, PAP)
        elif self.auth == "chap":
            options += struct.pack("!BBHB", 3, 5, CHAP, 5)
        self.send_ppp(LCP, control(1, self.next_ident(), options))

    def send_echo_request(self, ident=0x33):
        self.send_ppp(LCP, control(9, ident, struct.pack("!I", self.magic) + b"data"))

    def send_padt(self, session=None, src=None):
        self.send_discovery(PADT, self.session_id if session is None else session, b"", src=src)

    def send_ipcp_request(self):
        self.send_ppp(IPCP, control(1, self.next_ident(), bytes([3, 6]) + socket.inet_aton(AC_IPV4)))

    def send_ipv6cp_request(self):
        self.send_ppp(IPV6CP, control(1, self.next_ident(), bytes([1, 10]) + AC_INTERFACE_ID))

    def send_challenge(self, ident=7):
        self.challenge = (ident, os.urandom(16))
        self.send_ppp(CHAP, control(1, ident, bytes([16]) + self.challenge[1] + b"fvac"))

    # -- receiving -----------------------------------------------------------------------
    def _run(self):
        self.sock.settimeout(0.2)
        while self.running:
            try:
                raw = self.sock.recv(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(raw) < 14 or raw[6:12] == self.mac:
                continue
            frame = Frame(raw)
            if frame.ethertype not in (DISCOVERY, SESSION):
                continue
            with self.lock:
                self.frames.append(frame)
            try:
                self._handle(frame)
            except Exception as e:  # a broken frame must not end the peer
                self.events.append(("error", repr(e)))

    def _handle(self, frame):
        if frame.ethertype == DISCOVERY:
            if frame.code == PADI:
                self.client = frame.src
                if "pado" not in self.silent:
                    payload = b"".join(tag(0x0101, s) for s in self.services)
                    payload += tag(0x0102, b"fvac") + tag(0x0104, COOKIE)
                    self.send_discovery(PADO, 0, payload)
            elif frame.code == PADR and "pads" not in self.silent:
                self.send_discovery(PADS, self.session_id, tag(0x0101, self.service))
                if "padt_after_pads" in self.quirks:
                    time.sleep(0.005)
                    self.send_padt()
                elif "lcp" not in self.silent:
                    self.send_lcp_request()
            return
        if frame.session != self.session_id or frame.protocol is None:
            return
        handler = {LCP: self._lcp, PAP: self._pap, CHAP: self._chap, IPCP: self._ipcp,
                   IPV6CP: self._ipv6cp}.get(frame.protocol)
        if handler:
            handler(frame.info)

    def _lcp(self, packet):
        code, ident = packet[0], packet[1]
        if "lcp" in self.silent:
            return
        if code == 1:
            self.send_ppp(LCP, control(2, ident, packet[4:struct.unpack("!H", packet[2:4])[0]]))
            self.lcp_acked_client = True
        elif code == 2:
            self.lcp_acked_by_client = True
        elif code == 3:
            for kind, value in options_of(packet):
                if kind == 1:
                    self.mru = struct.unpack("!H", value)[0]
            self.quirks.discard("mru1500")
            self.send_lcp_request()
        if self.lcp_acked_client and self.lcp_acked_by_client and not self.lcp_open:
            self.lcp_open = True
            if self.auth == "chap" and "auth" not in self.silent:
                self.send_challenge()
            elif self.auth is None:
                self._network()

    def _pap(self, packet):
        if packet[0] != 1 or "auth" in self.silent:
            return
        self.pap_requests += 1
        peer = packet[5:5 + packet[4]]
        at = 5 + packet[4]
        password = packet[at + 1:at + 1 + packet[at]]
        if (peer, password) != (self.user, self.password) or ("pap_nak" in self.quirks and self.pap_requests == 1):
            self.send_ppp(PAP, control(3, packet[1], b"\x00"))
            return
        self.send_ppp(PAP, control(2, packet[1], b"\x00"))
        if not self.authenticated:
            self.authenticated = True
            self._network()

    def _chap(self, packet):
        if packet[0] != 2 or not self.challenge:
            return
        ident, value = self.challenge
        expected = hashlib.md5(bytes([ident]) + self.secret + value).digest()
        ok = packet[1] == ident and packet[4] == 16 and packet[5:21] == expected
        self.events.append(("chap", ok))
        self.send_ppp(CHAP, control(3 if ok else 4, ident, b"welcome" if ok else b"no"))
        if ok and not self.authenticated:
            self.authenticated = True
            self._network()

    def _network(self):
        if "ipcp" not in self.silent:
            self.send_ipcp_request()
        if "ipv6cp" not in self.silent:
            self.send_ipv6cp_request()

    def _ipcp(self, packet):
        if "ipcp" in self.silent or packet[0] != 1:
            return
        wanted = dict(options_of(packet)).get(3)
        if wanted == socket.inet_aton(CLIENT_IPV4):
            self.send_ppp(IPCP, control(2, packet[1], packet[4:]))
        else:
            self.send_ppp(IPCP, control(3, packet[1], bytes([3, 6]) + socket.inet_aton(CLIENT_IPV4)))

    def _ipv6cp(self, packet):
        if "ipv6cp" in self.silent or packet[0] != 1:
            return
        self.send_ppp(IPV6CP, control(2, packet[1], packet[4:]))

    # -- reading -------------------------------------------------------------------------
    def mark(self):
        """A position in `frames`: received(since=...) sees only what came after it."""
        with self.lock:
            return len(self.frames)

    def received(self, ethertype=None, code=None, protocol=None, lcp_code=None, since=0):
        with self.lock:
            frames = list(self.frames[since:])
        return [f for f in frames if (ethertype is None or f.ethertype == ethertype) and
                (code is None or f.code == code) and (protocol is None or f.protocol == protocol) and
                (lcp_code is None or (f.info and f.info[0] == lcp_code))]

    def wait_for(self, timeout=10.0, **match):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.received(**match)
            if found:
                return found
            time.sleep(0.05)
        raise AssertionError("no frame %r within %s s" % (match, timeout))

    def close(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()
