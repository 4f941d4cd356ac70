"""Driving the tcp_port tool (kernel_peer.start_tcp_port) and its kernel-side peer script
tcp_peer.py from system tests: peer processes, waiting for their lines and the tool's output,
connection state, nftables drops on the kernel's side, captures on the kernel's end."""

import os
import re
import subprocess
import time

from kernel_peer import PeerCapture

PEER = os.path.join(os.path.dirname(__file__), "tcp_peer.py")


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
        time.sleep(0.02)
    raise AssertionError("no %r in:\n%s" % (pattern, host.output()[start:][-3000:]))


def open_connection(host, line):
    lines = host.command(line)
    return int([l for l in lines if l.startswith("open: ")][0].split()[1])


def state(host, conn):
    line = [l for l in host.command("state %d" % conn) if l.startswith("state ")][0]
    fields = dict(f.split("=") for f in line.split()[3:])
    return line.split()[2], fields


def changes(host, conn):
    return re.findall(r"change %d (\S+) (\S+)" % conn, host.output())


def nft(host, rule):
    """Drops the kernel's outgoing TCP segments that match the rule text."""
    host.peer.run(["nft", "add", "table", "inet", "fvtest"])
    host.peer.run(["nft", "add", "chain", "inet", "fvtest", "out", "{ type filter hook output priority 0 ; }"])
    host.peer.run(["nft", "add", "rule", "inet", "fvtest", "out"] + rule.split() + ["drop"])


def capture(host, name="tcp.pcap", capture_filter="tcp"):
    return PeerCapture(host.peer, host.link.peer, host.tmp / name, capture_filter)
