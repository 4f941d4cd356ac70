"""Client side of the RPC protocol that flowvane and gatherhub serve.

Frames of a 12-byte header and a PbMessage body (optionally zlib-compressed),
value trees of typed nodes, error replies and pipelined requests.
"""

from .values import Node, List, I32, I64, F64, Str, NodeKind
from .codec import encode, decode
from .framing import Header, HEADER, frame, parse_header, VERSION, FLAG_COMPRESSED
from .client import Client, RpcError, RESULT, ERROR

__all__ = [
    "Node", "List", "I32", "I64", "F64", "Str", "NodeKind",
    "encode", "decode",
    "Header", "HEADER", "frame", "parse_header", "VERSION", "FLAG_COMPRESSED",
    "Client", "RpcError", "RESULT", "ERROR",
]
