#!/usr/bin/python3
"""What the number of emulated hosts on one interface costs.

flowvane runs on a DPDK net_af_packet port at one end of a veth pair, in a namespace of its
own; for each count of --counts it creates that many ports over RPC (pipelined), each with an
IPv4 address and an IGMP layer, and measures on them (a port has one network layer, so a
second run of the server does the IPv6 figures on as many IPv6 ports, at their link-local
addresses):
  - Port.Create: the mean time of one creation, from the whole pipelined batch;
  - RSS per port: the server's resident memory growth over the ports, divided by their count;
  - idle cost: while a trickle of 2 ARP requests a second reaches one port, the nanoseconds
    of one idle pass of the transmit and of the receive thread (a second over the passes that
    found nothing, from the queues' statistics lines) and the stack thread's CPU share;
  - ARP: a raw-socket sender in the kernel's namespace sends --rate requests a second for
    --seconds, each for a random port's address, and counts the replies (answered share);
  - NS: the same with neighbour solicitations (from the kernel's link-local address) to the
    solicited-node groups of the ports' link-local addresses, counting the advertisements;
  - frames every port sees or none wants, --group-rate a second for --seconds each: router
    advertisements (on-link prefix, no autonomous one), IGMPv3 and MLDv2 general queries, and
    PPPoE discovery initiations (PADI, which a client port never answers): the stack thread's
    CPU microseconds per frame, for all ports together (from the scheduler's run times, until
    the stack is done with them), and the receive thread's delivery cycles per frame (the
    median second of its statistics lines).
The packet threads poll on cores of their own (--cores: stack, receive, transmit); the load
runs on --load-core. Then, unless --no-dhcp, the DHCPv4 and DHCPv6 lease times of
--dhcp-counts ports against one port's, through bench/dhcp_perform.py and
bench/dhcpv6_perform.py. --baseline names the program of another revision (an older release
build), measured the same way beside it, count by count. Needs root (ip netns), scapy,
dnsmasq and radvd for DHCP. Not run by CI.

    bench/port_scale.py [--build build/release] [--baseline PROGRAM ...] [--counts 1,100,1000,4000]
                        [--rate 4000] [--seconds 5] [--group-rate 20] [--no-dhcp]
                        [--dhcp-counts 100,1000] [--cores 1,2,3] [--load-core 4]
"""

import argparse
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veth_bed import REPO, VethBed, flowvane_binary  # noqa: E402
from calverin_rpc import RpcError, Str  # noqa: E402
from kernel_peer import kernel_link_local  # noqa: E402

PREFIX = "2001:db8:1::"
GROUP_KINDS = ("ra", "igmpq", "mldq", "padi")

