"""The trigger families over RPC (Trigger, OutOfSequence, SizeDistribution, Latency.Basic,
Latency.Tracker) and the Capture family: one counter of identifiers behind all of them,
the entry orders of idle readings, the refusals with their error types and texts, and,
with the Linux kernel as the peer of a DPDK af_packet port (scapy sends from the kernel's
namespace), filters, captured frames read back byte for byte, sequence tags checked in
order and with damaged check words, latency from time tags, and the shared consuming
rings of the histories."""

import time

import pytest

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401 (fixtures)
from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import I32, I64, List, NodeKind, RpcError, Str

PREFIX = "Calverin::TriggerController_"
SECOND = 1000000000

CREATES = ["Trigger.CreateBasic", "Trigger.CreateSizeDistribution", "OutOfSequence.Create", "SizeDistribution.Create",
           "Latency.Basic.Create", "Latency.Tracker.Create", "Capture.Add"]


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def counters(record):
    """{id: value} and the ids in order of a packed counter map."""
    ids, values = record.values
    assert ids.kind == NodeKind.INT32 and values.kind == NodeKind.INT64 and len(ids) == len(values)
    return dict(zip(ids.values, values.values)), list(ids.values)


def reading(client, name, trigger):
    """(map, ids in order) of a reading whose reply is LIST[time stamp, map, ...]."""
    return counters(client.call(name, [Str(trigger)]).values[1])


def history(client, name, trigger):
    """(interval maps, cumulative maps), each a list of {id: value}."""
    stamp, intervals, cumulative = client.call(name, [Str(trigger)]).values
    assert stamp.kind == NodeKind.INT64
    return [counters(m)[0] for m in intervals.values], [counters(m)[0] for m in cumulative.values]


def number(identifier):
    assert identifier.startswith(PREFIX), identifier
    return int(identifier[len(PREFIX):])


def port_on(client, interface):
    return client.call("Port.Create", [Str(interface), Str("east")]).value


# ---- the software pair: no frames, only the command surface ----

def test_every_create_draws_from_one_counter_and_checks_its_parent(flowvane):
    c = flowvane.client
    port = port_on(c, "virtual0")
    made = [c.call(name, [Str(port)]).value for name in CREATES]
    assert [number(t) for t in made] == list(range(number(made[0]), number(made[0]) + len(CREATES)))

    e = error_of(c, "Trigger.CreateBasic", [Str(made[0])])
    assert (e.type_name, e.message) == ("TechnicalError", "std::bad_cast")
    e = error_of(c, "Latency.Basic.Create", [Str("nosuch")])
    assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: nosuch")
    # Every command but Create accepts a trigger of any family.
    assert reading(c, "Trigger.GetCounters", made[2])[1] == [100, 110, 120, 170]
    c.call("Trigger.Destroy", [Str(made[-1])])
    e = error_of(c, "Capture.Destroy", [Str(made[-1])])
    assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: " + made[-1])
    e = error_of(c, "Trigger.Destroy", [Str(port)])
    assert (e.type_name, e.message) == ("TechnicalError", "std::bad_cast")
    # Destroying the port takes its triggers with it.
    c.call("Port.Destroy", [Str(port)])
    e = error_of(c, "OutOfSequence.GetCounters", [Str(made[2])])
    assert e.message == "Remote object not found: " + made[2]


