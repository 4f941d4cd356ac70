#!/usr/bin/python3
"""Goodput of one TCP connection against the Linux kernel, the emulated port beside a kernel client
doing the same, both directions, side by side in one run.

Two beds of the same kind (bench/veth_bed.py): in the first, flowvane runs on a DPDK net_af_packet
port at one end of a veth pair, with one emulated host (198.18.0.2) whose TCP.Socket connects to the
kernel's peer program at the other end (198.18.0.1); in the second, a kernel client at 198.18.0.2 on
the host end of another such pair connects to the same peer program. Each direction moves --mib MiB:
- receive: the peer sends; the port reads by back-to-back "TCP.Socket.Receive", the kernel client by
  recv() (from the completed open to the last byte read);
- send: the port queues the bytes by "TCP.Socket.Send" in 1 MiB pieces, then "TCP.Socket.Shutdown";
  the kernel client by sendall() then shutdown() (from the completed open to the peer's end of data).
The peer program and the driving Python code are the same for both sides.

Cores: the port's stack, receive and transmit threads have --cores; the application of each side, this
script driving the port over RPC with flowvane's main thread that serves it, or the kernel client (with
the kernel's work in its system calls), has --app-cores; the peer program has --peer-cores (it may share
them with the applications). Each round runs both sides back to back; --repeat
rounds give each ratio as min-max; --compare measures a second build (another flowvane) in the same rounds,
each alone on the port's cores. Each line shows, for the port and then the kernel client, what the
peer's kernel counted: its resent segments / segments that came out of order. --load runs the rounds
once more ("hogged") with a CPU hog on every core of --cores and --app-cores, so that the loaded figure
can be set beside the plain one; every line gives the machine's load average, since other load moves
the figures as well. A receive line is followed by the mean size of a Receive reply and the rate at which
this script unpacked them in the transfer, from each reply's arrival to its bytes (zlib and PbMessage,
which the kernel client does not need): the port's receive figure cannot pass it. Nor can it pass the
line's last figure, the wire's own work for a reply of that size, one step after the other as the
protocol has them (a socket serves one Receive at a time): flowvane compressing it (zlib's compress2
at its default level, as the wire's rule wants for a body over 9999 bytes that shrinks), then this
script unpacking it; the peer sends zeros, so the compression is the fastest zlib has. A send line is
followed by the rate at which the script packs its 1 MiB Send requests, alone. --steer takes the peer's
frames in on the peer's cores on both sides (see steer()), so that the peer's own reordering across
cores does not count as the port's loss. --lean-allocator runs the Python programs of both sides
(this script, the kernel client and the peer; not flowvane) with a C library allocator that keeps
the memory they free (see lean_allocator()): without it, packing a Send request costs this script
fresh pages for each of the three 1 MiB buffers it makes, so that it packs slower than the kernel
client sends, and the peer pays fresh pages for every recv(). Needs root (ip netns). Not run by CI.

What bounds the port's send figure on this bed (measured on an 8-core VM, 200 MiB): the transmit
thread, busy throughout the transfer, ~94% of it inside the driver's flush: the copy into the
af_packet ring and the sendto() in which the kernel sends each 1514-byte frame across the veth and,
in the same call, runs the peer's TCP input for it and takes the peer's ACKs into the receive
ring: ~4.4 us a frame, against ~2.2 us a segment for the kernel client's whole round (both veth
ends have segmentation offloads off, so the kernel client sends MSS-sized segments too). The
stack waits on the port's transmit back-pressure (256 KiB of frames queued for that thread);
cwnd (4 MB, the initial ssthresh) and the peer's window (~3-5 MB) stop hardly a send pass.

    bench/tcp_socket_goodput.py [--build build/release] [--mib 200] [--repeat 3] [--load] [--steer]
                                [--cores 1,2,3] [--app-cores 4] [--peer-cores 7]
                                [--direction both|receive|send] [--compare BUILD] [--lean-allocator]
"""

import argparse
import contextlib
import os
import select
import subprocess
import sys
import time
import zlib

from veth_bed import REPO, VethBed
from calverin_rpc import I32, Str, encode, frame  # noqa: E402
from calverin_rpc.client import request  # noqa: E402

HOST_IP = "198.18.0.2"
HOST_MAC = "02:00:00:00:18:f2"
KERNEL_IP = "198.18.0.1"
PIECE = 1 << 20
PEER_PORT = 5200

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
# prints the bytes moved and the seconds from the completed connect to the end.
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


