#!/usr/bin/python3
"""One test run on a device through a running gatherhub.

The device is played by the simulator under tests/python/device_simulator: it connects to
the daemon's device port with heartbeats, takes the scenario it is sent and, once started,
reports that its stream sent every frame and its trigger counted every one. The client side
is what a test program does over RPC: make the device's object and lock the device, add a
stream with its frame and a trigger, prepare, start, fetch the results and read them.

    scripts/run-gatherhub.sh &                   # gatherhub with the sample configuration
    /usr/bin/python3 examples/device_scenario.py # prints the results by name

It prints every counter of the stream and of the trigger by name with its unit and PASS when
both counted the frames sent, FAIL (exit status 1) otherwise; exit status 2 when the run could
not be made (no daemon at the address, a refused command, a device that does not answer).
"""

import argparse
import asyncio
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))

from calverin_rpc import I32, I64, RpcError, Str, records  # noqa: E402
from calverin_rpc.client import Client  # noqa: E402
from device_simulator import Device  # noqa: E402

DEVICE_ADDRESS, PEER_ADDRESS = "198.18.9.2", "198.18.9.1"
STREAM_PORTS = (6000, 5000)  # the stream's local and remote UDP port
TRIGGER_PORTS = (7000, 8000)  # the UDP ports the trigger counts frames from and to
# What is read and how a person calls it.
MEASURES = [("stream", "Stream", "Stream.GetCounters"), ("trigger", "Trigger", "Trigger.GetCounters")]


class RunError(Exception):
    """Why the run cannot be made, as a person reads it."""


