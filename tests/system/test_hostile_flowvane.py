"""flowvane against hostile clients: each test plays one while a well-behaved client keeps
being served on 9002."""

import pytest

from flowvane_fixtures import RPC_PORT, config_dir, flowvane, netns, run_flowvane  # noqa: F401 (fixtures)
from calverin_rpc import RpcError, Str
from hostile import RpcBystander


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
