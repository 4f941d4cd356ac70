"""The steps of a test run on a simulated device, shared by the test-run system tests: a
device known to the daemon with its clock offset, asynchronous commands whose replies
wait, preparing and fetching results, and the counter records clients read."""

import re
import time

from gatherhub_fixtures import LOCALTIME, create, introduce, run, settled
from calverin_rpc import I32, I64, NodeKind, Str

BEHIND = -3.5  # the device's clock, in seconds from the daemon's
DESCRIPTION = re.compile(r'^\{"command":"set","scenariodescription":\{"scenarioid":(\d+),(.*)\}\}$')
MIN64 = -9223372036854775808
MAX64 = 9223372036854775807


def drain(netns, device):
    """Contacts until nothing is queued for the device (a new enough app is told about the
    hub first)."""
    for _ in range(5):
        if run(netns, device.contact()).reply_text == LOCALTIME:
            return
    raise AssertionError("the device's queue does not empty")


def known_device(daemon, netns, uuid="d1", **options):
    """A device introduced to the daemon, whose clock offset the daemon has estimated: a
    sample is taken only from a round trip below the quickest one seen, a bound that grows by
    5 % with every clock reading. The acquaintance's quick round trip can set that bound while
    its own sample is dropped, so on a loaded machine the contacts go on until the bound has
    grown past the round trips of the moment (a few hundred readings at most)."""
    device = settled(uuid, clock_offset=BEHIND, **options)
    introduce(netns, device)
    line = re.compile(r"\(%s\) updated its time offset to (-?\d+) us!" % uuid)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        drain(netns, device)
        offsets = [int(v) for v in line.findall(daemon.output())]
        if offsets and abs(offsets[-1] - 3500000) < 200000:
            return device
    raise AssertionError("no clock offset for %s" % uuid)


def call(client, name, object_id, *args):
    return client.call(name, [Str(object_id)] + list(args))


def pending(client, name, object_id, *args):
    """Sends an asynchronous command and shows that its reply waits: a later synchronous
    command on the same connection is answered first."""
    waiting = client.send(name, [Str(object_id)] + list(args))
    probe = client.send("GHDaemon.GetType")
    assert client.recv().message_id == probe
    return waiting


def answer(client, waiting):
    reply = client.recv()
    assert reply.message_id == waiting
    return reply


def make_stream(c, d, frame_bytes=b"\x00\x0a\xff"):
    s = c.call("Stream.Create", [Str(d)]).value
    call(c, "Stream.SetRemoteAddress", s, Str("198.18.9.1"))
    call(c, "Stream.SetRemotePort", s, I32(5000))
    call(c, "Stream.SetLocalPort", s, I32(6000))
    call(c, "Stream.SetNumberOfFrames", s, I64(100))
    call(c, "Stream.SetInterFrameGap", s, I64(10000000))
    f = c.call("Frame.Create", [Str(s)]).value
    call(c, "Frame.SetBytes", f, Str(frame_bytes))
    return s, f


def make_trigger(c, d, port=8000):
    t = c.call("Trigger.CreateBasic", [Str(d)]).value
    call(c, "Trigger.SetFilterSourceAddress", t, Str("198.18.9.2"))
    call(c, "Trigger.SetFilterSourceUdpPort", t, I32(7000))
    call(c, "Trigger.SetFilterDestinationUdpPort", t, I32(port))
    call(c, "Trigger.SetDuration", t, I64(3000000000))
    return t


def prepared(netns, client, device, d):
    """Prepare answered after the device's success; returns the description and its identifier."""
    waiting = pending(client, "MobileDevice.Prepare", d)
    reply_text = run(netns, device.contact()).reply_text
    assert answer(client, waiting).result() == I32()
    found = DESCRIPTION.match(reply_text)
    assert found, reply_text
    return reply_text, int(found.group(1))


def locked_device(daemon, netns, **options):
    device = known_device(daemon, netns, **options)
    d = create(daemon.client, "d1", "owner-a")
    daemon.client.call("MobileDevice.Lock", [Str(d), I32(1)])
    return device, daemon.client, d


def counters(node):
    """A counter map as (ids, values)."""
    ids, values = node.values
    assert ids.kind == NodeKind.INT32 and values.kind == NodeKind.INT64
    return ids.values, values.values


def history(client, name, object_id):
    stamp, interval, cumulative = call(client, name, object_id).values
    return stamp.value, [counters(m) for m in interval.values], [counters(m) for m in cumulative.values]


def fetch(netns, client, device, d, results):
    device.values["resultlist"] = results
    waiting = pending(client, "MobileDevice.GetResult", d)
    run(netns, device.contact())
    assert answer(client, waiting).result() == I32()
