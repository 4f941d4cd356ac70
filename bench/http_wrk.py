#!/usr/bin/python3
"""Short HTTP GETs over the veth path, the emulated host beside nginx and wrk in the same run.

flowvane runs on a DPDK net_af_packet port at one end of a veth pair (its own namespace), the
kernel sits at the other end (198.18.0.1). Every request is a connection of its own: each
answer of --size bytes ends with the connection (nginx with keepalive_timeout 0, the
multi-flow server by its nature), so a figure is flows per second. Each repetition measures:

- server: wrk in the kernel's namespace against nginx on the port's end of the veth (the
  port's cores, one worker a core), then against the port's multi-flow HTTP server;
- client: wrk on the port's cores against nginx in the kernel's namespace, then the port's
  multi-flow HTTP client (as many flows at a time as wrk has connections) against it.

wrk reads the multi-flow server's answers to their end at the close (they carry no length),
counts a read error for each and, reconnecting twice, abandons every other connection in
SYN-SENT: the port's server answers two SYNs a flow where nginx answers one. wrk and the
kernel's nginx run on --peer-cores. The ratios are printed min-max over
--repeat runs. Needs root (ip netns), nginx and wrk. Not run by CI.

    bench/http_wrk.py [--build build/release] [--cores 1,2,3] [--peer-cores 4,5] [--size 1000]
                      [--connections 16] [--seconds 5] [--repeat 3]
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from veth_bed import VethBed, arguments, flowvane_binary, require  # noqa: E402
from calverin_rpc import I32, I64, Str  # noqa: E402
from http_goodput import nginx_conf  # noqa: E402

# The kernel's own end of the veth takes ANCHOR_IP for nginx and wrk; the port has an address
# of its own, so that neither meets the other's four-tuples in the peer's TIME_WAIT.
ANCHOR_IP = "198.18.0.2"
PORT_IP = "198.18.0.3"
PORT_MAC = "02:00:00:00:18:f7"
HTTP_PORT = 8080
SESSIONS_FINISHED = 560

def pinned(cores, command):
    return ["taskset", "-c", ",".join(str(c) for c in cores)] + command


def nginx(bed, netns, name, address, cores, size):
    """nginx in `netns` at address:8080 serving /random of `size` bytes with one worker a core,
    pinned to them, stopped with the bed."""
    os.makedirs(os.path.join(bed.folder, "www"), exist_ok=True)
    with open(os.path.join(bed.folder, "www", "random"), "wb") as f:
        f.write(os.urandom(size))
    conf = os.path.join(bed.folder, "nginx-%s.conf" % name)
    with open(conf, "w") as f:
        f.write(nginx_conf(bed.folder, address, len(cores), "-" + name))
    process = bed.stopped(subprocess.Popen(netns.exec_prefix() + pinned(cores, ["nginx", "-c", conf, "-p", bed.folder]),
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for _ in range(200):
        if (":%d" % HTTP_PORT).encode() in subprocess.run(netns.exec_prefix() + ["ss", "-ltnH"],
                                                           capture_output=True).stdout:
            return process
        time.sleep(0.05)
    raise RuntimeError("nginx did not listen at %s" % address)


def wrk(netns, cores, address, args):
    """Requests per second of wrk (one thread a core) from `netns` -> float."""
    command = ["wrk", "-t", str(len(cores)), "-c", str(args.connections), "-d", "%ds" % args.seconds,
               "http://%s:%d/random?size=%d" % (address, HTTP_PORT, args.size)]
    out = subprocess.run(netns.exec_prefix() + pinned(cores, command), capture_output=True, check=True,
                         timeout=args.seconds + 60).stdout.decode()
    found = re.search(r"Requests/sec:\s*([0-9.]+)", out)
    if not found or "Non-2xx" in out:
        raise RuntimeError("wrk printed: " + out)
    return float(found.group(1))


def thread_times(pid):
    """{thread name: (nanoseconds on a CPU, nanoseconds waiting for one)} of the process."""
    times = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                ran, waited = (int(v) for v in f.read().split()[:2])
        except OSError:
            continue
        previous = times.get(name, (0, 0))
        times[name] = (previous[0] + ran, previous[1] + waited)
    return times


class Waits:
    """The share of a stretch of time that the port's stack, receive and transmit threads
    spent ready to run but waiting for their core: what the machine's other load costs them."""

    def __init__(self, pid):
        self.pid = pid
        self.before = thread_times(pid)
        self.started = time.monotonic()

    def shares(self):
        after = thread_times(self.pid)
        elapsed = (time.monotonic() - self.started) * 1e9
        return {name: (after[name][1] - self.before.get(name, (0, 0))[1]) / elapsed
                for name in after if name == "Stack" or "-Rx" in name or "-Tx" in name}


