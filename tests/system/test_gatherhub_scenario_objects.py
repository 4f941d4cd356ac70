"""The HTTP client, basic latency, latency distribution and network-information monitor
test objects over RPC, with devices played by the simulator: their command families,
their place in the scenario description, their validation and their results; and one
whole scenario on three devices as a user runs it."""

import json
import re
import time

from gatherhub_fixtures import daemon, identity, netns, run_gatherhub  # noqa: F401
from gatherhub_fixtures import create, error_of, introduce, run, settled, value
from gatherhub_runs import (answer, call, counters, drain, fetch, history, known_device, locked_device, make_stream,
                            make_trigger, prepared)
from calverin_rpc import I32, I64, List, NodeKind, Str

LATENCY = {"capabilities": {"latency": {"trigger": ["average", "distribution"], "stream": True}}}
WLAN = {"name": "wlan0", "type": "wifi_ieee80211", "ssid": "lab", "rssi": -40, "ipv4": ["198.18.9.2"]}
CONFIG = ["DomainError", "ConfigError"]


FAMILIES = {
    "HTTP.Client": "Create Destroy GetRemotePort SetRemotePort GetLocalPort SetLocalPort SetRequestDuration "
                   "GetRemoteAddress SetRemoteAddress SetMethod GetMethod SetTypeOfService SetRequestInitialTimeToWait "
                   "GetServerClientId GetClientId GetServerId SetRateLimit EnableTcpRestart GetHistoryIntervalDuration "
                   "SetHistoryIntervalDuration SetLatencyEnabled",
    "HTTP.SessionInfo": "CreateClientInfo Destroy GetMethod GetRequestStatus GetRequestType GetRequestValue "
                        "GetIntervalDuration SetIntervalDuration GetIntervalSnapshot GetCumulativeSnapshot "
                        "GetCombinedSnapshotHistory",
    "Latency.Basic": "Create Destroy ClearCounters GetCounters GetHistoryCounters GetIntervalDuration SetIntervalDuration",
    "Latency.Tracker": "Create Destroy SetFilter GetRange SetRange Reset GetCounters GetBucketCount GetBucketWidth",
    "MobileDevice": "NetworkInfoMonitorCreate NetworkInfoMonitorDestroy NetworkInfoMonitorIntervalDurationGet "
                    "NetworkInfoMonitorIntervalDurationSet NetworkInfoMonitorHistoryGet",
}
RECEIVER = ("GetFilterSourceAddress SetFilterSourceAddress GetFilterSourceUdpPort SetFilterSourceUdpPort "
            "GetFilterDestinationUdpPort SetFilterDestinationUdpPort GetDuration SetDuration GetTagFormat GetTagMetrics "
            "GetTagPosition SetTagFormat SetTagMetrics SetTagPosition SetDefaultTagFormat SetDefaultTagMetrics "
            "SetDefaultTagPosition")


def kind_and_message(error):
    return error.type_names[-1], error.message


def description(text):
    return json.loads(text)["scenariodescription"]


def make_http_client(c, d, address="198.18.9.1"):
    h = c.call("HTTP.Client.Create", [Str(d)]).value
    call(c, "HTTP.Client.SetRemoteAddress", h, Str(address))
    call(c, "HTTP.Client.SetRemotePort", h, I32(80))
    call(c, "HTTP.Client.SetRequestDuration", h, I64(5000000000))
    call(c, "HTTP.Client.SetRequestInitialTimeToWait", h, I64(2000000000))
    return h


def make_receiver(c, family, create_name, d, port=8000, duration=3000000000):
    r = c.call(create_name, [Str(d)]).value
    call(c, family + ".SetFilterSourceAddress", r, Str("198.18.9.2"))
    call(c, family + ".SetFilterSourceUdpPort", r, I32(7000))
    call(c, family + ".SetFilterDestinationUdpPort", r, I32(port))
    call(c, family + ".SetDuration", r, I64(duration))
    return r


def report(netns, device, members):
    """One heartbeat with extra members, then contacts until nothing is queued."""
    device.extra = members
    run(netns, device.contact())
    device.extra = {}
    drain(netns, device)


def refused_prepare(netns, client, device, d):
    waiting = client.send("MobileDevice.Prepare", [Str(d)])
    reply = answer(client, waiting).error()
    drain(netns, device)
    return reply.type_names, reply.message


