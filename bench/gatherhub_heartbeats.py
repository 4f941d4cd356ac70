#!/usr/bin/python3
"""Heartbeat rate, answer time and cost of gatherhub with many test devices, played by two
loads side by side: the Python device simulator of the system tests (250 devices a process)
and the C++ load generator (bench/device_load, all devices in one process on a few event
loops). Each device contacts the daemon once a second (heartbeat, reply, follow-up, close),
the first contacts spread over a ramp so that devices connect gradually.

Per load and fleet, over several rounds (each run with a new daemon in a new network
namespace; with several daemons named in --binary, each of them in turn in every round),
it prints heartbeats answered per second, p50/p99 answer time (from connecting to the whole
reply), the daemon's CPU (cores, and microseconds per answered heartbeat) and RSS at the end,
and the load's own CPU; for the
generator also how late its contacts began (p99), which shows whether the load kept its
schedule. A line per run, then min-max per load and fleet. The daemon and the load run on
cores of their own (taskset); --rps-cores steers the loopback's receive processing to
other cores (RPS), as a NIC's interrupts would take it off the daemon's core; without it,
each side's system calls also run the other side's TCP receive path. --realtime runs
daemon and load at SCHED_FIFO priority 10, so that the other processes of a busy machine
do not delay them (neither polls: they take only the CPU they use).

Needs root (ip netns, sysfs of the namespace). Not run by CI.

    bench/gatherhub_heartbeats.py [--devices 5000,20000] [--seconds 10] [--runs 3]
        [--loads python,generator] [--daemon-cores 6] [--load-cores 3,4,5] [--rps-cores 7] [--realtime]
        [--binary before=PATH,after=PATH]
"""

import argparse
import asyncio
import ctypes
import json
import multiprocessing
import os
import signal
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))

from device_simulator import Fleet  # noqa: E402

CLONE_NEWNET = 0x40000000
DEVICES_PER_WORKER = 250
TICKS = os.sysconf("SC_CLK_TCK")
# New devices a second: each new device's acquaintance takes three contacts.
RAMP_RATE = 5000.0
SOURCES = 16


def enter(namespace):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/%s" % namespace, os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))]


def cpu_of(pid):
    """CPU seconds (user and system) of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def ramp_of(devices):
    return max(1.0, devices / RAMP_RATE)


def python_worker(namespace, cores, fifo, prefix, count, warmup, seconds, results):
    enter(namespace)
    os.sched_setaffinity(0, cores)
    if fifo:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))

    async def main():
        fleet = Fleet(count, prefix=prefix, interval=1.0)
        fleet.start()
        await asyncio.sleep(warmup)
        mark = {id(c) for c in fleet.contacts()}
        await asyncio.sleep(seconds)
        measured = [c for c in fleet.contacts() if id(c) not in mark]
        await fleet.stop()
        done = [c.latency for c in measured if c.error is None and c.latency is not None]
        errors = sum(1 for c in measured if c.error is not None)
        results.put((done, errors))

    asyncio.run(main())


def python_load(namespace, daemon, args, devices, prefix):
    """The simulator's fleet in processes of DEVICES_PER_WORKER devices on the load cores."""
    warmup = 4.0 + ramp_of(devices)
    results = multiprocessing.Queue()
    workers = []
    for index, first in enumerate(range(0, devices, DEVICES_PER_WORKER)):
        share = min(DEVICES_PER_WORKER, devices - first)
        workers.append(multiprocessing.Process(target=python_worker, args=(
            namespace, args.load_cores, args.realtime, "%s-%d" % (prefix, index), share, warmup, args.seconds, results)))
    for w in workers:
        w.start()
    # The workers' windows begin as each has started; the CPU is taken over this one.
    time.sleep(warmup)
    daemon_before = cpu_of(daemon.pid)
    load_before = sum(cpu_of(w.pid) for w in workers)
    time.sleep(args.seconds)
    daemon_cpu = cpu_of(daemon.pid) - daemon_before
    load_cpu = sum(cpu_of(w.pid) for w in workers) - load_before
    rss = rss_mib(daemon.pid)
    latencies, errors = [], 0
    for _ in workers:
        done, failed = results.get()
        latencies += done
        errors += failed
    for w in workers:
        w.join()
    return {"heartbeats_per_s": len(latencies) / args.seconds, "p50_ms": 1000 * percentile(latencies, 50),
            "p99_ms": 1000 * percentile(latencies, 99), "daemon_cores": daemon_cpu / args.seconds,
            "daemon_rss_mib": rss, "load_cores": load_cpu / args.seconds, "lag_p99_ms": float("nan"),
            "errors": errors}


def generator_load(namespace, daemon, args, devices, prefix):
    command = ["ip", "netns", "exec", namespace] + realtime(args) + [
        "taskset", "-c", ",".join(map(str, args.load_cores)), args.generator,
        "--devices", str(devices), "--prefix", prefix, "--seconds", str(args.seconds),
        "--ramp", str(ramp_of(devices)), "--threads", str(len(args.load_cores)), "--sources", str(SOURCES)]
    load = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    daemon_before = daemon_cpu = rss = None
    summary = None
    for line in load.stdout:
        message = json.loads(line)
        if message.get("event") == "measuring":
            daemon_before = cpu_of(daemon.pid)
        elif message.get("event") == "measured":
            daemon_cpu = cpu_of(daemon.pid) - daemon_before
            rss = rss_mib(daemon.pid)
        else:
            summary = message
    if load.wait() != 0 or summary is None or daemon_cpu is None:
        sys.exit("the load generator failed: %s" % " ".join(command))
    return {"heartbeats_per_s": summary["heartbeats_per_s"], "p50_ms": summary["p50_ms"], "p99_ms": summary["p99_ms"],
            "daemon_cores": daemon_cpu / args.seconds, "daemon_rss_mib": rss, "load_cores": summary["cpu_cores"],
            "lag_p99_ms": summary["lag_p99_ms"], "errors": sum(summary["errors"].values())}


