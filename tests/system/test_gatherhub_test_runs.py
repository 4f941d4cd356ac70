"""Test runs on a device over RPC, with the device played by the simulator 3.5 s behind the
daemon: streams with their frame and triggers in a device's scenario, preparing (the
scenario description the device receives), starting alone and together, the results as
counters and histories, and the device's log."""

import json
import time

from gatherhub_fixtures import daemon, identity, netns, run_gatherhub  # noqa: F401
from gatherhub_fixtures import IDLE_REPLIES, create, error_of, run, throw_lines, value
from gatherhub_runs import (MAX64, MIN64, answer, call, counters, drain, fetch, history, known_device,  # noqa: F401
                           locked_device, make_stream, make_trigger, pending, prepared)
from calverin_rpc import I32, I64, NodeKind, Str


def test_prepare_sends_the_scenario_description(daemon, netns):
    device, c, d = locked_device(daemon, netns, extra={"capabilities": {"latency": {"trigger": ["average"],
                                                                                   "stream": True}}})
    s, f = make_stream(c, d)
    t = make_trigger(c, d)
    assert [s.rsplit("_", 1)[0], t.rsplit("_", 1)[0], f.rsplit("_", 1)[0]] == [
        "Calverin::RPCStream", "Calverin::RPCTriggerBasic", "Calverin::RPCFrame"]

    text, scenario_id = prepared(netns, c, device, d)
    assert 1 <= scenario_id <= 1000000
    assert text == (
        '{"command":"set","scenariodescription":{"scenarioid":%d,"duration":3000000000,"flows":['
        '{"id":1,"flowtype":"triggerv4","flow":{"srcipv4":"198.18.9.2","srcport":7000,"dstport":8000}},'
        '{"id":0,"flowtype":"streamv4","flow":{"dstipv4":"198.18.9.1","srcport":6000,"dstport":5000,'
        '"numberofframes":100,"interframegap":10000000,"initialtimetowait":0,"tos":0,"contentlist":["000aff"]}}],'
        '"monitors":[]}}' % scenario_id)

    # With the frame's time tag the stream's flow ends with the tag and the clock offset.
    c.call("Frame.EnableTag", [Str(f), I32(0), I32(1)])
    text, second_id = prepared(netns, c, device, d)
    assert second_id != scenario_id
    stream_flow = json.loads(text)["scenariodescription"]["flows"][1]["flow"]
    assert list(stream_flow)[-1] == "timetags"
    (tag,) = stream_flow["timetags"]
    assert list(tag) == ["position", "timeoffset"] and tag["position"] == 8
    assert abs(tag["timeoffset"] - 3500000000) < 300000000


def refusal(netns, client, device, d):
    """An asynchronous Prepare refused in its reply, with nothing queued for the device."""
    waiting = client.send("MobileDevice.Prepare", [Str(d)])
    reply = answer(client, waiting).error()
    assert run(netns, device.contact()).reply_text in IDLE_REPLIES
    return reply.type_names, reply.message


