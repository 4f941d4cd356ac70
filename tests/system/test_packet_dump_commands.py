"""The PacketDump command family over RPC: defaults and refusals on the software pair,
dumps that go with the connection that made them, download parts checked and sized by
what the dump holds; then with the Linux kernel as the peer of an af_packet port, a dump
filtered to ICMP while the kernel pings the port, downloaded part by part into a pcap
file that tshark reads."""

import signal
import struct
import subprocess
import time

import pytest

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401 (fixtures)
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import I32, I64, RpcError, Str

PREFIX = "Calverin::PacketDumpController_"
LENGTH_ERROR = "Invalid snapshot length. (Minimum is 1. Maximum is 1000000."
PCAP_HEADER = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
PORT_MAC = "02:00:00:00:18:01"
PORT_IP = "198.18.0.2"


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def create(client, interface="virtual0"):
    return client.call("PacketDump.Create", [Str(interface)]).value


def download(client, dump, count, ignored=0):
    """One "PacketDump.DownloadPart" -> bytes."""
    part = client.call("PacketDump.DownloadPart", [Str(dump), I64(ignored), I32(count)])
    return part.values[0] if part.values else b""


def download_all(client, dump, count=2147483647):
    stream = b""
    while True:
        part = download(client, dump, count)
        if not part:
            return stream
        stream += part


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def gone(client, dump):
    try:
        client.call("PacketDump.GetFilter", [Str(dump)])
    except RpcError as e:
        return (e.type_name, e.message) == ("TechnicalError", "Remote object not found: " + dump)
    return False


def arp_sender(client, interface="virtual1"):
    """A port with an IPv4 address whose gratuitous ARP requests pass the interface."""
    port = client.call("Port.Create", [Str(interface), Str("announcer")]).value
    ipv4 = client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
    client.call("IPv4.SetIP", [Str(ipv4), Str("198.18.5.2")])
    return ipv4


def test_defaults_and_refusals(flowvane):
    c = flowvane.client
    dump = create(c)
    assert dump.startswith(PREFIX)
    assert c.call("PacketDump.GetSnapshotLength", [Str(dump)]) == I32(128000)
    assert c.call("PacketDump.GetFilter", [Str(dump)]) == Str("")

    for good in (1, 1000000):
        c.call("PacketDump.SetSnapshotLength", [Str(dump), I32(good)])
        assert c.call("PacketDump.GetSnapshotLength", [Str(dump)]) == I32(good)
    for bad in (0, -1, 1000001):
        e = error_of(c, "PacketDump.SetSnapshotLength", [Str(dump), I32(bad)])
        assert (e.type_name, e.message) == ("ConfigError", LENGTH_ERROR)
    assert c.call("PacketDump.GetSnapshotLength", [Str(dump)]) == I32(1000000)

    c.call("PacketDump.SetFilter", [Str(dump), Str("udp dst port 7")])
    e = error_of(c, "PacketDump.SetFilter", [Str(dump), Str("udp dst port")])
    assert (e.type_name, e.message) == ("BadFilter", "udp dst port")
    assert e.type_names[-2] == "ConfigError"
    assert c.call("PacketDump.GetFilter", [Str(dump)]) == Str("udp dst port 7")

    e = error_of(c, "PacketDump.DownloadPart", [Str(dump), I64(0), I32(100)])
    assert (e.type_name, e.message) == ("TechnicalError", "PacketDump is not active")

    c.call("PacketDump.Stop", [Str(dump)])  # stopped already: nothing happens
    c.call("PacketDump.Start", [Str(dump)])
    c.call("PacketDump.Start", [Str(dump)])
    for name, value in (("PacketDump.SetSnapshotLength", I32(100)), ("PacketDump.SetFilter", Str("icmp"))):
        e = error_of(c, name, [Str(dump), value])
        assert e.type_name == "ConfigAttemptedDuringRun"
    assert c.call("PacketDump.GetFilter", [Str(dump)]) == Str("udp dst port 7")
    assert download(c, dump, 0) == b""
    c.call("PacketDump.Stop", [Str(dump)])
    c.call("PacketDump.SetFilter", [Str(dump), Str("")])
    e = error_of(c, "PacketDump.DownloadPart", [Str(dump), I64(0), I32(100)])
    assert e.message == "PacketDump is not active"


