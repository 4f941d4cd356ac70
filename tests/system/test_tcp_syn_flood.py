"""A SYN flood from forged sources (tests/system/syn_flood.py, raw frames on the server's link
in the kernel's namespace) at an emulated HTTP server while curl in the same namespace
fetches from it and an RPC client reads it: the good requests are all served, RPC answers
promptly, and the port's threads settle once the flood ends. Then a flood from more on-link
addresses than a layer keeps sessions for, none of which answers ARP or neighbour
solicitations: the memory it leaves is bounded. Figures are printed."""

import functools
import ipaddress
import os
import subprocess
import threading
import time

import pytest

from calverin_rpc import I32, Str
from kernel_peer import host_netns, kernel_peer_factory, run_dpdk_flowvane, settled  # noqa: F401 (fixtures)
from port_server import Server
from test_http_commands import SERVER_IP, Hosts, kernel_peer  # noqa: F401 (fixture)

FLOOD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "syn_flood.py")
SERVER_MAC = "02:00:00:00:23:0a"
# A modest flood by default, yet more SYNs than the layer keeps half-open in all;
# FV_SYN_FLOOD="20000 20000" (count, per second) measures a heavy one by hand.
SYNS, RATE = (int(float(v)) for v in os.environ.get("FV_SYN_FLOOD", "6000 3000").split())
GOOD_GETS = 5
# A serving host on a subnet that holds the kernel's end (x.0.1) and the sources of a flood from
# many addresses, from x.1.0 on.
ON_LINK = {
    4: {"server": "198.18.0.10", "netmask": "255.255.0.0", "first": "198.18.1.0"},
    6: {"server": "2001:db8:1::10", "prefix": 64, "first": "2001:db8:1::1:0"},
}
# More sources than an IP layer keeps passive sessions for (4096), so that the flood makes it
# push sessions out all along.
MANY_SOURCES = 6000


@pytest.fixture
def hosts(run_dpdk_flowvane, host_netns):
    # A small quarantine of freed memory, so that the sanitizers' own keeping does not pass for growth.
    env = {"ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=16"}
    return Hosts(run_dpdk_flowvane("--stdout", env=env), host_netns)


@pytest.fixture
def lone_server(run_dpdk_flowvane, host_netns):
    """flowvane on the bridged links, the bridge on both ON_LINK subnets; the sanitizers keep
    little freed memory aside, so that what they keep is full after one flood."""
    program = run_dpdk_flowvane("--stdout", env={"ASAN_OPTIONS": "detect_leaks=0:quarantine_size_mb=1"})
    program.peer.run(["ip", "-6", "addr", "add", "2001:db8:1::1/64", "dev", "br0", "nodad"])
    return Server(program, host_netns)


def serving_host(client, vdev, family):
    """An HTTP server on 8080 of a host on the link, on its ON_LINK subnet -> the id of the
    layer whose address RPC reads."""
    setting = ON_LINK[family]
    port = client.call("Port.Create", [Str(vdev), Str("srv")]).value
    client.call("Port.SetMAC", [Str(port), Str(SERVER_MAC)])
    if family == 4:
        layer = client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
        client.call("IPv4.SetIP", [Str(layer), Str(setting["server"])])
        client.call("IPv4.SetNetmask", [Str(layer), Str(setting["netmask"])])
    else:
        layer = client.call("IPv6.AddIPv6Protocol", [Str(port)]).value
        client.call("IPv6.AddManualIP", [Str(layer), Str(setting["server"]), I32(setting["prefix"])])
    server = client.call("HTTP.Server.Create", [Str(port)]).value
    client.call("HTTP.Server.SetPort", [Str(server), I32(8080)])
    client.call("HTTP.Server.Start", [Str(server)])
    return layer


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


class PeakSampler(threading.Thread):
    """The largest resident size of the process in MB, sampled every 20 ms while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0.0, threading.Event()

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, rss_mb(self.pid))
            time.sleep(0.02)

    def stop(self):
        self.done.set()
        self.join()
        return max(self.peak, rss_mb(self.pid))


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


def good_get(peer, address, n):
    """The n-th good client's GET of 1000 bytes from the serving host at `address` ->
    (curl's exit code, bytes received)."""
    host = "[%s]" % address if ":" in address else address
    done = peer.run(["curl", "-g", "--http1.1", "-s", "-o", "/dev/null", "-w", "%{size_download}", "--max-time", "20",
                     "http://%s:8080/s/c%d/1000?rate=0" % (host, n)], check=False)
    return done.returncode, done.stdout.decode()


def flood_with_gets(server, family, first):
    """Floods the serving host with two SYNs from each of MANY_SOURCES addresses from `first` on,
    all from the kernel end's own MAC as one host forging its sources would, while curl GETs
    from it -> (what the flood tool said, [(curl's exit code, bytes received)])."""
    setting = ON_LINK[family]
    flood = subprocess.Popen(server.peer.netns.exec_prefix() + [
        "/usr/bin/python3", FLOOD, server.link.peer, SERVER_MAC, setting["server"], "8080", str(2 * MANY_SOURCES),
        str(RATE), "--sources", str(first), str(MANY_SOURCES), "--src-mac", server.peer_mac()],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert flood.stdout.readline().decode().strip() == "flooding"
    try:
        gets = [good_get(server.peer, setting["server"], n) for n in range(GOOD_GETS)]
        out, _ = flood.communicate(timeout=120)
    finally:
        if flood.poll() is None:
            flood.kill()
    return out.decode().strip(), gets


@pytest.mark.parametrize("family", [4, 6])
def test_a_flood_from_many_silent_addresses_leaves_bounded_memory(lone_server, family):
    server = lone_server
    serving_host(server.client, server.link.vdev, family)
    pid = server.program.process.pid
    resident = functools.partial(rss_mb, pid)
    steady = dict(moved=lambda last, now: abs(now - last) > 1.0, what="resident size")
    first = ipaddress.ip_address(ON_LINK[family]["first"])
    rss = [settled(resident, **steady)]
    sampler = PeakSampler(pid)
    sampler.start()
    # A second flood from as many new addresses finds the first one's state at its bounds.
    for flood in range(2):
        sent, gets = flood_with_gets(server, family, first + flood * MANY_SOURCES)
        rss.append(settled(resident, **steady))
        print("flood %d: %s from %d addresses; GETs (code, bytes): %s; RSS %.1f MB" % (
            flood + 1, sent, MANY_SOURCES, gets, rss[-1]))
        assert gets == [(0, str(1000 - 63))] * GOOD_GETS
    peak = sampler.stop()
    print("peak +%.1f MB, after the first flood +%.1f MB, after the second +%.1f MB" % (
        peak - rss[0], rss[1] - rss[0], rss[2] - rss[0]))
    # Bounds for the sanitizers' build, whose allocator takes about twice the memory; without
    # them these floods add about 14 MB, and floods that left state behind each SYN added hundreds.
    assert peak - rss[0] < 64
    assert rss[2] - rss[1] < 16
