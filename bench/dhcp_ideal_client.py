"""An ideal DHCPv4 client for many hardware addresses at once, on a raw AF_PACKET socket.

It answers each OFFER with its REQUEST at once and only counts: how many clients got their ACK
and when the last one came. The DISCOVERs go out as a burst, spread evenly over a time, or a
window at a time (a new client starts as one is acknowledged), so the server's own pace can be
seen apart from the pace of the clients that ask it. It retransmits nothing, unless told the
first retransmission's wait: then a client resends its last message after that wait, and
after twice the wait the next time, and so on, as a DHCP client backs off (without the random
second a real one adds), so that a burst's cost at the server is seen with a client that costs
nothing itself.
"""

import select
import socket
import struct
import time

from igmp_peer import checksum  # tests/system, on the path through veth_bed

ETH_P_IP = 0x0800
SOL_PACKET = 263
PACKET_STATISTICS = 6
SO_RCVBUFFORCE = 33
MAGIC = b"\x63\x82\x53\x63"
DISCOVER, OFFER, REQUEST, ACK = 1, 2, 3, 5


def frame(mac, xid, kind, options=b""):
    """A broadcast DHCP message of `kind` from the client `mac` (bytes)."""
    bootp = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, xid, 0, 0, bytes(4), bytes(4), bytes(4),
                        bytes(4), mac, b"", b"")
    payload = bootp + MAGIC + bytes([53, 1, kind]) + options + b"\xff"
    udp = struct.pack("!HHHH", 68, 67, 8 + len(payload), 0) + payload
    ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, bytes(4), b"\xff" * 4))
    ip[10:12] = struct.pack("!H", checksum(bytes(ip)))
    return b"\xff" * 6 + mac + struct.pack("!H", ETH_P_IP) + bytes(ip) + udp


def reply_of(data):
    """(xid, message type, offered address, server identifier) of a server's reply, or None."""
    if len(data) < 14 + 20 + 8 + 240 or data[12:14] != b"\x08\x00" or data[23] != 17:
        return None
    ip_len = (data[14] & 15) * 4
    udp = 14 + ip_len
    if struct.unpack("!H", data[udp + 2:udp + 4])[0] != 68:
        return None
    bootp = udp + 8
    if data[bootp] != 2 or data[bootp + 236:bootp + 240] != MAGIC:
        return None
    xid = struct.unpack("!I", data[bootp + 4:bootp + 8])[0]
    offered = data[bootp + 16:bootp + 20]
    kind, server, i = None, None, bootp + 240
    while i < len(data) and data[i] != 255:
        if data[i] == 0:
            i += 1
            continue
        code, size = data[i], data[i + 1]
        value = data[i + 2:i + 2 + size]
        if code == 53:
            kind = value[0]
        elif code == 54:
            server = value
        i += 2 + size
    return xid, kind, offered, server


def lease_all(interface, count, mac_tail, window=None, spread=0.0, timeout=15.0, retransmit=None):
    """Leases `count` addresses for the MACs 02:01:..:<mac_tail> on `interface` (in the calling
    thread's namespace); at most `window` clients in flight, the DISCOVERs `spread` seconds
    apart at the least, unanswered messages resent after `retransmit` seconds (doubling) if
    given -> (ACKs, seconds from the first DISCOVER to the last ACK, frames the socket dropped)."""
    window = window or count
    macs = [bytes([2, 1, i >> 16 & 255, i >> 8 & 255, i & 255, mac_tail]) for i in range(count)]
    discovers = [frame(mac, 0x10000000 + i, DISCOVER) for i, mac in enumerate(macs)]
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
        sock.bind((interface, ETH_P_IP))
        sock.setblocking(False)
        started = time.monotonic()
        sent, in_flight, acked, last = 0, set(), set(), started
        # client -> (its last message, when it is resent, the wait after that)
        resend = {}
        deadline = started + timeout + spread * count

        def send(client, message):
            sock.send(message)
            if retransmit:
                previous = resend.get(client)
                wait = previous[2] if previous and previous[0] is message else retransmit
                resend[client] = (message, time.monotonic() + wait, wait * 2)

        while len(acked) < count and time.monotonic() < deadline:
            now = time.monotonic()
            while sent < count and len(in_flight) < window and now >= started + sent * spread:
                send(sent, discovers[sent])
                in_flight.add(sent)
                sent += 1
            for client in [c for c, (_, due, _) in resend.items() if due <= now]:
                send(client, resend[client][0])
            wait = max(0.0, started + sent * spread - now) if sent < count and len(in_flight) < window else 0.05
            if not select.select([sock], [], [], wait)[0]:
                continue
            while True:
                try:
                    data = sock.recv(2048)
                except BlockingIOError:
                    break
                reply = reply_of(data)
                if reply is None or not 0 <= reply[0] - 0x10000000 < count:
                    continue
                xid, kind, offered, server = reply
                client = xid - 0x10000000
                if kind == OFFER and client in in_flight and server is not None:
                    if client not in resend or resend[client][0] is discovers[client]:
                        send(client, frame(macs[client], xid, REQUEST, bytes([50, 4]) + offered + bytes([54, 4]) + server))
                elif kind == ACK and client in in_flight:
                    in_flight.discard(client)
                    resend.pop(client, None)
                    acked.add(client)
                    last = time.monotonic()
        drops = struct.unpack("II", sock.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))[1]
        return len(acked), last - started, drops
    finally:
        sock.close()