def latency_flow(index, times, packets, averages):
    return {"id": index, "timestamparray": times, "packetcountarray": packets,
            "bytecountarray": [p * 100 for p in packets], "timestampfirst": times[0], "timestamplast": times[-1],
            "latencyarray": [{"latencymin": a - 1, "latencyavg": a, "latencymax": a + 1, "jitter": 2, "invalid": 0}
                             for a in averages]}


def test_the_families_are_registered(daemon):
    names = daemon.client.call("RPC.Server.GetCommands").texts
    expected = ["%s.%s" % (family, command) for family, commands in FAMILIES.items() for command in commands.split()]
    expected += ["%s.%s" % (family, command) for family in ("Latency.Basic", "Latency.Tracker")
                 for command in RECEIVER.split()]
    assert [name for name in expected if name not in names] == []
    # 12 daemon, 42 device, 32 HTTP, 15 trigger, 16 stream, 18 frame, 24 and 26 latency commands.
    assert len(names) == 185 + 1


def test_http_client_commands(daemon, netns):
    c = daemon.client
    known_device(daemon, netns)
    d = create(c, "d1", "owner-a")
    h = c.call("HTTP.Client.Create", [Str(d)]).value
    other = c.call("HTTP.Client.Create", [Str(d)]).value
    assert h.startswith("Calverin::RPCHTTPClient_")
    assert int(other.rsplit("_", 1)[1]) == int(h.rsplit("_", 1)[1]) + 1
    assert value(c, "HTTP.Client.GetRemotePort", h) == 0
    ports = [value(c, "HTTP.Client.GetLocalPort", x) for x in (h, other)]
    assert all(49152 <= p <= 65535 for p in ports) and ports[0] != ports[1]
    assert value(c, "HTTP.Client.GetRemoteAddress", h) == "0.0.0.0"
    assert value(c, "HTTP.Client.GetMethod", h) == "get"
    assert value(c, "HTTP.Client.GetHistoryIntervalDuration", h) == 1000000000
    assert call(c, "HTTP.SessionInfo.GetRequestValue", h) == I64(0)
    assert call(c, "HTTP.SessionInfo.GetRequestStatus", h) == I32(100)
    server, client = value(c, "HTTP.Client.GetServerId", h), value(c, "HTTP.Client.GetClientId", h)
    assert re.fullmatch(r"KQhttpS\d{1,10}", server) and re.fullmatch(r"KQhttpMC\d{1,10}", client)
    assert value(c, "HTTP.Client.GetServerClientId", h) == server + "/" + client
    assert value(c, "HTTP.SessionInfo.CreateClientInfo", h) == h
    for nowhere in (h, "Calverin::RPCHTTPClient_999999"):
        assert call(c, "HTTP.SessionInfo.GetRequestType", nowhere) == I32(2)
        assert call(c, "HTTP.SessionInfo.Destroy", nowhere) == I32()
    assert kind_and_message(error_of(c, "HTTP.Client.Create", [Str(h)])) == ("TechnicalError", "std::bad_cast")

    for name, arg, expected in [
            ("HTTP.Client.SetMethod", Str("get"), ("InvalidConfig", "get")),
            ("HTTP.Client.SetMethod", Str("POST"), ("InvalidConfig", "POST")),
            ("HTTP.Client.SetMethod", Str(""), ("InvalidConfig", "")),
            ("HTTP.Client.SetLocalPort", I32(0), ("InvalidConfig", "0")),
            ("HTTP.Client.SetLocalPort", I32(65536), ("InvalidPortNumber", "65536")),
            ("HTTP.Client.SetRemotePort", I32(65536), ("InvalidPortNumber", "65536")),
            ("HTTP.Client.SetTypeOfService", I32(256), ("InvalidConfig", "256")),
            ("HTTP.Client.SetTypeOfService", I32(-1), ("InvalidConfig", "-1")),
            ("HTTP.Client.SetRequestDuration", I64(0), ("InvalidConfig", "0")),
            ("HTTP.Client.SetRequestInitialTimeToWait", I64(-1), ("InvalidConfig", "-1")),
            ("HTTP.Client.SetRemoteAddress", Str("10.0.0.300"), ("BadIPAddress", "10.0.0.300"))]:
        error = error_of(c, name, [Str(h), arg])
        assert error.type_names[:2] == CONFIG and kind_and_message(error) == expected, (name, arg)
    assert value(c, "HTTP.Client.GetLocalPort", h) == ports[0]
    call(c, "HTTP.Client.SetMethod", h, Str("PUT"))
    assert value(c, "HTTP.Client.GetMethod", h) == value(c, "HTTP.SessionInfo.GetMethod", h) == "put"
    call(c, "HTTP.SessionInfo.SetIntervalDuration", h, I64(500000000))
    assert value(c, "HTTP.Client.GetHistoryIntervalDuration", h) == 500000000
    assert value(c, "HTTP.SessionInfo.GetIntervalDuration", h) == 500000000

    # Before any result: the read time, and a map holding only it.
    before = time.time_ns()
    stamp, current = call(c, "HTTP.SessionInfo.GetIntervalSnapshot", h).values
    ids, values = counters(current)
    assert ids == [130] and before <= stamp.value and values[0] <= stamp.value
    stamp, interval, cumulative = call(c, "HTTP.SessionInfo.GetCombinedSnapshotHistory", h).values
    assert (interval.values, cumulative.values) == ([], [])

    call(c, "HTTP.Client.Destroy", h)
    assert error_of(c, "HTTP.Client.GetMethod", [Str(h)]).message == "Remote object not found: " + h
    assert call(c, "HTTP.SessionInfo.GetRequestType", h) == I32(2)


