"""A seeded lossy link between two interfaces of a namespace of its own, for a kernel without
netem: each Ethernet frame that arrives on one interface leaves on the other after a fixed
delay, unless the direction's random stream (seeded, one per direction) drops it. Only TCP
segments without SYN are dropped: handshakes and address resolution never wait for their
retransmissions.
Run with /usr/bin/python3 inside the namespace:
  lossy_relay.py <interface a> <interface b> <delay ms> <loss percent> <seed>
It prints "relay ready" once both sockets are bound; SIGTERM ends it, after it printed
"relay passed=<a to b>,<b to a> dropped=<a to b>,<b to a>"."""

import heapq
import random
import select
import signal
import socket
import sys
import time

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


def droppable(frame):
    """An IPv4 or IPv6 TCP segment without SYN (no VLAN tags, no IPv6 extension headers)."""
    ethertype = int.from_bytes(frame[12:14], "big")
    if ethertype == 0x0800 and len(frame) >= 34 and frame[23] == 6:
        tcp = 14 + (frame[14] & 0x0F) * 4
    elif ethertype == 0x86DD and len(frame) >= 54 and frame[20] == 6:
        tcp = 54
    else:
        return False
    return len(frame) > tcp + 13 and not frame[tcp + 13] & 0x02


def main():
    names = sys.argv[1:3]
    delay = float(sys.argv[3]) / 1000.0
    loss = float(sys.argv[4]) / 100.0
    seed = int(sys.argv[5])
    sockets = []
    for name in names:
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        s.bind((name, 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        s.setblocking(False)
        sockets.append(s)
    randoms = [random.Random(seed * 2 + i) for i in range(2)]
    passed, dropped = [0, 0], [0, 0]
    queue = []  # (due time, order, outgoing index, frame)
    order = 0
    running = [True]
    signal.signal(signal.SIGTERM, lambda *_: running.__setitem__(0, False))
    print("relay ready", flush=True)
    while running[0]:
        now = time.monotonic()
        while queue and queue[0][0] <= now:
            _, _, out, frame = heapq.heappop(queue)
            try:
                sockets[out].send(frame)
            except OSError:
                pass
        timeout = max(0.0, queue[0][0] - now) if queue else 0.2
        try:
            readable, _, _ = select.select(sockets, [], [], timeout)
        except InterruptedError:
            continue
        for s in readable:
            into = sockets.index(s)
            while True:
                try:
                    frame, address = s.recvfrom(65536)
                except BlockingIOError:
                    break
                if address[2] == PACKET_OUTGOING:
                    continue
                if droppable(frame) and randoms[into].random() < loss:
                    dropped[into] += 1
                    continue
                passed[into] += 1
                heapq.heappush(queue, (time.monotonic() + delay, order, 1 - into, frame))
                order += 1
    print("relay passed=%d,%d dropped=%d,%d" % (passed[0], passed[1], dropped[0], dropped[1]), flush=True)


main()
