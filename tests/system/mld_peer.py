"""What the MLD system tests play on the kernel's side: MLD messages built here byte by byte
and sent by scapy from the kernel's namespace with hop limit 1 and the Router Alert option, and
the port's MLD messages read back byte by byte from a capture."""

import ipaddress
import json
import struct

from scapy.all import rdpcap

from igmp_peer import checksum

# What both scapy scripts build: an MLD message from source to destination in a frame to the
# destination's multicast MAC, with hop limit 1 and the Router Alert option.
SCAPY_FRAME = r"""
import ipaddress, json, sys, time
from scapy.all import Ether, IPv6, IPv6ExtHdrHopByHop, RouterAlert, Raw, conf, sendp
conf.verb = 0
def mac_of(address):
    b = ipaddress.IPv6Address(address).packed
    return "33:33:%02x:%02x:%02x:%02x" % tuple(b[12:16])
def frame(source, destination, payload):
    return (Ether(dst=mac_of(destination)) / IPv6(src=source, dst=destination, hlim=1) /
            IPv6ExtHdrHopByHop(nh=58, options=[RouterAlert(value=0)]) / Raw(bytes.fromhex(payload)))
"""

SCAPY_SEND = SCAPY_FRAME + r"""
iface, messages = sys.argv[1], json.loads(sys.argv[2])
for source, destination, payload, pause in messages:
    sendp(frame(source, destination, payload), iface=iface)
    time.sleep(pause)
"""

# Plays steps in turn: ["send", [[source, destination, message hex], ...]] sends the messages
# back to back; ["await", [source, type, address]] waits for an MLD message of that type and
# address from that source on the link (exit status 3 when none comes in time). The link is
# watched from the start, so that nothing sent after an earlier step is missed, and in the order
# in which frames crossed it, the player's own included: awaiting what it sent itself passes
# over everything that came before.
SCAPY_PLAY = SCAPY_FRAME + r"""
import socket
iface, steps, timeout = sys.argv[1], json.loads(sys.argv[2]), float(sys.argv[3])
watch = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))  # ETH_P_ALL: sent frames too
watch.bind((iface, 0))
def matches(data, source, kind, address):
    if data[12:14] != b"\x86\xdd":
        return False
    ip = data[14:]
    message = ip[48:] if len(ip) > 48 and ip[6] == 0 else ip[40:]
    return (len(message) >= 24 and ip[8:24] == ipaddress.IPv6Address(source).packed and message[0] == kind and
            message[8:24] == ipaddress.IPv6Address(address).packed)
for kind, arg in steps:
    if kind == "send":
        sendp([frame(*m) for m in arg], iface=iface)
        continue
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            sys.exit(3)
        watch.settimeout(left)
        try:
            data = watch.recv(65535)
        except socket.timeout:
            sys.exit(3)
        if matches(data, *arg):
            break
"""

HOP_BY_HOP = bytes.fromhex("3a00050200000100")


def packed(address):
    return ipaddress.IPv6Address(address).packed


def with_checksum(message, source, destination):
    """The ICMPv6 checksum over the pseudo-header and the message."""
    message = bytearray(message)
    message[2:4] = b"\0\0"
    pseudo = packed(source) + packed(destination) + struct.pack("!I", len(message)) + b"\0\0\0\x3a"
    message[2:4] = struct.pack("!H", checksum(pseudo + bytes(message)))
    return bytes(message)


def v1_message(kind, delay, address):
    """A 24-byte MLDv1 query (130), report (131) or Done (132), without checksum."""
    return bytes([kind, 0, 0, 0]) + struct.pack("!HH", delay, 0) + packed(address)


def v2_query(address="::", code=1000, qrv=2, qqic=125, sources=()):
    body = bytes([130, 0, 0, 0]) + struct.pack("!HH", code, 0) + packed(address) + bytes([qrv & 7, qqic])
    return body + struct.pack("!H", len(sources)) + b"".join(packed(s) for s in sources)


def send(peer, iface, messages, source):
    """Sends [(destination, message bytes[, pause s])] from `source`, checksums filled in."""
    batch = [[source, m[0], with_checksum(m[1], source, m[0]).hex(), m[2] if len(m) > 2 else 0.05] for m in messages]
    result = peer.run(["/usr/bin/python3", "-c", SCAPY_SEND, iface, json.dumps(batch)], check=False, timeout=120)
    assert result.returncode == 0, result.stderr.decode()


def play(peer, iface, steps, source, timeout=30):
    """Plays [("send", [(destination, message bytes), ...]) or ("await", (source, type, address))]
    from `source` (SCAPY_PLAY), checksums filled in; fails when an awaited message did not come."""
    plan = []
    for kind, arg in steps:
        if kind == "send":
            arg = [[source, d, with_checksum(m, source, d).hex()] for d, m in arg]
        plan.append([kind, list(arg)])
    result = peer.run(["/usr/bin/python3", "-c", SCAPY_PLAY, iface, json.dumps(plan), str(timeout)], check=False,
                      timeout=timeout * len(steps) + 120)
    assert result.returncode == 0, (result.returncode, result.stderr.decode())


class Sent:
    """One MLD message from a captured frame: IPv6 header fields, the hop-by-hop header, the
    message with its records."""

    def __init__(self, frame, time):
        self.time = time
        self.frame = frame
        ip = frame[14:]
        self.source = str(ipaddress.IPv6Address(ip[8:24]))
        self.destination = str(ipaddress.IPv6Address(ip[24:40]))
        self.hop_limit = ip[7]
        self.hop_by_hop = ip[40:48] if ip[6] == 0 else b""
        self.message = ip[48:] if ip[6] == 0 else ip[40:]
        self.type = self.message[0] if self.message else None
        self.checksum_ok = bool(self.message) and checksum(
            packed(self.source) + packed(self.destination) + struct.pack("!I", len(self.message)) + b"\0\0\0\x3a" +
            self.message) == 0

    def address(self):
        """The address of an MLDv1 message."""
        return str(ipaddress.IPv6Address(self.message[8:24]))

    def records(self):
        """[(type, address, [sources in wire order])] of an MLDv2 report."""
        m, result, at = self.message, [], 8
        for _ in range(struct.unpack("!H", m[6:8])[0]):
            count = struct.unpack("!H", m[at + 2:at + 4])[0]
            sources = [str(ipaddress.IPv6Address(m[at + 20 + 16 * i:at + 36 + 16 * i])) for i in range(count)]
            result.append((m[at], str(ipaddress.IPv6Address(m[at + 4:at + 20])), sources))
            at += 20 + 16 * count
        return result


def mld_from(path, mac=None):
    """The MLD messages (types 130 to 143) in the pcap file that the MAC sent (any MAC's
    without one)."""
    result = []
    for packet in rdpcap(str(path)):
        frame = bytes(packet)
        if len(frame) < 62 or frame[12:14] != b"\x86\xdd" or (mac and frame[6:12] != bytes.fromhex(mac.replace(":", ""))):
            continue
        sent = Sent(frame, float(packet.time))
        if sent.type in (130, 131, 132, 143):
            result.append(sent)
    return result