def test_http_client_in_the_scenario_and_its_snapshots(daemon, netns):
    device, c, d = locked_device(daemon, netns)
    t = make_trigger(c, d)
    h = make_http_client(c, d)
    local = value(c, "HTTP.Client.GetLocalPort", h)
    server_client = value(c, "HTTP.Client.GetServerClientId", h)
    text, scenario_id = prepared(netns, c, device, d)
    scenario = description(text)
    assert scenario["duration"] == 7000000000
    assert [f["id"] for f in scenario["flows"]] == [1, 0]
    http = scenario["flows"][0]
    assert http["flowtype"] == "tcpv4"
    offset = http["flow"].pop("timeoffset")
    assert abs(offset - 3500000000) < 300000000
    assert list(http["flow"].items()) == [
        ("dstipv4", "198.18.9.1"), ("dstport", 80), ("srcport", local), ("requestmethod", "get"),
        ("initialtimetowait", 2000000000), ("duration", 5000000000), ("latency", 0),
        ("url", "/%s/?ns=5000000000" % server_client)]
    assert '"latency":0,"timeoffset":' in text

    call(c, "HTTP.Client.SetRateLimit", h, I64(1000))
    call(c, "HTTP.Client.SetTypeOfService", h, I32(4))
    call(c, "HTTP.Client.EnableTcpRestart", h, I32(1))
    call(c, "HTTP.Client.SetLatencyEnabled", h, I32(7))
    call(c, "HTTP.Client.SetRemoteAddress", h, Str("2001:db8::1"))
    assert refused_prepare(netns, c, device, d) == (CONFIG, "IPv6 HTTP client configured, but not supported!")
    report(netns, device, {"capabilities": {"ipv6": True, "tcprestart": True}})
    flow = description(prepared(netns, c, device, d)[0])["flows"][0]
    assert flow["flowtype"] == "tcpv6"
    assert list(flow["flow"])[-5:] == ["timeoffset", "ratelimit", "tos", "tcprestart", "url"]
    assert flow["flow"]["latency"] == 1 and flow["flow"]["url"].endswith("?ns=5000000000&rate=1000")
    assert flow["flow"]["dstipv6"] == "2001:0db8:0000:0000:0000:0000:0000:0001"
    call(c, "HTTP.Client.SetRemoteAddress", h, Str("198.18.9.1"))

    # Two clients on one local port, whatever the app's version.
    second = make_http_client(c, d)
    call(c, "HTTP.Client.SetLocalPort", second, I32(local))
    assert refused_prepare(netns, c, device, d) == (CONFIG, "Scenario validation failed: TCP port %d already in use" % local)
    call(c, "HTTP.Client.Destroy", second)
    call(c, "Trigger.Destroy", t)

    _, scenario_id = prepared(netns, c, device, d)
    t0 = time.time_ns() - 10000000000
    snapshots = [
        {"timestamp": t0, "sessions_started": 1, "tx_header_bytes": 100, "tx_payload_bytes": 10,
         "tx_timestamp_first": t0 + 1, "tx_timestamp_last": t0 + 2, "latency": {"count": 2, "avg": 10, "min": 9,
                                                                                  "max": 11, "jitter": 1}},
        {"timestamp": t0 + 1000000000, "rx_payload_bytes": 20, "rx_timestamp_first": t0 + 3,
         "rx_timestamp_last": t0 + 4, "latency": {"count": 3, "avg": 20, "min": 19, "max": 21, "jitter": 3}},
        {"timestamp": t0 + 2000000000, "sessions_finished": 1, "tx_header_bytes": 0},
        {"timestamp": t0 + 3000000000, "interval_duration": 5},  # neither sessions nor bytes: skipped
    ]
    fetch(netns, c, device, d, [{"scenarioid": scenario_id, "flows": [{"id": 1, "snapshots": snapshots}]}])
    assert "WARNING: Unknown snapshot type!" in daemon.output()

    before = time.time_ns()
    stamp, interval, cumulative = history(c, "HTTP.SessionInfo.GetCombinedSnapshotHistory", h)
    assert before <= stamp <= time.time_ns()
    assert (len(interval), len(cumulative)) == (3, 3)
    ids, vals = cumulative[1]
    assert ids == [100, 120, 1000, 1010, 1020, 200, 210, 150, 170, 180, 190, 140, 160, 260, 220, 230, 240, 250, 130]
    got = dict(zip(ids, vals))
    # The device's times moved by whole seconds of its offset; the transfer times as sent.
    assert got[100] == t0 + 3000000000 and got[120] == t0 + 4000000000
    assert (got[150], got[170], got[140], got[160]) == (t0 + 1, t0 + 2, t0 + 3, t0 + 4)
    assert (got[260], got[220], got[230], got[240]) == (5, 15, 9, 21)
    assert stamp <= got[130] <= time.time_ns()
    assert interval[2][0] == [100, 120, 1000, 1010, 1020, 200, 210, 180, 190, 260, 130]
    _, interval, cumulative = history(c, "HTTP.SessionInfo.GetCombinedSnapshotHistory", h)
    assert (len(interval), len(cumulative)) == (1, 1)
    assert counters(call(c, "HTTP.SessionInfo.GetCumulativeSnapshot", h).values[1])[1][2] == 1


