#!/usr/bin/python3
"""Transmit frames per second of the DPDK engine beside DPDK's own dpdk-testpmd.

On one net_null device (no wire: what is sent is taken at once), in one run, for frames
of 64, 512 and 1518 bytes:
  - tests/tools/stream_sender: one stream as fast as the engine goes (frame interval
    1 ns), its transmit thread pinned to the forwarding core, either plain (up to 512 bytes
    the engine sends each frame eight times from one buffer, larger ones in runs of up to 32
    from buffers that hold the frame already) or with time and sequence tags, a field
    modifier and checksums (runs of up to 32 frames, each built in place in a buffer of the
    queue's frame ring, which holds the frame already: only its field, tags and checksums
    are written);
  - dpdk-testpmd --forward-mode=txonly with the same frame size, forwarding on that core;
and prints frames per second and the ratio to testpmd. The engine paces streams to the
device's link speed (net_null reports 10 Gbit/s), which testpmd ignores: the engine runs
with FLOWVANE_LINK_SPEED_MBPS far above what a core can send, so neither is paced. Use a
release build of the tool, for example:
    cmake -S . -B build/release-tools -G Ninja -DCMAKE_BUILD_TYPE=Release \\
          -DFV_BUILD_TESTS=ON -DFV_SANITIZE=OFF && cmake --build build/release-tools --target stream_sender
Needs root (DPDK). Not run by CI.

    bench/dpdk_tx.py [--build build/release-tools] [--seconds 3] [--core 3] [--main-core 2]
                     [--baseline path/to/another/stream_sender]

--baseline measures another build of stream_sender (an earlier commit's, say) in the same run,
against the same testpmd figure, so that a change is judged side by side.
"""

import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SIZES = (64, 512, 1518)
EAL = "--no-huge -m 1024 --no-pci --no-shconf --vdev=net_null0"
UNPACED_LINK_MBPS = "100000000"  # 100 Tbit/s: above anything one transmit core sends


def write_config(folder):
    with open(os.path.join(folder, "flowvane_cfg.xml"), "w") as f:
        f.write("<globalconfig><dpdkconfiguration><ealargs>%s</ealargs><stackpoolsize>2048</stackpoolsize>"
                "</dpdkconfiguration></globalconfig>\n" % EAL)
    with open(os.path.join(folder, "port_cfg.xml"), "w") as f:
        f.write("<portconfig><interface><name>net_null0</name><type>non-trunk</type></interface></portconfig>\n")


def engine_rate(binary, config, size, tagged, seconds, core, main_core):
    args = [binary, "--interface=net_null0", "--frames=%d" % int(40e6 * seconds), "--size=%d" % size,
            "--interval-ns=1", "--timeout-ms=%d" % int(seconds * 1000), "--tx-core=%d" % core,
            "--rx-core=%d" % main_core, "--stats-ms=0", "--settle-ms=0"]
    if tagged:
        args += ["--tags", "--checksums", "--modifier=18:2:0:65535:1"]
    env = dict(os.environ, KQCONFPATH=config, KQDATACAPTUREPATH=config, FLOWVANE_LINK_SPEED_MBPS=UNPACED_LINK_MBPS)
    out = subprocess.run(args, env=env, capture_output=True, timeout=seconds + 60)
    if out.returncode != 0:
        sys.exit("stream_sender failed: %s" % out.stderr.decode(errors="replace"))
    return json.loads(out.stdout.decode().strip().splitlines()[-1])["frames_per_second"]


def testpmd_rate(size, seconds, core, main_core):
    """Median of testpmd's per-period Tx-pps, the first two periods (start-up) left out."""
    periods = int(seconds) + 3
    command = ["dpdk-testpmd", "-l", "%d,%d" % (main_core, core)] + EAL.split() + [
        "--file-prefix=fvbench%d" % os.getpid(), "--", "--forward-mode=txonly", "--txpkts=%d" % size,
        "--stats-period=1", "--nb-cores=1"]
    # testpmd ends when its standard input closes; the sleep keeps it open, SIGINT stops it.
    # Its start-up takes seconds on a loaded machine: count its periods, not the clock.
    sleeper = subprocess.Popen(["sleep", str(periods + 90)], stdout=subprocess.PIPE)
    process = subprocess.Popen(command, stdin=sleeper.stdout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    sleeper.stdout.close()
    timer = threading.Timer(periods + 60, process.send_signal, (signal.SIGINT,))
    timer.start()
    lines = []
    try:
        for line in process.stdout:
            lines.append(line)
            if b"Tx-pps:" in line and sum(b"Tx-pps:" in l for l in lines) >= periods:
                process.send_signal(signal.SIGINT)
                break
        lines += process.stdout.readlines()
        process.wait(timeout=30)
    finally:
        timer.cancel()
        sleeper.kill()
        sleeper.wait()
    out = b"".join(lines)
    rates = [int(v) for v in re.findall(rb"Tx-pps:\s+(\d+)", out)]
    rates = [r for r in rates[2:] if r > 0]
    if not rates:
        sys.exit("dpdk-testpmd reported no transmit rate:\n" + out.decode(errors="replace")[-2000:])
    return statistics.median(rates)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release-tools"))
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--core", type=int, default=3, help="the transmitting core of both")
    parser.add_argument("--main-core", type=int, default=2)
    parser.add_argument("--baseline", help="another stream_sender binary, measured in the same run")
    args = parser.parse_args()
    binary = os.path.join(args.build, "tests", "tools", "stream_sender", "stream_sender")
    if not os.path.exists(binary):
        sys.exit("no stream_sender in %s (see the build line at the top of this script)" % args.build)
    engines = [("", binary)]
    if args.baseline:
        if not os.path.exists(args.baseline):
            sys.exit("no stream_sender at %s" % args.baseline)
        engines.append((" (baseline)", os.path.abspath(args.baseline)))
    config = tempfile.mkdtemp(prefix="fv-dpdk-tx-")
    try:
        write_config(config)
        measure(args, engines, config)
    finally:
        shutil.rmtree(config, ignore_errors=True)


def measure(args, engines, config):
    print("%-6s %-38s %14s %14s %8s" % ("bytes", "stream", "engine fps", "testpmd fps", "ratio"))
    for size in SIZES:
        reference = testpmd_rate(size, args.seconds, args.core, args.main_core)
        for tagged, label in ((False, "plain"), (True, "tags+modifier+checksums")):
            for suffix, engine in engines:
                rate = engine_rate(engine, config, size, tagged, args.seconds, args.core, args.main_core)
                print("%-6d %-38s %14.0f %14.0f %8.3f" % (size, label + suffix, rate, reference, rate / reference))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
