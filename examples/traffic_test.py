#!/usr/bin/python3
"""A complete traffic test against a running flowvane.

Two ports, one on each of two interfaces that are joined (the bundled software
configuration joins virtual0 and virtual1 back to back): one port sends a stream of
tagged UDP frames, the other receives them and measures them with a basic trigger, an
out-of-sequence tracker, a size distribution, a basic latency and a latency tracker.

    scripts/run-virtual.sh &                  # flowvane on the bundled configuration
    /usr/bin/python3 examples/traffic_test.py # prints the results, exits 1 on a mismatch

Options: --server HOST (127.0.0.1), --rpc-port N (9002), --tx virtual0, --rx virtual1,
--frames 1000, --size 128, --gap-ns 1000000.
"""

import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

from calverin_rpc import I32, I64, List, Str  # noqa: E402
from calverin_rpc.client import Client  # noqa: E402

TX_MAC = "02:00:00:00:01:01"
RX_MAC = "02:00:00:00:02:01"

# Counter ids of the result records.
PACKET_COUNT = 100
LATENCY_MINIMUM, LATENCY_AVERAGE, LATENCY_MAXIMUM = 170, 180, 190
LATENCY_INVALID = 210
OOS_COUNT, OOS_INVALID = 170, 180
TRACKER_INVALID, TRACKER_BELOW, TRACKER_ABOVE = 260, 270, 280


def udp_frame(size):
    """Ethernet II / IPv4 / UDP from the sender's MAC to the receiver's, `size` bytes
    without the frame check sequence; the port server corrects lengths and checksums."""
    mac = lambda text: bytes(int(part, 16) for part in text.split(":"))  # noqa: E731
    ethernet = mac(RX_MAC) + mac(TX_MAC) + b"\x08\x00"
    payload = bytes(size - 14 - 20 - 8)
    udp = struct.pack("!HHHH", 4000, 9, 8 + len(payload), 0)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp) + len(payload), 0, 0, 64, 17, 0,
                     bytes([198, 18, 0, 1]), bytes([198, 18, 0, 2]))
    return ethernet + ip + udp + payload


def counters(packed):
    """A packed counter map as a dict of id to value."""
    ids, values = packed.values
    return dict(zip(ids.values, values.values))


class TrafficTest:
    def __init__(self, client, tx_interface="virtual0", rx_interface="virtual1"):
        self.c = client
        self.tx_interface, self.rx_interface = tx_interface, rx_interface
        self.created = []

    def call(self, name, *args):
        return self.c.call(name, list(args))

    def make_port(self, interface, name, mac):
        port = self.call("Port.Create", Str(interface), Str(name)).value
        self.created.append(port)
        self.call("Port.SetMAC", Str(port), Str(mac))
        return port

    def setup(self, frames, size, gap_ns):
        self.frames = frames
        self.tx = self.make_port(self.tx_interface, "traffic-tx", TX_MAC)
        self.rx = self.make_port(self.rx_interface, "traffic-rx", RX_MAC)
        rx = Str(self.rx)
        self.basic = self.call("Trigger.CreateBasic", rx).value
        self.sequence = self.call("OutOfSequence.Create", rx).value
        self.call("OutOfSequence.SetTagPosition", Str(self.sequence), I32(16))
        self.sizes = self.call("SizeDistribution.Create", rx).value
        self.latency = self.call("Latency.Basic.Create", rx).value
        self.tracker = self.call("Latency.Tracker.Create", rx).value

        self.stream = self.call("Stream.Create", Str(self.tx)).value
        self.call("Stream.SetNumberOfFrames", Str(self.stream), I64(frames))
        self.call("Stream.SetInterFrameGap", Str(self.stream), I64(gap_ns))
        self.frame = self.call("Frame.Create", Str(self.stream)).value
        frame = Str(self.frame)
        self.call("Frame.SetBytes", frame, Str(udp_frame(size)))
        for switch in ("L3AutoLength", "L3AutoChecksum", "L4AutoLength", "L4AutoChecksum"):
            self.call("Frame.Set%sEnabled" % switch, frame, I32(1))
        self.call("Frame.EnableTag", frame, I32(0), I32(1))  # time tag, 8 bytes from the end
        self.call("Frame.EnableTag", frame, I32(1), I32(1))  # sequence tag, 16 from the end

    def run(self, frames, gap_ns, timeout=30.0):
        self.call("Stream.Start", Str(self.stream))
        deadline = time.monotonic() + max(timeout, 2 * frames * gap_ns / 1e9 + 5)
        while time.monotonic() < deadline:
            if counters(self.call("Trigger.GetCounters", Str(self.basic))[1]).get(PACKET_COUNT, 0) >= frames:
                break
            time.sleep(0.1)
        time.sleep(0.2)  # let stragglers of a wrong count arrive before reading

    def frame_count(self, timeout=3.0):
        """Frames sent from the frame: its cumulative snapshot sums closed windows only,
        so it is read again until the window of the last frame has closed."""
        deadline = time.monotonic() + timeout
        while True:
            sent = counters(self.call("Frame.GetCumulativeSnapshot", Str(self.frame))[1]).get(PACKET_COUNT, 0)
            if sent >= self.frames or time.monotonic() > deadline:
                return sent
            time.sleep(0.1)

    def results(self):
        get = lambda name, trigger: self.call(name, Str(trigger))  # noqa: E731
        sizes = get("SizeDistribution.GetCounters", self.sizes)
        size_keys, size_counts = sizes[2].values
        tracker = get("Latency.Tracker.GetCounters", self.tracker)
        return {
            "sent": counters(get("Stream.GetCounters", self.stream)[1]).get(PACKET_COUNT, 0),
            "frame": self.frame_count(),
            "basic": counters(get("Trigger.GetCounters", self.basic)[1]),
            "sequence": counters(get("OutOfSequence.GetCounters", self.sequence)[1]),
            "sizes": counters(sizes[1]),
            "size_distribution": {k: v for k, v in zip(size_keys.values, size_counts.values) if v},
            "latency": counters(get("Latency.Basic.GetCounters", self.latency)[1]),
            "tracker": counters(tracker[1]),
            "tracker_buckets": list(tracker[2].values),
        }

    def teardown(self):
        for port in reversed(self.created):
            try:
                self.call("Port.Destroy", Str(port))
            except Exception:  # the port went with the connection already
                pass


