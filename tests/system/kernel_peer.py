"""The Linux kernel as the peer of a DPDK port: a veth pair whose one end is a DPDK
`net_af_packet` device of flowvane and whose other end sits in a network namespace of
the test's own. Addresses come from 198.18.0.0/15 and 2001:db8::/32; offloads are off on
both ends (the kernel would hand over frames with checksums left to absent hardware)
and IPv6 is off on the DPDK side, so the host kernel stays off that link.

Fixtures:
  kernel_peer  -> KernelPeer with .links ([PeerLink]), .netns, .run(cmd) in the namespace
  run_dpdk_flowvane(ports=..., capture=False, env=None) -> flowvane on an af_packet
                 configuration written by the fixture (config folder in tmp_path)
  radvd        -> radvd on the first link's kernel end advertising 2001:db8:1::/64 (.router)
  PeerBridge(peer, link, ...) -> a Linux bridge over the link's kernel end with the link's IPv4
                 address, multicast snooping and (optionally) its own IGMP querier
Tests that need namespaces skip with a clear message only where they cannot be made."""

import functools
import itertools
import os
import shutil
import subprocess
import time

import pytest

from conftest import REPO, find_binary
from netns import NetNamespace, ip

SERIES_TOOL = os.path.join(REPO, "tests", "tools", "flowvane-get-series")
RPC_PORT = 9002
_counter = itertools.count()


@functools.lru_cache(maxsize=None)
def namespaces_available():
    """None when namespaces and veths can be made here, else why not (probed once a process,
    in a namespace of the probe's own)."""
    if os.geteuid() != 0:
        return "network namespaces and veth pairs need root"
    if shutil.which("ip") is None:
        return "the ip tool (iproute2) is missing"
    try:
        probe = NetNamespace("fvprobe")
    except subprocess.CalledProcessError as e:
        return "network namespaces cannot be made here: %s" % e.stderr.decode(errors="replace").strip()
    try:
        ip("-n", probe.name, "link", "add", "probe", "type", "veth", "peer", "name", "probep")
    except subprocess.CalledProcessError as e:
        return "veth pairs cannot be made here: %s" % e.stderr.decode(errors="replace").strip()
    finally:
        probe.close()
    return None


class PeerLink:
    """One veth pair: `host` stays in flowvane's namespace (the DPDK side), `peer` is in
    the kernel's namespace with `peer_ipv4`/`peer_ipv6`."""

    def __init__(self, index, tag):
        self.index = index
        self.host = "fv%s%d" % (tag, index)
        self.peer = self.host + "p"
        self.peer_ipv4 = "198.18.%d.1" % index
        self.ipv4_prefix = 24
        self.peer_ipv6 = "2001:db8:%x::1" % (index + 1)
        self.vdev = "net_af_packet%d" % index


def _quiet(args):
    subprocess.run([str(a) for a in args], capture_output=True)


def quiet_offloads(interface, runner):
    """Checksum, segmentation and receive offloads off on a veth end (runner runs in its namespace)."""
    runner(["ethtool", "-K", interface, "tx", "off", "rx", "off", "tso", "off", "gso", "off", "gro", "off"],
           check=False)


