#!/usr/bin/python3
"""A complete traffic test against a running flowvane.

Two ports, one on each of two interfaces that are joined (the bundled software
configuration joins virtual0 and virtual1 back to back): one port sends a stream of
tagged UDP frames, the other receives them and measures them with a basic trigger, an
out-of-sequence tracker, a size distribution, a basic latency and a latency tracker.

    scripts/run-virtual.sh &                  # flowvane on the bundled configuration
    /usr/bin/python3 examples/traffic_test.py # prints the results, exits 1 on a mismatch

It prints every measure by name with its unit, the frames lost (sent - received) and the
rate achieved, one verdict line per measuring object and PASS or FAIL; --json prints the raw
records (counters by id), the traffic summary and the verdicts as JSON instead, for scripts.
`--help` lists the options and their defaults.

Exit status: 0 PASS, 1 FAIL, 2 when the test could not run (no server at the address, an
interface the server does not have, a frame size it does not accept, a refused command).
"""

import argparse
import json
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

from calverin_rpc import I32, I64, RpcError, Str, records  # noqa: E402
from calverin_rpc.client import Client  # noqa: E402

TX_MAC = "02:00:00:00:01:01"
RX_MAC = "02:00:00:00:02:01"

PACKET_COUNT = records.id_of("Trigger", "PacketCount")  # the same id in every family

# The frame sizes (without the frame check sequence) that a stream sends: Frame.SetBytes
# refuses shorter frames and Stream.Start longer ones.
MIN_SIZE, MAX_SIZE = 60, 8192


class SetupError(Exception):
    """Why the test cannot run, as a person reads it."""

# What the test reads: its key in the results, the family of the record, the getter and
# what a person calls it.
MEASURES = [
    ("stream", "Stream", "Stream.GetCounters", "stream"),
    ("basic", "Trigger", "Trigger.GetCounters", "basic trigger"),
    ("sequence", "OutOfSequence", "OutOfSequence.GetCounters", "out-of-sequence tracker"),
    ("sizes", "SizeDistribution", "SizeDistribution.GetCounters", "size distribution"),
    ("latency", "Latency.Basic", "Latency.Basic.GetCounters", "basic latency"),
    ("tracker", "Latency.Tracker", "Latency.Tracker.GetCounters", "latency tracker"),
]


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


class TrafficTest:
    def __init__(self, client, tx_interface="virtual0", rx_interface="virtual1"):
        self.c = client
        self.tx_interface, self.rx_interface = tx_interface, rx_interface
        self.created = []

    def call(self, name, *args):
        try:
            return self.c.call(name, list(args))
        except RpcError as error:
            raise SetupError("flowvane refused %s: %s (%s)" % (name, error.message or "no message",
                                                                ".".join(error.type_names))) from None

    def interfaces(self):
        """The interface names that "Server.GetInterfaces" lists, in its order."""
        return [name for descriptor in self.call("Server.GetInterfaces").values for name in descriptor.values[2].texts]

    def check_interfaces(self):
        known = self.interfaces()
        for option, name in (("--tx", self.tx_interface), ("--rx", self.rx_interface)):
            if name not in known:
                raise SetupError("%s %s: the server has no such interface; it has: %s" %
                                 (option, name, ", ".join(known) or "none"))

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
            if records.counters(self.call("Trigger.GetCounters", Str(self.basic))[1]).get(PACKET_COUNT, 0) >= frames:
                break
            time.sleep(0.1)
        time.sleep(0.2)  # let stragglers of a wrong count arrive before reading

    def frame_count(self, timeout=3.0):
        """Frames sent from the frame: its cumulative snapshot sums closed windows only,
        so it is read again until the window of the last frame has closed."""
        deadline = time.monotonic() + timeout
        while True:
            sent = records.counters(self.call("Frame.GetCumulativeSnapshot", Str(self.frame))[1]).get(PACKET_COUNT, 0)
            if sent >= self.frames or time.monotonic() > deadline:
                return sent
            time.sleep(0.1)

    def results(self):
        """The raw records: each measure's record decoded by its family's layout (counters
        by id), and "frame_sent", the frames sent from the frame."""
        objects = {"stream": self.stream, "basic": self.basic, "sequence": self.sequence, "sizes": self.sizes,
                   "latency": self.latency, "tracker": self.tracker}
        found = {key: records.decode(family, self.call(getter, Str(objects[key]))) for key, family, getter, _ in MEASURES}
        found["frame_sent"] = self.frame_count()
        return found

    def teardown(self):
        for port in reversed(self.created):
            try:
                self.call("Port.Destroy", Str(port))
            except Exception:  # the port went with the connection already
                pass


