"""The Stream, Schedule and ScheduleGroup command families over RPC on the software pair:
defaults, reply shapes and refusals, the common argument form (extra and missing items,
identifiers of every kind, batches), counters and the consuming history, schedules prepared
and started together, and a stream that outlives the client that created it."""

import itertools
import time

import pytest

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401
from calverin_rpc import I32, I64, List, NodeKind, RpcError, Str

STREAM = "Calverin::StreamController_"
SCHEDULE = "Calverin::StreamStartSchedule_"
SECOND = 1000000000
IDLE_IDS = [100, 110, 120, 170]
COUNTED_IDS = [100, 110, 120, 170, 130, 140, 150, 160]


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def make_port(client, name="east", interface="virtual0"):
    return client.call("Port.Create", [Str(interface), Str(name)]).value


def make_stream(client, port):
    return client.call("Stream.Create", [Str(port)]).value


def schedule_of(stream):
    """Every stream makes its start schedule right after itself: both counters go together."""
    return SCHEDULE + stream[len(STREAM):]


def counters(map_node):
    """A packed counter map as {id: value}, after checking that ids and values pair up."""
    ids, values = map_node.values
    assert ids.kind == NodeKind.INT32 and values.kind == NodeKind.INT64
    assert len(ids) == len(values)
    return dict(zip(ids.values, values.values))


def ids_of(map_node):
    return map_node.values[0].values


def stream_counters(client, stream):
    stamp, map_node = client.call("Stream.GetCounters", [Str(stream)]).values
    assert stamp.kind == NodeKind.INT64
    return counters(map_node)


def history(client, stream):
    stamp, intervals, cumulative = client.call("Stream.GetHistoryCounters", [Str(stream)]).values
    assert len(intervals) == len(cumulative)
    return stamp.value, intervals.values, cumulative.values


def running(client, stream):
    return client.call("Stream.GetRuntimeStatus", [Str(stream)]).values[1].values[1].values[0] == 2


def wait_until(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.01)


def frame_bytes(size):
    """An Ethernet frame to a unicast address nobody has, padded to size."""
    header = bytes.fromhex("020000000099" "0200000000aa" "88b5")
    return header + bytes(size - len(header))


@pytest.fixture
def add_frame(flowvane):
    """add_frame(stream, size=100) -> frame id, or the test is skipped without frame commands."""

    def add(stream, size=100, client=None):
        c = client or flowvane.client
        try:
            frame = c.call("Frame.Create", [Str(stream)]).value
        except RpcError as e:
            if e.type_name == "UnknownCommand":
                pytest.skip("no frame commands in this build")
            raise
        c.call("Frame.SetBytes", [Str(frame), Str(frame_bytes(size))])
        return frame

    return add


def test_defaults_and_reply_shapes(flowvane):
    c = flowvane.client
    port = make_port(c)
    stream = make_stream(c, port)
    assert stream.startswith(STREAM)
    assert make_stream(c, port) == STREAM + str(int(stream[len(STREAM):]) + 1)

    stamp, status = c.call("Stream.GetRuntimeStatus", [Str(stream)]).values
    assert stamp.kind == NodeKind.INT64
    assert status == List(I32(1, 100, 101), I32(1, 0, 0))

    before = time.time_ns()
    stamp, map_node = c.call("Stream.GetCounters", [Str(stream)]).values
    assert ids_of(map_node) == IDLE_IDS
    values = counters(map_node)
    assert values[100] == 0 and values[110] == 0 and values[170] == SECOND
    assert values[120] % SECOND == 0 and values[120] <= stamp.value and values[120] + SECOND > before

    assert c.call("Stream.GetIntervalDuration", [Str(stream)]) == I64(SECOND)
    assert c.call("Stream.GetIntervalBufferLength", [Str(stream)]) == I64(6)
    _, intervals, cumulative = history(c, stream)
    assert len(intervals) == 1 and ids_of(intervals[0]) == IDLE_IDS

    for setter in ("Stream.SetNumberOfFrames", "Stream.SetInitialTimeToWait", "Stream.ClearCounters",
                   "Stream.Stop"):
        assert c.call(setter, [Str(stream), I64(5)]) == I32()
    c.call("Stream.SetIntervalBufferLength", [Str(stream), I64(0)])
    c.call("Stream.SetIntervalBufferLength", [Str(stream), I64(1000000)])
    assert c.call("Stream.GetIntervalBufferLength", [Str(stream)]) == I64(1000000)
    c.call("Stream.SetIntervalDuration", [Str(stream), I64(250000000)])
    assert c.call("Stream.GetIntervalDuration", [Str(stream)]) == I64(250000000)


