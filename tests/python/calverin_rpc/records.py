"""Result records as people read them: each family's counter ids by name and unit, the
layouts of the records that carry more than a counter map, and values printed with their
units (frames, bytes, durations in ns shown in ns, µs, ms or s by their size, time stamps
as UTC times, "-" for a counter that has seen nothing).

    record = records.decode("Latency.Tracker", client.call("Latency.Tracker.GetCounters", [Str(t)]))
    for name, value, unit in records.named("Latency.Tracker", record["counters"]):
        print(name, records.show(value, unit))
"""

import datetime

FRAMES, BYTES, NS, TIME, COUNT = "frames", "bytes", "ns", "time", "count"

# A minimum or a first time that has seen nothing holds the largest INT64, a maximum or a
# last time the smallest: no measure, whatever its unit.
NOTHING_SEEN = (2 ** 63 - 1, -2 ** 63)

# Ids 100 to 160 mean the same in every family.
COMMON = {
    100: ("PacketCount", FRAMES),
    110: ("ByteCount", BYTES),
    120: ("Timestamp", TIME),
    130: ("TimestampFirst", TIME),
    140: ("TimestampLast", TIME),
    150: ("FramesizeMinimum", BYTES),
    160: ("FramesizeMaximum", BYTES),
}

_TRAFFIC = {170: ("IntervalDuration", NS)}

# The further ids of each family, by the command family that reads it.
FAMILIES = {
    "Frame": _TRAFFIC,
    "Stream": _TRAFFIC,
    "Trigger": _TRAFFIC,
    "Port": _TRAFFIC,
    "Latency.Basic": {
        170: ("MinimumLatency", NS),
        180: ("AverageLatency", NS),
        190: ("MaximumLatency", NS),
        200: ("Jitter", NS),
        210: ("PacketCountInvalid", FRAMES),
        220: ("IntervalDuration", NS),
    },
    "Latency.Tracker": {
        170: ("MinimumLatency", NS),
        180: ("AverageLatency", NS),
        190: ("MaximumLatency", NS),
        200: ("Jitter", NS),
        210: ("Resolution", NS),
        220: ("RangeMinimum", NS),
        230: ("RangeMaximum", NS),
        240: ("BucketWidth", NS),
        250: ("BucketCount", COUNT),
        260: ("PacketCountInvalid", FRAMES),
        270: ("PacketCountBelowMinimum", FRAMES),
        280: ("PacketCountAboveMaximum", FRAMES),
    },
    "OutOfSequence": {
        170: ("OutOfSequenceCount", FRAMES),
        180: ("InvalidSequenceCount", FRAMES),
        190: ("IntervalDuration", NS),
    },
    "SizeDistribution": {
        170: ("PacketCountBelowMinimum", FRAMES),
        180: ("PacketCountAboveMaximum", FRAMES),
    },
}

# What follows the counter map in a family's result record (LIST[INT64 time, map, ...]).
EXTRA_MEMBERS = {
    "Latency.Tracker": ("buckets",),  # INT64 node: frames per latency bucket
    "SizeDistribution": ("sizes",),  # LIST[INT32 sizes, INT64 counts]
}


def name_of(family, counter_id):
    """(name, unit) of a counter id in a family; ids that it does not know keep their number."""
    known = FAMILIES[family].get(counter_id) or COMMON.get(counter_id)
    return known if known else ("CounterId(%d)" % counter_id, COUNT)


def id_of(family, name):
    """The counter id of a name in a family (KeyError when the family has no such counter)."""
    for counter_id, (known, _) in list(COMMON.items()) + list(FAMILIES[family].items()):
        if known == name:
            return counter_id
    raise KeyError("%s has no counter %s" % (family, name))


def counters(packed):
    """A packed counter map (LIST[INT32 ids, INT64 values]) as a dict of id to value, in
    the order sent."""
    ids, values = packed.values
    return dict(zip(ids.values, values.values))


def decode(family, packed):
    """A family's packed result record as a dict: "timestamp", "counters" (id to value) and
    the family's extra members ("buckets" a list, "sizes" a dict of frame size to count)."""
    record = {"timestamp": packed[0].value, "counters": counters(packed[1])}
    for index, member in enumerate(EXTRA_MEMBERS.get(family, ()), start=2):
        node = packed[index]
        if member == "sizes":
            sizes, numbers = node.values
            record[member] = dict(zip(sizes.values, numbers.values))
        else:
            record[member] = list(node.values)
    return record


def named(family, by_id):
    """[(name, value, unit)] of a dict of counter id to value, in its order."""
    result = []
    for counter_id, value in by_id.items():
        name, unit = name_of(family, counter_id)
        result.append((name, value, unit))
    return result


def by_name(family, by_id):
    """A dict of counter id to value keyed by counter name instead."""
    return {name: value for name, value, _ in named(family, by_id)}


def duration(ns):
    """Nanoseconds in the largest unit that keeps the number at 1 or more: "750 ns",
    "589.598 µs", "12.500 ms", "1.000 s"."""
    for scale, name in ((1000000000, "s"), (1000000, "ms"), (1000, "µs")):
        if abs(ns) >= scale:
            return "%.3f %s" % (ns / scale, name)
    return "%d ns" % ns


def show(value, unit):
    """A value with its unit: "1000 frames", "128000 bytes", "589.598 µs", "1.000 s",
    "2024-05-01 12:00:00.000123 UTC"; "-" for a counter that has seen nothing (either
    sentinel of NOTHING_SEEN, or a time stamp of 0)."""
    if value in NOTHING_SEEN:
        return "-"
    if unit == NS:
        return duration(value)
    if unit == TIME:
        if not value:
            return "-"
        moment = datetime.datetime.fromtimestamp(value // 1000000000, datetime.timezone.utc)
        return "%s.%06d UTC" % (moment.strftime("%Y-%m-%d %H:%M:%S"), value % 1000000000 // 1000)
    if unit == COUNT:
        return str(value)
    return "%d %s" % (value, unit)