class PlayedDevice(Device):
    """A device that runs the scenario it is sent without a network: from the start time on,
    its stream sends one frame per inter-frame gap and its trigger counts each of them, and
    its results say so, one entry per second of the run."""

    def __init__(self, uuid, host, port, frame_size):
        super().__init__(uuid, host=host, port=port, interval=0.2, report_version=True, app_version="2.13.0",
                         values={"device-ipv4": DEVICE_ADDRESS}, settle=True)
        self.frame_size = frame_size
        self.scenario = None
        self.start_time = None

    def apply_set(self, variable, value):
        super().apply_set(variable, value)
        if variable == "scenariodescription":
            self.scenario = value
        elif variable == "scenariostarttime":
            self.start_time = value

    def value_of(self, variable):
        if variable == "resultlist" and self.scenario and self.start_time:
            return [self.results()]
        return super().value_of(variable)

    def results(self):
        stream = next(f for f in self.scenario["flows"] if f["flowtype"] == "streamv4")
        frames, gap = stream["flow"]["numberofframes"], stream["flow"]["interframegap"]
        sent_by = lambda moment: 0 if moment < self.start_time else min(frames, (moment - self.start_time) // gap + 1)  # noqa: E731
        now = min(self.clock(), self.start_time + frames * gap)
        times = list(range(self.start_time + 1000000000, now, 1000000000)) + [now]
        totals = [sent_by(t) for t in times]
        counts = [b - a for a, b in zip([0] + totals, totals)]
        flows = []
        for flow in self.scenario["flows"]:
            first, last = (self.start_time, self.start_time + (frames - 1) * gap) if flow["flowtype"] == "triggerv4" \
                else (0, 0)
            flows.append({"id": flow["id"], "timestamparray": times, "packetcountarray": counts,
                          "bytecountarray": [n * self.frame_size for n in counts],
                          "timestampfirst": first, "timestamplast": last})
        return {"scenarioid": self.scenario["scenarioid"], "flows": flows}


class DeviceThread:
    """Runs the device's contacts on an event loop of their own beside the blocking client."""

    def __init__(self, device):
        self.device = device
        self.thread = threading.Thread(target=lambda: asyncio.run(device.run()), daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.device.stopped = True
        self.thread.join(timeout=15)


class Scenario:
    def __init__(self, client, uuid, user):
        self.c, self.uuid, self.user = client, uuid, user
        self.objects = {}
        self.device = None

    def call(self, name, *args):
        try:
            return self.c.call(name, list(args))
        except RpcError as error:
            raise RunError("gatherhub refused %s: %s (%s)" % (name, error.message or "no message",
                                                               ".".join(error.type_names))) from None

    def on(self, name, object_id, *args):
        return self.call(name, Str(object_id), *args)

    def make_device_object(self, timeout):
        """"MobileDevice.Create" once the daemon knows the device (its first heartbeat)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.device = self.c.call("MobileDevice.Create", [Str(self.uuid), Str(self.user)]).value
                return
            except RpcError as error:
                if time.monotonic() > deadline:
                    raise RunError("the device %s is not known to gatherhub: %s" % (self.uuid, error.message)) from None
                time.sleep(0.2)

    def setup(self, frames, gap_ns, size):
        self.on("MobileDevice.Lock", self.device, I32(1))
        stream = self.on("Stream.Create", self.device).value
        self.on("Stream.SetRemoteAddress", stream, Str(PEER_ADDRESS))
        self.on("Stream.SetLocalPort", stream, I32(STREAM_PORTS[0]))
        self.on("Stream.SetRemotePort", stream, I32(STREAM_PORTS[1]))
        self.on("Stream.SetNumberOfFrames", stream, I64(frames))
        self.on("Stream.SetInterFrameGap", stream, I64(gap_ns))
        frame = self.on("Frame.Create", stream).value
        self.on("Frame.SetBytes", frame, Str(bytes(size)))
        trigger = self.on("Trigger.CreateBasic", self.device).value
        self.on("Trigger.SetFilterSourceAddress", trigger, Str(PEER_ADDRESS))
        self.on("Trigger.SetFilterSourceUdpPort", trigger, I32(TRIGGER_PORTS[0]))
        self.on("Trigger.SetFilterDestinationUdpPort", trigger, I32(TRIGGER_PORTS[1]))
        # The trigger listens while the stream sends, and a second longer.
        self.on("Trigger.SetDuration", trigger, I64(frames * gap_ns + 1000000000))
        self.objects = {"stream": stream, "trigger": trigger}
        self.duration = frames * gap_ns + 1000000000  # the scenario lasts as long as its longest object

    def run(self):
        """Prepares and starts the scenario, waits for its end and fetches the results."""
        self.on("MobileDevice.Prepare", self.device)
        start = self.on("MobileDevice.Start", self.device).value
        time.sleep(max(0.0, (start + self.duration - time.time_ns()) / 1e9) + 0.5)
        self.on("MobileDevice.GetResult", self.device)
        return {key: records.decode(family, self.on(getter, self.objects[key])) for key, family, getter in MEASURES}

    def teardown(self):
        if self.device is None:
            return
        try:
            self.c.call("MobileDevice.Lock", [Str(self.device), I32(0)])
            self.c.call("MobileDevice.Destroy", [Str(self.device)])
        except (RpcError, OSError):  # the object went with the connection already
            pass


def report(results, frames):
    """The counters by name with their units, then PASS or FAIL."""
    lines = []
    for key, family, getter in MEASURES:
        lines.append("%s (%s)" % (key, getter))
        for name, number, unit in records.named(family, results[key]["counters"]):
            lines.append("  %-24s %s" % (name, records.show(number, unit)))
    counted = {key: records.by_name(family, results[key]["counters"]).get("PacketCount", 0)
               for key, family, _ in MEASURES}
    lines.append("")
    lines.append("sent %d frames, counted %d, lost %d (sent - counted)" %
                 (counted["stream"], counted["trigger"], counted["stream"] - counted["trigger"]))
    lines.append("PASS" if counted == {"stream": frames, "trigger": frames} else "FAIL")
    return lines


def arguments(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--server", default="127.0.0.1", help="address of the gatherhub")
    parser.add_argument("--rpc-port", type=int, default=9101, help="gatherhub's RPC port for clients")
    parser.add_argument("--device-port", type=int, default=9100, help="gatherhub's port for devices")
    parser.add_argument("--uuid", default="simulated-device-1", help="the simulated device's uuid")
    parser.add_argument("--user", default="device_scenario", help="the user text that the device's lock shows")
    parser.add_argument("--frames", type=int, default=100, help="frames the device's stream sends")
    parser.add_argument("--gap-ns", type=int, default=10000000, help="time from one frame to the next, in ns")
    parser.add_argument("--size", type=int, default=64, help="bytes of the frame's UDP payload")
    args = parser.parse_args(argv)
    for option, number, least in (("--frames", args.frames, 1), ("--gap-ns", args.gap_ns, 1), ("--size", args.size, 1)):
        if number < least:
            parser.error("%s %d: at least %d" % (option, number, least))
    return args


def main(argv=None):
    args = arguments(argv)
    try:
        try:
            client = Client(args.rpc_port, host=args.server, timeout=90.0)
        except OSError as error:
            raise RunError("cannot reach gatherhub at %s:%d (%s); is it running? scripts/run-gatherhub.sh starts it" %
                           (args.server, args.rpc_port, error.strerror or error)) from None
        device = PlayedDevice(args.uuid, args.server, args.device_port, args.size)
        with client, DeviceThread(device):
            scenario = Scenario(client, args.uuid, args.user)
            try:
                scenario.make_device_object(timeout=15.0)
                scenario.setup(args.frames, args.gap_ns, args.size)
                results = scenario.run()
            finally:
                scenario.teardown()
    except RunError as error:
        print("device_scenario: %s" % error, file=sys.stderr)
        return 2
    except OSError as error:
        print("device_scenario: the connection to gatherhub at %s:%d failed: %s" % (args.server, args.rpc_port, error),
              file=sys.stderr)
        return 2
    lines = report(results, args.frames)
    print("\n".join(lines))
    return 0 if lines[-1] == "PASS" else 1


if __name__ == "__main__":
    sys.exit(main())
