"""What a snapshot history read after another one holds: the window that was open at the earlier
reading comes first, the windows closed since follow it back to back, and the last is the one
open at this reading. Read in quick succession that is one map alone, but a window may end
between two readings on any machine, so the count of maps follows from their times."""


def assert_history_continues(earlier_open, maps, start, length, read):
    """`maps` (oldest first) continues the history whose open window was `earlier_open`; the ids
    name a map's window start, its length and the time of reading."""
    assert maps, "a history holds at least its open window"
    assert maps[0][start] == earlier_open[start]
    for before, after in zip(maps, maps[1:]):
        assert after[start] == before[start] + before[length]
    last = maps[-1]
    assert last[start] <= last[read] < last[start] + last[length]