def test_refusals_carry_their_types_and_texts(flowvane):
    c = flowvane.client
    port = make_port(c)
    s = Str(make_stream(c, port))
    cases = [
        ("Stream.Start", [s], "IncompleteConfig", "Packet"),
        ("Stream.SetInterFrameGap", [s, I64(0)], "TechnicalError", "Stream.InvalidFrameInterval"),
        ("Stream.SetInterFrameGap", [s, I64(-1)], "TechnicalError", "Stream.InvalidFrameInterval"),
        ("Stream.SetMultipleBurstModifier", [s, I64(0), I64(0)], "ConfigError",
         "MultipleBurstModifier: minimum burst size is 1. Got: 0"),
        ("Stream.SetMultipleBurstModifier", [s, I64(0), I64(1)], "ConfigError",
         "MultipleBurstModifier: minimum inter-burst gap is 1ns. Got: 0ns"),
        ("Stream.SetMultipleBurstModifier", [s, I64(-4), I64(3)], "ConfigError",
         "MultipleBurstModifier: minimum inter-burst gap is 1ns. Got: -4ns"),
        ("Stream.SetNormalDistributionModifier", [s, I64(0)], "ConfigError",
         "Not implemented: NormalDistributionModifier"),
        ("Stream.SetNormalDistributionModifier", [s, I64(77)], "ConfigError",
         "Not implemented: NormalDistributionModifier"),
        ("Stream.SetIntervalDuration", [s, I64(0)], "ConfigError", "InvalidSnapshotInterval"),
        ("Stream.SetIntervalBufferLength", [s, I64(1000001)], "ConfigError",
         "Invalid snapshot buffer length: 1000001"),
        ("Stream.SetIntervalBufferLength", [s, I64(-1)], "ConfigError", "Invalid snapshot buffer length: -1"),
        ("Stream.Create", [s], "TechnicalError", "std::bad_cast"),
    ]
    for name, args, type_name, message in cases:
        e = error_of(c, name, args)
        assert (name, e.type_name, e.message) == (name, type_name, message)
    assert c.call("Stream.GetIntervalDuration", [s]) == I64(SECOND)
    assert c.call("Stream.GetIntervalBufferLength", [s]) == I64(6)
    assert not running(c, s.value)
    # The burst refusal is a configuration error, the start refusal one of incomplete configuration.
    assert error_of(c, "Stream.Start", [s]).type_names[-2:] == ["ConfigError", "IncompleteConfig"]
    # Configuration errors are logged where they are raised.
    assert "throw Communication::ConfigError(MultipleBurstModifier: minimum burst size is 1. Got: 0)" in \
        flowvane.output()


