"""TCP of an emulated host on a DPDK af_packet port (the tcp_port tool) with the Linux kernel
as its peer: the handshake's options, byte-exact transfers both ways, the close sequences,
resets, answers to stray segments (scapy), automatic ports, the retransmission timing with
the kernel's answers dropped by nftables, MSS 1440 over IPv6 with nc, zero-window probes, and
out-of-order data from a scapy peer."""

import subprocess
import time

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, start_tcp_port  # noqa: F401 (fixtures)
from tcp_host import capture, changes, nft, open_connection, peer_process, state, wait_line, wait_output

HOST_MAC = "02:00:00:00:01:02"
HOST_IP = "198.18.0.2"
KERNEL_IP = "198.18.0.1"
SYN_OPTIONS = "020405b40303070104020101"
MIB = 1024 * 1024


@pytest.fixture
def tcp_host(host_netns, kernel_peer, start_program, tmp_path):
    return start_tcp_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC, HOST_IP)


def assert_checksums_good(cap):
    bad = cap.fields("ip.src==%s && tcp.checksum.status!=2 && tcp.checksum.status!=1" % HOST_IP, "frame.number")
    assert bad == []


def test_client_handshake_and_transfers_both_ways(tcp_host):
    cap = capture(tcp_host)
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5001, 100 * MIB)
    wait_line(peer, "listening")
    conn = open_connection(tcp_host, "open %s 5001 send=%d" % (KERNEL_IP, 100 * MIB))
    wait_output(tcp_host, r"opened %d (\d+)" % conn)
    assert wait_line(peer, "done", timeout=300) == "done received=%d intact=1" % (100 * MIB)
    wait_output(tcp_host, r"change %d LAST_ACK CLOSED" % conn, timeout=60)
    name, fields = state(tcp_host, conn)
    assert (fields["received"], fields["intact"], fields["mss"]) == (str(100 * MIB), "1", "1460")
    cap.stop()
    syns = cap.fields("tcp.flags.syn==1 && tcp.flags.ack==0", "tcp.options", "tcp.window_size_value")
    assert syns == [[SYN_OPTIONS, "65535"]]
    assert_checksums_good(cap)


def test_server_handshake_without_sack_and_passive_close(tcp_host):
    tcp_host.peer.run(["sysctl", "-q", "-w", "net.ipv4.tcp_sack=0"])
    tcp_host.command("listen 6000 send=%d" % (2 * MIB))
    cap = capture(tcp_host)
    peer = peer_process(tcp_host, "connect", HOST_IP, 6000, 3 * MIB)
    assert wait_line(peer, "done", timeout=120) == "done received=%d intact=1" % (2 * MIB)
    conn = int(wait_output(tcp_host, r"accepted (\d+) %s" % KERNEL_IP).group(1))
    wait_output(tcp_host, r"change %d \S+ CLOSED" % conn)
    assert state(tcp_host, conn)[1]["received"] == str(3 * MIB)
    assert ("TCPServer will use NewRenoWithCubic instead of SACKWithCubic because incoming SYN does not have "
            "sack-permitted option set.") in tcp_host.output()
    cap.stop()
    syn = cap.fields("tcp.flags.syn==1 && tcp.flags.ack==0", "tcp.seq_raw")
    synack = cap.fields("tcp.flags.syn==1 && tcp.flags.ack==1", "tcp.ack_raw", "tcp.options", "tcp.window_size_value")
    assert synack == [[str(int(syn[0][0]) + 1), SYN_OPTIONS[:16], "65535"]]
    assert_checksums_good(cap)


def test_active_close_runs_through_time_wait(tcp_host):
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5002, 0)
    wait_line(peer, "listening")
    conn = open_connection(tcp_host, "open %s 5002 send=1000 msl=1000 scaling=0" % KERNEL_IP)
    wait_output(tcp_host, r"change %d TIME_WAIT CLOSED" % conn, timeout=30)
    sequence = changes(tcp_host, conn)
    assert [c[1] for c in sequence] == ["SYN_SENT", "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2", "TIME_WAIT", "CLOSED"]
    assert wait_line(peer, "done") == "done received=1000 intact=1"


def test_time_wait_lasts_twice_the_msl(tcp_host):
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5003, 0)
    wait_line(peer, "listening")
    conn = open_connection(tcp_host, "open %s 5003 send=10 msl=1000" % KERNEL_IP)
    wait_output(tcp_host, r"change %d FIN_WAIT_2 TIME_WAIT" % conn, timeout=30)
    entered = time.monotonic()
    wait_output(tcp_host, r"change %d TIME_WAIT CLOSED" % conn, timeout=30)
    assert 1.8 < time.monotonic() - entered < 3.0


