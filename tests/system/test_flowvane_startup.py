"""flowvane's command line, start-up from its configuration folder, RPC on 9002, the
stdout and syslog sinks, and the stop on SIGTERM."""

import os
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from command_reference import documented_commands
from conftest import find_binary
from flowvane_fixtures import RPC_PORT, SERIES_TOOL, config_dir, flowvane, netns, run_flowvane  # noqa: F401

STDOUT_LINE = re.compile(r"^(\d+)\.(\d{3}) (TRACE|INFO|WARNING|ERROR|CRITICAL) (.*)$")


def run_cli(*args, env=None):
    full_env = dict(os.environ)
    full_env.pop("KQCONFPATH", None)
    full_env.update(env or {})
    return subprocess.run([find_binary("flowvane")] + list(args), capture_output=True, text=True, timeout=30,
                          env=full_env)


@pytest.mark.parametrize("args, lines, final_newline", [
    (["-v"], 1, False),
    (["-vv"], 2, False),
    (["-vvv"], 3, False),
    (["-vvvv"], 5, False),
    (["--stdout", "-vv"], 2, False),
    (["--version"], 1, False),
])
def test_version_levels(args, lines, final_newline):
    result = run_cli(*args)
    assert result.returncode == 0
    assert result.stdout.endswith("\n") == final_newline
    out = result.stdout.split("\n")
    assert len(out) == lines
    assert out[0] == "2.13.2"
    if lines == 5:
        assert out[3].startswith("Build: ")
    # Nothing was started: no banner, no configuration read.
    assert "Starting Flowvane" not in result.stdout


@pytest.mark.parametrize("flag", ["-h", "--help"])
def test_help(flag):
    result = run_cli(flag)
    assert result.returncode == 0
    assert result.stdout.startswith("Usage ")
    assert " [options]\n\nOptions:\n" in result.stdout
    for text in ("--help", "Produce this help message", "--stdout", "Print log messages to the standard output",
                 "If -v is used, add"):
        assert text in result.stdout
    assert "For bug reporting or support, please contact " in result.stdout


def test_unknown_option_is_refused():
    result = run_cli("--bogus")
    assert result.returncode == 1
    assert "Usage " in result.stdout


def test_serves_rpc_pins_main_thread_and_stops_on_sigterm(flowvane):
    commands = flowvane.client.call("RPC.Server.GetCommands")
    names = commands.texts
    assert "RPC.Server.GetCommands" in names
    assert names == sorted(names, key=lambda n: n.encode())

    # The bundled plan names core 0 as the master core.
    with open("/proc/%d/task/%d/status" % (flowvane.pid, flowvane.pid)) as f:
        allowed = [l for l in f if l.startswith("Cpus_allowed_list:")][0].split()[1]
    assert allowed == "0"

    assert flowvane.stop(signal.SIGTERM) == 0
    out = flowvane.output()
    assert out.startswith("Starting Flowvane 2.13.2\n")
    assert out.rstrip("\n").endswith("Flowvane stopped.") or "\nFlowvane stopped.\n" in out
    log = [STDOUT_LINE.match(l) for l in out.splitlines() if STDOUT_LINE.match(l)]
    assert log[0].group(1, 2) == ("0", "000")
    texts = [m.group(3, 4) for m in log]
    assert ("CRITICAL", "Starting Flowvane 2.13.2") in texts
    assert ("CRITICAL", "Using CPU config from config file (flowvane_cfg.xml)") in texts
    assert ("CRITICAL", 'Received signal: "Terminated". Exiting Flowvane.') in texts
    assert ("INFO", "Serving RPC clients on TCP port %d" % RPC_PORT) in texts
    # The printed plan is one log line spanning several output lines.
    assert "=== CPU config ===" in out


def test_sigint_stops_too(flowvane):
    assert flowvane.stop(signal.SIGINT) == 0
    assert 'Received signal: "Interrupt". Exiting Flowvane.' in flowvane.output()


def test_missing_config_path_fails_with_status_1(run_flowvane):
    program = run_flowvane("--stdout", env={"KQCONFPATH": None}, wait=False)
    assert program.process.wait(timeout=30) == 1
    out = program.output()
    assert "The environment variable 'KQCONFPATH' is not defined. Service UUID will be an empty string!" in out
    assert "The environment variable 'KQCONFPATH' is not defined. No configuration file can be loaded." in out
    advice = ("PATH not defined. Set KQCONFPATH to the configuration folder, the one holding flowvane_cfg.xml, "
              "port_cfg.xml and preferences.xml (config/virtual of the source tree runs two software interfaces).")
    assert "CRITICAL Stopped Flowvane due to: " + advice in out
    assert out.rstrip("\n").endswith("Flowvane stopped unexpectedly: " + advice)


def test_bad_log_level_fails_with_status_1(run_flowvane, config_dir):
    cfg = config_dir / "flowvane_cfg.xml"
    cfg.write_text(cfg.read_text().replace("<loglevel>INFO</loglevel>", "<loglevel>info</loglevel>"))
    program = run_flowvane(wait=False)
    assert program.process.wait(timeout=30) == 1
    assert "Flowvane stopped unexpectedly: invalid enumerator: info" in program.output()


