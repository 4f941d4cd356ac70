#!/usr/bin/python3
"""How fast many ports open their PPPoE sessions at once, and what that costs the RPC thread.

flowvane runs on a DPDK net_af_packet port on one end of a veth pair, in a namespace of its
own; pppoe-server (-N 64, service "svc") in a second namespace answers discovery (it sends
PADT right after PADS, since this kernel cannot run pppd). --ports ports, each with its
PPPoE client, an IPv4 layer over the link and IPv4CP opened, send "PPPoE.Client.Start" in one
go; meanwhile a second connection sends "PPPoE.Client.GetStatus" for the ports in turn, one
after the other, until every port has its session. The
script prints the PADS frames per second (tcpdump on the server's end, from the first PADS
to the last) and the p99 round trip of GetStatus during the starts as a ratio to the p99 of
the same calls on the idle server. Needs root (ip netns), pppoe-server and tcpdump. Not run
by CI.

    bench/pppoe_start.py [--build build/release] [--ports 50] [--cores 1,2,3]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veth_bed import VethBed, arguments, flowvane_binary, require  # noqa: E402
from calverin_rpc import Str  # noqa: E402
from kernel_peer import RPC_PORT  # noqa: E402


def make_clients(client, peer, count):
    """`count` ports ready to start -> [PPPoE client id]."""
    made = []
    for i in range(count):
        port = client.call("Port.Create", [Str(peer.links[0].vdev), Str("pppoe%d" % i)]).value
        client.call("Port.SetMAC", [Str(port), Str("02:00:00:%02x:%02x:01" % (i >> 8 & 255, i & 255))])
        pppoe = client.call("PPPoE.Client.Create", [Str(port)]).value
        client.call("IPv4.AddIPv4Protocol", [Str(port)])
        ppp = client.call("PPP.CreateOnTopOfPPPoE", [Str(pppoe)]).value
        client.call("PPP.IPv4CP.Open", [Str(ppp)])
        client.call("PPPoE.Client.SetServiceName", [Str(pppoe), Str("svc")])
        made.append(pppoe)
    return made


def round_trips(client, pppoes, count=None, until_started=False, deadline=60.0):
    """GetStatus round trips in seconds over the clients in turn: `count` of them, or until
    every client has reached its session (status 3 or later)."""
    times, states = [], {}
    stop_at = time.monotonic() + deadline
    i = 0
    while time.monotonic() < stop_at:
        if count is not None and len(times) >= count:
            break
        if until_started and len(states) == len(pppoes) and all(s >= 3 for s in states.values()):
            break
        pppoe = pppoes[i % len(pppoes)]
        i += 1
        started = time.perf_counter()
        states[pppoe] = client.call("PPPoE.Client.GetStatus", [Str(pppoe)]).value
        times.append(time.perf_counter() - started)
    return times


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]


def pads_times(path):
    out = subprocess.run(["/usr/bin/tshark", "-r", path, "-Y", "pppoe.code == 0x65", "-T", "fields",
                          "-e", "frame.time_relative"], capture_output=True, check=True).stdout.decode()
    return [float(line) for line in out.split()]


def measure(binary, ports, cores):
    with VethBed("fvbh") as bed:
        peer, link = bed.peer, bed.link
        pidfile = os.path.join(bed.folder, "pppoe-server.pid")
        peer.run(["pppoe-server", "-I", link.peer, "-S", "svc", "-N", "64", "-X", pidfile])

        def stop_pppoe_server():
            try:
                with open(pidfile) as f:
                    peer.run(["kill", f.read().split()[0]], check=False)
            except (OSError, IndexError):
                pass
        bed.callback(stop_pppoe_server)
        client = bed.launch(binary, cores)
        poller = bed.host.client(RPC_PORT, timeout=300)
        clients = make_clients(client, peer, ports)
        idle = round_trips(poller, clients, count=500)
        pcap = os.path.join(bed.folder, "pads.pcap")
        capture = subprocess.Popen(peer.netns.exec_prefix() + [
            "tcpdump", "-i", link.peer, "--immediate-mode", "-U", "-w", pcap, "pppoed"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        bed.callback(lambda: capture.poll() is None and capture.terminate())
        capture.stderr.readline()
        # One connection sends the starts, the other measures: the round trips are the only
        # calls while the sessions come up.
        for pppoe in clients:
            client.send("PPPoE.Client.Start", [Str(pppoe)])
        busy = round_trips(poller, clients, until_started=True)
        time.sleep(0.5)
        capture.terminate()
        capture.wait(timeout=10)
        times = pads_times(pcap)
        span = times[-1] - times[0] if len(times) > 1 else 0.0
        rate = (len(times) - 1) / span if span > 0 else float("nan")
        client.close()
        poller.close()
        return len(times), rate, p99(idle), p99(busy)


def main():
    _, args, cores = arguments(50)
    require("pppoe-server")
    count, rate, idle, busy = measure(flowvane_binary(args), args.ports, cores)
    print("%d ports: %d PADS at %.1f per second; GetStatus p99 %.3f ms idle, %.3f ms during the starts "
          "(ratio %.2f)" % (args.ports, count, rate, idle * 1e3, busy * 1e3, busy / idle))


if __name__ == "__main__":
    main()
