"""Helpers of the TCP.Socket, Telnet.Client and TCP.SessionInfo tests: an emulated host on
the kernel peer's first link, kernel listeners (nc, or a scripted peer in Python) in the
kernel's namespace, and waiting for the kernel's view of a connection (ss)."""

import subprocess
import time

import pytest

from calverin_rpc import I32, RpcError, Str

HOST_IP = "198.18.0.2"
KERNEL_IP = "198.18.0.1"
EMPTY = I32()


def wait_until(predicate, timeout=15.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def kernel_sockets(peer, port, state="all"):
    """The kernel's TCP sockets on local port `port` in the state (ss's filter names)."""
    out = peer.run(["ss", "-Htn", "state", state, "sport", "= :%d" % port]).stdout.decode()
    return [line for line in out.splitlines() if line.strip()]


def wait_listening(peer, port):
    wait_until(lambda: kernel_sockets(peer, port, "listening"), what="a listener on %d" % port)


def start_nc(server, start_program, port, *flags):
    """nc -l on the kernel's address; what it receives goes to its output, its stdin is a pipe.
    nc ends when its peer ends the data; with -N it ends its own when its stdin closes."""
    nc = start_program(server.peer.netns.exec_prefix() + ["nc", "-n"] + list(flags) + ["-l", KERNEL_IP, str(port)],
                       stdin=subprocess.PIPE, name="nc")
    wait_listening(server.peer, port)
    return nc


def error_reply(reply):
    """The RpcError of an error reply (fails the test for a success)."""
    with pytest.raises(RpcError) as error:
        reply.result()
    return error.value


class Host:
    """An emulated IPv4 host (198.18.0.2/24) on the server's first link."""

    def __init__(self, server):
        self.server = server
        self.c = server.client
        self.port, self.ipv4 = server.host(HOST_IP)

    def socket(self, address=KERNEL_IP, port=None):
        sock = self.c.call("TCP.Socket.Create", [Str(self.port)]).value
        if address:
            self.c.call("TCP.Socket.SetRemoteAddress", [Str(sock), Str(address)])
        if port:
            self.c.call("TCP.Socket.SetRemotePort", [Str(sock), I32(port)])
        return sock

    def connected(self, port):
        sock = self.socket(port=port)
        self.c.call("TCP.Socket.Open", [Str(sock)])
        return sock

    def state(self, sock):
        return self.c.call("TCP.Socket.GetConnectionState", [Str(sock)]).value