def test_idle_readings_hold_exactly_the_entries_that_need_no_frame(flowvane):
    c = flowvane.client
    port = port_on(c, "virtual0")
    t = c.call("Latency.Tracker.Create", [Str(port)]).value
    values, ids = reading(c, "Trigger.GetCounters", t)
    assert ids == [100, 110, 120, 170]
    assert values[100] == values[110] == 0 and values[170] == SECOND and values[120] % SECOND == 0
    assert reading(c, "OutOfSequence.GetCounters", t)[1] == [100, 110, 120, 190, 170, 180]
    values, ids = reading(c, "Latency.Basic.GetCounters", t)
    assert ids == [100, 110, 120, 220, 210] and values[220] == SECOND

    stamp, tracker, buckets = c.call("Latency.Tracker.GetCounters", [Str(t)]).values
    values, ids = counters(tracker)
    assert ids == [100, 110, 120, 220, 230, 240, 250, 260, 270, 280]
    assert (values[220], values[230], values[240], values[250]) == (0, SECOND, 1000000, 1000)
    assert buckets == I64(*([0] * 1000))
    assert c.call("Latency.Tracker.GetRange", [Str(t)]) == List(I64(0), I64(SECOND))
    assert c.call("Latency.Tracker.GetBucketCount", [Str(t)]) == I32(1000)
    assert c.call("Latency.Tracker.GetBucketWidth", [Str(t)]) == I64(1000000)

    stamp, sizes, distribution = c.call("SizeDistribution.GetCounters", [Str(t)]).values
    assert counters(sizes)[1] == [100, 110, 120, 170, 180]
    assert distribution == List(I32(), I64())

    for name in ("Trigger.GetHistoryCounters", "OutOfSequence.GetHistoryCounters", "Latency.Basic.GetHistoryCounters"):
        intervals, cumulative = history(c, name, t)
        assert len(intervals) == len(cumulative) >= 1

    # Batch forms: request order, empty for none, and all or nothing.
    other = c.call("Trigger.CreateBasic", [Str(port)]).value
    both = c.call("Trigger.GetCounters/Batch", [Str(t, other)])
    assert len(both) == 2 and all(len(r) == 2 for r in both.values)
    for name in ("Trigger.GetCounters/Batch", "Trigger.GetHistoryCounters/Batch", "SizeDistribution.GetCounters/Batch",
                 "OutOfSequence.GetHistoryCounters/Batch", "Latency.Tracker.GetCounters/Batch"):
        assert c.call(name, [Str()]) == List()
        e = error_of(c, name, [Str(t, "nosuch")])
        assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: nosuch")