def test_prepare_refusals(daemon, netns):
    device, c, d = locked_device(daemon, netns, app_version="2.12.89")
    other = netns.client()
    theirs = create(other, "d1", "owner-b")
    assert refusal(netns, other, device, theirs) == (["DomainError", "ConfigError", "DeviceAlreadyLocked"], "owner-a")
    assert refusal(netns, other, device, d) == (
        ["DomainError", "ConfigError", "NotAllowed"], "Device object of another session")

    s = c.call("Stream.Create", [Str(d)]).value
    for name, args in [("Stream.SetRemoteAddress", [Str("198.18.9.1")]), ("Stream.SetRemotePort", [I32(5000)]),
                       ("Stream.SetLocalPort", [I32(6000)]), ("Stream.SetNumberOfFrames", [I64(3)]),
                       ("Stream.SetInterFrameGap", [I64(1000)])]:
        call(c, name, s, *args)
    missing_frame = "Stream should have at least 1 frame"
    assert refusal(netns, c, device, d) == (["DomainError", "ConfigError"], missing_frame)
    assert "ERROR: Scenario validation failed! " + missing_frame in daemon.output()
    f = c.call("Frame.Create", [Str(s)]).value
    c.call("Frame.EnableTag", [Str(f), I32(0), I32(1)])
    assert refusal(netns, c, device, d)[1] == "Latency tagged-stream configured, but not supported!"
    c.call("Frame.EnableTag", [Str(f), I32(0), I32(0)])

    t1 = c.call("Trigger.CreateBasic", [Str(d)]).value
    assert refusal(netns, c, device, d)[1] == "TriggerBasic Source Address is not configured or configured"
    call(c, "Trigger.Destroy", t1)
    make_trigger(c, d)
    make_trigger(c, d)
    assert refusal(netns, c, device, d)[1] == "Scenario validation failed: UDP port 8000 already in use"
    # A newer app takes two triggers on one port.
    device.app_version = "2.12.90"
    device.report_version = True
    run(netns, device.contact())
    device.report_version = False
    drain(netns, device)
    prepared(netns, c, device, d)

    device.state = "armed"
    run(netns, device.contact())
    assert value(c, "MobileDevice.StateGet", d) == 400
    assert refusal(netns, c, device, d) == (["DomainError", "InProgressError"], "Wandrel is already running a test")
    assert throw_lines(daemon, "RPCMobileDevice", "InProgressError") == ["Wandrel is already running a test"]

    c.call("MobileDevice.Lock", [Str(d), I32(0)])
    assert refusal(netns, c, device, d) == (["DomainError", "ConfigError", "DeviceNotLocked"], "")
    other.close()


def test_start_alone(daemon, netns):
    device, c, d = locked_device(daemon, netns)
    before = time.time_ns()
    waiting = pending(c, "MobileDevice.Start", d)
    seen = run(netns, device.contact())
    start = answer(c, waiting).result()
    assert start.kind == NodeKind.INT64
    assert start.value >= before + 1000000000 + 4000000000
    reply = json.loads(seen.reply_text)
    assert seen.reply_text == '{"command":"set","resultlist":"","scenariostarttime":%d}' % reply["scenariostarttime"]
    assert abs(reply["scenariostarttime"] - (start.value - 3500000000)) < 300000000
    assert value(c, "MobileDevice.StateGet", d) == 400
    again = error_of(c, "MobileDevice.Start", [Str(d)])
    assert (again.type_names, again.message) == (["DomainError", "InProgressError"], "Wandrel is already running a test")


def test_start_together(daemon, netns):
    c = daemon.client
    first = known_device(daemon, netns, "d1")
    second = known_device(daemon, netns, "d2")
    d1, d2 = create(c, "d1", "owner-a"), create(c, "d2", "owner-a")
    c.call("MobileDevice.Lock", [Str(d1), I32(1)])
    c.call("MobileDevice.SetHeartbeatInterval", [Str(d2), I64(10000000000)])
    run(netns, second.contact())
    assert value(c, "MobileDevice.GetHeartbeatInterval", d2) == 10000000000

    # An unknown object schedules nothing; an unlocked one stops after the first.
    unknown = error_of(c, "GHDaemon.StartMobileDevices", [Str(d1, "Calverin::RPCMobileDevice_999")])
    assert unknown.message == "Remote object not found: Calverin::RPCMobileDevice_999"
    assert run(netns, first.contact()).reply_text in IDLE_REPLIES
    unlocked = error_of(c, "GHDaemon.StartMobileDevices", [Str(d1, d2)])
    assert unlocked.type_names[-1] == "DeviceNotLocked"
    assert '"scenariostarttime"' in run(netns, first.contact()).reply_text
    assert run(netns, second.contact()).reply_text in IDLE_REPLIES

    # The first device's start is confirmed: unlocking forgets it.
    c.call("MobileDevice.Lock", [Str(d1), I32(0)])
    c.call("MobileDevice.Lock", [Str(d1), I32(1)])
    c.call("MobileDevice.Lock", [Str(d2), I32(1)])
    before = time.time_ns()
    start = c.call("GHDaemon.StartMobileDevices", [Str(d1, d2)]).value
    assert before + 14000000000 <= start <= time.time_ns() + 14000000000
    for device in (first, second):
        reply = json.loads(run(netns, device.contact()).reply_text)
        assert abs(reply["scenariostarttime"] - (start - 3500000000)) < 300000000








