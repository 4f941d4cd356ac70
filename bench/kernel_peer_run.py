"""What the benches against the Linux kernel share: flowvane on a DPDK net_af_packet port in a
namespace of its own, the kernel on the other end of the veth pair in a second one, tcpdump on
the kernel's end, and a teardown that leaves nothing behind whatever failed on the way."""

import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import Str  # noqa: E402
from kernel_peer import RPC_PORT, SERIES_TOOL, KernelPeer, write_config  # noqa: E402
from netns import NetNamespace  # noqa: E402


def launch_flowvane(binary, host, config, options=()):
    """flowvane (with the command-line `options`) in the host's namespace on the configuration
    folder, once it serves RPC; its output goes to flowvane.log there (its log lines too, with
    the option --stdout)."""
    env = dict(os.environ, KQCONFPATH=config, KQDATACAPTUREPATH=config, KQSTATSPATH=config,
               FLOWVANE_SERIES_TOOL=SERIES_TOOL, ASAN_OPTIONS="detect_leaks=0")
    with open(os.path.join(config, "flowvane.log"), "w") as log:
        server = subprocess.Popen(host.exec_prefix() + [binary] + list(options), stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        host.wait_for_port(RPC_PORT, server, timeout=60)
    except Exception:
        server.kill()
        server.wait()
        raise
    return server


def ipv4_host(client, vdev, name, mac, address):
    """An emulated host on the interface with the MAC and address/24 -> (port id, IPv4 layer id)."""
    port = client.call("Port.Create", [Str(vdev), Str(name)]).value
    client.call("Port.SetMAC", [Str(port), Str(mac)])
    ipv4 = client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
    client.call("IPv4.SetIP", [Str(ipv4), Str(address)])
    client.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
    return port, ipv4


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def captured(path, *fields, display):
    """The named fields of the captured frames that match the tshark display filter."""
    args = ["tshark", "-r", path, "-Y", display, "-T", "fields"]
    for field in fields:
        args += ["-e", field]
    out = subprocess.run(args, capture_output=True, check=True).stdout.decode()
    return [line.split("\t") for line in out.splitlines() if line]


class KernelPeerRun:
    """One bench run: `host` is flowvane's namespace (named after `namespace`), `folder` its
    configuration folder, `peer` the kernel once open_peer() made it. Leaving the with block
    stops the capture and flowvane and removes the namespaces and the folder."""

    def __init__(self, namespace):
        self.host = NetNamespace(namespace)
        self.folder = tempfile.mkdtemp()
        self.peer = None
        self.server = None
        self.capture = None

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        self.close()

    def open_peer(self):
        self.peer = KernelPeer(self.host)
        return self.peer

    def start_flowvane(self, binary, timeout, configure=None, options=()):
        """flowvane (with the command-line options) on a configuration for the peer's links,
        which `configure(folder)` may edit first; returns an RPC client with the timeout."""
        write_config(self.folder, self.peer)
        if configure:
            configure(self.folder)
        self.server = launch_flowvane(binary, self.host, self.folder, options)
        return self.host.client(RPC_PORT, timeout=timeout)

    def start_capture(self, name, capture_filter):
        """tcpdump on the first link's kernel end into the folder, with a buffer that keeps a
        burst; returns the file's path once tcpdump captures."""
        path = os.path.join(self.folder, name)
        self.capture = subprocess.Popen(self.peer.netns.exec_prefix() + [
            "tcpdump", "-i", self.peer.links[0].peer, "--immediate-mode", "-B", "65536", "-w", path,
            capture_filter], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.capture.stderr.readline()  # "listening on ..."
        return path

    def stop_capture(self):
        self.capture.terminate()
        self.capture.wait(timeout=30)

    def close(self):
        if self.capture and self.capture.poll() is None:
            self.capture.kill()
        try:
            if self.server:
                self.server.terminate()
                self.server.wait(timeout=60)
        finally:
            # A server that did not stop is still reported (the wait's failure goes on), and
            # nothing of the run is left behind.
            if self.server and self.server.poll() is None:
                self.server.kill()
                self.server.wait()
            if self.peer:
                self.peer.close()
            self.host.close()
            shutil.rmtree(self.folder, ignore_errors=True)
