"""flowvane against hostile clients: each test plays one while a well-behaved client keeps
being served on 9002."""

import pytest

from flowvane_fixtures import RPC_PORT, config_dir, flowvane, netns, run_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import HEADER, RpcError, Str
from hostile import (HalfSentMessages, RpcBystander, UnreadRequests, asan_env, compression_bombs_cost_little, rss_mb, scaled,
                     settled_rss_mb)


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def test_client_texts_reach_the_log_escaped_and_cut(flowvane, netns):
    c = flowvane.client
    forged = "virtual9\nCRITICAL: forged line \x1b[2J"
    with RpcBystander(netns, RPC_PORT, "Server.GetVersion") as bystander:
        assert error_of(c, "Port.Create", [Str(forged), Str("east")]).message == "InterfaceNotFound"
        port = c.call("Port.Create", [Str("virtual0"), Str("east")]).value
        trigger = c.call("Trigger.CreateBasic", [Str(port)]).value
        # A client's own error keeps its text as it is; only log lines are made safe.
        e = error_of(c, "Trigger.SetFilter", [Str(trigger), Str(forged)])
        assert (e.type_name, e.message) == ("BadFilter", forged)
        c.call("Trigger.SetFilter", [Str(trigger), Str("\0" * 70000)])
        flowvane.wait_for_output("Failed to parse BPF expression: ")
        bystander.served_meanwhile()
    lines = flowvane.lines()
    assert not [l for l in lines if "forged" in l and "virtual9" not in l]
    named = [l for l in lines if "virtual9" in l]
    assert named and all("virtual9\\nCRITICAL: forged line \\x1B[2J" in l for l in named)
    bpf = [l for l in lines if "Failed to parse BPF expression: " in l]
    assert len(bpf) == 1 and bpf[0].endswith("\\x00" * 512 + "...(70000 bytes)")
    assert "\0" not in flowvane.output()


def test_replies_a_client_never_reads_are_bounded(run_flowvane, netns):
    """Past its bound of queued replies the server stops reading the connection, so its
    memory stays bounded; the replies all arrive, in order, once the client reads."""
    count = scaled(200000, 20000)
    program = run_flowvane("--stdout", env=asan_env())
    with RpcBystander(netns, RPC_PORT, "Server.GetVersion") as bystander:
        bystander.served_meanwhile()
        before = rss_mb(program.pid)
        # A small request with a reply of several kilobytes.
        slow = UnreadRequests(netns, RPC_PORT, "RPC.Server.GetCommands", count)
        slow.wait_until_stalled()
        grown = settled_rss_mb(program.pid) - before
        bystander.served_meanwhile()
        ids, bodies = slow.read_all()
        slow.close()
        bystander.served_meanwhile()
    assert ids == list(range(1, count + 1))
    assert len(bodies) == 1
    # Less than 128 MiB for 200,000 requests: what each may cost, scaled to the count.
    assert grown < 128.0 * count / 200000, grown


def test_half_sent_frames_are_bounded_over_all_connections(run_flowvane, netns):
    """Connections that each send 90 MiB of an announced 100 MiB frame and wait: past the
    budget of incomplete messages (256 MiB for 10 connections; in CI 4 with a budget scaled
    alike) they are closed with a rate-limited WARNING, and the server's growth stays near
    the budget while another client is served."""
    count = scaled(10, 4)
    budget_mib = 256 * count // 10
    program = run_flowvane("--stdout", env=dict(asan_env(), FLOWVANE_RPC_INCOMPLETE_MESSAGES_MIB=str(budget_mib)))
    mib = 1024 * 1024
    head = HEADER.pack(1, 0, 0, 7, 100 * mib)
    with RpcBystander(netns, RPC_PORT, "Server.GetVersion") as bystander:
        bystander.served_meanwhile()
        before = rss_mb(program.pid)
        hostile = HalfSentMessages(netns, RPC_PORT, head, 90 * mib, count)
        closed = hostile.wait()
        grown = settled_rss_mb(program.pid) - before
        bystander.served_meanwhile()
        hostile.close()
    # Frames that grow at once may all run into the budget; never more than it holds stay.
    assert count - closed <= budget_mib // 90 and closed > 0, closed
    # The budget, AddressSanitizer's shadow of it, and little more.
    assert grown < 1.5 * budget_mib, grown
    assert "its incomplete message would exceed the budget of %d bytes" % (budget_mib * mib) in program.output()


def test_compression_bombs_cost_the_rpc_thread_little(run_flowvane, netns):
    """Ten requests of 1 MiB that each inflate to 1 GiB: inflated only as far as the bound, one
    at a time and off the RPC thread, while a lock-step client is served."""
    program = run_flowvane("--stdout", env=asan_env())
    slowest, grown = compression_bombs_cost_little(program, netns, RPC_PORT, "Server.GetVersion")
    print("slowest reply while bombs arrived: %.1f ms, memory growth %.1f MiB" % (slowest * 1000, grown))
    assert slowest < 2.0, slowest
    assert grown < 128.0, grown
