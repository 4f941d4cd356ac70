"""Network namespaces of the tests' own, for programs whose ports are fixed (flowvane's
9002, gatherhub's 9100 and 9101): each program gets a private namespace, so its ports
never meet the host's or another test's. The test reaches a program by making its
sockets inside the namespace (setns on the calling thread only)."""

import contextlib
import ctypes
import itertools
import os
import socket
import subprocess
import time

from calverin_rpc import Client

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

    def __init__(self, prefix="fvt"):
        self.name = "%s-%d-%d" % (prefix, os.getpid(), next(_names))
        ip("netns", "add", self.name)
        try:
            ip("-n", self.name, "link", "set", "lo", "up")
        except Exception:
            self.close()
            raise

    def exec_prefix(self):
        """What runs a command inside the namespace."""
        return ["ip", "netns", "exec", self.name]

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

    def client(self, port, timeout=10.0):
        with self.entered():
            return Client(port, timeout=timeout)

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
                raise RuntimeError("%s ended with %s before listening" % (process.args, process.returncode))
            if self.accepts(port):
                return
            time.sleep(0.05)
        raise TimeoutError("nothing listens on %d in %s" % (port, self.name))

    def close(self):
        subprocess.run(["ip", "netns", "del", self.name], capture_output=True)
