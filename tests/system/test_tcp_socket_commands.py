"""The TCP.Socket command family over RPC on a DPDK af_packet port, with the Linux kernel as
the peer (nc -l of netcat-openbsd, a Python sender, ss for the kernel's view of each
connection, tshark for the windows the host advertised): the binding pattern, the settings
and their refusals, opening, pipelined receives, half-close, the peer's close, refusals and
destruction with requests still waiting."""

import ipaddress
import subprocess
import time

import pytest

from calverin_rpc import F64, I32, List, RpcError, Str
from kernel_peer import PeerCapture, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
from port_server import error_of, server  # noqa: F401 (fixture)
from tcp_socket_peer import (EMPTY, HOST_IP, KERNEL_IP, Host, error_reply, kernel_sockets, start_nc, wait_listening,
                             wait_until)

RANGE = "vector::_M_range_check: __n (which is %d) >= this->size() (which is %d)"
INVALID_CONFIG = ["DomainError", "ConfigError", "InvalidConfig"]


@pytest.fixture
def host(server):
    return Host(server)


def test_binding_pattern_on_set_remote_port(host):
    c = host.c
    sock = host.socket(address=None)
    cases = [
        (List(), "TechnicalError", RANGE % (0, 0)),
        ([Str(sock)], "TechnicalError", RANGE % (1, 1)),
        ([F64(1.0), I32(80)], "TechnicalError", "std::bad_cast"),
        ([Str(host.port), I32(80)], "TechnicalError", "std::bad_cast"),
        ([Str("nope"), I32(0)], "InvalidConfig", "0"),
        ([Str("nope"), I32(-1)], "InvalidConfig", "-1"),
        ([Str("nope"), I32(80)], "TechnicalError", "Remote object not found: nope"),
        ([Str(sock), I32(65536)], "InvalidConfig", "65536"),
    ]
    for args, kind, message in cases:
        e = error_of(c, "TCP.Socket.SetRemotePort", args)
        assert (e.type_name, e.message) == (kind, message), args
        if kind == "InvalidConfig":
            assert e.type_names == INVALID_CONFIG
    assert c.call("TCP.Socket.GetRemotePort", [Str(sock)]).value == 0
    c.call("TCP.Socket.SetRemotePort", [Str(sock), I32(7, 8)])
    assert c.call("TCP.Socket.GetRemotePort", [Str(sock)]).value == 7
    c.call("TCP.Socket.SetRemotePort", [Str(sock), I32(65535), Str("ignored")])
    assert c.call("TCP.Socket.GetRemotePort", [Str(sock)]).value == 65535

    commands = c.call("RPC.Server.GetCommands").texts
    for family, size in (("TCP.Socket.", 12), ("Telnet.Client.", 14), ("TCP.SessionInfo.", 13)):
        assert len([n for n in commands if n.startswith(family)]) == size, family

    c.call("TCP.Socket.Destroy", [Str(sock)])
    e = error_of(c, "TCP.Socket.GetRemotePort", [Str(sock)])
    assert e.message == "Remote object not found: " + sock
    # The port's end takes its sockets with it.
    other = host.socket()
    c.call("Port.Destroy", [Str(host.port)])
    e = error_of(c, "TCP.Socket.GetConnectionState", [Str(other)])
    assert e.message == "Remote object not found: " + other


def test_a_new_socket_and_the_refusals_of_its_settings(server, host):
    c = host.c
    sock = host.socket(address=None)
    assert sock.startswith("Calverin::TCPSocketController_")
    assert c.call("TCP.Socket.GetRemoteAddress", [Str(sock)]).value == ""
    assert c.call("TCP.Socket.GetRemotePort", [Str(sock)]).value == 0
    assert host.state(sock) == 1
    e = error_of(c, "TCP.Socket.Open", [Str(sock)])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "IncompleteConfig"], "RemoteAddress")
    c.call("TCP.Socket.SetRemoteAddress", [Str(sock), Str(KERNEL_IP)])
    e = error_of(c, "TCP.Socket.Open", [Str(sock)])
    assert (e.type_name, e.message) == ("IncompleteConfig", "RemotePort")
    assert "TCPSocketController: trying to connect to " not in server.program.output()
    e = error_of(c, "TCP.Socket.SetRemoteAddress", [Str(sock), Str("300.1.1.1")])
    assert (e.type_name, e.message) == ("BadIPAddress", "300.1.1.1")
    assert c.call("TCP.Socket.GetRemoteAddress", [Str(sock)]).value == KERNEL_IP
    # An IPv6 address is taken on a port whose TCP runs over IPv4.
    c.call("TCP.Socket.SetRemoteAddress", [Str(sock), Str("2001:db8:1::1")])
    stored = c.call("TCP.Socket.GetRemoteAddress", [Str(sock)]).value
    assert ipaddress.ip_address(stored) == ipaddress.ip_address("2001:db8:1::1")
    # A port without an IP layer can have no TCP.
    bare = server.port("bare", "02:00:00:00:17:09")
    e = error_of(c, "TCP.Socket.Create", [Str(bare)])
    assert (e.type_name, e.message) == ("ConfigError", "IPv6Protocol")