def test_common_argument_form(flowvane):
    c = flowvane.client
    port = make_port(c)
    stream = make_stream(c, port)
    other = make_stream(c, port)
    unknown = STREAM + "999999"
    cases = [
        ("extra item ignored", "Stream.GetIntervalDuration", [Str(stream), I64(5)], I64(SECOND)),
        ("STRING id with two values: the first", "Stream.GetIntervalDuration", [Str(stream, "nonsense")],
         I64(SECOND)),
        ("missing item", "Stream.SetInterFrameGap", [Str(stream)],
         ("TechnicalError", "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)")),
        ("no arguments at all", "Stream.GetCounters", [],
         ("TechnicalError", "vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)")),
        ("INT32 id", "Stream.GetIntervalDuration", [I32(0)], ("TechnicalError", "std::bad_cast")),
        ("INT64 id never names a created object", "Stream.GetIntervalDuration", [I64(0)],
         ("TechnicalError", "Remote object not found: 0")),
        ("unknown text id", "Stream.GetCounters", [Str(unknown)],
         ("TechnicalError", "Remote object not found: " + unknown)),
        ("a port is no stream", "Stream.Start", [Str(port)], ("TechnicalError", "std::bad_cast")),
        ("a stream is no schedule", "Schedule.Start", [Str(stream)], ("TechnicalError", "std::bad_cast")),
        ("argument of the wrong kind", "Stream.SetInterFrameGap", [Str(stream), I32(5)],
         ("TechnicalError", "std::bad_cast")),
        ("batch of an empty INT64 node", "Stream.GetCounters/Batch", [I64()], List()),
        ("batch of an empty STRING node", "Stream.GetRuntimeStatus/Batch", [Str()], List()),
        ("batch of an INT32 node of values", "Stream.GetHistoryCounters/Batch", [I32(1, 2, 3)], List()),
        ("batch failing at the second id", "Stream.GetCounters/Batch", [Str(stream, unknown, other)],
         ("TechnicalError", "Remote object not found: " + unknown)),
        ("group with an unknown id", "ScheduleGroup.Stop", [Str(stream, unknown)],
         ("TechnicalError", "Remote object not found: " + unknown)),
        ("group of a port: not schedulable", "ScheduleGroup.Prepare", [Str(port)],
         ("TechnicalError", "std::bad_cast")),
    ]
    for what, name, args, expected in cases:
        if isinstance(expected, tuple):
            e = error_of(c, name, args)
            assert (what, e.type_name, e.message) == (what, ) + expected
        else:
            assert (what, c.call(name, args)) == (what, expected)
    # After every refusal the connection goes on serving.
    assert c.call("Stream.GetIntervalBufferLength", [Str(stream)]) == I64(6)

    batch = c.call("Stream.GetCounters/Batch", [Str(other, stream)])
    assert batch.kind == NodeKind.LIST and len(batch) == 2
    for record in batch.values:
        stamp, map_node = record.values
        assert stamp.kind == NodeKind.INT64 and ids_of(map_node) == IDLE_IDS
    statuses = c.call("Stream.GetRuntimeStatus/Batch", [Str(stream, other)])
    assert [r.values[1] for r in statuses.values] == [List(I32(1, 100, 101), I32(1, 0, 0))] * 2
    histories = c.call("Stream.GetHistoryCounters/Batch", [Str(stream)])
    assert len(histories) == 1 and len(histories.values[0].values) == 3

    c.call("Stream.Destroy", [Str(other)])
    for name in ("Stream.Start", "Stream.Destroy", "Schedule.Start"):
        target = schedule_of(other) if name.startswith("Schedule") else other
        e = error_of(c, name, [Str(target)])
        assert e.message == "Remote object not found: " + target


def test_schedule_commands_and_the_second_start(flowvane):
    c = flowvane.client
    port = make_port(c)
    stream = make_stream(c, port)
    schedule = Str(schedule_of(stream))
    assert c.call("Schedule.Stop", [schedule]) == I32()  # never started
    assert c.call("Schedule.SetInitialTimeToWait", [schedule, I64(-5)]) == I32()
    c.call("Schedule.SetInitialTimeToWait", [schedule, I64(60 * SECOND)])
    assert c.call("Schedule.Start", [schedule]) == I32()
    assert "Calverin::StreamStartSchedule::start: already started." not in flowvane.output()
    assert c.call("Schedule.Start", [schedule]) == I32()
    flowvane.wait_for_output("WARNING Calverin::StreamStartSchedule::start: already started.")
    c.call("Schedule.Stop", [schedule])
    c.call("Schedule.Start", [schedule])  # stopped: may start again, without a warning
    assert flowvane.output().count("::start: already started.") == 1
    # Preparing hands the schedule to its stream, which has no frame yet.
    e = error_of(c, "Schedule.Prepare", [schedule])
    assert (e.type_name, e.message) == ("IncompleteConfig", "Packet")
    assert "Failed to prepare schedule" not in flowvane.output()  # a single schedule is not a group

    # Destroyed, the schedule leaves its stream's schedules: preparing the stream as part of a
    # group no longer starts it (nor fails for want of a frame).
    assert c.call("Schedule.Destroy", [schedule]) == I32()
    assert c.call("ScheduleGroup.Prepare", [Str(stream)]) == I32()
    assert not running(c, stream)
    assert c.call("Stream.GetIntervalDuration", [Str(stream)]) == I64(SECOND)  # the stream stays


