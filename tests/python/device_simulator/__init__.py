"""A simulator of gatherhub's test devices (asyncio): heartbeats over TCP with the
device protocol's framing, answers to the daemon's GET and SET commands, follow-up
messages, and fleets of many devices at once."""

from .framing import frame, read_reply, FramingError
from .device import Device, Contact
from .fleet import Fleet

__all__ = ["frame", "read_reply", "FramingError", "Device", "Contact", "Fleet"]
