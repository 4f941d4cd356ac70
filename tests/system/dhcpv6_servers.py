"""The peers of the tests of the port's DHCPv6 client, in the kernel peer's namespace on the
kernel's end of the first link: the kernel's address 2001:db8:9::1/64, radvd advertising
2001:db8:9::/64 on-link with the managed flag (no autonomous addresses), dnsmasq serving
2001:db8:9::100 to ::1ff, each with its own configuration, lease and pid files in the
test's folder, and the DHCPv6 messages of a capture parsed from their UDP payloads."""

import os
import shutil
import struct
import subprocess
import time

import pytest

from dhcp_servers import DnsmasqServer
from kernel_peer import kernel_link_local

KERNEL_IP = "2001:db8:9::1"
PREFIX = "2001:db8:9::"
RANGE = ("2001:db8:9::100", "2001:db8:9::1ff")
ALL_SERVERS = "ff02::1:2"
ALL_SERVERS_MAC = "33:33:00:01:00:02"


def serve_prefix(peer, link):
    """The kernel's end of the link gets 2001:db8:9::1/64 (no DAD of its own)."""
    peer.run(["ip", "-6", "addr", "add", KERNEL_IP + "/64", "dev", link.peer, "nodad"])


class Radvd:
    """radvd -n with a pid file of its own, advertising every 3 to 4 s."""

    def __init__(self, peer, link, folder):
        if shutil.which("radvd") is None:
            pytest.skip("radvd is not installed")
        self.router = kernel_link_local(peer, link)
        config = os.path.join(str(folder), "radvd.conf")
        with open(config, "w") as f:
            f.write("""interface %s {
  AdvSendAdvert on;
  AdvManagedFlag on;
  MinRtrAdvInterval 3;
  MaxRtrAdvInterval 4;
  prefix %s/64 { AdvOnLink on; AdvAutonomous off; };
};
""" % (link.peer, PREFIX))
        self.log = open(os.path.join(str(folder), "radvd.log"), "wb")
        self.process = subprocess.Popen(peer.netns.exec_prefix() + [
            "radvd", "-n", "-C", config, "-p", os.path.join(str(folder), "radvd.pid"), "-m", "stderr"],
            stdout=self.log, stderr=subprocess.STDOUT)
        time.sleep(0.5)  # up and listening for solicitations

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Dnsmasq6(DnsmasqServer):
    """dnsmasq as the DHCPv6 server, lease `lease`: T1 and T2 are a half and seven eighths
    of it."""

    def __init__(self, start_program, peer, link, folder, lease="2m"):
        super().__init__(start_program, peer, link, folder, "dnsmasq6")
        self.lease = lease
        self.start()

    def start(self):
        self.run(["--dhcp-range=%s,%s,64,%s" % (RANGE[0], RANGE[1], self.lease)], "DHCPv6, IP range")


def options_of(message):
    """The options behind the 4-byte header as [(code, body)], in wire order."""
    options, at = [], 4
    while at + 4 <= len(message):
        code, length = struct.unpack(">HH", message[at:at + 4])
        options.append((code, message[at + 4:at + 4 + length]))
        at += 4 + length
    return options


class Message:
    """One DHCPv6 message of a capture."""

    def __init__(self, row):
        self.time = float(row[0])
        self.src_mac, self.dst_mac, self.src, self.dst = row[1:5]
        self.sport, self.dport = int(row[5]), int(row[6])
        self.payload = bytes.fromhex(row[7].replace(":", ""))
        self.type = self.payload[0]
        self.xid = self.payload[1:4]
        self.options = options_of(self.payload)
        self.codes = [c for c, _ in self.options]

    def option(self, code):
        found = [b for c, b in self.options if c == code]
        return found[0] if found else None

    def status(self):
        """The status code of the message's own status option, else None."""
        body = self.option(13)
        return struct.unpack(">H", body[:2])[0] if body else None

    def iana_status(self):
        body = self.option(3)
        if body is None:
            return None
        for code, sub in options_of(b"\0\0\0\0" + body[12:]):
            if code == 13:
                return struct.unpack(">H", sub[:2])[0]
        return None


def messages(capture):
    rows = capture.fields("udp.port == 546 || udp.port == 547", "frame.time_epoch", "eth.src", "eth.dst", "ipv6.src",
                          "ipv6.dst", "udp.srcport", "udp.dstport", "udp.payload")
    return [Message(r) for r in rows if len(r) == 8 and r[7]]