def test_group_commands_log_each_object_and_keep_going_past_start_failures(flowvane):
    c = flowvane.client
    port = make_port(c)
    streams = [make_stream(c, port) for _ in range(2)]
    for name in ("ScheduleGroup.Start", "ScheduleGroup.Stop", "ScheduleGroup.Prepare"):
        assert c.call(name, [Str()]) == I32()
        assert c.call(name, [I32(4, 5)]) == I32()
    assert "Schedule: " not in flowvane.output()

    assert c.call("ScheduleGroup.Start", [Str(*streams)]) == I32()
    assert c.call("ScheduleGroup.Stop", [Str(*streams)]) == I32()
    for verb in ("Starting", "Stopping"):
        for stream in streams:
            assert "INFO Schedule: %s RemoteId %s" % (verb, stream) in flowvane.output()

    e = error_of(c, "ScheduleGroup.Prepare", [Str(*streams)])
    assert (e.type_name, e.message) == ("IncompleteConfig", "Packet")
    out = flowvane.output()
    assert "Schedule: Preparing RemoteId " + streams[0] in out
    assert "Schedule: Preparing RemoteId " + streams[1] not in out  # the first failure ends the list
    assert "ERROR Failed to prepare schedule: Stream.PacketRequired" in out


def test_setters_while_running_and_counters(flowvane, add_frame):
    c = flowvane.client
    port = make_port(c)
    s = make_stream(c, port)
    add_frame(s, 100)
    c.call("Stream.SetInterFrameGap", [Str(s), I64(1000000)])
    c.call("Stream.Start", [Str(s)])
    assert running(c, s)
    c.call("Stream.Start", [Str(s)])  # already running: no change, no error
    for name, args in [
        ("Stream.SetNumberOfFrames", [I64(3)]),
        ("Stream.SetInterFrameGap", [I64(5)]),
        ("Stream.SetInitialTimeToWait", [I64(5)]),
        ("Stream.SetMultipleBurstModifier", [I64(5), I64(2)]),
        ("Stream.SetIntervalDuration", [I64(5000000)]),
        ("Stream.SetIntervalBufferLength", [I64(3)]),
    ]:
        e = error_of(c, name, [Str(s)] + args)
        assert (name, e.type_name) == (name, "ConfigAttemptedDuringRun")
    assert c.call("Stream.GetIntervalDuration", [Str(s)]) == I64(SECOND)
    assert c.call("Stream.GetIntervalBufferLength", [Str(s)]) == I64(6)

    wait_until(lambda: stream_counters(c, s)[100] >= 5)
    stamp, map_node = c.call("Stream.GetCounters", [Str(s)]).values
    assert ids_of(map_node) == COUNTED_IDS
    values = counters(map_node)
    assert values[110] == 100 * values[100] and values[150] == values[160] == 100
    assert values[130] <= values[140]

    c.call("Stream.Stop", [Str(s)])
    assert not running(c, s)
    c.call("Stream.ClearCounters", [Str(s)])
    assert ids_of(c.call("Stream.GetCounters", [Str(s)]).values[1]) == IDLE_IDS
    _, intervals, _ = history(c, s)
    assert len(intervals) == 1
    c.call("Stream.SetInterFrameGap", [Str(s), I64(2000000)])  # configurable again


def test_history_returns_closed_windows_once_then_the_open_one(flowvane, add_frame):
    c = flowvane.client
    port = make_port(c)
    s = make_stream(c, port)
    add_frame(s, 90)
    interval = 100000000
    c.call("Stream.SetIntervalDuration", [Str(s), I64(interval)])
    c.call("Stream.SetInterFrameGap", [Str(s), I64(1000000)])
    c.call("Stream.SetNumberOfFrames", [Str(s), I64(20)])
    c.call("Stream.Start", [Str(s)])
    wait_until(lambda: not running(c, s))
    time.sleep(0.35)  # a few silent windows end

    stamp, intervals, cumulative = history(c, s)
    assert 3 <= len(intervals) <= 7
    starts = [counters(m)[120] for m in intervals]
    assert all(b - a == interval for a, b in zip(starts, starts[1:]))
    assert starts[-1] <= stamp < starts[-1] + interval  # the open window comes last
    assert sum(counters(m)[100] for m in intervals) == 20
    assert ids_of(intervals[-1]) == IDLE_IDS
    # The twenty frames may straddle a window boundary: each total is the running sum.
    sent = [counters(m)[100] for m in intervals]
    assert [counters(m)[100] for m in cumulative] == list(itertools.accumulate(sent))
    assert all(ids_of(m) == COUNTED_IDS for m in cumulative)
    assert all(counters(m)[170] == interval for m in intervals + cumulative)

    # An immediate second read has only the open window and the total (retried when a
    # window happened to end between the two reads).
    for _ in range(10):
        first, _, _ = history(c, s)
        second, intervals, cumulative = history(c, s)
        if first // interval == second // interval:
            assert len(intervals) == len(cumulative) == 1
            assert counters(cumulative[0])[100] == 20
            break
    else:
        pytest.fail("no two reads within one window")


