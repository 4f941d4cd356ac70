"""An emulated IPv4 host on a DPDK af_packet port with the Linux kernel as its peer: the
kernel resolves the host through ARP, learns it from its gratuitous announcement and
exchanges UDP with its echo socket (port 7); the host's datagrams longer than a frame
leave in fragments that the kernel reassembles (port 8 answers with the size asked for),
and unbound ports stay silent. (The af_packet device defragments what it receives, so the
host's own reassembly is tested at unit level.)"""

import os

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, start_ipv4_port  # noqa: F401 (fixtures)

HOST_MAC = "02:00:00:00:01:02"
HOST_IP = "198.18.0.2"

# Runs in the kernel's namespace: sends each payload to (address, port) and prints what
# comes back: "echo" for the same bytes, "sized" for the pattern of the size asked for
# ("timeout" or "refused" when nothing comes).
CLIENT = r"""
import socket, sys
address, port, sizes = sys.argv[1], int(sys.argv[2]), [int(s) for s in sys.argv[3].split(",")]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.connect((address, port))
for n in sizes:
    # To port 8 only the size: the af_packet device would defragment a long request.
    filler = b"" if port == 8 else bytes((i * 7 + n) & 0xFF for i in range(max(n, 2) - 2))
    payload = bytes([n >> 8, n & 0xFF]) + filler
    s.send(payload)
    try:
        answer = s.recv(65535)
        sized = bytes((i * 7) & 0xFF for i in range(n))
        print("echo" if answer == payload else "sized" if answer == sized else "different %d" % len(answer))
    except socket.timeout:
        print("timeout")
    except ConnectionRefusedError:
        print("refused")
"""


@pytest.fixture
def ipv4_host(host_netns, kernel_peer, start_program, tmp_path):
    link = kernel_peer.links[0]
    # Let the kernel learn neighbours from gratuitous ARP, to see the host's announcement.
    kernel_peer.run(["sysctl", "-q", "-w", "net.ipv4.conf.%s.arp_accept=1" % link.peer])
    return start_ipv4_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC, HOST_IP)


def client(peer, port, sizes):
    result = peer.run(["/usr/bin/python3", "-c", CLIENT, HOST_IP, str(port), ",".join(str(s) for s in sizes)],
                      timeout=60)
    return result.stdout.decode().split()


def test_kernel_learns_the_host_and_exchanges_udp(ipv4_host):
    peer = ipv4_host.peer
    neighbours = peer.run(["ip", "neigh", "show", HOST_IP, "dev", ipv4_host.link.peer]).stdout.decode()
    assert HOST_MAC in neighbours.lower(), neighbours
    # Forget the announcement: the kernel must resolve the host by asking it.
    peer.run(["ip", "neigh", "flush", "dev", ipv4_host.link.peer])
    # The kernel drops datagrams with bad checksums.
    assert client(peer, 7, [2, 100, 1472]) == ["echo"] * 3
    neighbours = peer.run(["ip", "neigh", "show", HOST_IP, "dev", ipv4_host.link.peer]).stdout.decode()
    assert HOST_MAC in neighbours.lower(), neighbours


def test_long_datagrams_leave_in_fragments(ipv4_host):
    assert client(ipv4_host.peer, 8, [1472, 1473, 2952, 8000]) == ["sized"] * 4


def test_unbound_ports_get_no_answer_and_no_icmp(ipv4_host):
    # A refused connection would mean an ICMP port-unreachable came back.
    assert client(ipv4_host.peer, 9, [20]) == ["timeout"]
    assert ipv4_host.stop() == 0
