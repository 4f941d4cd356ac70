"""Every setter of the daemon's objects called with the numbers at the ends of what a client
can send (64- and 32-bit extremes, -1, 0, NaN, infinities): each call is answered once, and
the daemon, the sanitizer build that halts on an overflow, stays up."""

from gatherhub_fixtures import daemon, identity, netns, run_gatherhub  # noqa: F401
from gatherhub_runs import locked_device
from calverin_rpc import Str
from extreme_values import setters, sweep

# Family prefix, the command that makes its object and the family of that command's argument.
CHILDREN = [
    ("HTTP.Client.", "HTTP.Client.Create", "MobileDevice."),
    ("Latency.Basic.", "Latency.Basic.Create", "MobileDevice."),
    ("Latency.Tracker.", "Latency.Tracker.Create", "MobileDevice."),
    ("Stream.", "Stream.Create", "MobileDevice."),
    ("Frame.", "Frame.Create", "Stream."),
    ("Trigger.", "Trigger.CreateBasic", "MobileDevice."),
]


def test_setters_answer_extreme_numbers_and_the_daemon_stays_up(daemon, netns):
    _, c, d = locked_device(daemon, netns)
    objects = {"MobileDevice.": d}
    for family, create, parent in CHILDREN:
        objects[family] = c.call(create, [Str(objects[parent])]).value
    alive = daemon.running
    swept = 0
    # The device's own settings wait for the device to take them; its objects' settings are swept.
    del objects["MobileDevice."]
    for family, object_id in objects.items():
        commands = setters(c, family)
        assert commands, family
        sweep(c, object_id, commands, alive)
        swept += len(commands)
    print("%d setters swept" % swept)
    assert c.call("GHDaemon.GetVersion").value
    assert daemon.running()
