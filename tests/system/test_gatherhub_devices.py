"""Test devices on port 9100, played by the device simulator: framing, the one reply per
contact, the acquaintance of a new device, follow-ups, the clock offset, the device
list's order, and devices that send what they should not."""

import asyncio
import json
import re
import socket
import time

import pytest

from gatherhub_fixtures import DEVICE_PORT, daemon, identity, netns, run_gatherhub  # noqa: F401
from gatherhub_fixtures import BATTERY_AND_NETWORK, LOCALTIME, run
from device_simulator import Device, Fleet, frame

SET_INTERVAL = '{"command":"set","heartbeatinterval":1000000000}'
ACQUAINTANCE_GETS = ('{"command":"get","heartbeatinterval":0,"max-heartbeatfailcount":0,"device-os":"",'
                     '"device-os-version":"","device-givenname":"","device-type":"","batterylevel":0,'
                     '"app-version":"","localtime":0,"device-ipv4":"","capabilities":""}')
NOP = '{"command":"nop"}'


async def replies(device, count):
    return [(await device.contact()).reply_text for _ in range(count)]


def raw(netns, data, read=True, timeout=2.0):
    """Sends bytes on a new connection; returns what comes back until the daemon closes
    it or the time is up, and whether it was closed."""
    with netns.entered():
        s = socket.create_connection(("127.0.0.1", DEVICE_PORT), timeout=timeout)
    with s:
        for part in data if isinstance(data, list) else [data]:
            s.sendall(part)
            time.sleep(0.02)
        got, closed = b"", False
        if read:
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        closed = True
                        break
                    got += chunk
            except socket.timeout:
                pass
        return got, closed


def test_a_new_device_is_introduced_in_three_replies(daemon, netns):
    device = Device("dev-new", app_version="2.12.89")
    got = run(netns, replies(device, 5))
    assert got == [SET_INTERVAL, ACQUAINTANCE_GETS, NOP, LOCALTIME, LOCALTIME]
    # The answers reached the device model: its interval is the daemon's 1 s now.
    assert ("heartbeatinterval", 1000000000) in device.sets
    out = daemon.output()
    assert "Device states it is registered, but we don't know anything about it!  Requesting information!" in out
    assert "Device moves from state <Available> to <Available>" in out


@pytest.mark.parametrize("version,informed", [("2.12.90", True), ("2.13", True), ("2.12.89.9", False)])
def test_hub_information_for_new_enough_apps(daemon, netns, version, informed):
    device = Device("dev-app", app_version=version)
    got = run(netns, replies(device, 5))
    info = [json.loads(r) for r in got if "gatherhub-info" in r]
    if informed:
        assert got[3].startswith('{"command":"set","gatherhub-info":{"version":"')
        assert info[0]["gatherhub-info"]["heartbeat_version"] == 20210706
        assert info[0]["gatherhub-info"]["version"] == daemon.client.call("GHDaemon.GetVersion").value
    else:
        assert info == [] and got[3] == LOCALTIME


def test_try_contact_rvp_asks_again_but_never_twice_at_once(daemon, netns):
    async def scenario():
        device = Device("dev-rvp")
        first = await replies(device, 4)
        device.state = "try-contact-rvp"
        # Without follow-ups the acquaintance stays pending: asking again queues nothing.
        device.follow_up = False
        pending = await replies(device, 2)
        device.follow_up = True
        device.state = "registered"
        rest = await replies(device, 5)
        device.state = "try-contact-rvp"
        again = await replies(device, 1)
        return first, pending, rest, again

    first, pending, rest, again = run(netns, scenario())
    assert first == [SET_INTERVAL, ACQUAINTANCE_GETS, NOP, LOCALTIME]
    assert pending == [SET_INTERVAL, ACQUAINTANCE_GETS]
    # The introduction that lost its answers ends; a registered stranger is introduced anew.
    assert rest == [NOP, SET_INTERVAL, ACQUAINTANCE_GETS, NOP, LOCALTIME]
    assert again == [SET_INTERVAL]


def test_default_replies_follow_the_heartbeat_count(daemon, netns):
    async def scenario():
        device = Device("dev-count")
        await replies(device, 3)
        seen = {}
        for count in [5, 16, 17, 0, 32]:
            device.heartbeat_count = count
            seen[count] = (await device.contact()).reply_text
        return seen

    seen = run(netns, scenario())
    assert seen == {5: LOCALTIME, 16: BATTERY_AND_NETWORK, 17: LOCALTIME, 0: BATTERY_AND_NETWORK,
                    32: BATTERY_AND_NETWORK}


def test_clock_offset_of_a_device_three_seconds_behind(daemon, netns):
    device = Device("dev-clock", clock_offset=-3.0)
    contacts = run(netns, replies(device, 8))
    assert contacts[-1] == LOCALTIME

    def offsets():
        return [int(v) for v in re.findall(r"\(dev-clock\) updated its time offset to (-?\d+) us!", daemon.output())]

    # A sample needs a round trip below the quickest seen so far, a bound that grows by 5 % a
    # reading: on a loaded machine that may take more contacts.
    deadline = time.monotonic() + 120
    while offsets() and offsets()[-1] == 0 and time.monotonic() < deadline:
        run(netns, replies(device, 1))
    assert offsets(), daemon.output()[-3000:]
    offsets = offsets()
    # Each sample is off by at most half its round trip, which lies within a contact.
    durations = [c.duration for c in device.contacts if c.duration]
    error_us = 1e6 * max(durations) + 5000
    assert abs(offsets[-1] - 3000000) <= error_us, (offsets, error_us)