def test_refusals_name_what_was_refused_and_change_nothing(flowvane):
    c = flowvane.client
    port = port_on(c, "virtual0")
    t = c.call("Latency.Basic.Create", [Str(port)]).value
    s = c.call("OutOfSequence.Create", [Str(port)]).value
    tracker = c.call("Latency.Tracker.Create", [Str(port)]).value
    cases = [
        ("Trigger.SetIntervalBufferLength", [Str(t), I64(0)], "ConfigError", "Invalid snapshot buffer length: 0"),
        ("OutOfSequence.SetIntervalBufferLength", [Str(s), I64(1000001)], "ConfigError",
         "Invalid snapshot buffer length: 1000001"),
        ("Latency.Basic.SetIntervalDuration", [Str(t), I64(0)], "ConfigError", "InvalidSnapshotInterval"),
        ("Latency.Basic.SetTagFormat", [Str(t), List(I32(0), I32(0))], "ConfigError",
         "Unsupported time tag format: FORMAT_TIME_US"),
        ("Latency.Tracker.SetTagFormat", [Str(tracker), List(I32(0), I32(1))], "ConfigError",
         "Unsupported time tag format: FORMAT_TIME_US_CRC"),
        # An unknown tag type arrives as the zeroed format.
        ("Latency.Basic.SetTagFormat", [Str(t), List(I32(5), I32(2))], "ConfigError",
         "Unsupported time tag format: FORMAT_TIME_US"),
        ("Latency.Basic.SetTagFormat", [Str(t), List(I32(1), I32(1))], "ConfigError", "Unsupported TagType: 1"),
        ("OutOfSequence.SetTagFormat", [Str("nosuch"), List(I32(1), I32(0))], "UnsupportedConfig",
         "Unsupported Sequence Tag Format. Only FORMAT_SEQUENCE_0_CRC is supported."),
        ("OutOfSequence.SetTagFormat", [Str(s), List(I32(0), I32(2))], "ConfigError", "Unsupported TagType: 0"),
        ("Latency.Tracker.SetRange", [Str(tracker), I64(100), I64(100)], "ConfigError",
         "InvalidLatencyDistributionRange"),
        ("Latency.Tracker.SetRange", [Str(tracker), I64(-(1 << 63)), I64((1 << 63) - 1)], "ConfigError",
         "InvalidLatencyDistributionRange"),
        ("Latency.Basic.SetTagPosition", [Str(t), I32(7)], "ConfigError", "InvalidTagPosition"),
        ("OutOfSequence.SetTagPosition", [Str(s), I32(512)], "ConfigError", "InvalidTagPosition"),
        ("Trigger.SetFilter", [Str(t), Str("udp port nine")], "BadFilter", "udp port nine"),
    ]
    for name, args, kind, message in cases:
        e = error_of(c, name, args)
        assert (e.type_name, e.message) == (kind, message), name
    assert c.call("Trigger.GetIntervalBufferLength", [Str(t)]) == I64(6)
    assert c.call("OutOfSequence.GetIntervalBufferLength", [Str(s)]) == I64(6)
    assert c.call("Latency.Basic.GetIntervalDuration", [Str(t)]) == I64(SECOND)
    assert c.call("Latency.Tracker.GetRange", [Str(tracker)]) == List(I64(0), I64(SECOND))
    assert c.call("Latency.Basic.GetTagPosition", [Str(t)]) == I32(8)
    assert c.call("OutOfSequence.GetTagPosition", [Str(s)]) == I32(8)

    # What is accepted, and the fixed answers that need no trigger.
    c.call("Latency.Basic.SetTagFormat", [Str(t), List(I32(0), I32(7))])
    assert c.call("Latency.Basic.GetTagFormat", [Str(t)]) == List(I32(0), I32(2))
    c.call("OutOfSequence.SetTagFormat", [Str("nosuch"), List(I32(1), I32(1))])
    assert c.call("OutOfSequence.GetTagFormat", [Str("nosuch")]) == List(I32(1), I32(1))
    for family in ("OutOfSequence", "Latency.Basic", "Latency.Tracker"):
        assert c.call(family + ".GetTagMetrics", [Str("nosuch")]) == List(I32(8), I32(1))
        c.call(family + ".SetTagMetrics", [Str("nosuch"), List(I32(3), I32(4))])
        c.call(family + ".SetDefaultTagFormat", [Str("nosuch")])
    e = error_of(c, "Latency.Basic.GetTagFormat", [Str("nosuch")])
    assert e.message == "Remote object not found: nosuch"
    c.call("Latency.Basic.SetTagPosition", [Str(t), I32(40)])
    assert c.call("Latency.Basic.GetTagPosition", [Str(t)]) == I32(40)
    c.call("Latency.Basic.SetDefaultTagPosition", [Str(t)])
    assert c.call("Latency.Basic.GetTagPosition", [Str(t)]) == I32(8)
    c.call("Latency.Tracker.SetRange", [Str(tracker), I64(0), I64(500)])
    assert c.call("Latency.Tracker.GetBucketCount", [Str(tracker)]) == I32(500)
    assert c.call("Latency.Tracker.GetBucketWidth", [Str(tracker)]) == I64(1)
    c.call("Trigger.SetIntervalDuration", [Str(t), I64(5 * SECOND)])
    assert reading(c, "Latency.Basic.GetCounters", t)[0][220] == 5 * SECOND


