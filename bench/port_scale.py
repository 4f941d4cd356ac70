#!/usr/bin/python3
"""What the number of emulated hosts on one interface costs.

flowvane runs on a DPDK net_af_packet port at one end of a veth pair, in a namespace of its
own; for each count of --counts it creates that many ports over RPC (pipelined), each with an
IPv4 address and a manual IPv6 address, and measures:
  - Port.Create: the mean time of one creation, from the whole pipelined batch;
  - RSS per port: the server's resident memory growth over the ports, divided by their count;
  - ARP: a raw-socket sender in the kernel's namespace sends --rate requests a second for
    --seconds, each for a random port's address, and counts the replies (answered share);
  - NS: the same with neighbour solicitations to the solicited-node groups of the ports'
    IPv6 addresses, counting the advertisements;
  - the idle share of each server thread that ran during the ARP load (1 - its CPU time over
    the wall time), the packet threads among them.
Then, unless --no-dhcp, the DHCPv4 and DHCPv6 lease times of 100 and 1000 ports against one
port's, through bench/dhcp_perform.py and bench/dhcpv6_perform.py. Run it on the release
build of two revisions to compare them. Needs root (ip netns), scapy, dnsmasq and radvd for
DHCP. Not run by CI.

    bench/port_scale.py [--build build/release] [--counts 1,100,1000,4000] [--rate 4000]
                        [--seconds 5] [--no-dhcp] [--dhcp-counts 100,1000] [--cores 1,2,3]
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veth_bed import REPO, VethBed, flowvane_binary  # noqa: E402
from calverin_rpc import I32, Str  # noqa: E402

PREFIX = "2001:db8:1::"

# Runs in the kernel's namespace: sends the requests at the rate and counts the answers.
LOAD = r"""
import random, socket, sys, time
from scapy.all import ARP, ICMPv6ND_NS, ICMPv6NDOptSrcLLAddr, IPv6, Ether, get_if_hwaddr, in6_getnsma, inet_pton, \
    in6_getnsmac, AF_INET6
iface, kind, own_ip, rate, seconds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
targets = sys.argv[6].split(",")
mac = get_if_hwaddr(iface)
def frame(t):
    if kind == "arp":
        return bytes(Ether(dst="ff:ff:ff:ff:ff:ff", src=mac) / ARP(op=1, hwsrc=mac, psrc=own_ip, pdst=t))
    group = in6_getnsma(inet_pton(AF_INET6, t))
    return bytes(Ether(dst=in6_getnsmac(group), src=mac) / IPv6(src=own_ip, dst=socket.inet_ntop(AF_INET6, group), hlim=255)
                 / ICMPv6ND_NS(tgt=t) / ICMPv6NDOptSrcLLAddr(lladdr=mac))
frames = [frame(t) for t in targets]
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
    return f[12:14] == b"\x86\xdd" and f[20] == 58 and f[54] == 136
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



