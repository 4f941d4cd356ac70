"""flowvane on DPDK devices without NICs: null devices, and af_packet ports on veth
pairs whose other end is the Linux kernel in a namespace of the test's own."""

import glob
import os
import struct
import time

import pytest

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
from flowvane_fixtures import config_dir, netns, run_flowvane  # noqa: F401


def write_null_config(folder, names):
    ports = "\n".join('<port name="%s" rxcores="0" txcores="0"/>' % n for n in names)
    vdevs = " ".join("--vdev=%s" % n for n in names if n.startswith("net_null"))
    (folder / "flowvane_cfg.xml").write_text(
        "<globalconfig><loggingconfiguration><loglevel>INFO</loglevel></loggingconfiguration>"
        "<debugconfiguration><lowlevelcapture>no</lowlevelcapture></debugconfiguration>"
        '<cpuconfiguration mastercore="0"><node id="0" stackcores="0">%s</node></cpuconfiguration>'
        "<dpdkconfiguration><ealargs>--no-huge -m 512 --no-pci --no-shconf %s</ealargs>"
        "<stackpoolsize>4096</stackpoolsize></dpdkconfiguration></globalconfig>\n" % (ports, vdevs))
    (folder / "port_cfg.xml").write_text(
        "<portconfig>%s</portconfig>\n"
        % "".join("<interface><name>%s</name><type>non-trunk</type></interface>" % n for n in names))


ASAN = {"ASAN_OPTIONS": "detect_leaks=0"}


def test_null_devices_come_up_on_one_environment(run_flowvane, config_dir):
    write_null_config(config_dir, ["net_null0", "net_null1"])
    program = run_flowvane("--stdout", env=ASAN)
    out = program.wait_for_output("Network Interface: net_null1", timeout=30)
    assert out.count("EAL: Detected CPU lcores") == 1
    for name in ("net_null0", "net_null1"):
        assert "          Network Interface: %s\n          Driver: net_null\n" % name in out
    assert " * Tx VLAN insertion: 0" in out
    assert "Succesfully changed MTU to 8178" in out
    assert program.stop() == 0


def test_unknown_device_ends_with_status_one(run_flowvane, config_dir):
    write_null_config(config_dir, ["net_null0", "net_nothing3"])
    program = run_flowvane("--stdout", env=ASAN, wait=False)
    program.process.wait(timeout=60)
    assert program.process.returncode == 1
    assert ("DPDK: GetDPDKPortIndex: no interface found with name: net_nothing3 "
            "(interface_name=net_nothing3) error_code=") in program.output()


def pcap_records(path):
    with open(path, "rb") as f:
        data = f.read()
    assert struct.unpack("<IHHiIII", data[:24]) == (0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    records, at = [], 24
    while at + 16 <= len(data):
        _, _, captured, length = struct.unpack("<IIII", data[at:at + 16])
        records.append(data[at + 16:at + 16 + captured])
        at += 16 + captured
    return records


def test_af_packet_port_receives_what_the_kernel_sends(run_dpdk_flowvane):
    program = run_dpdk_flowvane("--stdout", capture=True)
    peer = program.peer
    link = peer.links[0]
    program.wait_for_output("Network Interface: %s" % link.vdev, timeout=30)
    # The kernel asks for a neighbour on the link: ARP requests reach the DPDK port.
    peer.run(["ping", "-c", "3", "-i", "0.2", "-W", "1", "198.18.0.2"], check=False)
    time.sleep(0.5)
    assert program.stop() == 0
    files = glob.glob(os.path.join(str(program.capture_dir), "DEBUG_*_nontrunk-*.pcap"))
    assert len(files) == 1, files
    assert "Creating debug capture: %s" % files[0] in program.output()
    arp = [r for r in pcap_records(files[0]) if r[12:14] == b"\x08\x06" and r[38:42] == bytes([198, 18, 0, 2])]
    assert len(arp) >= 2
