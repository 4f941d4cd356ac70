"""Streams of the DPDK transmit engine against real peers: the Linux kernel over a veth
pair on a net_af_packet port (tshark captures inside the kernel's namespace; scapy sends
from there), and a net_ring port that loops what it sends back to itself, where a trigger
measures latency and sequence. Each run goes through tests/tools/stream_sender."""

import json
import os
import select
import signal
import struct
import subprocess
import time

import pytest

from conftest import find_binary
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, write_config  # noqa: F401 (fixtures)

SOURCE_MAC = "02:00:00:00:0e:01"
TEMPLATE_SIZE = 128
FRAMES = 1000
TRUNK_INTERFACES, TRUNK_OFFSET = 3, 5
# Modifier on the IPv4 identification (bytes 18-19), counting up from 100.
MODIFIER = (18, 2, 100, 65535, 1)
# What the engine may change in a frame: the identification, both checksums (it is
# asked to fill them in) and the two 8-byte tags at the end.
CHANGED = set(range(18, 20)) | set(range(24, 26)) | set(range(40, 42)) | set(range(TEMPLATE_SIZE - 16, TEMPLATE_SIZE))
ENV = {"ASAN_OPTIONS": "detect_leaks=0"}


def template(peer_mac):
    """A UDP/IPv4 frame to the kernel's address, port 5001, with a counting payload."""
    header = bytes.fromhex(peer_mac.replace(":", "")) + bytes.fromhex(SOURCE_MAC.replace(":", "")) + b"\x08\x00"
    ip_length, udp_length = TEMPLATE_SIZE - 14, TEMPLATE_SIZE - 34
    ipv4 = struct.pack("!BBHHHBBH4s4s", 0x45, 0, ip_length, 1, 0x4000, 64, 17, 0,
                       bytes([198, 18, 0, 2]), bytes([198, 18, 0, 1]))
    udp = struct.pack("!HHHH", 5000, 5001, udp_length, 0)
    payload = bytes(i & 0xFF for i in range(TEMPLATE_SIZE - 42))
    return header + ipv4 + udp + payload