def ipv4_of(n):
    return "198.18.%d.%d" % (16 + n // 250, 1 + n % 250)


def ipv6_of(n):
    return "%s%x" % (PREFIX, 0x1000 + n)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def thread_times(pid):
    """{(tid, name): CPU seconds}."""
    times = {}
    tick = os.sysconf("SC_CLK_TCK")
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        times[(tid, name)] = (int(fields[11]) + int(fields[12])) / tick
    return times


def server_pid(bed):
    out = subprocess.run(["pgrep", "-n", "-x", "flowvane"], capture_output=True).stdout.decode().split()
    return int(out[0])


def make_ports(client, bed, count):
    """count ports, each with IPv4 and IPv6 addresses -> seconds per Port.Create."""
    vdev = bed.link.vdev
    started = time.monotonic()
    ports = [r.value for r in client.call_all([("Port.Create", [Str(vdev), Str("p%d" % n)]) for n in range(count)])]
    per_create = (time.monotonic() - started) / count
    client.call_all([("Port.SetMAC", [Str(p), Str("02:00:%02x:%02x:%02x:01" % (n >> 16, n >> 8 & 255, n & 255))])
                      for n, p in enumerate(ports)])
    ipv4 = [r.value for r in client.call_all([("IPv4.AddIPv4Protocol", [Str(p)]) for p in ports])]
    client.call_all([c for n, i in enumerate(ipv4) for c in (("IPv4.SetIP", [Str(i), Str(ipv4_of(n))]),
                                                              ("IPv4.SetNetmask", [Str(i), Str("255.255.0.0")]))])
    ipv6 = [r.value for r in client.call_all([("IPv6.AddIPv6Protocol", [Str(p)]) for p in ports])]
    client.call_all([("IPv6.AddManualIP", [Str(i), Str(ipv6_of(n)), I32(64)]) for n, i in enumerate(ipv6)])
    return per_create


def load(bed, kind, own, targets, rate, seconds):
    out = bed.peer.run(["/usr/bin/python3", "-c", LOAD, bed.link.peer, kind, own, str(rate), str(seconds),
                        ",".join(targets)], timeout=600).stdout.decode().split()
    sent, answered = int(out[0]), int(out[1])
    return answered / max(sent, 1)


def measure(binary, count, args, cores):
    with VethBed("fvps") as bed:
        bed.peer.run(["ip", "addr", "add", "198.18.16.0/16", "dev", bed.link.peer], check=False)
        client = bed.launch(binary, cores)
        client.sock.settimeout(600)
        pid = server_pid(bed)
        before = rss_kib(pid)
        per_create = make_ports(client, bed, count)
        time.sleep(3 + count / 1000.0)  # duplicate-address detection and the first solicitations
        rss = (rss_kib(pid) - before) / count
        ipv4 = [ipv4_of(n) for n in range(count)]
        ipv6 = [ipv6_of(n) for n in range(count)]
        load(bed, "arp", bed.link.peer_ipv4, ipv4[:50], 200, 1)  # warm-up
        times, wall = thread_times(pid), time.monotonic()
        arp = load(bed, "arp", "198.18.0.1", ipv4, args.rate, args.seconds)
        spent, wall = thread_times(pid), time.monotonic() - wall
        busy = {name: (spent[key] - times.get(key, 0)) / wall for key, name in
                ((k, k[1]) for k in spent)}
        ns = load(bed, "ns", bed.link.peer_ipv6, ipv6, args.rate, args.seconds)
        client.close()
        idle = ", ".join("%s %.0f%%" % (name, 100 * (1 - share)) for name, share in sorted(busy.items())
                         if share > 0.02)
        return per_create, rss, arp, ns, idle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--counts", default="1,100,1000,4000")
    parser.add_argument("--rate", type=int, default=4000)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--no-dhcp", action="store_true")
    parser.add_argument("--dhcp-counts", default="100,1000")
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    binary = flowvane_binary(args)
    print("ports  Port.Create ms  RSS KiB/port  ARP answered  NS answered  idle (threads busy >2% under ARP)")
    for count in [int(c) for c in args.counts.split(",")]:
        per_create, rss, arp, ns, idle = measure(binary, count, args, cores)
        print("%5d  %14.2f  %12.1f  %11.1f%%  %10.1f%%  %s" % (count, per_create * 1000, rss, 100 * arp, 100 * ns, idle),
              flush=True)
    if args.no_dhcp:
        return
    import dhcp_perform
    import dhcpv6_perform
    for name, module in (("DHCPv4", dhcp_perform), ("DHCPv6", dhcpv6_perform)):
        for count in [int(c) for c in args.dhcp_counts.split(",")]:
            one, together, retried = module.measure(binary, count, cores)
            print("%s: one port %.3f s, %d ports %.3f s (ratio %.1f), %d retried" %
                  (name, one, count, together, together / one, retried), flush=True)


if __name__ == "__main__":
    main()
