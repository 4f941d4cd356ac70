"""The user-facing example of a test run on a device (examples/device_scenario.py), run as a
user runs it against a daemon of the test's own, so the example stays working."""

import os
import re
import subprocess

from conftest import REPO
from gatherhub_fixtures import daemon, identity, netns, run_gatherhub  # noqa: F401

EXAMPLE = os.path.join(REPO, "examples", "device_scenario.py")


def run_example(netns, *options):
    """(exit status, standard output, standard error) of the example inside the namespace;
    help lines are not wrapped."""
    done = subprocess.run(netns.exec_prefix() + ["/usr/bin/python3", EXAMPLE] + list(options), capture_output=True,
                          text=True, timeout=180, env=dict(os.environ, COLUMNS="200"))
    return done.returncode, done.stdout, done.stderr


def test_one_run_on_a_simulated_device(daemon, netns):
    status, out, err = run_example(netns, "--frames", "50", "--gap-ns", "20000000", "--size", "100")
    assert status == 0, out + err
    lines = out.splitlines()
    assert lines[-1] == "PASS" and "sent 50 frames, counted 50, lost 0 (sent - counted)" in lines, out
    stream, trigger = lines.index("stream (Stream.GetCounters)"), lines.index("trigger (Trigger.GetCounters)")
    assert stream < trigger
    for start in (stream, trigger):
        block = "\n".join(lines[start:start + 9])
        assert re.search(r"^  PacketCount +50 frames$", block, re.M), out
        assert re.search(r"^  ByteCount +5000 bytes$", block, re.M), out
    assert re.search(r"^  TimestampFirst +20\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} UTC$", "\n".join(lines[trigger:]),
                     re.M), out
    # The simulated device reports no frame sizes: the counters that saw nothing read "-".
    for name in ("FramesizeMinimum", "FramesizeMaximum"):
        assert re.search(r"^  %s +-$" % name, "\n".join(lines[trigger:]), re.M), out
    # The example leaves the device unlocked and its object gone.
    assert "MobileDevice.Lock" not in err
    with netns.client() as other:
        d = other.call("MobileDevice.Create", ["simulated-device-1", "after"]).value
        other.call("MobileDevice.Lock", [d, 1])


def test_help_describes_every_option_with_its_default(netns):
    status, out, _ = run_example(netns, "--help")
    assert status == 0
    for option, default in [("--server", "127.0.0.1"), ("--rpc-port", "9101"), ("--device-port", "9100"),
                            ("--uuid", "simulated-device-1"), ("--frames", "100"), ("--gap-ns", "10000000"),
                            ("--size", "64")]:
        described = re.search(r"^  %s \S+\s+(.+?) \(default: %s\)$" % (option, default), out, re.M)
        assert described and described.group(1).strip(), out


def test_no_daemon_is_a_clear_message(netns):
    status, out, err = run_example(netns)
    assert (status, out) == (2, "")
    assert err.startswith("device_scenario: cannot reach gatherhub at 127.0.0.1:9101 ("), err
    assert "Traceback" not in err