def test_capture_commands_without_frames(flowvane):
    c = flowvane.client
    port = port_on(c, "virtual0")
    capture = c.call("Capture.Add", [Str(port)]).value
    ids, values = c.call("Capture.GetStatus", [Str(capture)]).values
    assert ids == I32(100, 110, 120, 130, 140)
    assert values.kind == NodeKind.INT64 and values.values[0] == 0 and values.values[4] == 2
    c.call("Capture.Start", [Str(capture)])
    assert c.call("Capture.GetStatus", [Str(capture)]).values[1].values[4] == 3
    c.call("Capture.Stop", [Str(capture)])
    stopped = c.call("Capture.GetStatus", [Str(capture)]).values[1].values
    assert stopped[4] == 2
    time.sleep(0.05)
    assert c.call("Capture.GetStatus", [Str(capture)]).values[1].values[3] == stopped[3]

    stamp, frames = c.call("Capture.GetFrames", [Str(capture), I64(0), I64(10)]).values
    assert stamp.kind == NodeKind.INT64 and stamp.value > 0 and frames == List()
    assert c.call("Capture.GetFrames/Batch", [Str(), I64(), I64()]) == List()
    e = error_of(c, "Capture.GetFrames/Batch", [Str(capture, capture), I64(0, 0), I64(1)])
    assert e.type_name == "TechnicalError" and "differ in length" in e.message
    e = error_of(c, "Capture.GetFrames/Batch", [Str(capture, "nosuch"), I64(0, 0), I64(1, 1)])
    assert e.message == "Remote object not found: nosuch"

    # Triggers of the other families have no capture: reads fail, control does nothing.
    basic = c.call("Trigger.CreateBasic", [Str(port)]).value
    e = error_of(c, "Capture.GetStatus", [Str(basic)])
    assert (e.type_name, e.message) == ("TechnicalError", "This trigger does not have capture")
    e = error_of(c, "Capture.GetFrames", [Str(basic), I64(0), I64(1)])
    assert (e.type_name, e.message) == ("TechnicalError", "This trigger does not have a capture")
    for name in ("Capture.Start", "Capture.Stop", "Capture.Clear"):
        c.call(name, [Str(basic)])
    e = error_of(c, "Capture.Add", [Str(basic)])
    assert e.message == "std::bad_cast"


EMPTY = I32()
LIST, INT32, INT64 = NodeKind.LIST, NodeKind.INT32, NodeKind.INT64
TIME_FORMAT, SEQUENCE_FORMAT, METRICS = List(I32(0), I32(2)), List(I32(1), I32(1)), List(I32(8), I32(1))
SHARED = [("SetFilter", [Str("udp")], EMPTY)]
WINDOWS = [("GetIntervalDuration", [], I64(SECOND)), ("GetIntervalBufferLength", [], I64(6)),
           ("SetIntervalDuration", [I64(SECOND)], EMPTY), ("SetIntervalBufferLength", [I64(6)], EMPTY)]