def pinned(cores):
    return ["taskset", "-c", ",".join(str(c) for c in cores)]


# What the peer's kernel counts of the transfer's trouble: its own resent segments when it sends,
# segments that came out of order when it receives.
TROUBLE = ("TcpRetransSegs", "TcpExtTCPOFOQueue")


def trouble(bed):
    out = bed.peer.run(["nstat", "-asz"] + list(TROUBLE)).stdout.decode().split()
    return {name: int(out[out.index(name) + 1]) for name in TROUBLE}


class Peer:
    """The peer program in a bed's kernel namespace, on the peer cores."""

    def __init__(self, bed, cores, mode, size):
        self.bed = bed
        self.before = trouble(bed)
        args = ["send", size] if mode == "receive" else ["sink"]
        self.process = subprocess.Popen(bed.peer.netns.exec_prefix() + pinned(cores) + [
            "/usr/bin/python3", "-c", PEER, KERNEL_IP, str(PEER_PORT)] + [str(a) for a in args],
            stdout=subprocess.PIPE, env=python_env)
        if self.process.stdout.readline().strip() != b"listening":
            raise RuntimeError("the kernel's peer did not start")

    def done(self):
        """(bytes, monotonic time of the end); `trouble` then holds the counters' growth."""
        words = self.process.stdout.readline().split()
        self.process.wait(timeout=60)
        after = trouble(self.bed)
        self.trouble = {name: after[name] - self.before[name] for name in TROUBLE}
        return int(words[1]), float(words[2])


class PortSide:
    """flowvane with one emulated host in its bed (which stops it); one TCP.Socket per transfer."""

    def __init__(self, bed, binary, cores, app_cores, peer_cores):
        self.bed = bed
        self.peer_cores = peer_cores
        # flowvane's main thread serves the RPC requests: it is the port's share of the application.
        self.client = bed.launch(binary, cores, mastercore=app_cores[0])
        bed.callback(self.client.close)
        c = self.client
        self.port = c.call("Port.Create", [Str(bed.link.vdev), Str("bench")]).value
        c.call("Port.SetMAC", [Str(self.port), Str(HOST_MAC)])
        ipv4 = c.call("IPv4.AddIPv4Protocol", [Str(self.port)]).value
        c.call("IPv4.SetIP", [Str(ipv4), Str(HOST_IP)])
        c.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])

    def goodput(self, mode, size):
        """-> (bytes per second, the peer's trouble counters)"""
        c = self.client
        peer = Peer(self.bed, self.peer_cores, mode, size)
        sock = c.call("TCP.Socket.Create", [Str(self.port)]).value
        c.call("TCP.Socket.SetRemoteAddress", [Str(sock), Str(KERNEL_IP)])
        c.call("TCP.Socket.SetRemotePort", [Str(sock), I32(PEER_PORT)])
        c.call("TCP.Socket.Open", [Str(sock)])
        start = time.monotonic()
        if mode == "receive":
            got = calls = 0
            unpacking = 0.0  # from a reply's arrival to its bytes, in this script
            while got < size:
                sent = c.send("TCP.Socket.Receive", [Str(sock)])
                select.select([c.sock], [], [])
                arrived = time.monotonic()
                reply = c.recv()
                if reply.message_id != sent:
                    raise RuntimeError("reply %d to request %d" % (reply.message_id, sent))
                chunk = reply.result().values[0]
                unpacking += time.monotonic() - arrived
                calls += 1
                if not chunk:
                    break
                got += len(chunk)
            end = time.monotonic()
            self.reply_size = got / calls
            self.unpacking_rate = got / unpacking
            if got != size:
                raise RuntimeError("received %d of %d bytes" % (got, size))
            c.call("TCP.Socket.Close", [Str(sock)])  # the peer waits for this side's close
            peer.done()
        else:
            piece = bytes(PIECE)
            for offset in range(0, size, PIECE):
                c.call("TCP.Socket.Send", [Str(sock), Str(piece[:min(PIECE, size - offset)])])
            c.call("TCP.Socket.Shutdown", [Str(sock)])
            got, end = peer.done()
            if got != size:
                raise RuntimeError("the kernel got %d of %d bytes" % (got, size))
        c.call("TCP.Socket.Destroy", [Str(sock)])
        return size / (end - start), peer.trouble