def test_latency_basic(daemon, netns):
    device, c, d = locked_device(daemon, netns, app_version="2.12.89")
    lb = make_receiver(c, "Latency.Basic", "Latency.Basic.Create", d)
    assert lb.startswith("Calverin::RPCLatencyBasic_")
    assert refused_prepare(netns, c, device, d) == (CONFIG, "LatencyBasic trigger configured, but not supported!")
    report(netns, device, LATENCY)
    make_trigger(c, d, port=8000)
    assert refused_prepare(netns, c, device, d) == (CONFIG, "Scenario validation failed: UDP port 8000 already in use")
    call(c, "Latency.Basic.SetFilterDestinationUdpPort", lb, I32(8001))
    text, scenario_id = prepared(netns, c, device, d)
    flow = description(text)["flows"][1]
    assert flow["id"] == 0 and flow["flowtype"] == "triggerv4"
    latency = flow["flow"].pop("latency")
    assert flow["flow"] == {"srcipv4": "198.18.9.2", "srcport": 7000, "dstport": 8001}
    assert list(latency) == ["type", "position", "timeoffset"]
    assert (latency["type"], latency["position"]) == ("average", 8)
    assert abs(latency["timeoffset"] - 3500000000) < 300000000

    ids, vals = counters(call(c, "Latency.Basic.GetCounters", lb).values[1])
    assert (ids, vals) == ([120, 220, 100, 110], [0, 1000000000, 0, 0])
    t0 = time.time_ns() - 10000000000
    fetch(netns, c, device, d, [{"scenarioid": scenario_id,
                                 "flows": [latency_flow(0, [t0, t0 + 1000000000], [5, 7], [10, 13])]}])
    _, interval, cumulative = history(c, "Latency.Basic.GetHistoryCounters", lb)
    ids, vals = cumulative[1]
    assert ids == [120, 220, 100, 210, 110, 130, 140, 170, 180, 190, 200, 160, 150]
    assert dict(zip(ids, vals))[180] == 11
    assert [[len(ids) for ids, _ in maps] for maps in history(c, "Latency.Basic.GetHistoryCounters", lb)[1:]] == [
        [13], [13]]

    for nowhere in (lb, "Calverin::RPCLatencyBasic_999999"):
        assert call(c, "Latency.Basic.GetTagFormat", nowhere).to_python() == [[0], [2]]
        assert call(c, "Latency.Basic.GetTagMetrics", nowhere).to_python() == [[8], [1]]
        assert call(c, "Latency.Basic.GetTagPosition", nowhere) == I32(8)
        for name in ["Latency.Basic.ClearCounters", "Latency.Basic.SetDefaultTagFormat",
                     "Latency.Basic.SetDefaultTagMetrics", "Latency.Basic.SetDefaultTagPosition"]:
            assert call(c, name, nowhere) == I32(), name
        assert call(c, "Latency.Basic.SetTagMetrics", nowhere, List(I32(1), I32(2))) == I32()
    call(c, "Latency.Basic.SetTagFormat", lb, List(I32(0), I32(2)))
    call(c, "Latency.Basic.SetTagPosition", lb, I32(8))
    for name, arg in [("Latency.Basic.SetTagFormat", List(I32(0), I32(1))),
                      ("Latency.Basic.SetTagFormat", List(I32(1), I32(1))),
                      ("Latency.Basic.SetTagFormat", List(I32(5), I32(2))),
                      ("Latency.Basic.SetTagPosition", I32(0)), ("Latency.Basic.SetTagPosition", I32(9))]:
        error = error_of(c, name, [Str(lb), arg])
        assert (error.type_names, error.message) == (CONFIG + ["UnsupportedConfig"], ""), (name, arg)
    assert kind_and_message(error_of(c, "Latency.Basic.SetIntervalDuration", [Str(lb), I64(2)])) == ("NotAllowed", "")
    call(c, "Latency.Basic.Destroy", lb)
    assert error_of(c, "Latency.Basic.GetCounters", [Str(lb)]).message == "Remote object not found: " + lb


