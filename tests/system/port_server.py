"""flowvane on the kernel peer's links, driven over RPC: the `server` fixture (flowvane with
--stdout on an af_packet configuration of the kernel peer), ports with a MAC of the test's,
IPv4 and IPv6 hosts, error replies, and tcpdump captures on the kernel's end that tshark
reads."""

import pytest

from calverin_rpc import I32, RpcError, Str
from kernel_peer import PeerCapture

IPV6_MAC = "00:11:22:33:44:55"


def error_of(client, name, args=None):
    """The RpcError that the call answers (fails the test when it succeeds)."""
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def _replies(client, count):
    replies = {}
    for _ in range(count):
        reply = client.recv()
        assert reply.message_id not in replies
        replies[reply.message_id] = reply
    return replies


STOPPED = ("TechnicalError", "Stopped")


def assert_answered_once_when_ports_go(client, pending, ports, destroyer=None):
    """Destroys the ports while the calls `pending` ({message id: (error type, message)})
    still wait: each destroy answers empty and each waiting call answers once, with its
    error. The ports go through `client` itself or, when given, another RPC session."""
    by = destroyer or client
    destroys = [by.send("Port.Destroy", [Str(port)]) for port in ports]
    for session in (client, by):
        session.sock.settimeout(10)
    if destroyer:
        replies = _replies(client, len(pending))
        destroyed = _replies(destroyer, len(destroys))
        assert sorted(destroyed) == sorted(destroys)
    else:
        replies = destroyed = _replies(client, len(pending) + len(destroys))
        assert sorted(replies) == sorted(list(pending) + destroys)
    assert set(pending) <= set(replies)
    for destroy in destroys:
        assert destroyed[destroy].result() == I32()
    for call, expected in pending.items():
        with pytest.raises(RpcError) as error:
            replies[call].result()
        assert (error.value.type_name, error.value.message) == expected, (call, error.value.type_name, error.value.message)


def assert_stopped_when_ports_go(client, pending, ports, destroyer=None):
    """As assert_answered_once_when_ports_go, each waiting call answered TechnicalError "Stopped"."""
    assert_answered_once_when_ports_go(client, {call: STOPPED for call in pending}, ports, destroyer)


class Server:
    """flowvane on the kernel peer's links with an RPC client; `link` is the first one."""

    def __init__(self, program, host_netns):
        self.program = program
        self.peer = program.peer
        self.link = self.peer.links[0]
        self.host_netns = host_netns
        self.client = host_netns.client(9002, timeout=30)

    def port(self, name="host", mac="02:00:00:00:17:01", link=None):
        port = self.client.call("Port.Create", [Str((link or self.link).vdev), Str(name)]).value
        if mac:
            self.client.call("Port.SetMAC", [Str(port), Str(mac)])
        return port

    def host(self, address="198.18.0.2", netmask="255.255.255.0", name="host", mac="02:00:00:00:17:01"):
        """A port with its IPv4 layer set up -> (port id, IPv4 controller id)."""
        port = self.port(name, mac)
        ipv4 = self.client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
        if address:
            self.client.call("IPv4.SetIP", [Str(ipv4), Str(address)])
            self.client.call("IPv4.SetNetmask", [Str(ipv4), Str(netmask)])
        return port, ipv4

    def ipv6_host(self, manual=None, name="host6", mac=IPV6_MAC):
        """A port with its IPv6 layer and, when given, one manual address (/64) that passed
        duplicate-address detection -> (port id, IPv6 controller id)."""
        port = self.port(name, mac)
        ipv6 = self.client.call("IPv6.AddIPv6Protocol", [Str(port)]).value
        if manual:
            self.client.call("IPv6.AddManualIP", [Str(ipv6), Str(manual), I32(64)])
        return port, ipv6

    def peer_mac(self, link=None):
        name = (link or self.link).peer
        return self.peer.run(["cat", "/sys/class/net/%s/address" % name]).stdout.decode().strip()


@pytest.fixture
def server(run_dpdk_flowvane, host_netns):
    return Server(run_dpdk_flowvane("--stdout"), host_netns)


class Capture(PeerCapture):
    """tcpdump on the kernel's end of the server's link (or another one)."""

    def __init__(self, server, path, expression, link=None):
        super().__init__(server.peer, (link or server.link).peer, path, expression, settle=0.3)
