#!/usr/bin/python3
"""Goodput of the TCP.Socket commands, each as a ratio to a kernel client over the same veth.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own, with one emulated host (198.18.0.2) that a TCP.Socket connects to the Linux kernel in a
second namespace:
- receive: the kernel sends --mib MiB, read by back-to-back "TCP.Socket.Receive" (from the
  completed open to the last byte read);
- send: "TCP.Socket.Send" queues --mib MiB in 1 MiB pieces, then "TCP.Socket.Shutdown" (from
  the completed open to the kernel's end of data).
Then flowvane stops, the veth end gets the host's address, and the same two transfers run
between a kernel client there and the same kernel peer. Needs root (ip netns). Not run by CI.

    bench/tcp_socket_goodput.py [--build build/release] [--mib 100] [--cores 1,2,3]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from icmp_echo_flood import REPO, launch_flowvane, place_threads
from calverin_rpc import I32, Str  # noqa: E402
from kernel_peer import RPC_PORT, KernelPeer, write_config  # noqa: E402
from netns import NetNamespace  # noqa: E402

HOST_IP = "198.18.0.2"
HOST_MAC = "02:00:00:00:18:f2"
KERNEL_IP = "198.18.0.1"
PIECE = 1 << 20

# The kernel's end: "send <bytes>" sends them and closes; "sink" counts what comes until the
# end of data. Prints "listening", then "done <bytes> <monotonic time>".
PEER = r"""
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
print("listening", flush=True)
conn, _ = s.accept()
if sys.argv[3] == "send":
    total = int(sys.argv[4])
    piece = bytes(1 << 20)
    sent = 0
    while sent < total:
        n = min(len(piece), total - sent)
        conn.sendall(piece[:n])
        sent += n
    conn.shutdown(socket.SHUT_WR)
    conn.recv(1)
    print("done", sent, time.monotonic(), flush=True)
else:
    total = 0
    while True:
        chunk = conn.recv(1 << 20)
        if not chunk:
            break
        total += len(chunk)
    print("done", total, time.monotonic(), flush=True)
"""

# A kernel client doing what the commands do: "receive <port>" or "send <port> <bytes>";
# prints the seconds from the completed connect to the end.
CLIENT = r"""
import socket, sys, time
s = socket.create_connection((sys.argv[1], int(sys.argv[3])))
start = time.monotonic()
if sys.argv[2] == "receive":
    total = 0
    while True:
        chunk = s.recv(1 << 20)
        if not chunk:
            break
        total += len(chunk)
    print(total, time.monotonic() - start)
else:
    total = int(sys.argv[4])
    piece = bytes(1 << 20)
    sent = 0
    while sent < total:
        s.sendall(piece[:min(len(piece), total - sent)])
        sent += min(len(piece), total - sent)
    s.shutdown(socket.SHUT_WR)
    s.recv(1)
    print(sent, time.monotonic() - start)
