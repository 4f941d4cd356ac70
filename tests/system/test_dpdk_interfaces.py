"""flowvane on DPDK devices without NICs: null devices, and af_packet ports on veth
pairs whose other end is the Linux kernel in a namespace of the test's own."""

import glob
import os
import re
import struct
import time

import pytest

from conftest import REPO, find_binary
from kernel_peer import RPC_PORT, host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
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


def readme_no_hugepage_example():
    """The README's shell example of flowvane on a veth pair without hugepages, as lines."""
    with open(os.path.join(REPO, "README.md")) as f:
        blocks, block = [], []
        for line in f.read().splitlines() + [""]:
            if line.startswith("    "):
                block.append(line[4:])
            elif block:
                blocks.append(block)
                block = []
    found = [b for b in blocks if any("FLOWVANE_EAL_ARGS=" in line for line in b)]
    assert len(found) == 1, found
    return found[0]


def start_readme_example(host_netns, start_program, tmp_path, drop=()):
    """Runs the README's example in the namespace from the top of the tree, with this build's
    flowvane, leaving out the settings named in `drop`."""
    lines = readme_no_hugepage_example()
    script = "\n".join(lines).replace("build/release/flowvane/flowvane", "exec " + find_binary("flowvane"))
    for name in drop:
        script = re.sub(r"\b%s=\S+ ?" % name, "", script)
    path = tmp_path / "readme-example.sh"
    path.write_text(script + "\n")
    return start_program(host_netns.exec_prefix() + ["bash", "-e", str(path)], cwd=REPO, env=ASAN, name="flowvane")


def test_readme_no_hugepage_example_starts_as_written(host_netns, start_program, tmp_path):
    program = start_readme_example(host_netns, start_program, tmp_path)
    host_netns.wait_for_port(RPC_PORT, program.process, timeout=60)
    out = program.wait_for_output("Network Interface: net_af_packet0", timeout=30)
    # Every pool says what it needs before it is made.
    assert re.search(r"DPDK: pool StackPool-\S+ needs 16384 buffers x \d+ bytes = 1\d\d\.\d MiB", out), out
    assert re.search(r"DPDK: pool 0\.tx\[0\] needs 1152 buffers x \d+ bytes = ", out), out
    assert re.search(r"DPDK: pool 0\.rx\[0\] needs 2048 buffers x \d+ bytes = ", out), out
    assert program.stop() == 0


def test_a_stack_pool_too_large_for_eal_names_what_lowers_it(host_netns, start_program, tmp_path):
    program = start_readme_example(host_netns, start_program, tmp_path, drop=["FLOWVANE_DPDK_STACK_POOL"])
    program.process.wait(timeout=60)
    assert program.process.returncode != 0
    out = program.output()
    assert "PacketBufferFactory_DPDK: Failed to create pool. Error: 12 (Cannot allocate memory)" in out
    hint = re.search(r"ERROR DPDK: pool StackPool-\S+ needs 1000000 buffers x \d+ bytes = (\d+\.\d) GiB; "
                     r"EAL was given 512\.0 MiB \(--no-huge -m 512\), \d+\.\d MiB of it free\. "
                     r"Lower FLOWVANE_DPDK_STACK_POOL or <stackpoolsize> in flowvane_cfg\.xml, "
                     r"or give EAL more memory", out)
    assert hint, out
    assert 7.5 < float(hint.group(1)) < 9, hint.group(0)
    assert not program.running()
