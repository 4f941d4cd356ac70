"""What the hostile-peer tests share: well-behaved devices and RPC clients served from
threads of their own while the test plays the hostile peer, and a server's memory.

Threads started while the calling thread is inside a namespace (NetNamespace.entered)
make their sockets there too."""

import asyncio
import os
import socket
import threading
import time

from device_simulator import Fleet
from kernel_peer import settled


def rss_mb(pid):
    """The resident memory of a process in MiB."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise AssertionError("no VmRSS for %d" % pid)


def settled_rss_mb(pid, quiet=1.0, timeout=60.0):
    """The resident memory once it has stayed within 1 MiB for `quiet` seconds: what a
    server holds when it has taken all it will of a hostile peer."""
    return settled(lambda: rss_mb(pid), quiet, timeout, moved=lambda last, now: abs(now - last) > 1.0,
                   what="memory of %d (MiB)" % pid)


def asan_env(quarantine_mb=1):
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


def scaled(full, ci):
    """The count of a hostile test: `full` with FV_HOSTILE_FULL=1, else the CI count."""
    return full if os.environ.get("FV_HOSTILE_FULL") == "1" else ci


class UnreadRequests:
    """A client that pipelines `count` requests of one command and reads nothing until
    read_all(). The requests go out from a thread of their own, which blocks once the
    server stops taking them."""

    def __init__(self, netns, port, command, count):
        from calverin_rpc import encode, frame
        from calverin_rpc.client import request
        self.client = netns.client(port, timeout=60)
        self.count = count
        body = encode(request(command))
        self._data = b"".join(frame(body, i) for i in range(1, count + 1))
        self.sent = 0
        self.error = None
        self._thread = threading.Thread(target=self._send, daemon=True)
        self._thread.start()

    def _send(self):
        view = memoryview(self._data)
        try:
            while self.sent < len(view):
                self.sent += self.client.sock.send(view[self.sent:self.sent + 65536])
        except OSError as error:
            self.error = error

    def wait_until_stalled(self, quiet=1.0, timeout=60.0):
        """Waits until everything is sent or nothing more has gone out for `quiet` s;
        returns the share of the requests sent."""
        deadline = time.monotonic() + timeout
        last, since = -1, time.monotonic()
        while self.sent < len(self._data) and time.monotonic() < deadline:
            if self.sent != last:
                last, since = self.sent, time.monotonic()
            elif time.monotonic() - since >= quiet:
                break
            time.sleep(0.05)
        assert self.error is None, self.error
        return self.sent / len(self._data)

    def read_all(self):
        """Reads every reply; returns their message ids in arrival order and the set of
        their distinct (plain) bodies."""
        ids, bodies = [], set()
        for _ in range(self.count):
            header, _, plain = self.client.recv_frame()
            ids.append(header.message_id)
            bodies.add(plain)
        self._thread.join(timeout=60)
        assert not self._thread.is_alive() and self.error is None, self.error
        return ids, bodies

    def close(self):
        self.client.close()


class HalfSentMessages:
    """`count` connections that each send `head` and `sent` bytes of the message that it
    announces, and then wait, holding the rest back; each from a thread of its own."""

    def __init__(self, netns, port, head, sent, count):
        self._data = memoryview(head + b"x" * sent)
        with netns.entered():
            self.sockets = [socket.create_connection(("127.0.0.1", port), timeout=60) for _ in range(count)]
        self.refused = [False] * count
        self._threads = [threading.Thread(target=self._send, args=(i,), daemon=True) for i in range(count)]
        for thread in self._threads:
            thread.start()

    def _send(self, index):
        try:
            self.sockets[index].sendall(self._data)
        except OSError:
            self.refused[index] = True

    def wait(self, timeout=60.0):
        """Waits until every connection has sent its part or was closed by the server;
        returns how many the server closed."""
        deadline = time.monotonic() + timeout
        for thread in self._threads:
            thread.join(timeout=max(0.0, deadline - time.monotonic()))
            assert not thread.is_alive(), "a half-sent message did not go out"
        for index, s in enumerate(self.sockets):
            s.setblocking(False)
            try:
                if s.recv(1) == b"":
                    self.refused[index] = True
            except BlockingIOError:
                pass
            except OSError:
                self.refused[index] = True
        return sum(self.refused)

    def close(self):
        for s in self.sockets:
            s.close()


_BOMB = None


def compression_bomb():
    """A compressed body of about 1 MiB that inflates to 1 GiB of zeros (made once)."""
    global _BOMB
    if _BOMB is None:
        import zlib
        packer = zlib.compressobj(9)
        zeros = b"\0" * (1 << 20)
        _BOMB = b"".join(packer.compress(zeros) for _ in range(1024)) + packer.flush()
    return _BOMB


class PeakRss:
    """The highest resident memory of a process while the block runs, sampled every 10 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0.0
        self._stop = threading.Event()

    def __enter__(self):
        self.peak = rss_mb(self.pid)
        self._thread = threading.Thread(target=self._sample, daemon=True)
        self._thread.start()
        return self

    def _sample(self):
        while not self._stop.wait(0.01):
            self.peak = max(self.peak, rss_mb(self.pid))

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=10)


def compression_bombs_cost_little(program, netns, port, command, count=10):
    """`count` connections each send a compression bomb at once while a lock-step client calls
    `command`: every bomb is refused (its connection closed), the client is answered promptly
    throughout, and the server's memory grows by less than two outputs of the decompression
    bound (64 MiB). Returns the slowest answer and the growth, for the caller to print."""
    from calverin_rpc import frame
    bomb = frame(compression_bomb(), 9, flags=1)
    with RpcBystander(netns, port, command, pause=0.01) as bystander:
        bystander.served_meanwhile()
        before = settled_rss_mb(program.pid)
        answered = len(bystander.latencies)
        with netns.entered():
            sockets = [socket.create_connection(("127.0.0.1", port), timeout=60) for _ in range(count)]
        with PeakRss(program.pid) as memory:
            senders = [threading.Thread(target=s.sendall, args=(bomb,), daemon=True) for s in sockets]
            for sender in senders:
                sender.start()
            for sender in senders:
                sender.join(timeout=60)
            for s in sockets:
                # Refused: closed without a reply (a reset, should the rest of a bomb still come).
                try:
                    assert s.recv(1) == b""
                except ConnectionResetError:
                    pass
                s.close()
        bystander.served_meanwhile()
        slowest = max(bystander.latencies[answered:])
    assert program.running()
    assert program.output().count("RPC Error: Message decompression failed. Reason: "
                                  "Data error occurred during decompression.") >= count
    return slowest, memory.peak - before