def emulated_host(client, bed):
    port = client.call("Port.Create", [Str(bed.link.vdev), Str("http")]).value
    client.call("Port.SetMAC", [Str(port), Str(PORT_MAC)])
    ipv4 = client.call("IPv4.AddIPv4Protocol", [Str(port)]).value
    client.call("IPv4.SetIP", [Str(ipv4), Str(PORT_IP)])
    client.call("IPv4.SetNetmask", [Str(ipv4), Str("255.255.255.0")])
    return port


def emulated_client(client, port, server_ip, args):
    """Flows per second of the port's multi-flow client against the kernel's nginx."""
    c = client.call("HTTP.MultiClient.Create", [Str(port)]).value
    for name, value in (("RemoteAddress", Str(server_ip)), ("RemotePort", I32(HTTP_PORT)),
                        ("SessionSize", I64(args.size)), ("MaximumConcurrentRequests", I32(args.connections)),
                        ("MaximumConcurrentConnectionAttempts", I32(args.connections)),
                        ("TotalDuration", I64(args.seconds * 1000000000))):
        client.call("HTTP.MultiClient.Set" + name, [Str(c), value])
    client.call("HTTP.MultiClient.Start", [Str(c)])
    deadline = time.monotonic() + args.seconds + 60
    while client.call("HTTP.MultiClient.IsFinished", [Str(c)]).value != 1:
        if time.monotonic() > deadline:
            raise RuntimeError("the multi-flow client did not finish")
        time.sleep(0.1)
    ids, values = client.call("HTTP.MultiClient.GetCumulativeSnapshot", [Str(c)]).values
    finished = dict(zip(ids.values, values.values))[SESSIONS_FINISHED]
    client.call("HTTP.MultiClient.Destroy", [Str(c)])
    return finished / args.seconds


def one_run(binary, cores, args):
    """-> (nginx under wrk, port server under wrk, wrk against nginx, port client against nginx,
    the port's threads' shares of waiting for their cores meanwhile)."""
    with VethBed("fvbw") as bed:
        peer_ip = bed.link.peer_ipv4
        nginx(bed, bed.peer.netns, "peer", peer_ip, args.peer_cores, args.size)
        # The anchors first, on the kernel's own end of the veth.
        bed.peer.host_run(["ip", "addr", "add", "%s/24" % ANCHOR_IP, "dev", bed.link.host])
        served = nginx(bed, bed.host, "host", ANCHOR_IP, cores, args.size)
        nginx_server = wrk(bed.peer.netns, args.peer_cores, ANCHOR_IP, args)
        wrk_client = wrk(bed.host, cores, peer_ip, args)
        served.terminate()
        served.wait(timeout=60)
        bed.peer.host_run(["ip", "addr", "flush", "dev", bed.link.host])

        client = bed.launch(binary, cores)
        port = emulated_host(client, bed)
        s = client.call("HTTP.MultiServer.Create", [Str(port)]).value
        client.call("HTTP.MultiServer.SetPort", [Str(s), I32(HTTP_PORT)])
        client.call("HTTP.MultiServer.Start", [Str(s)])
        waits = Waits(bed.server.pid)
        port_server = wrk(bed.peer.netns, args.peer_cores, PORT_IP, args)
        client.call("HTTP.MultiServer.Stop", [Str(s)])
        port_client = emulated_client(client, port, peer_ip, args)
        waited = waits.shares()
        client.close()
        return nginx_server, port_server, wrk_client, port_client, waited


def span(values):
    return "%.3f-%.3f" % (min(values), max(values))


def main():
    def more(parser):
        parser.add_argument("--peer-cores", default="4,5", help="cores of wrk and of the kernel's nginx")
        parser.add_argument("--size", type=int, default=1000, help="bytes of each answer's body")
        parser.add_argument("--connections", type=int, default=16, help="wrk's connections, the client's flows")
        parser.add_argument("--seconds", type=int, default=5)
        parser.add_argument("--repeat", type=int, default=3)

    _, args, cores = arguments(1, more)
    args.peer_cores = [int(c) for c in args.peer_cores.split(",")]
    require("nginx", "wrk", "taskset")
    binary = flowvane_binary(args)
    runs = [one_run(binary, cores, args) for _ in range(args.repeat)]
    for i, (ns, ps, wc, pc, waited) in enumerate(runs):
        print("run %d: server: nginx %8.0f, port %8.0f flows/s (%.3f); client: wrk %8.0f, port %8.0f flows/s (%.3f);"
              " the port's threads waited for their cores %s of the time"
              % (i + 1, ns, ps, ps / ns, wc, pc, pc / wc,
                 ", ".join("%s %.0f%%" % (name, 100 * share) for name, share in sorted(waited.items()))))
    print("port's stack, receive, transmit cores %s; nginx on the port's end: the same cores, one worker each;"
          " wrk and the kernel's nginx: cores %s" % (args.cores, ",".join(map(str, args.peer_cores))))
    print("emulated server under wrk / nginx under wrk:   %s" % span([run[1] / run[0] for run in runs]))
    print("emulated client against nginx / wrk against it: %s" % span([run[3] / run[2] for run in runs]))
    print("load average: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
