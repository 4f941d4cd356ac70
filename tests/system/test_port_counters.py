"""A traffic port's receive counters with the kernel as the peer: frames that the kernel
sends on an af_packet port's link appear in the port's counters and history, split into
unicast and multicast, and a port made later counts from its own baseline."""

import time

from kernel_peer import host_netns, kernel_peer, kernel_peer_factory, run_dpdk_flowvane  # noqa: F401
from calverin_rpc import Str

SEND = """
import sys
from scapy.all import Ether, IP, UDP, Raw, sendp
interface, destination, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
frame = Ether(dst=destination) / IP(src="198.18.0.1", dst="198.18.0.2") / UDP(sport=7, dport=9) / Raw(b"x" * 58)
sendp([frame] * count, iface=interface, verbose=False)
"""


def send(peer, link, destination, count):
    peer.run(["/usr/bin/python3", "-c", SEND, link.peer, destination, str(count)], timeout=60)


def counts(client, port):
    """{(half, counter id): value} of one Port.GetCounters reply."""
    _, snapshot = client.call("Port.GetCounters", [Str(port)]).values
    out = {}
    for half, counters in zip(("unicast", "multicast"), snapshot.values):
        ids, values = counters.values
        out.update({(half, i): v for i, v in zip(ids.values, values.values)})
    return out


def wait_for(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def test_frames_from_the_kernel_count_from_each_ports_baseline(run_dpdk_flowvane, host_netns):
    program = run_dpdk_flowvane("--stdout")
    link = program.peer.links[0]
    client = host_netns.client(9002, timeout=30)
    first = client.call("Port.Create", [Str(link.vdev), Str("first")]).value

    send(program.peer, link, "02:00:00:00:00:42", 10)
    assert wait_for(lambda: counts(client, first).get(("unicast", 100), 0) >= 10)
    c = counts(client, first)
    assert c[("unicast", 110)] >= 10 * 100
    # Sizes and times appear once frames were counted, in the order of the records.
    _, snapshot = client.call("Port.GetCounters", [Str(first)]).values
    assert snapshot.values[0].values[0].values[:8] == [100, 110, 120, 170, 130, 140, 150, 160]
    assert c[("unicast", 150)] <= c[("unicast", 160)]
    assert c[("unicast", 130)] <= c[("unicast", 140)]

    later = client.call("Port.Create", [Str(link.vdev), Str("later")]).value
    before = counts(client, first)[("unicast", 100)]
    assert counts(client, later)[("unicast", 100)] == 0
    send(program.peer, link, "01:00:5e:00:00:09", 4)
    assert wait_for(lambda: counts(client, later).get(("multicast", 100), 0) >= 4)
    assert counts(client, later)[("unicast", 100)] == counts(client, first)[("unicast", 100)] - before

    # The history's cumulative entries hold the interface's totals.
    _, intervals, cumulative = client.call("Port.GetHistoryCounters", [Str(first)]).values
    assert len(intervals) == len(cumulative) >= 1
    total = cumulative.values[-1].values[0]
    assert dict(zip(total.values[0].values, total.values[1].values))[100] >= 10

    # A clear through one port restarts the other from that clear too: its baseline of 14
    # frames must not turn into a negative count.
    client.call("Port.ResetCounters", [Str(first)])
    for half in ("unicast", "multicast"):
        cleared = counts(client, first)[(half, 100)]
        other = counts(client, later)[(half, 100)]
        assert 0 <= cleared <= other < 4
    send(program.peer, link, "02:00:00:00:00:42", 3)
    assert wait_for(lambda: counts(client, later)[("unicast", 100)] >= 3)
    assert counts(client, later)[("unicast", 100)] < 7
    client.close()
