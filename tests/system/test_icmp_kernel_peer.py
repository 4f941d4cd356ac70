"""The ICMPv4 echo protocol of an emulated IPv4 host on a DPDK af_packet port, with the Linux
kernel as its peer: the kernel's ping gets replies carrying the request's identifier,
sequence number, payload and TOS, with TTL 64 and checksums that tshark and the kernel accept
(odd payload lengths too); crafted messages (a type without echo meaning, a type above 41, a
wrong checksum, too few bytes) get no answer; Destination Unreachable messages, crafted or
sent by the kernel for a closed UDP port, are logged."""

import subprocess
import time

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, start_ipv4_port  # noqa: F401 (fixtures)

HOST_MAC = "02:00:00:00:01:03"
HOST_IP = "198.18.0.2"

# Runs in the kernel's namespace: sends the crafted messages named on the command line to
# the host, waiting a little after each.
CRAFT = r"""
import sys, time
from scapy.all import IP, ICMP, UDP, Raw, conf, send
conf.verb = 0
host, peer = sys.argv[1], sys.argv[2]
inner = bytes(IP(src=host, dst=peer) / UDP(sport=4000, dport=5000))
made = {
    "timestamp": IP(dst=host) / ICMP(type=13, id=0x5101, seq=1) / Raw(b"\0" * 12),
    "type42": IP(dst=host) / ICMP(type=42, id=0x5102, seq=1) / Raw(b"abcd"),
    "badsum": IP(dst=host) / ICMP(type=8, id=0x5103, seq=1, chksum=0x1234) / Raw(b"payload"),
    "short": IP(dst=host, proto=1) / Raw(b"\x08\x00\xf7\xff"),
    "unreachable": IP(dst=host) / ICMP(type=3, code=1) / Raw(inner[:20] + b"12345678"),
    "unreachable_short": IP(dst=host) / ICMP(type=3, code=1) / Raw(b"\x45" + b"\0" * 9),
    # To the host's UDP echo port from a port nobody listens on: the echo comes back and
    # the kernel answers it with a port-unreachable message of its own.
    "closed_port": IP(dst=host) / UDP(sport=47001, dport=7) / Raw(b"ping me back"),
}
for name in sys.argv[3].split(","):
    send(made[name])
    time.sleep(0.2)
"""


@pytest.fixture
def icmp_host(host_netns, kernel_peer, start_program, tmp_path):
    return start_ipv4_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC, HOST_IP)


class Capture:
    """tcpdump of ICMP on the kernel's end of the link, for tshark to read afterwards."""

    def __init__(self, host, name):
        self.path = str(host.tmp / ("%s.pcap" % name))
        self.process = subprocess.Popen(host.peer.netns.exec_prefix() + [
            "tcpdump", "-i", host.link.peer, "--immediate-mode", "-U", "-w", self.path, "icmp or udp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # tcpdump says so on its standard error once it captures.
        line = self.process.stderr.readline().decode()
        assert "listening" in line, line

    def stop(self):
        time.sleep(0.3)
        self.process.terminate()
        self.process.wait(timeout=10)

    def fields(self, *names, display="icmp"):
        args = ["/usr/bin/tshark", "-r", self.path, "-Y", display, "-T", "fields"]
        for name in names:
            args += ["-e", name]
        out = subprocess.run(args, capture_output=True, check=True).stdout.decode()
        return [line.split("\t") for line in out.splitlines() if line]


def ping(host, size, tos, count=2):
    return host.peer.run(["ping", "-n", "-c", str(count), "-i", "0.2", "-W", "2", "-s", str(size),
                          "-Q", str(tos), "-p", "a5c3", HOST_IP], check=False, timeout=60)


def test_kernel_ping_gets_faithful_replies(icmp_host):
    capture = Capture(icmp_host, "ping")
    sizes_and_tos = [(0, 0), (1, 0), (55, 0x28), (56, 0), (57, 0xb8), (1000, 0x10), (1471, 0), (1472, 0x04)]
    for size, tos in sizes_and_tos:
        result = ping(icmp_host, size, tos)
        out = result.stdout.decode()
        assert result.returncode == 0, out + result.stderr.decode()
        assert " 0% packet loss" in out, out
        assert "wrong data" not in out and "DUP" not in out, out
    capture.stop()

    rows = capture.fields("ip.src", "ip.dsfield", "ip.ttl", "ip.checksum.status", "icmp.type", "icmp.ident",
                          "icmp.seq", "icmp.checksum.status", "data.data", "frame.len")
    # Keyed by identifier, sequence and size: separate ping runs may share an identifier.
    requests = {(r[5], r[6], r[9]): r for r in rows if r[4] == "8"}
    replies = [r for r in rows if r[4] == "0"]
    assert len(replies) == 2 * len(sizes_and_tos), [r[:7] + r[9:] for r in rows]
    for reply in replies:
        request = requests[(reply[5], reply[6], reply[9])]
        assert reply[0] == HOST_IP
        assert reply[1] == request[1], (reply, request)  # TOS
        assert reply[2] == "64"
        assert reply[7] == "1", reply  # good ICMP checksum
        assert reply[8] == request[8]  # payload
    malformed = subprocess.run(["/usr/bin/tshark", "-r", capture.path, "-o", "ip.check_checksum:TRUE", "-Y",
                                "_ws.malformed || ip.checksum.status == 0 || icmp.checksum_bad", "-T", "fields",
                                "-e", "frame.number"], capture_output=True, check=True).stdout.decode()
    assert malformed == ""


def test_crafted_messages_get_no_answer_and_unreachables_are_logged(icmp_host):
    peer_ip = icmp_host.link.peer_ipv4
    # A first ping teaches the kernel the host's MAC and shows the host answers.
    assert ping(icmp_host, 8, 0, count=1).returncode == 0
    capture = Capture(icmp_host, "crafted")
    craft = icmp_host.peer.run(["/usr/bin/python3", "-c", CRAFT, HOST_IP, peer_ip,
                                "closed_port,timestamp,type42,badsum,short,unreachable,unreachable_short"],
                               check=False, timeout=120)
    assert craft.returncode == 0, craft.stderr.decode()
    capture.stop()
    # By link address: the crafted unreachable carries the host's IP address inside.
    from_host = capture.fields("icmp.type", "icmp.code", display="icmp && eth.src == %s" % HOST_MAC)
    assert from_host == []
    # The kernel's own port-unreachable for the host's echo to a closed port.
    to_host = capture.fields("icmp.type", "icmp.code", display="icmp && eth.dst == %s" % HOST_MAC)
    assert ["3", "3"] in to_host, (to_host, capture.fields("ip.src", "ip.dst", "udp.port", display="udp"))

    crafted_line = ("FlowvanePort with IP %s received ICMP Destination Unreachable message from %s "
                    "InternetHeader.DestinationIP=%s InternetHeader.SourceIP=%s" % (HOST_IP, peer_ip, peer_ip,
                                                                                    HOST_IP))
    output = icmp_host.wait_for_output(crafted_line, timeout=10)
    assert output.count(crafted_line) >= 2, output[-3000:]  # crafted, then the kernel's
    assert "ICMP.DestinationUnreachable: Invalid payload length: 10" in output
    # The host still answers afterwards.
    assert ping(icmp_host, 33, 0, count=1).returncode == 0
    assert icmp_host.stop() == 0
