"""The complete traffic path over RPC on the software pair: a stream of tagged frames
from a port on virtual0 to a port on virtual1, measured by the five kinds of trigger.
Runs the user-facing example script's steps, so the example stays working."""

import importlib.util
import os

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
    tracker = results["tracker"]
    assert tracker[example.TRACKER_BELOW] == tracker[example.TRACKER_ABOVE] == 0
    assert sum(results["tracker_buckets"]) > 0
    test.teardown()
