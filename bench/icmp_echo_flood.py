#!/usr/bin/python3
"""Echo replies per second that one traffic port sustains against a flood ping, ICMPv4 and
ICMPv6.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of
its own; the Linux kernel in a second namespace floods the port's address with
`ping -f` for a bounded count. The same flood then goes over another veth pair of the same
kind to a kernel that answers itself, and the script prints both rates and their ratio
(port / kernel). The IPv6 figure does the same with `ping -6 -f` to the link-local address of
one emulated IPv6 host of the ipv6_port test tool (built with the tests; --ipv6-tool names it,
without it the IPv6 figure is left out). Needs root (ip netns). Not run by CI.

    bench/icmp_echo_flood.py [--build build/release] [--ipv6-tool build/test/tests/tools/ipv6_port/ipv6_port]
                             [--count 20000] [--size 56] [--cores 1,2,3] [--repeat 1]

--cores names the stack, receive and transmit cores of the port (distinct, not 0): on core 0
alone the three threads would take turns, and the figure would measure that. A flood's rate
is one over its mean round trip, which a few long stalls (a thread of the port kept off its
core by other load on the machine) dominate: --repeat runs the port and the kernel side by
side that many times and prints each ratio and their median. Each run also floods in 10
short parts and compares the medians of their mean round trips, which such stalls hardly
move.

Where dpdk-testpmd is installed, each run floods its icmpecho forwarding on the same kind of
port as well (forwarding on the stack core), and prints the port's rate over testpmd's: what a
responder in user space gets here at most. The kernel answers in the flooding ping's own
system call, while any such responder answers from another thread, so ping sleeps for each
reply and pays a wake-up for it (--no-testpmd leaves it out).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import Str  # noqa: E402
from kernel_peer import RPC_PORT, KernelPeer, write_config  # noqa: E402
from netns import NetNamespace  # noqa: E402
# launch_flowvane stays importable from here for the benches that take it from this one.
from kernel_peer_run import KernelPeerRun, launch_flowvane  # noqa: E402,F401

ANSWER_IP = "198.18.0.2"
PORT_MAC = "02:00:00:00:17:f1"
PORT_MAC_IPV6 = "00:11:22:33:44:55"
PORT_LINK_LOCAL = "fe80::211:22ff:fe33:4455"
ANSWER_IPV6 = "2001:db8:1::2"
SUMMARY = re.compile(r"(\d+) packets transmitted, (\d+) received.*time (\d+)ms")
ROUND_TRIPS = re.compile(r"rtt min/avg/max/mdev = [\d.]+/([\d.]+)/")
CHUNKS = 10


def flood(peer, count, size, address=ANSWER_IP, family="-4"):
    """(replies, replies per second) of one flood from the peer's namespace."""
    out = peer.run(["ping", family, "-n", "-q", "-f", "-c", count, "-s", size, "-W", "1", address], check=False,
                   timeout=600).stdout.decode()
    found = SUMMARY.search(out)
    if not found:
        raise RuntimeError("no ping summary in: " + out)
    replies, milliseconds = int(found.group(2)), max(int(found.group(3)), 1)
    return replies, replies * 1000.0 / milliseconds