# Every command of each family but Create and Destroy, with its arguments after the id and
# its reply (a node to match, or the kind of node).
FAMILIES = {
    "Trigger.CreateBasic": [("Trigger." + n, a, r) for n, a, r in SHARED + [
        ("ClearCounters", [], EMPTY), ("GetHistoryCounters", [], LIST), ("GetCounters", [], LIST)] + WINDOWS],
    "OutOfSequence.Create": [("OutOfSequence." + n, a, r) for n, a, r in SHARED + [
        ("ClearCounters", [], EMPTY), ("GetCounters", [], LIST), ("GetHistoryCounters", [], LIST),
        ("GetTagFormat", [], SEQUENCE_FORMAT), ("GetTagMetrics", [], METRICS), ("GetTagPosition", [], I32(8)),
        ("SetTagFormat", [SEQUENCE_FORMAT], EMPTY), ("SetTagMetrics", [METRICS], EMPTY),
        ("SetTagPosition", [I32(24)], EMPTY), ("SetDefaultTagFormat", [], EMPTY),
        ("SetDefaultTagMetrics", [], EMPTY), ("SetDefaultTagPosition", [], EMPTY)] + WINDOWS],
    "SizeDistribution.Create": [("SizeDistribution." + n, a, r) for n, a, r in SHARED + [
        ("ClearCounters", [], EMPTY), ("GetCounters", [], LIST)]],
    "Latency.Basic.Create": [("Latency.Basic." + n, a, r) for n, a, r in SHARED + [
        ("ClearCounters", [], EMPTY), ("GetCounters", [], LIST), ("GetHistoryCounters", [], LIST),
        ("GetTagFormat", [], TIME_FORMAT), ("GetTagMetrics", [], METRICS), ("GetTagPosition", [], I32(8)),
        ("SetTagFormat", [TIME_FORMAT], EMPTY), ("SetTagMetrics", [METRICS], EMPTY),
        ("SetTagPosition", [I32(24)], EMPTY), ("SetDefaultTagFormat", [], EMPTY),
        ("SetDefaultTagMetrics", [], EMPTY), ("SetDefaultTagPosition", [], EMPTY)] + WINDOWS],
    "Latency.Tracker.Create": [("Latency.Tracker." + n, a, r) for n, a, r in SHARED + [
        ("GetRange", [], List(I64(0), I64(SECOND))), ("SetRange", [I64(0), I64(2000000)], EMPTY),
        ("Reset", [], EMPTY), ("GetCounters", [], LIST), ("GetBucketCount", [], I32(1000)),
        ("GetBucketWidth", [], I64(2000)), ("GetTagFormat", [], TIME_FORMAT), ("GetTagMetrics", [], METRICS),
        ("GetTagPosition", [], I32(8)), ("SetTagFormat", [TIME_FORMAT], EMPTY), ("SetTagMetrics", [METRICS], EMPTY),
        ("SetTagPosition", [I32(24)], EMPTY), ("SetDefaultTagFormat", [], EMPTY),
        ("SetDefaultTagMetrics", [], EMPTY), ("SetDefaultTagPosition", [], EMPTY)]],
    "Capture.Add": [("Capture." + n, a, r) for n, a, r in SHARED + [
        ("Start", [], EMPTY), ("Stop", [], EMPTY), ("Clear", [], EMPTY), ("GetStatus", [], LIST),
        ("GetFrames", [I64(0), I64(1)], LIST)]],
}
BATCHES = ["Trigger.GetHistoryCounters/Batch", "Trigger.GetCounters/Batch", "OutOfSequence.GetCounters/Batch",
           "OutOfSequence.GetHistoryCounters/Batch", "SizeDistribution.GetCounters/Batch",
           "Latency.Basic.GetCounters/Batch", "Latency.Basic.GetHistoryCounters/Batch",
           "Latency.Tracker.GetCounters/Batch"]
DESTROYS = ["Trigger.Destroy", "OutOfSequence.Destroy", "SizeDistribution.Destroy", "Latency.Basic.Destroy",
            "Latency.Tracker.Destroy", "Capture.Destroy"]


def test_every_command_of_the_families_answers_under_its_name(flowvane):
    c = flowvane.client
    port = port_on(c, "virtual0")
    for create, commands in FAMILIES.items():
        t = c.call(create, [Str(port)]).value
        for name, args, reply in commands:
            got = c.call(name, [Str(t)] + args)
            if isinstance(reply, NodeKind):
                assert got.kind == reply, name
            else:
                assert got == reply, name
        for name in BATCHES:
            assert len(c.call(name, [Str(t, t)])) == 2, name
        if create == "Capture.Add":
            assert len(c.call("Capture.GetFrames/Batch", [Str(t), I64(0), I64(1)])) == 1
    for name in DESTROYS:
        victim = c.call("Trigger.CreateBasic", [Str(port)]).value
        assert c.call(name, [Str(victim)]) == EMPTY
        assert error_of(c, "Trigger.GetCounters", [Str(victim)]).message == "Remote object not found: " + victim


# ---- the kernel as the peer ----

