"""gatherhub as a program: options, configuration file, log sinks, identity files, the
boot and stop lines, signals and start-up failures."""

import os
import re
import signal
import socket
import subprocess
import time

import pytest

from conftest import REPO, find_binary
from gatherhub_fixtures import DEVICE_PORT, RPC_PORT, daemon, identity, netns, run_gatherhub  # noqa: F401

STAMP = r"\d\d/\d\d/\d{4}  \d\d:\d\d:\d\d\t"


def run_once(*args, timeout=20):
    """Runs gatherhub to its end (only for runs that end without serving)."""
    done = subprocess.run([find_binary("gatherhub")] + list(args), capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def short_version():
    code, out, _ = run_once("--version", "--short", "-c", "/dev/null")
    assert code == 0
    return out


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--help", "--version"], ["-h", "-l", "bogus"]])
def test_help_prints_the_usage(args):
    code, out, _ = run_once(*args, "-c", "/dev/null")
    assert code == 0
    assert out.startswith("Usage %s [options]\n\nOptions:\n" % find_binary("gatherhub"))
    for part in ["--help", "--version", "--short", "--stdout", "--configfile", "/etc/opt/Flowvane/gatherhub.conf",
                 "--loglevel", "arg (=ERROR)", "produce help message", "ConfigFile to read"]:
        assert part in out
    assert out.endswith("\n\n")


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["--version"], ["--version", "--short"]])
@pytest.mark.parametrize("conf", ["absent", "malformed"])
def test_help_and_version_need_no_configuration_file(args, conf, tmp_path):
    """Neither the default file (not installed) nor a broken one stands in their way."""
    path = tmp_path / "gatherhub.conf"
    if conf == "malformed":
        path.write_text("no equals sign here\n")
    code, out, err = run_once(*args, "-c", str(path))
    assert (code, err) == (0, "")
    _, expected, _ = run_once(*args, "-c", "/dev/null")
    assert out == expected
    if "--help" in args or "-h" in args:
        assert "In combination with -v, --version, print the short, scriptable version info" in " ".join(out.split())


def test_the_sample_configuration_sets_every_option_to_its_default(run_gatherhub, netns):
    conf = os.path.join(REPO, "config", "gatherhub", "gatherhub.conf")
    settings = dict(line.split(" = ") for line in open(conf).read().splitlines() if line and not line.startswith("#"))
    assert settings == {"loglevel": "ERROR", "device-idle-timeout": "60", "device-max-connections": "10000",
                        "device-incomplete-messages-mib": "256", "rpc-incomplete-messages-mib": "256"}
    program = run_gatherhub("--stdout", "-c", conf)
    with netns.client() as c:
        assert c.call("GHDaemon.GetType").value == "Gatherhub"
    assert program.stop() == 0
    assert "ERROR" not in program.output()


def test_version_banners():
    code, out, _ = run_once("--version", "-c", "/dev/null")
    assert code == 0
    assert re.fullmatch(r"Flowvane Gather Hub \S+ \(Branch: \S+ Build: \S+\)\nBuilt on .+ at .+\n", out), out
    short = short_version()
    lines = short.split("\n")
    assert len(lines) == 5 and not short.endswith("\n")
    assert lines[3].startswith("Build: ")
    assert out.startswith("Flowvane Gather Hub %s (Branch: %s Build: %s)" % (lines[0], lines[4], lines[3][7:]))


@pytest.mark.parametrize("level", ["warning", "Warning", "", "2.0", "2147483648", "INFO "])
def test_invalid_log_level_is_refused_with_the_usage(level):
    code, out, err = run_once("-l", level, "-c", "/dev/null")
    assert code == 1
    assert err.endswith("ERROR: Invalid log level! \n")
    assert out.startswith("Usage ")


@pytest.mark.parametrize("args", [["--bogus"], ["-x"], ["stray"], ["-c"]])
def test_command_line_errors_end_with_code_1(args):
    code, out, err = run_once(*args)
    assert code == 1
    assert err.startswith("ERROR: ")
    assert out.startswith("Usage ")


