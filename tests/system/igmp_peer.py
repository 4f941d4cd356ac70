"""What the IGMP system tests play on the kernel's side: IGMP messages built here byte by
byte and sent by scapy from the kernel's namespace, and the port's IGMP messages read back
from a capture with tshark."""

import json
import struct

SCAPY_SEND = r"""
import json, sys, time
from scapy.all import Ether, IP, IPOption_Router_Alert, Raw, conf, sendp
conf.verb = 0
iface, messages = sys.argv[1], json.loads(sys.argv[2])
def mac_of(address):
    a = [int(x) for x in address.split(".")]
    if 224 <= a[0] <= 239:
        return "01:00:5e:%02x:%02x:%02x" % (a[1] & 0x7f, a[2], a[3])
    return "ff:ff:ff:ff:ff:ff"
for source, destination, payload, pause in messages:
    frame = Ether(dst=mac_of(destination)) / IP(src=source, dst=destination, ttl=1, proto=2,
                                                options=[IPOption_Router_Alert()]) / Raw(bytes.fromhex(payload))
    sendp(frame, iface=iface)
    time.sleep(pause)
"""


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def with_checksum(message):
    message = bytearray(message)
    message[2:4] = b"\0\0"
    message[2:4] = struct.pack("!H", checksum(bytes(message)))
    return bytes(message)


def address(text):
    return bytes(int(x) for x in text.split("."))


def v12(kind, max_response, group):
    """An 8-byte IGMPv1/v2 message."""
    return with_checksum(bytes([kind, max_response, 0, 0]) + address(group))


def v3_query(group="0.0.0.0", max_resp_code=10, qrv=2, qqic=125, sources=()):
    body = bytes([0x11, max_resp_code, 0, 0]) + address(group) + bytes([qrv & 7, qqic])
    body += struct.pack("!H", len(sources)) + b"".join(address(s) for s in sources)
    return with_checksum(body)


def v3_report(records=()):
    """records: (type, group, sources)."""
    body = bytes([0x22, 0, 0, 0, 0, 0]) + struct.pack("!H", len(records))
    for kind, group, sources in records:
        body += bytes([kind, 0]) + struct.pack("!H", len(sources)) + address(group)
        body += b"".join(address(s) for s in sources)
    return with_checksum(body)


def send(peer, iface, messages, source):
    """Sends [(destination, message bytes[, pause s])] from `source` out of `iface`."""
    batch = [[source, m[0], m[1].hex(), m[2] if len(m) > 2 else 0.05] for m in messages]
    result = peer.run(["/usr/bin/python3", "-c", SCAPY_SEND, iface, json.dumps(batch)], check=False, timeout=120)
    assert result.returncode == 0, result.stderr.decode()


# tshark fields of a captured IGMP message.
IGMP_FIELDS = ("frame.time_epoch", "eth.dst", "ip.src", "ip.dst", "ip.ttl", "ip.dsfield", "ip.opt.ra", "igmp.type",
               "igmp.maddr", "igmp.num_grp_recs", "igmp.record_type", "igmp.num_src", "igmp.saddr",
               "igmp.checksum.status")


def reports(capture, source):
    """The IGMP messages that `source` sent, as dicts of IGMP_FIELDS (lists split at commas)."""
    rows = capture.fields("igmp && ip.src == %s" % source, *IGMP_FIELDS)
    result = []
    for row in rows:
        row = row + [""] * (len(IGMP_FIELDS) - len(row))
        result.append(dict(zip(IGMP_FIELDS, row)))
    return result