def test_results_as_counters_and_histories(daemon, netns):
    device, c, d = locked_device(daemon, netns)
    s, f = make_stream(c, d)
    t = make_trigger(c, d)
    _, scenario_id = prepared(netns, c, device, d)
    t0 = time.time_ns() - 10000000000
    times = [t0, t0 + 1000000000, t0 + 2000000000]
    trigger_flow = {"id": 1, "timestamparray": times, "packetcountarray": [5, 0, 7], "bytecountarray": [500, 0, 700],
                    "timestampfirst": t0 - 5, "timestamplast": t0 + 2500000000}
    stream_flow = {"id": 0, "timestamparray": times, "packetcountarray": [10, 20, 30],
                   "bytecountarray": [100, 200, 300], "timestampfirst": 0, "timestamplast": 0}
    fetch(netns, c, device, d, [{"scenarioid": scenario_id, "flows": [trigger_flow, stream_flow]}])

    before = time.time_ns()
    stamp, interval, cumulative = history(c, "Trigger.GetHistoryCounters", t)
    assert before <= stamp <= time.time_ns()
    assert [len(ids) for ids, _ in interval] == [8, 4, 8]
    assert [len(ids) for ids, _ in cumulative] == [8, 8, 8]
    assert [vals[0] for _, vals in cumulative] == [5, 5, 12]
    ids, vals = cumulative[2]
    assert ids == [100, 110, 120, 170, 130, 140, 160, 150]
    # Moved to the daemon's clock by whole seconds of the offset; first and last as sent.
    assert vals == [12, 1200, times[2] + 3000000000, 1000000000, t0 - 5, t0 + 2500000000, MIN64, MAX64]
    _, interval, cumulative = history(c, "Trigger.GetHistoryCounters", t)
    assert (len(interval), len(cumulative)) == (1, 1)
    assert cumulative[0] == (ids, vals)
    assert counters(call(c, "Trigger.GetCounters", t).values[1]) == (ids, vals)

    _, interval, cumulative = history(c, "Stream.GetHistoryCounters", s)
    assert [vals[0] for _, vals in cumulative] == [10, 30, 60]
    assert [len(ids) for ids, _ in cumulative] == [4, 4, 4]
    assert [vals[0] for _, vals in interval] == [10, 20, 30]
    assert [len(m) for m in history(c, "Frame.GetHistoryCounters", f)[1:]] == [3, 3]
    assert history(c, "Frame.GetHistoryCounters", f)[1:] == ([], [])
    assert counters(call(c, "Frame.GetCumulativeSnapshot", f).values[1])[1][0] == 60

    # Results of another run change nothing.
    other_run = dict(stream_flow, packetcountarray=[1, 1, 1])
    fetch(netns, c, device, d, [{"scenarioid": scenario_id % 1000000 + 1, "flows": [other_run]}])
    assert counters(call(c, "Stream.GetCounters", s).values[1])[1][0] == 60

    # After another Prepare the results of its identifier count, with the first time: 6 pairs.
    _, new_id = prepared(netns, c, device, d)
    newer = dict(stream_flow, packetcountarray=[1, 2, 3], timestampfirst=t0, timestamplast=t0 + 1)
    fetch(netns, c, device, d, [{"scenarioid": scenario_id, "flows": [stream_flow]},
                                 {"scenarioid": new_id, "flows": [newer]}])
    _, interval, cumulative = history(c, "Stream.GetHistoryCounters", s)
    assert [vals[0] for _, vals in cumulative] == [1, 3, 6]
    assert [len(ids) for ids, _ in cumulative] == [6, 6, 6]


