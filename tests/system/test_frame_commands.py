"""The Frame and FrameModifier command families over RPC on the software pair: defaults,
reply shapes and refusals with their error types and messages, what a running stream
refuses, the batch forms; then on the wire, captured by a packet dump on virtual1: the
frames a stream sends from virtual0 at its gap with their time and sequence tags, field
modifiers writing their sequences, size modifiers giving their sizes, and the frame's
counters, consuming history and size distribution."""

import struct
import subprocess
import time

import pytest

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401
from calverin_rpc import I32, I64, List, NodeKind, RpcError, Str

FRAME = "Calverin::FrameController_"
MODIFIER = "Calverin::FieldModifierController_"
SECOND = 1000000000
IDLE_IDS = [100, 110, 120, 170]
COUNTED_IDS = [100, 110, 120, 170, 130, 140, 150, 160]
INT64_MAX = 9223372036854775807


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def udp_frame(size):
    """IPv4/UDP from 198.18.0.1 to 198.18.0.2 (a MAC nobody has), payload counting up."""
    head = bytes.fromhex("020000000099" "0200000000aa" "0800"
                         "4500000000000000401100" "00" "c6120001" "c6120002"
                         "30393039" "00000000")
    return head + bytes(i & 0xFF for i in range(len(head), size))


def counters(map_node):
    ids, values = map_node.values
    assert ids.kind == NodeKind.INT32 and values.kind == NodeKind.INT64
    assert len(ids) == len(values)
    return dict(zip(ids.values, values.values))


def ids_of(map_node):
    return list(map_node.values[0].values)


@pytest.fixture
def setup(flowvane):
    """(client, port, stream, frame) with 100 bytes set on a port of virtual0."""
    c = flowvane.client
    port = c.call("Port.Create", [Str("virtual0"), Str("east")]).value
    stream = c.call("Stream.Create", [Str(port)]).value
    frame = c.call("Frame.Create", [Str(stream)]).value
    c.call("Frame.SetBytes", [Str(frame), Str(udp_frame(100))])
    return c, port, stream, frame


def test_defaults_and_reply_shapes(setup):
    c, _, stream, frame = setup
    assert frame.startswith(FRAME)
    assert c.call("Frame.Create", [Str(stream)]).value == FRAME + str(int(frame[len(FRAME):]) + 1)
    for switch in ("L3AutoLength", "L3AutoChecksum", "L4AutoLength", "L4AutoChecksum"):
        assert c.call("Frame.Get%sEnabled" % switch, [Str(frame)]) == I32(0)
        c.call("Frame.Set%sEnabled" % switch, [Str(frame), I32(2)])  # any non-zero is true
        assert c.call("Frame.Get%sEnabled" % switch, [Str(frame)]) == I32(1)
    for tag in (0, 1):
        assert c.call("Frame.GetTagPosition", [Str(frame), I32(tag)]) == I32(8)
    assert c.call("Frame.GetIntervalDuration", [Str(frame)]) == I64(SECOND)
    assert c.call("Frame.GetIntervalBufferLength", [Str(frame)]) == I64(6)

    stamp, map_node = c.call("Frame.GetCumulativeSnapshot", [Str(frame)]).values
    assert stamp.kind == NodeKind.INT64
    assert ids_of(map_node) == IDLE_IDS
    values = counters(map_node)
    assert (values[100], values[110], values[170]) == (0, 0, SECOND)
    assert values[120] % SECOND == 0 and values[120] <= stamp.value

    stamp, intervals, cumulative = c.call("Frame.GetHistoryCounters", [Str(frame)]).values
    assert len(intervals) == len(cumulative) >= 1

    stamp, map_node, sizes = c.call("Frame.GetFrameSizeModifierResult", [Str(frame)]).values
    keys, counts = sizes.values
    assert keys.kind == NodeKind.INT32 and counts.kind == NodeKind.INT64
    assert list(keys.values) == list(range(1, 8192))
    assert set(counts.values) == {0}

    # Fixed answers that never look the frame up.
    for target in (frame, "nosuch"):
        assert c.call("Frame.GetTagFormat", [Str(target), I32(0)]) == List(I32(0), I32(2))
        assert c.call("Frame.GetTagFormat", [Str(target), I32(1)]) == List(I32(1), I32(1))
        assert c.call("Frame.GetTagMetrics", [Str(target), I32(5)]) == List(I32(8), I32(1))


