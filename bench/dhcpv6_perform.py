#!/usr/bin/python3
"""How long many ports take to lease their IPv6 addresses at once, against one port alone.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own; in a second namespace the kernel holds 2001:db8:9::1/64, radvd advertises the prefix
with the managed flag and dnsmasq serves 2001:db8:9::100 to ::1ff. First one port runs
"DHCPv6.Perform" alone, then --ports further ports send theirs in one go (pipelined). Both
times run to the last reply and include the 1 s duplicate-address wait. The script prints
both times, their ratio, and the Solicits per port of the many ("Tx" less the one Request:
above 1, a Solicit had to be retransmitted). Needs root (ip netns), radvd and dnsmasq. Not
run by CI.

    bench/dhcpv6_perform.py [--build build/release] [--ports 100] [--cores 1,2,3]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from dhcpv6_servers import RANGE, Radvd, serve_prefix  # noqa: E402
from kernel_peer import RPC_PORT, KernelPeer, write_config  # noqa: E402
from netns import NetNamespace  # noqa: E402
from icmp_echo_flood import launch_flowvane, place_threads  # noqa: E402
from dhcp_perform import V6, make_clients, perform_all, sent_count  # noqa: E402


def measure(binary, ports, cores):
    host = NetNamespace("fvb6")
    peer = server = dnsmasq = router = None
    folder = tempfile.mkdtemp()
    try:
        peer = KernelPeer(host)
        link = peer.links[0]
        serve_prefix(peer, link)
        router = Radvd(peer, link, folder)
        dnsmasq = subprocess.Popen(peer.netns.exec_prefix() + [
            "dnsmasq", "--no-daemon", "--port=0", "--bind-interfaces", "--interface=" + link.peer,
            "--conf-file=/dev/null", "--dhcp-leasefile=" + os.path.join(folder, "leases"),
            "--pid-file=" + os.path.join(folder, "dnsmasq.pid"), "--dhcp-range=%s,%s,64,1h" % RANGE,
            "--dhcp-lease-max=%d" % (ports + 100)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        write_config(folder, peer)
        place_threads(folder, cores)
        server = launch_flowvane(binary, host, folder)
        client = host.client(RPC_PORT, timeout=300)
        alone = make_clients(client, peer, 1, 0, V6)
        many = make_clients(client, peer, ports, 1, V6)
        time.sleep(3)  # router discovery of every port has its answer
        one = perform_all(client, alone, V6)
        together = perform_all(client, many, V6)
        solicits = [sent_count(client, info, V6) - 1 for _, info in many]
        client.close()
        return one, together, solicits
    finally:
        for process in (server, dnsmasq):
            if process:
                process.terminate()
                process.wait(timeout=60)
        if router:
            router.stop()
        if peer:
            peer.close()
        host.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--ports", type=int, default=100)
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    if len(cores) != 3:
        parser.error("--cores takes three core numbers")
    if args.ports > 255:
        parser.error("dnsmasq's range holds 256 addresses")
    for tool in ("dnsmasq", "radvd"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)
    binary = os.path.join(args.build, "flowvane", "flowvane")
    one, together, solicits = measure(binary, args.ports, cores)
    print("one port: %.3f s; %d ports at once: %.3f s to the last reply (ratio %.2f); Solicits per port: "
          "mean %.2f, max %d" % (one, args.ports, together, together / one, sum(solicits) / len(solicits),
                                 max(solicits)))


if __name__ == "__main__":
    main()
