#!/usr/bin/python3
"""How evenly a stream keeps its gap, frame by frame, while a client works with the server.

One traffic port on a DPDK `net_tap` device; tcpdump on the kernel's end of the tap stamps
every frame in nanoseconds. For each set gap (1 ms, 100 µs, 10 µs; 2 s of 128-byte frames
each) a stream is started and, while it runs, a client reads "Stream.GetCounters" every
100 ms, every 10 ms, or not at all. Two CPU plans:
  own  - the port's receive, transmit and stack threads and the RPC thread each on a core
         of its own (--own-cores, four of them);
  one  - every thread on core 0, as in the bundled configuration of the software interfaces.
For every case it prints, over the gaps between consecutive frames: frames seen, mean gap /
set gap, p50, p99, p99.9, the longest gap and the number of gaps longer than set + 2 ms;
"first" is the gap from frame 0 to frame 1. With --baseline another flowvane program (an
older build) is measured the same way in the same run, case by case beside this one.
tcpdump and the clients run on --tool-cores. Needs root (ip netns, DPDK). Not run by CI.

    bench/stream_pacing.py [--build build/release] [--baseline /path/to/flowvane]
                           [--own-cores 4,5,6,7] [--tool-cores 2,3] [--runs 2]
                           [--plans own,one] [--readers 0,100,10] [--gaps 1000000,100000,10000]
"""

import argparse
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from calverin_rpc import I64, Str  # noqa: E402
from netns import NetNamespace  # noqa: E402

PORT = 9002
TAP = "fvpace0"
SOURCE_MAC = "02:00:00:00:0f:01"
DESTINATION_MAC = "02:00:00:00:0f:02"  # not the tap's: the kernel drops the frames, tcpdump sees them
FRAME_SIZE = 128
STREAM_SECONDS = 2
PACKET_COUNT = 100  # the counter id of frames sent
SERIES_TOOL = os.path.join(REPO, "tests", "tools", "flowvane-get-series")


def write_config(folder, plan, own_cores):
    if plan == "own":
        master, stack, rx, tx = own_cores
    else:
        master = stack = rx = tx = 0
    with open(os.path.join(folder, "flowvane_cfg.xml"), "w") as f:
        f.write("""<?xml version="1.0" encoding="UTF-8"?>
<globalconfig>
  <loggingconfiguration><loglevel>INFO</loglevel></loggingconfiguration>
  <cpuconfiguration mastercore="%d">
    <node id="0" stackcores="%d"><port name="net_tap0" rxcores="%d" txcores="%d"/></node>
  </cpuconfiguration>
  <dpdkconfiguration>
    <ealargs>--no-huge -m 1024 --no-pci --no-shconf --vdev=net_tap0,iface=%s</ealargs>
    <stackpoolsize>4096</stackpoolsize>
  </dpdkconfiguration>
</globalconfig>
""" % (master, stack, rx, tx, TAP))
    with open(os.path.join(folder, "port_cfg.xml"), "w") as f:
        f.write("<portconfig><interface><name>net_tap0</name><type>non-trunk</type></interface></portconfig>\n")
    with open(os.path.join(folder, "preferences.xml"), "w") as f:
        f.write("<preferences><collectstatistics>no</collectstatistics></preferences>\n")


def mac_bytes(text):
    return bytes(int(part, 16) for part in text.split(":"))


def udp_frame():
    payload = bytes(FRAME_SIZE - 14 - 20 - 8)
    udp = struct.pack("!HHHH", 4000, 9, 8 + len(payload), 0)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp) + len(payload), 0, 0, 64, 17, 0,
                     bytes([198, 18, 0, 2]), bytes([198, 18, 0, 1]))
    return mac_bytes(DESTINATION_MAC) + mac_bytes(SOURCE_MAC) + b"\x08\x00" + ip + udp + payload


def read_pcap_times(path):
    """Nanosecond stamps of a nanosecond-precision pcap file."""
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data, 0)[0]
    assert magic == 0xA1B23C4D, "not a nanosecond pcap file: %#x" % magic
    times = []
    offset = 24
    while offset + 16 <= len(data):
        seconds, nanos, captured, _ = struct.unpack_from("<IIII", data, offset)
        times.append(seconds * 1000000000 + nanos)
        offset += 16 + captured
    return times


