"""A blocking client of the RPC protocol: calls, pipelining and raw frames."""

import itertools
import socket
import time
import zlib

from .codec import decode, encode
from .framing import FLAG_COMPRESSED, HEADER, frame, parse_header
from .values import I32, List, Node, NodeKind, Str

RESULT = 100
ERROR = 101


class RpcError(Exception):
    """An error reply: the class names (most general first) and the message."""

    def __init__(self, type_names, message):
        super().__init__("%s: %s" % (".".join(type_names), message))
        self.type_names = list(type_names)
        self.message = message

    @property
    def type_name(self):
        return self.type_names[-1] if self.type_names else ""


class Reply:
    def __init__(self, header, code, value):
        self.header = header
        self.message_id = header.message_id
        self.code = code
        self.value = value

    def error(self):
        """The RpcError of a code-101 reply."""
        names, message = self.value.values
        return RpcError(names.texts, message.value)

    def result(self):
        if self.code != RESULT:
            raise self.error()
        return self.value


def _as_node(value):
    if isinstance(value, Node):
        return value
    if value is None:
        return I32()
    if isinstance(value, str):
        return Str(value)
    if isinstance(value, bool) or isinstance(value, int):
        return I32(int(value))
    if isinstance(value, (list, tuple)):
        return List(*[_as_node(v) for v in value])
    raise TypeError("cannot pack %r" % (value,))


def request(name, args=None):
    """The request tree: LIST[STRING name, argument tree]; args may be a Node or a list of them."""
    return List(Str(name), _as_node(args if args is not None else []))


class Client:
    def __init__(self, port, host="127.0.0.1", timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._ids = itertools.count(1)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- raw frames ----
    def send_raw(self, data):
        self.sock.sendall(data)

    def _recv_exact(self, n):
        chunks = []
        while n:
            chunk = self.sock.recv(min(n, 1 << 20))
            if not chunk:
                raise ConnectionError("connection closed")
            chunks.append(chunk)
            n -= len(chunk)
        return b"".join(chunks)

    def recv_frame(self):
        """(header, body as sent, plain body)."""
        head = self._recv_exact(HEADER.size)
        header = parse_header(head)
        body = self._recv_exact(header.total_length - HEADER.size)
        plain = zlib.decompress(body) if header.flags & FLAG_COMPRESSED else body
        return header, body, plain

    def is_closed(self, timeout=5.0):
        """True when the server closes the connection (without sending anything)."""
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    # ---- requests ----
    def send(self, name, args=None, message_id=None, compress=False):
        if message_id is None:
            message_id = next(self._ids)
        self.send_raw(frame(encode(request(name, args)), message_id, compress=compress))
        return message_id

    def send_body(self, body, message_id=None, compress=False):
        if message_id is None:
            message_id = next(self._ids)
        self.send_raw(frame(body, message_id, compress=compress))
        return message_id

    def recv(self):
        header, _, plain = self.recv_frame()
        tree = decode(plain)
        code = tree.values[0].value
        value = tree.values[1]
        return Reply(header, code, value)

    def call(self, name, args=None, compress=False):
        """The result node, or RpcError for an error reply."""
        sent = self.send(name, args, compress=compress)
        reply = self.recv()
        if reply.message_id != sent:
            raise AssertionError("reply id %d for request %d" % (reply.message_id, sent))
        return reply.result()

    def pipeline(self, calls):
        """Sends every (name, args) at once; returns the replies by message id."""
        ids = [self.send(name, args) for name, args in calls]
        replies = {}
        while len(replies) < len(ids):
            reply = self.recv()
            replies[reply.message_id] = reply
        return [replies[i] for i in ids]

    def call_all(self, calls, batch=200):
        """The (name, args) calls pipelined `batch` at a time -> their results in order
        (RpcError for the first error reply)."""
        results = []
        for start in range(0, len(calls), batch):
            results += [reply.result() for reply in self.pipeline(calls[start:start + batch])]
        return results


def wait_for_port(port, host="127.0.0.1", timeout=20.0, process=None):
    """Waits until something accepts connections on the port."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError("process ended with %s before listening" % process.returncode)
        try:
            socket.create_connection((host, port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError("nothing listens on port %d" % port)
