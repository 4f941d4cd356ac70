"""Listening ports of emulated hosts with the Linux kernel as the client, over IPv4 and IPv6:
every kind of listener (the TCP server socket of the tcp_port tool, HTTP.Server and
HTTP.MultiServer over RPC) opens on the kernel's ECN-setup SYN (net.ipv4.tcp_ecn=1) with a
SYN-ACK that takes no part in ECN; segments crafted on raw sockets in the kernel's namespace
get the answers of LISTEN; and a connection that a port made anew no longer knows ends for
the kernel at its next write, with a reset."""

import subprocess

import pytest

from calverin_rpc import I32, Str
from kernel_peer import (PeerCapture, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane,  # noqa: F401
                         start_tcp_port, wait_until)
from port_server import server  # noqa: F401 (fixture)
from tcp_host import capture, peer_process, state, wait_line, wait_output

KERNEL = {4: "198.18.0.1", 6: "2001:db8:1::1"}
TOOL_HOST = {4: ("198.18.0.2", 24), 6: ("2001:db8:1::2", 48)}
RPC_HOST = {4: "198.18.0.10", 6: "2001:db8:1::10"}
HOST_MAC = "02:00:00:00:55:01"
TCP_PORT = 8080
FAMILIES = (4, 6)


def url(address, path):
    return "http://%s:%d%s" % ("[%s]" % address if ":" in address else address, TCP_PORT, path)


def ip_src(family, address):
    return "%s.src==%s" % ("ipv6" if family == 6 else "ip", address)


def payload_bytes(cap, family, source):
    return sum(int(n) for n, in cap.fields("%s && tcp.len>0" % ip_src(family, source), "tcp.len"))


def rpc_host(server, family):
    """An emulated host on the server's link -> (port id, its address)."""
    address = RPC_HOST[family]
    if family == 4:
        port, _ = server.host(address, name="srv", mac=HOST_MAC)
    else:
        port, _ = server.ipv6_host(manual=address, name="srv", mac=HOST_MAC)
    return port, address


def start_listener(server, port, kind):
    family = "HTTP.Server" if kind == "http" else "HTTP.MultiServer"
    c = server.client
    listener = c.call(family + ".Create", [Str(port)]).value
    c.call(family + ".SetPort", [Str(listener), I32(TCP_PORT)])
    c.call(family + ".Start", [Str(listener)])
    return listener


def curl(peer, address, path, tmp_path):
    """A GET from the kernel -> (curl's code, request bytes, answer bytes: header and body)."""
    done = peer.run(["curl", "--http1.1", "-s", "-o", tmp_path / "body", "--max-time", "30", "-w",
                     "%{size_request} %{size_header} %{size_download}", url(address, path)], check=False)
    request, header, body = (int(v) for v in done.stdout.decode().split())
    return done.returncode, request, header + body


def assert_one_syn_answered_without_ecn(cap, family, kernel, host):
    """The kernel asked for ECN in its only SYN; our SYN-ACK has ECE and CWR clear."""
    syns = cap.fields("%s && tcp.flags.syn==1 && tcp.flags.ack==0" % ip_src(family, kernel), "tcp.flags")
    assert syns == [["0x00c2"]]
    synacks = cap.fields("%s && tcp.flags.syn==1" % ip_src(family, host), "tcp.flags", "tcp.flags.ece",
                         "tcp.flags.cwr")
    assert synacks == [["0x0012", "0", "0"]]


@pytest.mark.parametrize("family", FAMILIES)
def test_server_socket_opens_on_an_ecn_setup_syn(host_netns, kernel_peer, start_program, tmp_path, family):
    address, prefix = TOOL_HOST[family]
    host = start_tcp_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC, address, prefix)
    kernel_peer.run(["sysctl", "-q", "-w", "net.ipv4.tcp_ecn=1"])
    to_kernel, from_kernel = 300000, 200000
    host.command("listen 6000 send=%d" % to_kernel)
    cap = capture(host)
    peer = peer_process(host, "connect", address, 6000, from_kernel)
    assert wait_line(peer, "done", timeout=120) == "done received=%d intact=1" % to_kernel
    conn = int(wait_output(host, r"accepted (\d+) ").group(1))
    wait_output(host, r"change %d \S+ CLOSED" % conn)
    _, fields = state(host, conn)
    assert (fields["received"], fields["sent"], fields["intact"]) == (str(from_kernel), str(to_kernel), "1")
    cap.stop()
    assert_one_syn_answered_without_ecn(cap, family, KERNEL[family], address)
    assert payload_bytes(cap, family, KERNEL[family]) == from_kernel
    assert payload_bytes(cap, family, address) == to_kernel


