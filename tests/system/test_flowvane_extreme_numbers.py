"""Every setter of the port server's objects called with the numbers at the ends of what a
client can send (64- and 32-bit extremes, -1, 0, NaN, infinities, 1e300): each call is
answered once, and flowvane, the sanitizer build that halts on an overflow, stays up. One
object of each family with setters is made once on the software pair; objects whose start
uses what was set are then started with extreme settings too."""

import math
import time

from flowvane_fixtures import config_dir, flowvane, netns, run_flowvane  # noqa: F401
from calverin_rpc import F64, I32, I64, List, RpcError, Str
from extreme_values import INT64_MAX, INT64_MIN, setters, sweep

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
    # Two hosts that answer each other, for the objects started below.
    ("near", "Port.Create", [Str("virtual0"), Str("near")], None),
    ("far", "Port.Create", [Str("virtual1"), Str("far")], None),
    ("near_port6", "Port.Create", [Str("virtual0"), Str("near6")], None),
    ("far_port6", "Port.Create", [Str("virtual1"), Str("far6")], None),
    ("near_mac", "Port.SetMAC", ["near", Str("02:00:00:00:33:02")], None),
    ("far_mac", "Port.SetMAC", ["far", Str("02:00:00:00:33:03")], None),
    ("near_mac6", "Port.SetMAC", ["near_port6", Str("02:00:00:00:33:12")], None),
    ("far_mac6", "Port.SetMAC", ["far_port6", Str("02:00:00:00:33:13")], None),
    ("near4", "IPv4.AddIPv4Protocol", ["near"], None),
    ("far4", "IPv4.AddIPv4Protocol", ["far"], None),
    ("near6", "IPv6.AddIPv6Protocol", ["near_port6"], None),
    ("far6", "IPv6.AddIPv6Protocol", ["far_port6"], None),
]
HOSTS = [("near4", "198.18.0.2"), ("far4", "198.18.0.3")]
HOSTS6 = [("near6", "2001:db8:5::2"), ("far6", "2001:db8:5::3")]
# Servers on the far host that the started clients talk to.
SERVERS = [("HTTP.Server.", I32(80)), ("HTTP.MultiServer.", I32(8080))]