def realtime(args):
    return ["chrt", "-f", "10"] if args.realtime else []


def mask_of(cores):
    return "%x" % sum(1 << c for c in cores)


def measure(args, binary, load, devices, run):
    """One run: a new namespace and daemon, one fleet."""
    namespace = "ghbench-%d-%d" % (os.getpid(), run)
    subprocess.run(["ip", "netns", "add", namespace], check=True)
    daemon = None
    try:
        subprocess.run(["ip", "-n", namespace, "link", "set", "lo", "up"], check=True)
        if args.rps_cores:
            subprocess.run(["ip", "netns", "exec", namespace, "sh", "-c", "echo %s > /sys/class/net/lo/queues/rx-0/rps_cpus"
                            % mask_of(args.rps_cores)], check=True)
        workdir = tempfile.mkdtemp(prefix="ghbench-")
        conf = os.path.join(workdir, "gatherhub.conf")
        open(conf, "w").close()
        env = dict(os.environ, GATHERHUB_MACHINE_ID_FILE=conf, GATHERHUB_UUID_FILE=conf)
        log = open(os.path.join(workdir, "gatherhub.log"), "wb")
        # Every program here replaces itself with the next: the process is the daemon's.
        daemon = subprocess.Popen(realtime(args) + ["taskset", "-c", ",".join(map(str, args.daemon_cores)),
                                                    "ip", "netns", "exec", namespace, binary, "--stdout", "-c", conf],
                                  stdout=log, stderr=subprocess.STDOUT, env=env)
        time.sleep(1.0)
        if daemon.poll() is not None:
            sys.exit("gatherhub ended at once; see %s" % log.name)
        prefix = "%s%d" % (load[0], run)
        return (python_load if load == "python" else generator_load)(namespace, daemon, args, devices, prefix)
    finally:
        if daemon is not None:
            daemon.terminate()
            daemon.wait(timeout=15)
        subprocess.run(["ip", "netns", "del", namespace])


COLUMNS = [("heartbeats_per_s", "heartbeats/s", "%.0f"), ("p50_ms", "p50 ms", "%.2f"), ("p99_ms", "p99 ms", "%.2f"),
           ("daemon_cores", "daemon cores", "%.2f"), ("daemon_us", "daemon us/hb", "%.1f"),
           ("daemon_rss_mib", "daemon MiB", "%.0f"),
           ("load_cores", "load cores", "%.2f"), ("lag_p99_ms", "load lag p99 ms", "%.2f"), ("errors", "errors", "%d")]


def row(load, devices, cells):
    return "%-18s %8s " % (load, devices) + " ".join("%16s" % c for c in cells)


def header():
    return row("load", "devices", [title for _, title, _ in COLUMNS])


def cores(text):
    return [int(c) for c in text.split(",") if c != ""]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = os.environ.get("FV_BUILD_DIR", os.path.join(REPO, "build", "release"))
    parser.add_argument("--binary", default=os.path.join(build, "gatherhub", "gatherhub"),
                        help="the daemon, or NAME=PATH,NAME=PATH,...: daemons measured in turn in every round")
    parser.add_argument("--generator", default=os.path.join(build, "bench", "device_load", "gatherhub_device_load"))
    parser.add_argument("--devices", default="5000,20000")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--loads", default="python,generator")
    parser.add_argument("--daemon-cores", type=cores, default=[6])
    parser.add_argument("--load-cores", type=cores, default=[3, 4, 5])
    parser.add_argument("--rps-cores", type=cores, default=[])
    parser.add_argument("--realtime", action="store_true")
    args = parser.parse_args()

    # A SIGTERM (a time-out, say) still removes the namespace and stops the daemon.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    print("daemon cores %s, load cores %s, loopback receive (RPS) cores %s, %s; load average %s" % (
        args.daemon_cores, args.load_cores, args.rps_cores or "those of the sender",
        "SCHED_FIFO 10" if args.realtime else "normal priority", os.getloadavg()[0]), flush=True)
    print(header(), flush=True)
    daemons = [entry.split("=", 1) if "=" in entry else ["", entry] for entry in args.binary.split(",")]
    results = {}
    run = 0
    # Round by round, each load and daemon in turn, so that a change of the machine's load
    # falls on all of them alike.
    for devices in (int(n) for n in args.devices.split(",")):
        for _ in range(args.runs):
            for load in args.loads.split(","):
                for name, binary in daemons:
                    figures = measure(args, binary, load, devices, run)
                    run += 1
                    # The daemon's CPU per answered heartbeat: its cost, whether or not it kept up.
                    figures["daemon_us"] = 1e6 * figures["daemon_cores"] / max(figures["heartbeats_per_s"], 1.0)
                    label = load + ("/" + name if name else "")
                    results.setdefault((label, devices), []).append(figures)
                    print(row(label, devices, [fmt % figures[key] for key, _, fmt in COLUMNS]), flush=True)
    print("\nmin-max of %d runs; load average %.1f" % (args.runs, os.getloadavg()[0]))
    print(header())
    for (load, devices), runs in results.items():
        cells = []
        for key, _, fmt in COLUMNS:
            values = [r[key] for r in runs]
            cells.append((fmt + "-" + fmt) % (min(values), max(values)))
        print(row(load, devices, cells))


if __name__ == "__main__":
    main()