class KernelSide:
    """A kernel client at the host's address on the host end of its bed's veth."""

    def __init__(self, bed, cores, peer_cores):
        self.bed = bed
        self.cores = cores
        self.peer_cores = peer_cores
        bed.peer.host_run(["ip", "addr", "add", "%s/24" % HOST_IP, "dev", bed.link.host])

    def goodput(self, mode, size):
        """-> (bytes per second, the peer's trouble counters)"""
        peer = Peer(self.bed, self.peer_cores, mode, size)
        args = ["/usr/bin/python3", "-c", CLIENT, KERNEL_IP, mode, str(PEER_PORT)] + (
            [str(size)] if mode == "send" else [])
        out = subprocess.run(self.bed.host.exec_prefix() + pinned(self.cores) + args, capture_output=True,
                             check=True, timeout=600, env=python_env).stdout.split()
        peer.done()
        if int(out[0]) != size:
            raise RuntimeError("the kernel client moved %s of %d bytes" % (out[0], size))
        return size / float(out[1]), peer.trouble


@contextlib.contextmanager
def hogs(cores):
    """A busy loop on each core while the block runs."""
    processes = [subprocess.Popen(pinned([c]) + ["/bin/sh", "-c", "while :; do :; done"]) for c in cores]
    try:
        yield
    finally:
        for p in processes:
            p.kill()
            p.wait()


def steer(bed, cores):
    """Receive packet steering on the receiving end of the bed's veth: every frame of a connection
    the peer sends is taken in on one of the cores, in the order it was sent. Without it a frame
    enters the receiving end on the core that sent it, and the peer sends from its own core and,
    clocked by the acknowledgements, from the core that they came from: the port's transmit core
    for the port, the peer's own core for the kernel client. Two cores' backlogs reorder the
    segments, which the peer takes for losses."""
    mask = sum(1 << c for c in cores)
    subprocess.run(bed.host.exec_prefix() + ["sh", "-c", "echo %x > /sys/class/net/%s/queues/rx-0/rps_cpus" % (
        mask, bed.link.host)], check=True)


def rounds(builds, kernel, args, modes, label):
    """Prints each round's figures -> {(build, mode): [ratios]}. Each round starts each build's
    flowvane afresh, alone on the port's cores, and stops it before the next one runs."""
    size = args.mib << 20
    ratios = {}
    for n in range(args.repeat):
        figures = {}
        sizes = {}
        for name, binary in builds:
            with VethBed("fvbt") as bed:
                if args.steer:
                    steer(bed, args.peer_cores)
                port = PortSide(bed, binary, args.cores, args.app_cores, args.peer_cores)
                for mode in modes:
                    figures[name, mode] = port.goodput(mode, size)
                    if mode == "receive":
                        sizes[name] = port.reply_size, port.unpacking_rate
        for mode in modes:
            theirs, their_trouble = kernel.goodput(mode, size)
            for name, _ in builds:
                ours, our_trouble = figures[name, mode]
                ratios.setdefault((name, mode), []).append(ours / theirs)
                print("%-6s round %d %-7s %-8s port %8.1f MB/s  kernel %8.1f MB/s  ratio %.3f  (load %s; peer %s %s)" %
                      (label, n + 1, mode, name, ours / 1e6, theirs / 1e6, ours / theirs, load_average(),
                       troubles(our_trouble), troubles(their_trouble)), flush=True)
                if mode == "receive":
                    reply_size, ceiling = sizes[name]
                    wire = 1 / (1 / compression_rate(reply_size) + 1 / ceiling)
                    print("%-6s round %d %-7s %-8s %.0f bytes a Receive; the client unpacked them at %.1f MB/s, "
                          "%.3f of the kernel; compressing and unpacking a reply, one after the other, "
                          "%.1f MB/s, %.3f of the kernel" % (label, n + 1, mode, name, reply_size, ceiling / 1e6,
                                                           ceiling / theirs, wire / 1e6, wire / theirs), flush=True)
                else:
                    ceiling = client_send_ceiling()
                    print("%-6s round %d %-7s %-8s the client packs its Send requests at %.1f MB/s, %.3f of the "
                          "kernel" % (label, n + 1, mode, name, ceiling / 1e6, ceiling / theirs), flush=True)
    return ratios


def compression_rate(reply_size):
    """Bytes per second at which zlib compresses a reply of zeros of `reply_size` bytes at its default
    level, the server's share of the wire's work for a Receive reply (its PbMessage aside)."""
    body = bytes(int(reply_size))
    count = 4
    start = time.monotonic()
    for _ in range(count):
        zlib.compress(body, -1)
    return count * len(body) / (time.monotonic() - start)


