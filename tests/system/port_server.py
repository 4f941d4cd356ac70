"""flowvane on the kernel peer's links, driven over RPC: the `server` fixture (flowvane with
--stdout on an af_packet configuration of the kernel peer), ports with a MAC of the test's,
IPv4 hosts, error replies, and tcpdump captures on the kernel's end that tshark reads."""

import subprocess
import time

import pytest

from calverin_rpc import RpcError, Str


def error_of(client, name, args=None):
    """The RpcError that the call answers (fails the test when it succeeds)."""
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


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

    def peer_mac(self, link=None):
        name = (link or self.link).peer
        return self.peer.run(["cat", "/sys/class/net/%s/address" % name]).stdout.decode().strip()


@pytest.fixture
def server(run_dpdk_flowvane, host_netns):
    return Server(run_dpdk_flowvane("--stdout"), host_netns)


class Capture:
    """tcpdump on the kernel's end of the link, each frame written as it comes (else the last
    ones may wait in the capture ring when tcpdump stops); tshark reads the file afterwards."""

    def __init__(self, server, path, expression, link=None):
        self.path = str(path)
        self.process = subprocess.Popen(server.peer.netns.exec_prefix() + [
            "tcpdump", "-i", (link or server.link).peer, "--immediate-mode", "-U", "-w", self.path, expression],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.process.stderr.readline().decode()  # tcpdump says so once it captures
        assert "listening" in line, line

    def stop(self):
        time.sleep(0.3)
        self.process.terminate()
        self.process.wait(timeout=10)
        self.summary = self.process.stderr.read().decode()

    def fields(self, display, *names):
        args = ["/usr/bin/tshark", "-r", self.path, "-Y", display, "-T", "fields"]
        for name in names:
            args += ["-e", name]
        out = subprocess.run(args, capture_output=True, check=True).stdout.decode()
        return [line.split("\t") for line in out.splitlines() if line]