def test_unknown_names_and_objects_of_another_class(flowvane):
    c = flowvane.client
    e = error_of(c, "PacketDump.Create", [Str("nosuch")])
    assert (e.type_name, e.message) == ("TechnicalError", "InterfaceNotFound")
    assert "ERROR FlowvaneInterface not found nosuch" in flowvane.output()

    first, second = create(c), create(c)
    # A failed create uses up no identifier; two dumps are two objects.
    assert int(second[len(PREFIX):]) == int(first[len(PREFIX):]) + 1
    port = c.call("Port.Create", [Str("virtual0"), Str("east")]).value
    for name, args in (("PacketDump.Start", [Str(port)]), ("Port.GetMDL", [Str(first)])):
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", "std::bad_cast")

    c.call("PacketDump.Destroy", [Str(first)])
    for name, args in (("PacketDump.Destroy", [Str(first)]), ("PacketDump.Start", [Str(first)])):
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: " + first)
    assert c.call("PacketDump.GetFilter", [Str(second)]) == Str("")


def records(stream):
    """(captured, original, frame bytes) of every record behind the global header."""
    out, at = [], 24
    while at < len(stream):
        _, _, captured, original = struct.unpack_from("<IIII", stream, at)
        out.append((captured, original, stream[at + 16:at + 16 + captured]))
        at += 16 + captured
    assert at == len(stream), "a record cut short"
    return out


