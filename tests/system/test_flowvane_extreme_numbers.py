"""Every setter of the port server's objects called with the numbers at the ends of what a
client can send (64- and 32-bit extremes, -1, 0, NaN, infinities, 1e300): each call is
answered once, and flowvane, the sanitizer build that halts on an overflow, stays up. One
object of each family with setters is made once on the software pair; objects whose start
uses what was set are then started with extreme settings too."""

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401
from calverin_rpc import F64, I32, I64, RpcError, Str
from extreme_values import INT32_MAX, INT64_MAX, INT64_MIN, setters, sweep

# Name of the object, the command that makes it, and its arguments: a name in the table
# stands for that object's identifier. Each object's family (its setters' prefix, none when it
# has no setters of its own) follows. A family whose setters take another object's identifier
# has no command and names that object in place of the arguments.
OBJECTS = [
    ("port", "Port.Create", [Str("virtual0"), Str("east")], "Port."),
    ("port6", "Port.Create", [Str("virtual0"), Str("east6")], "Port."),
    ("other", "Port.Create", [Str("virtual1"), Str("west")], "Port."),
    ("tagged", "Port.Create", [Str("virtual1"), Str("tagged")], None),
    ("tag", "VLAN.AddVLANTag", ["tagged"], None),
    ("ipv4", "IPv4.AddIPv4Protocol", ["port"], "IPv4."),
    ("ipv6", "IPv6.AddIPv6Protocol", ["port6"], "IPv6."),
    ("stream", "Stream.Create", ["port"], "Stream."),
    ("frame", "Frame.Create", ["stream"], "Frame."),
    ("incremental", "FrameModifier.AddIncrementalFieldModifier", ["frame"], "FrameModifier."),
    ("random", "FrameModifier.AddRandomFieldModifier", ["frame"], "FrameModifier."),
    ("trigger", "Trigger.CreateBasic", ["other"], "Trigger."),
    ("latency", "Latency.Basic.Create", ["other"], "Latency.Basic."),
    ("tracker", "Latency.Tracker.Create", ["other"], "Latency.Tracker."),
    ("sequence", "OutOfSequence.Create", ["other"], "OutOfSequence."),
    ("sizes", "SizeDistribution.Create", ["other"], "SizeDistribution."),
    ("capture", "Capture.Add", ["other"], "Capture."),
    ("dump", "PacketDump.Create", [Str("virtual1")], "PacketDump."),
    ("dhcpv4", "DHCPv4.Create", ["port"], "DHCPv4."),
    ("dhcpv6", "DHCPv6.Create", ["port6"], "DHCPv6."),
    ("socket", "TCP.Socket.Create", ["port"], "TCP.Socket."),
    ("http_client", "HTTP.Client.Create", ["port"], "HTTP.Client."),
    ("page_schedule", "HTTP.Client.CreatePageRequestSchedule", ["http_client"], "Schedule."),
    ("http_server", "HTTP.Server.Create", ["port"], "HTTP.Server."),
    ("multi_client", "HTTP.MultiClient.Create", ["port"], "HTTP.MultiClient."),
    ("multi_server", "HTTP.MultiServer.Create", ["port"], "HTTP.MultiServer."),
    ("icmpv4", "ICMPv4.CreateSession", ["port", I32(7)], "ICMPv4."),
    ("icmpv6", "ICMPv6.CreateSession", ["port6", I32(8)], "ICMPv6."),
    ("igmp", "IGMP.Create", ["ipv4"], None),
    ("member", "IGMP.CreateSession", ["igmp", I32(3), Str("239.1.2.3")], None),
    ("join", "IGMP.CreateJoinSchedule", ["member"], "Schedule."),
    ("listen4", "IGMP.CreateIPMulticastListenSchedule", ["member"], "IGMP.Schedule."),
    ("mld", "MLD.Create", ["ipv6"], None),
    ("listener", "MLD.CreateSession", ["mld", I32(2), Str("ff05::1:3")], None),
    ("mld_start", "MLD.CreateStartSchedule", ["listener"], "Schedule."),
    ("listen6", "MLD.CreateIPMulticastListenSchedule", ["listener"], "MLD.Schedule."),
    ("pppoe", "PPPoE.Client.Create", ["other"], "PPPoE.Client."),
    ("ppp", "PPP.CreateOnTopOfPPPoE", ["pppoe"], None),
    ("chap", None, "ppp", "PPP.CHAP."),
    ("pap", None, "ppp", "PPP.PAP."),
    ("ipv4cp", None, "ppp", "PPP.IPv4CP."),
    ("vlan", None, "tagged", "VLAN."),
    ("telnet", "Telnet.Client.Create", ["port"], "Telnet.Client."),
    ("rtp", "RTP.Create", ["port"], "RTP."),
    ("rtcp", "RTCP.Create", ["port"], "RTCP."),
]


def make_objects(c):
    ids = {}
    for name, create, args, _ in OBJECTS:
        if create is None:
            ids[name] = ids[args]
            continue
        reply = c.call(create, [Str(ids[a]) if isinstance(a, str) else a for a in args])
        ids[name] = reply.value if len(reply) else None  # an added tag has no identifier
    return ids


def test_setters_answer_extreme_numbers_and_the_server_stays_up(flowvane):
    c = flowvane.client
    ids = make_objects(c)
    alive = flowvane.running
    swept = set()
    for name, _, _, family in OBJECTS:
        if family is None:
            continue
        commands = setters(c, family)
        assert commands, family
        sweep(c, ids[name], commands, alive)
        swept.update(commands)
    print("%d setters swept" % len(swept))
    assert c.call("Server.GetVersion").value
    assert alive()
