"""The complete traffic path over RPC on the software pair: a stream of tagged frames
from a port on virtual0 to a port on virtual1, measured by the five kinds of trigger.
Runs the user-facing example script's steps, so the example stays working."""

import importlib.util
import json
import os
import re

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
    assert re.search(r"^  MinimumLatency +\d+\.\d{3} µs$", text, re.M), text
    assert re.search(r"^  128-byte frames +1000 frames$", text, re.M), text
    assert re.search(r"^  Timestamp +20\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} UTC$", text, re.M), text
    verdicts = [line for line in lines if line.startswith(("PASS  ", "FAIL  "))]
    assert [line[6:29].strip() for line in verdicts] == [title for _, _, _, title in example.MEASURES], text
    assert all(line.startswith("PASS  ") for line in verdicts), text
    raw = json.loads(example.as_json(results, 1000, 128))
    assert raw["result"] == "PASS"
    assert raw["records"]["basic"]["counters"]["100"] == 1000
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