SEND = """
import sys, time
from scapy.all import Ether, IP, UDP, Raw, sendp

def ones_sum(data):
    s = sum(int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return s

def sequence_tag(counter, damaged):
    body = counter.to_bytes(6, "big")
    check = ~ones_sum(body) & 0xFFFF
    if damaged:
        check ^= 0x5A5A
    return check.to_bytes(2, "big") + body

interface, spec = sys.argv[1], sys.argv[2]
frames = []
for item in spec.split(","):
    # port:size[:sequence[:bad]] -> a UDP frame of that size; with a sequence number the last
    # 16 bytes hold its tag and then a time tag of now
    parts = item.split(":")
    port, size = int(parts[0]), int(parts[1])
    head = Ether(src="02:00:00:00:0f:01", dst="02:00:00:00:0f:02") / IP(src="198.18.0.1", dst="198.18.0.2") / \
        UDP(sport=7, dport=port)
    room = size - len(head)
    if len(parts) > 2:
        tags = sequence_tag(int(parts[2]), len(parts) > 3)
        tags += (time.time_ns() // 10).to_bytes(8, "little")
        payload = bytes(i & 0xFF for i in range(room - 16)) + tags
    else:
        payload = bytes((i * 7 + len(frames)) & 0xFF for i in range(room))
    frames.append(head / Raw(payload))
sendp(frames, iface=interface, verbose=False)
sys.stdout.write("\\n".join(bytes(f).hex() for f in frames))
"""


def send(peer, link, spec):
    """Sends the frames of `spec` from the kernel's side -> their bytes, in order."""
    out = peer.run(["/usr/bin/python3", "-c", SEND, link.peer, spec], timeout=60).stdout.decode()
    return [bytes.fromhex(line) for line in out.split()]


