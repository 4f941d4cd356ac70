"""The device load generator of bench/gatherhub_heartbeats.py against the real daemon, for a
few devices and a few seconds: its devices must speak the device protocol well enough to be
introduced (their answers reach the daemon's models) and every measured contact answered,
so that the bench's figures are those of real contacts."""

import json
import subprocess

from calverin_rpc import I64, Str
from conftest import find_binary
from gatherhub_fixtures import daemon, identity, netns, run_gatherhub  # noqa: F401

DEVICES = 3


def run_load(netns, *options):
    """Runs the generator in the daemon's namespace; returns its JSON lines."""
    done = subprocess.run(netns.exec_prefix() + [find_binary("gatherhub_device_load")] + list(options),
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def test_generated_devices_are_introduced_and_answered(daemon, netns):
    # Contacts at 0, 1 and 2 s: the interval set, the questions answered, the third measured.
    lines = run_load(netns, "--devices", str(DEVICES), "--prefix", "gen", "--ramp", "0.5", "--warmup", "1.5",
                     "--seconds", "1", "--sources", "2")
    assert lines[:2] == [{"event": "measuring"}, {"event": "measured"}]
    summary = lines[2]
    assert (summary["begun"], summary["answered"], summary["errors"]) == (DEVICES, DEVICES, {})
    assert 0 < summary["p50_ms"] <= summary["p99_ms"] <= summary["max_ms"]

    c = daemon.client
    objects = c.call("GHDaemon.GetDevices", [Str("load-test")]).texts
    reported = {}
    for d in objects:
        uuid = c.call("MobileDevice.DeviceIdGet", [Str(d)]).value
        reported[uuid] = [c.call(name, [Str(d)]) for name in (
            "MobileDevice.DeviceGivenNameGet", "MobileDevice.DeviceTypeGet", "MobileDevice.DeviceBatteryLevelGet",
            "MobileDevice.AppVersionGet", "MobileDevice.GetHeartbeatInterval")]
    expected = [Str("Simulated"), Str("simulator"), I64(80), Str("2.12.0"), I64(1000000000)]
    assert reported == {"gen-%d" % i: expected for i in range(DEVICES)}
    out = daemon.output()
    for complaint in ("Failed to parse JSON", "Unknown parameter", "MessageSession:"):
        assert complaint not in out
