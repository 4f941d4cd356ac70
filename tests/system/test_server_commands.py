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


PORT_PREFIX = "Calverin::FlowvanePortController_"

SERVER = ["GetInterfaces", "GetVersion", "GetType", "GetServiceType", "GetSeries", "GetMachineId",
          "GetServiceID", "GetUsers", "StartPorts", "StopPorts", "GetCurrentTimestamp"]
PORT = ["Create", "Destroy", "SetMAC", "GetMaximumMDL", "GetMDL", "SetMDL", "Start", "Stop", "GetCounters",
        "GetCounters/Batch", "ResetCounters", "GetHistoryCounters", "GetHistoryCounters/Batch",
        "GetIntervalDuration", "SetIntervalDuration", "GetIntervalCount", "SetIntervalCount", "CapabilitiesGet"]
INTERFACE = ["GetSpeed", "GetSwitchId"]
VLAN = ["AddVLANTag", "GetId", "SetId", "GetPriority", "SetPriority", "GetDropEligible", "SetDropEligible",
        "GetCount", "GetProtocolIdByIndex", "GetIdByIndex", "SetIdByIndex", "GetPriorityByIndex",
        "SetPriorityByIndex", "GetDropEligibleByIndex", "SetDropEligibleByIndex"]


# Registrations of every family built, "/Batch" forms included; the families' own tests
# check their names one by one.
FAMILY_SIZES = {
    "Schedule": 5, "ScheduleGroup": 3, "PacketDump": 9, "IPv4": 10, "IPv6": 14, "ICMPv4": 16, "ICMPv6": 16,
    "Stream": 20, "Frame": 30,
    "FrameModifier": 15, "Latency.Basic": 21, "Latency.Tracker": 19, "OutOfSequence": 21, "Trigger": 13,
    "Capture": 9, "SizeDistribution": 6, "RTP": 29, "RTCP": 45, "DHCPv4": 17,
    "DHCPv4.SessionInfo": 8, "IGMP": 10, "IGMP.ProtocolInfo": 4, "IGMP.Schedule": 2,
    "IGMP.SessionInfo": 5,
    "HTTP.Client": 55, "HTTP.Server": 29, "HTTP.SessionInfo": 17,
    "HTTP.MultiClient": 46, "HTTP.MultiServer": 26,
    "TCP.Socket": 12, "TCP.SessionInfo": 13, "Telnet.Client": 14,
    "DHCPv6": 47, "DHCPv6.SessionInfo": 2,
    "PPPoE.Client": 5, "PPP": 13,
    "MLD": 10, "MLD.Schedule": 2, "MLD.ProtocolInfo": 4, "MLD.SessionInfo": 5,
}


def family_of(name):
    return max((f for f in FAMILY_SIZES if name.startswith(f + ".")), key=len, default=None)


def test_commands_are_exactly_the_families_built(served):
    _, c = served
    commands = c.call("RPC.Server.GetCommands").texts
    assert commands == sorted(commands, key=lambda n: n.encode())
    expected = (["RPC.Server.GetCommands"] + ["Server." + n for n in SERVER] + ["Port." + n for n in PORT] +
                ["Interface." + n for n in INTERFACE] + ["VLAN." + n for n in VLAN])
    assert sorted(n for n in commands if family_of(n) is None) == sorted(expected)
    sizes = {}
    for name in commands:
        if family_of(name):
            sizes[family_of(name)] = sizes.get(family_of(name), 0) + 1
    assert sizes == FAMILY_SIZES


def test_start_and_stop_ports_together(served, netns):
    _, c = served
    ports = [c.call("Port.Create", [Str("virtual%d" % (i % 2)), Str("p%d" % i)]).value for i in range(3)]
    c.call("Server.StartPorts", [Str(*ports)])
    c.call("Server.StartPorts", [Str()])
    c.call("Server.StopPorts", [Str(*ports)])
    c.call("Server.StopPorts", [Str()])
    # A port named twice is prepared and started twice.
    c.call("Server.StartPorts", [Str(ports[0], ports[0])])

    unknown = PORT_PREFIX + "999999"
    for name in ("Server.StartPorts", "Server.StopPorts"):
        e = error_of(c, name, [Str(ports[0], unknown)])
        assert (e.type_name, e.message) == ("TechnicalError", "Remote object not found: " + unknown)


def test_interface_queries_find_interfaces_by_name(served):
    _, c = served
    for name in ("virtual0", "virtual1"):
        speed = c.call("Interface.GetSpeed", [Str(name)])
        assert speed.kind == NodeKind.INT64 and speed.value > 0
        switch = c.call("Interface.GetSwitchId", [Str(name)])
        assert switch.kind == NodeKind.INT64
    for command in ("Interface.GetSpeed", "Interface.GetSwitchId"):
        e = error_of(c, command, [Str("eth9")])
        assert (e.type_name, e.message) == ("TechnicalError", "InterfaceNotFound")
        # An integer identifier names the interface by its decimal text.
        e = error_of(c, command, [I64(7)])
        assert e.message == "InterfaceNotFound"
