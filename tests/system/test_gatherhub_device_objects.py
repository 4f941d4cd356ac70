"""The device command family over RPC, with devices played by the device simulator: the
clients' device objects, what the devices reported, their capabilities and network
interfaces, the lock between two clients, the availability, and the heartbeat settings
whose replies wait for the device."""

import asyncio
import re
import time

import pytest

from gatherhub_fixtures import daemon, identity, netns, run_gatherhub  # noqa: F401
from gatherhub_fixtures import LOCALTIME, contacts, create, error_of, introduce, run, settled, throw_lines, value
from calverin_rpc import I32, I64, NodeKind, Str

OBJECT_ID = re.compile(r"Calverin::RPCMobileDevice_(\d+)$")


def test_each_session_has_its_own_object_of_a_device(daemon, netns):
    run(netns, settled("d1").contact())
    run(netns, settled("d2").contact())
    a = daemon.client
    b = netns.client()
    first = create(a, "d1", "owner-a")
    assert OBJECT_ID.match(first)
    assert create(a, "d1", "another name") == first
    other_device = create(a, "d2", "owner-a")
    theirs = create(b, "d1", "owner-b")
    assert len({first, other_device, theirs}) == 3
    assert value(a, "MobileDevice.DeviceIdGet", theirs) == "d1"
    assert daemon.client.call("GHDaemon.GetUsers").to_python() == [["d1", "d2"], [["owner-a", "owner-b"], ["owner-a"]]]

    unknown = error_of(a, "MobileDevice.Create", [Str("nope"), Str("owner-a")])
    assert (unknown.type_names, unknown.message) == (["DomainError", "ConfigError", "UnknownMobileDevice"], "nope")
    assert throw_lines(daemon, "MobileDeviceList", "UnknownMobileDevice") == ["nope"]

    a.call("MobileDevice.Destroy", [Str(first)])
    for name, args in [("MobileDevice.DeviceIdGet", []), ("MobileDevice.Destroy", []), ("MobileDevice.Lock", [I32(1)]),
                       ("MobileDevice.StateGet", []), ("MobileDevice.SetHeartbeatMaxFailCount", [I64(3)])]:
        gone = error_of(a, name, [Str(first)] + args)
        assert (gone.type_names, gone.message) == (["TechnicalError"], "Remote object not found: " + first), name
    # Numbers are never given again.
    again = create(a, "d1", "owner-a")
    numbers = [int(OBJECT_ID.match(i).group(1)) for i in (first, other_device, theirs, again)]
    assert numbers[3] > max(numbers[:3])
    b.close()


def test_what_a_device_reports_before_and_after_its_acquaintance(daemon, netns):
    device = settled("d1", follow_up=False, app_version="2.12.3",
                     values={"device-os": "Windows", "device-os-version": "10.0.19041", "device-givenname": "bench",
                             "device-type": "laptop", "batterylevel": 42, "device-ipv4": "198.18.9.2",
                             "max-heartbeatfailcount": 7})
    run(netns, device.contact())
    c = daemon.client
    d = create(c, "d1", "owner-a")
    expected_defaults = {
        "MobileDevice.DeviceOsTypeGet": I32(900), "MobileDevice.DeviceOsVersionGet": Str("(Version not known yet)"),
        "MobileDevice.DeviceGivenNameGet": Str("Booting Device"), "MobileDevice.DeviceTypeGet": Str("unknown"),
        "MobileDevice.DeviceBatteryLevelGet": I64(100), "MobileDevice.GetHeartbeatInterval": I64(10000000000),
        "MobileDevice.AppVersionGet": Str("0.1"), "MobileDevice.DeviceIPv4Get": Str("0.0.0.0"),
        "MobileDevice.GetHeartbeatMaxFailCount": I64(0), "MobileDevice.GetAbortDetectionInterval": I64(0),
        "MobileDevice.DeviceIdGet": Str("d1"), "MobileDevice.GetHeartbeatCount": I64(1),
    }
    for name, expected in expected_defaults.items():
        assert c.call(name, [Str(d)]) == expected, name

    device.follow_up = True
    before = time.time_ns()
    run(netns, contacts(device, 3))
    after = time.time_ns()
    expected_reported = {
        "MobileDevice.DeviceOsTypeGet": I32(500), "MobileDevice.DeviceOsVersionGet": Str("10"),
        "MobileDevice.DeviceGivenNameGet": Str("bench"), "MobileDevice.DeviceTypeGet": Str("laptop"),
        "MobileDevice.DeviceBatteryLevelGet": I64(42), "MobileDevice.GetHeartbeatInterval": I64(1000000000),
        "MobileDevice.AppVersionGet": Str("2.12.3"), "MobileDevice.DeviceIPv4Get": Str("198.18.9.2"),
        "MobileDevice.GetHeartbeatMaxFailCount": I64(7), "MobileDevice.GetHeartbeatCount": I64(4),
    }
    for name, expected in expected_reported.items():
        assert c.call(name, [Str(d)]) == expected, name
    last = value(c, "MobileDevice.GetHeartbeatLastTimestamp", d)
    assert before <= last <= after


