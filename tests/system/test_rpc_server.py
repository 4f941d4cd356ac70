"""The RPC server over a real socket: commands, errors, pipelining, deferred
replies, remote objects and client-session clean-ups."""

import time

import pytest

from conftest import find_binary, free_port
from calverin_rpc import Client, I32, I64, List, RpcError, Str, encode, frame


@pytest.fixture
def server(start_program):
    port = free_port()
    program = start_program([find_binary("rpc_test_server"), port, "TRACE"], port=port)
    program.port = port
    return program


def test_get_commands_lists_every_name_in_byte_order(server):
    with Client(server.port) as c:
        names = c.call("RPC.Server.GetCommands", [I32(1), Str("ignored")]).texts
    assert "RPC.Server.GetCommands" in names and "Test.Echo" in names
    assert names == sorted(names, key=lambda n: n.encode())


@pytest.mark.parametrize("name", ["Test.echo", "Nothing", "", "Test.Echo "])
def test_unknown_or_miscased_command(server, name):
    with Client(server.port) as c:
        with pytest.raises(RpcError) as error:
            c.call(name, [Str("x")])
    assert error.value.type_names == ["UnknownCommand"]
    assert error.value.message == name


@pytest.mark.parametrize("body", [
    b"",                                    # no type
    b"\x08\x06",                            # no such type
    encode(List()),                         # empty LIST
    encode(List(Str("Test.Echo"))),         # name only
    encode(Str("Test.Echo", "x")),          # not a LIST
    encode(List(I32(1), I32(2))),           # name is no STRING
])
def test_undecodable_request_answers_technical_error(server, body):
    with Client(server.port) as c:
        sent = c.send_body(body)
        reply = c.recv()
        assert reply.message_id == sent and reply.code == 101
        assert reply.error().type_names == ["TechnicalError"]
        # The connection stays usable.
        assert c.call("Test.Add", [I32(2), I32(3)]).value == 5


def test_extra_request_items_are_ignored(server):
    with Client(server.port) as c:
        body = encode(List(Str("Test.Add"), List(I32(1), I32(2), I32(99)), Str("extra")))
        c.send_body(body)
        assert c.recv().result().value == 3


def test_argument_errors_reach_the_client_through_the_mapper(server):
    with Client(server.port) as c:
        with pytest.raises(RpcError) as short:
            c.call("Test.Add", [I32(1)])
        assert short.value.type_names == ["TechnicalError"]
        assert short.value.message == "vector::_M_range_check: __n (which is 1) >= this->size() (which is 1)"
        with pytest.raises(RpcError) as kind:
            c.call("Test.Add", [I64(1), I32(2)])
        assert kind.value.type_names == ["TechnicalError"] and kind.value.message == "std::bad_cast"


def test_thrown_errors(server):
    with Client(server.port) as c:
        with pytest.raises(RpcError) as config:
            c.call("Test.Throw", [Str("config"), Str("bad value")])
        assert config.value.type_names == ["DomainError", "ConfigError"]
        assert config.value.message == "bad value"
        with pytest.raises(RpcError) as runtime:
            c.call("Test.Throw", [Str("runtime"), Str("it broke")])
        assert (runtime.value.type_names, runtime.value.message) == (["TechnicalError"], "it broke")
        with pytest.raises(RpcError) as unknown:
            c.call("Test.Throw", [Str("int"), Str("")])
        assert (unknown.value.type_names, unknown.value.message) == (["TechnicalError"], "")
    server.wait_for_output("WARNING: Rethrowing Technical error: unknown exception")
    assert "TRACE: Rethrowing Technical error: it broke" in server.output()
    # A command that throws before completing writes no timing line.
    assert "RPC: Test.Throw" not in server.output()


def test_pipelined_requests_each_answered_with_their_own_id(server):
    with Client(server.port) as c:
        calls = [("Test.Add", [I32(i), I32(1000)]) for i in range(50)]
        calls.insert(10, ("Nope", [I32(0)]))
        replies = c.pipeline(calls)
    for (name, args), reply in zip(calls, replies):
        if name == "Nope":
            assert reply.code == 101
        else:
            assert reply.result().value == args[0].value + 1000


def test_immediate_replies_keep_request_order(server):
    with Client(server.port) as c:
        ids = [c.send("Test.Echo", [I32(i)]) for i in range(20)]
        got = [c.recv().message_id for _ in ids]
    assert got == ids