class Server:
    """flowvane on one net_tap port in a namespace of its own, with tcpdump on the tap."""

    def __init__(self, binary, plan, own_cores, tool_cores):
        self.tool_cores = tool_cores
        self.namespace = NetNamespace("fvpace")
        self.folder = tempfile.mkdtemp()
        self.process = None
        write_config(self.folder, plan, own_cores)
        env = dict(os.environ, KQCONFPATH=self.folder, KQDATACAPTUREPATH=self.folder, KQSTATSPATH=self.folder,
                   FLOWVANE_SERIES_TOOL=SERIES_TOOL)
        self.log = open(os.path.join(self.folder, "flowvane.log"), "w")
        self.process = subprocess.Popen(self.namespace.exec_prefix() + [binary], stdout=self.log,
                                        stderr=subprocess.STDOUT, env=env)
        self.namespace.wait_for_port(PORT, self.process, timeout=60)
        self.run(["ip", "link", "set", TAP, "up"])
        self.client = self.namespace.client(PORT, timeout=60)
        self.port = self.client.call("Port.Create", [Str("net_tap0"), Str("pace")]).value
        self.client.call("Port.SetMAC", [Str(self.port), Str(SOURCE_MAC)])

    def run(self, args):
        subprocess.run(self.namespace.exec_prefix() + args, check=True, capture_output=True)

    def tool(self, args, **kw):
        return subprocess.Popen(["taskset", "-c", self.tool_cores] + self.namespace.exec_prefix() + args, **kw)

    def close(self):
        try:
            self.client.close()
        finally:
            if self.process:
                self.process.terminate()
                self.process.wait(timeout=30)
            self.log.close()
            self.namespace.close()
            subprocess.run(["rm", "-rf", self.folder])

    def measure(self, gap, reader_ms):
        """Stamps of every frame of one stream at `gap` ns, read every `reader_ms` (0: never)."""
        frames = STREAM_SECONDS * 1000000000 // gap
        pcap = os.path.join(self.folder, "pace.pcap")
        dump = self.tool(["tcpdump", "-i", TAP, "-p", "-n", "-U", "--immediate-mode", "-B", "262144", "--time-stamp-precision=nano",
                          "-w", pcap, "ether", "src", SOURCE_MAC], stderr=subprocess.PIPE)
        while b"listening on" not in dump.stderr.readline():
            pass
        stream = self.client.call("Stream.Create", [Str(self.port)]).value
        try:
            self.client.call("Stream.SetNumberOfFrames", [Str(stream), I64(frames)])
            self.client.call("Stream.SetInterFrameGap", [Str(stream), I64(gap)])
            frame = self.client.call("Frame.Create", [Str(stream)]).value
            self.client.call("Frame.SetBytes", [Str(frame), Str(udp_frame())])
            done = threading.Event()
            reader = threading.Thread(target=self.read_counters, args=(stream, reader_ms, done))
            reader.start()
            self.client.call("Stream.Start", [Str(stream)])
            deadline = time.monotonic() + STREAM_SECONDS * 3 + 5
            while self.sent(stream) < frames and time.monotonic() < deadline:
                time.sleep(0.2)
            done.set()
            reader.join()
            time.sleep(0.3)  # the last frames reach tcpdump
        finally:
            dump.send_signal(signal.SIGINT)
            self.dump_report = dump.communicate(timeout=30)[1].decode(errors="replace")
            self.client.call("Stream.Destroy", [Str(stream)])
        return frames, read_pcap_times(pcap)

    def sent(self, stream):
        ids, values = self.client.call("Stream.GetCounters", [Str(stream)]).values[1].values
        return dict(zip(ids.values, values.values)).get(PACKET_COUNT, 0)

    def read_counters(self, stream, reader_ms, done):
        if reader_ms == 0:
            done.wait()
            return
        reader = self.namespace.client(PORT, timeout=60)
        try:
            while not done.wait(reader_ms / 1000.0):
                reader.call("Stream.GetCounters", [Str(stream)])
        finally:
            reader.close()


def percentile(ordered, fraction):
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def summary(gap, frames, times):
    gaps = [b - a for a, b in zip(times, times[1:])]
    if not gaps:
        return "frames %d / %d" % (len(times), frames)
    ordered = sorted(gaps)
    mean = (times[-1] - times[0]) / len(gaps)
    late = sum(1 for g in gaps if g > gap + 2000000)

    def us(ns):
        return "%9.1f" % (ns / 1000.0)

    return "%7d / %-7d %7.4f %s %s %s %s %s %5d" % (
        len(times), frames, mean / gap, us(ordered[len(ordered) // 2]), us(percentile(ordered, 0.99)),
        us(percentile(ordered, 0.999)), us(ordered[-1]), us(gaps[0]), late)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--baseline", help="another flowvane program to measure in the same run")
    parser.add_argument("--own-cores", default="4,5,6,7", help="master, stack, receive, transmit")
    parser.add_argument("--tool-cores", default="2,3")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--plans", default="own,one")
    parser.add_argument("--readers", default="0,100,10", help="ms between counter reads; 0: none")
    parser.add_argument("--gaps", default="1000000,100000,10000", help="set gaps in ns")
    args = parser.parse_args()
    own_cores = [int(c) for c in args.own_cores.split(",")]
    assert len(own_cores) == 4, "--own-cores names four cores"
    binaries = [("new", os.path.join(args.build, "flowvane", "flowvane"))]
    if args.baseline:
        binaries.insert(0, ("baseline", args.baseline))
    print("load average %s; times in µs" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print("%-4s %-8s %8s %6s %-17s %7s %9s %9s %9s %9s %9s %5s" % (
        "plan", "build", "gap", "reads", "frames", "mean/set", "p50", "p99", "p99.9", "longest", "first",
        ">+2ms"))
    for plan in args.plans.split(","):
        for gap in [int(g) for g in args.gaps.split(",")]:
            for reader_ms in [int(r) for r in args.readers.split(",")]:
                for run in range(args.runs):
                    for label, binary in binaries:
                        server = Server(binary, plan, own_cores, args.tool_cores)
                        try:
                            frames, times = server.measure(gap, reader_ms)
                        finally:
                            server.close()
                        print("%-4s %-8s %8s %6s %s" % (plan, label, "%d µs" % (gap // 1000),
                                                        "%d ms" % reader_ms if reader_ms else "none",
                                                        summary(gap, frames, times)), flush=True)


if __name__ == "__main__":
    main()
