"""The daemon-level command family over RPC on port 9101: descriptions of the daemon
and its host, the (still empty) device list, its users, the common start, the
management addresses, and the errors of the binding rules."""

import subprocess
import time

import pytest

from command_reference import documented_commands
from conftest import find_binary
from gatherhub_fixtures import daemon, error_of, identity, ip, netns, run_gatherhub  # noqa: F401
from calverin_rpc import F64, I32, I64, List, NodeKind, Str

GHDAEMON_COMMANDS = [
    "GHDaemon.GetDeviceListSize", "GHDaemon.GetDevices", "GHDaemon.GetRegisteredDeviceIdentifiers",
    "GHDaemon.GetVersion", "GHDaemon.GetMachineId", "GHDaemon.GetServiceID", "GHDaemon.StartMobileDevices",
    "GHDaemon.GetType", "GHDaemon.GetSeries", "GHDaemon.GetCurrentTimestamp", "GHDaemon.GetUsers",
    "GHDaemon.GetManagementIPAddresses",
]


def test_the_command_reference_lists_every_served_command(daemon):
    """docs/commands.md is made from the registrations without a running daemon; the running
    one serves exactly those commands."""
    assert sorted(daemon.client.call("RPC.Server.GetCommands").texts) == sorted(documented_commands("gatherhub"))


def test_every_command_is_registered_and_no_batch_form(daemon):
    names = daemon.client.call("RPC.Server.GetCommands").texts
    for name in GHDAEMON_COMMANDS:
        assert name in names
    assert not [n for n in names if n.endswith("/Batch")]
    for name in ["GHDaemon.GetDeviceListSize/Batch", "GHDaemon.GetUsers/Batch", "GHDaemon.getType"]:
        error = error_of(daemon.client, name, [List(Str("x"))])
        assert (error.type_names, error.message) == (["UnknownCommand"], name)


@pytest.mark.parametrize("args", [None, [], [Str("ignored"), I64(5)], I32(7)])
def test_constant_and_descriptive_answers(daemon, args):
    c = daemon.client
    assert c.call("GHDaemon.GetType", args) == Str("Gatherhub")
    assert c.call("GHDaemon.GetSeries", args) == Str("1000")
    version = subprocess.run([find_binary("gatherhub"), "-v", "-s", "-c", "/dev/null"],
                             capture_output=True).stdout.decode().split("\n")[0]
    assert c.call("GHDaemon.GetVersion", args) == Str(version)


def test_current_timestamp_is_the_real_time_clock_in_nanoseconds(daemon):
    before = time.time_ns()
    stamp = daemon.client.call("GHDaemon.GetCurrentTimestamp")
    after = time.time_ns()
    assert stamp.kind == NodeKind.INT64 and len(stamp) == 1
    assert before - 1000000 <= stamp.value <= after + 1000000


def test_empty_device_list(daemon):
    c = daemon.client
    assert c.call("GHDaemon.GetDeviceListSize") == I64(0)
    assert c.call("GHDaemon.GetRegisteredDeviceIdentifiers") == Str()
    assert c.call("GHDaemon.GetDevices", [Str("alice")]) == I32()
    assert c.call("GHDaemon.GetUsers") == List(Str(), List())


@pytest.mark.parametrize("ids", [I32(), I64(), Str(), I32(1, 2)])
def test_start_of_no_devices_is_four_seconds_ahead(daemon, ids):
    before = time.time_ns()
    start = daemon.client.call("GHDaemon.StartMobileDevices", [ids])
    after = time.time_ns()
    assert start.kind == NodeKind.INT64
    assert before + 4000000000 - 1000000 <= start.value <= after + 4000000000 + 1000000
    assert "INFO: Will start devices at %d (current time = " % start.value in daemon.output()


def test_binding_errors_and_the_daemon_serves_on(daemon):
    c = daemon.client
    missing = error_of(c, "GHDaemon.GetDevices", [])
    assert missing.type_names == ["TechnicalError"] and "_M_range_check" in missing.message
    wrong_kind = error_of(c, "GHDaemon.GetDevices", [I64(3)])
    assert (wrong_kind.type_names, wrong_kind.message) == (["TechnicalError"], "std::bad_cast")

    unknown = error_of(c, "GHDaemon.StartMobileDevices", [Str("Calverin::RPCMobileDevice_77", "x")])
    assert (unknown.type_names, unknown.message) == (
        ["TechnicalError"], "Remote object not found: Calverin::RPCMobileDevice_77")
    unknown_int = error_of(c, "GHDaemon.StartMobileDevices", [I64(12)])
    assert unknown_int.message == "Remote object not found: 12"
    for bad in [F64(1.0), List(Str("a"))]:
        nested = error_of(c, "GHDaemon.StartMobileDevices", [bad])
        assert (nested.type_names, nested.message) == (["TechnicalError"], "std::bad_cast")
    assert error_of(c, "GHDaemon.StartMobileDevices", []).type_names == ["TechnicalError"]

    # Extra argument elements are ignored; and the daemon still answers.
    assert c.call("GHDaemon.GetDevices", [Str("bob"), Str("extra")]) == I32()
    assert c.call("GHDaemon.GetType") == Str("Gatherhub")
    out = daemon.output()
    assert "WARNING: Rethrowing std::exception as TechnicalError: Remote object not found: Calverin::RPCMobileDevice_77" in out


def test_management_addresses_follow_the_hosts_interfaces(daemon, netns):
    c = daemon.client
    # Only the loopback interface with 127.0.0.1: nothing to report.
    assert c.call("GHDaemon.GetManagementIPAddresses") == Str()

    # Both ends of the pair stay inside the daemon's namespace; the link is left down,
    # which does not matter for the list.
    ip("-n", netns.name, "link", "add", "ghv0", "type", "veth", "peer", "name", "ghv1")
    ip("-n", netns.name, "addr", "add", "198.18.0.1/24", "dev", "ghv0")
    ip("-n", netns.name, "addr", "add", "198.18.1.1/24", "dev", "ghv0")
    ip("-n", netns.name, "addr", "add", "198.19.0.9/24", "dev", "ghv1")
    ip("-n", netns.name, "addr", "add", "127.0.0.5/8", "dev", "lo")
    ip("-n", netns.name, "-6", "addr", "add", "2001:db8::1/64", "dev", "ghv0")
    addresses = c.call("GHDaemon.GetManagementIPAddresses").texts
    assert sorted(addresses) == ["127.0.0.5", "198.18.0.1", "198.18.1.1", "198.19.0.9"]
    # Two addresses of one interface keep the system's order.
    assert addresses.index("198.18.0.1") < addresses.index("198.18.1.1")