class KernelPeer:
    """`count` veth pairs; the host ends live in `host_ns` (flowvane's), the peer ends in
    a namespace of their own."""

    def __init__(self, host_ns, count=1, vlans=()):
        self.host_ns = host_ns
        self.netns = NetNamespace("fvk")
        tag = "%x%x" % (os.getpid() % 0xFFFF, next(_counter))
        self.links = []
        try:
            for i in range(count):
                link = PeerLink(i, tag)
                self.links.append(link)
                self.connect(link)
                self.host_run(["sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=1" % link.host])
                self.host_run(["ip", "link", "set", link.host, "up"])
                self.run(["ip", "link", "set", link.peer, "up"])
                for end, runner in ((link.host, self.host_run), (link.peer, self.run)):
                    quiet_offloads(end, runner)
                self.run(["ip", "addr", "add", "%s/%d" % (link.peer_ipv4, link.ipv4_prefix), "dev", link.peer])
                self.run(["ip", "-6", "addr", "add", "%s/48" % link.peer_ipv6, "dev", link.peer, "nodad"])
                for vlan in vlans:
                    sub = "%s.%d" % (link.peer, vlan)
                    self.run(["ip", "link", "add", "link", link.peer, "name", sub, "type", "vlan", "id", str(vlan)])
                    self.run(["ip", "link", "set", sub, "up"])
        except Exception:
            self.close()
            raise

    def connect(self, link):
        """Makes the link's two ends, the host end in flowvane's namespace, the peer end in the kernel's.
        Both are made right where they belong: a name never passes through the root namespace,
        where another run of the tests could hold it."""
        ip("link", "add", link.host, "netns", self.host_ns.name, "type", "veth",
           "peer", "name", link.peer, "netns", self.netns.name)

    def run(self, args, check=True, **kw):
        return subprocess.run(self.netns.exec_prefix() + [str(a) for a in args], check=check,
                              capture_output=True, **kw)

    def host_run(self, args, check=True, **kw):
        return subprocess.run(self.host_ns.exec_prefix() + [str(a) for a in args], check=check,
                              capture_output=True, **kw)

    def eal_args(self, memory_mb=512):
        vdevs = " ".join("--vdev=%s,iface=%s" % (l.vdev, l.host) for l in self.links)
        return "--no-huge -m %d --no-pci --no-shconf %s" % (memory_mb, vdevs)

    def close(self):
        # Removing the namespaces removes the veth ends inside them, the pair with them.
        for link in self.links:
            _quiet(self.host_ns.exec_prefix() + ["ip", "link", "del", link.host])
        self.netns.close()


def peers_made_by(peer_class):
    """The body of a factory fixture: yields make(*args) -> peer_class(*args), every peer made
    closed at teardown; skips where namespaces cannot be made."""
    reason = namespaces_available()
    if reason:
        pytest.skip(reason)
    made = []

    def make(*args, **kwargs):
        peer = peer_class(*args, **kwargs)
        made.append(peer)
        return peer

    try:
        yield make
    finally:
        for peer in made:
            peer.close()


@pytest.fixture
def kernel_peer_factory():
    """make(host_ns, count=1, vlans=()) -> KernelPeer"""
    yield from peers_made_by(KernelPeer)


@pytest.fixture
def host_netns():
    """flowvane's namespace (its RPC port 9002 stays private)."""
    reason = namespaces_available()
    if reason:
        pytest.skip(reason)
    namespace = NetNamespace("fvh")
    try:
        yield namespace
    finally:
        namespace.close()


@pytest.fixture
def kernel_peer(host_netns, kernel_peer_factory):
    return kernel_peer_factory(host_netns)