@pytest.mark.parametrize("text, error", [
    ("no equals sign here\n", "the options configuration file contains an invalid line 'no equals sign here' "
                              "(FILE, line 1)"),
    ("# hub\nloglevel = INFO\n\ndevice-idle-timeout = soon\n",
     "the argument ('soon') for option 'device-idle-timeout' is invalid (FILE, line 4)"),
    ("[hub]\nname = a\n[unclosed section\n",
     "the options configuration file contains an invalid line '[unclosed section' (FILE, line 3)"),
])
def test_malformed_configuration_file_ends_with_code_1(tmp_path, text, error):
    conf = tmp_path / "bad.conf"
    conf.write_text(text)
    code, out, err = run_once("-c", str(conf), "--stdout")
    assert code == 1 and err.startswith("ERROR: ")
    assert err == "ERROR: %s\n" % error.replace("FILE", str(conf))
    assert out.startswith("Usage ")


def test_boot_line_and_sigint(run_gatherhub):
    program = run_gatherhub("--stdout", "-l", "CRITICAL")
    banner = subprocess.run([find_binary("gatherhub"), "-v", "-c", "/dev/null"], capture_output=True).stdout.decode()
    out = program.wait_for_output("Booting Gather Hub Daemon")
    assert re.search("^" + STAMP + "CRITICAL: Booting Gather Hub Daemon " + re.escape(banner), out, re.M), out
    assert program.stop(signal.SIGINT) == 0
    lines = program.lines()
    assert re.fullmatch(STAMP + r"CRITICAL: Got signal Interrupt\(2\)\.  Terminating\.\.\.", lines[-1]), lines[-1]
    # CRITICAL lets nothing else through.
    assert all("\tCRITICAL: " in line or not re.match(STAMP, line) for line in lines)


def test_sigterm_stops_cleanly(run_gatherhub):
    program = run_gatherhub("--stdout", "-l", "INFO")
    assert program.stop(signal.SIGTERM) == 0
    out = program.output()
    # Ready lines, once each port is served.
    assert re.search(STAMP + r"INFO: Serving RPC clients on TCP port %d$" % RPC_PORT, out, re.M), out
    assert re.search(STAMP + r"INFO: Serving devices on TCP port %d$" % DEVICE_PORT, out, re.M), out
    assert "INFO: Stopping the RPC server" in out and "INFO: Stopping the Heartbeat server" in out
    assert re.search(STAMP + r"CRITICAL: Got signal Terminated\(15\)\.  Terminating\.\.\.$", out, re.M), out


def test_configuration_file_sets_the_level_unless_the_command_line_does(run_gatherhub, tmp_path):
    conf = tmp_path / "gatherhub.conf"
    conf.write_text("# daemon settings\nloglevel = INFO\nunrelated = 1\n")
    from_file = run_gatherhub("--stdout", "-c", str(conf))
    assert from_file.stop() == 0
    assert "\tINFO: Stopping the RPC server" in from_file.output()

    overridden = run_gatherhub("--stdout", "-c", str(conf), "--loglevel", "\"3\"")
    assert overridden.stop() == 0
    assert "\tINFO: " not in overridden.output()
    assert "CRITICAL: Booting Gather Hub Daemon" in overridden.output()


def test_missing_configuration_file_is_reported_and_the_daemon_runs(run_gatherhub, tmp_path):
    missing = tmp_path / "absent.conf"
    program = run_gatherhub("--stdout", "-c", str(missing), "-s")
    assert program.running()
    assert program.stop() == 0
    assert "ERROR: can not read options configuration file '%s'" % missing in program.output()


def test_level_above_critical_silences_everything(run_gatherhub, netns):
    program = run_gatherhub("--stdout", "-l", "99")
    with netns.client() as c:
        assert c.call("GHDaemon.GetType").value == "Gatherhub"
    assert program.stop() == 0
    assert program.output() == ""