def test_refused_open_and_abort(tcp_host):
    conn = open_connection(tcp_host, "open %s 5999" % KERNEL_IP)
    wait_output(tcp_host, r"failed %d TCPConnectionRefused" % conn)
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5004, 0)
    wait_line(peer, "listening")
    cap = capture(tcp_host)
    conn = open_connection(tcp_host, "open %s 5004 send=-" % KERNEL_IP)
    wait_output(tcp_host, r"opened %d" % conn)
    tcp_host.command("abort %d" % conn)
    assert state(tcp_host, conn)[0] == "CLOSED"
    peer.wait(timeout=10)
    cap.stop()
    resets = cap.fields("ip.src==%s && tcp.flags.reset==1" % HOST_IP, "tcp.flags", "tcp.ack_raw",
                        "tcp.window_size_value")
    assert resets == [["0x0004", "0", "0"]]


STRAYS = r"""
import sys
from scapy.all import IP, TCP, Raw, send
host, listen_port = sys.argv[1], int(sys.argv[2])
send(IP(dst=host)/TCP(sport=30001, dport=7777, flags="S", seq=1000), verbose=0)
send(IP(dst=host)/TCP(sport=30002, dport=7777, flags="A", seq=2000, ack=123456)/Raw(b"x" * 100), verbose=0)
send(IP(dst=host)/TCP(sport=30003, dport=listen_port, flags="A", seq=3000, ack=1), verbose=0)
send(IP(dst=host)/TCP(sport=30004, dport=listen_port, flags=0xC2, seq=4000), verbose=0)
send(IP(dst=host)/TCP(sport=30005, dport=7777, flags="S", seq=5000, chksum=0x1234), verbose=0)
"""


def test_stray_segments(tcp_host):
    tcp_host.command("listen 6001")
    cap = capture(tcp_host)
    tcp_host.peer.run(["/usr/bin/python3", "-c", STRAYS, HOST_IP, "6001"], timeout=60)
    cap.stop()
    answers = cap.fields("ip.src==%s" % HOST_IP, "tcp.dstport", "tcp.flags", "tcp.seq_raw", "tcp.ack_raw",
                         "tcp.window_size_value")
    # The listening port resets the ACK and opens on the ECN-setup SYN, with ECE and CWR clear.
    synack = [a for a in answers if a[0] == "30004"]
    assert len(synack) == 1 and synack[0][1] == "0x0012"
    assert answers == [["30001", "0x0014", "0", "1001", "0"], ["30002", "0x0004", "123456", "0", "0"],
                       ["30003", "0x0004", "1", "0", "0"], ["30004", "0x0012", synack[0][2], "4001", "65535"]]
    assert " Reject packet with invalid checksum" in tcp_host.output()
    errors = [l for l in tcp_host.command("errors") if l.startswith("errors ")][0]
    assert "checksum=1" in errors and "sessions=0" in errors


ACCEPTOR = r"""
import socket, sys, threading
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind((sys.argv[1], int(sys.argv[2])))
server.listen(1024)
print("listening", flush=True)
while True:
    conn, _ = server.accept()
    conn.close()
"""


def test_automatic_opens_use_distinct_ports(tcp_host):
    acceptor = subprocess.Popen(tcp_host.peer.netns.exec_prefix() + ["/usr/bin/python3", "-c", ACCEPTOR, KERNEL_IP,
                                                                    "5005"], stdout=subprocess.PIPE)
    try:
        wait_line(acceptor, "listening")
        lines = tcp_host.command("opens 1000 %s 5005" % KERNEL_IP, timeout=120)
        ports = [int(p) for p in [l for l in lines if l.startswith("opens:")][0].split()[1:]]
        assert len(ports) == 1000 and len(set(ports)) == 1000 and min(ports) >= 1024
    finally:
        acceptor.kill()
        acceptor.wait()


def test_syn_retransmission_and_connection_timeout(tcp_host):
    nft(tcp_host, "meta l4proto tcp")
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5006, 0)
    wait_line(peer, "listening")
    cap = capture(tcp_host)
    started = time.monotonic()
    conn = open_connection(tcp_host, "open %s 5006" % KERNEL_IP)
    wait_output(tcp_host, r"failed %d TCPConnectionTimeout" % conn, timeout=75)
    assert 59 < time.monotonic() - started < 63
    peer.kill()
    cap.stop()
    syns = cap.fields("ip.src==%s && tcp.flags.syn==1" % HOST_IP, "frame.time_epoch", "tcp.seq_raw")
    times = [float(t) for t, _ in syns]
    assert len({s for _, s in syns}) == 1
    assert 2.2 <= times[1] - times[0] <= 3.8
    assert 4.4 <= times[2] - times[1] <= 7.6


