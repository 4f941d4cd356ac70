"""The Linux kernel as a peer behind a lossy link: like kernel_peer.KernelPeer with one link,
but the link's two ends are not one veth pair. The host end's pair ends in a middle namespace
(`.relay_ends[0]`), a second pair runs from there (`.relay_ends[1]`) to the kernel's end, and
lossy_relay.py passes frames between the two middle ends with a fixed delay and seeded loss.

Fixture:
  relayed_peer_factory -> make(host_ns, delay_ms, loss_percent, seed) -> RelayedKernelPeer
                          (with .middle, its namespace, and .relay_summary once closed)"""

import os
import subprocess
import types

import pytest

from kernel_peer import KernelPeer, peers_made_by, quiet_offloads
from netns import NetNamespace, ip

RELAY = os.path.join(os.path.dirname(__file__), "lossy_relay.py")


class RelayedKernelPeer(KernelPeer):

    def __init__(self, host_ns, delay_ms, loss_percent, seed):
        self.relay = None
        self.relay_summary = ""
        self.middle = NetNamespace("fvm")
        super().__init__(host_ns, 1)
        try:
            link = self.links[0]
            self.relay = subprocess.Popen(self.middle.exec_prefix() + [
                "/usr/bin/python3", RELAY, link.relay_ends[0], link.relay_ends[1], str(delay_ms), str(loss_percent),
                str(seed)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            line = self.relay.stdout.readline().decode()
            assert line.startswith("relay ready"), line
        except Exception:
            self.close()
            raise

    def connect(self, link):
        link.relay_ends = (link.host + "a", link.host + "b")
        near, far = link.relay_ends
        # Each end is made in its own namespace, never in the root one (see KernelPeer.connect).
        ip("link", "add", link.host, "netns", self.host_ns.name, "type", "veth",
           "peer", "name", near, "netns", self.middle.name)
        ip("link", "add", far, "netns", self.middle.name, "type", "veth",
           "peer", "name", link.peer, "netns", self.netns.name)
        middle = lambda args, check=True: subprocess.run(self.middle.exec_prefix() + args, check=check,
                                                         capture_output=True)
        for end in link.relay_ends:
            middle(["sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=1" % end])
            middle(["ip", "link", "set", end, "up"])
            quiet_offloads(end, middle)

    def middle_view(self):
        """What PeerCapture needs to capture in the middle namespace."""
        return types.SimpleNamespace(netns=self.middle)

    def close(self):
        if self.relay is not None:
            self.relay.terminate()
            try:
                self.relay_summary = self.relay.communicate(timeout=10)[0].decode()
            except subprocess.TimeoutExpired:
                self.relay.kill()
                self.relay.wait()
            self.relay = None
        super().close()
        self.middle.close()


@pytest.fixture
def relayed_peer_factory():
    """make(host_ns, delay_ms, loss_percent, seed) -> RelayedKernelPeer"""
    yield from peers_made_by(RelayedKernelPeer)