@pytest.mark.parametrize("os_name,version,os_type,shown", [
    ("Linux", "debian 10", 400, "Debian 10"),
    ("Linux", "18.04.5 LTS", 400, "18.04.5 LTS (Unsupported)"),
    ("iPhone OS", "7.1", 100, "7.1 (Unsupported)"),
    ("iOS", "14.2", 100, "14"),
    ("Plan 9", "4", 900, "4 (Unsupported)"),
])
def test_operating_systems_as_clients_see_them(daemon, netns, os_name, version, os_type, shown):
    introduce(netns, settled("d1", values={"device-os": os_name, "device-os-version": version}))
    d = create(daemon.client, "d1", "owner-a")
    assert daemon.client.call("MobileDevice.DeviceOsTypeGet", [Str(d)]) == I32(os_type)
    assert daemon.client.call("MobileDevice.DeviceOsVersionGet", [Str(d)]) == Str(shown)


CAPABILITY_TEXTS = [
    (1, "True when IPv4 traffic is supported", "1.0.0"),
    (2, "True when IPv6 traffic is supported", "1.1.0"),
    (100, "True when Latency tagging in streams is supported", "1.1.0"),
    (101, "True when basic Latency processing is supported", "1.1.0"),
    (102, "True when LatencyDistribution measurement is supported", "2.13.0"),
    (120, "True when basic TCP restart is supported", "1.2.0"),
    (140, "True when the device is able to monitor network information like IP, link speed, SSID, BSSID.", "2.11.0"),
]


def capabilities_of(client, object_id):
    """The seven boolean capabilities as (type, value, description, version); the other two lists."""
    reply = client.call("MobileDevice.CapabilitiesGet", [Str(object_id)])
    booleans, integers, texts = reply.values
    entries = []
    for entry in booleans.values:
        kind, flag, description, version = entry.values
        assert kind.kind == NodeKind.INT32 and flag.kind == NodeKind.INT32
        entries.append((kind.value, flag.value, description.value, version.value))
    return entries, integers.values, texts.values


def test_capabilities_of_a_device(daemon, netns):
    device = settled("d1")
    introduce(netns, device)
    d = create(daemon.client, "d1", "owner-a")
    entries, integers, texts = capabilities_of(daemon.client, d)
    assert [e[1] for e in entries] == [1, 0, 0, 0, 0, 0, 0]
    assert (integers, texts) == ([], [])

    device.extra = {"capabilities": {"ipv6": True, "latency": {"trigger": ["average"], "stream": True},
                                     "monitor": {"networkinfo": True}}}
    reply = run(netns, device.contact()).reply_text
    # Reporting IPv6 asks for the interfaces and their addresses.
    assert reply == '{"command":"get","networkinfo":""}'
    entries, _, _ = capabilities_of(daemon.client, d)
    assert entries == [(t, v, text, version) for (t, text, version), v in zip(CAPABILITY_TEXTS, [1, 1, 1, 1, 0, 0, 1])]