def collect(client, dump, frames, stream=b"", timeout=10.0):
    """Downloads, behind what `stream` already holds, until `frames` records arrived
    -> the whole stream."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        stream += download_all(client, dump)
        if len(stream) > 24 and len(records(stream)) >= frames:
            break
        time.sleep(0.05)
    return stream


def test_download_parts_are_checked_and_hold_the_stream_in_order(flowvane):
    c = flowvane.client
    ipv4 = arp_sender(c)
    sent = create(c, "virtual1")  # sees what virtual1 sends
    received = create(c, "virtual0")  # sees what virtual0 receives from it
    for dump in (sent, received):
        c.call("PacketDump.SetFilter", [Str(dump), Str("arp")])
        c.call("PacketDump.Start", [Str(dump)])
    assert download(c, sent, 1000) == b""  # nothing recorded: not even the header
    for _ in range(3):
        c.call("IPv4.SendGratuitousARPRequest", [Str(ipv4)])

    # Negative counts are refused and take nothing; the 64-bit argument changes nothing.
    for bad in (-1, -2147483648):
        e = error_of(c, "PacketDump.DownloadPart", [Str(sent), I64(0), I32(bad)])
        assert e.type_name == "ConfigError"
    head = b""
    deadline = time.monotonic() + 10
    while not head and time.monotonic() < deadline:
        head = download(c, sent, 8, 0)
    for ignored in (-5, 1 << 40):
        head += download(c, sent, 8, ignored)
    assert head == PCAP_HEADER[:24]
    # The largest count yields what the dump holds, not a reply of 2 GiB.
    stream = collect(c, sent, 3, head)
    frames = records(stream)
    assert len(frames) == 3
    for captured, original, frame in frames:
        assert captured == original >= 42
        assert frame[12:14] == b"\x08\x06"  # ARP
    assert [f[2] for f in records(collect(c, received, 3))] == [f[2] for f in frames]

    # A new start begins a new stream with its own header.
    c.call("PacketDump.Stop", [Str(sent)])
    c.call("PacketDump.Start", [Str(sent)])
    c.call("IPv4.SendGratuitousARPRequest", [Str(ipv4)])
    again = collect(c, sent, 1)
    assert again[:24] == PCAP_HEADER and len(records(again)) == 1


def test_a_dump_goes_with_the_connection_that_made_it(flowvane, netns):
    c = flowvane.client
    other = netns.client(9002)
    mine = [create(other), create(other, "virtual1")]
    destroyed_first = create(other)
    kept = create(c)
    other.call("PacketDump.Start", [Str(mine[0])])
    other.call("PacketDump.Destroy", [Str(destroyed_first)])
    other.close()
    for dump in mine + [destroyed_first]:
        assert wait_for(lambda: gone(c, dump)), dump
    assert c.call("PacketDump.GetSnapshotLength", [Str(kept)]) == I32(128000)
    c.call("PacketDump.Destroy", [Str(kept)])


def test_shutdown_destroys_running_dumps_that_clients_left_behind(flowvane):
    c = flowvane.client
    ipv4 = arp_sender(c)
    for interface in ("virtual0", "virtual1"):
        dump = create(c, interface)
        c.call("PacketDump.Start", [Str(dump)])
    c.call("IPv4.SendGratuitousARPRequest", [Str(ipv4)])
    assert flowvane.stop(signal.SIGTERM) == 0
    assert "ERROR" not in flowvane.output()


def test_kernel_pings_recorded_as_an_icmp_only_pcap_file(run_dpdk_flowvane, host_netns, tmp_path):
    program = run_dpdk_flowvane("--stdout")
    peer, link = program.peer, program.peer.links[0]
    creator = host_netns.client(9002, timeout=30)
    port = creator.call("Port.Create", [Str(link.vdev), Str("pinged")]).value
    creator.call("Port.SetMAC", [Str(port), Str(PORT_MAC)])
    ipv4 = creator.call("IPv4.AddIPv4Protocol", [Str(port)]).value
    creator.call("IPv4.SetIP", [Str(ipv4), Str(PORT_IP)])
    creator.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
    # The kernel sends its echo requests at once, without asking by ARP first.
    peer.run(["ip", "neigh", "replace", PORT_IP, "lladdr", PORT_MAC, "dev", link.peer])

    dump = create(creator, link.vdev)
    creator.call("PacketDump.SetFilter", [Str(dump), Str("icmp")])
    creator.call("PacketDump.Start", [Str(dump)])
    ping = peer.run(["ping", "-n", "-c", "4", "-i", "0.2", "-W", "2", PORT_IP], check=False, timeout=30)
    assert ping.returncode == 0, ping.stdout.decode(errors="replace")
    # Some ARP now and then, which the filter must keep out.
    peer.run(["ip", "neigh", "flush", "dev", link.peer])
    peer.run(["ping", "-n", "-c", "1", "-W", "2", PORT_IP], check=False, timeout=30)
    time.sleep(0.5)

    stream = b""
    while True:
        part = download(creator, dump, 4096)
        assert len(part) <= 4096
        if not part:
            break
        stream += part
    assert stream[:24] == PCAP_HEADER
    path = tmp_path / "dump.pcap"
    path.write_bytes(stream)
    dissected = subprocess.run(["tshark", "-r", str(path), "-T", "fields", "-e", "frame.protocols",
                                "-e", "icmp.type", "-e", "ip.src"], capture_output=True, check=True)
    rows = [line.split("\t") for line in dissected.stdout.decode().splitlines() if line]
    assert rows, dissected.stderr.decode(errors="replace")
    assert all(r[0].startswith("eth:ethertype:ip:icmp") for r in rows), rows
    requests = [r for r in rows if r[1] == "8" and r[2] == link.peer_ipv4]
    assert len(requests) >= 5, rows
    # The port's replies pass the interface too: a dump sees both directions.
    replies = [r for r in rows if r[1] == "0" and r[2] == PORT_IP]
    assert len(replies) == len(requests), rows

    # The creator's connection closing destroys the dump; others see it gone.
    watcher = host_netns.client(9002, timeout=30)
    creator.close()
    assert wait_for(lambda: gone(watcher, dump))
    e = error_of(watcher, "PacketDump.DownloadPart", [Str(dump), I64(0), I32(100)])
    assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: " + dump)