def wait_for(predicate, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


@pytest.fixture
def bench(run_dpdk_flowvane, host_netns):
    """flowvane on an af_packet port with the kernel as its peer: (program, client, link, port)."""
    program = run_dpdk_flowvane("--stdout")
    link = program.peer.links[0]
    client = host_netns.client(9002, timeout=30)
    try:
        yield program, client, link, port_on(client, link.vdev)
    finally:
        client.close()


def filter_to(client, trigger, text):
    """Gives the trigger its filter and clears what it counted before: a trigger counts every
    frame from its creation until it has a filter, the kernel's own too, which may come at any
    time (a busy machine's kernel may still be announcing its link when the test begins)."""
    client.call("Trigger.SetFilter", [Str(trigger), Str(text)])
    client.call("Trigger.ClearCounters", [Str(trigger)])


def is_udp_port_9(frame):
    ip = frame[14:34]
    if frame[12:14] != b"\x08\x00" or ip[9] != 17:
        return False
    udp = frame[14 + (ip[0] & 0x0F) * 4:]
    return 9 in (int.from_bytes(udp[0:2], "big"), int.from_bytes(udp[2:4], "big"))


def test_filters_count_only_matching_frames_and_a_bad_text_keeps_the_old_one(bench):
    program, c, link, port = bench
    t = c.call("Trigger.CreateBasic", [Str(port)]).value
    filter_to(c, t, "udp port 9")
    # A capture with the same filter shows what matched, the kernel's own frames included.
    seen = c.call("Capture.Add", [Str(port)]).value
    c.call("Capture.SetFilter", [Str(seen), Str("udp port 9")])
    c.call("Capture.Start", [Str(seen)])

    def captured():
        return [f.values[1].values[0] for f in c.call("Capture.GetFrames", [Str(seen), I64(0), I64(1000)]).values[1]
                .values]

    sent = send(program.peer, link, ",".join(["9:100"] * 10 + ["10:100"] * 5))
    assert wait_for(lambda: reading(c, "Trigger.GetCounters", t)[0][100] >= 10)
    time.sleep(0.3)
    values, ids = reading(c, "Trigger.GetCounters", t)
    assert ids == [100, 110, 120, 170, 130, 140, 150, 160]
    matched = captured()
    assert all(is_udp_port_9(f) for f in matched)
    assert [f for f in matched if f in sent] == sent[:10]
    assert (values[100], values[110]) == (len(matched), sum(len(f) for f in matched))
    assert values[150] <= 100 <= values[160] and values[130] <= values[140]

    e = error_of(c, "Trigger.SetFilter", [Str(t), Str("udp port")])
    assert (e.type_name, e.message) == ("BadFilter", "udp port")
    more = send(program.peer, link, ",".join(["9:80"] * 3 + ["10:80"] * 3))
    assert wait_for(lambda: reading(c, "Trigger.GetCounters", t)[0][100] >= len(matched) + 3)
    time.sleep(0.3)
    matched = captured()
    assert [f for f in matched if f in more] == more[:3]
    assert reading(c, "Trigger.GetCounters", t)[0][100] == len(matched)


# Only the frames of these tests: the kernel may send frames of its own on the link.
OURS = "udp port 9 and ether src 02:00:00:00:0f:01"


def test_captures_read_back_the_frames_byte_for_byte_with_their_receive_times(bench):
    program, c, link, port = bench
    first = c.call("Capture.Add", [Str(port)]).value
    second = c.call("Capture.Add", [Str(port)]).value
    for capture in (first, second):
        c.call("Capture.SetFilter", [Str(capture), Str(OURS)])
    c.call("Capture.Start", [Str(first)])
    c.call("Capture.Start", [Str(second)])
    before = time.time_ns()
    sent = send(program.peer, link, "9:64,10:64,9:1514,9:200")
    after = time.time_ns()
    wanted = [sent[0], sent[2], sent[3]]
    assert wait_for(lambda: c.call("Capture.GetStatus", [Str(first)]).values[1].values[0] >= 3)
    status = c.call("Capture.GetStatus", [Str(first)]).values[1].values
    assert status[:3] == [3, 64 + 1514 + 200, 0] and status[4] == 3

    stamp, frames = c.call("Capture.GetFrames", [Str(first), I64(0), I64(1000)]).values
    assert [f.values[1].values[0] for f in frames.values] == wanted
    times = [f.values[0].value for f in frames.values]
    assert before <= times[0] <= times[1] <= times[2] <= stamp.value and times[2] <= after + 5 * SECOND
    # The same range again, a middle slice, and nothing past the end.
    again = c.call("Capture.GetFrames", [Str(first), I64(0), I64(1000)]).values[1]
    assert again == frames
    assert [f.values[1].values[0] for f in c.call("Capture.GetFrames", [Str(first), I64(1), I64(1)]).values[1]
            .values] == [wanted[1]]
    assert c.call("Capture.GetFrames", [Str(first), I64(3), I64(5)]).values[1] == List()

    batch = c.call("Capture.GetFrames/Batch", [Str(first, second), I64(2, 0), I64(5, 2)])
    assert len(batch) == 2
    assert [f.values[1].values[0] for f in batch.values[0].values[1].values] == [wanted[2]]
    assert [f.values[1].values[0] for f in batch.values[1].values[1].values] == wanted[:2]

    c.call("Capture.Stop", [Str(first)])
    c.call("Capture.Clear", [Str(first)])
    assert c.call("Capture.GetStatus", [Str(first)]).values[1].values[0] == 0
    assert c.call("Capture.GetFrames", [Str(first), I64(0), I64(10)]).values[1] == List()


def test_server_stops_cleanly_with_captured_frames_still_on_their_way_to_the_file(bench):
    program, c, link, port = bench
    capture = c.call("Capture.Add", [Str(port)]).value
    c.call("Capture.SetFilter", [Str(capture), Str(OURS)])
    c.call("Capture.Start", [Str(capture)])
    sent = send(program.peer, link, "9:64,9:300")
    assert wait_for(lambda: c.call("Capture.GetStatus", [Str(capture)]).values[1].values[0] >= 2)
    # Received after the last status: still in memory when the server is told to stop.
    send(program.peer, link, ",".join(["9:1000"] * 20))
    assert [f.values[1].values[0] for f in c.call("Capture.GetFrames", [Str(capture), I64(0), I64(2)])
            .values[1].values] == sent
    c.close()
    assert program.stop() == 0
    assert not list(program.capture_dir.glob("Capture_*"))  # the files go with their captures


def test_sequence_tags_are_checked_in_order_and_latency_read_from_time_tags(bench):
    program, c, link, port = bench
    sequence = c.call("OutOfSequence.Create", [Str(port)]).value
    tracker = c.call("Latency.Tracker.Create", [Str(port)]).value
    for t in (sequence, tracker):
        filter_to(c, t, OURS)
    c.call("OutOfSequence.SetTagPosition", [Str(sequence), I32(16)])  # the time tag follows it
    # 4 comes after 5: out of sequence. 9 carries a damaged check word and is not the next
    # number, so it counts as invalid; 6 then follows 5 as if 9 had not come.
    numbers = ["1", "2", "3", "5", "4", "9:bad", "6", "7"]
    send(program.peer, link, ",".join("9:128:" + n for n in numbers) + ",10:128:40")
    assert wait_for(lambda: reading(c, "OutOfSequence.GetCounters", sequence)[0][100] >= len(numbers))
    values, ids = reading(c, "OutOfSequence.GetCounters", sequence)
    assert ids == [100, 110, 120, 190, 130, 140, 150, 160, 170, 180]
    assert (values[100], values[170], values[180]) == (len(numbers), 1, 1)

    values, ids = reading(c, "Latency.Basic.GetCounters", tracker)
    assert ids == [100, 110, 120, 220, 130, 140, 150, 160, 170, 190, 180, 200, 210]
    assert values[210] == 0
    # Sender and receiver share the host's clock: small positive latencies.
    assert 0 < values[170] <= values[180] <= values[190] < 60 * SECOND
    stamp, tracked, buckets = c.call("Latency.Tracker.GetCounters", [Str(tracker)]).values
    tracked = counters(tracked)[0]
    # One latency sample per received group: at least one, at most one per frame.
    assert tracked[260] == 0 and 1 <= sum(buckets.values) + tracked[270] + tracked[280] <= tracked[100]
    assert len(buckets) == 1000


def test_history_reads_of_every_family_share_one_consuming_ring(bench):
    program, c, link, port = bench
    t = c.call("OutOfSequence.Create", [Str(port)]).value
    filter_to(c, t, OURS)
    c.call("Trigger.SetIntervalBufferLength", [Str(t), I64(50)])
    c.call("Trigger.SetIntervalDuration", [Str(t), I64(100000000)])
    send(program.peer, link, "9:100:1,9:100:2")
    time.sleep(0.45)
    # A current reading closes the windows that ended without consuming them; then a window
    # too long to end during the reads keeps the rings as they are.
    assert reading(c, "Trigger.GetCounters", t)[0][100] == 2
    c.call("Trigger.SetIntervalDuration", [Str(t), I64(3600 * SECOND)])
    intervals, cumulative = history(c, "Latency.Basic.GetHistoryCounters", t)
    assert len(intervals) == len(cumulative) >= 4
    assert all(m[220] == 3600 * SECOND for m in intervals + cumulative)
    assert cumulative[-1][100] == 2 and sum(m[100] for m in intervals) == 2
    for name in ("Trigger.GetHistoryCounters", "OutOfSequence.GetHistoryCounters"):
        intervals, cumulative = history(c, name, t)
        assert (len(intervals), len(cumulative)) == (1, 1), name
    both = c.call("OutOfSequence.GetHistoryCounters/Batch", [Str(t, t)])
    assert [len(h.values[1]) for h in both.values] == [1, 1]
