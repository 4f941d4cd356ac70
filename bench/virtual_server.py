"""A flowvane program on the software interfaces, in a network namespace of its own, with a
configuration folder that the caller fills: for the benches that compare builds on them."""

import contextlib
import os
import shutil
import subprocess
import tempfile

from netns import NetNamespace

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PORT = 9002
SERIES_TOOL = os.path.join(REPO, "tests", "tools", "flowvane-get-series")


@contextlib.contextmanager
def virtual_server(binary, prefix, write_config):
    """Yields (server process, client) once `binary` serves clients; `write_config(folder)`
    fills its configuration folder first. Everything goes again afterwards."""
    namespace = NetNamespace(prefix)
    folder = tempfile.mkdtemp()
    server = None
    try:
        write_config(folder)
        env = dict(os.environ, KQCONFPATH=folder, KQDATACAPTUREPATH=folder, KQSTATSPATH=folder,
                   FLOWVANE_SERIES_TOOL=SERIES_TOOL)
        with open(os.path.join(folder, "flowvane.log"), "w") as log:
            server = subprocess.Popen(namespace.exec_prefix() + [binary], stdout=log, stderr=subprocess.STDOUT,
                                      env=env)
        namespace.wait_for_port(PORT, server, timeout=60)
        client = namespace.client(PORT, timeout=60)
        try:
            yield server, client
        finally:
            client.close()
    finally:
        if server:
            server.terminate()
            server.wait(timeout=30)
        namespace.close()
        shutil.rmtree(folder, ignore_errors=True)
