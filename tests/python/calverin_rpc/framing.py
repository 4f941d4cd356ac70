"""The 12-byte frame header: version, flags, options, message id, total length."""

import collections
import struct
import zlib

HEADER = struct.Struct(">BBHII")
VERSION = 1
FLAG_COMPRESSED = 0x01
MAX_TOTAL_LENGTH = 104857600

Header = collections.namedtuple("Header", "version flags options message_id total_length")


def frame(body, message_id, compress=False, version=VERSION, flags=None, options=0, total_length=None):
    """A request frame; the keyword arguments allow deliberately malformed ones."""
    if compress:
        body = zlib.compress(body)
    if flags is None:
        flags = FLAG_COMPRESSED if compress else 0
    if total_length is None:
        total_length = HEADER.size + len(body)
    return HEADER.pack(version, flags, options, message_id, total_length) + body


def parse_header(data):
    return Header(*HEADER.unpack(data[:HEADER.size]))