MALFORMED_CAPABILITIES = [
    ({"ipv6": 1}, ["WARNING: JSON-PARSE-ERROR: ipv6 is not a BOOL"], 1),
    ({"ipv6": 2}, ["WARNING: JSON-PARSE-ERROR: ipv6 is not a BOOL",
                   "ERROR: JSON-PARSE-ERROR: ipv6 cannot be parsed as a BOOL"], 0),
    ({"ipv6": "true"}, ["WARNING: JSON-PARSE-ERROR: ipv6 is not a BOOL",
                        "ERROR: JSON-PARSE-ERROR: ipv6 cannot be parsed as a BOOL"], 0),
    ({"latency": {"trigger": ["average", "tagged"], "stream": True}},
     ["WARNING: Unknown capability: latency -->Skipping"], 0),
    ({"monitor": True}, ["ERROR: JSON-PARSE-ERROR: monitor is not an OBJECT"], 0),
    ({"warp": True}, ["WARNING: Unknown capability: warp -->Skipping"], 0),
]


def test_malformed_capabilities_are_logged_and_skipped(daemon, netns):
    c = daemon.client
    for number, (capabilities, lines, ipv6) in enumerate(MALFORMED_CAPABILITIES):
        uuid = "cap-%d" % number
        device = settled(uuid, state="booting", extra={"capabilities": capabilities})
        start = len(daemon.output())
        run(netns, device.contact())
        logged = [line.split("\t", 1)[-1] for line in daemon.output()[start:].splitlines()]
        logged = [line for line in logged if line.startswith(("WARNING:", "ERROR:"))]
        assert logged == lines, capabilities
        entries, _, _ = capabilities_of(c, create(c, uuid, "owner-a"))
        flags = [e[1] for e in entries]
        # "average" before the unknown kind counts; "stream" after it does not.
        basic = 1 if "latency" in capabilities else 0
        assert flags == [1, ipv6, 0, basic, 0, 0, 0], capabilities


WLAN = {"name": "wlan0", "type": "wifi_ieee80211", "ssid": "lab", "rssi": -40, "ipv4": ["198.18.9.2"],
        "ipv6": ["fe80::1/64", "2001:db8::1/64", "ff02::1"]}
INTERFACES = {"interfaces": [WLAN, {"name": "lo", "type": "loopback", "ipv4": ["127.0.0.1"]},
                             {"name": "eth0", "type": "ethernet"}]}
NO_MAC = "00:00:00:00:00:00"


def test_network_interfaces_of_a_device(daemon, netns):
    device = settled("d1", values={"networkinfo": INTERFACES})
    introduce(netns, device)
    # Every sixteenth heartbeat asks for the battery and the network information.
    device.heartbeat_count = 16
    assert run(netns, device.contact()).reply_text == '{"command":"get","batterylevel":0,"networkinfo":0}'
    c = daemon.client
    d = create(c, "d1", "owner-a")
    assert c.call("MobileDevice.NetworkInfoGet", [Str(d)]).to_python() == [
        ["lab"], [NO_MAC], [
            [["wlan0"], [""], [NO_MAC], ["198.18.9.2"], ["fe80::1/64"], ["2001:db8::1/64"]],
            [["eth0"], [""], [NO_MAC], [], [], []],
        ]]
    extended = c.call("MobileDevice.NetworkInfoExtendGet", [Str(d)])
    numbers, texts, records = extended.values
    assert (numbers.to_python(), texts.to_python()) == ([[], []], [[], []])
    assert extended.to_python()[2] == [
        [[300], ["wlan0"], [""], [NO_MAC], ["198.18.9.2"], ["fe80::1/64"], ["2001:db8::1/64"],
         [[100, 101, 102], [-40, -1, -1]], [[100, 101], ["lab", NO_MAC]]],
        [[200], ["eth0"], [""], [NO_MAC], [], [], [], [[100, 101, 102], [-127, -1, -1]], [[100, 101], ["", NO_MAC]]],
    ]
    wlan_numbers = records.values[0].values[7]
    assert [node.kind for node in wlan_numbers.values] == [NodeKind.INT32, NodeKind.INT64]


