"""The TCP.SessionInfo command family over RPC against a kernel peer. Its parent, the HTTP
session information, lends it a connection; the tcp_session_parent
tool (the whole command set plus "Test.SessionParent.Create") offers a TCP.Socket's
connection in its place. The maps' ids and values after a transfer of 1 MiB each way and
FINs both ways, the carried SYN counts, history reads and lengths, the refusals of lengths
that the statistics cannot run with, and the "/Batch" forms."""

import time

import pytest

from calverin_rpc import I32, I64, List, NodeKind, Str
from kernel_peer import PeerCapture, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from port_server import Server, error_of
from snapshot_history import assert_history_continues
from tcp_socket_peer import KERNEL_IP, Host, kernel_sockets, start_nc, wait_until

MIB = 1 << 20
ALWAYS = [100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200, 210, 220, 230, 232, 240, 242, 250, 252, 260, 270,
          280, 290, 300, 310, 320, 330, 360, 362, 370, 372, 380, 392, 402, 410, 420]
WHEN_SET = {340, 350, 390, 400}

# Sends 1 MiB, reads until the end of data, then closes: "received <n>".
PEER = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
print("listening", flush=True)
conn, _ = s.accept()
conn.sendall(bytes(range(256)) * 4096)
total = 0
while True:
    chunk = conn.recv(65536)
    if not chunk:
        break
    total += len(chunk)