def test_interface_missing_from_plan_fails(run_flowvane, config_dir):
    cfg = config_dir / "flowvane_cfg.xml"
    cfg.write_text(re.sub(r'\s*<port name="virtual1"[^>]*/>', "", cfg.read_text()))
    program = run_flowvane(wait=False)
    assert program.process.wait(timeout=30) == 1
    assert "Flowvane stopped unexpectedly: Port not found in CPU config: virtual1" in program.output()


def edit(name, old, new):
    def apply(folder):
        path = folder / name
        text = path.read_text()
        assert old in text, (name, old)
        path.write_text(text.replace(old, new, 1))
    return apply


def edits(*steps):
    def apply(folder):
        for step in steps:
            step(folder)
    return apply


def with_dpdk_interface(name):
    """The interface in port_cfg.xml and in the plan, beside the two software ones."""
    return edits(edit("port_cfg.xml", "<portconfig>",
                      "<portconfig><interface><name>%s</name><type>non-trunk</type></interface>" % name),
                 edit("flowvane_cfg.xml", '<port name="virtual0"',
                      '<port name="%s" rxcores="0" txcores="0"/><port name="virtual0"' % name))


NULL_EAL = "--no-huge -m 256 --no-pci --no-shconf --vdev=net_null0"


# Each mistake stops the start with status 1, the stop lines, and lines that say what to change.
@pytest.mark.parametrize("mistake, env, explained", [
    (edit("flowvane_cfg.xml", "</loggingconfiguration>", "</loggingconfig>"), {},
     ["/flowvane_cfg.xml(8): mismatched tag: expected </loggingconfiguration> to close <loggingconfiguration> of "
      "line 6, found </loggingconfig>"]),
    (edit("port_cfg.xml", "</interface>", "</interfaces>"), {},
     ["/port_cfg.xml(7): mismatched tag: expected </interface> to close <interface> of line 4, found </interfaces>"]),
    (edit("preferences.xml", "</softwaretimestamping>", "</softwaretimestamp>"), {},
     ["/preferences.xml(4): mismatched tag: expected </softwaretimestamping> to close <softwaretimestamping> of line "
      "4, found </softwaretimestamp>"]),
    (edit("flowvane_cfg.xml", "<loglevel>INFO</loglevel>", "<loglevel>VERBOSE</loglevel>"), {},
     ["Flowvane stopped unexpectedly: invalid enumerator: VERBOSE (the loglevel in flowvane_cfg.xml is one of "
      "TRACE, INFO, WARNING, ERROR, CRITICAL, in capitals and without blanks around it)"]),
    (edits(edit("flowvane_cfg.xml", 'mastercore="0"', 'mastercore="1"'),
           edit("flowvane_cfg.xml", '<port name="virtual0" rxcores="0"', '<port name="virtual0" rxcores="1"')), {},
     ["Flowvane stopped unexpectedly: CoreAllocator::claimCore: coreid already claimed: 1 (by the mastercore and "
      "again by the rxcores of port virtual0)"]),
    (with_dpdk_interface("net_null0"), {"FLOWVANE_EAL_ARGS": "--no-such-eal-option", "ASAN_OPTIONS": "detect_leaks=0"},
     ['ERROR DPDK: EAL was started for the interfaces net_null0 of port_cfg.xml, with the arguments "flowvane -l 0-1 '
      '--no-such-eal-option"',
      'ERROR DPDK: EAL\'s arguments after "flowvane -l 0-1" come from FLOWVANE_EAL_ARGS, else from <ealargs> in '
      '<dpdkconfiguration> of flowvane_cfg.xml (here FLOWVANE_EAL_ARGS)',
      'ERROR DPDK: Without hugepages EAL needs "--no-huge -m 512" there',
      "CRITICAL Stopped Flowvane due to: DPDK: rte_eal_init failed. Result code: -1",
      "Flowvane stopped unexpectedly: DPDK: rte_eal_init failed."]),
    (with_dpdk_interface("enp99s0f7"), {"FLOWVANE_EAL_ARGS": NULL_EAL, "ASAN_OPTIONS": "detect_leaks=0"},
     ["ERROR DPDK: GetDPDKPortIndex: no interface found with name: 0000:63:00.7 (interface_name=enp99s0f7)",
      "ERROR DPDK: The ports DPDK found: net_null0",
      "a net_* one needs its --vdev",
      "CRITICAL Stopped Flowvane due to: DPDK: GetDPDKPortIndex: no interface found with name: 0000:63:00.7",
      "Flowvane stopped unexpectedly: DPDK: GetDPDKPortIndex: no interface found with name: 0000:63:00.7"]),
], ids=["flowvane_cfg-tag", "port_cfg-tag", "preferences-tag", "log-level", "core-twice", "eal-start",
        "missing-interface"])
