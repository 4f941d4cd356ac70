"""The kernel's end of the TCP tests, run with /usr/bin/python3 inside the kernel's namespace.
Both directions carry the test stream (byte i is i mod 251).
  tcp_peer.py serve <address> <port> <bytes to send> [<seconds to wait before reading>]
  tcp_peer.py connect <address> <port> <bytes to send>
Each accepts or makes one connection, sends its bytes, half-closes, reads until the peer
closes and prints "done received=<n> intact=<0|1>"; serve prints "listening" first."""

import socket
import sys
import time

PATTERN = bytes(i % 251 for i in range(251)) * 600


def transfer(conn, to_send, pause=0.0):
    sent = 0
    view = memoryview(PATTERN)
    while sent < to_send:
        start = sent % 251
        n = min(to_send - sent, 65536)
        sent += conn.send(view[start:start + n])
    if to_send:
        conn.shutdown(socket.SHUT_WR)
    if pause:
        time.sleep(pause)
    received, intact = 0, True
    while True:
        data = conn.recv(65536)
        if not data:
            break
        start = received % 251
        if data != PATTERN[start:start + len(data)]:
            intact = False
        received += len(data)
    print("done received=%d intact=%d" % (received, 1 if intact else 0), flush=True)


def main():
    mode, address, port, to_send = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    if mode == "serve":
        pause = float(sys.argv[5]) if len(sys.argv) > 5 else 0.0
        server = socket.socket(family, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if pause:
            server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        server.bind((address, port))
        server.listen(1)
        print("listening", flush=True)
        conn, _ = server.accept()
        transfer(conn, to_send, pause)
        time.sleep(0.3)  # the peer's FIN is acknowledged on its own before this side's FIN
        conn.close()
    else:
        conn = socket.create_connection((address, port), timeout=60)
        conn.settimeout(None)
        transfer(conn, to_send)
        conn.close()


main()
