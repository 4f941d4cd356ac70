#!/usr/bin/python3
"""Heartbeat rate and contact latency of gatherhub with many simulated devices.

Starts the daemon (default log level) in a network namespace of its own, then runs 100,
1000 and 5000 simulated devices, each contacting it once a second (heartbeat, reply,
follow-up), spread over several simulator processes. Per fleet it prints the
heartbeats answered per second and the p50/p99 latency from connecting to the whole
reply. Needs root (ip netns). Not run by CI.

    bench/gatherhub_heartbeats.py [--binary PATH] [--devices 100,1000,5000] [--seconds 10]
"""

import argparse
import asyncio
import ctypes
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


def enter(namespace):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/%s" % namespace, os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


def worker(namespace, prefix, count, warmup, seconds, results):
    enter(namespace)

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


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100.0 * len(values)))]


def run_fleet(namespace, devices, seconds, round_number):
    results = multiprocessing.Queue()
    workers = []
    left = devices
    index = 0
    while left > 0:
        share = min(DEVICES_PER_WORKER, left)
        prefix = "bench%d-%d" % (round_number, index)
        workers.append(multiprocessing.Process(target=worker, args=(namespace, prefix, share, 4.0, seconds, results)))
        left -= share
        index += 1
    for w in workers:
        w.start()
    latencies, errors = [], 0
    for _ in workers:
        done, failed = results.get()
        latencies += done
        errors += failed
    for w in workers:
        w.join()
    return latencies, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    build = os.environ.get("FV_BUILD_DIR", "build/release")
    parser.add_argument("--binary", default=os.path.join(REPO, build, "gatherhub", "gatherhub"))
    parser.add_argument("--devices", default="100,1000,5000")
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    # A SIGTERM (a time-out, say) still removes the namespace and stops the daemon.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    namespace = "ghbench-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", namespace], check=True)
    daemon = None
    try:
        subprocess.run(["ip", "-n", namespace, "link", "set", "lo", "up"], check=True)
        workdir = tempfile.mkdtemp(prefix="ghbench-")
        conf = os.path.join(workdir, "gatherhub.conf")
        open(conf, "w").close()
        env = dict(os.environ, GATHERHUB_MACHINE_ID_FILE=conf, GATHERHUB_UUID_FILE=conf)
        log = open(os.path.join(workdir, "gatherhub.log"), "wb")
        daemon = subprocess.Popen(["ip", "netns", "exec", namespace, args.binary, "--stdout", "-c", conf],
                                  stdout=log, stderr=subprocess.STDOUT, env=env)
        time.sleep(1.0)
        if daemon.poll() is not None:
            sys.exit("gatherhub ended at once; see %s" % log.name)
        print("%8s %14s %10s %10s %8s" % ("devices", "heartbeats/s", "p50 ms", "p99 ms", "errors"))
        for round_number, devices in enumerate(int(n) for n in args.devices.split(",")):
            latencies, errors = run_fleet(namespace, devices, args.seconds, round_number)
            print("%8d %14.1f %10.2f %10.2f %8d" % (devices, len(latencies) / args.seconds,
                                                   1000 * percentile(latencies, 50),
                                                   1000 * percentile(latencies, 99), errors), flush=True)
    finally:
        if daemon is not None:
            daemon.terminate()
            daemon.wait(timeout=15)
        subprocess.run(["ip", "netns", "del", namespace])


if __name__ == "__main__":
    main()
