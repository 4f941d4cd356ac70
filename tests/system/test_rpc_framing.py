"""Frames on the wire: header checks, compression both ways, bounds, and that
bad input from one client never disturbs the others."""

import os
import resource
import socket
import struct
import time
import zlib

import pytest

from conftest import find_binary, free_port
from calverin_rpc import Client, I32, List, Str, encode, frame
from calverin_rpc.client import request
from calverin_rpc.framing import HEADER


@pytest.fixture
def server(start_program):
    port = free_port()
    program = start_program([find_binary("rpc_test_server"), port, "TRACE"], port=port)
    program.port = port
    return program


def header(version=1, flags=0, options=0, message_id=1, total_length=12):
    return HEADER.pack(version, flags, options, message_id, total_length)


@pytest.mark.parametrize("raw, logged", [
    (header(version=2), "ERROR: RPC Error: unsupported version: 2"),
    (header(version=0), "ERROR: RPC Error: unsupported version: 0"),
    (header(options=1), "ERROR: RPC Error: Unsupported Message options detected."),
    (header(total_length=104857601),
     "ERROR: RPC Error: Message exceeds maximum allowed length 104857601/104857588"),
    (header(total_length=0xFFFFFFFF),
     "ERROR: RPC Error: Message exceeds maximum allowed length 4294967295/104857588"),
    (header(total_length=0), None),
    (header(total_length=11), None),
])
def test_bad_header_closes_without_reply(server, raw, logged):
    with Client(server.port) as bystander:
        c = Client(server.port)
        c.send_raw(raw + encode(List(Str("Test.Echo"), List(I32(1)))))
        assert c.is_closed()
        c.close()
        if logged:
            server.wait_for_output(logged)
        assert bystander.call("Test.Echo", [Str("fine")]).value == "fine"


def test_largest_total_length_is_accepted_and_not_allocated_up_front(server):
    with Client(server.port) as c:
        c.send_raw(header(total_length=104857600) + b"\x08\x01")
        assert not c.is_closed(timeout=0.5)
    # Several announced 100 MB bodies do not each cost 100 MB before their bytes come.
    clients = [Client(server.port) for _ in range(8)]
    for c in clients:
        c.send_raw(header(total_length=104857600))
    time.sleep(0.3)
    rss_kb = int([l for l in open("/proc/%d/status" % server.pid) if l.startswith("VmRSS")][0].split()[1])
    assert rss_kb < 400 * 1024
    with Client(server.port) as other:
        assert other.call("Test.Echo", [I32(3)]).value == 3
    for c in clients:
        c.close()


def test_empty_body_gets_an_error_reply(server):
    with Client(server.port) as c:
        c.send_raw(header(message_id=77))
        reply = c.recv()
        assert (reply.message_id, reply.code) == (77, 101)
        assert reply.error().type_names == ["TechnicalError"]
        assert reply.error().message == "Failed to deserialize message."


def test_unknown_flag_bits_are_ignored(server):
    body = encode(List(Str("Test.Echo"), List(Str("flags"))))
    with Client(server.port) as c:
        c.send_raw(frame(body, 5, flags=0xFE))
        reply = c.recv()
        assert reply.message_id == 5 and reply.result().value == "flags"


def test_compressed_request_is_served(server):
    with Client(server.port) as c:
        assert c.call("Test.Echo", [Str("z" * 50000)], compress=True).value == "z" * 50000
        # Small bodies may be compressed too.
        assert c.call("Test.Add", [I32(1), I32(2)], compress=True).value == 3


@pytest.mark.parametrize("body", [
    b"not zlib at all",
    zlib.compress(b"x" * 1000)[:-6],                         # truncated stream
    zlib.compress(b"\x00" * (64 * 1024 * 1024 + 1), 9),      # beyond the decompression bound
])
def test_bad_compressed_body_closes_only_that_connection(server, body):
    with Client(server.port) as bystander:
        c = Client(server.port)
        c.send_raw(frame(body, 9, flags=1))
        assert c.is_closed(timeout=20)
        c.close()
        server.wait_for_output("CRITICAL: RPC Error: Message decompression failed. Reason: ")
        assert bystander.call("Test.Echo", [Str("fine")]).value == "fine"


