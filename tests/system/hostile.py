"""What the hostile-peer tests share: well-behaved devices and RPC clients served from
threads of their own while the test plays the hostile peer, and a server's memory.

Threads started while the calling thread is inside a namespace (NetNamespace.entered)
make their sockets there too."""

import asyncio
import os
import threading
import time

from device_simulator import Fleet


def rss_mb(pid):
    """The resident memory of a process in MiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise AssertionError("no VmRSS for %d" % pid)


def asan_env(quarantine_mb=4):
    """ASAN_OPTIONS for a server whose memory a test measures: AddressSanitizer keeps
    freed blocks in a quarantine of up to 256 MiB, which would count as growth."""
    options = os.environ.get("ASAN_OPTIONS", "detect_leaks=0")
    return {"ASAN_OPTIONS": options + ":quarantine_size_mb=%d" % quarantine_mb}


def _wait_for_more(counts, more, timeout, errors):
    start = counts()
    deadline = time.monotonic() + timeout
    while not all(now >= then + more for now, then in zip(counts(), start)):
        assert not errors, errors
        assert time.monotonic() < deadline, ("not served meanwhile", start, counts())
        time.sleep(0.05)
    assert not errors, errors


class _Background:
    """A worker thread that runs until stop(); failures are collected, not raised."""

    def __init__(self, netns):
        self.netns = netns
        self.errors = []
        self._stop = threading.Event()
        self._thread = None

    def __enter__(self):
        with self.netns.entered():
            self._thread = threading.Thread(target=self._guarded, daemon=True)
            self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout=30)
            assert not self._thread.is_alive(), "bystander did not stop"
            self._thread = None

    def _guarded(self):
        try:
            self.run()
        except Exception as error:  # reported through self.errors
            self.errors.append(error)


class DeviceBystanders(_Background):
    """Simulated devices contacting the daemon on 9100 every `interval` seconds."""

    def __init__(self, netns, count=4, interval=0.2, prefix="calm"):
        super().__init__(netns)
        self.fleet = Fleet(count, prefix=prefix, interval=interval)

    def run(self):
        async def serve():
            self.fleet.start()
            while not self._stop.is_set():
                await asyncio.sleep(0.05)
            await self.fleet.stop()
        asyncio.run(serve())

    def served_meanwhile(self, more=2, timeout=30.0):
        """Waits until every device has made `more` further contacts; then every contact
        so far must have succeeded."""
        _wait_for_more(lambda: [len(d.contacts) for d in self.fleet.devices], more, timeout, self.errors)
        for device in self.fleet.devices:
            failed = [c.error for c in device.contacts if c.error is not None]
            assert not failed, (device.uuid, failed)


class RpcBystander(_Background):
    """One RPC client that calls a command every `pause` seconds and keeps how long each
    answer took."""

    def __init__(self, netns, port, command, pause=0.05, timeout=10.0):
        super().__init__(netns)
        self.port = port
        self.command = command
        self.pause = pause
        self.timeout = timeout
        self.latencies = []

    def run(self):
        client = self.netns.client(self.port, timeout=self.timeout)
        with client:
            while not self._stop.is_set():
                began = time.monotonic()
                client.call(self.command)
                self.latencies.append(time.monotonic() - began)
                time.sleep(self.pause)

    def served_meanwhile(self, more=3, timeout=30.0):
        """Waits until `more` further calls have been answered."""
        _wait_for_more(lambda: [len(self.latencies)], more, timeout, self.errors)