def test_tag_commands(setup):
    c, _, _, frame = setup
    for name, args in (("Frame.EnableTag", [I32(2), I32(1)]), ("Frame.GetTagFormat", [I32(2)]),
                       ("Frame.GetTagPosition", [I32(-3)]), ("Frame.SetTagPosition", [I32(2), I32(40)]),
                       ("Frame.SetAutomaticTagPosition", [I32(7)])):
        # The tag type is checked before the identifier is looked up.
        tag = args[0].values[0]
        for target in (frame, "nosuch"):
            e = error_of(c, name, [Str(target)] + args)
            assert (e.type_name, e.message) == ("ConfigError", "Unsupported TagType: %d" % tag), name
    e = error_of(c, "Frame.SetTagPosition", [Str(frame), I32(0)])
    assert e.type_name == "TechnicalError"
    c.call("Frame.SetTagPosition", [Str(frame), I32(0), I32(40), I32(99)])  # an extra item is ignored
    assert c.call("Frame.GetTagPosition", [Str(frame), I32(0)]) == I32(40)
    c.call("Frame.SetAutomaticTagPosition", [Str(frame), I32(0)])
    assert c.call("Frame.GetTagPosition", [Str(frame), I32(0)]) == I32(8)
    for bad in (7, 512):
        e = error_of(c, "Frame.SetTagPosition", [Str(frame), I32(0), I32(bad)])
        assert (e.type_names, e.message) == (["DomainError", "ConfigError"], "InvalidTagPosition")
    for good in (8, 511):
        c.call("Frame.SetTagPosition", [Str(frame), I32(1), I32(good)])

    c.call("Frame.EnableTag", [Str(frame), I32(0), I32(1)])
    c.call("Frame.EnableTag", [Str(frame), I32(1), I32(1)])
    c.call("Frame.SetTagPosition", [Str(frame), I32(1), I32(20)])
    e = error_of(c, "Frame.SetTagPosition", [Str(frame), I32(0), I32(24)])
    assert (e.type_name, e.message) == ("ConfigError", "ConflictingTags")
    assert c.call("Frame.GetTagPosition", [Str(frame), I32(0)]) == I32(8)
    c.call("Frame.SetTagPosition", [Str(frame), I32(0), I32(28)])
    c.call("Frame.EnableTag", [Str(frame), I32(0), I32(0)])
    c.call("Frame.SetTagPosition", [Str(frame), I32(0), I32(24)])  # the time tag is off
    e = error_of(c, "Frame.EnableTag", [Str(frame), I32(0), I32(1)])
    assert e.message == "ConflictingTags"


def test_bytes_and_size_modifier_refusals(setup):
    c, _, stream, frame = setup
    e = error_of(c, "Frame.SetBytes", [Str(frame), Str(udp_frame(59))])
    assert (e.type_names, e.message) == (["DomainError", "ConfigError", "FrameTooSmall"],
                                         "Frame should be at least 60 bytes")
    c.call("Frame.SetBytes", [Str(frame), Str(udp_frame(60))])
    e = error_of(c, "Frame.SetBytes", [Str(frame), Str(udp_frame(65537))])
    assert (e.type_name, e.message) == ("BadFrameLength", "The frame is too large")
    cases = [
        ([60, 60, 1, 1], "InvalidRangeBoundaries", ""),
        ([50, 40, 1, 1], "InvalidRangeBoundaries", ""),
        ([59, 100, 1, 1], "FrameTooSmall", "59"),
        ([60, 8193, 1, 1], "BadFrameLength", "8193"),
        ([-1, 100, 1, 1], "InvalidRangeBoundaries", ""),  # taken as 4294967295
    ]
    for values, error, message in cases:
        for name, args in (("Frame.SetGrowingSizeModifier", values), ("Frame.SetRandomSizeModifier", values[:2])):
            e = error_of(c, name, [Str(frame)] + [I64(v) for v in args])
            assert (e.type_names[:2], e.type_name, e.message) == (["DomainError", "ConfigError"], error, message)
    e = error_of(c, "Frame.SetGrowingSizeModifier", [Str(frame), I64(60), I64(100), I64(0), I64(1)])
    assert e.type_name == "ConfigError"  # a step of 0 would never leave the minimum
    c.call("Frame.SetGrowingSizeModifier", [Str(frame), I64(60), I64(8192), I64(1), I64(1)])
    c.call("Frame.SetRandomSizeModifier", [Str(frame), I64(60), I64(8192)])
    for bad in (0, -1):
        e = error_of(c, "Frame.SetIntervalDuration", [Str(frame), I64(bad)])
        assert (e.type_name, e.message) == ("ConfigError", "InvalidSnapshotInterval")
    for bad in (1000001, -1):
        e = error_of(c, "Frame.SetIntervalBufferLength", [Str(frame), I64(bad)])
        assert (e.type_name, e.message) == ("ConfigError", "Invalid snapshot buffer length: %d" % bad)
    # Objects of another class and batches.
    e = error_of(c, "Frame.SetBytes", [Str(stream), Str(udp_frame(60))])
    assert e.type_name == "TechnicalError" and "bad_cast" in e.message
    e = error_of(c, "Frame.Create", [Str(frame)])
    assert e.type_name == "TechnicalError" and "bad_cast" in e.message
    for name in ("Frame.GetHistoryCounters/Batch", "Frame.GetCumulativeSnapshot/Batch",
                 "Frame.GetFrameSizeModifierResult/Batch"):
        assert c.call(name, [Str()]) == List()
        assert len(c.call(name, [Str(frame, frame)]).values) == 2
        e = error_of(c, name, [Str(frame, stream)])
        assert "bad_cast" in e.message