def test_latency_tracker(daemon, netns):
    device, c, d = locked_device(daemon, netns)
    lt = c.call("Latency.Tracker.Create", [Str(d)]).value
    assert lt.startswith("Calverin::RPCLatencyDistribution_")
    assert call(c, "Latency.Tracker.GetRange", lt).to_python() == [[0], [1000000000]]
    assert (value(c, "Latency.Tracker.GetBucketCount", lt), value(c, "Latency.Tracker.GetBucketWidth", lt)) == (1000, 0)
    for minimum, maximum, count, width in [(0, 500, 500, 1), (0, 1000000000, 1000, 1000000), (-100, 100, 200, 1)]:
        call(c, "Latency.Tracker.SetRange", lt, I64(minimum), I64(maximum))
        assert (value(c, "Latency.Tracker.GetBucketCount", lt), value(c, "Latency.Tracker.GetBucketWidth", lt)) == (
            count, width)
    error = error_of(c, "Latency.Tracker.SetRange", [Str(lt), I64(10), I64(10)])
    assert (error.type_names, error.message) == (CONFIG, "InvalidLatencyDistributionRange")
    assert call(c, "Latency.Tracker.GetRange", lt).to_python() == [[-100], [100]]
    for nowhere in (lt, "Calverin::RPCLatencyDistribution_999999"):
        error = error_of(c, "Latency.Tracker.SetFilter", [Str(nowhere), Str("udp")])
        assert (error.type_names, error.message) == (CONFIG + ["UnsupportedConfig"], "")
        assert call(c, "Latency.Tracker.Reset", nowhere) == I32()
    error = error_of(c, "Latency.Tracker.SetTagPosition", [Str(lt), I32(9)])
    assert error.type_names[-1] == "UnsupportedConfig"

    stamp, fresh, buckets = call(c, "Latency.Tracker.GetCounters", lt).values
    assert stamp.kind == NodeKind.INT64 and counters(fresh) == ([], []) and buckets.values == []
    out = daemon.output()
    assert "INFO: result has timestamp %d" % stamp.value in out
    assert "INFO: result has 0 counters" in out and "INFO: result distribution has has 0 buckets" in out

    for name, arg in [("SetFilterSourceAddress", Str("198.18.9.2")), ("SetFilterSourceUdpPort", I32(7000)),
                      ("SetFilterDestinationUdpPort", I32(8000)), ("SetDuration", I64(9000000000))]:
        call(c, "Latency.Tracker." + name, lt, arg)
    assert refused_prepare(netns, c, device, d) == (
        CONFIG, "Latency Distribution trigger configured, but not supported!")
    report(netns, device, LATENCY)
    text, scenario_id = prepared(netns, c, device, d)
    scenario = description(text)
    assert scenario["duration"] == 9000000000
    latency = scenario["flows"][0]["flow"]["latency"]
    assert list(latency) == ["type", "position", "timeoffset", "rangemin", "rangemax"]
    assert (latency["type"], latency["position"], latency["rangemin"], latency["rangemax"]) == (
        "distribution", 8, -100, 100)

    t0 = time.time_ns() - 10000000000
    flow = dict(latency_flow(0, [t0, t0 + 1000000000], [4, 6], [3, 4]),
                histogram={"below_count": 1, "above_count": 2, "buckets": [5, 0, 5]})
    fetch(netns, c, device, d, [{"scenarioid": scenario_id, "flows": [flow]}])
    _, result, buckets = call(c, "Latency.Tracker.GetCounters", lt).values
    ids, vals = counters(result)
    assert ids == [280, 270, 250, 240, 220, 230, 120, 100, 110, 150, 160, 130, 140, 260, 170, 190, 180, 200]
    got = dict(zip(ids, vals))
    assert (got[280], got[270], got[250], got[100], got[180]) == (2, 1, 3, 10, 3)
    assert got[120] == t0 + 3000000000
    assert buckets.values == [5, 0, 5] and buckets.kind == NodeKind.INT64


