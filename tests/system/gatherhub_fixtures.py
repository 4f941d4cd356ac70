"""Running gatherhub in network namespaces of its own: the daemon's ports (9100 for
devices, 9101 for clients) are fixed, and a private namespace per daemon keeps them
away from the host and from other tests. The test talks to the daemon by creating its
sockets inside the namespace (setns on the calling thread only).

The identity files come from GATHERHUB_MACHINE_ID_FILE and GATHERHUB_UUID_FILE, so the
host's /etc is never read or written."""

import asyncio
import re

import pytest

from calverin_rpc import RpcError, Str
from conftest import find_binary
from device_simulator import Device
from netns import NetNamespace, ip  # noqa: F401  (ip is used by the tests)

RPC_PORT = 9101
DEVICE_PORT = 9100
# The reply of a contact when nothing is queued for the device.
LOCALTIME = '{"command":"get","localtime":0}'
# Every sixteenth heartbeat asks for these instead, also with nothing queued.
BATTERY_AND_NETWORK = '{"command":"get","batterylevel":0,"networkinfo":0}'
IDLE_REPLIES = (LOCALTIME, BATTERY_AND_NETWORK)


def settled(uuid, **options):
    """A simulated device whose contacts end once the daemon has applied their follow-up."""
    return Device(uuid, settle=True, **options)


def run(netns, coroutine):
    """Runs the simulator inside the daemon's namespace."""
    with netns.entered():
        return asyncio.run(coroutine)


async def contacts(device, count):
    return [(await device.contact()).reply_text for _ in range(count)]


def introduce(netns, device):
    """The three contacts of a new device's acquaintance: interval, questions, the last nop."""
    return run(netns, contacts(device, 3))


def error_of(client, name, args=None):
    with pytest.raises(RpcError) as error:
        client.call(name, args)
    return error.value


def value(client, name, object_id, *args):
    return client.call(name, [Str(object_id)] + list(args)).value


def create(client, uuid, user):
    return client.call("MobileDevice.Create", [Str(uuid), Str(user)]).value


def throw_lines(daemon, source, error):
    return re.findall(r"WARNING: %s:\d+ throw Communication::%s\((.*)\)" % (source, error), daemon.output())


class DaemonNamespace(NetNamespace):
    """A namespace whose clients talk to the daemon's RPC port by default."""

    def __init__(self):
        super().__init__("gh")

    def client(self, port=RPC_PORT, timeout=10.0):
        return super().client(port, timeout=timeout)


@pytest.fixture
def netns():
    namespace = DaemonNamespace()
    try:
        yield namespace
    finally:
        namespace.close()


@pytest.fixture
def identity(tmp_path):
    """Identity files with known first lines; edit them before starting the daemon."""
    machine = tmp_path / "machine-id"
    service = tmp_path / "gatherhub.uuid"
    machine.write_text("8e2b2f7c4a0d4d3f9b1e5c6a7d8e9f00\n")
    service.write_text("5b2b0d36-1f9e-4d7a-8c3b-2a4e6f8d0c1b\nsecond line\n")
    return {"GATHERHUB_MACHINE_ID_FILE": str(machine), "GATHERHUB_UUID_FILE": str(service)}


@pytest.fixture
def run_gatherhub(netns, identity, start_program, tmp_path):
    """run_gatherhub(*options, env=None, wait=True) -> Program, started with ip netns exec
    in the test's namespace, configuration file empty unless -c is given."""
    empty_conf = tmp_path / "empty.conf"
    empty_conf.write_text("")

    def run(*options, env=None, wait=True, prefix=()):
        args = list(options)
        if "-c" not in args and "--configfile" not in args:
            args += ["-c", str(empty_conf)]
        full_env = dict(identity)
        full_env.update(env or {})
        program = start_program(list(prefix) + ["ip", "netns", "exec", netns.name, find_binary("gatherhub")] + args,
                                env=full_env, name="gatherhub")
        if wait:
            # The device port is opened by a thread of its own, after or before the RPC port.
            netns.wait_for_port(RPC_PORT, program.process)
            netns.wait_for_port(DEVICE_PORT, program.process)
        return program

    return run


@pytest.fixture
def daemon(run_gatherhub, netns):
    """A running daemon (--stdout, INFO), serving devices too, and a client connected to it."""
    program = run_gatherhub("--stdout", "-l", "INFO")
    # The device server starts on a thread of its own, maybe after the RPC port.
    netns.wait_for_port(DEVICE_PORT, program.process)
    client = netns.client()
    program.client = client
    try:
        yield program
    finally:
        client.close()