def test_an_old_app_gets_one_placeholder_for_its_wifi(daemon, netns):
    legacy = {"ssid": "lab", "bssid": "02:11:22:33:44:55"}
    device = settled("d1", state="booting", extra={"networkinfo": legacy})
    run(netns, contacts(device, 2))
    c = daemon.client
    d = create(c, "d1", "owner-a")
    placeholder = [["pseudo_wifi0"], ["Your wandrel is outdated, please update"], [NO_MAC], [], [], []]
    assert c.call("MobileDevice.NetworkInfoGet", [Str(d)]).to_python() == [
        ["lab"], ["02:11:22:33:44:55"], [placeholder]]
    # A device without any interface: an empty SSID, no BSSID and no records.
    run(netns, settled("d2", state="booting").contact())
    assert c.call("MobileDevice.NetworkInfoGet", [Str(create(c, "d2", "owner-a"))]).to_python() == [
        [""], [NO_MAC], []]


@pytest.fixture
def two_clients(daemon, netns):
    """An introduced device "d1" and the objects of two sessions: (device, a, da, b, db)."""
    device = settled("d1")
    introduce(netns, device)
    b = netns.client()
    yield device, daemon.client, create(daemon.client, "d1", "owner-a"), b, create(b, "d1", "owner-b")
    b.close()


def test_the_lock_between_two_clients(daemon, netns, two_clients):
    device, a, da, b, db = two_clients
    assert value(b, "MobileDevice.LockOwnerGet", db) == ""
    assert value(a, "MobileDevice.LockIsOwner", da) == 0
    assert value(a, "MobileDevice.StateGet", da) == 200

    a.call("MobileDevice.Lock", [Str(da), I32(1)])
    assert "INFO: Locked by owner-a" in daemon.output()
    refused = error_of(b, "MobileDevice.Lock", [Str(db), I32(1)])
    assert (refused.type_names, refused.message) == (["DomainError", "ConfigError", "DeviceAlreadyLocked"], "owner-a")
    assert throw_lines(daemon, "RPCMobileDevice", "DeviceAlreadyLocked") == ["owner-a"]
    assert b.call("MobileDevice.TryLock", [Str(db), I32(1), I32(0)]) == I32(0)
    assert [value(c, "MobileDevice.LockGet", i) for c, i in [(a, da), (b, db)]] == [1, 1]
    assert [value(c, "MobileDevice.LockOwnerGet", i) for c, i in [(a, da), (b, db)]] == ["owner-a", "owner-a"]
    assert [value(c, "MobileDevice.LockIsOwner", i) for c, i in [(a, da), (b, db)]] == [1, 0]
    # Registered and locked: reserved.
    assert value(b, "MobileDevice.StateGet", db) == 300

    # Another session cannot act as A's object.
    for name, args in [("MobileDevice.Lock", [I32(0)]), ("MobileDevice.TryLock", [I32(0), I32(1)]),
                       ("MobileDevice.Destroy", [])]:
        foreign = error_of(b, name, [Str(da)] + args)
        assert (foreign.type_names, foreign.message) == (
            ["DomainError", "ConfigError", "NotAllowed"], "Device object of another session"), name
    assert value(b, "MobileDevice.LockOwnerGet", db) == "owner-a"
    assert throw_lines(daemon, "mobiledevicefunctions", "NotAllowed") == ["Device object of another session"] * 3

    # B's unlock is refused and drops nothing that is queued for the device.
    b.call("MobileDevice.SetHeartbeatInterval", [Str(db), I64(2000000000)])
    refused = error_of(b, "MobileDevice.Lock", [Str(db), I32(0)])
    assert refused.type_names[-1] == "DeviceAlreadyLocked"
    assert run(netns, device.contact()).reply_text == '{"command":"set","heartbeatinterval":2000000000}'

    # A's session ends: the lock is free and what was queued is gone.
    b.call("MobileDevice.SetHeartbeatInterval", [Str(db), I64(3000000000)])
    a.close()
    deadline = time.monotonic() + 5
    while value(b, "MobileDevice.LockGet", db) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert value(b, "MobileDevice.LockOwnerGet", db) == ""
    assert run(netns, device.contact()).reply_text == LOCALTIME
    assert "Unlocked by owner-a" in daemon.output()
    assert b.call("MobileDevice.TryLock", [Str(db), I32(1), I32(0)]) == I32(1)
    assert value(b, "MobileDevice.LockOwnerGet", db) == "owner-b"