def test_exchange_with_nc_half_close_and_the_peers_close(server, host, start_program):
    c = host.c
    nc = start_nc(server, start_program, 5000)
    sock = host.connected(5000)
    assert "TCPSocketController: trying to connect to %s Port=5000" % KERNEL_IP in server.program.output()
    assert host.state(sock) == 5
    # The second of two waiting receives is refused at once; a getter sent meanwhile is
    # answered before the first receive, which gets what nc sends.
    replies_ids = [c.send("TCP.Socket.Receive", [Str(sock)]), c.send("TCP.Socket.Receive", [Str(sock)]),
                   c.send("TCP.Socket.GetConnectionState", [Str(sock)])]
    early = {}
    for _ in range(2):
        reply = c.recv()
        early[reply.message_id] = reply
    assert sorted(early) == replies_ids[1:]
    e = error_reply(early[replies_ids[1]])
    assert (e.type_names, e.message) == (["TechnicalError"], "Read callback already registered.")
    assert early[replies_ids[2]].result().value == 5
    nc.process.stdin.write(b"hello from nc\n")
    nc.process.stdin.flush()
    third = c.recv()
    assert third.message_id == replies_ids[0]
    assert third.result().value == "hello from nc\n"

    e = error_of(c, "TCP.Socket.Open", [Str(sock)])
    assert (e.type_name, e.message) == ("TechnicalError", "TCPAlreadyConnected")
    assert host.state(sock) == 5

    assert c.call("TCP.Socket.Send", [Str(sock), Str(b"to nc\xff\x00\n")]) == EMPTY
    nc.wait_for_output("to nc")
    # Shutdown on an idle socket: nc sees the end of data and ends, closing its side too.
    assert c.call("TCP.Socket.Shutdown", [Str(sock)]) == EMPTY
    wait_until(lambda: not nc.running(), what="nc to see the end of data")
    wait_until(lambda: host.state(sock) == 11, what="TIME_WAIT")
    assert c.call("TCP.Socket.Send", [Str(sock), Str(b"after shutdown")]) == EMPTY
    server.program.wait_for_output("ERROR Can't write to socket after shutdown!")
    # Nothing more can come: a receive after the peer's end answers at once.
    assert c.call("TCP.Socket.Receive", [Str(sock)]).value == ""
    assert c.call("TCP.Socket.Close", [Str(sock)]) == EMPTY
    assert c.call("TCP.Socket.Close", [Str(sock)]) == EMPTY
    assert "after shutdown" not in nc.output()
    assert nc.output().encode(errors="surrogateescape").count(b"to nc") == 1


def test_the_peers_close_answers_a_waiting_receive(server, host, start_program):
    c = host.c
    nc = start_nc(server, start_program, 5001, "-N")
    sock = host.connected(5001)
    waiting = c.send("TCP.Socket.Receive", [Str(sock)])
    time.sleep(0.2)
    nc.process.stdin.close()
    reply = c.recv()
    assert (reply.message_id, reply.result().value) == (waiting, "")
    assert host.state(sock) == 9  # CLOSE_WAIT
    assert c.call("TCP.Socket.Receive", [Str(sock)]).value == ""
    assert c.call("TCP.Socket.Close", [Str(sock)]) == EMPTY
    wait_until(lambda: host.state(sock) in (1, 10), what="the close to run")


def test_open_to_a_closed_port_is_refused_and_the_socket_opens_again(server, host, start_program):
    c = host.c
    sock = host.socket(port=5010)
    e = error_of(c, "TCP.Socket.Open", [Str(sock)])
    assert (e.type_names, e.message) == (["DomainError", "InitializationError", "TCPConnectionRefused"], "")
    assert host.state(sock) == 1
    start_nc(server, start_program, 5010)
    c.call("TCP.Socket.Open", [Str(sock)])
    assert host.state(sock) == 5