# Objects started with extreme settings: a fresh object of the command, its settings, the
# command that starts it and the one that stops it. Streams get a frame that can be sent.
FRAME = bytes.fromhex("020000000099" "0200000000aa" "88b5") + bytes(86)
WAITS = [I64(v) for v in (INT64_MAX, INT64_MIN)]
# A count of snapshots kept that a ring could address but not hold in memory.
HUGE_COUNT = 1 << 40
STARTED = (
    [("Stream.Create", [("Stream.SetInitialTimeToWait", w)], "Stream.Start", "Stream.Stop") for w in WAITS]
    + [
        ("Stream.Create", [("Stream.SetInterFrameGap", I64(INT64_MAX))], "Stream.Start", "Stream.Stop"),
        ("Stream.Create", [("Stream.SetMultipleBurstModifier", I64(INT64_MAX), I64(INT64_MAX))],
         "Stream.Start", "Stream.Stop"),
        ("Stream.Create", [("Stream.SetNumberOfFrames", I64(-1)), ("Stream.SetInterFrameGap", I64(1)),
                           ("Stream.SetInitialTimeToWait", I64(INT64_MIN))], "Stream.Start", "Stream.Stop"),
    ]
    + [
        # Field modifiers over the whole 64-bit range of an 8-byte field, stepping by the extremes.
        ("Stream.Create", [("FrameModifier.Add%sFieldModifier" % kind,),
                           ("FrameModifier.SetFieldModifierOffset", I32(14)),
                           ("FrameModifier.SetFieldModifierLength", I32(8)),
                           ("FrameModifier.SetFieldModifierMinimumValue", I64(INT64_MIN)),
                           ("FrameModifier.SetFieldModifierMaximumValue", I64(INT64_MAX)),
                           ("FrameModifier.SetFieldModifierInitialValue", I64(initial)),
                           ("FrameModifier.SetFieldModifierValueStep", I64(step)),
                           ("Stream.SetInterFrameGap", I64(1000))], "Stream.Start", "Stream.Stop")
        for kind, initial, step in (("Random", 0, 1), ("Incremental", INT64_MAX, INT64_MAX),
                                    ("Incremental", INT64_MIN, INT64_MIN), ("Incremental", INT64_MAX - 1, INT64_MIN))
    ]
    + [("Stream.Create", [("Frame.SetRandomSizeModifier", I64(INT64_MIN), I64(INT64_MAX))], "Stream.Start",
        "Stream.Stop"),
       ("Stream.Create", [("Frame.SetGrowingSizeModifier", I64(64), I64(1500), I64(INT64_MAX), I64(INT64_MAX))],
        "Stream.Start", "Stream.Stop")]
    + [("Stream.Create", [("Schedule.SetInitialTimeToWait", w)], "Schedule.Start", "Schedule.Stop") for w in WAITS]
    + [("HTTP.Client.CreatePageRequestSchedule", [("Schedule.SetInitialTimeToWait", w)], "Schedule.Start",
        "Schedule.Stop") for w in WAITS]
    + [("IGMP.CreateJoinSchedule", [("Schedule.SetInitialTimeToWait", w)], "Schedule.Start", "Schedule.Stop")
       for w in WAITS]
    + [("ICMPv4.CreateSession", [("ICMPv4.SetDestinationIP", Str("198.18.0.3")), ("ICMPv4.SetEchoLoopInterval", w),
                                 ("ICMPv4.SetEchoLoopCount", I64(-1))], "ICMPv4.StartEchoLoop", "ICMPv4.StopEchoLoop")
       for w in WAITS]
    + [("ICMPv6.CreateSession", [("ICMPv6.SetDestinationIP", Str("2001:db8:5::3")), ("ICMPv6.SetEchoLoopInterval", w),
                                 ("ICMPv6.SetEchoLoopCount", I64(INT64_MAX))], "ICMPv6.StartEchoLoop",
        "ICMPv6.StopEchoLoop") for w in WAITS]
    + [
        ("HTTP.MultiClient.Create", [("HTTP.MultiClient.SetRemoteAddress", Str("198.18.0.3")),
                                     ("HTTP.MultiClient.SetRemotePort", I32(8080)),
                                     ("HTTP.MultiClient.SetInitialTimeToWait", w),
                                     ("HTTP.MultiClient.SetTotalDuration", I64(INT64_MAX)),
                                     ("HTTP.MultiClient.SetSessionDuration", I64(INT64_MAX)),
                                     ("HTTP.MultiClient.SetSessionRateLimit", I64(INT64_MAX)),
                                     ("HTTP.MultiClient.SetTotalSize", I64(INT64_MAX)),
                                     ("HTTP.MultiClient.SetSessionSize", I64(INT64_MAX))],
         "HTTP.MultiClient.Start", "HTTP.MultiClient.Stop")
        for w in WAITS
    ]
    + [
        ("HTTP.Client.Create", [("HTTP.Client.SetRemoteAddress", Str("198.18.0.3")),
                                ("HTTP.Client.SetRemotePort", I32(80)), (setter, I64(v))],
         "HTTP.Client.StartRequest", "HTTP.Client.StopRequest")
        for setter in ("HTTP.Client.SetRateLimit", "HTTP.Client.SetRequestDuration", "HTTP.Client.SetRequestSize",
                       "HTTP.Client.SetHistoryIntervalDuration", "HTTP.Client.SetTcpHistoryIntervalDuration",
                       "HTTP.Client.SetHistoryIntervalBufferLength", "HTTP.Client.SetTcpHistoryIntervalBufferLength")
        for v in (INT64_MAX, INT64_MIN, HUGE_COUNT)
    ]
    + [
        ("HTTP.MultiClient.Create", [("HTTP.MultiClient.SetRemoteAddress", Str("198.18.0.3")),
                                     ("HTTP.MultiClient.SetRemotePort", I32(8080)), (setter, I64(v))],
         "HTTP.MultiClient.Start", "HTTP.MultiClient.Stop")
        for setter in ("HTTP.MultiClient.SetSnapshotInterval", "HTTP.MultiClient.SetSnapshotBufferLength")
        for v in (INT64_MAX, INT64_MIN, HUGE_COUNT)
    ]
    + [
        ("HTTP.MultiServer.Create", [("HTTP.MultiServer.SetPort", I32(8081)), (setter, I64(v))],
         "HTTP.MultiServer.Start", "HTTP.MultiServer.Stop")
        for setter in ("HTTP.MultiServer.SetSnapshotInterval", "HTTP.MultiServer.SetSnapshotBufferLength")
        for v in (INT64_MAX, INT64_MIN, HUGE_COUNT)
    ]
    # The smallest fraction makes the interval after the first report (2.5 s in, about the
    # RTP session that the RTCP object watches) one of ages.
    + [("RTCP.Create", [("RTCP.SetLocalPort", I32(5005)), ("RTCP.SetRemotePort", I32(5005)),
                        ("RTCP.SetRemoteIP", Str("198.18.0.3")), ("RTCP.SetControlTrafficFrag", F64(5e-324))],
        "RTCP.StartOutbound", "RTCP.Destroy", 3.5)]
)
# Seconds an object runs between its start and its stop, unless its case says.
RUN = 0.2


