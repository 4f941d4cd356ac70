"""The complete traffic path over RPC on the software pair: a stream of tagged frames
from a port on virtual0 to a port on virtual1, measured by the five kinds of trigger.
Runs the user-facing example script's steps, so the example stays working."""

import importlib.util
import json
import os
import re
import subprocess

import pytest

from conftest import REPO
from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401


def load_example():
    path = os.path.join(REPO, "examples", "traffic_test.py")
    spec = importlib.util.spec_from_file_location("traffic_test", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_a_thousand_tagged_frames_are_counted_everywhere(flowvane):
    example = load_example()
    test = example.TrafficTest(flowvane.client)
    test.setup(frames=1000, size=128, gap_ns=1000000)
    test.run(frames=1000, gap_ns=1000000)
    results = test.results()
    assert example.problems(results, 1000, 128) == [], results
    # Every latency lies inside the tracker's default range of 0 to 1 s.
    assert example.value(results, "tracker", "PacketCountBelowMinimum") == 0
    assert example.value(results, "tracker", "PacketCountAboveMaximum") == 0
    assert sum(results["tracker"]["buckets"]) > 0
    test.teardown()

    # What a person reads: every measure by name with its unit, a verdict per measuring
    # object, then the overall verdict; --json keeps the raw records.
    lines = example.report(results, 1000, 128)
    assert lines[-1] == "PASS"
    text = "\n".join(lines)
    assert re.search(r"^  PacketCount +1000 frames$", text, re.M), text
    assert re.search(r"^  ByteCount +\d+ bytes$", text, re.M), text
    assert re.search(r"^  MinimumLatency +(\d+ ns|\d+\.\d{3} (µs|ms))$", text, re.M), text
    # Durations take the unit that fits them: the stream's interval of a second is "1.000 s".
    assert re.search(r"^  IntervalDuration +\d+\.\d{3} s$", text, re.M), text
    assert "sent 1000 frames, received 1000, lost 0 (sent - received, 0.000 %)" in lines, text
    rate = re.search(r"^received at ([\d.]+) frames/s, ([\d.]+) Mbit/s, first to last frame in [\d.]+ (ms|s)$",
                     text, re.M)
    assert rate, text
    # 1 ms from one frame to the next: about 1000 frames/s (the pacing is loose, not the count).
    assert 500 < float(rate.group(1)) < 2000, text
    assert float(rate.group(2)) > 0, text
    assert re.search(r"^  128-byte frames +1000 frames$", text, re.M), text
    assert re.search(r"^  Timestamp +20\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} UTC$", text, re.M), text
    verdicts = [line for line in lines if line.startswith(("PASS  ", "FAIL  "))]
    assert [line[6:29].strip() for line in verdicts] == [title for _, _, _, title in example.MEASURES], text
    assert all(line.startswith("PASS  ") for line in verdicts), text
    raw = json.loads(example.as_json(results, 1000, 128))
    assert raw["result"] == "PASS"
    assert raw["records"]["basic"]["counters"]["100"] == 1000
    assert (raw["traffic"]["sent"], raw["traffic"]["received"], raw["traffic"]["lost"]) == (1000, 1000, 0)
    assert [v["pass"] for v in raw["verdicts"]] == [True] * len(example.MEASURES)


def test_a_wrong_count_fails_its_verdict_and_the_run():
    example = load_example()
    results = {key: {"timestamp": 0, "counters": {}} for key, _, _, _ in example.MEASURES}
    results["frame_sent"] = 0
    results["sizes"]["sizes"] = {}
    results["tracker"]["buckets"] = []
    results["basic"]["counters"] = {100: 999}
    lines = example.report(results, 1000, 128)
    assert lines[-1] == "FAIL"
    assert lines[lines.index("      MISMATCH: frames counted: 999, expected 1000") - 1].startswith("FAIL  basic trigger ")
    assert json.loads(example.as_json(results, 1000, 128))["result"] == "FAIL"


@pytest.mark.parametrize("ns, text", [(0, "0 ns"), (750, "750 ns"), (589598, "589.598 µs"), (12500000, "12.500 ms"),
                                      (1000000000, "1.000 s"), (90000000000, "90.000 s")])
def test_durations_take_the_unit_that_fits(ns, text):
    assert load_example().records.duration(ns) == text


def test_lost_frames_are_sent_minus_received():
    example = load_example()
    results = {key: {"timestamp": 0, "counters": {}} for key, _, _, _ in example.MEASURES}
    results["stream"]["counters"] = {100: 1000}
    results["basic"]["counters"] = {100: 990, 110: 990 * 128, 130: 5000000000, 140: 5000000000 + 989 * 2000000}
    lines = example.traffic_lines(results)
    assert lines == ["sent 1000 frames, received 990, lost 10 (sent - received, 1.000 %)",
                     "received at 500.0 frames/s, 0.512 Mbit/s, first to last frame in 1.978 s"]


def run_example(*options, prefix=()):
    """The example as a user runs it: (exit status, standard output, standard error); help
    lines are not wrapped."""
    done = subprocess.run(list(prefix) + ["/usr/bin/python3", os.path.join(REPO, "examples", "traffic_test.py")] +
                          list(options), capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, COLUMNS="200"))
    return done.returncode, done.stdout, done.stderr


def test_help_describes_every_option_with_its_default():
    status, out, _ = run_example("--help")
    assert status == 0
    for option, default in [("--server", "127.0.0.1"), ("--rpc-port", "9002"), ("--tx", "virtual0"),
                            ("--rx", "virtual1"), ("--frames", "1000"), ("--size", "128"), ("--gap-ns", "1000000")]:
        described = re.search(r"^  %s \S+\s+(.+?) \(default: %s\)$" % (option, default), out, re.M)
        assert described and described.group(1).strip(), out


@pytest.mark.parametrize("size", ["59", "8193", "-1"])
def test_a_size_out_of_range_is_refused_before_anything_is_sent(netns, size):
    # In an empty namespace: nothing could have answered.
    status, out, err = run_example("--size", size, prefix=netns.exec_prefix())
    assert status == 2 and out == ""
    assert "--size %s: flowvane sends frames of 60 to 8192 bytes" % size in err
    assert "Traceback" not in err


def test_no_server_is_a_clear_message(netns):
    status, out, err = run_example("--rpc-port", "9002", prefix=netns.exec_prefix())
    assert status == 2 and out == ""
    assert err.startswith("traffic_test: cannot reach flowvane at 127.0.0.1:9002 ("), err
    assert "is it running?" in err and "Traceback" not in err


def test_an_unknown_interface_lists_the_servers(flowvane, netns):
    status, out, err = run_example("--rx", "virtual7", prefix=netns.exec_prefix())
    assert (status, out) == (2, "")
    assert err == "traffic_test: --rx virtual7: the server has no such interface; it has: virtual0, virtual1\n"
