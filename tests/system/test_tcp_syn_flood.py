"""A SYN flood from forged sources (tests/system/syn_flood.py, raw frames on the server's link
in the kernel's namespace) at an emulated HTTP server while curl in the same namespace
fetches from it and an RPC client reads it: the good requests are all served, RPC answers
promptly, and the port's threads settle once the flood ends. Figures are printed."""

import os
import subprocess
import threading
import time

import pytest

from calverin_rpc import Str
from kernel_peer import host_netns, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from test_http_commands import SERVER_IP, Hosts, kernel_peer  # noqa: F401 (fixture)

FLOOD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "syn_flood.py")
SERVER_MAC = "02:00:00:00:23:0a"
# A modest flood by default, yet more SYNs than the layer keeps half-open in all;
# FV_SYN_FLOOD="20000 20000" (count, per second) measures a heavy one by hand.
SYNS, RATE = (int(float(v)) for v in os.environ.get("FV_SYN_FLOOD", "6000 3000").split())
GOOD_GETS = 5


@pytest.fixture
def hosts(run_dpdk_flowvane, host_netns):
    # A small quarantine of freed memory, so that the sanitizers' own keeping does not pass for growth.
    env = {"ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=16"}
    return Hosts(run_dpdk_flowvane("--stdout", env=env), host_netns)


def stack_cpu_seconds(pid):
    """User and system time of the process's stack threads (one a port), in seconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                if f.read().strip() != "Stack":
                    continue
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except FileNotFoundError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def stack_busy(pid, seconds):
    """The share of a core that the stack threads used over the next `seconds`."""
    before = stack_cpu_seconds(pid)
    time.sleep(seconds)
    return (stack_cpu_seconds(pid) - before) / seconds


def test_good_clients_are_served_through_a_syn_flood(hosts, tmp_path):
    server = hosts.server()
    pid = hosts.program.process.pid
    link = hosts.peer.links[0].peer
    idle = stack_busy(pid, 2.0)
    rss_before = rss_mb(pid)
    flood = subprocess.Popen(hosts.peer.netns.exec_prefix() + [
        "/usr/bin/python3", FLOOD, link, SERVER_MAC, SERVER_IP, "8080", str(SYNS), str(RATE)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert flood.stdout.readline().decode().strip() == "flooding"
    # RPC reads the server's host (on its port's stack thread) all through the flood.
    waits, stop = [], threading.Event()

    def poll():
        while not stop.is_set():
            started = time.monotonic()
            assert hosts.call("IPv4.GetIP", Str(hosts.ipv4["srv"])).value == SERVER_IP
            waits.append(time.monotonic() - started)
            time.sleep(0.02)

    poller = threading.Thread(target=poll)
    poller.start()
    gets = []
    try:
        time.sleep(0.3)
        for n in range(GOOD_GETS):
            started = time.monotonic()
            done = hosts.peer.run(["curl", "--http1.1", "-s", "-o", tmp_path / ("body%d" % n), "--max-time", "20",
                                   "http://%s:8080/s/c%d/1000?rate=0" % (SERVER_IP, n)], check=False)
            gets.append((done.returncode, os.path.getsize(tmp_path / ("body%d" % n)) if done.returncode == 0 else 0,
                         time.monotonic() - started))
        out, err = flood.communicate(timeout=60)
    finally:
        stop.set()
        poller.join()
        if flood.poll() is None:
            flood.kill()
    ended = time.monotonic()
    sent = out.decode().strip()
    time.sleep(3.0)
    after = stack_busy(pid, 2.0)
    settled_at = time.monotonic() - ended
    rss_after = rss_mb(pid)
    print("flood: %s; GETs (code, bytes, s): %s" % (sent, gets))
    print("RPC waits: %d, longest %.3f s; stack threads busy %.2f core idle, %.2f core %.1f s after the flood; "
          "RSS %.0f -> %.0f MB" % (len(waits), max(waits), idle, after, settled_at, rss_before, rss_after))
    assert [code for code, _, _ in gets] == [0] * GOOD_GETS
    assert all(size == 1000 - 63 for _, size, _ in gets)
    # Bounds for a loaded CI machine; the figures above are the measure.
    assert max(waits) < 2.0
    assert after < 0.5
    assert rss_after - rss_before < 100