# Settings whose refusal or acceptance the fixes above decide: the object, the command, the
# value and the error's type (None: accepted).
DECIDED = [
    ("multi_client", "HTTP.MultiClient.SetSnapshotBufferLength", I64(HUGE_COUNT), "InvalidConfig"),
    ("multi_server", "HTTP.MultiServer.SetSnapshotBufferLength", I64(HUGE_COUNT), "InvalidConfig"),
    ("http_client", "HTTP.Client.SetHistoryIntervalBufferLength", I64(HUGE_COUNT), "InvalidConfig"),
    ("http_client", "HTTP.Client.SetTcpHistoryIntervalBufferLength", I64(HUGE_COUNT), "InvalidConfig"),
    ("multi_client", "HTTP.MultiClient.SetSnapshotBufferLength", I64(INT64_MAX), "TechnicalError"),
    ("multi_client", "HTTP.MultiClient.SetTotalDuration", I64(INT64_MAX), None),
    ("page_schedule", "Schedule.SetInitialTimeToWait", I64(INT64_MAX), None),
    ("rtp", "RTP.SetOutboundLossFraction", F64(math.nan), None),
    ("rtp", "RTP.SetInboundTimeStampUnits", F64(-math.inf), None),
]


def sending_rtp(c, port):
    """An RTP session on the port that sends to the far host."""
    rtp = c.call("RTP.Create", [Str(port)]).value
    c.call("RTP.SetLocalPort", [Str(rtp), I32(5004)])
    c.call("RTP.SetRemoteAddress", [Str(rtp), Str("198.18.0.3")])
    c.call("RTP.SetRemotePort", [Str(rtp), I32(5004)])
    c.call("RTP.SetOutboundInterPacketGap", [Str(rtp), I64(20)])
    block = List(I32(160), I32(0), I32(160), I32(0), I32(1000), Str(b"v" * 160))
    c.call("RTP.SetOutboundPayloadBlock", [Str(rtp), List(block)])
    c.call("RTP.StartOutbound", [Str(rtp)])
    return rtp


def make_objects(c):
    ids = {}
    for name, create, args, _ in OBJECTS:
        if create is None:
            ids[name] = ids[args]
            continue
        reply = c.call(create, [Str(ids[a]) if isinstance(a, str) else a for a in args])
        ids[name] = reply.value if len(reply) else None  # a setting or an added tag has no identifier
    return ids


# The object that each family of STARTED makes its objects on.
PARENTS = {"Stream.": "port", "HTTP.": "near", "RTCP.": "near", "ICMPv4.": "near", "ICMPv6.": "near_port6",
           "IGMP.": "member"}


def start_each(c, ids, program):
    """Gives the hosts their addresses, starts the servers, then makes, sets, starts and stops
    each object of STARTED: each start and stop is answered and the server stays up."""
    for name, address in HOSTS:
        c.call("IPv4.SetIP", [Str(ids[name]), Str(address)])
        c.call("IPv4.SetNetmask", [Str(ids[name]), Str("255.255.255.0")])
    for name, address in HOSTS6:
        c.call("IPv6.AddManualIP", [Str(ids[name]), Str(address), I32(64)])
    for family, tcp_port in SERVERS:
        server = c.call(family + "Create", [Str(ids["far"])]).value
        c.call(family + "SetPort", [Str(server), tcp_port])
        c.call(family + "Start", [Str(server)])
    for identifier, (create, settings, start, stop, *run) in enumerate(STARTED):
        parent = ids[next(v for k, v in PARENTS.items() if create.startswith(k))]
        if create == "HTTP.Client.CreatePageRequestSchedule":
            parent = c.call("HTTP.Client.Create", [Str(parent)]).value
        args = [Str(parent)] + ([I32(100 + identifier)] if create.startswith("ICMP") else [])
        made = c.call(create, args).value
        # Each command goes to the object of its family: the made one unless named here.
        targets = {create.split(".")[0] + ".": made}
        if create == "RTCP.Create":
            c.call("RTCP.WatchRTPSession", [Str(made), Str(sending_rtp(c, parent))])
        if create == "Stream.Create":
            targets["Frame."] = c.call("Frame.Create", [Str(made)]).value
            targets["Schedule."] = "Calverin::StreamStartSchedule_" + made[len("Calverin::StreamController_"):]
            c.call("Frame.SetBytes", [Str(targets["Frame."]), Str(FRAME)])

        def target(command):
            return next((v for k, v in targets.items() if command.startswith(k)), made)

        for setting, *values in settings:
            if setting.startswith("FrameModifier.Add"):
                targets["FrameModifier."] = c.call(setting, [Str(targets["Frame."])]).value
                continue
            try:
                c.call(setting, [Str(target(setting))] + values)
            except RpcError:
                pass  # refused: the start then runs with what was there before
        for name in (start, stop):
            try:
                c.call(name, [Str(target(name))])
            except RpcError:
                pass
            except OSError as error:  # no answer: the server ended or hangs
                raise AssertionError((create, settings, name, error, program.output()[-3000:])) from None
            assert program.running(), (create, settings, name, program.output()[-3000:])
            time.sleep(run[0] if run and name == start else RUN)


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
    for name, command, value, error in DECIDED:
        try:
            c.call(command, [Str(ids[name]), value])
            refused = None
        except RpcError as e:
            refused = e.type_names[-1]
        assert refused == error, (command, value)
    start_each(c, ids, flowvane)
    assert c.call("Server.GetVersion").value
    assert alive()