def test_deferred_reply_from_another_thread(server):
    with Client(server.port) as c:
        slow = c.send("Test.Deferred", [I32(300), Str("slow")])
        quick = c.send("Test.Echo", [Str("quick")])
        first, second = c.recv(), c.recv()
        # The immediate reply overtakes the deferred one.
        assert (first.message_id, first.result().value) == (quick, "quick")
        assert (second.message_id, second.result().value) == (slow, "slow")
        with pytest.raises(RpcError) as late:
            c.call("Test.DeferredFail", [I32(50)])
        assert late.value.type_names == ["DomainError", "ConfigError"] and late.value.message == "late"
    out = server.wait_for_output("RPC: Test.DeferredFail ")
    line = [l for l in out.splitlines() if "RPC: Test.Deferred " in l][0]
    # The timing line covers the deferred part.
    assert int(line.split()[-2]) >= 300000


def test_deferred_reply_to_a_closed_connection_is_dropped(server):
    c = Client(server.port)
    c.send("Test.Deferred", [I32(200), Str("late")])
    c.close()
    time.sleep(0.4)
    with Client(server.port) as again:
        assert again.call("Test.Echo", [Str("still here")]).value == "still here"


def test_remote_objects(server):
    with Client(server.port) as c:
        first = c.call("Test.CreateObject").value
        second = c.call("Test.CreateObject").value
        other = c.call("Test.CreateOther").value
        assert first.startswith("Calverin::Testing::TestObject_")
        n = int(first.rsplit("_", 1)[1])
        assert second == "Calverin::Testing::TestObject_%d" % (n + 1)
        assert other == "Calverin::Testing::OtherObject_0"
        assert c.call("Test.ObjectName", [Str(second)]).value == second
        with pytest.raises(RpcError) as missing:
            c.call("Test.ObjectName", [Str("Calverin::Testing::TestObject_999")])
        assert missing.value.type_names == ["TechnicalError"]
        assert missing.value.message == "Remote object not found: Calverin::Testing::TestObject_999"
        with pytest.raises(RpcError) as integer:
            c.call("Test.ObjectName", [I64(7)])
        assert integer.value.message == "Remote object not found: 7"
        with pytest.raises(RpcError) as wrong:
            c.call("Test.ObjectName", [Str(other)])
        assert (wrong.value.type_names, wrong.value.message) == (["TechnicalError"], "std::bad_cast")
        with pytest.raises(RpcError) as bad_id:
            c.call("Test.ObjectName", [I32(1)])
        assert bad_id.value.message == "std::bad_cast"
        # Identifiers are never given out again.
        c.call("Test.DestroyObject", [Str(second)])
        third = c.call("Test.CreateObject").value
        assert third == "Calverin::Testing::TestObject_%d" % (n + 2)


def test_post_task_runs_on_the_rpc_thread_while_the_object_lives(server):
    with Client(server.port) as c:
        obj = c.call("Test.CreateObject").value
        assert c.call("Test.PostLater", [Str(obj), I32(0)]).value == "ran"


def test_closing_a_connection_runs_its_cleanups_newest_first(server):
    with Client(server.port) as other:
        c = Client(server.port)
        c.call("Test.AddCleanup", [Str("first"), I32(0)])
        c.call("Test.AddCleanup", [Str("failing"), I32(1)])
        c.call("Test.AddCleanup", [Str("last"), I32(0)])
        assert other.call("Test.Sessions").value == 2
        c.close()
        out = server.wait_for_output("cleanup first")
        lines = out.splitlines()
        order = [i for i, l in enumerate(lines)
                 if l in ("cleanup last", "cleanup first")
                 or "Exception caught during session cleanup: failing" in l]
        assert [lines[i] for i in order] == [
            "cleanup last", "WARNING: Exception caught during session cleanup: failing", "cleanup first"]
        assert other.call("Test.Sessions").value == 1
        # Other clients are not disturbed.
        assert other.call("Test.Echo", [Str("ok")]).value == "ok"


def test_stop_runs_every_session_cleanup_once(server):
    clients = [Client(server.port) for _ in range(2)]
    for i, c in enumerate(clients):
        c.call("Test.AddCleanup", [Str("client%d" % i), I32(0)])
    assert server.stop() == 0
    out = server.output()
    assert out.count("cleanup client0") == 1 and out.count("cleanup client1") == 1
    assert "stopped" in out
    for c in clients:
        c.close()


def test_timer_ticks_do_not_block_requests(server):
    with Client(server.port) as c:
        for _ in range(5):
            assert c.call("Test.Echo", [I32(1)]).value == 1
            time.sleep(0.05)