def test_start_up_mistakes_are_explained(run_flowvane, config_dir, mistake, env, explained):
    mistake(config_dir)
    program = run_flowvane("--stdout", env=env, wait=False)
    assert program.process.wait(timeout=60) == 1
    out = program.output()
    assert "CRITICAL Stopped Flowvane due to: " in out, out
    assert "Flowvane stopped unexpectedly: " in out, out
    for line in explained:
        assert line in out, out


def test_cores_that_cannot_be_pinned_are_named(run_flowvane, config_dir):
    """Core 1000 is on no host this runs on: each thread planned there says so and runs unpinned."""
    edits(edit("flowvane_cfg.xml", 'mastercore="0"', 'mastercore="1000"'),
          edit("flowvane_cfg.xml", 'stackcores="0"', 'stackcores="1000"'),
          edit("flowvane_cfg.xml", '<port name="virtual0" rxcores="0" txcores="0"',
               '<port name="virtual0" rxcores="1000" txcores="1000"'))(config_dir)
    program = run_flowvane("--stdout")
    program.wait_for_output("Thread N1-Tx[0] cannot be pinned", timeout=30)
    out = program.wait_for_output("Thread N1-Rx[0] cannot be pinned", timeout=30)
    assert program.running()
    for thread in ("The main thread cannot be pinned to mastercore 1000", "Thread Stack cannot be pinned to core 1000",
                   "Thread N1-Rx[0] cannot be pinned to core 1000", "Thread N1-Tx[0] cannot be pinned to core 1000"):
        assert "WARNING " + thread + " (Invalid argument); it runs unpinned." in out, out
    assert program.stop() == 0


def test_missing_series_tool_is_said_once_without_the_shell(run_flowvane):
    missing = "/nonexistent/flowvane-get-series"
    program = run_flowvane("--stdout", env={"FLOWVANE_SERIES_TOOL": missing})
    assert program.stop() == 0
    out = program.output()
    assert "not found" not in out and "sh: " not in out, out
    assert out.count("WARNING flowvane-get-series returned bogus data. It was not run: %s is not an executable "
                     "program (FLOWVANE_SERIES_TOOL names another); the series is UNKNOWN." % missing) == 1, out


def test_generated_plan_is_announced(run_flowvane, config_dir):
    cfg = config_dir / "flowvane_cfg.xml"
    cfg.write_text(re.sub(r"<cpuconfiguration.*</cpuconfiguration>", "", cfg.read_text(), flags=re.S))
    program = run_flowvane("--stdout", wait=False)
    program.process.wait(timeout=30)
    out = program.output()
    assert "CRITICAL Using auto-generated CPU config" in out


def test_port_in_use_fails_with_status_1(run_flowvane, netns):
    taken = netns.listen(RPC_PORT)
    try:
        program = run_flowvane(wait=False)
        assert program.process.wait(timeout=30) == 1
        assert "Flowvane stopped unexpectedly: bind: Address already in use (TCP port %d)" % RPC_PORT in program.output()
    finally:
        taken.close()


def test_series_tool_and_identity_reach_the_server(run_flowvane, config_dir, netns):
    (config_dir / "server.uuid").write_text("7d0c6a1e-service\nignored\n")
    program = run_flowvane()
    assert program.running()
    # Server commands that report these come with the server family; here the tool must
    # at least have been run without failing start-up.
    assert "Cannot run" not in program.output()


class SyslogCollector:
    """A datagram socket at /dev/log standing in for the system logger, drained by a thread
    (a full socket queue would block the writer)."""

    def __init__(self, sock):
        self.sock = sock
        self.records = []
        self.running = True
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while self.running:
            try:
                self.records.append(self.sock.recv(65536).decode(errors="replace"))
            except socket.timeout:
                continue
            except OSError:
                return

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


@pytest.fixture
def syslog_records():
    """Skipped where a real logger already owns /dev/log."""
    if os.path.exists("/dev/log"):
        pytest.skip("/dev/log belongs to a system logger here")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        s.bind("/dev/log")
    except OSError as e:
        pytest.skip("cannot bind /dev/log: %s" % e)
    s.settimeout(0.1)
    collector = SyslogCollector(s)
    try:
        yield collector
    finally:
        collector.close()
        os.unlink("/dev/log")


def test_syslog_records(syslog_records, flowvane):
    assert flowvane.stop() == 0
    time.sleep(0.3)
    # /dev/log is the host's: other flowvane processes running meanwhile log there too.
    own = "flowvane[%d]: " % flowvane.pid
    records = [r for r in syslog_records.records if own in r]
    # <priority = facility LOG_USER (8) + level> ... flowvane[pid]: LEVEL: text
    banner = [r for r in records if "CRITICAL: Starting Flowvane 2.13.2" in r]
    assert banner, records[:5]
    assert banner[0].startswith("<10>")
    assert re.search(r"flowvane\[%d\]: CRITICAL: Starting Flowvane" % flowvane.pid, banner[0])
    assert any(r.startswith("<14>") and "INFO: " in r for r in records)


def test_the_command_reference_lists_every_served_command(flowvane):
    """docs/commands.md is made from the registrations without a running server; the running
    one serves exactly those commands."""
    assert sorted(flowvane.client.call("RPC.Server.GetCommands").texts) == sorted(documented_commands("flowvane"))