def test_message_without_uuid_gets_nop_and_framing_across_segments(daemon, netns):
    body = b'{"uuid":"dev-raw","heartbeatcount":5}'
    message = b"%d#" % len(body) + body
    got, _ = raw(netns, [message[:1], message[1:4], message[4:20], message[20:]], timeout=1.0)
    assert got == b"0031#" + LOCALTIME.encode()
    got, _ = raw(netns, frame("{}"), timeout=1.0)
    assert got == b"0017#" + NOP.encode()
    assert "Heartbeat =  GH  = : Heartbeat does not contain an UUID!" in daemon.output()


def test_follow_ups_are_applied_but_never_answered(daemon, netns):
    first = frame({"uuid": "dev-follow", "heartbeatcount": 3})
    follow = frame({"batterylevel": 12}) + frame({"batterylevel": 13, "status": "success"})
    got, _ = raw(netns, [first, follow], timeout=1.0)
    assert got.startswith(b"00") and got.count(b"#") == 1
    out = daemon.wait_for_output('Heartbeat =DEVICE= : {"batterylevel":13,"status":"success"}')
    assert '{"batterylevel":12}' in out


def test_device_identifiers_sort_byte_wise(daemon, netns):
    uuids = ["b", "B", "a1", "a", "_x", "Z9", "ab"]

    async def scenario():
        for uuid in uuids:
            await Device(uuid).contact()

    run(netns, scenario())
    # Byte order: upper case before "_" before lower case, a prefix before its extensions.
    assert daemon.client.call("GHDaemon.GetRegisteredDeviceIdentifiers").texts == ["B", "Z9", "_x", "a", "a1", "ab", "b"]
    assert daemon.client.call("GHDaemon.GetDeviceListSize").value == len(uuids)


def test_reported_states_move_the_availability(daemon, netns):
    async def scenario():
        device = Device("dev-state")
        await replies(device, 3)
        device.state = "armed"
        await device.contact()
        device.state = "registered"
        await device.contact()

    run(netns, scenario())
    out = daemon.output()
    assert out.index("Device moves from state <Available> to <Running>") < \
        out.index("Device moves from state <Running> to <Available>")


def test_bad_input_disturbs_no_other_device(daemon, netns):
    async def scenario():
        fleet = Fleet(10, prefix="calm", interval=0.2)
        fleet.start()
        await asyncio.sleep(0.3)
        loop = asyncio.get_running_loop()
        bad = [b"18#{not json at all!}", frame("{}"), frame("[]"), frame('"x"'), b"-5#{}", b"9" * 40,
               b"99999999999#", frame({"uuid": 5}), frame({"uuid": "bad", "state": 3, "status": [], "errormessage": {}}),
               frame({"uuid": "bad2", "logfile": [{"colour": "red"}]}), b"\x00\xff#\x01"]
        results = []
        for data in bad:
            results.append(await loop.run_in_executor(None, lambda d=data: raw_here(d)))
        await asyncio.sleep(0.5)
        await fleet.stop()
        return fleet, results

    def raw_here(data):
        s = socket.create_connection(("127.0.0.1", DEVICE_PORT), timeout=1.0)
        with s:
            s.sendall(data)
            try:
                return s.recv(100)
            except socket.timeout:
                return None

    fleet, results = run(netns, scenario())
    assert daemon.running()
    for device in fleet.devices:
        assert device.contacts and all(c.error is None for c in device.contacts), device.uuid
    assert results[0] == b"0017#" + NOP.encode()
    assert results[4] == b"" and results[5] == b"" and results[6] == b""  # closed: bad length pieces
    assert results[9] == b""  # that contact failed, nothing else
    out = daemon.output()
    assert "failed to handle a device message, closing the connection" in out
    assert "Failed to parse JSON {not json at all!}" in out


def test_device_text_is_logged_escaped_and_cut(daemon, netns):
    body = b'{"uuid":"dev-long",\n"device-givenname":"\xc3\xa9' + b"n" * 4000 + b'"}'
    got, _ = raw(netns, b"%d#" % len(body) + body, timeout=1.0)
    assert got == b"0031#" + LOCALTIME.encode()
    line = next(l for l in daemon.output().splitlines() if "dev-long" in l and "=DEVICE=" in l)
    assert '{"uuid":"dev-long",\\n"device-givenname":"\\xC3\\xA9nnn' in line
    assert len(line) < 700 and line.endswith("...(%d bytes)" % len(body))


def test_bounded_connections_and_idle_time_out(run_gatherhub, netns, tmp_path):
    conf = tmp_path / "gatherhub.conf"
    conf.write_text("device-idle-timeout = 5\ndevice-max-connections = 3\n")
    program = run_gatherhub("--stdout", "-l", "INFO", "-c", str(conf))
    out = program.wait_for_output("device-idle-timeout 5 s is below 30 s; using 30 s")
    with netns.entered():
        idle = [socket.create_connection(("127.0.0.1", DEVICE_PORT), timeout=2.0) for _ in range(3)]
        time.sleep(0.3)
        extra = socket.create_connection(("127.0.0.1", DEVICE_PORT), timeout=2.0)
    assert extra.recv(10) == b""  # refused: three are open
    extra.close()
    program.wait_for_output("device connections open; refusing more")
    idle.pop().close()
    time.sleep(0.3)
    assert run(netns, Device("dev-after").contact()).reply_text == SET_INTERVAL
    # The two left are closed once they have been silent for 30 s.
    start = time.monotonic()
    for s in idle:
        s.settimeout(40)
        assert s.recv(10) == b""
        s.close()
    assert 25 < time.monotonic() - start < 40
    assert "closing a device connection idle for 30000 ms" in program.output()
