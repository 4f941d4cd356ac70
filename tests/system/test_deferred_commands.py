"""Every command of flowvane that answers later (a connect, a receive, an address resolution,
an autoconfiguration, a DHCP exchange, a PPPoE start) while its port goes from under it: from
another RPC session, after the asking client has left, or with the whole server stopping.
Each waiting call is answered once, at once, and the server goes on serving."""

import signal
import time

import pytest

from calverin_rpc import I32, Str
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from port_server import STOPPED, assert_answered_once_when_ports_go, server  # noqa: F401 (fixture)
from tcp_socket_peer import KERNEL_IP, error_reply, start_nc

SILENT_IP = "198.18.0.77"  # nobody answers for it on the link
DROPPED_PORT = 5999  # the kernel drops SYNs to it: a connect stays in SYN_SENT


def socket_to(server, address, port, index):
    host, _ = server.host("198.18.0.%d" % (20 + index), name="tcp%d" % index, mac="02:00:00:00:31:%02x" % index)
    sock = server.client.call("TCP.Socket.Create", [Str(host)]).value
    server.client.call("TCP.Socket.SetRemoteAddress", [Str(sock), Str(address)])
    server.client.call("TCP.Socket.SetRemotePort", [Str(sock), I32(port)])
    return host, sock


def tcp_open_resolving(server, client, start_program):
    port, sock = socket_to(server, SILENT_IP, 5020, 1)
    return port, [client.send("TCP.Socket.Open", [Str(sock)])]


def drop_syns(peer):
    peer.run(["nft", "add", "table", "inet", "fvdeferred"])
    peer.run(["nft", "add", "chain", "inet", "fvdeferred", "input", "{ type filter hook input priority 0 ; }"])
    peer.run(["nft", "add", "rule", "inet", "fvdeferred", "input", "tcp", "dport", str(DROPPED_PORT), "drop"])


def tcp_open_syn_sent(server, client, start_program):
    drop_syns(server.peer)
    port, sock = socket_to(server, KERNEL_IP, DROPPED_PORT, 2)
    return port, [client.send("TCP.Socket.Open", [Str(sock)])]


def tcp_receive(server, client, start_program):
    start_nc(server, start_program, 5021)
    port, sock = socket_to(server, KERNEL_IP, 5021, 3)
    server.client.call("TCP.Socket.Open", [Str(sock)])
    return port, [client.send("TCP.Socket.Receive", [Str(sock)])]


def ipv4_resolve(server, client, start_program):
    port, ipv4 = server.host("198.18.0.24", name="arp", mac="02:00:00:00:31:04")
    return port, [client.send("IPv4.ResolveIP", [Str(ipv4), Str(SILENT_IP), I32(0)])]


def ipv6_autoconfiguration(server, client, start_program):
    port, ipv6 = server.ipv6_host(name="slaac", mac="02:00:00:00:31:05")
    return port, [client.send("IPv6.StatelessAutoconfiguration", [Str(ipv6)])]


def dhcp_perform(family, layer, index):
    def start(server, client, start_program):
        port = server.port("dhcp%d" % index, "02:00:00:00:31:%02x" % index)
        server.client.call(layer, [Str(port)])
        session = server.client.call(family + ".Create", [Str(port)]).value
        return port, [client.send(family + ".Perform", [Str(session)])]
    return start


def pppoe_start(server, client, start_program):
    port = server.port("ppp", "02:00:00:00:31:08")
    pppoe = server.client.call("PPPoE.Client.Create", [Str(port)]).value
    server.client.call("IPv4.AddIPv4Protocol", [Str(port)])
    ppp = server.client.call("PPP.CreateOnTopOfPPPoE", [Str(pppoe)]).value
    server.client.call("PPP.IPv4CP.Open", [Str(ppp)])
    server.client.call("PPPoE.Client.SetServiceName", [Str(pppoe), Str("svc")])
    return port, [client.send("PPPoE.Client.Start", [Str(pppoe)])]


