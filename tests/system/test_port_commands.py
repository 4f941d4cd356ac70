"""The Port and VLAN command families over RPC on the software pair: ports made on an
interface and lost with their client, their defaults and refusals, capabilities, counter
shapes and the batch forms, and the VLAN tag list."""

import signal
import time

import pytest

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401
from calverin_rpc import I32, I64, List, NodeKind, RpcError, Str
from test_stream_commands import wait_until

PREFIX = "Calverin::FlowvanePortController_"


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def create(client, name="east", interface="virtual0"):
    return client.call("Port.Create", [Str(interface), Str(name)]).value


def users(client):
    keys, values = client.call("Server.GetUsers").values
    return dict(zip(keys.texts, (v.texts for v in values.values)))


def counter_ids(counters):
    ids, values = counters.values
    assert len(ids) == len(values)
    return ids.values


def test_ports_are_users_of_their_interface_until_their_client_goes(flowvane, netns):
    c = flowvane.client
    first = create(c)
    assert first.startswith(PREFIX)
    other = netns.client(9002)
    kept = create(other, "west")
    assert int(kept[len(PREFIX):]) == int(first[len(PREFIX):]) + 1
    assert users(c) == {"virtual0": ["east", "west"], "virtual1": []}

    # An unknown interface fails and uses up no identifier.
    e = error_of(c, "Port.Create", [Str("nosuch"), Str("x")])
    assert (e.type_name, e.message) == ("TechnicalError", "InterfaceNotFound")
    assert "ERROR FlowvaneInterface not found nosuch" in flowvane.output()
    mine = [create(c, "east"), create(c, "south", "virtual1")]
    assert int(mine[0][len(PREFIX):]) == int(kept[len(PREFIX):]) + 1
    c.close()

    survivor = netns.client(9002)
    # The clean-ups of a client that left run between other clients' requests: wait for
    # them to end before looking.
    wait_until(lambda: users(survivor) == {"virtual0": ["west"], "virtual1": []})
    for gone in [first] + mine:
        e = error_of(survivor, "Port.GetMDL", [Str(gone)])
        assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: " + gone)
    assert survivor.call("Port.GetMDL", [Str(kept)]) == I32(1514)
    assert users(survivor) == {"virtual0": ["west"], "virtual1": []}
    survivor.call("Port.Destroy", [Str(kept)])
    assert users(survivor) == {"virtual0": [], "virtual1": []}
    other.close()


def test_defaults_and_refusals_leave_values_as_they_were(flowvane):
    c = flowvane.client
    port = Str(create(c))
    assert c.call("Port.GetMDL", [port]) == I32(1514)
    assert c.call("Port.GetIntervalDuration", [port]) == I64(1000000000)
    assert c.call("Port.GetIntervalCount", [port]) == I64(6)
    maximum = c.call("Port.GetMaximumMDL", [port]).value

    e = error_of(c, "Port.SetMDL", [port, I32(maximum + 1)])
    assert (e.type_name, e.message) == ("InvalidConfig", str(maximum + 1))
    c.call("Port.SetMDL", [port, I32(maximum)])
    assert c.call("Port.GetMDL", [port]) == I32(maximum)

    e = error_of(c, "Port.SetIntervalDuration", [port, I64(0)])
    assert (e.type_name, e.message) == ("ConfigError", "InvalidSnapshotInterval")
    assert c.call("Port.GetIntervalDuration", [port]) == I64(1000000000)
    for bad in (1000001, -1):
        e = error_of(c, "Port.SetIntervalCount", [port, I64(bad)])
        assert (e.type_name, e.message) == ("ConfigError", "Invalid snapshot buffer length: %d" % bad)
    assert c.call("Port.GetIntervalCount", [port]) == I64(6)
    c.call("Port.SetIntervalCount", [port, I64(1000000)])
    assert c.call("Port.GetIntervalCount", [port]) == I64(1000000)

    e = error_of(c, "Port.SetMAC", [port, Str("02:00:00:00:00:zz")])
    assert e.type_name == "BadMACAddress"
    c.call("Port.SetMAC", [port, Str("02:00:00:00:00:01")])
    # An unknown port is reported before the address is looked at.
    e = error_of(c, "Port.SetMAC", [Str(PREFIX + "999999"), Str("bad")])
    assert e.message == "Remote object not found: " + PREFIX + "999999"
    e = error_of(c, "Port.GetMDL", [])
    assert e.type_name == "TechnicalError"


def test_capabilities_are_the_fixed_list(flowvane):
    c = flowvane.client
    port = Str(create(c))
    bools, integers, texts = c.call("Port.CapabilitiesGet", [port]).values
    assert [b.values[0] for b in bools.values] == [I32(t) for t in (1, 2, 100, 101, 102, 110, 111, 103)]
    for capability in bools.values:
        kind, value, description, version = capability.values
        assert value == I32(1) and version == Str("2.0.0") and description.value.startswith("True when")
    assert bools.values[0].values[2] == Str("True when IPv4 traffic is supported")
    (stacking,) = integers.values
    assert stacking.values[0] == I32(3) and stacking.values[1].kind == NodeKind.INT64
    assert 1 <= stacking.values[1].value <= 4
    assert stacking.values[2] == Str("Maximum number of stacked VLANs supported on this Flowvane interface")
    assert len(texts) == 0


