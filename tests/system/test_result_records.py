"""How the Python client's result records read as text (calverin_rpc.records), which the
examples print every counter through."""

import pytest

import conftest  # noqa: F401  (puts the project's Python client on sys.path)
from calverin_rpc import records
from calverin_rpc.records import BYTES, COUNT, FRAMES, NS, TIME

LARGEST, SMALLEST = 2 ** 63 - 1, -2 ** 63


@pytest.mark.parametrize("value, unit, text", [
    # Nothing seen: either sentinel reads "-" whatever the unit.
    (LARGEST, FRAMES, "-"), (SMALLEST, FRAMES, "-"),
    (LARGEST, BYTES, "-"), (SMALLEST, BYTES, "-"),
    (LARGEST, NS, "-"), (SMALLEST, NS, "-"),
    (LARGEST, TIME, "-"), (SMALLEST, TIME, "-"),
    (LARGEST, COUNT, "-"), (SMALLEST, COUNT, "-"),
    # One step inside the range is a value like any other.
    (LARGEST - 1, FRAMES, "9223372036854775806 frames"), (SMALLEST + 1, BYTES, "-9223372036854775807 bytes"),
    (LARGEST - 1, NS, "9223372036.855 s"), (SMALLEST + 1, NS, "-9223372036.855 s"),
    (LARGEST - 1, TIME, "2262-04-11 23:47:16.854775 UTC"), (SMALLEST + 1, TIME, "1677-09-21 00:12:43.145224 UTC"),
    (LARGEST - 1, COUNT, "9223372036854775806"), (SMALLEST + 1, COUNT, "-9223372036854775807"),
    # Zero is a count, a size or a duration; only a time stamp of 0 means none was taken.
    (0, FRAMES, "0 frames"), (0, BYTES, "0 bytes"), (0, NS, "0 ns"), (0, COUNT, "0"), (0, TIME, "-"),
    (1000, FRAMES, "1000 frames"), (128000, BYTES, "128000 bytes"), (589598, NS, "589.598 µs"),
    (1000000000, NS, "1.000 s"), (1714564800000123456, TIME, "2024-05-01 12:00:00.000123 UTC"), (64, COUNT, "64"),
])
def test_values_read_with_their_unit(value, unit, text):
    assert records.show(value, unit) == text