def test_dead_peer_is_aborted_after_the_retransmission_limit(tcp_host):
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5007, 0)
    wait_line(peer, "listening")
    conn = open_connection(tcp_host, "open %s 5007 send=- minrto=10" % KERNEL_IP)
    wait_output(tcp_host, r"opened %d" % conn)
    nft(tcp_host, "meta l4proto tcp")
    cap = capture(tcp_host)
    tcp_host.command("close %d" % conn)  # a FIN nobody acknowledges
    # Eleven FINs at doubling intervals from twice the measured round-trip time, then the RST.
    wait_output(tcp_host, r"aborted %d" % conn, timeout=300)
    cap.stop()
    peer.kill()
    fins = cap.fields("ip.src==%s && tcp.flags.fin==1" % HOST_IP, "frame.time_epoch")
    resets = cap.fields("ip.src==%s && tcp.flags.reset==1" % HOST_IP, "frame.time_epoch")
    assert len(fins) == 11 and len(resets) == 1
    gaps = [float(b[0]) - float(a[0]) for a, b in zip(fins, fins[1:])]
    for earlier, later in zip(gaps[2:], gaps[3:]):
        assert 1.6 < later / earlier < 2.5, gaps


def test_unacknowledged_data_is_resent_then_reset(tcp_host):
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5008, 0, 30)
    wait_line(peer, "listening")
    conn = open_connection(tcp_host, "open %s 5008 send=- maxrtx=3" % KERNEL_IP)
    wait_output(tcp_host, r"opened %d" % conn)
    nft(tcp_host, "meta l4proto tcp")
    cap = capture(tcp_host)
    mark = len(tcp_host.output())
    tcp_host.command("push %d 1000" % conn)
    wait_output(tcp_host, r"aborted %d" % conn, timeout=30, start=mark)
    assert "TCPClient Sending ABORT because remote session is dead." in tcp_host.output()[mark:]
    cap.stop()
    peer.kill()
    sent = cap.fields("ip.src==%s && (tcp.len>0 || tcp.flags.reset==1)" % HOST_IP, "frame.time_epoch",
                      "tcp.flags.reset")
    times = [float(t) - float(sent[0][0]) for t, _ in sent]
    assert [r for _, r in sent] == ["0", "0", "0", "0", "1"]
    for got, expected in zip(times[1:], [0.2, 0.6, 1.4, 3.0]):
        assert expected - 0.05 <= got <= expected + 0.25, times


HOST_IPV6 = "2001:db8:1::2"
KERNEL_IPV6 = "2001:db8:1::1"
# Reads the connection's bytes from standard input and checks them against the test stream.
STREAM_CHECK = r"""
import sys
pattern = bytes(i % 251 for i in range(251)) * 300
received, intact = 0, True
while True:
    data = sys.stdin.buffer.read1(65536)
    if not data:
        break
    start = received % 251
    intact = intact and data == pattern[start:start + len(data)]
    received += len(data)
print("done received=%d intact=%d" % (received, intact), flush=True)
"""


@pytest.fixture
def tcp_host_v6(host_netns, kernel_peer, start_program, tmp_path):
    return start_tcp_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC, HOST_IPV6, prefix=48)