def problems(r, frames, size):
    """What is wrong with the results of one run, as texts (empty when all is well)."""
    found = []
    expect = lambda what, got, want: got == want or found.append("%s: %r, expected %r" % (what, got, want))  # noqa: E731
    expect("frames sent by the stream", r["sent"], frames)
    expect("frames sent from the frame", r["frame"], frames)
    for name in ("basic", "sequence", "sizes", "latency", "tracker"):
        expect("frames counted by the %s trigger" % name, r[name].get(PACKET_COUNT), frames)
    expect("size distribution", r["size_distribution"], {size: frames})
    expect("out-of-sequence frames", r["sequence"].get(OOS_COUNT), 0)
    expect("frames with an invalid sequence tag", r["sequence"].get(OOS_INVALID), 0)
    expect("frames with an invalid time tag", r["latency"].get(LATENCY_INVALID), 0)
    lat = r["latency"]
    low, mean, high = lat.get(LATENCY_MINIMUM, 0), lat.get(LATENCY_AVERAGE, 0), lat.get(LATENCY_MAXIMUM, 0)
    if not 0 < low <= mean <= high:
        found.append("latencies not positive and ordered: min %d, average %d, max %d" % (low, mean, high))
    t = r["tracker"]
    samples = sum(r["tracker_buckets"]) + t.get(TRACKER_BELOW, 0) + t.get(TRACKER_ABOVE, 0)
    # Latency is measured on the last frame of each received burst, so there are at least
    # one and at most as many samples as valid frames.
    valid = t.get(PACKET_COUNT, 0) - t.get(TRACKER_INVALID, 0)
    if not 0 < samples <= valid:
        found.append("latency samples of the tracker: %d, expected 1 to %d" % (samples, valid))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server", default="127.0.0.1")
    parser.add_argument("--rpc-port", type=int, default=9002)
    parser.add_argument("--tx", default="virtual0")
    parser.add_argument("--rx", default="virtual1")
    parser.add_argument("--frames", type=int, default=1000)
    parser.add_argument("--size", type=int, default=128)
    parser.add_argument("--gap-ns", type=int, default=1000000)
    args = parser.parse_args()

    with Client(args.rpc_port, host=args.server) as client:
        test = TrafficTest(client, args.tx, args.rx)
        try:
            test.setup(args.frames, args.size, args.gap_ns)
            test.run(args.frames, args.gap_ns)
            results = test.results()
        finally:
            test.teardown()
    for key, value in results.items():
        if key != "tracker_buckets":
            print("%-18s %s" % (key, value))
    found = problems(results, args.frames, args.size)
    for line in found:
        print("MISMATCH:", line)
    print("PASS" if not found else "FAIL")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