def client_send_ceiling():
    """Bytes per second at which this script packs "TCP.Socket.Send" requests of 1 MiB (the
    piece, its PbMessage and its frame) and nothing else: the port's send figure stays below it."""
    piece = bytes(PIECE)
    count = 64
    start = time.monotonic()
    for n in range(count):
        frame(encode(request("TCP.Socket.Send", [Str("1"), Str(piece[:PIECE])])), n)
    return count * PIECE / (time.monotonic() - start)


# glibc gives a freed buffer of 1 MiB back to the system at once (by munmap, or by trimming the
# heap) unless told otherwise; these keep such buffers for the next one.
LEAN_TUNABLES = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728"
# The environment of the kernel client and the peer: this script's, with LEAN_TUNABLES after
# --lean-allocator.
python_env = None


def lean_allocator():
    """Runs this script afresh with LEAN_TUNABLES (read by the C library at start only), unless it
    has them already, and gives them to the kernel client and the peer; flowvane, which inherits
    this script's environment, runs without them."""
    global python_env
    if os.environ.get("FV_BENCH_LEAN_ALLOCATOR") != "1":
        env = dict(os.environ, GLIBC_TUNABLES=LEAN_TUNABLES, FV_BENCH_LEAN_ALLOCATOR="1")
        os.execve(sys.executable, [sys.executable] + sys.argv, env)
    python_env = dict(os.environ)
    os.environ.pop("GLIBC_TUNABLES", None)


def troubles(counters):
    return "/".join(str(counters[name]) for name in TROUBLE)


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def cores_argument(text, count=None):
    cores = [int(c) for c in text.split(",")]
    if count is not None and len(cores) != count:
        raise argparse.ArgumentTypeError("%d core numbers wanted" % count)
    return cores


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--mib", type=int, default=200, help="MiB each transfer moves")
    parser.add_argument("--repeat", type=int, default=3, help="rounds of both sides")
    parser.add_argument("--load", action="store_true", help="the rounds again with a hog on each side's cores")
    parser.add_argument("--cores", default="1,2,3", type=lambda t: cores_argument(t, 3),
                        help="stack, receive and transmit cores of the port")
    parser.add_argument("--app-cores", default="4", type=cores_argument,
                        help="cores of this script (the port's RPC client) and of the kernel client")
    parser.add_argument("--peer-cores", default="7", type=cores_argument, help="cores of the peer program")
    parser.add_argument("--direction", choices=("both", "receive", "send"), default="both")
    parser.add_argument("--compare", metavar="BUILD", help="a second build measured in the same rounds")
    parser.add_argument("--steer", action="store_true",
                        help="both sides take the peer's frames in on the peer's cores (receive packet steering)")
    parser.add_argument("--lean-allocator", action="store_true",
                        help="the Python programs keep the memory they free (see lean_allocator())")
    args = parser.parse_args()
    if args.lean_allocator:
        lean_allocator()
    # The applications and the peer may share cores (both sides alike); the port's threads may not.
    if set(args.cores) & set(args.app_cores + args.peer_cores):
        parser.error("the port's threads need cores of their own, apart from the applications and the peer")
    os.sched_setaffinity(0, args.app_cores)
    modes = ("receive", "send") if args.direction == "both" else (args.direction,)
    builds = [("build", os.path.join(args.build, "flowvane", "flowvane"))]
    if args.compare:
        builds.append(("compared", os.path.join(args.compare, "flowvane", "flowvane")))
    print("port: stack, receive, transmit threads on cores %s; flowvane's main thread, the port's RPC client and "
          "the kernel client on cores %s; the peer on cores %s; %d MiB a transfer%s%s" % (
              args.cores, args.app_cores, args.peer_cores, args.mib,
              "; frames steered to the peer's cores" if args.steer else "",
              "; the Python programs keep the memory they free" if args.lean_allocator else ""))
    with VethBed("fvbk") as kernel_bed:
        if args.steer:
            steer(kernel_bed, args.peer_cores)
        kernel = KernelSide(kernel_bed, args.app_cores, args.peer_cores)
        results = [("plain", rounds(builds, kernel, args, modes, "plain"))]
        if args.load:
            with hogs(args.cores + args.app_cores):
                results.append(("hogged", rounds(builds, kernel, args, modes, "hogged")))
    for label, ratios in results:
        for mode in modes:
            for name, binary in builds:
                figures = ratios[name, mode]
                print("%-6s %-7s %-8s port/kernel ratio %.3f-%.3f over %d rounds  (%s)" %
                      (label, mode, name, min(figures), max(figures), len(figures), binary))


if __name__ == "__main__":
    sys.exit(main())
