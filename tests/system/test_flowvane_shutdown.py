"""SIGTERM ends flowvane within seconds whatever it is doing: a hundred ports on the software
pair with streams sending, HTTP transfers over TCP and DHCPv4 clients waiting for a server that
never answers (their Perform calls still open), while busy processes hold the core that every
thread of the bundled plan shares. One server start a run, the ports made over RPC in batches."""

import os
import signal
import socket
import struct
import subprocess
import time

import pytest

from calverin_rpc import I32, I64, Str
from flowvane_fixtures import RPC_PORT, config_dir, netns, run_flowvane  # noqa: F401

RUNS = 50
PORTS = 100
STREAMS = 20
HTTP_CLIENTS = 10
DHCP_CLIENTS = 20
STOP_LIMIT = 5.0
# The bundled plan runs every thread of the server on core 0.
PLAN_CORE = 0
HOGS = 2


class CpuHog:
    """Busy processes on the plan's core, held stopped except while a server stops."""

    def __init__(self):
        self.hogs = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"],
                                      preexec_fn=lambda: os.sched_setaffinity(0, {PLAN_CORE}))
                     for _ in range(HOGS)]
        self.pause()

    def signal(self, sig):
        for hog in self.hogs:
            hog.send_signal(sig)

    def pause(self):
        self.signal(signal.SIGSTOP)

    def run(self):
        self.signal(signal.SIGCONT)

    def close(self):
        for hog in self.hogs:
            hog.kill()
            hog.wait()


@pytest.fixture
def cpu_hog():
    hog = CpuHog()
    try:
        yield hog
    finally:
        hog.close()


def mac(i):
    return "02:00:00:00:%02x:%02x" % (i >> 8, i & 0xff)


def address(i):
    return "198.18.%d.%d" % (i // 200, 10 + i % 200)


def frame_to(i):
    """An Ethernet II / IPv4 / UDP frame of 128 bytes to port i (UDP checksum left out)."""
    to = bytes(int(b, 16) for b in mac(i).split(":"))
    payload = bytes(128 - 14 - 20 - 8)
    udp = struct.pack("!HHHH", 4000, 9, 8 + len(payload), 0)
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp) + len(payload), 0, 0, 64, 17, 0,
                         socket.inet_aton("198.18.255.1"), socket.inet_aton(address(i)))
    words = sum(struct.unpack("!10H", header))
    while words >> 16:
        words = (words & 0xffff) + (words >> 16)
    header = header[:10] + struct.pack("!H", ~words & 0xffff) + header[12:]
    return to + bytes.fromhex("020000000fff0800") + header + udp + payload


def results(client, calls):
    """The pipelined calls' results (an error reply fails the test)."""
    return [reply.result() for reply in client.pipeline(calls)]


def set_up_load(client):
    """Ports alternate between virtual0 (even) and virtual1 (odd); returns the open calls."""
    ports = [r.value for r in results(client, [
        ("Port.Create", [Str("virtual%d" % (i % 2)), Str("p%d" % i)]) for i in range(PORTS)])]
    results(client, [("Port.SetMAC", [Str(p), Str(mac(i))]) for i, p in enumerate(ports)])
    ipv4 = [r.value for r in results(client, [("IPv4.AddIPv4Protocol", [Str(p)]) for p in ports])]
    dhcp = ports[PORTS - DHCP_CLIENTS:]
    configured = PORTS - DHCP_CLIENTS
    results(client, [call for i in range(configured) for call in (
        ("IPv4.SetIP", [Str(ipv4[i]), Str(address(i))]),
        ("IPv4.SetNetmask", [Str(ipv4[i]), Str("255.255.0.0")]))])

    # Streams from even ports to the odd port after each.
    senders = list(range(0, 2 * STREAMS, 2))
    streams = [r.value for r in results(client, [("Stream.Create", [Str(ports[i])]) for i in senders])]
    results(client, [call for s in streams for call in (
        ("Stream.SetNumberOfFrames", [Str(s), I64(10 ** 9)]),
        ("Stream.SetInterFrameGap", [Str(s), I64(20000)]))])
    frames = [r.value for r in results(client, [("Frame.Create", [Str(s)]) for s in streams])]
    results(client, [("Frame.SetBytes", [Str(f), Str(frame_to(i + 1))]) for f, i in zip(frames, senders)])
    # DHCPv4 clients, made while the ports are quiet.
    sessions = [r.value for r in results(client, [("DHCPv4.Create", [Str(p)]) for p in dhcp])]
    results(client, [("Stream.Start", [Str(s)]) for s in streams])

    # One HTTP server on virtual1, clients on virtual0 fetching far more than a run takes.
    server_index = 2 * STREAMS + 1
    server = results(client, [("HTTP.Server.Create", [Str(ports[server_index])])])[0].value
    results(client, [("HTTP.Server.SetPort", [Str(server), I32(8080)]), ("HTTP.Server.Start", [Str(server)])])
    takers = range(2 * STREAMS, 2 * STREAMS + 2 * HTTP_CLIENTS, 2)
    clients = [r.value for r in results(client, [("HTTP.Client.Create", [Str(ports[i])]) for i in takers])]
    results(client, [call for h in clients for call in (
        ("HTTP.Client.SetRemoteAddress", [Str(h), Str(address(server_index))]),
        ("HTTP.Client.SetRemotePort", [Str(h), I32(8080)]),
        ("HTTP.Client.SetRequestSize", [Str(h), I64(10 ** 12)]))])
    results(client, [("HTTP.Client.StartRequest", [Str(h)]) for h in clients])

    # Nobody answers the DHCPv4 clients: their Perform calls stay open.
    return [client.send("DHCPv4.Perform", [Str(s)]) for s in sessions]


def test_sigterm_under_load_exits_at_once_every_time(run_flowvane, netns, cpu_hog):  # noqa: F811
    for run in range(RUNS):
        program = run_flowvane("--stdout")
        client = netns.client(RPC_PORT, timeout=60)
        try:
            open_calls = set_up_load(client)
            assert len(open_calls) == DHCP_CLIENTS
            cpu_hog.run()
            signalled = time.monotonic()
            program.process.send_signal(signal.SIGTERM)
            try:
                code = program.process.wait(timeout=STOP_LIMIT)
            except subprocess.TimeoutExpired:
                pytest.fail("run %d: still running %.0f s after SIGTERM; it wrote:\n%s"
                            % (run, STOP_LIMIT, program.output()[-3000:]))
            finally:
                cpu_hog.pause()
            took = time.monotonic() - signalled
            output = program.output()
            assert code == 0, "run %d: exit status %s after %.1f s:\n%s" % (run, code, took, output[-3000:])
            assert "Flowvane stopped." in output, output[-3000:]
        finally:
            client.close()
            program.stop(signal.SIGKILL, timeout=10)
