"""The kernel's end of the HTTP tests, run with /usr/bin/python3 inside the kernel's namespace.
  http_peer.py send <address> <port> <hex bytes> [<hex bytes after a pause>]
      connects, sends the bytes (the rest 0.5 s later), reads until the peer closes
      or resets and prints one JSON line {"answer": hex, "reset": bool}
  http_peer.py accept <address> <port> <close|reset|hold>
      prints "listening", accepts one connection, reads its request header and prints
      {"request": hex}; then closes, resets at once, or reads on until the peer closes."""

import json
import socket
import struct
import sys
import time


def read_all(conn):
    data, reset = b"", False
    while True:
        try:
            chunk = conn.recv(65536)
        except ConnectionResetError:
            reset = True
            break
        if not chunk:
            break
        data += chunk
    return data, reset


def send(address, port, first, second=None):
    conn = socket.create_connection((address, port), timeout=30)
    try:
        conn.sendall(first)
        if second is not None:
            time.sleep(0.5)
            conn.sendall(second)
    except (ConnectionResetError, BrokenPipeError):
        pass
    data, reset = read_all(conn)
    print(json.dumps({"answer": data.hex(), "reset": reset}), flush=True)


def accept(address, port, mode):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(1)
    print("listening", flush=True)
    conn, _ = server.accept()
    conn.settimeout(30)
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(65536)
        if not chunk:
            break
        request += chunk
    print(json.dumps({"request": request.hex()}), flush=True)
    if mode == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif mode == "hold":
        read_all(conn)
    conn.close()


def main():
    mode, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "send":
        send(address, port, bytes.fromhex(sys.argv[4]), bytes.fromhex(sys.argv[5]) if len(sys.argv) > 5 else None)
    else:
        accept(address, port, sys.argv[4])


if __name__ == "__main__":
    main()