def test_states_of_a_locked_device_until_it_falls_silent(daemon, netns):
    # The device keeps reporting an interval of 0.1 s: silent for 6 s makes it unavailable.
    device = settled("d1", interval=0.1, report_interval=True, accept_set=False)
    introduce(netns, device)
    c = daemon.client
    d = create(c, "d1", "owner-a")
    assert value(c, "MobileDevice.GetHeartbeatInterval", d) == 100000000
    c.call("MobileDevice.Lock", [Str(d), I32(1)])
    assert value(c, "MobileDevice.StateGet", d) == 300
    device.state = "armed"
    run(netns, device.contact())
    assert value(c, "MobileDevice.StateGet", d) == 400
    device.state = "registered"
    run(netns, device.contact())
    assert value(c, "MobileDevice.StateGet", d) == 300
    # A wait on a silent device gives up after 60 of its intervals.
    started = time.monotonic()
    silent = error_of(c, "MobileDevice.SetHeartbeatMaxFailCount", [Str(d), I64(5)])
    assert 5.5 < time.monotonic() - started < 9
    assert (silent.type_names, silent.message) == (["TechnicalError"], "The device did not answer in time")
    time.sleep(0.6)
    assert value(c, "MobileDevice.StateGet", d) == 100
    # The device still holds the SET; its answer changes the value, nobody waits for it.
    assert run(netns, device.contact()).reply_text == '{"command":"set","max-heartbeatfailcount":5}'
    assert value(c, "MobileDevice.GetHeartbeatMaxFailCount", d) == 5


@pytest.mark.parametrize("refused", [999999999, -5])
def test_heartbeat_interval_below_one_second_is_refused(daemon, netns, refused):
    device = settled("d1")
    introduce(netns, device)
    d = create(daemon.client, "d1", "owner-a")
    error = error_of(daemon.client, "MobileDevice.SetHeartbeatInterval", [Str(d), I64(refused)])
    assert (error.type_names, error.message) == (["DomainError", "ConfigError", "InvalidConfig"], str(refused))
    assert throw_lines(daemon, "RPCMobileDevice", "InvalidConfig") == [str(refused)]
    assert run(netns, device.contact()).reply_text == LOCALTIME


def test_heartbeat_interval_is_taken_over_once_the_device_accepts_it(daemon, netns):
    device = settled("d1")
    introduce(netns, device)
    c = daemon.client
    d = create(c, "d1", "owner-a")
    assert c.call("MobileDevice.SetHeartbeatInterval", [Str(d), I64(2000000000)]) == I32()

    async def scenario():
        loop = asyncio.get_running_loop()
        pending = await device.begin_contact()
        while_waiting = await loop.run_in_executor(None, value, c, "MobileDevice.GetHeartbeatInterval", d)
        await device.finish_contact(pending)
        return pending[0].reply_text, while_waiting

    reply, while_waiting = run(netns, scenario())
    assert reply == '{"command":"set","heartbeatinterval":2000000000}'
    assert while_waiting == 1000000000
    assert value(c, "MobileDevice.GetHeartbeatInterval", d) == 2000000000


