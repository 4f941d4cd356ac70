"""TCP of an emulated host on a DPDK af_packet port (the tcp_port tool) with the Linux kernel
as its peer: the handshake's options, byte-exact transfers both ways, the close sequences,
resets, answers to stray segments and the retransmission timing."""

import os
import re
import subprocess
import time

import pytest

from kernel_peer import (PeerCapture, host_netns, kernel_peer, kernel_peer_factory,  # noqa: F401 (fixtures)
                         start_tcp_port)

HOST_MAC = "02:00:00:00:01:02"
HOST_IP = "198.18.0.2"
KERNEL_IP = "198.18.0.1"
PEER = os.path.join(os.path.dirname(__file__), "tcp_peer.py")
SYN_OPTIONS = "020405b40303070104020101"


@pytest.fixture
def tcp_host(host_netns, kernel_peer, start_program, tmp_path):
    return start_tcp_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC, HOST_IP)


def peer_process(host, *args):
    """The kernel-side peer script, started in the kernel's namespace."""
    return subprocess.Popen(host.peer.netns.exec_prefix() + ["/usr/bin/python3", PEER] + [str(a) for a in args],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def wait_line(process, prefix, timeout=120):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = process.stdout.readline().decode()
        if line.startswith(prefix):
            return line.strip()
        if not line and process.poll() is not None:
            break
    raise AssertionError("no %r from the peer" % prefix)


def wait_output(host, pattern, timeout=60, start=0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        match = re.search(pattern, host.output()[start:])
        if match:
            return match
        time.sleep(0.05)
    raise AssertionError("no %r in:\n%s" % (pattern, host.output()[start:][-3000:]))


def opened_id(lines):
    return int([l for l in lines if l.startswith("open: ")][0].split()[1])


def state(host, conn):
    line = [l for l in host.command("state %d" % conn) if l.startswith("state ")][0]
    fields = dict(f.split("=") for f in line.split()[3:])
    return line.split()[2], fields


def test_port_sends_to_the_kernel_and_receives_from_it(tcp_host):
    capture = PeerCapture(tcp_host.peer, tcp_host.link.peer, tcp_host.tmp / "tcp.pcap", "tcp")
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5001, 3000000)
    wait_line(peer, "listening")
    conn = opened_id(tcp_host.command("open %s 5001 send=2000000" % KERNEL_IP))
    wait_output(tcp_host, r"opened %d " % conn)
    done = wait_line(peer, "done")
    assert done == "done received=2000000 intact=1"
    wait_output(tcp_host, r"change %d TIME_WAIT|change %d LAST_ACK CLOSED" % (conn, conn))
    name, fields = state(tcp_host, conn)
    assert fields["received"] == "3000000" and fields["intact"] == "1", fields
    capture.stop()
    syns = capture.fields("tcp.flags.syn==1 && tcp.flags.ack==0", "tcp.options", "tcp.window_size_value")
    assert syns == [[SYN_OPTIONS, "65535"]]
