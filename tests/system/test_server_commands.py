"""The Server and Interface command families over RPC: identity, physical interfaces,
users, the wall clock, the common start and stop of ports, and the interface queries."""

import time

import pytest

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401
from calverin_rpc import I32, I64, List, NodeKind, RpcError, Str


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


@pytest.fixture
def served(run_flowvane, netns, config_dir):
    """flowvane with a service identifier file, and a client."""
    (config_dir / "server.uuid").write_text("6f1c2b9e-service-id\n")
    program = run_flowvane("--stdout")
    client = netns.client(9002)
    try:
        yield program, client
    finally:
        client.close()


def test_identity_answers(served):
    _, c = served
    assert c.call("Server.GetVersion") == Str("2.13.2")
    assert c.call("Server.GetServiceType") == Str("Flowvane")
    assert c.call("Server.GetSeries") == Str("TESTSERIES")
    assert c.call("Server.GetType") == Str("Flowvane TESTSERIES")
    assert c.call("Server.GetServiceID") == Str("6f1c2b9e-service-id")
    with open("/etc/machine-id") as f:
        assert c.call("Server.GetMachineId") == Str(f.readline().strip())
    # Commands without arguments ignore whatever comes along.
    assert c.call("Server.GetVersion", [I32(1), Str("x")]) == Str("2.13.2")


def test_interfaces_describe_each_physical_interface(served):
    _, c = served
    reply = c.call("Server.GetInterfaces")
    assert reply.kind == NodeKind.LIST and len(reply) == 2
    ids = []
    for descriptor, name in zip(reply.values, ["virtual0", "virtual1"]):
        server_id, physical_id, interface_ids, kind, link, mac, vendor, product = descriptor.values
        assert server_id == Str("")
        assert physical_id.kind == NodeKind.INT64 and len(physical_id) == 1
        ids.append(physical_id.value)
        assert interface_ids == Str(name)
        assert (kind, link, vendor, product) == (Str("nontrunk"), Str("online"), Str(""), Str(""))
        assert len(mac.value) == 17 and mac.value == mac.value.lower()
    assert len(set(ids)) == 2
    # The identifiers stay the same while the server runs.
    assert [d.values[1].value for d in c.call("Server.GetInterfaces").values] == ids


def test_users_list_every_interface(served):
    _, c = served
    users = c.call("Server.GetUsers")
    assert users == List(Str("virtual0", "virtual1"), List(Str(), Str()))


def test_current_timestamp_is_the_wall_clock_in_nanoseconds(served):
    _, c = served
    before = time.time_ns()
    stamp = c.call("Server.GetCurrentTimestamp")
    after = time.time_ns()
    assert stamp.kind == NodeKind.INT64
    assert before <= stamp.value <= after
