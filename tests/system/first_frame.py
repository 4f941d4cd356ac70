"""When a started stream's first frame leaves and arrives: a stream of time-tagged frames on
virtual0, a capture on virtual1, and the first captured frame read back. Shared by the
shared-core test and its bench."""

import struct
import time

from calverin_rpc import I32, I64, Str

TX_MAC = "02:00:00:00:0f:01"


def receiver_mac(run):
    return "02:00:00:00:%02x:%02x" % (0x10 + run // 256 % 256, run % 256)


def udp_frame(run, size=128):
    mac = lambda text: bytes(int(part, 16) for part in text.split(":"))  # noqa: E731
    payload = bytes(size - 14 - 20 - 8)
    udp = struct.pack("!HHHH", 4000 + run % 60000, 9, 8 + len(payload), 0)
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp) + len(payload), 0, 0, 64, 17, 0,
                     bytes([198, 18, 0, 1]), bytes([198, 18, 0, 2]))
    return mac(receiver_mac(run)) + mac(TX_MAC) + b"\x08\x00" + ip + udp + payload


def first_frame_delays(client, run=0, wait=0, timeout=20.0):
    """(sent, received): nanoseconds from the start until the first frame's time tag (the
    transmit thread's pass) and until its receive time on the other port. The start is the
    moment just before "Stream.Start" was sent, plus the stream's initial wait of `wait` ns
    (the stream then starts on the transmit thread's own clock, whatever the client's call
    took). Each `run` has addresses of its own: frames of an earlier run still on their way
    to the other port are not taken for this one's."""
    tx = client.call("Port.Create", [Str("virtual0"), Str("first-tx")]).value
    rx = client.call("Port.Create", [Str("virtual1"), Str("first-rx")]).value
    try:
        client.call("Port.SetMAC", [Str(tx), Str(TX_MAC)])
        client.call("Port.SetMAC", [Str(rx), Str(receiver_mac(run))])
        capture = client.call("Capture.Add", [Str(rx)]).value
        client.call("Capture.SetFilter", [Str(capture), Str("udp src port %d" % (4000 + run % 60000))])
        client.call("Capture.Start", [Str(capture)])
        stream = client.call("Stream.Create", [Str(tx)]).value
        client.call("Stream.SetNumberOfFrames", [Str(stream), I64(100)])
        client.call("Stream.SetInterFrameGap", [Str(stream), I64(1000000)])
        client.call("Stream.SetInitialTimeToWait", [Str(stream), I64(wait)])
        frame = client.call("Frame.Create", [Str(stream)]).value
        client.call("Frame.SetBytes", [Str(frame), Str(udp_frame(run))])
        client.call("Frame.EnableTag", [Str(frame), I32(0), I32(1)])  # time tag, 8 bytes from the end
        start = time.time_ns() + wait
        client.call("Stream.Start", [Str(stream)])
        deadline = time.monotonic() + timeout
        while client.call("Capture.GetStatus", [Str(capture)]).values[1].values[0] == 0:
            assert time.monotonic() < deadline, "no frame arrived in %.0f s" % timeout
            time.sleep(0.005)
        first = client.call("Capture.GetFrames", [Str(capture), I64(0), I64(1)]).values[1].values[0]
        received = first.values[0].value
        data = first.values[1].values[0]
        (tag,) = struct.unpack("<Q", data[-8:])
        client.call("Stream.Stop", [Str(stream)])
        return tag * 10 - start, received - start
    finally:
        for port in (tx, rx):
            client.call("Port.Destroy", [Str(port)])