def test_setters_that_wait_for_the_device(daemon, netns):
    device = settled("d1")
    introduce(netns, device)
    c = daemon.client
    other = netns.client()
    d = create(c, "d1", "owner-a")

    async def scenario():
        loop = asyncio.get_running_loop()
        waiting = c.send("MobileDevice.SetHeartbeatMaxFailCount", [Str(d), I64(5)])
        # Meanwhile the daemon serves this client and others.
        assert await loop.run_in_executor(None, other.call, "GHDaemon.GetType") == Str("Gatherhub")
        getter = c.send("MobileDevice.GetHeartbeatMaxFailCount", [Str(d)])
        early = await loop.run_in_executor(None, c.recv)
        pending = await device.begin_contact()
        assert pending[0].reply_text == '{"command":"set","max-heartbeatfailcount":5}'
        await device.finish_contact(pending)
        late = await loop.run_in_executor(None, c.recv)
        return waiting, getter, early, late

    waiting, getter, early, late = run(netns, scenario())
    assert (early.message_id, early.result()) == (getter, I64(3))
    assert (late.message_id, late.result()) == (waiting, I32())
    assert value(c, "MobileDevice.GetHeartbeatMaxFailCount", d) == 5

    async def answered(status, name="MobileDevice.SetAbortDetectionInterval"):
        loop = asyncio.get_running_loop()
        waiting = c.send(name, [Str(d), I64(2000000000)])
        await asyncio.sleep(0.1)
        device.statuses = {"abortdetectioninterval": status}
        await device.contact()
        device.statuses = {}
        reply = await loop.run_in_executor(None, c.recv)
        assert reply.message_id == waiting
        return reply

    device.error_message = "bad"
    refused = run(netns, answered("variable-error")).error()
    assert (refused.type_names, refused.message) == (["DomainError", "ConfigError"], "variable-error: bad")
    assert throw_lines(daemon, "RPCMobileDevice", "ConfigError") == ["variable-error: bad"]
    failed = run(netns, answered("error")).error()
    assert (failed.type_names, failed.message) == (["TechnicalError"], "error: bad")
    assert value(c, "MobileDevice.GetAbortDetectionInterval", d) == 0
    assert run(netns, answered("success")).result() == I32()
    assert value(c, "MobileDevice.GetAbortDetectionInterval", d) == 2000000000
    other.close()


def test_a_dropped_command_is_answered_once(netns, two_clients):
    device, a, da, b, db = two_clients
    a.call("MobileDevice.Lock", [Str(da), I32(1)])
    waiting = b.send("MobileDevice.SetAbortDetectionInterval", [Str(db), I64(7000000000)])
    time.sleep(0.1)
    # The holder's unlock drops what is queued for the device.
    a.call("MobileDevice.Lock", [Str(da), I32(0)])
    reply = b.recv()
    assert reply.message_id == waiting
    dropped = reply.error()
    assert (dropped.type_names, dropped.message) == (["TechnicalError"], "Command dropped")
    assert run(netns, device.contact()).reply_text == LOCALTIME

    # So does a connection that closes before the device's follow-up.
    waiting = b.send("MobileDevice.SetHeartbeatMaxFailCount", [Str(db), I64(9)])
    time.sleep(0.1)
    device.follow_up = False
    assert run(netns, device.contact()).reply_text == '{"command":"set","max-heartbeatfailcount":9}'
    reply = b.recv()
    assert (reply.message_id, reply.error().message) == (waiting, "Command dropped")
    assert b.call("GHDaemon.GetType") == Str("Gatherhub")
