#!/usr/bin/python3
"""Goodput of one TCP connection, each figure as a ratio to iperf3 between two kernels of the same run.

- kernel: iperf3 for --seconds from one namespace to another over a veth pair of the kind the
  port uses (offloads off on both ends, as kernel_peer.KernelPeer makes it);
- port -> kernel: the tcp_port test tool's host on a DPDK net_af_packet port sends --mib MiB to
  the kernel's tcp_peer.py (from the completed open to the peer's last byte);
- two ports: bench_tcp_two_ports, one connection between two emulated hosts on the software
  interface pair (Google Benchmark, its counter goodput_bytes_per_s).

Needs root (ip netns) and iperf3. Not run by CI.

    bench/tcp_goodput.py [--tool build/test/tests/tools/tcp_port/tcp_port]
                         [--two-ports build/release/bench/bench_tcp_two_ports] [--mib 200] [--seconds 5]
                         [--cores 1,2,3]

--cores names the port's stack, receive and transmit cores (distinct, not 0). The tcp_port tool is
built with the tests, so with their sanitizers: its figure is that of the test build.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# The ICMP benchmark puts the tests' Python modules on the path.
from icmp_echo_flood import REPO, place_threads
from kernel_peer import TCP_PORT_READY, KernelPeer, write_config  # noqa: E402
from netns import NetNamespace  # noqa: E402

PORT_IP = "198.18.0.2"
PORT_MAC = "02:00:00:00:18:f1"
KERNEL_IP = "198.18.0.1"
PEER = os.path.join(REPO, "tests", "system", "tcp_peer.py")


class Lines:
    """The lines a process writes, read by a thread of their own; wait(prefix) -> (line, time seen)."""

    def __init__(self, process):
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(process.stdout,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.cond:
                self.lines.append((raw.decode(errors="replace").strip(), time.monotonic()))
                self.cond.notify_all()

    def wait(self, prefix, timeout=600):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line, seen in self.lines:
                    if line.startswith(prefix):
                        return line, seen
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no %r in: %s" % (prefix, [l for l, _ in self.lines][-20:]))
                self.cond.wait(left)


def kernel_goodput(seconds):
    """Bytes per second of iperf3 between two namespaces."""
    answering = NetNamespace("fvba")
    peer = server = None
    try:
        peer = KernelPeer(answering)
        peer.host_run(["ip", "addr", "add", "%s/24" % PORT_IP, "dev", peer.links[0].host])
        server = subprocess.Popen(answering.exec_prefix() + ["iperf3", "-s", "-1", "-B", PORT_IP],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if b":5201" in peer.host_run(["ss", "-ltnH"]).stdout:
                break
            time.sleep(0.05)
        out = peer.run(["iperf3", "-c", PORT_IP, "-t", seconds, "-J"], timeout=seconds + 60).stdout
        received = json.loads(out)["end"]["sum_received"]
        return received["bytes"] / received["seconds"]
    finally:
        if server:
            server.kill()
            server.wait()
        if peer:
            peer.close()
        answering.close()


def port_goodput(tool, mib, cores):
    """Bytes per second from the tcp_port tool's host to the kernel."""
    host = NetNamespace("fvbh")
    peer = port = receiver = None
    config = tempfile.mkdtemp()
    try:
        peer = KernelPeer(host)
        write_config(config, peer)
        place_threads(config, cores)
        env = dict(os.environ, KQCONFPATH=config, KQDATACAPTUREPATH=config, KQSTATSPATH=config,
                   ASAN_OPTIONS="detect_leaks=0")
        port = subprocess.Popen(host.exec_prefix() + [tool, peer.links[0].vdev, PORT_MAC, PORT_IP, "24", "9002"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        port_lines = Lines(port)
        port_lines.wait(TCP_PORT_READY, timeout=120)
        receiver = subprocess.Popen(peer.netns.exec_prefix() + ["/usr/bin/python3", PEER, "serve", KERNEL_IP, "5001",
                                                                "0"], stdout=subprocess.PIPE)
        receiver_lines = Lines(receiver)
        receiver_lines.wait("listening")
        size = mib << 20
        port.stdin.write(b"open %s 5001 send=%d\n" % (KERNEL_IP.encode(), size))
        port.stdin.flush()
        _, opened = port_lines.wait("opened ")
        line, done = receiver_lines.wait("done")
        if line != "done received=%d intact=1" % size:
            raise RuntimeError("the kernel got: " + line)
        return size / (done - opened)
    finally:
        for process in (receiver, port):
            if process:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if peer:
            peer.close()
        host.close()
        shutil.rmtree(config, ignore_errors=True)


def two_ports_goodput(binary):
    out = subprocess.run([binary, "--benchmark_format=json"], capture_output=True, check=True, timeout=600).stdout
    return json.loads(out)["benchmarks"][0]["goodput_bytes_per_s"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(REPO, "build", "test", "tests", "tools", "tcp_port", "tcp_port"))
    parser.add_argument("--two-ports", default=os.path.join(REPO, "build", "release", "bench", "bench_tcp_two_ports"))
    parser.add_argument("--mib", type=int, default=200, help="MiB the port sends to the kernel")
    parser.add_argument("--seconds", type=int, default=5, help="length of the iperf3 run")
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores of the port")
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    if len(cores) != 3:
        parser.error("--cores takes three core numbers")
    if shutil.which("iperf3") is None:
        sys.exit("iperf3 is missing (scripts/install-deps.sh installs it)")

    kernel = kernel_goodput(args.seconds)
    print("kernel -> kernel (iperf3 over veth): %8.1f MB/s" % (kernel / 1e6))
    if os.path.exists(args.tool):
        port = port_goodput(args.tool, args.mib, cores)
        print("port -> kernel (tcp_port, af_packet): %8.1f MB/s  ratio to iperf3 %.3f" % (port / 1e6, port / kernel))
    else:
        print("port -> kernel: no tcp_port tool at %s (build the tests, or name it with --tool)" % args.tool)
    if os.path.exists(args.two_ports):
        ports = two_ports_goodput(args.two_ports)
        print("port -> port (software pair):         %8.1f MB/s  ratio to iperf3 %.3f" % (ports / 1e6, ports / kernel))
    else:
        print("port -> port: no benchmark at %s (name it with --two-ports)" % args.two_ports)


if __name__ == "__main__":
    main()