print("received", total, flush=True)
conn.close()
"""


@pytest.fixture
def server(run_dpdk_flowvane, host_netns):
    return Server(run_dpdk_flowvane("--stdout", program="tcp_session_parent"), host_netns)


@pytest.fixture
def host(server):
    return Host(server)


def info_of(host, sock):
    parent = host.c.call("Test.SessionParent.Create", [Str(sock)]).value
    return host.c.call("TCP.SessionInfo.Create", [Str(parent)]).value


def counter_map(node):
    keys, values = node.values
    assert (keys.kind, values.kind) == (NodeKind.INT32, NodeKind.INT64)
    return list(keys.values), dict(zip(keys.values, values.values))


def check_ids(keys):
    assert keys == sorted(keys)
    assert [k for k in keys if k not in WHEN_SET] == ALWAYS
    assert set(keys) - set(ALWAYS) <= WHEN_SET


def snapshot(host, info, kind="Cumulative"):
    reply = host.c.call("TCP.SessionInfo.Get%sSnapshot" % kind, [Str(info)])
    time_node, counters = reply.values
    keys, values = counter_map(counters)
    check_ids(keys)
    assert values[120] == time_node.value
    return values


def history(host, info):
    reply = host.c.call("TCP.SessionInfo.GetCombinedSnapshotHistory", [Str(info)])
    stamp, interval, cumulative = reply.values
    maps = {"interval": [], "cumulative": []}
    for name, node in (("interval", interval), ("cumulative", cumulative)):
        for child in node.values:
            keys, values = counter_map(child)
            check_ids(keys)
            assert values[120] == stamp.value
            maps[name].append(values)
    everything = maps["interval"] + maps["cumulative"]
    assert len({(m[110], m[120], m[410]) for m in everything}) == 1
    return maps


def payload_on_the_wire(cap, port):
    """The TCP payload bytes that each end of the connection on the kernel's `port` put on the
    link, segments sent again included -> (the kernel's, ours)."""
    sent = {"kernel": 0, "ours": 0}
    for source, length in cap.fields("tcp.port==%d && tcp.len>0" % port, "ip.src", "tcp.len"):
        sent["kernel" if source == KERNEL_IP else "ours"] += int(length)
    return sent["kernel"], sent["ours"]


def test_readings_of_a_connection_through_its_transfer_and_close(server, host, start_program, tmp_path):
    c = host.c
    # The payload counters count every segment, one that either end sent again as well: what
    # each end put on the wire is read from a capture.
    cap = PeerCapture(server.peer, server.link.peer, tmp_path / "transfer.pcap", "tcp port 5100", snaplen=128)
    peer = start_program(server.peer.netns.exec_prefix() + ["/usr/bin/python3", "-c", PEER, KERNEL_IP, "5100"],
                         name="peer")
    peer.wait_for_output("listening")
    sock = host.connected(5100)
    info = info_of(host, sock)
    assert info.startswith("Calverin::TCPSessionInfoController_")
    assert c.call("TCP.SessionInfo.GetMaximumSegmentSize", [Str(info)]).value == 1460
    assert c.call("TCP.SessionInfo.GetCongestionAvoidanceAlgorithm", [Str(info)]).value == "sack-with-cubic"
    assert c.call("TCP.SessionInfo.GetIntervalDuration", [Str(info)]) == I64(1000000000)
    assert c.call("TCP.SessionInfo.GetBufferLength", [Str(info)]) == I64(6)
    assert c.call("TCP.SessionInfo.GetConnectionState", [Str(info)]) == I32(5)
    established = snapshot(host, info)
    assert established[410] == 5 and established[372] == 1 and established[380] > 0
    assert 390 not in established and 400 not in established and established[402] == 0

    c.call("TCP.Socket.Send", [Str(sock), Str(bytes(range(256)) * 4096)])
    c.call("TCP.Socket.Shutdown", [Str(sock)])
    received = 0
    while True:
        chunk = c.call("TCP.Socket.Receive", [Str(sock)]).values[0]
        if not chunk:
            break
        received += len(chunk)
    assert received == MIB
    assert peer.wait_for_output("received").split("received ")[1].split()[0] == str(MIB)
    wait_until(lambda: c.call("TCP.SessionInfo.GetConnectionState", [Str(info)]).value == 11, what="TIME_WAIT")
    # Once the kernel has its last ACK, neither end sends on the connection any more.
    wait_until(lambda: not kernel_sockets(server.peer, 5100), what="the kernel's end to close")
    cap.stop()
    assert "\n0 packets dropped by kernel" in "\n" + cap.summary, cap.summary
    kernel_sent, ours_sent = payload_on_the_wire(cap, 5100)
    assert kernel_sent >= MIB and ours_sent >= MIB
    final = snapshot(host, info)
    assert (final[170], final[190], final[410]) == (kernel_sent, ours_sent, 11)
    assert final[392] >= 1 and final[402] >= 1 and 390 in final and 400 in final
    assert final[110] <= final[100] <= final[120]

    # Intervals go on past the transfer; each carries the SYN counts and the established time.
    time.sleep(2.2)
    maps = history(host, info)
    assert 2 <= len(maps["interval"]) <= 6 and len(maps["cumulative"]) == len(maps["interval"])
    for m in maps["interval"]:
        assert (m[362], m[372]) == (1, 1) and m[380] == established[380]
    assert maps["cumulative"][-1][190] == ours_sent
    again = history(host, info)
    for kind in ("interval", "cumulative"):
        assert_history_continues(maps[kind][-1], again[kind], start=100, length=420, read=120)

    c.call("TCP.SessionInfo.SetIntervalBufferLength", [Str(info), I64(2)])
    assert c.call("TCP.SessionInfo.GetBufferLength", [Str(info)]) == I64(2)
    time.sleep(3.2)
    short = history(host, info)
    assert 1 <= len(short["interval"]) <= 2 and 1 <= len(short["cumulative"]) <= 2
    assert short["cumulative"][-1][190] == ours_sent


def test_refusals_batches_and_parents(server, host, start_program):
    c = host.c
    start_nc(server, start_program, 5110)
    sock = host.connected(5110)
    info = info_of(host, sock)
    for command, value in (("SetIntervalDuration", 0), ("SetIntervalDuration", -5), ("SetIntervalBufferLength", 0)):
        e = error_of(c, "TCP.SessionInfo." + command, [Str(info), I64(value)])
        assert (e.type_names, e.message) == (["DomainError", "ConfigError", "InvalidConfig"], str(value))
    assert c.call("TCP.SessionInfo.GetIntervalDuration", [Str(info)]) == I64(1000000000)
    assert c.call("TCP.SessionInfo.GetBufferLength", [Str(info)]) == I64(6)
    e = error_of(c, "TCP.SessionInfo.SetIntervalBufferLength", [Str(info), I64(-1)])
    assert (e.type_name, e.message) == ("TechnicalError", "circular_buffer")
    c.call("TCP.SessionInfo.SetIntervalDuration", [Str(info), I64(250000000)])
    assert c.call("TCP.SessionInfo.GetIntervalDuration", [Str(info)]) == I64(250000000)
    assert snapshot(host, info, "Interval")[420] in (250000000, 1000000000)

    for kind in ("Cumulative", "Interval"):
        name = "TCP.SessionInfo.Get%sSnapshot/Batch" % kind
        assert c.call(name, [I32(5)]) == List()
        both = c.call(name, [Str(info, info)])
        assert len(both.values) == 2
        for record in both.values:
            check_ids(counter_map(record.values[1])[0])
        e = error_of(c, name, [Str(info, "nope")])
        assert e.message == "Remote object not found: nope"

    other = info_of(host, sock)
    assert other != info
    for wrong in (host.port, sock):
        e = error_of(c, "TCP.SessionInfo.Create", [Str(wrong)])
        assert (e.type_name, e.message) == ("TechnicalError", "std::bad_cast")
    # The information goes with its parent's tree; the connection stays.
    c.call("TCP.Socket.Destroy", [Str(sock)])
    e = error_of(c, "TCP.SessionInfo.GetConnectionState", [Str(info)])
    assert e.message == "Remote object not found: " + info
