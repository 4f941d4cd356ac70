"""Next hops that never resolve, more of them at once than a port resolves: TCP.Socket opens
from one emulated host to thousands of silent on-link addresses, over IPv4 (ARP) and IPv6
(neighbour solicitations). The port resolves at most its bound at once: the server says so
when it turns one away, what it turned away never reaches the wire, and every open is
answered once with AddressResolutionFailed.

The server is flowvane's command set in the resolution_clock tool, which holds the clock of
the port's resolution attempts: the first opens stay in progress however slowly the opens
arrive, and the test moves the clock on once every open has been taken."""

import ipaddress
import re

import pytest

from calverin_rpc import I32, I64, RpcError, Str
from kernel_peer import PeerCapture, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
from port_server import Server

# The layer's bound (PendingResolutions::MaxAddresses), and a few opens beyond it.
BOUND = 4096
OPENS = BOUND + 64
FAMILY = {
    # life: how long an unanswered resolution lasts (ARP's ten requests, three solicitations,
    # a second apart).
    4: {"host": "198.18.0.10", "first": "198.18.1.0", "filter": "arp", "display": "arp.opcode==1",
        "target": "arp.dst.proto_ipv4", "life_ms": 10000,
        "refusal": r"ARP: not resolving (\S+): (\d+) next hops are being resolved"},
    6: {"host": "2001:db8:1::10", "first": "2001:db8:1::1:0", "filter": "icmp6", "display": "icmpv6.type==135",
        "target": "icmpv6.nd.ns.target_address", "life_ms": 3000,
        "refusal": r"Not resolving (\S+): (\d+) next hops are being resolved"},
}


@pytest.fixture
def server(run_dpdk_flowvane, host_netns):
    return Server(run_dpdk_flowvane("--stdout", program="resolution_clock"), host_netns)


def silent(family, i):
    """The i-th on-link address that nobody on the link has."""
    return ipaddress.ip_address(FAMILY[family]["first"]) + i + 1


def emulated_host(server, family):
    if family == 4:
        port, _ = server.host(FAMILY[4]["host"], netmask="255.255.0.0", name="many", mac="02:00:00:00:61:01")
    else:
        port, _ = server.ipv6_host(manual=FAMILY[6]["host"], name="many6", mac="02:00:00:00:61:06")
    return port


@pytest.mark.parametrize("family", [4, 6])
def test_resolutions_in_progress_stop_at_their_bound(server, tmp_path, family):
    setting = FAMILY[family]
    c = server.client
    port = emulated_host(server, family)
    c.call("Test.ResolutionClock.Hold", [Str(port)])
    sockets = c.call_all([("TCP.Socket.Create", [Str(port)])] * OPENS)
    sockets = [s.value for s in sockets]
    calls = []
    for i, sock in enumerate(sockets):
        calls += [("TCP.Socket.SetRemoteAddress", [Str(sock), Str(str(silent(family, i)))]),
                  ("TCP.Socket.SetRemotePort", [Str(sock), I32(5000)])]
    c.call_all(calls)
    cap = PeerCapture(server.peer, server.link.peer, tmp_path / "resolving.pcap", setting["filter"])
    c.sock.settimeout(120)
    # The port takes the opens in order: the first BOUND stay in progress until the clock moves
    # on, which it does once the port has taken every open.
    replies = c.pipeline([("TCP.Socket.Open", [Str(sock)]) for sock in sockets] +
                         [("Test.ResolutionClock.Advance", [Str(port), I64(setting["life_ms"])])])
    cap.stop()
    assert replies.pop().result() == I32()
    errors = []
    for reply in replies:
        with pytest.raises(RpcError) as error:
            reply.result()
        errors.append(error.value.type_name)
    assert errors == ["AddressResolutionFailed"] * OPENS
    refusals = [(ipaddress.ip_address(address), count)
                for address, count in re.findall(setting["refusal"], server.program.output())]
    assert refusals, "no resolution was turned away"
    assert refusals[0][0] == silent(family, BOUND)
    assert {count for _, count in refusals} == {str(BOUND)}
    requested = {ipaddress.ip_address(t) for t, in cap.fields(setting["display"], setting["target"])}
    assert requested == {silent(family, i) for i in range(BOUND)}