"""


def peer_process(peer, port, *mode):
    process = subprocess.Popen(peer.netns.exec_prefix() + ["/usr/bin/python3", "-c", PEER, KERNEL_IP, str(port)] +
                               [str(m) for m in mode], stdout=subprocess.PIPE)
    if process.stdout.readline().strip() != b"listening":
        raise RuntimeError("the kernel's peer did not start")
    return process


def peer_done(process):
    words = process.stdout.readline().split()
    process.wait(timeout=60)
    return int(words[1]), float(words[2])


def socket_goodputs(c, port, peer, size):
    """(receive, send) bytes per second of the commands."""
    figures = []
    for n, mode in enumerate(("receive", "send")):
        tcp_port = 5200 + n
        kernel = peer_process(peer, tcp_port, *(("send", size) if mode == "receive" else ("sink",)))
        sock = c.call("TCP.Socket.Create", [Str(port)]).value
        c.call("TCP.Socket.SetRemoteAddress", [Str(sock), Str(KERNEL_IP)])
        c.call("TCP.Socket.SetRemotePort", [Str(sock), I32(tcp_port)])
        c.call("TCP.Socket.Open", [Str(sock)])
        start = time.monotonic()
        if mode == "receive":
            got = 0
            while got < size:
                chunk = c.call("TCP.Socket.Receive", [Str(sock)]).values[0]
                if not chunk:
                    break
                got += len(chunk)
            end = time.monotonic()
            if got != size:
                raise RuntimeError("received %d of %d bytes" % (got, size))
            # The kernel's end waits for this side's close.
            c.call("TCP.Socket.Close", [Str(sock)])
            peer_done(kernel)
        else:
            piece = bytes(PIECE)
            for offset in range(0, size, PIECE):
                c.call("TCP.Socket.Send", [Str(sock), Str(piece[:min(PIECE, size - offset)])])
            c.call("TCP.Socket.Shutdown", [Str(sock)])
            got, end = peer_done(kernel)
            if got != size:
                raise RuntimeError("the kernel got %d of %d bytes" % (got, size))
        c.call("TCP.Socket.Destroy", [Str(sock)])
        figures.append(size / (end - start))
    return figures


def kernel_goodputs(host, peer, size):
    """The same transfers from a kernel client at the host's address on the same veth end."""
    link = peer.links[0]
    peer.host_run(["sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=1" % link.host])
    peer.host_run(["ip", "addr", "add", "%s/24" % HOST_IP, "dev", link.host])
    figures = []
    for n, mode in enumerate(("receive", "send")):
        tcp_port = 5300 + n
        kernel = peer_process(peer, tcp_port, *(("send", size) if mode == "receive" else ("sink",)))
        args = ["/usr/bin/python3", "-c", CLIENT, KERNEL_IP, mode, str(tcp_port)] + ([str(size)] if mode == "send" else [])
        out = subprocess.run(host.exec_prefix() + args, capture_output=True, check=True, timeout=600).stdout.split()
        peer_done(kernel)
        if int(out[0]) != size:
            raise RuntimeError("kernel client moved %s of %d bytes" % (out[0], size))
        figures.append(size / float(out[1]))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--mib", type=int, default=100, help="MiB each transfer moves")
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores of the port")
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    size = args.mib << 20
    host = NetNamespace("fvbt")
    peer = server = client = None
    config = tempfile.mkdtemp()
    try:
        peer = KernelPeer(host)
        write_config(config, peer)
        place_threads(config, cores)
        try:
            server = launch_flowvane(os.path.join(args.build, "flowvane", "flowvane"), host, config)
        except Exception:
            with open(os.path.join(config, "flowvane.log")) as log:
                print(log.read()[-3000:], file=sys.stderr)
            raise
        client = host.client(RPC_PORT, timeout=120)
        port = client.call("Port.Create", [Str(peer.links[0].vdev), Str("bench")]).value
        client.call("Port.SetMAC", [Str(port), Str(HOST_MAC)])
        ipv4 = client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
        client.call("IPv4.SetIP", [Str(ipv4), Str(HOST_IP)])
        client.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
        receive, send = socket_goodputs(client, port, peer, size)
        client.close()
        client = None
        server.terminate()
        server.wait(timeout=60)
        server = None
        kernel_receive, kernel_send = kernel_goodputs(host, peer, size)
        print("TCP.Socket.Receive of %d MiB from the kernel: %8.1f MB/s, kernel client %8.1f MB/s, ratio %.3f" %
              (args.mib, receive / 1e6, kernel_receive / 1e6, receive / kernel_receive))
        print("TCP.Socket.Send of %d MiB to the kernel:      %8.1f MB/s, kernel client %8.1f MB/s, ratio %.3f" %
              (args.mib, send / 1e6, kernel_send / 1e6, send / kernel_send))
    finally:
        if client:
            client.close()
        if server:
            server.kill()
            server.wait()
        if peer:
            peer.close()
        host.close()
        shutil.rmtree(config, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
