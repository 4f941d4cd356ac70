#!/usr/bin/python3
"""Goodput of one HTTP GET of --mib MiB, as a ratio to curl fetching as much from nginx between
two kernels of the same run.

- kernel: nginx in one namespace serves a sparse file of --mib MiB (its own configuration,
  keepalive_timeout 0) and curl in another fetches it over a veth pair of the kind the port uses
  (offloads off on both ends, as kernel_peer.KernelPeer makes it);
- two ports: bench_http_two_ports, the HTTP test client of one emulated host fetching from the
  HTTP test server of another on the software interface pair (its counter goodput_bytes_per_s).

Needs root (ip netns), nginx and curl (scripts/install-deps.sh). Not run by CI.

    bench/http_goodput.py [--two-ports build/release/bench/bench_http_two_ports] [--mib 1024]
"""

import argparse
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The ICMP benchmark puts the tests' Python modules on the path.
from icmp_echo_flood import REPO  # noqa: F401
from kernel_peer import KernelPeer  # noqa: E402
from netns import NetNamespace  # noqa: E402

SERVER_IP = "198.18.0.2"

NGINX_CONF = """daemon off;
user root;
worker_processes %(workers)d;
pid %(d)s/nginx%(tag)s.pid;
error_log %(d)s/error%(tag)s.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path %(d)s/body;
  proxy_temp_path %(d)s/proxy;
  fastcgi_temp_path %(d)s/fastcgi;
  uwsgi_temp_path %(d)s/uwsgi;
  scgi_temp_path %(d)s/scgi;
  server { listen %(ip)s:8080; root %(d)s/www; }
}
"""


def nginx_conf(folder, address, workers=1, tag=""):
    """nginx's configuration serving folder/www at address:8080, each connection closed after
    its answer; `tag` names its pid and error log apart from another nginx in the folder."""
    return NGINX_CONF % {"d": folder, "ip": address, "workers": workers, "tag": tag}


@contextlib.contextmanager
def nginx_in_namespace(file_bytes, cores=None):
    """nginx serving /file of file_bytes bytes at SERVER_IP:8080 in a namespace of its own, on
    `cores` (taskset's list) if given; yields the KernelPeer whose other namespace reaches it
    over a veth pair."""
    serving = NetNamespace("fvhb")
    peer = nginx = None
    folder = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(folder, "www"))
        with open(os.path.join(folder, "www", "file"), "wb") as f:
            f.truncate(file_bytes)
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as f:
            f.write(nginx_conf(folder, SERVER_IP))
        peer = KernelPeer(serving)
        peer.host_run(["ip", "addr", "add", "%s/24" % SERVER_IP, "dev", peer.links[0].host])
        pin = ["taskset", "-c", cores] if cores else []
        nginx = subprocess.Popen(serving.exec_prefix() + pin + ["nginx", "-c", conf, "-p", folder],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if b":8080" in peer.host_run(["ss", "-ltnH"]).stdout:
                break
            time.sleep(0.05)
        yield peer
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        if peer:
            peer.close()
        serving.close()
        shutil.rmtree(folder, ignore_errors=True)


def kernel_goodput(mib):
    """Bytes per second of curl fetching mib MiB from nginx in another namespace."""
    with nginx_in_namespace(mib << 20) as peer:
        out = peer.run(["curl", "--http1.1", "-s", "-o", "/dev/null", "-w", "%{size_download} %{time_total}",
                        "http://%s:8080/file" % SERVER_IP], timeout=600).stdout.decode().split()
        return float(out[0]) / float(out[1])


def two_ports_goodput(binary, mib):
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=BM_HTTPGetGoodput/%d" % mib],
                         capture_output=True, check=True, timeout=1200).stdout
    return json.loads(out)["benchmarks"][0]["goodput_bytes_per_s"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--two-ports",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "release",
                                             "bench", "bench_http_two_ports"))
    parser.add_argument("--mib", type=int, default=1024, help="MiB of the GET (the two-ports bench runs 1024)")
    args = parser.parse_args()
    for tool in ("nginx", "curl"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (scripts/install-deps.sh installs it)" % tool)
    kernel = kernel_goodput(args.mib)
    print("kernel -> kernel (curl from nginx over veth): %8.1f MB/s" % (kernel / 1e6))
    if os.path.exists(args.two_ports):
        ports = two_ports_goodput(args.two_ports, args.mib)
        print("port -> port (HTTP test GET, software pair): %8.1f MB/s  ratio to curl %.3f" % (ports / 1e6, ports / kernel))
    else:
        print("port -> port: no benchmark at %s (name it with --two-ports)" % args.two_ports)


if __name__ == "__main__":
    main()
