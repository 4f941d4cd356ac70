"""PbMessage encoding of value trees, with the Python module generated from
proto/PbMessage.proto by protoc on first use (into a cache folder)."""

import hashlib
import importlib.util
import os
import subprocess
import sys
import tempfile

from .values import Node, NodeKind

_REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PROTO = os.path.join(_REPO, "proto", "PbMessage.proto")
_module = None


def _generated():
    global _module
    if _module is not None:
        return _module
    with open(PROTO, "rb") as f:
        digest = hashlib.sha1(f.read()).hexdigest()[:12]
    out = os.environ.get("FV_PROTO_PY_DIR") or os.path.join(
        tempfile.gettempdir(), "calverin_rpc_proto_%d_%s" % (os.getuid(), digest))
    target = os.path.join(out, "PbMessage_pb2.py")
    if not os.path.exists(target):
        os.makedirs(out, exist_ok=True)
        tmp = tempfile.mkdtemp(dir=out)
        subprocess.run(["protoc", "--proto_path", os.path.dirname(PROTO), "--python_out", tmp, PROTO],
                       check=True)
        os.replace(os.path.join(tmp, "PbMessage_pb2.py"), target)
        os.rmdir(tmp)
    spec = importlib.util.spec_from_file_location("PbMessage_pb2", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    sys.modules.setdefault("PbMessage_pb2", module)
    _module = module
    return module


def pb_class():
    return _generated().PbMessage


_FIELDS = {
    NodeKind.INT32: "int32Value",
    NodeKind.INT64: "int64Value",
    NodeKind.DOUBLE: "doubleValue",
    NodeKind.STRING: "stringValue",
}


def _compose(node, message):
    message.type = int(node.kind)
    if node.kind == NodeKind.LIST:
        for child in node.values:
            _compose(child, message.list.add())
    else:
        getattr(message, _FIELDS[node.kind]).extend(node.values)


def _decompose(message):
    kind = NodeKind(message.type)
    if kind == NodeKind.LIST:
        return Node(kind, [_decompose(child) for child in message.list])
    return Node(kind, list(getattr(message, _FIELDS[kind])))


def encode(node):
    message = pb_class()()
    _compose(node, message)
    return message.SerializeToString()


def decode(data):
    message = pb_class()()
    message.ParseFromString(data)
    return _decompose(message)