def value(results, key, name):
    """A counter of a measure's record by name (0 when the record does not hold it)."""
    family = next(f for k, f, _, _ in MEASURES if k == key)
    return results[key]["counters"].get(records.id_of(family, name), 0)


def verdicts(results, frames, size):
    """One (measure, summary, mismatches) per measuring object; PASS when mismatches is empty."""
    found = []

    def verdict(key, summary, checks):
        found.append((key, summary, ["%s: %s, expected %s" % (what, got, want) for what, got, want in checks
                                     if got != want]))

    count = lambda key: value(results, key, "PacketCount")  # noqa: E731
    us = lambda key, name: records.show(value(results, key, name), records.NS)  # noqa: E731
    verdict("stream", "sent %d frames, %d of them from its frame" % (count("stream"), results["frame_sent"]),
            [("frames sent by the stream", count("stream"), frames),
             ("frames sent from the frame", results["frame_sent"], frames)])
    verdict("basic", "counted %d frames" % count("basic"), [("frames counted", count("basic"), frames)])
    out_of_order = value(results, "sequence", "OutOfSequenceCount")
    invalid_tags = value(results, "sequence", "InvalidSequenceCount")
    verdict("sequence", "%d frames, %d out of sequence, %d with an invalid sequence tag" %
            (count("sequence"), out_of_order, invalid_tags),
            [("frames counted", count("sequence"), frames), ("out-of-sequence frames", out_of_order, 0),
             ("frames with an invalid sequence tag", invalid_tags, 0)])
    sizes = results["sizes"]["sizes"]
    verdict("sizes", "%d frames: %s" % (count("sizes"), ", ".join("%d of %d bytes" % (n, s)
                                                                    for s, n in sorted(sizes.items()) if n) or "none"),
            [("frames counted", count("sizes"), frames),
             ("size distribution", {s: n for s, n in sizes.items() if n}, {size: frames})])
    low, mean, high = (value(results, "latency", n) for n in ("MinimumLatency", "AverageLatency", "MaximumLatency"))
    invalid_time = value(results, "latency", "PacketCountInvalid")
    verdict("latency", "%d frames, %d with an invalid time tag, latency %s / %s / %s (min / average / max)" %
            (count("latency"), invalid_time, us("latency", "MinimumLatency"), us("latency", "AverageLatency"),
             us("latency", "MaximumLatency")),
            [("frames counted", count("latency"), frames), ("frames with an invalid time tag", invalid_time, 0),
             ("latencies positive and ordered", 0 < low <= mean <= high, True)])
    tracker = results["tracker"]
    below, above = value(results, "tracker", "PacketCountBelowMinimum"), value(results, "tracker",
                                                                                "PacketCountAboveMaximum")
    samples = sum(tracker["buckets"]) + below + above
    # Latency is measured on the last frame of each received burst, so there are at least
    # one and at most as many samples as valid frames.
    valid = count("tracker") - value(results, "tracker", "PacketCountInvalid")
    verdict("tracker", "%d frames, %d latency samples (%d below, %d above its range)" %
            (count("tracker"), samples, below, above),
            [("frames counted", count("tracker"), frames),
             ("latency samples between 1 and %d" % valid, 0 < samples <= valid, True)])
    return found


def traffic(results):
    """Sent, received and lost frames, and the rate at which the receiving trigger counted
    them: frames/s and Mbit/s of frame bytes over the time from its first frame to its last
    (None with fewer than two frames)."""
    sent, received = value(results, "stream", "PacketCount"), value(results, "basic", "PacketCount")
    span = value(results, "basic", "TimestampLast") - value(results, "basic", "TimestampFirst")
    summary = {"sent": sent, "received": received, "lost": sent - received, "span_ns": None,
               "frames_per_second": None, "mbit_per_second": None}
    if received > 1 and span > 0:
        # n frames span n - 1 gaps; the bytes of the first frame come before the span.
        per_second = (received - 1) * 1e9 / span
        bytes_per_frame = value(results, "basic", "ByteCount") / received
        summary.update(span_ns=span, frames_per_second=per_second,
                       mbit_per_second=per_second * bytes_per_frame * 8 / 1e6)
    return summary


def traffic_lines(results):
    summary = traffic(results)
    share = 100.0 * summary["lost"] / summary["sent"] if summary["sent"] else 0.0
    lines = ["sent %d frames, received %d, lost %d (sent - received, %.3f %%)" %
             (summary["sent"], summary["received"], summary["lost"], share)]
    if summary["span_ns"] is None:
        lines.append("rate: not measured (fewer than two frames received)")
    else:
        lines.append("received at %.1f frames/s, %.3f Mbit/s, first to last frame in %s" %
                     (summary["frames_per_second"], summary["mbit_per_second"], records.duration(summary["span_ns"])))
    return lines