def write_config(folder, peer, trunk_interfaces=0, capture=False, offset=0, loglevel="INFO"):
    """flowvane_cfg.xml, port_cfg.xml and preferences.xml for af_packet ports on the
    peer's links; with trunk_interfaces > 0 every port is a trunk of that many."""
    os.makedirs(folder, exist_ok=True)
    ports = "\n".join('      <port name="%s" rxcores="0" txcores="0"/>' % l.vdev for l in peer.links)
    with open(os.path.join(folder, "flowvane_cfg.xml"), "w") as f:
        f.write("""<?xml version="1.0" encoding="UTF-8"?>
<globalconfig>
  <loggingconfiguration><loglevel>%s</loglevel></loggingconfiguration>
  <debugconfiguration><lowlevelcapture>%s</lowlevelcapture></debugconfiguration>
  <cpuconfiguration mastercore="0">
    <node id="0" stackcores="0">
%s
    </node>
  </cpuconfiguration>
  <dpdkconfiguration>
    <ealargs>%s</ealargs>
    <stackpoolsize>4096</stackpoolsize>
    <capturebuffersize>67108864</capturebuffersize>
  </dpdkconfiguration>
</globalconfig>
""" % (loglevel, "yes" if capture else "no", ports, peer.eal_args()))
    interfaces = []
    for l in peer.links:
        if trunk_interfaces:
            interfaces.append("  <interface><name>%s</name><type>trunk</type><numports>%d</numports>"
                              "<offset>%d</offset></interface>" % (l.vdev, trunk_interfaces, offset))
        else:
            interfaces.append("  <interface><name>%s</name><type>non-trunk</type></interface>" % l.vdev)
    with open(os.path.join(folder, "port_cfg.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<portconfig>\n%s\n</portconfig>\n' % "\n".join(interfaces))
    shutil.copy(os.path.join(REPO, "config", "virtual", "preferences.xml"), folder)


@pytest.fixture
def run_dpdk_flowvane(host_netns, kernel_peer, start_program, tmp_path):
    """run_dpdk_flowvane(*options, capture=False, trunk_interfaces=0, env=None, wait=True,
                         loglevel="INFO", program="flowvane")
    -> Program (with .peer = the KernelPeer and .capture_dir); `loglevel` is the configured log
    level, `program` names another server of the build that takes flowvane's configuration
    (a test tool)."""

    def run(*options, capture=False, trunk_interfaces=0, offset=0, env=None, wait=True, loglevel="INFO",
            program="flowvane"):
        folder = tmp_path / "dpdk-config"
        write_config(str(folder), kernel_peer, trunk_interfaces, capture, offset, loglevel)
        captures = tmp_path / "captures"
        captures.mkdir(exist_ok=True)
        full_env = {
            "KQCONFPATH": str(folder),
            "KQDATACAPTUREPATH": str(captures),
            "KQSTATSPATH": str(tmp_path),
            "FLOWVANE_SERIES_TOOL": SERIES_TOOL,
            # DPDK reserves its memory at fixed places that AddressSanitizer's checks would
            # otherwise report as leaks at exit.
            "ASAN_OPTIONS": "detect_leaks=0",
        }
        full_env.update(env or {})
        binary = program
        program = start_program(host_netns.exec_prefix() + [find_binary(binary)] + list(options),
                                env=full_env, name=binary)
        program.peer = kernel_peer
        program.capture_dir = captures
        if wait:
            host_netns.wait_for_port(RPC_PORT, program.process, timeout=60)
        return program

    return run


IPV4_PORT_READY = "IPv4 port ready"


def start_ipv4_port(host_netns, kernel_peer, start_program, tmp_path, mac, address):
    """Starts the ipv4_port tool as an emulated host (mac, address/24, no gateway) on the
    kernel peer's first link and waits until it is ready -> Program (with .link, .peer and
    .tmp = tmp_path)."""
    link = kernel_peer.links[0]
    folder = tmp_path / "dpdk-config"
    write_config(str(folder), kernel_peer)
    env = {"KQCONFPATH": str(folder), "KQDATACAPTUREPATH": str(tmp_path), "KQSTATSPATH": str(tmp_path),
           "ASAN_OPTIONS": "detect_leaks=0"}
    program = start_program(host_netns.exec_prefix() + [find_binary("ipv4_port"), link.vdev, mac, address,
                                                        "255.255.255.0", "0.0.0.0", "9002"],
                            env=env, name="ipv4_port")
    program.wait_for_output(IPV4_PORT_READY, timeout=60)
    program.link = link
    program.peer = kernel_peer
    program.tmp = tmp_path
    return program


IPV6_PORT_READY = "IPv6 port ready"


def _port_command(program, line, timeout=30):
    """Writes one command to the ipv6_port tool and waits for its end -> the lines it printed
    (log lines in between included); raises AssertionError on "error: "."""
    mark = len(program.output())
    program.process.stdin.write((line + "\n").encode())
    program.process.stdin.flush()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = program.output()[mark:].splitlines()
        if "ok: " + line in lines:
            return lines[:lines.index("ok: " + line)]
        for l in lines:
            if l.startswith("error: " + line + ":"):
                raise AssertionError(l)
        time.sleep(0.05)
    raise AssertionError("no answer to %r:\n%s" % (line, program.output()[mark:][-3000:]))


def start_ipv6_port(host_netns, kernel_peer, start_program, tmp_path, mac):
    """Starts the ipv6_port tool as an emulated IPv6 host (mac, link-local address only) on the
    kernel peer's first link and waits until it is ready -> Program (with .link, .peer,
    .tmp = tmp_path, .link_local and .command(line, timeout=30) -> the lines it printed)."""
    link = kernel_peer.links[0]
    folder = tmp_path / "dpdk-config"
    write_config(str(folder), kernel_peer)
    env = {"KQCONFPATH": str(folder), "KQDATACAPTUREPATH": str(tmp_path), "KQSTATSPATH": str(tmp_path),
           "ASAN_OPTIONS": "detect_leaks=0"}
    program = start_program(host_netns.exec_prefix() + [find_binary("ipv6_port"), link.vdev, mac, "9002"],
                            env=env, name="ipv6_port", stdin=subprocess.PIPE)
    out = program.wait_for_output(IPV6_PORT_READY, timeout=60)
    program.link_local = out.split(IPV6_PORT_READY, 1)[1].split()[0]
    program.link = link
    program.peer = kernel_peer
    program.tmp = tmp_path
    program.command = lambda line, timeout=30: _port_command(program, line, timeout)
    return program


class PeerCapture:
    """tcpdump on the kernel's end of a link (in the kernel's namespace) with a capture filter,
    each frame written as it comes, for tshark to read afterwards; stop() leaves `settle`
    seconds for the last frames and keeps tcpdump's closing words in .summary. `snaplen` keeps
    only the first bytes of each frame, so that a burst of full frames fits tcpdump's buffer
    while it waits for a busy core (the headers' lengths still give tcp.len)."""

    def __init__(self, peer, interface, path, capture_filter, settle=1.0, snaplen=None):
        self.path = str(path)
        self.settle = settle
        size = ["-s", str(snaplen)] if snaplen else []
        self.process = subprocess.Popen(peer.netns.exec_prefix() + [
            "tcpdump", "-i", interface, "--immediate-mode", "-U"] + size + ["-w", self.path, capture_filter],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.process.stderr.readline().decode()  # tcpdump says so once it captures
        assert "listening" in line, line

    def stop(self):
        time.sleep(self.settle)
        self.process.terminate()
        self.process.wait(timeout=10)
        self.summary = self.process.stderr.read().decode()

    def fields(self, display, *names, preferences=()):
        """The named fields of the frames that match the display filter; preferences are tshark's
        "-o" settings ("tcp.relative_sequence_numbers:FALSE")."""
        args = ["/usr/bin/tshark", "-r", self.path, "-Y", display, "-T", "fields"]
        for preference in preferences:
            args += ["-o", preference]
        for name in names:
            args += ["-e", name]
        out = subprocess.run(args, capture_output=True, check=True).stdout.decode()
        return [line.split("\t") for line in out.splitlines() if line]


class PeerBridge:
    """A Linux bridge in the kernel's namespace over the kernel's end of a link, which moves the
    link's IPv4 address onto the bridge: multicast snooping on, its own IGMP querier when
    `querier` (queries from that address, `igmp_version` 2 or 3, MLD `mld_version` 1 or 2 when
    given, every `query_interval` s with `response_interval` s to answer). `mdb()` lists the
    groups that the link's port joined."""

    def __init__(self, peer, link, igmp_version=3, querier=True, query_interval=2.0, response_interval=1.0,
                 name="fvbr0", mld_version=None):
        self.peer = peer
        self.link = link
        self.name = name
        centi = lambda seconds: str(int(round(seconds * 100)))
        peer.run(["ip", "link", "add", name, "type", "bridge", "mcast_snooping", "1",
                  "mcast_querier", "1" if querier else "0", "mcast_query_use_ifaddr", "1",
                  "mcast_igmp_version", str(igmp_version), "mcast_query_interval", centi(query_interval),
                  "mcast_query_response_interval", centi(response_interval),
                  "mcast_startup_query_interval", centi(query_interval), "mcast_startup_query_count", "1"] +
                 (["mcast_mld_version", str(mld_version)] if mld_version else []))
        address = "%s/%d" % (link.peer_ipv4, link.ipv4_prefix)
        peer.run(["ip", "addr", "del", address, "dev", link.peer])
        peer.run(["ip", "link", "set", link.peer, "master", name])
        peer.run(["ip", "addr", "add", address, "dev", name])
        peer.run(["ip", "link", "set", name, "up"])

    def set(self, *options):
        """Changes bridge options: set("mcast_querier", "0")."""
        self.peer.run(["ip", "link", "set", self.name, "type", "bridge"] + [str(o) for o in options])

    def mdb(self):
        """The groups that the link's bridge port has joined."""
        out = self.peer.run(["bridge", "mdb", "show", "dev", self.name]).stdout.decode()
        groups = set()
        for line in out.splitlines():
            words = line.split()
            if "port" in words and words[words.index("port") + 1] == self.link.peer and "grp" in words:
                groups.add(words[words.index("grp") + 1])
        return groups


def wait_until(predicate, timeout=15.0, step=0.2):
    """The predicate's first true value within the time, else its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def settled(read, quiet=1.0, timeout=60.0, moved=lambda last, now: now != last, what="value"):
    """What `read` gives once it has not moved for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    last, since = read(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = read()
        if moved(last, now):
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
    raise AssertionError("the %s did not settle: %r" % (what, read()))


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
    2001:db8:1::/64 on-link and autonomous every 3 to 4 s; .router is its link-local address.
    It warns that forwarding is off and runs all the same."""
    if shutil.which("radvd") is None:
        pytest.skip("radvd is not installed")
    link = kernel_peer.links[0]
    router = kernel_link_local(kernel_peer, link)
    config = tmp_path / "radvd.conf"
    config.write_text("""interface %s {
  AdvSendAdvert on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 4;
  prefix 2001:db8:1::/64 { AdvOnLink on; AdvAutonomous on; AdvValidLifetime 7200; AdvPreferredLifetime 3600; };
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


TCP_PORT_READY = "TCP port ready"


def start_tcp_port(host_netns, kernel_peer, start_program, tmp_path, mac, address, prefix=24):
    """Starts the tcp_port tool as an emulated host (mac, address/prefix, IPv4 or IPv6) on the
    kernel peer's first link and waits until it is ready -> Program (with .link, .peer,
    .tmp = tmp_path and .command(line, timeout=30) -> the lines it printed)."""
    link = kernel_peer.links[0]
    folder = tmp_path / "dpdk-config"
    write_config(str(folder), kernel_peer)
    env = {"KQCONFPATH": str(folder), "KQDATACAPTUREPATH": str(tmp_path), "KQSTATSPATH": str(tmp_path),
           "ASAN_OPTIONS": "detect_leaks=0"}
    program = start_program(host_netns.exec_prefix() + [find_binary("tcp_port"), link.vdev, mac, address,
                                                        str(prefix), "9002"],
                            env=env, name="tcp_port", stdin=subprocess.PIPE)
    program.wait_for_output(TCP_PORT_READY, timeout=60)
    program.link = link
    program.peer = kernel_peer
    program.tmp = tmp_path
    program.command = lambda line, timeout=30: _port_command(program, line, timeout)
    return program