def test_network_info_monitor(daemon, netns):
    # A device whose clock goes with the daemon's: no correction of the sample times.
    device = settled("d1")
    introduce(netns, device)
    drain(netns, device)
    c = daemon.client
    d = create(c, "d1", "owner-a")
    c.call("MobileDevice.Lock", [Str(d), I32(1)])
    m = value(c, "MobileDevice.NetworkInfoMonitorCreate", d)
    error = error_of(c, "MobileDevice.NetworkInfoMonitorCreate", [Str(d)])
    assert (error.type_names, error.message) == (CONFIG + ["NotAllowed"], "Only 1 network monitor object is allowed for now.")
    call(c, "MobileDevice.NetworkInfoMonitorDestroy", m)
    assert error_of(c, "MobileDevice.NetworkInfoMonitorIntervalDurationGet", [Str(m)]).message == (
        "Remote object not found: " + m)
    second = value(c, "MobileDevice.NetworkInfoMonitorCreate", d)
    assert int(second.rsplit("_", 1)[1]) == int(m.rsplit("_", 1)[1]) + 1
    m = second
    assert call(c, "MobileDevice.NetworkInfoMonitorIntervalDurationGet", m) == I64(1000000000)
    error = error_of(c, "MobileDevice.NetworkInfoMonitorIntervalDurationSet", [Str(m), I64(0)])
    assert (error.type_names[-1], error.message) == ("InvalidConfig", "0")

    # The device does not report "Monitor.NetworkInfo": the monitor is sent all the same.
    text, scenario_id = prepared(netns, c, device, d)
    assert text.endswith('"monitors":[{"id":1,"monitortype":"wifi","monitor":{"resultinterval":1000000000}}]}}')
    assert description(text)["duration"] == 0

    monitors = [{"id": 1, "type": "networkinfo",
                 "monitorresult": [{"timestamp": 5300000000, "interfaces": [WLAN]},
                                   {"timestamp": 6999999999, "interfaces": []}]}]
    fetch(netns, c, device, d, [{"scenarioid": scenario_id, "flows": [], "monitors": monitors}])
    stamp, samples = call(c, "MobileDevice.NetworkInfoMonitorHistoryGet", m).values
    assert [(s.values[0].value, s.values[1].value) for s in samples.values] == [
        (5000000000, 1000000000), (6000000000, 1000000000)]
    first_info = samples.values[0].values[2].to_python()
    assert first_info[:2] == [[[], []], [[], []]]
    assert first_info[2][0][:2] == [[300], ["wlan0"]]
    assert samples.values[1].values[2].to_python()[2] == []
    later, none = call(c, "MobileDevice.NetworkInfoMonitorHistoryGet", m).values
    assert none.values == [] and later.value >= stamp.value

    call(c, "MobileDevice.NetworkInfoMonitorIntervalDurationSet", m, I64(2000000000))
    fetch(netns, c, device, d, [{"scenarioid": scenario_id, "flows": [], "monitors": monitors}])
    _, samples = call(c, "MobileDevice.NetworkInfoMonitorHistoryGet", m).values
    assert [(s.values[0].value, s.values[1].value) for s in samples.values] == [
        (4000000000, 2000000000), (6000000000, 2000000000)]