def test_ipv6_announces_and_uses_mss_1440(tcp_host_v6):
    host = tcp_host_v6
    cap = capture(host, capture_filter="ip6 and tcp")
    receiver = subprocess.Popen(host.peer.netns.exec_prefix() + [
        "sh", "-c", "nc -6 -l %s 5200 </dev/null | /usr/bin/python3 -c '%s'" % (KERNEL_IPV6, STREAM_CHECK)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 10
    while b"5200" not in host.peer.run(["ss", "-ltnH"]).stdout and time.monotonic() < deadline:
        time.sleep(0.05)
    conn = open_connection(host, "open %s 5200 send=%d" % (KERNEL_IPV6, 10 * MIB))
    assert wait_line(receiver, "done", timeout=120) == "done received=%d intact=1" % (10 * MIB)
    assert state(host, conn)[1]["mss"] == "1440"
    # Our SYN-ACK to the kernel's SYN announces the same.
    host.command("listen 6200 send=1000")
    peer = peer_process(host, "connect", HOST_IPV6, 6200, 1000)
    assert wait_line(peer, "done") == "done received=1000 intact=1"
    cap.stop()
    ours = "ipv6.src==%s && tcp.flags.syn==1" % HOST_IPV6
    assert cap.fields(ours, "tcp.flags", "tcp.options.mss_val") == [["0x0002", "1440"], ["0x0012", "1440"]]
    sizes = [int(n) for n, in cap.fields("ipv6.src==%s && tcp.len>0" % HOST_IPV6, "tcp.len")]
    assert max(sizes) == 1440 and sizes.count(1440) > 7000
    bad = cap.fields("ipv6.src==%s && tcp.checksum.status!=2 && tcp.checksum.status!=1" % HOST_IPV6, "frame.number")
    assert bad == []


def test_zero_window_probes_and_resume(tcp_host):
    # The kernel's side has a small receive buffer and reads only after 11 s.
    peer = peer_process(tcp_host, "serve", KERNEL_IP, 5010, 0, 11)
    wait_line(peer, "listening")
    cap = capture(tcp_host)
    conn = open_connection(tcp_host, "open %s 5010 send=%d maxrtx=3" % (KERNEL_IP, MIB // 2))
    assert wait_line(peer, "done", timeout=60) == "done received=%d intact=1" % (MIB // 2)
    wait_output(tcp_host, r"change %d FIN_WAIT_2 TIME_WAIT" % conn, timeout=30)
    assert "aborted %d" % conn not in tcp_host.output()
    cap.stop()
    windows = [(float(t), int(w)) for t, w in cap.fields("ip.src==%s && tcp.srcport==5010" % KERNEL_IP,
                                                         "frame.time_epoch", "tcp.window_size_value")]
    closed = next(t for t, w in windows if w == 0)
    opened = next(t for t, w in windows if w > 0 and t > closed)
    assert opened - closed > 10
    probes = [(float(t), seq) for t, seq in cap.fields("ip.src==%s && tcp.len==1" % HOST_IP, "frame.time_epoch",
                                                        "tcp.seq_raw") if closed < float(t) < opened]
    # The first probe after max(1 s, the handshake time-out); the kernel drops its byte and answers with
    # the closed window, so the same byte goes again at doubling intervals of the retransmission timer.
    assert len(probes) >= 3 and len({seq for _, seq in probes}) == 1, probes
    assert 0.95 <= probes[0][0] - closed <= 1.5, probes
    gaps = [b[0] - a[0] for a, b in zip(probes, probes[1:])]
    for earlier, later in zip(gaps, gaps[1:]):
        assert 1.6 < later / earlier < 2.5, gaps


OUT_OF_ORDER = r"""
import sys, time
from scapy.all import IP, TCP, Raw, send, sr1
host, port = sys.argv[1], int(sys.argv[2])
data = bytes(i % 251 for i in range(400))
synack = sr1(IP(dst=host)/TCP(sport=31000, dport=port, flags="S", seq=1000, options=[("MSS", 1460), ("SAckOK", b"")]),
             timeout=10, verbose=0)
ack = synack[TCP].seq + 1
send(IP(dst=host)/TCP(sport=31000, dport=port, flags="A", seq=1001, ack=ack), verbose=0)
for start in (100, 300, 0, 200):
    time.sleep(0.3)
    segment = TCP(sport=31000, dport=port, flags="PA", seq=1001 + start, ack=ack)/Raw(data[start:start + 100])
    send(IP(dst=host)/segment, verbose=0)
print("sent", flush=True)
"""


def test_out_of_order_data_is_held_and_acknowledged_at_once(tcp_host):
    nft(tcp_host, "tcp flags & rst == rst")  # the kernel knows nothing of scapy's connection
    tcp_host.command("listen 6300 send=-")
    cap = capture(tcp_host)
    tcp_host.peer.run(["/usr/bin/python3", "-c", OUT_OF_ORDER, HOST_IP, "6300"], timeout=60)
    conn = int(wait_output(tcp_host, r"accepted (\d+) %s" % KERNEL_IP).group(1))
    time.sleep(0.3)
    _, fields = state(tcp_host, conn)
    assert (fields["received"], fields["intact"]) == ("400", "1")
    cap.stop()
    segments = cap.fields("tcp.port==31000 && (tcp.len>0 || ip.src==%s)" % HOST_IP, "frame.time_epoch", "ip.src",
                          "tcp.flags", "tcp.ack_raw", "tcp.options", preferences=["tcp.relative_sequence_numbers:FALSE"])
    data_times = [float(s[0]) for s in segments if s[1] == KERNEL_IP]
    answers = [s for s in segments if s[1] == HOST_IP and s[2] == "0x0010"]
    assert len(data_times) == 4
    # Each data segment is answered at once; SACK blocks highest first, then two NOPs.
    expected = [("1001", "050a" + "0000044d" + "000004b1" + "0101"),
                ("1001", "0512" + "00000515" + "00000579" + "0000044d" + "000004b1" + "0101"),
                ("1201", "050a" + "00000515" + "00000579" + "0101"),
                ("1401", "")]
    for sent, (ack, options) in zip(data_times, expected):
        answer = next(a for a in answers if float(a[0]) >= sent)
        assert float(answer[0]) - sent < 0.1 and (answer[3], answer[4]) == (ack, options), (answer, ack, options)
    tcp_host.command("abort %d" % conn)