def test_identity_files_answer_the_identity_commands(daemon):
    assert daemon.client.call("GHDaemon.GetServiceID").value == "5b2b0d36-1f9e-4d7a-8c3b-2a4e6f8d0c1b"
    assert daemon.client.call("GHDaemon.GetMachineId").value == "8e2b2f7c4a0d4d3f9b1e5c6a7d8e9f00"


def test_missing_identity_files_give_empty_texts_and_warnings(run_gatherhub, netns, tmp_path):
    absent = tmp_path / "no-such-uuid"
    program = run_gatherhub("--stdout", "-l", "WARNING", env={"GATHERHUB_UUID_FILE": str(absent),
                                                              "GATHERHUB_MACHINE_ID_FILE": str(tmp_path / "x")})
    with netns.client() as c:
        reply = c.call("GHDaemon.GetServiceID")
        assert reply.kind.name == "STRING" and reply.texts == [""]
        assert c.call("GHDaemon.GetMachineId").texts == [""]
    out = program.output()
    assert "\tWARNING: Cannot read '%s'" % absent in out
    assert "\tWARNING: Cannot read '%s'" % (tmp_path / "x") in out


def test_rpc_port_taken_ends_the_daemon_with_code_1(run_gatherhub, netns):
    blocker = netns.listen(RPC_PORT)
    try:
        program = run_gatherhub("--stdout", "-l", "ERROR", wait=False)
        code = program.process.wait(timeout=20)
    finally:
        blocker.close()
    assert code == 1
    assert re.search(STAMP + r"CRITICAL: Caught exception while starting Gather Hub Daemon: bind: Address already in use"
                     r" \(TCP port 9101\)$", program.output(), re.M), program.output()


def test_device_port_taken_ends_the_daemon_with_code_1(run_gatherhub, netns):
    blocker = netns.listen(DEVICE_PORT, socket.AF_INET6)
    try:
        program = run_gatherhub("--stdout", "-l", "ERROR", wait=False)
        code = program.process.wait(timeout=20)
    finally:
        blocker.close()
    assert code == 1
    assert "Caught exception while starting Gather Hub Daemon: device server on port 9100: bind" in program.output()


def test_device_port_accepts_ipv4_and_ipv6(daemon, netns):
    assert netns.accepts(DEVICE_PORT, "127.0.0.1")
    assert netns.accepts(DEVICE_PORT, "::1")


def test_syslog_identity_and_priorities(run_gatherhub, netns, tmp_path):
    """Without --stdout the lines go to syslog as "Gatherhub" with LOG_PID, facility user;
    /dev/log is our own socket inside a mount namespace of the daemon."""
    log_socket = str(tmp_path / "log")
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind(log_socket)
    receiver.settimeout(10)
    try:
        script = ("mount -t tmpfs tmpfs /dev && touch /dev/log && mount --bind %s /dev/log && exec \"$@\"" % log_socket)
        program = run_gatherhub("-l", "INFO", prefix=["unshare", "--mount", "--propagation", "private",
                                                       "sh", "-c", script, "sh"])
        records = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any(b"Booting Gather Hub Daemon" in r for r in records):
            records.append(receiver.recv(65536))
        assert program.stop() == 0
        receiver.settimeout(2)
        try:
            while not any(b"Got signal" in r for r in records):
                records.append(receiver.recv(65536))
        except socket.timeout:
            pass
    finally:
        receiver.close()
    texts = [r.decode(errors="replace") for r in records]
    boot = next(t for t in texts if "Booting Gather Hub Daemon" in t)
    # <10>: facility user (8) + LOG_CRIT (2)
    assert re.match(r"<10>.*Gatherhub\[\d+\]: CRITICAL: Booting Gather Hub Daemon Flowvane Gather Hub ", boot), boot
    stopping = next(t for t in texts if "Stopping the RPC server" in t)
    assert re.match(r"<14>.*Gatherhub\[\d+\]: INFO: Stopping the RPC server", stopping), stopping
    assert any(re.match(r"<10>.*Gatherhub\[\d+\]: CRITICAL: Got signal Terminated\(15\)\.  Terminating\.\.\.", t)
               for t in texts), texts
    assert program.output() == ""