def test_a_whole_scenario_on_three_devices(daemon, netns):
    """What a user does: lock three devices, give each a stream, a trigger, a basic latency
    measurement, an HTTP client and a monitor, prepare them, start them together, fetch the
    results and read them."""
    c = daemon.client
    devices, objects = [], []
    for n in range(3):
        uuid = "d%d" % n
        device = known_device(daemon, netns, uuid, extra=LATENCY)
        d = create(c, uuid, "tester")
        c.call("MobileDevice.Lock", [Str(d), I32(1)])
        s, _ = make_stream(c, d)                                                # index 0
        t = make_trigger(c, d, port=8000)                                      # index 1
        lb = make_receiver(c, "Latency.Basic", "Latency.Basic.Create", d, 8001)  # index 2
        h = make_http_client(c, d)                                             # index 3
        m = value(c, "MobileDevice.NetworkInfoMonitorCreate", d)              # index 4
        devices.append((device, d))
        objects.append((s, t, lb, h, m))

    scenario_ids = []
    for device, d in devices:
        text, scenario_id = prepared(netns, c, device, d)
        scenario = description(text)
        assert [(f["id"], f["flowtype"]) for f in scenario["flows"]] == [
            (3, "tcpv4"), (1, "triggerv4"), (0, "streamv4"), (2, "triggerv4")]
        assert [m["id"] for m in scenario["monitors"]] == [4]
        assert scenario["duration"] == 7000000000
        scenario_ids.append(scenario_id)

    before = time.time_ns()
    start = c.call("GHDaemon.StartMobileDevices", [Str(*[d for _, d in devices])]).value
    assert start >= before + 4000000000
    for device, _ in devices:
        assert '"scenariostarttime"' in run(netns, device.contact()).reply_text

    t0 = time.time_ns() - 10000000000
    times = [t0, t0 + 1000000000]
    for n, ((device, d), scenario_id) in enumerate(zip(devices, scenario_ids)):
        flows = [
            {"id": 0, "timestamparray": times, "packetcountarray": [10, 10], "bytecountarray": [1000, 1000],
             "timestampfirst": 0, "timestamplast": 0},
            {"id": 1, "timestamparray": times, "packetcountarray": [n, 1], "bytecountarray": [100 * n, 100],
             "timestampfirst": t0, "timestamplast": t0 + 1},
            latency_flow(2, times, [5, 5], [10 + n, 20 + n]),
            {"id": 3, "snapshots": [{"timestamp": t0, "sessions_started": 1, "rx_payload_bytes": 1000}]},
        ]
        monitors = [{"id": 4, "type": "networkinfo", "monitorresult": [{"timestamp": t0, "interfaces": [WLAN]}]}]
        fetch(netns, c, device, d, [{"scenarioid": scenario_id, "flows": flows, "monitors": monitors}])

    for n, (s, t, lb, h, m) in enumerate(objects):
        assert counters(call(c, "Stream.GetCounters", s).values[1])[1][0] == 20
        assert counters(call(c, "Trigger.GetCounters", t).values[1])[1][0] == n + 1
        ids, vals = counters(call(c, "Latency.Basic.GetCounters", lb).values[1])
        assert dict(zip(ids, vals))[180] == 15 + n
        _, _, cumulative = history(c, "HTTP.SessionInfo.GetCombinedSnapshotHistory", h)
        assert dict(zip(*cumulative[0]))[190] == 1000
        _, samples = call(c, "MobileDevice.NetworkInfoMonitorHistoryGet", m).values
        assert len(samples.values) == 1
