#!/usr/bin/python3
"""How long many ports take to lease their IPv6 addresses at once, against one port alone.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own; in a second namespace the kernel holds 2001:db8:9::1/64, radvd advertises the prefix
with the managed flag and dnsmasq serves a range from 2001:db8:9::100 with room for every
port. First one port runs "DHCPv6.Perform" alone, then --ports further ports send theirs in
one go (pipelined). Both times run to the last reply and include the 1 s duplicate-address
wait. The script prints both times, their ratio, and the Solicits per port of the many ("Tx"
less the one Request: above 1, a Solicit had to be retransmitted). Needs root (ip netns),
radvd and dnsmasq. Not run by CI.

    bench/dhcpv6_perform.py [--build build/release] [--ports 100] [--cores 1,2,3]
"""

import ipaddress
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veth_bed import VethBed, arguments, flowvane_binary, require  # noqa: E402
from dhcpv6_servers import RANGE, Radvd, serve_prefix  # noqa: E402
from dhcp_perform import V6, make_clients, perform_all, sent_count, start_dnsmasq  # noqa: E402


def address_range(ports):
    """From the tests' first address on, one for each of the ports and the one port, and spare."""
    first = ipaddress.IPv6Address(RANGE[0])
    return str(first), str(first + ports + 100)


def measure(binary, ports, cores):
    with VethBed("fvb6") as bed:
        serve_prefix(bed.peer, bed.link)
        router = Radvd(bed.peer, bed.link, bed.folder)
        bed.callback(router.stop)
        start_dnsmasq(bed, ports, "--dhcp-range=%s,%s,64,1h" % address_range(ports))
        client = bed.launch(binary, cores)
        alone = make_clients(client, bed.peer, 1, 0, V6)
        many = make_clients(client, bed.peer, ports, 1, V6)
        time.sleep(3)  # router discovery of every port has its answer
        one = perform_all(client, alone, V6)
        together = perform_all(client, many, V6)
        solicits = [sent_count(client, info, V6) - 1 for _, info in many]
        client.close()
        return one, together, solicits


def main():
    _, args, cores = arguments(100)
    require("dnsmasq", "radvd")
    one, together, solicits = measure(flowvane_binary(args), args.ports, cores)
    print("one port: %.3f s; %d ports at once: %.3f s to the last reply (ratio %.2f); Solicits per port: "
          "mean %.2f, max %d" % (one, args.ports, together, together / one, sum(solicits) / len(solicits),
                                 max(solicits)))


if __name__ == "__main__":
    main()