def problems(results, frames, size):
    """What is wrong with the results of one run, as texts (empty when all is well)."""
    return ["%s: %s" % (key, text) for key, _, mismatches in verdicts(results, frames, size) for text in mismatches]


def report(results, frames, size):
    """The results and verdicts as lines a person reads, ending with PASS or FAIL."""
    lines = []
    for key, family, getter, title in MEASURES:
        lines.append("%s (%s)" % (title, getter))
        for name, number, unit in records.named(family, results[key]["counters"]):
            lines.append("  %-24s %s" % (name, records.show(number, unit)))
        for size_of, number in sorted(results[key].get("sizes", {}).items()):
            if number:
                lines.append("  %-24s %s" % ("%d-byte frames" % size_of, records.show(number, records.FRAMES)))
    lines.append("")
    lines.extend(traffic_lines(results))
    lines.append("")
    judged = verdicts(results, frames, size)
    for key, summary, mismatches in judged:
        title = next(t for k, _, _, t in MEASURES if k == key)
        lines.append("%s  %-23s  %s" % ("FAIL" if mismatches else "PASS", title, summary))
        lines.extend("      MISMATCH: %s" % text for text in mismatches)
    lines.append("FAIL" if any(m for _, _, m in judged) else "PASS")
    return lines


def as_json(results, frames, size):
    """The raw records (counters by id) with the verdicts, for scripts."""
    judged = verdicts(results, frames, size)
    return json.dumps({
        "records": results,
        "traffic": traffic(results),
        "verdicts": [{"measure": key, "pass": not mismatches, "summary": summary, "mismatches": mismatches}
                     for key, summary, mismatches in judged],
        "result": "FAIL" if any(m for _, _, m in judged) else "PASS",
    }, indent=1, sort_keys=True)


def arguments(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--server", default="127.0.0.1", help="address of the flowvane to test")
    parser.add_argument("--rpc-port", type=int, default=9002, help="flowvane's RPC port")
    parser.add_argument("--tx", default="virtual0", help="interface of the sending port")
    parser.add_argument("--rx", default="virtual1", help="interface of the receiving port")
    parser.add_argument("--frames", type=int, default=1000, help="frames to send")
    parser.add_argument("--size", type=int, default=128,
                        help="frame size in bytes without the frame check sequence, %d to %d" % (MIN_SIZE, MAX_SIZE))
    parser.add_argument("--gap-ns", type=int, default=1000000, help="time from one frame to the next, in ns")
    parser.add_argument("--json", action="store_true", help="print the raw records, traffic and verdicts as JSON")
    args = parser.parse_args(argv)
    if not MIN_SIZE <= args.size <= MAX_SIZE:
        parser.error("--size %d: flowvane sends frames of %d to %d bytes (without the frame check sequence)" %
                     (args.size, MIN_SIZE, MAX_SIZE))
    if args.frames < 1:
        parser.error("--frames %d: send at least one frame" % args.frames)
    if args.gap_ns < 0:
        parser.error("--gap-ns %d: the gap cannot be negative" % args.gap_ns)
    return args


def connect(args):
    try:
        return Client(args.rpc_port, host=args.server)
    except OSError as error:
        raise SetupError("cannot reach flowvane at %s:%d (%s); is it running? "
                         "scripts/run-virtual.sh starts it on the bundled configuration" %
                         (args.server, args.rpc_port, error.strerror or error)) from None


def main(argv=None):
    args = arguments(argv)
    try:
        with connect(args) as client:
            test = TrafficTest(client, args.tx, args.rx)
            try:
                test.check_interfaces()
                test.setup(args.frames, args.size, args.gap_ns)
                test.run(args.frames, args.gap_ns)
                results = test.results()
            finally:
                test.teardown()
    except SetupError as error:
        print("traffic_test: %s" % error, file=sys.stderr)
        return 2
    except (OSError, ConnectionError) as error:
        print("traffic_test: the connection to flowvane at %s:%d failed: %s" % (args.server, args.rpc_port, error),
              file=sys.stderr)
        return 2
    print(as_json(results, args.frames, args.size) if args.json else "\n".join(report(results, args.frames,
                                                                                      args.size)))
    return 1 if problems(results, args.frames, args.size) else 0


if __name__ == "__main__":
    sys.exit(main())