def test_group_prepare_starts_the_streams_counted_from_preparation(flowvane, add_frame):
    c = flowvane.client
    ports = [make_port(c, "east", "virtual0"), make_port(c, "west", "virtual1")]
    streams = [make_stream(c, p) for p in ports]
    wait = 1500000000  # long enough that the checks below see both streams still starting
    for s in streams:
        add_frame(s, 64)
        c.call("Stream.SetNumberOfFrames", [Str(s), I64(1)])
        c.call("Stream.SetInitialTimeToWait", [Str(s), I64(wait)])
    prepared = time.time_ns()
    assert c.call("ScheduleGroup.Prepare", [Str(*streams)]) == I32()
    assert all(running(c, s) for s in streams)
    for s in streams:
        assert "INFO Schedule: Preparing RemoteId " + s in flowvane.output()
    c.call("ScheduleGroup.Start", [Str(*streams)])  # the run step changes nothing for the streams
    wait_until(lambda: not any(running(c, s) for s in streams))
    firsts = []
    for s in streams:
        values = stream_counters(c, s)
        assert values[100] == 1
        firsts.append(values[130])
    assert all(first >= prepared + wait for first in firsts)

    # Prepared again while sending: refused; prepared while starting: accepted.
    c.call("Stream.SetNumberOfFrames", [Str(streams[0]), I64(-1)])
    c.call("Stream.SetInitialTimeToWait", [Str(streams[0]), I64(0)])
    c.call("Stream.SetInterFrameGap", [Str(streams[0]), I64(1000000)])
    c.call("ScheduleGroup.Prepare", [Str(streams[0])])
    wait_until(lambda: stream_counters(c, streams[0])[100] > 0)
    e = error_of(c, "ScheduleGroup.Prepare", [Str(streams[0])])
    assert (e.type_name, e.message) == ("ConfigAttemptedDuringRun", "")
    assert " throw Communication::ConfigAttemptedDuringRun" in flowvane.output()
    c.call("Stream.Stop", [Str(streams[0])])


def test_stream_outlives_the_client_that_created_it(flowvane, netns, add_frame):
    owner = flowvane.client
    port = make_port(owner)
    guest = netns.client(9002)
    s = make_stream(guest, port)
    add_frame(s, 64, client=guest)
    guest.close()  # the guest's session ends; its stream stays with the owner's port
    time.sleep(0.3)  # a few timer ticks pass without the guest

    owner.call("Stream.SetInterFrameGap", [Str(s), I64(1000000)])
    owner.call("Stream.Start", [Str(s)])
    wait_until(lambda: stream_counters(owner, s)[100] > 0)
    owner.call("Stream.Stop", [Str(s)])
    owner.call("Stream.Destroy", [Str(s)])
    e = error_of(owner, "Stream.GetCounters", [Str(s)])
    assert e.message == "Remote object not found: " + s

    # And the stream of a guest destroyed with the port it sits on.
    guest = netns.client(9002)
    s = make_stream(guest, port)
    guest.close()
    owner.call("Port.Destroy", [Str(port)])
    assert error_of(owner, "Stream.GetCounters", [Str(s)]).message == "Remote object not found: " + s
    assert flowvane.running()
    assert "ERROR" not in flowvane.output()


def test_counter_reads_get_through_while_a_stream_sends_flat_out(flowvane, add_frame):
    # The bundled configuration runs every thread on one core, where a transmit thread
    # that retakes its lock at once would keep every controller read waiting for good.
    c = flowvane.client
    s = make_stream(c, make_port(c))
    add_frame(s, 64)
    c.call("Stream.SetInterFrameGap", [Str(s), I64(1)])
    c.call("Stream.Start", [Str(s)])
    wait_until(lambda: stream_counters(c, s)[100] > 0)
    first = stream_counters(c, s)[100]
    wait_until(lambda: stream_counters(c, s)[100] > first)  # the next window's frames
    history(c, s)
    assert running(c, s)
    c.call("Stream.Stop", [Str(s)])
