"""What the benchmarks that run flowvane against kernel-side daemons share.

flowvane runs in a namespace of its own on a DPDK net_af_packet port at one end of a veth
pair; the daemons it talks to run in the kernel peer's namespace at the other end. A VethBed
holds both namespaces, the configuration folder and every process started in them, and takes
them all down again, the last started first, however the benchmark ends.
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "system"))

from kernel_peer import RPC_PORT, KernelPeer, write_config  # noqa: E402
from netns import NetNamespace  # noqa: E402
from icmp_echo_flood import launch_flowvane, place_threads  # noqa: E402


class VethBed(contextlib.ExitStack):
    """`with VethBed("fvbh") as bed:` the namespaces (bed.host, bed.peer with its bed.link)
    and the folder (bed.folder)."""

    def __init__(self, name):
        super().__init__()
        self.name = name

    def __enter__(self):
        super().__enter__()
        try:
            self.folder = tempfile.mkdtemp()
            self.callback(shutil.rmtree, self.folder, ignore_errors=True)
            self.host = NetNamespace(self.name)
            self.callback(self.host.close)
            self.peer = KernelPeer(self.host)
            self.callback(self.peer.close)
            self.link = self.peer.links[0]
        except BaseException:
            self.close()
            raise
        return self

    def stopped(self, process):
        """Terminates the process (and waits for it) when the bed goes -> the process."""
        def stop():
            process.terminate()
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:  # a loaded machine: the figures are taken already
                process.kill()
                process.wait()
        self.callback(stop)
        return process

    def start(self, command):
        """A daemon in the peer's namespace, its output discarded, stopped with the bed."""
        return self.stopped(subprocess.Popen(self.peer.netns.exec_prefix() + command, stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))

    def launch(self, binary, cores, options=(), loglevel="INFO", mastercore=None):
        """flowvane (with the command-line `options`, logging from `loglevel` on) on the port, its
        stack, receive and transmit threads on `cores`, its main thread (which serves the RPC
        clients) on `mastercore` when given -> a client; bed.server is its process."""
        write_config(self.folder, self.peer, loglevel=loglevel)
        place_threads(self.folder, cores)
        if mastercore is not None:
            path = os.path.join(self.folder, "flowvane_cfg.xml")
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace('mastercore="0"', 'mastercore="%d"' % mastercore))
        self.server = self.stopped(launch_flowvane(binary, self.host, self.folder, options))
        return self.host.client(RPC_PORT, timeout=300)


def arguments(ports, more=None):
    """--build, --ports (by default `ports`), --cores and what `more(parser)` adds
    -> (parser, arguments, cores)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    parser.add_argument("--ports", type=int, default=ports)
    parser.add_argument("--cores", default="1,2,3", help="stack, receive and transmit cores")
    if more:
        more(parser)
    args = parser.parse_args()
    cores = [int(c) for c in args.cores.split(",")]
    if len(cores) != 3:
        parser.error("--cores takes three core numbers")
    return parser, args, cores


def require(*tools):
    """Ends the benchmark unless every tool is installed."""
    for tool in tools:
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)


def flowvane_binary(args):
    return os.path.join(args.build, "flowvane", "flowvane")