def sender(prefix, config, *args, stdin=None):
    """stream_sender run after `prefix` (the namespace's, or none) on the configuration folder."""
    env = dict(os.environ, KQCONFPATH=str(config), KQDATACAPTUREPATH=str(config), KQSTATSPATH=str(config), **ENV)
    return subprocess.Popen(prefix + [find_binary("stream_sender")] + list(args), env=env,
                            stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def result(process, timeout=30):
    out, err = process.communicate(timeout=timeout)
    assert process.returncode == 0, err.decode(errors="replace")
    return json.loads(out.decode().strip().splitlines()[-1])


def run_sender(prefix, config, *args):
    return result(sender(prefix, config, *args))


class Capture:
    """tshark on the kernel's veth end, writing a classic pcap file."""

    def __init__(self, peer, interface, capture_filter, path):
        self.path = path
        self.process = subprocess.Popen(
            peer.netns.exec_prefix() + ["tshark", "-q", "-i", interface, "-f", capture_filter, "-F", "pcap",
                                        "-w", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 15
        seen = b""
        while b"Capturing on" not in seen:
            assert time.monotonic() < deadline and self.process.poll() is None, seen
            if select.select([self.process.stderr], [], [], 0.2)[0]:
                seen += self.process.stderr.read1(4096)

    def frames(self, expected, timeout=5):
        # dumpcap writes in its own time: wait until all expected frames are on disk.
        deadline = time.monotonic() + timeout
        while len(self.read()) < expected and time.monotonic() < deadline:
            time.sleep(0.1)
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=10)
        return self.read()

    def read(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, "rb") as f:
            data = f.read()
        records, at = [], 24
        while at + 16 <= len(data):
            captured = struct.unpack("<I", data[at + 8:at + 12])[0]
            if at + 16 + captured > len(data):
                break
            records.append(data[at + 16:at + 16 + captured])
            at += 16 + captured
        return records


def sequence_of(frame):
    tag = frame[-16:-8]
    return int.from_bytes(tag[2:8], "big")


def checksum_states(path):
    """(IPv4, UDP) checksum states of every frame as tshark checks them ("1" is good)."""
    out = subprocess.run(["tshark", "-r", path, "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
                          "-T", "fields", "-e", "ip.checksum.status", "-e", "udp.checksum.status"],
                         capture_output=True, check=True).stdout.decode()
    return [tuple(line.split("\t")) for line in out.splitlines() if line]


def peer_mac(peer, link):
    return peer.run(["cat", "/sys/class/net/%s/address" % link.peer]).stdout.decode().strip()


@pytest.fixture
def config(tmp_path):
    return tmp_path / "dpdk-config"


def test_kernel_sees_every_frame_of_a_stream_unchanged_but_for_tags_and_modifier(host_netns, kernel_peer, config,
                                                                               tmp_path):
    link = kernel_peer.links[0]
    write_config(str(config), kernel_peer)
    frame = template(peer_mac(kernel_peer, link))
    capture = Capture(kernel_peer, link.peer, "udp dst port 5001", str(tmp_path / "stream.pcap"))
    sent = run_sender(host_netns.exec_prefix(), config, "--interface=%s" % link.vdev, "--frames=%d" % FRAMES,
                      "--frame=%s" % frame.hex(), "--tags", "--checksums", "--interval-ns=20000",
                      "--modifier=%s" % ":".join(str(v) for v in MODIFIER), "--stats-ms=0")
    assert sent["sent"] == FRAMES and sent["vlan"] == 0
    frames = capture.frames(FRAMES)
    assert len(frames) == FRAMES
    for i, seen in enumerate(frames):
        assert len(seen) == TEMPLATE_SIZE
        assert [b for n, b in enumerate(seen) if n not in CHANGED] == \
               [b for n, b in enumerate(frame) if n not in CHANGED], i
        assert int.from_bytes(seen[18:20], "big") == MODIFIER[2] + i
        assert sequence_of(seen) == i
    assert set(checksum_states(capture.path)) == {("1", "1")}


def test_trunk_stream_carries_the_vlan_of_its_traffic_interface(host_netns, kernel_peer, config, tmp_path):
    link = kernel_peer.links[0]
    write_config(str(config), kernel_peer, trunk_interfaces=TRUNK_INTERFACES, offset=TRUNK_OFFSET)
    frame = template(peer_mac(kernel_peer, link))
    # The second traffic interface (index 1): VLAN 1 + offset + 2.
    vlan = 1 + TRUNK_OFFSET + 2
    capture = Capture(kernel_peer, link.peer, "vlan and udp dst port 5001", str(tmp_path / "trunk.pcap"))
    sent = run_sender(host_netns.exec_prefix(), config, "--interface=%s-2" % link.vdev, "--frames=200", "--frame=%s" % frame.hex(),
                      "--tags", "--checksums", "--stats-ms=0")
    assert sent["vlan"] == vlan and sent["sent"] == 200
    frames = capture.frames(200)
    assert len(frames) == 200
    for i, seen in enumerate(frames):
        assert len(seen) == TEMPLATE_SIZE + 4
        assert seen[12:14] == b"\x81\x00" and struct.unpack("!H", seen[14:16])[0] & 0x0FFF == vlan
        untagged = seen[:12] + seen[16:]
        assert untagged[:12] == frame[:12] and untagged[12:18] == frame[12:18]
        assert untagged[42:-16] == frame[42:-16]
        assert sequence_of(untagged) == i


# Run in the kernel's namespace: tagged frames for two traffic interfaces, then untagged ones.
SCAPY_SENDER = r"""
import sys
from scapy.all import Ether, Dot1Q, IP, UDP, Raw, sendp
interface, mine, other, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
body = IP(src="198.18.0.1", dst="198.18.0.2") / UDP(sport=5001, dport=5000) / Raw(bytes(64))
base = Ether(src="02:00:00:00:0e:02", dst="ff:ff:ff:ff:ff:ff")
sendp([base / Dot1Q(vlan=mine) / body] * count, iface=interface, verbose=False)
sendp([base / Dot1Q(vlan=other) / body] * 20, iface=interface, verbose=False)
sendp([base / body] * 30, iface=interface, verbose=False)
"""


def test_trunk_receives_tagged_frames_on_their_traffic_interface_and_rejects_untagged(host_netns, kernel_peer,
                                                                                     config):
    link = kernel_peer.links[0]
    write_config(str(config), kernel_peer, trunk_interfaces=TRUNK_INTERFACES, offset=TRUNK_OFFSET)
    listener = sender(host_netns.exec_prefix(), config, "--frames=0", "--receive=%s-3" % link.vdev, "--filter=udp port 5000",
                      "--also-count=%s-1,%s-2" % (link.vdev, link.vdev), "--listen-ms=20000",
                      stdin=subprocess.PIPE)
    try:
        assert listener.stdout.readline().strip() == b"ready"
        # Interface 3 (index 2) is VLAN 9; VLAN 8 belongs to interface 2.
        kernel_peer.run(["/usr/bin/python3", "-c", SCAPY_SENDER, link.peer, 9, 8, 50], timeout=60)
        time.sleep(0.3)
        got = result(listener)  # ends its standard input: the listening stops
    finally:
        if listener.poll() is None:
            listener.kill()
    assert got["received"] == 50
    assert got["counts"] == {"%s-1" % link.vdev: 0, "%s-2" % link.vdev: 20}
    assert got["min_length"] == got["max_length"] == 14 + 20 + 8 + 64
    # The kernel may add untagged frames of its own (neighbour discovery).
    assert got["rejected"] >= 30


@pytest.mark.parametrize("trunk", [False, True], ids=["non-trunk", "trunk"])
def test_ring_port_trigger_counts_a_stream_with_latency_and_sequence(tmp_path, trunk):
    config = tmp_path / "ring-config"
    config.mkdir()
    (config / "flowvane_cfg.xml").write_text(
        "<globalconfig><dpdkconfiguration><ealargs>--no-huge -m 256 --no-pci --no-shconf --vdev=net_ring0"
        "</ealargs><stackpoolsize>2048</stackpoolsize></dpdkconfiguration></globalconfig>\n")
    kind = ("<type>trunk</type><numports>3</numports><offset>%d</offset>" % TRUNK_OFFSET if trunk
            else "<type>non-trunk</type>")
    (config / "port_cfg.xml").write_text("<portconfig><interface><name>net_ring0</name>%s</interface></portconfig>\n"
                                         % kind)
    name = "net_ring0-2" if trunk else "net_ring0"
    got = run_sender([], config, "--interface=%s" % name, "--receive=%s" % name, "--frames=%d" % FRAMES,
                     "--size=200", "--tags", "--checksums", "--interval-ns=20000",
                     "--modifier=%s" % ":".join(str(v) for v in MODIFIER))
    assert got["sent"] == got["received"] == FRAMES
    assert got["min_length"] == got["max_length"] == 200  # a trunk's tag is off again
    assert got["out_of_sequence"] == got["invalid_sequence_tags"] == 0
    assert got["last_sequence"] == FRAMES - 1
    assert got["latency_samples"] > 0 and got["invalid_time_tags"] == 0
    assert 0 < got["latency_min_ns"] <= got["latency_mean_ns"] <= got["latency_max_ns"] < 1e9
    assert got["rejected"] == 0
