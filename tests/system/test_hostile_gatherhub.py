"""gatherhub against hostile peers: each test plays one while well-behaved devices (9100)
and an RPC client (9101) keep being served."""

import socket
import time

from gatherhub_fixtures import DEVICE_PORT, RPC_PORT, daemon, identity, netns, run_gatherhub  # noqa: F401
from calverin_rpc import Str
from device_simulator import frame
from hostile import (DeviceBystanders, HalfSentMessages, RpcBystander, UnreadRequests, asan_env, compression_bombs_cost_little,
                     rss_mb, scaled, settled_rss_mb)

NOP_REPLY = b'0017#{"command":"nop"}'


def device_socket(netns, timeout=20.0):
    with netns.entered():
        return socket.create_connection(("127.0.0.1", DEVICE_PORT), timeout=timeout)


def read_reply(s):
    """One reply frame "<length>#<text>" as bytes."""
    got = b""
    while b"#" not in got:
        chunk = s.recv(4096)
        if not chunk:
            return got
        got += chunk
    length = int(got.split(b"#", 1)[0])
    while len(got.split(b"#", 1)[1]) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def test_deeply_nested_json_takes_the_parse_failure_path(daemon, netns):
    depth = 1000000
    hostile = [
        b"[" * depth + b"]" * depth,
        b'{"a":' * depth + b"0" + b"}" * depth,
        b'{"uuid":"deep","x":' + b"[" * depth + b"]" * depth + b"}",
    ]
    with DeviceBystanders(netns) as devices, RpcBystander(netns, RPC_PORT, "GHDaemon.GetVersion") as client:
        for text in hostile:
            with device_socket(netns) as s:
                s.sendall(frame(text))
                assert read_reply(s) == NOP_REPLY
        daemon.wait_for_output("CRITICAL: Failed to parse JSON " + "[" * 100)
        daemon.wait_for_output("...(%d bytes)" % len(hostile[1]))
        devices.served_meanwhile()
        client.served_meanwhile()
    assert daemon.running()
    # The device named inside the refused message never came to be.
    uuids = daemon.client.call("GHDaemon.GetRegisteredDeviceIdentifiers").texts
    assert "deep" not in uuids and len(uuids) == len(devices.fleet.devices)


def test_device_texts_reach_the_log_escaped_and_cut(daemon, netns):
    forged = "broken\nCRITICAL: forged line \x1b[2J" + "e" * (1 << 20)
    follow_ups = 5
    with DeviceBystanders(netns) as devices, RpcBystander(netns, RPC_PORT, "GHDaemon.GetVersion") as client:
        with device_socket(netns) as s:
            s.sendall(frame({"uuid": "evil", "state": "registered"}))
            assert read_reply(s) == b'0048#{"command":"set","heartbeatinterval":1000000000}'
            before = len(daemon.output())
            for _ in range(follow_ups):
                s.sendall(frame({"uuid": "evil", "status": "error", "errormessage": forged}))
            s.shutdown(socket.SHUT_WR)
            assert s.recv(10) == b""
        devices.served_meanwhile()
        client.served_meanwhile()
    out = daemon.output()
    # Five messages of a megabyte each leave a few kilobytes of log.
    assert len(out) - before < 32 * 1024
    lines = out.splitlines()
    assert not [l for l in lines if "forged" in l and "broken" not in l]
    failures = [l for l in lines if "Heartbeat indicates failure! " in l]
    assert len(failures) == follow_ups
    for line in failures:
        assert "failure! error: broken\\nCRITICAL: forged line \\x1B[2Jeee" in line
        assert line.endswith("...(%d bytes)" % len("error: " + forged))


def test_replies_a_client_never_reads_are_bounded(run_gatherhub, netns):
    """Past its bound of queued replies the daemon stops reading the connection, so its
    memory stays bounded; the replies all arrive, in order, once the client reads."""
    count = scaled(200000, 20000)
    program = run_gatherhub("--stdout", env=asan_env())
    # Devices with long identifiers make the identifier list a reply of some kilobytes.
    for n in range(40):
        with device_socket(netns) as s:
            s.sendall(frame({"uuid": "%03d-" % n + "u" * 200, "state": "registered"}))
            assert read_reply(s)
    with DeviceBystanders(netns) as devices, RpcBystander(netns, RPC_PORT, "GHDaemon.GetVersion") as client:
        devices.served_meanwhile(more=1)
        before = rss_mb(program.pid)
        slow = UnreadRequests(netns, RPC_PORT, "GHDaemon.GetRegisteredDeviceIdentifiers", count)
        slow.wait_until_stalled()
        grown = settled_rss_mb(program.pid) - before
        devices.served_meanwhile()
        client.served_meanwhile()
        ids, bodies = slow.read_all()
        slow.close()
        client.served_meanwhile()
    assert ids == list(range(1, count + 1))
    assert len(bodies) == 1 and len(bodies.pop()) > 8000
    # Less than 128 MiB for 200,000 requests: what each may cost, scaled to the count.
    assert grown < 128.0 * count / 200000, grown