def test_tables_of_the_test_objects(daemon, netns):
    device, c, d = locked_device(daemon, netns)
    t = c.call("Trigger.CreateBasic", [Str(d)]).value
    for name in ["Trigger.GetDuration", "Trigger.GetFilterSourceUdpPort", "Trigger.GetFilterDestinationUdpPort"]:
        error = error_of(c, name, [Str(t)])
        assert (error.type_names, error.message) == (["DomainError", "ConfigError", "InvalidConfig"], "0"), name
    assert value(c, "Trigger.GetFilterSourceAddress", t) == "0.0.0.0"
    for target in [t, "Calverin::RPCTriggerBasic_999999"]:
        error = error_of(c, "Trigger.SetFilterSourceUdpPort", [Str(target), I32(0)])
        assert (error.type_names[-1], error.message) == ("InvalidConfig", "0")
    error = error_of(c, "Trigger.SetFilterDestinationUdpPort", [Str(t), I32(70000)])
    assert (error.type_names[-1], error.message) == ("InvalidPortNumber", "70000")
    assert throw_lines(daemon, "ScenarioObject", "InvalidPortNumber") == ["70000"]
    call(c, "Trigger.SetFilterSourceUdpPort", t, I32(65535))
    assert call(c, "Trigger.GetFilterSourceUdpPort", t) == I32(65535)
    assert call(c, "Trigger.ClearCounters", "Calverin::RPCTriggerBasic_999999") == I32()

    s = c.call("Stream.Create", [Str(d)]).value
    for target, name in [(t, "Trigger.SetIntervalDuration"), (s, "Stream.SetIntervalDuration")]:
        call(c, name, target, I64(1000000000))
        error = error_of(c, name, [Str(target), I64(500000000)])
        assert (error.type_names[-1], error.message) == ("NotAllowed", ""), name
    assert (value(c, "Stream.GetLocalPort", s), value(c, "Stream.GetRemotePort", s)) == (0, 0)
    assert value(c, "Stream.GetRemoteAddress", s) == "0.0.0.0"
    before = time.time_ns()
    stamp, current = call(c, "Stream.GetCounters", s).values
    assert stamp.value >= before
    assert counters(current) == ([100, 110, 120, 170], [0, 0, 0, 1000000000])
    assert history(c, "Stream.GetHistoryCounters", s)[1:] == ([], [])
    error = error_of(c, "Stream.SetLocalPort", [Str(s), I32(0)])
    assert (error.type_names[-1], error.message) == ("InvalidConfig", "0")
    error = error_of(c, "Stream.SetTypeOfService", [Str(s), I32(-1)])
    assert (error.type_names[-1], error.message) == ("InvalidConfig", "-1")
    error = error_of(c, "Stream.Create", [Str(s)])
    assert (error.type_names, error.message) == (["TechnicalError"], "std::bad_cast")

    f = c.call("Frame.Create", [Str(s)]).value
    error = error_of(c, "Frame.Create", [Str(s)])
    assert (error.type_names, error.message) == (["DomainError", "ConfigError", "OnlyOneFrameAllowed"], "")
    assert call(c, "Frame.GetTagPosition", f, I32(0)) == I32(8)
    assert call(c, "Frame.GetTagFormat", f, I32(0)).to_python() == [[0], [2]]
    call(c, "Frame.SetTagPosition", f, I32(0), I32(-5))
    assert call(c, "Frame.GetTagPosition", f, I32(0)) == I32(-5)
    call(c, "Frame.SetAutomaticTagPosition", f, I32(0))
    assert call(c, "Frame.GetTagPosition", f, I32(0)) == I32(8)
    sequence = ["DomainError", "ConfigError", "UnsupportedConfig"], "SequenceTags are not supported"
    for name, extra in [("Frame.EnableTag", [I32(1)]), ("Frame.GetTagFormat", []), ("Frame.GetTagMetrics", []),
                        ("Frame.GetTagPosition", []), ("Frame.SetTagPosition", [I32(3)]),
                        ("Frame.SetAutomaticTagPosition", [])]:
        error = error_of(c, name, [Str(f), I32(1)] + extra)
        assert (error.type_names, error.message) == sequence, name
    for name, extra in [("Frame.EnableTag", [I32(1)]), ("Frame.SetTagPosition", [I32(3)]),
                        ("Frame.SetAutomaticTagPosition", [])]:
        assert c.call(name, [Str(f), I32(7)] + extra) == I32(), name
    assert call(c, "Frame.GetTagPosition", f, I32(0)) == I32(8)
    for name, message, kind in [("Frame.GetTagFormat", "Unsupported tag type", "UnsupportedConfig"),
                                ("Frame.GetTagMetrics", "Unsupported tag type", "UnsupportedConfig"),
                                ("Frame.GetTagPosition", "Tag not supported", "InvalidConfig")]:
        error = error_of(c, name, [Str(f), I32(7)])
        assert (error.type_names[-1], error.message) == (kind, message), name
    nowhere = "Calverin::RPCFrame_999999"
    assert call(c, "Frame.GetTagMetrics", nowhere, I32(0)).to_python() == [[8], [1]]
    for name in ["Frame.SetL3AutoChecksumEnabled", "Frame.SetL3AutoLengthEnabled", "Frame.SetL4AutoChecksumEnabled",
                 "Frame.SetL4AutoLengthEnabled"]:
        assert call(c, name, nowhere, I32(1)) == I32(), name
    assert counters(call(c, "Frame.GetCumulativeSnapshot", f).values[1]) == ([], [])
    assert value(c, "Frame.GetIntervalDuration", f) == 1000000000

    duration = error_of(c, "MobileDevice.ScenarioDurationGet", [Str(d)])
    assert (duration.type_names, duration.message) == (["DomainError", "ConfigError"], "Trigger duration is invalid")
    call(c, "Trigger.SetDuration", t, I64(2000000000))
    call(c, "MobileDevice.ScenarioDurationSet", d, I64(5000000000))
    assert call(c, "MobileDevice.ScenarioDurationGet", d) == I64(5000000000)

    call(c, "Frame.Destroy", f)
    gone = error_of(c, "Frame.GetTagPosition", [Str(f), I32(0)])
    assert gone.message == "Remote object not found: " + f
    call(c, "Stream.Destroy", s)
    assert error_of(c, "Stream.GetLocalPort", [Str(s)]).message == "Remote object not found: " + s