@pytest.mark.parametrize("count", [1, 12])
def test_requests_around_a_large_compressed_one_keep_their_order(server, count):
    """A compressed request that inflates beyond what the RPC thread inflates itself (1 MiB)
    is inflated elsewhere; the requests before and after it in the same write, a batch of
    them or one, are answered in order, and so is the compressed one."""
    big = "q" * (3 << 20)
    echo = lambda i, text: frame(encode(request("Test.Echo", [Str(text)])), i)
    before = [echo(i, "before%d" % i) for i in range(count)]
    squeezed = frame(encode(request("Test.Echo", [Str(big)])), 100, compress=True)
    after = [echo(200 + i, "after%d" % i) for i in range(count)]
    assert len(squeezed) < 65536  # dispatched from the input buffer, with the others
    with Client(server.port, timeout=60) as c:
        c.send_raw(b"".join(before + [squeezed] + after))
        replies = [c.recv() for _ in range(2 * count + 1)]
    assert [r.message_id for r in replies] == list(range(count)) + [100] + [200 + i for i in range(count)]
    assert replies[count].result().value == big
    assert [r.result().value for r in replies[count + 1:]] == ["after%d" % i for i in range(count)]


def text_size_for(body_size):
    # The text whose reply body LIST[INT32 100, STRING [text]] has exactly body_size bytes.
    n = body_size
    while len(encode(List(I32(100), Str("a" * n)))) > body_size:
        n -= 1
    assert len(encode(List(I32(100), Str("a" * n)))) == body_size
    return n


@pytest.mark.parametrize("body_size, compressible, compressed", [
    (9999, True, False),
    (10000, True, True),
    (10000, False, False),
    (200000, False, False),
])
def test_reply_compression_only_when_it_saves_bytes(server, body_size, compressible, compressed):
    text_size = text_size_for(body_size)
    with Client(server.port) as c:
        c.send("Test.Big", [I32(text_size), I32(int(compressible))])
        head, sent, plain = c.recv_frame()
    assert len(plain) == body_size
    assert head.flags == (1 if compressed else 0)
    assert head.total_length == 12 + len(sent)
    if compressed:
        assert len(sent) < body_size
    else:
        assert sent == plain


def test_reply_too_long_to_frame_answers_an_error(server):
    # Building a 100 MiB reply under the sanitizers takes a while on a busy machine.
    with Client(server.port, timeout=120) as c:
        with pytest.raises(Exception) as error:
            c.call("Test.Big", [I32(104857600), I32(0)])
        assert error.value.type_names == ["TechnicalError"]
        assert error.value.message.startswith("Message is too long: ")
        assert c.call("Test.Echo", [I32(1)]).value == 1


def test_slow_body_does_not_block_other_clients(server):
    body = encode(List(Str("Test.Echo"), List(Str("s" * 5000))))
    with Client(server.port) as slow, Client(server.port) as quick:
        slow.send_raw(frame(body, 3)[:2000])
        assert quick.call("Test.Echo", [I32(8)]).value == 8
        slow.send_raw(frame(body, 3)[2000:])
        assert slow.recv().result().value == "s" * 5000


def test_random_garbage_never_disturbs_the_server(server):
    import random
    rng = random.Random(1)
    with Client(server.port) as bystander:
        for _ in range(30):
            c = Client(server.port)
            size = rng.randrange(1, 300)
            data = bytes(rng.randrange(256) for _ in range(size))
            if rng.random() < 0.5:
                data = header(total_length=12 + size) + data
            try:
                c.send_raw(data)
            except OSError:
                pass
            c.close()
        assert bystander.call("Test.Echo", [Str("alive")]).value == "alive"


def _few_descriptors():
    resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))


def test_server_accepts_again_after_running_out_of_descriptors(start_program):
    port = free_port()
    server = start_program([find_binary("rpc_test_server"), port, "INFO"], port=port,
                           preexec_fn=_few_descriptors)
    clients = []
    for _ in range(30):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        clients.append(s)
    server.wait_for_output("CRITICAL: MessageServer::start_accept ERROR: ")
    for s in clients:
        s.close()
    # Once descriptors are free again, new clients are served.
    with Client(port, timeout=20) as c:
        assert c.call("Test.Echo", [Str("back")]).value == "back"