# A socket that goes with its port answers as one destroyed on its own.
ABORTED = ("TCPConnectionAborted", "")
# name, start, what the waiting call answers when its port goes
DEFERRED = [
    ("TCP.Socket.Open resolving", tcp_open_resolving, ABORTED),
    ("TCP.Socket.Open in SYN_SENT", tcp_open_syn_sent, ABORTED),
    ("TCP.Socket.Receive", tcp_receive, ABORTED),
    ("IPv4.ResolveIP", ipv4_resolve, STOPPED),
    ("IPv6.StatelessAutoconfiguration", ipv6_autoconfiguration, STOPPED),
    ("DHCPv4.Perform", dhcp_perform("DHCPv4", "IPv4.AddIPv4Protocol", 6), STOPPED),
    ("DHCPv6.Perform", dhcp_perform("DHCPv6", "IPv6.AddIPv6Protocol", 7), STOPPED),
    ("PPPoE.Client.Start", pppoe_start, STOPPED),
]


def start_all(server, client, start_program):
    """Starts every deferred command on a port of its own -> ({name: message ids}, ports)."""
    pending, ports = {}, []
    for name, start, _ in DEFERRED:
        port, ids = start(server, client, start_program)
        pending[name] = ids
        ports.append(port)
    # Each waits in its own exchange by now (the connect in SYN_SENT past address resolution).
    time.sleep(1.0)
    return pending, ports


def still_serving(server):
    assert len(server.client.call("RPC.Server.GetCommands").texts) > 100


@pytest.mark.parametrize("row", [name for name, _, _ in DEFERRED])
def test_a_deferred_command_is_answered_once_when_another_session_destroys_its_port(server, start_program,
                                                                                        row):
    start, answer = {name: (start, answer) for name, start, answer in DEFERRED}[row]
    waiting = server.host_netns.client(9002, timeout=30)
    port, ids = start(server, waiting, start_program)
    time.sleep(1.0)
    started = time.monotonic()
    assert_answered_once_when_ports_go(waiting, {call: answer for call in ids}, [port], destroyer=server.client)
    print("%s answered in %.3f s" % (row, time.monotonic() - started))
    # Nothing more comes for it: the next reply is the next request's.
    probe = waiting.send("RPC.Server.GetCommands")
    assert waiting.recv().message_id == probe
    waiting.close()


def test_deferred_commands_of_a_client_that_left_end_with_their_ports(server, start_program):
    leaver = server.host_netns.client(9002, timeout=30)
    pending, ports = start_all(server, leaver, start_program)
    leaver.close()
    time.sleep(0.3)
    for port in ports:
        server.client.call("Port.Destroy", [Str(port)])
    still_serving(server)


def test_deferred_commands_end_with_the_server(server, start_program):
    waiting = server.host_netns.client(9002, timeout=30)
    pending, ports = start_all(server, waiting, start_program)
    started = time.monotonic()
    assert server.program.stop(signal.SIGTERM) == 0
    print("stopped in %.3f s with %d calls waiting" % (time.monotonic() - started, len(pending)))
    waiting.close()


def test_a_connect_closed_while_it_waits_is_answered_aborted(server):
    c = server.client
    drop_syns(server.peer)
    for address, port, index in ((SILENT_IP, 5020, 9), (KERNEL_IP, DROPPED_PORT, 10)):
        _, sock = socket_to(server, address, port, index)
        opening = c.send("TCP.Socket.Open", [Str(sock)])
        time.sleep(0.5)
        closed = c.send("TCP.Socket.Close", [Str(sock)])
        c.sock.settimeout(10)
        replies = {}
        while len(replies) < 2:
            reply = c.recv()
            replies[reply.message_id] = reply
        assert replies[closed].result() == I32()
        e = error_reply(replies[opening])
        assert (e.type_names, e.message) == (["DomainError", "TCPConnectionAborted"], ""), address
        # The socket opens again afterwards, as a new attempt.
        again = c.send("TCP.Socket.Open", [Str(sock)])
        c.send("TCP.Socket.Destroy", [Str(sock)])
        answered = {c.recv().message_id for _ in range(2)}
        assert again in answered