# Runs in the kernel's namespace: sends the frames at the rate and counts the answers.
LOAD = r"""
import random, socket, sys, time
from scapy.all import ARP, ICMPv6ND_NS, ICMPv6ND_RA, ICMPv6NDOptSrcLLAddr, ICMPv6NDOptPrefixInfo, IPv6, IP, \
    IPv6ExtHdrHopByHop, RouterAlert, ICMPv6MLQuery2, IPOption_Router_Alert, Ether, Raw, get_if_hwaddr, \
    in6_getnsma, in6_getnsmac
from scapy.contrib.igmpv3 import IGMPv3, IGMPv3mq
from scapy.layers.ppp import PPPoED
iface, kind, own_ip, link_local = sys.argv[1:5]
rate, seconds = int(sys.argv[5]), float(sys.argv[6])
targets = sys.stdin.read().split(",")
mac = get_if_hwaddr(iface)
def frame(t):
    if kind == "arp":
        return Ether(dst="ff:ff:ff:ff:ff:ff", src=mac) / ARP(op=1, hwsrc=mac, psrc=own_ip, pdst=t)
    if kind == "ns":
        group = in6_getnsma(socket.inet_pton(socket.AF_INET6, t))
        return (Ether(dst=in6_getnsmac(group), src=mac) /
                IPv6(src=own_ip, dst=socket.inet_ntop(socket.AF_INET6, group), hlim=255) /
                ICMPv6ND_NS(tgt=t) / ICMPv6NDOptSrcLLAddr(lladdr=mac))
    if kind == "ra":
        return (Ether(dst="33:33:00:00:00:01", src=mac) / IPv6(src=link_local, dst="ff02::1", hlim=255) /
                ICMPv6ND_RA(routerlifetime=1800) / ICMPv6NDOptSrcLLAddr(lladdr=mac) /
                ICMPv6NDOptPrefixInfo(prefix=t, prefixlen=64, L=1, A=0, validlifetime=86400,
                                      preferredlifetime=14400))
    if kind == "igmpq":
        return (Ether(dst="01:00:5e:00:00:01", src=mac) /
                IP(src=own_ip, dst="224.0.0.1", ttl=1, options=[IPOption_Router_Alert()]) /
                IGMPv3(type=0x11, mrcode=100) / IGMPv3mq())
    if kind == "mldq":
        return (Ether(dst="33:33:00:00:00:01", src=mac) / IPv6(src=link_local, dst="ff02::1", hlim=1) /
                IPv6ExtHdrHopByHop(options=[RouterAlert()]) / ICMPv6MLQuery2(mrd=10000))
    # PPPoE discovery initiation with an empty service name.
    return Ether(dst="ff:ff:ff:ff:ff:ff", src=mac) / PPPoED(code=0x09, sessionid=0) / Raw(b"\x01\x01\x00\x00")
frames = [bytes(frame(t)) for t in targets]
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind((iface, 0))
s.setblocking(False)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 24)
own = mac.replace(":", "")
def answer(f):
    if f[0:6].hex() != own:
        return False
    if kind == "arp":
        return f[12:14] == b"\x08\x06" and f[20:22] == b"\x00\x02"
    return kind == "ns" and f[12:14] == b"\x86\xdd" and f[20] == 58 and f[54] == 136
sent = answered = 0
start = time.monotonic()
end = start + seconds
while True:
    now = time.monotonic()
    if now >= end + 1.0:
        break
    due = int((min(now, end) - start) * rate)
    while sent < due:
        try:
            s.send(random.choice(frames))
        except BlockingIOError:
            break
        sent += 1
    try:
        while True:
            f, address = s.recvfrom(2048)
            if address[2] != socket.PACKET_OUTGOING and answer(f):
                answered += 1
    except BlockingIOError:
        time.sleep(0.0005)
print(sent, answered)
"""

TX_YIELDS = re.compile(r"===== Tx stats for .* Tx\.Yields=(\d+)")
RX_LINE = re.compile(r"===== Rx stats for .* Rx\.Packets=(\d+) .* Rx\.Yields=(\d+) .*Code\.Filtering=(\d+)")


