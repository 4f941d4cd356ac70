"""The quick start's CPU plan (scripts/virtual-config.sh): a core for each thread where the
machine has the cores, otherwise the bundled plan with every thread on core 0."""

import os
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import REPO
from flowvane_fixtures import config_dir, netns, run_flowvane  # noqa: F401

SCRIPT = os.path.join(REPO, "scripts", "virtual-config.sh")


def write_config(folder, cpus):
    result = subprocess.run(["bash", SCRIPT, str(folder), cpus], capture_output=True, text=True, check=True)
    plan = ET.parse(os.path.join(str(folder), "flowvane_cfg.xml")).getroot().find("cpuconfiguration")
    ports = {p.get("name"): (p.get("rxcores"), p.get("txcores")) for p in plan.find("node")}
    return result.stdout, plan.get("mastercore"), plan.find("node").get("stackcores"), ports


def allowed_cpus(status_path):
    with open(status_path) as f:
        return [l for l in f if l.startswith("Cpus_allowed_list:")][0].split()[1]


@pytest.mark.parametrize("cpus, said, master, stack, ports", [
    ("0-7", "a core for each thread: master 1, stack 6,7, virtual0 receive 2 transmit 3, virtual1 receive 4 "
     "transmit 5", "1", "6,7", {"virtual0": ("2", "3"), "virtual1": ("4", "5")}),
    ("0,2-4,6-8", "a core for each thread: master 2, stack 8", "2", "8",
     {"virtual0": ("3", "4"), "virtual1": ("6", "7")}),
    ("0-5", "the bundled one, every thread on core 0", "0", "0", {"virtual0": ("0", "0"), "virtual1": ("0", "0")}),
    ("0", "the bundled one, every thread on core 0", "0", "0", {"virtual0": ("0", "0"), "virtual1": ("0", "0")}),
])
def test_plan_follows_the_cores_and_is_announced(tmp_path, cpus, said, master, stack, ports):
    out, got_master, got_stack, got_ports = write_config(tmp_path, cpus)
    assert out.startswith("CPU plan: ") and said in out, out
    assert (got_master, got_stack, got_ports) == (master, stack, ports)
    for name in ("port_cfg.xml", "preferences.xml"):
        with open(os.path.join(REPO, "config", "virtual", name)) as bundled, open(tmp_path / name) as written:
            assert bundled.read() == written.read()


def test_a_core_for_each_thread_pins_the_threads(run_flowvane, config_dir):  # noqa: F811
    cpus = allowed_cpus("/proc/self/status")
    out, master, _, ports = write_config(config_dir, cpus)
    if "a core for each thread" not in out:
        pytest.skip("this machine has too few cores for a core of each thread: " + cpus)
    program = run_flowvane("--stdout")
    threads = {}
    for task in os.listdir("/proc/%d/task" % program.pid):
        with open("/proc/%d/task/%s/comm" % (program.pid, task)) as f:
            threads[f.read().strip()] = allowed_cpus("/proc/%d/task/%s/status" % (program.pid, task))
    assert allowed_cpus("/proc/%d/status" % program.pid) == master
    assert {name: threads[name] for name in ("N1-Rx[0]", "N1-Tx[0]", "N2-Rx[0]", "N2-Tx[0]")} == {
        "N1-Rx[0]": ports["virtual0"][0], "N1-Tx[0]": ports["virtual0"][1],
        "N2-Rx[0]": ports["virtual1"][0], "N2-Tx[0]": ports["virtual1"][1]}
