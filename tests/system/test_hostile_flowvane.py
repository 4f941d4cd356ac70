"""flowvane against hostile clients: each test plays one while a well-behaved client keeps
being served on 9002."""

import pytest

from flowvane_fixtures import RPC_PORT, config_dir, flowvane, netns, run_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import RpcError, Str
from hostile import RpcBystander, UnreadRequests, asan_env, rss_mb, scaled, settled_rss_mb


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
