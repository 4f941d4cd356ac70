"""flowvane on the kernel peer's links, driven over RPC: the `server` fixture (flowvane with
--stdout on an af_packet configuration of the kernel peer), ports with a MAC of the test's,
IPv4 and IPv6 hosts, error replies, tcpdump captures on the kernel's end that tshark reads,
and the `radvd` fixture (radvd in the kernel's namespace advertising 2001:db8:1::/64)."""

import shutil
import subprocess
import time

import pytest

from calverin_rpc import I32, RpcError, Str

IPV6_MAC = "00:11:22:33:44:55"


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


def kernel_link_local(peer, link):
    """The kernel's link-local address on the link, once it has passed its own DAD."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        out = peer.run(["ip", "-6", "-o", "addr", "show", "dev", link.peer, "scope", "link"]).stdout.decode()
        if "inet6" in out and "tentative" not in out:
            return out.split("inet6")[1].split()[0].split("/")[0]
        time.sleep(0.2)
    raise AssertionError("the kernel's link-local address did not pass DAD")


@pytest.fixture
def radvd(kernel_peer, tmp_path):
    """radvd (-n, pid file of its own) on the kernel's end of the first link, advertising
    2001:db8:1::/64 on-link and autonomous; .router is its link-local address. It warns that
    forwarding is off and runs all the same."""
    if shutil.which("radvd") is None:
        pytest.skip("radvd is not installed")
    link = kernel_peer.links[0]
    router = kernel_link_local(kernel_peer, link)
    config = tmp_path / "radvd.conf"
    config.write_text("""interface %s {
  AdvSendAdvert on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 4;
  prefix 2001:db8:1::/64 { AdvOnLink on; AdvAutonomous on; };
};
""" % link.peer)
    log = open(tmp_path / "radvd.log", "wb")
    process = subprocess.Popen(kernel_peer.netns.exec_prefix() + [
        "radvd", "-n", "-C", str(config), "-p", str(tmp_path / "radvd.pid"), "-m", "stderr"],
        stdout=log, stderr=subprocess.STDOUT)
    process.router = router
    time.sleep(0.5)  # up and listening for solicitations
    yield process
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    log.close()