def test_counters_history_and_batches(flowvane):
    c = flowvane.client
    ports = [create(c, "p%d" % i) for i in range(3)]
    result = c.call("Port.GetCounters", [Str(ports[0])])
    stamp, snapshot = result.values
    assert stamp.kind == NodeKind.INT64
    for half in snapshot.values:
        assert counter_ids(half) == [100, 110, 120, 170]
        assert half.values[1].values[0:2] == [0, 0]
        assert half.values[1].values[3] == 1000000000

    stamp, intervals, cumulative = c.call("Port.GetHistoryCounters", [Str(ports[0])]).values
    assert len(intervals) == len(cumulative) >= 1
    again = c.call("Port.GetHistoryCounters", [Str(ports[0])])
    assert 1 <= len(again.values[1]) <= 2  # the open window, and one more if a window just closed

    batch = c.call("Port.GetCounters/Batch", [Str(*ports)])
    assert batch.kind == NodeKind.LIST and len(batch) == 3
    assert all(len(r.values) == 2 for r in batch.values)
    assert len(c.call("Port.GetHistoryCounters/Batch", [Str(*ports)])) == 3
    assert c.call("Port.GetCounters/Batch", [Str()]) == List()
    for name in ("Port.GetCounters/Batch", "Port.GetHistoryCounters/Batch"):
        e = error_of(c, name, [Str(ports[0], PREFIX + "999999", ports[1])])
        assert e.message == "Remote object not found: " + PREFIX + "999999"

    c.call("Port.ResetCounters", [Str(ports[1])])
    for r in c.call("Port.GetCounters/Batch", [Str(*ports)]).values:
        for half in r.values[1].values:
            assert half.values[1].values[0] >= 0 and half.values[1].values[1] >= 0


def test_vlan_tags(flowvane):
    c = flowvane.client
    port = Str(create(c))
    assert c.call("VLAN.GetCount", [port]) == I32(0)
    e = error_of(c, "VLAN.GetId", [port])
    assert (e.type_name, e.message) == (
        "TechnicalError", "vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)")

    maximum = c.call("Port.CapabilitiesGet", [port]).values[1].values[0].values[1].value
    c.call("VLAN.AddVLANTag", [port])
    assert c.call("VLAN.GetProtocolIdByIndex", [port, I32(0)]) == I32(33024)
    assert c.call("VLAN.GetProtocolIdByIndex", [port, I32(7)]) == I32(34984)
    c.call("VLAN.SetId", [port, I32(0x1064)])
    assert c.call("VLAN.GetIdByIndex", [port, I32(0)]) == I32(100)
    c.call("VLAN.SetPriority", [port, I32(13)])
    assert c.call("VLAN.GetPriority", [port]) == I32(5)
    c.call("VLAN.SetDropEligible", [port, I32(5)])
    assert c.call("VLAN.GetDropEligible", [port]) == I32(1)
    e = error_of(c, "VLAN.SetIdByIndex", [port, I32(1), I32(3)])
    assert e.message == "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"

    for _ in range(maximum - 1):
        c.call("VLAN.AddVLANTag", [port])
    e = error_of(c, "VLAN.AddVLANTag", [port])
    assert (e.type_name, e.message) == ("MaxVLANCountExceeded", str(maximum))
    assert c.call("VLAN.GetCount", [port]) == I32(maximum)
    if maximum > 1:
        assert c.call("VLAN.GetProtocolIdByIndex", [port, I32(0)]) == I32(34984)
        c.call("VLAN.SetPriorityByIndex", [port, I32(1), I32(2)])
        assert c.call("VLAN.GetPriorityByIndex", [port, I32(0)]) == I32(5)
        assert c.call("VLAN.GetPriorityByIndex", [port, I32(1)]) == I32(2)
        c.call("VLAN.SetDropEligibleByIndex", [port, I32(1), I32(0)])
        assert c.call("VLAN.GetDropEligibleByIndex", [port, I32(1)]) == I32(0)

    e = error_of(c, "VLAN.GetCount", [Str(PREFIX + "999999")])
    assert e.message == "Remote object not found: " + PREFIX + "999999"


def test_destroyed_ports_are_skipped_at_disconnect_and_sending_without_schedules_works(flowvane, netns):
    c = netns.client(9002)
    port = Str(create(c, "gone"))
    c.call("Port.Start", [port])
    c.call("Port.Stop", [port])
    c.call("Port.Destroy", [port])
    e = error_of(c, "Port.Destroy", [port])
    assert e.message == "Remote object not found: " + port.value
    c.close()
    assert users(flowvane.client) == {"virtual0": [], "virtual1": []}
    assert "ERROR" not in flowvane.output()


def test_history_holds_closed_windows_up_to_the_count_then_the_open_one(flowvane):
    c = flowvane.client
    port = Str(create(c))
    interval = 100000000
    c.call("Port.SetIntervalDuration", [port, I64(interval)])
    c.call("Port.SetIntervalCount", [port, I64(3)])
    c.call("Port.GetHistoryCounters", [port])
    time.sleep(0.6)
    stamp, intervals, cumulative = c.call("Port.GetHistoryCounters", [port]).values
    assert len(intervals) == len(cumulative) == 4  # three closed windows kept, and the open one
    starts = []
    for snapshot in intervals.values:
        unicast = snapshot.values[0]
        entries = dict(zip(unicast.values[0].values, unicast.values[1].values))
        assert entries[170] == interval
        starts.append(entries[120])
    assert all(b - a == interval for a, b in zip(starts, starts[1:]))
    assert starts[-1] % interval == 0 and starts[-1] <= stamp.value < starts[-1] + interval
    # The interval belongs to the interface: every port there sees it.
    other = Str(create(c, "other"))
    assert c.call("Port.GetIntervalDuration", [other]) == I64(interval)


def test_shutdown_destroys_the_ports_that_clients_left_behind(flowvane):
    c = flowvane.client
    for i in range(3):
        port = Str(create(c, "left%d" % i, "virtual%d" % (i % 2)))
    c.call("VLAN.AddVLANTag", [port])
    assert flowvane.stop(signal.SIGTERM) == 0
    assert "ERROR" not in flowvane.output()