def test_requests_waiting_at_destruction_are_answered_aborted(server, host, start_program):
    c = host.c
    start_nc(server, start_program, 5020)
    sock = host.connected(5020)
    receive = c.send("TCP.Socket.Receive", [Str(sock)])
    # Nobody answers for this address: the open waits in address resolution.
    silent = host.socket(address="198.18.0.77", port=5020)
    opening = c.send("TCP.Socket.Open", [Str(silent)])
    time.sleep(0.2)
    assert host.state(silent) == 1
    e = error_of(c, "TCP.Socket.Open", [Str(silent)])
    assert (e.type_name, e.message) == ("TechnicalError", "TCPAlreadyConnected")
    destroyed = [c.send("TCP.Socket.Destroy", [Str(s)]) for s in (sock, silent)]
    replies = {}
    while len(replies) < 4:
        reply = c.recv()
        replies[reply.message_id] = reply
    for waiting in (receive, opening):
        e = error_reply(replies[waiting])
        assert (e.type_names, e.message) == (["DomainError", "TCPConnectionAborted"], "")
    for d in destroyed:
        assert replies[d].result() == EMPTY
    wait_until(lambda: not kernel_sockets(server.peer, 5020, "established"), what="the connection's end")


SENDER = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
print("listening", flush=True)
conn, _ = s.accept()
total = int(sys.argv[3])
conn.sendall((bytes(range(251)) * (total // 251 + 1))[:total])
print("sent", flush=True)
conn.shutdown(socket.SHUT_WR)
conn.recv(1)
"""


SINK = r"""
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(1)
print("listening", flush=True)
conn, _ = s.accept()
data = bytearray()
while True:
    chunk = conn.recv(1 << 20)
    if not chunk:
        break
    data += chunk
print("received", len(data), int(data == (bytes(range(251)) * (len(data) // 251 + 1))[:len(data)]), flush=True)
"""


def test_sends_larger_than_the_queue_arrive_in_order(server, host, start_program):
    total = (3 << 20) + 12345
    c = host.c
    sink = start_program(server.peer.netns.exec_prefix() + ["/usr/bin/python3", "-c", SINK, KERNEL_IP, "5040"],
                         name="sink")
    sink.wait_for_output("listening")
    sock = host.connected(5040)
    data = (bytes(range(251)) * (total // 251 + 1))[:total]
    # Pieces of odd sizes, the first larger than the queue's first capacity.
    cuts = [0, (1 << 20) + 7, (2 << 20) + 1001, total]
    for start, end in zip(cuts, cuts[1:]):
        c.call("TCP.Socket.Send", [Str(sock), Str(data[start:end])])
    c.call("TCP.Socket.Shutdown", [Str(sock)])
    assert sink.wait_for_output("received", timeout=120).split("received ")[1].split()[:2] == [str(total), "1"]


def zero_windows_so_far(capture):
    """The zero windows that the capture holds until now (tcpdump writes each frame as it comes;
    tshark may find the last one cut short)."""
    out = subprocess.run(["/usr/bin/tshark", "-r", capture.path, "-Y", "tcp.flags.syn==0 && tcp.window_size_value==0",
                          "-T", "fields", "-e", "frame.number"], capture_output=True).stdout.decode()
    return out.split()


def test_unread_data_closes_the_window_and_reading_reopens_it(server, host, start_program, tmp_path):
    total = 32 << 20
    c = host.c
    capture = PeerCapture(server.peer, server.link.peer, str(tmp_path / "window.pcap"),
                          "tcp and src host %s" % HOST_IP, settle=0.3)
    sender = start_program(server.peer.netns.exec_prefix() + ["/usr/bin/python3", "-c", SENDER, KERNEL_IP, "5030",
                                                              str(total)], name="sender")
    sender.wait_for_output("listening")
    sock = host.connected(5030)
    # Nobody reads: the host's buffer fills to its bound and its window closes (as fast as a
    # loaded machine moves the bytes).
    wait_until(lambda: zero_windows_so_far(capture), timeout=120, step=0.5, what="a zero window")
    assert "sent" not in sender.output()
    received = bytearray()
    while True:
        chunk = c.call("TCP.Socket.Receive", [Str(sock)]).values[0]
        if not chunk:
            break
        received += chunk
    assert len(received) == total
    assert received == (bytes(range(251)) * (total // 251 + 1))[:total]
    capture.stop()
    windows = [int(w[0]) for w in capture.fields("tcp.flags.syn==0", "tcp.window_size_value")]
    assert 0 in windows
    assert windows[-1] > 0
