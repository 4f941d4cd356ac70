"""Shared fixtures of the system tests: where the built programs are, free
loopback ports, and starting a program, waiting for its port and stopping it.

FV_BUILD_DIR names the build folder (default build/test); tests/python is put on
sys.path so that the tests can import the project's own RPC client."""

import os
import random
import signal
import socket
import subprocess
import sys
import time

import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))

from calverin_rpc.client import wait_for_port  # noqa: E402


def build_dir():
    path = os.environ.get("FV_BUILD_DIR", "build/test")
    return path if os.path.isabs(path) else os.path.join(REPO, path)


def find_binary(name):
    """A program of the build by its file name (searched below the build folder)."""
    root = build_dir()
    for candidate in (os.path.join(root, name), os.path.join(root, "tests", "tools", name, name)):
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    for folder, _, files in os.walk(root):
        if name in files and os.access(os.path.join(folder, name), os.X_OK):
            return os.path.join(folder, name)
    pytest.skip("%s is not built in %s" % (name, root))


def _first_ephemeral_port():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A loopback port that nothing holds now, for a program of the test to listen on. It is
    drawn at random from below the kernel's ephemeral range: between this check and the
    program's bind, no outgoing connection of another process (other test runs share the
    root namespace) can take it as its source port, as one could take a port that bind(0) chose."""
    low = _first_ephemeral_port()
    first = 10000 if low > 11000 else 1024
    for _ in range(200):
        port = random.randrange(first, low)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    """A started program whose standard output and error go to a log file."""

    def __init__(self, args, log_path, env=None, cwd=None, preexec_fn=None, unset=(), stdin=None):
        self.args = [str(a) for a in args]
        self.log_path = str(log_path)
        self._log = open(self.log_path, "wb")
        full_env = dict(os.environ)
        full_env.update(env or {})
        for name in unset:
            full_env.pop(name, None)
        self.process = subprocess.Popen(self.args, stdout=self._log, stderr=subprocess.STDOUT,
                                        env=full_env, cwd=cwd, preexec_fn=preexec_fn, stdin=stdin)

    @property
    def pid(self):
        return self.process.pid

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def lines(self):
        return self.output().splitlines()

    def wait_for_output(self, text, timeout=10.0):
        """Waits until `text` appears in the output; returns the whole output."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.output()
            if text in out:
                return out
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("%r not in output of %s:\n%s" % (text, self.args[0], self.output()[-4000:]))

    def wait_for_port(self, port, timeout=20.0):
        wait_for_port(port, timeout=timeout, process=self.process)

    def running(self):
        return self.process.poll() is None

    def stop(self, sig=signal.SIGTERM, timeout=15.0):
        """Signals the program and waits for it; returns its exit code."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        return self.process.returncode


@pytest.fixture
def start_program(tmp_path):
    """start_program(args, port=None, env=None, name=None, cwd=None, preexec_fn=None, unset=(), stdin=None)
    -> Program;
    every started program is stopped at teardown."""
    started = []

    def start(args, port=None, env=None, name=None, cwd=None, timeout=20.0, preexec_fn=None, unset=(), stdin=None):
        label = name or os.path.basename(str(args[0]))
        program = Program(args, tmp_path / ("%s-%d.log" % (label, len(started))), env=env, cwd=cwd,
                          preexec_fn=preexec_fn, unset=unset, stdin=stdin)
        started.append(program)
        if port is not None:
            program.wait_for_port(port, timeout=timeout)
        return program

    yield start
    for program in started:
        program.stop()
