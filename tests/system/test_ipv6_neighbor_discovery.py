"""Neighbour and router discovery of an emulated IPv6 host (the ipv6_port tool, MAC
00:11:22:33:44:55) with the Linux kernel as its peer, watched by tcpdump in the kernel's
namespace and dissected by tshark: the kernel's solicitations are answered, the host solicits
routers on time and autoconfigures from radvd's prefix, duplicate-address detection works in
both directions, and a silent neighbour ends in ResolveTimeout."""

import ipaddress
import shutil
import signal
import subprocess
import time

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, radvd, start_ipv6_port  # noqa: F401 (fixtures)
from kernel_peer import wait_until

HOST_MAC = "00:11:22:33:44:55"
LINK_LOCAL = "fe80::211:22ff:fe33:4455"
SLAAC = str(ipaddress.ip_address("2001:db8:1::211:22ff:fe33:4455"))
KERNEL_ADDRESS = "2001:db8:1::1"  # the kernel peer holds 2001:db8:1::1/48


class Capture:
    """tcpdump on the kernel's end of the link, writing ICMPv6 to a pcap file."""

    def __init__(self, peer, link, path):
        self.path = str(path)
        # --immediate-mode: each frame reaches tcpdump at once, not when the kernel's block fills.
        self.process = subprocess.Popen(peer.netns.exec_prefix() + ["tcpdump", "-i", link.peer, "--immediate-mode", "-U",
                                                                   "-n", "-w", self.path, "icmp6"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # tcpdump says "listening on" once it captures.
        deadline = time.monotonic() + 10
        line = b""
        while time.monotonic() < deadline and b"listening on" not in line:
            line = self.process.stderr.readline()
        if b"listening on" not in line:
            self.stop()
            pytest.fail("tcpdump did not start")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def messages(self, display_filter, fields):
        """[tuple of the fields] of the captured frames that match the filter, in order."""
        self.flush()
        out = subprocess.run(["tshark", "-r", self.path, "-Y", display_filter, "-T", "fields", "-E", "separator=|"] +
                             sum((["-e", f] for f in fields), []), capture_output=True, check=True).stdout.decode()
        return [tuple(line.split("|")) for line in out.splitlines() if line]

    def flush(self):
        time.sleep(0.3)  # -U writes each packet at once; let the last one land


@pytest.fixture
def capture(kernel_peer, tmp_path):
    if shutil.which("tcpdump") is None or shutil.which("tshark") is None:
        pytest.skip("tcpdump and tshark are needed")
    c = Capture(kernel_peer, kernel_peer.links[0], tmp_path / "icmp6.pcap")
    yield c
    c.stop()


@pytest.fixture
def ipv6_host(host_netns, kernel_peer, capture, start_program, tmp_path):
    """The host, started once the capture runs; .started is when it said it was ready."""
    host = start_ipv6_port(host_netns, kernel_peer, start_program, tmp_path, HOST_MAC)
    host.started = time.time()
    return host


def answers(host, line, timeout=15):
    return host.command(line, timeout=timeout)


def addresses(host):
    """{address: (set, state)} as the host lists them."""
    found = {}
    for line in answers(host, "addresses"):
        words = line.split()
        if words[0] == "address":
            found[str(ipaddress.ip_address(words[1]))] = (words[2], words[3])
    return found


def neighbors(host):
    """{address: (mac, state, router|host)}."""
    found = {}
    for line in answers(host, "cache"):
        words = line.split()
        if words[0] == "neighbor":
            found[str(ipaddress.ip_address(words[1]))] = (words[2], words[3], words[4])
    return found


def outcome(host, line, timeout=15):
    """What a command that ends in "<verb> <address>: <outcome>" reported."""
    verb = line.split()[0]
    for answer in answers(host, line, timeout):
        if answer.startswith(verb) and ": " in answer:
            return answer.rsplit(": ", 1)[1]
    raise AssertionError("no outcome for %r" % line)


def test_kernel_solicitation_is_answered_from_the_link_local_address(ipv6_host, capture):
    peer, link = ipv6_host.peer, ipv6_host.link
    result = peer.run(["ping", "-6", "-c", "2", "-W", "2", "%s%%%s" % (LINK_LOCAL, link.peer)], check=False)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    neighbour = peer.run(["ip", "-6", "neigh", "show", LINK_LOCAL, "dev", link.peer]).stdout.decode()
    assert HOST_MAC in neighbour.lower(), neighbour
    # The kernel's solicitation and the host's advertisement, as tshark reads them.
    advertisements = capture.messages("icmpv6.type == 136 && ipv6.src == %s" % LINK_LOCAL,
                                      ["ipv6.hlim", "icmpv6.nd.na.flag.r", "icmpv6.nd.na.flag.s",
                                       "icmpv6.nd.na.flag.o", "icmpv6.nd.na.target_address", "icmpv6.opt.linkaddr",
                                       "icmpv6.checksum.status"])
    assert advertisements, "no advertisement from the host"
    assert advertisements[0] == ("255", "0", "1", "1", LINK_LOCAL, HOST_MAC, "1")
    solicitations = capture.messages("icmpv6.type == 135 && icmpv6.nd.ns.target_address == %s" % LINK_LOCAL,
                                     ["ipv6.src"])
    assert solicitations, "the kernel did not solicit the host"


def test_router_solicitations_keep_their_timing_and_then_time_out(ipv6_host, capture):
    # The third solicitation leaves at most 1 + 4 + 4 s after the start.
    assert outcome(ipv6_host, "wait-ra", timeout=20) == "RouterSolicitiationTimeout"
    time.sleep(2)  # no fourth one follows
    sent = capture.messages("icmpv6.type == 133 && ipv6.src == %s" % LINK_LOCAL,
                            ["frame.time_epoch", "ipv6.dst", "ipv6.hlim", "icmpv6.opt.linkaddr",
                             "icmpv6.checksum.status"])
    assert len(sent) == 3, sent
    times = [float(s[0]) for s in sent]
    # Started just before it said so; the first solicitation within 0 to 1000 ms of that.
    assert -0.5 <= times[0] - ipv6_host.started <= 1.5, (times, ipv6_host.started)
    for earlier, later in zip(times, times[1:]):
        assert 3.9 <= later - earlier <= 5.0, times
    for s in sent:
        assert s[1:] == ("ff02::2", "255", HOST_MAC, "1"), s
    assert "Initial router solicitation timed out." in ipv6_host.output()
    assert outcome(ipv6_host, "wait-ra") == "RouterSolicitiationTimeout"


def test_radvd_prefix_gives_a_stateless_address_the_kernel_pings(ipv6_host, radvd):
    peer = ipv6_host.peer
    assert wait_until(lambda: addresses(ipv6_host).get(SLAAC) == ("stateless", "preferred"), timeout=20), \
        addresses(ipv6_host)
    routers = [str(ipaddress.ip_address(l.split()[1])) for l in answers(ipv6_host, "routers") if l.startswith("router ")]
    assert routers == [radvd.router], routers
    assert neighbors(ipv6_host)[radvd.router][2] == "router"
    assert outcome(ipv6_host, "wait-ra") == "ok"
    result = peer.run(["ping", "-6", "-c", "3", "-W", "2", SLAAC], check=False)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()


def test_duplicate_address_detection_against_the_kernel(ipv6_host, capture):
    # The kernel holds the address: its answer to the probe makes it a duplicate.
    assert outcome(ipv6_host, "add %s/64" % KERNEL_ADDRESS) == "DuplicateAddressDetected"
    assert KERNEL_ADDRESS not in addresses(ipv6_host)  # invalid: no longer listed
    probes = capture.messages("icmpv6.type == 135 && icmpv6.nd.ns.target_address == %s" % KERNEL_ADDRESS,
                              ["ipv6.src", "ipv6.dst", "ipv6.hlim", "ipv6.plen", "icmpv6.checksum.status"])
    assert probes == [("::", "ff02::1:ff00:1", "255", "24", "1")], probes

    # A free address is preferred one RetransTime after it was added.
    free = "2001:db8:1::99"
    started = time.monotonic()
    assert outcome(ipv6_host, "add %s/64" % free) == "ok"
    assert time.monotonic() - started >= 0.9
    assert addresses(ipv6_host)[free] == ("manual", "preferred")
    probes = capture.messages("icmpv6.type == 135 && icmpv6.nd.ns.target_address == %s" % free,
                              ["ipv6.src", "ipv6.dst", "ipv6.plen"])
    assert probes == [("::", "ff02::1:ff00:99", "24")], probes


def test_kernel_duplicate_address_detection_fails_on_the_hosts_address(ipv6_host):
    peer, link = ipv6_host.peer, ipv6_host.link
    taken = "2001:db8:1::42"
    assert outcome(ipv6_host, "add %s/64" % taken) == "ok"
    peer.run(["ip", "-6", "addr", "add", "%s/64" % taken, "dev", link.peer])

    def state():
        return peer.run(["ip", "-6", "-o", "addr", "show", "dev", link.peer]).stdout.decode()
    assert wait_until(lambda: "dadfailed" in state() and taken in state(), timeout=10), state()
    assert addresses(ipv6_host)[taken] == ("manual", "preferred")


def test_resolving_a_silent_neighbour_times_out(ipv6_host, capture):
    silent = "2001:db8:1::77"
    assert outcome(ipv6_host, "add 2001:db8:1::99/64") == "ok"  # puts the prefix on the link
    started = time.monotonic()
    assert outcome(ipv6_host, "resolve %s" % silent, timeout=20) == "ResolveTimeout"
    assert time.monotonic() - started >= 2.9
    solicitations = capture.messages("icmpv6.type == 135 && icmpv6.nd.ns.target_address == %s" % silent,
                                     ["frame.time_epoch", "ipv6.src", "ipv6.dst", "icmpv6.opt.linkaddr"])
    assert [s[1:] for s in solicitations] == [(LINK_LOCAL, "ff02::1:ff00:77", HOST_MAC)] * 3, solicitations
    times = [float(s[0]) for s in solicitations]
    for earlier, later in zip(times, times[1:]):
        assert 0.9 <= later - earlier <= 2.0, times
    output = ipv6_host.output()
    for step in ("0/3", "1/3", "2/3"):
        assert "Sending Neighbor Solicitation for " in output and "(%s)" % step in output, step
    assert " failed." in output
    assert silent not in neighbors(ipv6_host)
