"""The device protocol's framing: a device sends "<length>#<JSON>"; the daemon answers
once per connection with "<length, at least 4 digits>#<JSON>"."""

import json


class FramingError(Exception):
    pass


def frame(body):
    """A device message: body (a dict, a str or bytes) framed with its decimal length."""
    if isinstance(body, dict):
        body = json.dumps(body, separators=(",", ":"))
    if isinstance(body, str):
        body = body.encode()
    return b"%d#" % len(body) + body


async def read_reply(reader, limit=1 << 24):
    """Reads one reply frame; returns its body as text. The length must be at least four
    digits, as the daemon writes it."""
    piece = await reader.readuntil(b"#")
    digits = piece[:-1]
    if len(digits) < 4 or not digits.isdigit():
        raise FramingError("bad reply length piece %r" % piece)
    length = int(digits)
    if length > limit:
        raise FramingError("reply of %d bytes" % length)
    body = await reader.readexactly(length)
    return body.decode()