def ipv4_of(n):
    return "198.18.%d.%d" % (16 + n // 250, 1 + n % 250)


def ipv6_of(n):
    """The link-local address of port n (modified EUI-64 of its MAC)."""
    return "fe80::ff:fe%02x:%02x01" % (n >> 8 & 255, n & 255) if n < 65536 else None


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def stack_seconds(pid):
    """The CPU seconds of the server's stack threads (the scheduler's run times)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                if f.read().strip() != "Stack":
                    continue
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            continue
    return total / 1e9


def settled_stack_seconds(pid, timeout=60):
    """The stack threads' CPU seconds once they are done with what reached them."""
    last = stack_seconds(pid)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = stack_seconds(pid)
        if now - last < 0.01:
            return now
        last = now
    return last


class Log:
    """The server's output: the statistics lines written since the last look."""

    def __init__(self, path):
        self.path = path
        self.offset = 0

    def skip(self):
        self.offset = os.path.getsize(self.path)

    def new_lines(self):
        with open(self.path, errors="replace") as f:
            f.seek(self.offset)
            text = f.read()
            self.offset = f.tell()
        return text.splitlines()


def make_ports(client, bed, count, family):
    """count ports, each with an IPv4 address (and IGMP) or an IPv6 address -> seconds per Port.Create."""
    vdev = bed.link.vdev
    started = time.monotonic()
    ports = [r.value for r in client.call_all([("Port.Create", [Str(vdev), Str("p%d" % n)]) for n in range(count)])]
    per_create = (time.monotonic() - started) / count
    client.call_all([("Port.SetMAC", [Str(p), Str("02:00:%02x:%02x:%02x:01" % (n >> 16, n >> 8 & 255, n & 255))])
                     for n, p in enumerate(ports)])
    if family == 4:
        ipv4 = [r.value for r in client.call_all([("IPv4.AddIPv4Protocol", [Str(p)]) for p in ports])]
        client.call_all([c for n, i in enumerate(ipv4) for c in (("IPv4.SetIP", [Str(i), Str(ipv4_of(n))]),
                                                                  ("IPv4.SetNetmask", [Str(i), Str("255.255.0.0")]))])
        client.call_all([("IGMP.Create", [Str(i)]) for i in ipv4])
    else:
        # Their link-local addresses: a manual one holds the RPC thread for its second of
        # duplicate-address detection, which would take an hour for 4000 ports.
        client.call_all([("IPv6.AddIPv6Protocol", [Str(p)]) for p in ports])
    return per_create


class Load:
    """The sender in the kernel's namespace, on a core of its own."""

    def __init__(self, bed, core):
        self.bed = bed
        self.core = core
        self.link_local = kernel_link_local(bed.peer, bed.link)

    def run(self, kind, own, targets, rate, seconds):
        """-> (sent, answered)."""
        out = self.bed.peer.run(["taskset", "-c", str(self.core), "/usr/bin/python3", "-c", LOAD, self.bed.link.peer,
                                 kind, own, self.link_local, str(rate), str(seconds)],
                                # on standard input: 16,000 addresses outgrow one argument
                                input=",".join(targets).encode(), timeout=600).stdout.decode().split()
        return int(out[0]), int(out[1])

    def answered(self, kind, own, targets, rate, seconds):
        sent, answered = self.run(kind, own, targets, rate, seconds)
        return answered / max(sent, 1)


def per_pass_ns(values):
    """Nanoseconds of one pass from the passes of each second (the median second)."""
    return 1e9 / statistics.median(values) if values else float("nan")


def idle_cost(load, log, pid, seconds):
    """(transmit ns, receive ns per idle pass, stack CPU share) under a trickle of ARP requests."""
    log.skip()
    before, wall = stack_seconds(pid), time.monotonic()
    load.run("arp", "198.18.0.1", [ipv4_of(0)], 2, seconds)
    after, wall = stack_seconds(pid), time.monotonic() - wall
    lines = log.new_lines()
    tx = [int(m.group(1)) for m in map(TX_YIELDS.search, lines) if m]
    rx = [int(m.group(2)) for m in map(RX_LINE.search, lines) if m]
    return per_pass_ns(tx), per_pass_ns(rx), (after - before) / wall


def group_cost(load, log, pid, kind, rate, seconds):
    """(stack CPU microseconds, receive delivery cycles) per frame of the kind."""
    log.skip()
    before = settled_stack_seconds(pid)
    sent, _ = load.run(kind, "198.18.0.1", [PREFIX], rate, seconds)
    after = settled_stack_seconds(pid)
    time.sleep(1)  # the second's statistics line
    delivery = [int(m.group(3)) for m in map(RX_LINE.search, log.new_lines()) if m and int(m.group(1))]
    cycles = statistics.median(delivery) if delivery else float("nan")
    return (after - before) * 1e6 / max(sent, 1), cycles


def measure(binary, count, args, cores, family):
    """A layer of the family on each of `count` ports -> (Port.Create s, RSS KiB per port,
    answered share, idle costs or None, {kind: group cost})."""
    with VethBed("fvps") as bed:
        bed.peer.run(["ip", "addr", "add", "198.18.16.0/16", "dev", bed.link.peer], check=False)
        client = bed.launch(binary, cores, ["--stdout"], args.loglevel)
        client.sock.settimeout(600)
        pid = bed.server.pid
        log = Log(os.path.join(bed.folder, "flowvane.log"))
        load = Load(bed, args.load_core)
        before = rss_kib(pid)
        per_create = make_ports(client, bed, count, family)
        time.sleep(3 + count / 1000.0)  # duplicate-address detection and the first solicitations
        rss = (rss_kib(pid) - before) / count
        idle = None
        if family == 4:
            load.run("arp", bed.link.peer_ipv4, [ipv4_of(n) for n in range(min(count, 50))], 200, 1)  # warm-up
            idle = idle_cost(load, log, pid, 6)
            answered = load.answered("arp", "198.18.0.1", [ipv4_of(n) for n in range(count)], args.rate, args.seconds)
            kinds = ("igmpq", "padi")
        else:
            answered = load.answered("ns", load.link_local, [ipv6_of(n) for n in range(count)], args.rate,
                                     args.seconds)
            kinds = ("ra", "mldq")
        groups = {kind: group_cost(load, log, pid, kind, args.group_rate, args.seconds) for kind in kinds}
        client.close()
        return per_create, rss, answered, idle, groups


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--baseline", action="append", default=[],
                        help="another flowvane program (an older build), measured side by side; may repeat")
    parser.add_argument("--counts", default="1,100,1000,4000")
    parser.add_argument("--rate", type=int, default=4000)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--group-rate", type=int, default=20)
    parser.add_argument("--no-dhcp", action="store_true")
    parser.add_argument("--dhcp-counts", default="100,1000")
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    parser.add_argument("--load-core", type=int, default=4)
    parser.add_argument("--loglevel", default="INFO",
                        help="the server's; above INFO the queues' statistics lines (idle passes, delivery "
                             "cycles) are missing, and the stack's cost is the frames' own, without the INFO "
                             "lines each port writes for each of them")
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    binaries = args.baseline + [flowvane_binary(args)]
    for n, binary in enumerate(binaries):
        print("program %d: %s" % (n, binary))
    print("stack, receive, transmit threads on cores %s; load on core %d; load average %s" %
          (args.cores, args.load_core, load_average()))
    print("prog  ports  Port.Create ms  RSS KiB/port v4 / v6  ARP answered  NS answered  Tx ns/idle pass  "
          "Rx ns/idle pass  stack idle CPU")
    group_rows = []
    for count in [int(c) for c in args.counts.split(",") if c]:
        for n, binary in enumerate(binaries):
            per_create, rss4, arp, (tx, rx, stack), groups = measure(binary, count, args, cores, 4)
            _, rss6, ns, _, groups6 = measure(binary, count, args, cores, 6)
            groups.update(groups6)
            print("%4d  %5d  %14.2f  %12.1f / %5.1f  %11.1f%%  %10.1f%%  %15.0f  %15.0f  %13.1f%%" %
                  (n, count, per_create * 1000, rss4, rss6, 100 * arp, 100 * ns, tx, rx, 100 * stack), flush=True)
            group_rows.append((n, count, groups))
    print("load average %s" % load_average())
    print("\nframes every port sees (RA, general queries) or none wants (PADI), %d a second: stack thread "
          "µs per frame / receive thread delivery cycles per frame" % args.group_rate)
    print("prog  ports  " + "  ".join("%22s" % kind for kind in GROUP_KINDS))
    for n, count, groups in group_rows:
        print("%4d  %5d  " % (n, count) + "  ".join("%10.1f / %9.0f" % groups[kind] for kind in GROUP_KINDS))
    if args.no_dhcp:
        return
    import dhcp_perform
    import dhcpv6_perform
    families = (("DHCPv4", dhcp_perform, lambda retried: "%d ports with Tx above 2" % retried),
                ("DHCPv6", dhcpv6_perform, lambda solicits: "Solicits per port mean %.2f, max %d" %
                 (sum(solicits) / len(solicits), max(solicits))))
    for name, module, retransmissions in families:
        for count in [int(c) for c in args.dhcp_counts.split(",")]:
            for n, binary in enumerate(binaries):
                try:
                    one, together, sent = module.measure(binary, count, cores)
                except RpcError as e:
                    print("program %d %s, %d ports: a Perform failed: %s" % (n, name, count, e), flush=True)
                    continue
                print("program %d %s: one port %.3f s, %d ports %.3f s (ratio %.1f), %s" %
                      (n, name, one, count, together, together / one, retransmissions(sent)), flush=True)
    print("load average %s" % load_average())


def load_average():
    return " ".join("%.2f" % x for x in os.getloadavg())


if __name__ == "__main__":
    main()
