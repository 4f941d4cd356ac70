"""DHCPv4 servers in the kernel peer's namespace for the tests of the port's DHCPv4 client:
dnsmasq and isc-dhcp-server (`dhcpd -f`, never the system service), each with its own
configuration, lease and pid files in the test's folder, serving 198.18.5.0/24 from
198.18.5.1 (also the router) on the kernel's end of the first link."""

import os
import shutil
import time

import pytest

from calverin_rpc import Str

SERVER_IP = "198.18.5.1"
RANGE = ("198.18.5.50", "198.18.5.150")


def serve_subnet(peer, link):
    """The kernel's end of the link gets 198.18.5.1/24 as its only IPv4 address."""
    peer.run(["ip", "-4", "addr", "flush", "dev", link.peer])
    peer.run(["ip", "addr", "add", SERVER_IP + "/24", "dev", link.peer])


def dhcp_session(client, family, port):
    """A session of `family` ("DHCPv4" or "DHCPv6") on the port and its session information
    -> (session, info)."""
    session = client.call(family + ".Create", [Str(port)]).value
    return session, client.call(family + ".SessionInfo.CreateSessionInfo", [Str(session)]).value


def session_stats(client, family, info):
    """The session information's current statistics -> (time, {counter: value})."""
    reply = client.call(family + ".SessionInfo.GetCurrentStats", [Str(info)])
    when, (keys, values) = reply[0].value, reply[1].values
    return when, dict(zip(keys.texts, values.values))


class DnsmasqServer:
    """dnsmasq 2.90 in the foreground on the kernel's end of the link, a DHCP server only
    (--port=0), its lease and pid files named after `stem` in the test's folder. The DHCPv4
    and the DHCPv6 server differ only in their options and in the line that says they serve."""

    def __init__(self, start_program, peer, link, folder, stem):
        if shutil.which("dnsmasq") is None:
            pytest.skip("dnsmasq is not installed")
        self.start_program, self.peer, self.link, self.folder = start_program, peer, link, str(folder)
        self.stem = stem
        self.leases_path = os.path.join(self.folder, stem + ".leases")

    def run(self, options, ready):
        """Starts dnsmasq with `options` and waits for its `ready` line."""
        self.program = self.start_program(self.peer.netns.exec_prefix() + [
            "dnsmasq", "--no-daemon", "--port=0", "--bind-interfaces", "--interface=" + self.link.peer,
            "--except-interface=lo", "--log-dhcp", "--conf-file=/dev/null",
            "--dhcp-leasefile=" + self.leases_path, "--pid-file=" + os.path.join(self.folder, self.stem + ".pid")]
            + list(options), name=self.stem)
        self.program.wait_for_output(ready, timeout=10)

    def stop(self):
        self.program.stop()

    def leases(self):
        """The addresses dnsmasq holds as leased (a DHCPv6 lease file starts with its DUID)."""
        if not os.path.exists(self.leases_path):
            return []
        with open(self.leases_path) as f:
            return [line.split()[2] for line in f if line.strip() and not line.startswith("duid")]


class Dnsmasq(DnsmasqServer):
    """dnsmasq as the DHCPv4 server; --no-ping, else each OFFER waits ~3 s."""

    def __init__(self, start_program, peer, link, folder, first=RANGE[0], last=RANGE[1], lease="2m",
                 extra=()):
        super().__init__(start_program, peer, link, folder, "dnsmasq")
        self.start(first, last, lease, extra)

    def start(self, first=RANGE[0], last=RANGE[1], lease="2m", extra=()):
        self.run(["--no-ping", "--dhcp-range=%s,%s,255.255.255.0,%s" % (first, last, lease),
                  "--dhcp-option=3," + SERVER_IP] + list(extra), "DHCP, IP range")


class Dhcpd:
    """isc-dhcp-server in the foreground with a lease of `lease` seconds, authoritative."""

    def __init__(self, start_program, peer, link, folder, lease=20, subnet="198.18.5.0", first=RANGE[0],
                 last=RANGE[1]):
        if shutil.which("dhcpd") is None:
            pytest.skip("isc-dhcp-server is not installed")
        self.start_program, self.peer, self.link, self.folder = start_program, peer, link, str(folder)
        self.lease = lease
        self.leases_path = os.path.join(self.folder, "dhcpd.leases")
        open(self.leases_path, "a").close()
        self.start(subnet, first, last)

    def start(self, subnet="198.18.5.0", first=RANGE[0], last=RANGE[1]):
        config = os.path.join(self.folder, "dhcpd.conf")
        with open(config, "w") as f:
            f.write("""authoritative;
ping-check false;
default-lease-time %d;
max-lease-time %d;
min-lease-time %d;
subnet %s netmask 255.255.255.0 {
  range %s %s;
  option routers %s;
}
""" % (self.lease, self.lease, self.lease, subnet, first, last, SERVER_IP))
        self.program = self.start_program(self.peer.netns.exec_prefix() + [
            "dhcpd", "-f", "-4", "-d", "-cf", config, "-lf", self.leases_path,
            "-pf", os.path.join(self.folder, "dhcpd.pid"), self.link.peer], name="dhcpd")
        self.program.wait_for_output("Sending on", timeout=10)

    def stop(self):
        self.program.stop()


def wait_until(condition, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()
