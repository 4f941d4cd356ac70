"""Running gatherhub in network namespaces of its own: the daemon's ports (9100 for
devices, 9101 for clients) are fixed, and a private namespace per daemon keeps them
away from the host and from other tests. The test talks to the daemon by creating its
sockets inside the namespace (setns on the calling thread only).

The identity files come from GATHERHUB_MACHINE_ID_FILE and GATHERHUB_UUID_FILE, so the
host's /etc is never read or written."""

import contextlib
import ctypes
import itertools
import os
import socket
import subprocess
import time

import pytest

from conftest import find_binary
from calverin_rpc import Client

RPC_PORT = 9101
DEVICE_PORT = 9100
CLONE_NEWNET = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)
_names = itertools.count()


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def ip(*args):
    subprocess.run(["ip"] + [str(a) for a in args], check=True, capture_output=True)


class NetNamespace:
    """A named network namespace with its loopback up; removed by close()."""

    def __init__(self):
        self.name = "gh5-%d-%d" % (os.getpid(), next(_names))
        ip("netns", "add", self.name)
        try:
            ip("-n", self.name, "link", "set", "lo", "up")
        except Exception:
            self.close()
            raise

    @contextlib.contextmanager
    def entered(self):
        """Sockets made inside the block belong to the namespace (they stay there)."""
        home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        target = os.open("/run/netns/%s" % self.name, os.O_RDONLY)
        try:
            _setns(target)
            try:
                yield
            finally:
                _setns(home)
        finally:
            os.close(target)
            os.close(home)

    def client(self, timeout=10.0):
        with self.entered():
            return Client(RPC_PORT, timeout=timeout)

    def listen(self, port, family=socket.AF_INET):
        """A listening socket on the port inside the namespace (to take the port)."""
        with self.entered():
            s = socket.socket(family, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
            s.listen(1)
            return s

    def accepts(self, port, host="127.0.0.1"):
        with self.entered():
            try:
                socket.create_connection((host, port), timeout=0.5).close()
                return True
            except OSError:
                return False

    def wait_for_port(self, port, process, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("gatherhub ended with %s before listening" % process.returncode)
            if self.accepts(port):
                return
            time.sleep(0.05)
        raise TimeoutError("gatherhub does not listen on %d" % port)

    def close(self):
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)


@pytest.fixture
def netns():
    namespace = NetNamespace()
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
            netns.wait_for_port(RPC_PORT, program.process)
        return program

    return run


@pytest.fixture
def daemon(run_gatherhub, netns):
    """A running daemon (--stdout, INFO) and a client connected to it."""
    program = run_gatherhub("--stdout", "-l", "INFO")
    client = netns.client()
    program.client = client
    try:
        yield program
    finally:
        client.close()