def typical_rate(peer, count, size, address=ANSWER_IP, family="-4"):
    """One over the median of the mean round trips of CHUNKS short floods: what the answers
    take when no stall of the machine's other load falls into them."""
    means = []
    for _ in range(CHUNKS):
        out = peer.run(["ping", family, "-n", "-q", "-f", "-c", max(count // CHUNKS, 1), "-s", size, "-W", "1",
                        address], check=False, timeout=600).stdout.decode()
        found = ROUND_TRIPS.search(out)
        if not found:
            raise RuntimeError("no ping round trips in: " + out)
        means.append(float(found.group(1)))
    return 1000.0 / max(sorted(means)[len(means) // 2], 0.001)


def place_threads(folder, cores):
    """The port's stack, receive and transmit threads on cores of their own."""
    stack, rx, tx = cores
    path = os.path.join(folder, "flowvane_cfg.xml")
    with open(path) as f:
        text = f.read()
    text = text.replace('stackcores="0"', 'stackcores="%d"' % stack)
    text = text.replace('rxcores="0" txcores="0"', 'rxcores="%d" txcores="%d"' % (rx, tx))
    with open(path, "w") as f:
        f.write(text)


def port_rate(binary, count, size, cores):
    with KernelPeerRun("fvbh") as run:
        peer = run.open_peer()
        client = run.start_flowvane(binary, timeout=60, configure=lambda folder: place_threads(folder, cores))
        port = client.call("Port.Create", [Str(peer.links[0].vdev), Str("flood")]).value
        client.call("Port.SetMAC", [Str(port), Str(PORT_MAC)])
        ipv4 = client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
        client.call("IPv4.SetIP", [Str(ipv4), Str(ANSWER_IP)])
        client.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
        flood(peer, 10, size)  # ARP and warm-up
        result = flood(peer, count, size) + (typical_rate(peer, count, size),)
        client.close()
        return result


def port_rate_ipv6(tool, count, size, cores):
    """The ICMPv6 flood against the ipv6_port tool's host, at its link-local address."""
    with KernelPeerRun("fvbh") as run:
        peer = run.open_peer()
        config = run.folder
        write_config(config, peer)
        place_threads(config, cores)
        env = dict(os.environ, KQCONFPATH=config, KQDATACAPTUREPATH=config, KQSTATSPATH=config,
                   ASAN_OPTIONS="detect_leaks=0")
        log_path = os.path.join(config, "ipv6_port.log")
        with open(log_path, "w") as log:
            run.server = subprocess.Popen(run.host.exec_prefix() + [tool, peer.links[0].vdev, PORT_MAC_IPV6, str(RPC_PORT)],
                                          stdout=log, stderr=subprocess.STDOUT, env=env, stdin=subprocess.PIPE)
        for _ in range(600):
            with open(log_path) as log:
                if "IPv6 port ready" in log.read():
                    break
            if run.server.poll() is not None:
                raise RuntimeError("ipv6_port stopped: see " + log_path)
            time.sleep(0.1)
        target = "%s%%%s" % (PORT_LINK_LOCAL, peer.links[0].peer)
        flood(peer, 10, size, target, "-6")  # neighbour discovery and warm-up
        return flood(peer, count, size, target, "-6") + (typical_rate(peer, count, size, target, "-6"),)


def kernel_rate_ipv6(count, size):
    """The ICMPv6 flood answered by the kernel on the far end of the same kind of pair."""
    answering = NetNamespace("fvba")
    peer = None
    try:
        peer = KernelPeer(answering)
        link = peer.links[0]
        peer.host_run(["sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=0" % link.host])
        peer.host_run(["ip", "-6", "addr", "add", "%s/64" % ANSWER_IPV6, "dev", link.host, "nodad"])
        time.sleep(1)
        flood(peer, 10, size, ANSWER_IPV6, "-6")
        return flood(peer, count, size, ANSWER_IPV6, "-6") + (typical_rate(peer, count, size, ANSWER_IPV6, "-6"),)
    finally:
        if peer:
            peer.close()
        answering.close()


def testpmd_rate(count, size, core):
    """The same flood answered by dpdk-testpmd's icmpecho forwarding on an af_packet port of the
    same kind of pair, forwarding on `core` (its main thread on core 0)."""
    host = NetNamespace("fvbt")
    peer = None
    responder = None
    try:
        peer = KernelPeer(host)
        command = host.exec_prefix() + ["dpdk-testpmd", "-l", "0,%d" % core] + peer.eal_args(1024).split() + [
            "--", "--forward-mode=icmpecho", "--auto-start"]
        # testpmd ends when its standard input closes: the pipe stays open until the end.
        responder = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        for _ in range(100):
            if peer.run(["ping", "-n", "-q", "-c", "1", "-W", "1", ANSWER_IP], check=False).returncode == 0:
                break
            if responder.poll() is not None:
                raise RuntimeError("dpdk-testpmd stopped")
        flood(peer, 10, size)
        return flood(peer, count, size) + (typical_rate(peer, count, size),)
    finally:
        if responder:
            responder.terminate()
            responder.wait(timeout=30)
        if peer:
            peer.close()
        host.close()


def kernel_rate(count, size):
    """The same flood answered by the kernel on the far end of the same kind of pair."""
    answering = NetNamespace("fvba")
    peer = None
    try:
        peer = KernelPeer(answering)
        peer.host_run(["ip", "addr", "add", "%s/24" % ANSWER_IP, "dev", peer.links[0].host])
        flood(peer, 10, size)
        return flood(peer, count, size) + (typical_rate(peer, count, size),)
    finally:
        if peer:
            peer.close()
        answering.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--ipv6-tool", default=os.path.join(REPO, "build", "test", "tests", "tools", "ipv6_port",
                                                            "ipv6_port"),
                        help="the ipv6_port test tool, for the ICMPv6 figure")
    parser.add_argument("--count", type=int, default=20000)
    parser.add_argument("--size", type=int, default=56, help="ICMP payload bytes")
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    parser.add_argument("--repeat", type=int, default=1, help="side-by-side runs of each figure")
    parser.add_argument("--no-testpmd", action="store_true", help="leave out the dpdk-testpmd icmpecho figure")
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    if len(cores) != 3:
        parser.error("--cores takes three core numbers")
    binary = os.path.join(args.build, "flowvane", "flowvane")

    def summary(label, ratios):
        if len(ratios) > 1:
            print("%s, median of %d: %.3f (%.3f-%.3f)" % (label, len(ratios), sorted(ratios)[len(ratios) // 2],
                                                        min(ratios), max(ratios)))

    testpmd = not args.no_testpmd and shutil.which("dpdk-testpmd") is not None

    def compare(label, port_figure, kernel_figure, testpmd_figure=None):
        ratios, typical, responder = [], [], []
        for _ in range(args.repeat):
            port_replies, port_per_second, port_typical = port_figure()
            kernel_replies, kernel_per_second, kernel_typical = kernel_figure()
            print("%sflowvane port: %d of %d replies, %.0f replies/s" % (label, port_replies, args.count,
                                                                          port_per_second))
            print("%sLinux kernel:  %d of %d replies, %.0f replies/s" % (label, kernel_replies, args.count,
                                                                          kernel_per_second))
            ratios.append(port_per_second / kernel_per_second)
            print("%sratio port/kernel: %.3f" % (label, ratios[-1]))
            typical.append(port_typical / kernel_typical)
            print("%sat the median round trip of %d short floods: port %.0f/s, kernel %.0f/s, ratio %.3f" % (
                label, CHUNKS, port_typical, kernel_typical, typical[-1]), flush=True)
            if testpmd_figure:
                testpmd_replies, testpmd_per_second, testpmd_typical = testpmd_figure()
                print("%sdpdk-testpmd:  %d of %d replies, %.0f replies/s; at the median round trip %.0f/s" % (
                    label, testpmd_replies, args.count, testpmd_per_second, testpmd_typical))
                responder.append(port_per_second / testpmd_per_second)
                print("%sratio port/testpmd: %.3f" % (label, responder[-1]), flush=True)
        summary("%sratio port/kernel" % label, ratios)
        summary("%sratio at the median round trip" % label, typical)
        summary("%sratio port/testpmd" % label, responder)

    compare("", lambda: port_rate(binary, args.count, args.size, cores), lambda: kernel_rate(args.count, args.size),
            (lambda: testpmd_rate(args.count, args.size, cores[0])) if testpmd else None)
    if not os.path.exists(args.ipv6_tool):
        print("ICMPv6: no ipv6_port tool at %s (build the tests, or name it with --ipv6-tool)" % args.ipv6_tool)
        return
    compare("ICMPv6 ", lambda: port_rate_ipv6(args.ipv6_tool, args.count, args.size, cores),
            lambda: kernel_rate_ipv6(args.count, args.size))


if __name__ == "__main__":
    main()