def test_half_sent_messages_are_bounded_over_all_connections(run_gatherhub, netns, tmp_path):
    """Connections that each send 15 MiB of an announced 16 MiB message and wait: past the
    budget of incomplete messages (256 MiB for 100 connections; in CI 20 connections with a
    budget scaled alike) they are closed, with a rate-limited WARNING, and the daemon grows
    by less than 512 MiB for 100 of them."""
    count = scaled(100, 20)
    budget_mib = 256 * count // 100
    conf = tmp_path / "gatherhub.conf"
    conf.write_text("device-incomplete-messages-mib = %d\n" % budget_mib)
    program = run_gatherhub("--stdout", "-l", "WARNING", "-c", str(conf), env=asan_env())
    mib = 1024 * 1024
    with DeviceBystanders(netns) as devices, RpcBystander(netns, RPC_PORT, "GHDaemon.GetVersion") as client:
        devices.served_meanwhile(more=1)
        before = rss_mb(program.pid)
        hostile = HalfSentMessages(netns, DEVICE_PORT, b"%d#" % (16 * mib), 15 * mib, count)
        closed = hostile.wait()
        grown = settled_rss_mb(program.pid) - before
        devices.served_meanwhile()
        client.served_meanwhile()
        hostile.close()
    # What the budget holds stays open; the rest is closed.
    held = count - closed
    assert 0 < held <= budget_mib // 16 and closed > 0, (held, closed)
    assert grown < 512.0 * count / 100, grown
    warnings = [l for l in program.lines() if "its incomplete message would exceed the budget of %d bytes" %
                (budget_mib * mib) in l]
    assert warnings and len(warnings) < closed


def test_compression_bombs_cost_the_rpc_thread_little(run_gatherhub, netns):
    """Ten requests of 1 MiB that each inflate to 1 GiB: inflated only as far as the bound, one
    at a time and off the RPC thread, while a lock-step client and devices are served."""
    program = run_gatherhub("--stdout", env=asan_env())
    with DeviceBystanders(netns) as devices:
        devices.served_meanwhile(more=1)
        slowest, grown = compression_bombs_cost_little(program, netns, RPC_PORT, "GHDaemon.GetVersion")
        devices.served_meanwhile()
    print("slowest reply while bombs arrived: %.1f ms, memory growth %.1f MiB" % (slowest * 1000, grown))
    assert slowest < 2.0, slowest
    assert grown < 128.0, grown


def test_get_devices_stays_prompt_however_many_objects_clients_made(daemon, netns):
    """300 sessions each take an object of each of 100 devices: 30,000 objects. A new session's
    GHDaemon.GetDevices then costs what its own objects cost, not a scan of all of them."""
    uuids = ["dev-%03d" % n for n in range(100)]
    for uuid in uuids:
        with device_socket(netns) as s:
            s.sendall(frame({"uuid": uuid, "state": "registered"}))
            assert read_reply(s)
    sessions = [netns.client(RPC_PORT, timeout=60) for _ in range(300)]
    try:
        for n, session in enumerate(sessions):
            assert len(session.call("GHDaemon.GetDevices", [Str("user%d" % n)]).texts) == len(uuids)
        with netns.client(RPC_PORT, timeout=60) as fresh:
            began = time.monotonic()
            first = fresh.call("GHDaemon.GetDevices", [Str("fresh")]).texts
            again = fresh.call("GHDaemon.GetDevices", [Str("fresh")]).texts
            took = time.monotonic() - began
        print("GetDevices twice beside 30,000 objects: %.1f ms" % (took * 1000))
        assert len(first) == len(uuids) and first == again
        assert took < 2.0, took
    finally:
        for session in sessions:
            session.close()
    assert daemon.running()