def test_a_running_stream_refuses_configuration(setup):
    c, _, stream, frame = setup
    modifier = c.call("FrameModifier.AddIncrementalFieldModifier", [Str(frame)]).value
    c.call("Stream.SetInterFrameGap", [Str(stream), I64(1000000)])
    c.call("Stream.Start", [Str(stream)])
    refused = [
        ("Frame.Create", [Str(stream)]),
        ("Frame.SetBytes", [Str(frame), Str(udp_frame(80))]),
        ("Frame.SetL3AutoLengthEnabled", [Str(frame), I32(1)]),
        ("Frame.SetL3AutoChecksumEnabled", [Str(frame), I32(1)]),
        ("Frame.SetL4AutoLengthEnabled", [Str(frame), I32(1)]),
        ("Frame.SetL4AutoChecksumEnabled", [Str(frame), I32(1)]),
        ("Frame.EnableTag", [Str(frame), I32(0), I32(1)]),
        ("Frame.SetGrowingSizeModifier", [Str(frame), I64(60), I64(100), I64(1), I64(1)]),
        ("Frame.SetRandomSizeModifier", [Str(frame), I64(60), I64(100)]),
        ("FrameModifier.AddIncrementalFieldModifier", [Str(frame)]),
        ("FrameModifier.AddRandomFieldModifier", [Str(frame)]),
        ("FrameModifier.SetFieldModifierOffset", [Str(modifier), I32(4)]),
        ("FrameModifier.SetFieldModifierLength", [Str(modifier), I32(4)]),
        ("FrameModifier.SetFieldModifierMinimumValue", [Str(modifier), I64(4)]),
        ("FrameModifier.SetFieldModifierMaximumValue", [Str(modifier), I64(4)]),
        ("FrameModifier.SetFieldModifierInitialValue", [Str(modifier), I64(4)]),
        ("FrameModifier.SetFieldModifierValueStep", [Str(modifier), I64(4)]),
    ]
    for name, args in refused:
        e = error_of(c, name, args)
        assert e.type_names == ["DomainError", "InProgressError", "ConfigAttemptedDuringRun"], name
    c.call("Frame.SetTagPosition", [Str(frame), I32(1), I32(30)])
    c.call("Frame.SetAutomaticTagPosition", [Str(frame), I32(1)])
    c.call("Frame.SetIntervalDuration", [Str(frame), I64(SECOND // 2)])
    c.call("Frame.SetIntervalBufferLength", [Str(frame), I64(3)])
    c.call("Frame.ClearCounters", [Str(frame)])
    assert c.call("FrameModifier.GetFieldModifierInitialValue", [Str(modifier)]).kind == NodeKind.INT64
    c.call("FrameModifier.DestroyFieldModifier", [Str(modifier)])
    # Destroying the frame stops its stream.
    c.call("Frame.Destroy", [Str(frame)])
    e = error_of(c, "Frame.GetTagPosition", [Str(frame), I32(0)])
    assert e.message == "Remote object not found: " + frame
    e = error_of(c, "Stream.Start", [Str(stream)])
    assert (e.type_name, e.message) == ("IncompleteConfig", "Packet")


def test_field_modifier_settings(setup):
    c, _, stream, frame = setup
    for kind in ("Incremental", "Random"):
        m = c.call("FrameModifier.Add%sFieldModifier" % kind, [Str(frame)]).value
        assert m.startswith(MODIFIER)
        get = lambda what: c.call("FrameModifier.GetFieldModifier%s" % what, [Str(m)])  # noqa: E731
        assert [get(w) for w in ("Offset", "Length")] == [I32(0), I32(2)]
        assert [get(w) for w in ("MinimumValue", "MaximumValue", "InitialValue", "ValueStep")] == \
            [I64(0), I64(INT64_MAX), I64(1), I64(1)]
    c.call("FrameModifier.SetFieldModifierMinimumValue", [Str(m), I64(10)])
    c.call("FrameModifier.SetFieldModifierInitialValue", [Str(m), I64(12)])
    e = error_of(c, "FrameModifier.SetFieldModifierInitialValue", [Str(m), I64(5)])
    assert (e.type_name, e.message) == ("ConfigError", "Value less than the configured minimum!")
    c.call("FrameModifier.SetFieldModifierMaximumValue", [Str(m), I64(20)])
    e = error_of(c, "FrameModifier.SetFieldModifierInitialValue", [Str(m), I64(21)])
    assert (e.type_name, e.message) == ("ConfigError", "Value greater than the configured maximum!")
    assert c.call("FrameModifier.GetFieldModifierInitialValue", [Str(m)]) == I64(12)
    c.call("FrameModifier.SetFieldModifierMaximumValue", [Str(m), I64(11)])
    assert c.call("FrameModifier.GetFieldModifierInitialValue", [Str(m)]) == I64(10)  # to the minimum
    for length in (9, 0):
        c.call("FrameModifier.SetFieldModifierLength", [Str(m), I32(length)])
    e = error_of(c, "FrameModifier.AddIncrementalFieldModifier", [Str(stream)])
    assert "bad_cast" in e.message
    e = error_of(c, "FrameModifier.GetFieldModifierOffset", [Str(frame)])
    assert "bad_cast" in e.message
    c.call("FrameModifier.DestroyFieldModifier", [Str(m)])
    e = error_of(c, "FrameModifier.GetFieldModifierOffset", [Str(m)])
    assert e.message == "Remote object not found: " + m


def test_a_random_field_without_values_keeps_its_stream_from_starting(setup):
    c, _, stream, frame = setup
    m = c.call("FrameModifier.AddRandomFieldModifier", [Str(frame)]).value
    c.call("FrameModifier.SetFieldModifierMinimumValue", [Str(m), I64(20)])
    c.call("FrameModifier.SetFieldModifierMaximumValue", [Str(m), I64(10)])
    e = error_of(c, "Stream.Start", [Str(stream)])
    assert (e.type_name, e.message) == ("ConfigError", "Random field modifier: minimum above maximum")
    status = c.call("Stream.GetRuntimeStatus", [Str(stream)]).values[1].values[1].values
    assert status[0] == 1  # not running
    c.call("FrameModifier.SetFieldModifierMaximumValue", [Str(m), I64(30)])
    c.call("Stream.Start", [Str(stream)])
    c.call("Stream.Stop", [Str(stream)])


# ---- on the wire ----

def records(stream):
    """The frames of a pcap stream, in order."""
    out, at = [], 24
    while at + 16 <= len(stream):
        _, _, captured, _ = struct.unpack_from("<IIII", stream, at)
        out.append(stream[at + 16:at + 16 + captured])
        at += 16 + captured
    return out


def capture(c, frames, timeout=20.0):
    """The frames a dump on virtual1 took, once `frames` of them arrived."""
    dump = c.dump
    stream = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while True:
            part = c.call("PacketDump.DownloadPart", [Str(dump), I64(0), I32(1 << 20)])
            if not part.values or not part.values[0]:
                break
            stream += part.values[0]
        if len(records(stream)) >= frames:
            break
        time.sleep(0.05)
    return records(stream)


def send(c, stream, frames, gap_ns):
    """Starts a dump on virtual1 for UDP and sends `frames` from the stream."""
    c.dump = c.call("PacketDump.Create", [Str("virtual1")]).value
    c.call("PacketDump.SetFilter", [Str(c.dump), Str("udp")])
    c.call("PacketDump.Start", [Str(c.dump)])
    c.call("Stream.SetNumberOfFrames", [Str(stream), I64(frames)])
    c.call("Stream.SetInterFrameGap", [Str(stream), I64(gap_ns)])
    c.call("Stream.Start", [Str(stream)])
    got = capture(c, frames)
    time.sleep(0.2)  # anything beyond the count would arrive now
    return got + capture(c, 0, timeout=0.1)


def dissect(frames, tmp_path, *fields):
    """tshark's reading of the frames, with checksum checks on: one tuple of fields a frame."""
    path = tmp_path / "frames.pcap"
    data = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    for f in frames:
        data += struct.pack("<IIII", 0, 0, len(f), len(f)) + f
    path.write_bytes(data)
    out = subprocess.run(["tshark", "-r", str(path), "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE",
                          "-T", "fields", "-E", "separator=,"] + [a for f in fields for a in ("-e", f)],
                         capture_output=True, text=True, check=True).stdout
    return [tuple(line.split(",")) for line in out.splitlines()]


def sequence_tag(frame, position):
    tag = frame[len(frame) - position:len(frame) - position + 8]
    return int.from_bytes(tag[2:8], "big")


def time_tag(frame, position):
    return int.from_bytes(frame[len(frame) - position:len(frame) - position + 8], "little")


def test_tagged_frames_with_field_modifiers_at_the_gap(setup, tmp_path):
    c, _, stream, frame = setup
    c.call("Frame.EnableTag", [Str(frame), I32(0), I32(1)])
    c.call("Frame.EnableTag", [Str(frame), I32(1), I32(1)])
    for switch in ("L3AutoLength", "L4AutoLength", "L3AutoChecksum", "L4AutoChecksum"):
        c.call("Frame.Set%sEnabled" % switch, [Str(frame), I32(1)])
    up = c.call("FrameModifier.AddIncrementalFieldModifier", [Str(frame)]).value
    down = c.call("FrameModifier.AddIncrementalFieldModifier", [Str(frame)]).value
    rand = c.call("FrameModifier.AddRandomFieldModifier", [Str(frame)]).value
    settings = {up: (50, 2, 0, 3, 1, 2), down: (52, 4, 0, 3, -1, 1), rand: (56, 1, 100, 110, 1, 105)}
    for m, (offset, length, low, high, step, initial) in settings.items():
        c.call("FrameModifier.SetFieldModifierOffset", [Str(m), I32(offset)])
        c.call("FrameModifier.SetFieldModifierLength", [Str(m), I32(length)])
        c.call("FrameModifier.SetFieldModifierMinimumValue", [Str(m), I64(low)])
        c.call("FrameModifier.SetFieldModifierMaximumValue", [Str(m), I64(high)])
        c.call("FrameModifier.SetFieldModifierValueStep", [Str(m), I64(step)])
        c.call("FrameModifier.SetFieldModifierInitialValue", [Str(m), I64(initial)])
    frames, gap = 20, 2000000
    got = send(c, stream, frames, gap)
    assert len(got) == frames
    expected_up = [(2 + i) % 4 for i in range(frames)]
    expected_down = [(1 - i) % 4 for i in range(frames)]
    assert [int.from_bytes(f[50:52], "big") for f in got] == expected_up
    assert [int.from_bytes(f[52:56], "big") for f in got] == expected_down
    randoms = [f[56] for f in got]
    assert randoms[0] == 105 and all(100 <= v <= 110 for v in randoms)
    assert [sequence_tag(f, 16) for f in got] == list(range(frames))
    times = [time_tag(f, 8) * 10 for f in got]
    assert times == sorted(times)
    # Sent at the configured pace, not faster.
    assert times[-1] - times[0] >= (frames - 1) * gap * 0.9
    untouched = udp_frame(100)
    for f in got:
        assert len(f) == 100
        assert f[:16] == untouched[:16] and f[18:24] == untouched[18:24] and f[26:38] == untouched[26:38]
        assert f[57:84] == untouched[57:84]
    # Lengths and checksums follow every frame's content.
    assert set(dissect(got, tmp_path, "ip.len", "ip.checksum.status", "udp.length", "udp.checksum.status")) == \
        {("86", "1", "66", "1")}
    # The modifiers moved on: a restart continues their sequences.
    assert c.call("FrameModifier.GetFieldModifierInitialValue", [Str(up)]) == I64((2 + frames) % 4)


def test_size_modifiers_and_frame_counters(setup):
    c, _, stream, frame = setup
    c.call("Frame.SetIntervalDuration", [Str(frame), I64(SECOND // 10)])
    c.call("Frame.SetIntervalBufferLength", [Str(frame), I64(1000)])  # however slow the capture is
    c.call("Frame.SetGrowingSizeModifier", [Str(frame), I64(60), I64(100), I64(20), I64(2)])
    c.call("Frame.SetL3AutoLengthEnabled", [Str(frame), I32(1)])
    c.call("Frame.SetL4AutoLengthEnabled", [Str(frame), I32(1)])
    got = send(c, stream, 12, 1000000)
    assert [len(f) for f in got] == [60, 60, 80, 80, 100, 100] * 2
    for f in got:
        assert int.from_bytes(f[16:18], "big") == len(f) - 14  # IPv4 total length
        assert int.from_bytes(f[38:40], "big") == len(f) - 34  # UDP length
    time.sleep(0.25)  # past a window end: the totals count every frame
    stamp, map_node = c.call("Frame.GetCumulativeSnapshot", [Str(frame)]).values
    assert ids_of(map_node) == COUNTED_IDS
    values = counters(map_node)
    assert (values[100], values[110], values[150], values[160]) == (12, 960, 60, 100)
    assert values[170] == SECOND // 10
    assert values[130] <= values[140] <= stamp.value

    stamp, map_node, sizes = c.call("Frame.GetFrameSizeModifierResult", [Str(frame)]).values
    distribution = dict(zip(sizes.values[0].values, sizes.values[1].values))
    assert len(distribution) == 8191
    assert {k: v for k, v in distribution.items() if v} == {60: 4, 80: 4, 100: 4}

    # The history hands each closed window out once, then the running one.
    _, intervals, cumulative = c.call("Frame.GetHistoryCounters", [Str(frame)]).values
    assert 2 <= len(intervals) == len(cumulative)
    assert sum(counters(m)[100] for m in intervals.values) == 12
    assert counters(cumulative.values[-1])[100] == 12
    first = len(intervals)
    _, intervals, cumulative = c.call("Frame.GetHistoryCounters", [Str(frame)]).values
    # Consumed: what closed since is newer and empty.
    assert len(intervals) < first and sum(counters(m)[100] for m in intervals.values) == 0

    c.call("Frame.ClearCounters", [Str(frame)])
    _, map_node = c.call("Frame.GetCumulativeSnapshot", [Str(frame)]).values
    assert counters(map_node)[100] == 0 and ids_of(map_node) == IDLE_IDS

    # A random size modifier replaces the growing one.
    c.call("Frame.SetRandomSizeModifier", [Str(frame), I64(60), I64(61)])
    c.call("PacketDump.Destroy", [Str(c.dump)])
    got = send(c, stream, 20, 100000)
    assert len(got) == 20 and {len(f) for f in got} <= {60, 61}


FRAME_COMMANDS = [
    "Create", "Destroy", "SetBytes", "GetL3AutoLengthEnabled", "SetL3AutoLengthEnabled", "GetL3AutoChecksumEnabled",
    "SetL3AutoChecksumEnabled", "GetL4AutoLengthEnabled", "SetL4AutoLengthEnabled", "GetL4AutoChecksumEnabled",
    "SetL4AutoChecksumEnabled", "EnableTag", "GetTagFormat", "GetTagMetrics", "GetTagPosition", "SetTagPosition",
    "SetAutomaticTagPosition", "SetGrowingSizeModifier", "SetRandomSizeModifier", "GetIntervalDuration",
    "SetIntervalDuration", "GetIntervalBufferLength", "SetIntervalBufferLength", "ClearCounters",
    "GetHistoryCounters", "GetHistoryCounters/Batch", "GetCumulativeSnapshot", "GetCumulativeSnapshot/Batch",
    "GetFrameSizeModifierResult", "GetFrameSizeModifierResult/Batch"]
MODIFIER_COMMANDS = [
    "AddIncrementalFieldModifier", "AddRandomFieldModifier", "DestroyFieldModifier"] + [
    "%sFieldModifier%s" % (verb, what) for what in ("Offset", "Length", "MinimumValue", "MaximumValue",
                                                    "InitialValue", "ValueStep") for verb in ("Set", "Get")]


def test_the_families_register_their_wire_names(flowvane):
    names = flowvane.client.call("RPC.Server.GetCommands").texts
    assert sorted(n for n in names if n.startswith("Frame.")) == sorted("Frame." + n for n in FRAME_COMMANDS)
    assert sorted(n for n in names if n.startswith("FrameModifier.")) == \
        sorted("FrameModifier." + n for n in MODIFIER_COMMANDS)