def server_counts(server, kind, listener):
    """The listener's own count of (received, sent) payload bytes."""
    c = server.client
    if kind == "http":
        info = c.call("HTTP.SessionInfo.CreateServerInfoForClient", [Str(listener), Str("s/c")]).value
        _, counters = c.call("HTTP.SessionInfo.GetCumulativeSnapshot", [Str(info)]).values
        ids, values = counters.values
        m = dict(zip(ids.values, values.values))
        return m[180] + m[190], m[200] + m[210]
    ids, values = c.call("HTTP.MultiServer.GetCumulativeSnapshot", [Str(listener)]).values
    m = dict(zip(ids.values, values.values))
    return m[200], m[250]


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("kind", ["http", "multi"])
def test_http_servers_open_on_an_ecn_setup_syn(server, tmp_path, kind, family):
    server.peer.run(["sysctl", "-q", "-w", "net.ipv4.tcp_ecn=1"])
    port, address = rpc_host(server, family)
    listener = start_listener(server, port, kind)
    size = 200000
    path = "/s/c/%d?rate=0" % size if kind == "http" else "/random?rate=0&size=%d" % size
    cap = PeerCapture(server.peer, server.link.peer, tmp_path / "ecn.pcap", "tcp port %d" % TCP_PORT)
    code, request, answer = curl(server.peer, address, path, tmp_path)
    cap.stop()
    assert (code, answer) == (0, size)
    assert_one_syn_answered_without_ecn(cap, family, KERNEL[family], address)
    assert payload_bytes(cap, family, KERNEL[family]) == request
    assert payload_bytes(cap, family, address) == size
    # The multi-flow server's counts close with its next snapshot interval (1 s).
    assert wait_until(lambda: server_counts(server, kind, listener) == (request, size))


# Each segment from a port of its own to the listening port, where no connection exists:
# (source port, flags, payload bytes, answered by).
CRAFTED = [
    (30010, "A", 0, "reset"),
    (30011, "PA", 100, "reset"),
    (30012, "R", 0, None),
    (30013, "F", 0, None),
    (30014, "SF", 0, None),
    (30015, "SEC", 0, "synack"),
    (30016, "SP", 0, "synack"),
    (30017, "SU", 0, "synack"),
]
SEQ, ACK = 1000000, 5555555

CRAFTER = r"""
import socket, sys
from scapy.all import IP, IPv6, TCP, Raw
source, destination, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
v6 = ":" in destination
sock = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_TCP)
for case in sys.argv[4:]:
    sport, flags, length, seq, ack = case.split(",")
    header = IPv6(src=source, dst=destination) if v6 else IP(src=source, dst=destination)
    segment = TCP(sport=int(sport), dport=port, flags=flags, seq=int(seq), ack=int(ack) if "A" in flags else 0)
    packet = bytes(header / segment / Raw(b"x" * int(length)))
    # The kernel writes the IP header and routes; the TCP bytes carry scapy's checksum.
    sock.sendto(packet[40 if v6 else 20:], (destination, 0))
"""


@pytest.mark.parametrize("family", FAMILIES)
def test_crafted_segments_to_a_listening_port(host_netns, kernel_peer, start_program, tmp_path, family):
    address, prefix = TOOL_HOST[family]
    host = start_tcp_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC, address, prefix)
    host.command("listen 6100")
    # The kernel's own stack answers our SYN-ACKs to the crafted SYNs with resets: not ours to see.
    cap = capture(host)
    cases = ["%d,%s,%d,%d,%d" % (sport, flags, length, SEQ, ACK) for sport, flags, length, _ in CRAFTED]
    kernel_peer.run(["/usr/bin/python3", "-c", CRAFTER, KERNEL[family], address, "6100"] + cases, timeout=60)
    cap.stop()
    answers = cap.fields(ip_src(family, address), "tcp.dstport", "tcp.flags", "tcp.seq_raw", "tcp.ack_raw")
    for sport, flags, length, answer in CRAFTED:
        got = [a[1:] for a in answers if a[0] == str(sport)]
        if answer == "reset":
            assert got == [["0x0004", str(ACK), "0"]], (flags, got)
        elif answer == "synack":
            assert [(g[0], g[2]) for g in got] == [("0x0012", str(SEQ + 1))], (flags, got)
        else:
            assert got == [], (flags, got)
    assert {a[0] for a in answers} <= {str(c[0]) for c in CRAFTED}


HOLDER = r"""
import socket, sys
address, port = sys.argv[1], int(sys.argv[2])
conn = socket.create_connection((address, port), timeout=10)
print("connected", flush=True)
sys.stdin.readline()
conn.settimeout(30)
conn.sendall(b"GET /s/c/100?rate=0 HTTP/1.1\r\n\r\n")
try:
    print("read %d bytes" % len(conn.recv(1000)), flush=True)
except ConnectionResetError:
    print("reset", flush=True)
except socket.timeout:
    print("timed out", flush=True)
"""


@pytest.mark.parametrize("family", FAMILIES)
def test_a_connection_the_port_forgot_is_reset_at_the_next_write(server, family):
    """The kernel holds a connection to an HTTP server; the port goes and comes back with the
    same address and server, its resets to the kernel dropped meanwhile, so that the new port
    knows nothing of the connection while the kernel knows nothing of its end."""
    port, address = rpc_host(server, family)
    start_listener(server, port, "http")
    holder = subprocess.Popen(server.peer.netns.exec_prefix() + ["/usr/bin/python3", "-c", HOLDER, address,
                                                                 str(TCP_PORT)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        assert holder.stdout.readline().decode().strip() == "connected"
        server.peer.run(["nft", "add", "table", "inet", "fvforget"])
        server.peer.run(["nft", "add", "chain", "inet", "fvforget", "in", "{ type filter hook input priority 0 ; }"])
        server.peer.run(["nft", "add", "rule", "inet", "fvforget", "in", "tcp", "sport", str(TCP_PORT), "drop"])
        server.client.call("Port.Destroy", [Str(port)])
        port, _ = rpc_host(server, family)
        start_listener(server, port, "http")
        server.peer.run(["nft", "delete", "table", "inet", "fvforget"])
        holder.stdin.write(b"write\n")
        holder.stdin.flush()
        assert holder.stdout.readline().decode().strip() == "reset"
    finally:
        holder.kill()
        holder.wait()