def test_the_devices_log(daemon, netns):
    device = known_device(daemon, netns)
    c = daemon.client
    d = create(c, "d1", "owner-a")
    assert call(c, "MobileDevice.LogLevelGet", d) == I32(200)

    # Open to every client, locked or not.
    device.values["logfile"] = [{"time": 5, "level": "info", "message": "a"}]
    waiting = pending(c, "MobileDevice.LogGet", d)
    assert run(netns, device.contact()).reply_text == '{"command":"get","logfile":""}'
    assert answer(c, waiting).result() == Str("timestamp: 5 level: info message: a\n")

    unknown = error_of(c, "MobileDevice.LogLevelSet", [Str(d), I32(250)])
    assert (unknown.type_names, unknown.message) == (["TechnicalError"], "Unknown log level!")
    unlocked = error_of(c, "MobileDevice.LogLevelSet", [Str(d), I32(300)])
    assert unlocked.type_names[-1] == "DeviceNotLocked"
    assert error_of(c, "MobileDevice.LogClear", [Str(d)]).type_names[-1] == "DeviceNotLocked"

    c.call("MobileDevice.Lock", [Str(d), I32(1)])
    # Replies at once; the device takes the level at its next contact.
    assert c.call("MobileDevice.LogLevelSet", [Str(d), I32(300)]) == I32()
    assert call(c, "MobileDevice.LogLevelGet", d) == I32(200)
    assert run(netns, device.contact()).reply_text == '{"command":"set","debuglevel":"warning"}'
    assert call(c, "MobileDevice.LogLevelGet", d) == I32(300)
    assert c.call("MobileDevice.LogClear", [Str(d)]) == I32()
    assert run(netns, device.contact()).reply_text == '{"command":"set","logfile":""}'


def test_a_test_run_waits_no_longer_than_the_device_may_be_silent(daemon, netns):
    # A device reporting an interval of 0.1 s: its answer is given up after 6 s.
    device, c, d = locked_device(daemon, netns, interval=0.1, report_interval=True, accept_set=False)
    run(netns, device.contact())
    started = time.monotonic()
    silent = error_of(c, "MobileDevice.GetResult", [Str(d)])
    assert 5.5 < time.monotonic() - started < 9
    assert (silent.type_names, silent.message) == (["TechnicalError"], "The device did not answer in time")

    # The device comes back and takes the GET nobody waits for any more.
    assert run(netns, device.contact()).reply_text == '{"command":"get","resultlist":""}'
    # An unlock drops what is queued: the waiting Start is answered.
    waiting = c.send("MobileDevice.Start", [Str(d)])
    time.sleep(0.1)
    c.call("MobileDevice.Lock", [Str(d), I32(0)])
    dropped = answer(c, waiting).error()
    assert (dropped.type_names, dropped.message) == (["TechnicalError"], "Command dropped")
