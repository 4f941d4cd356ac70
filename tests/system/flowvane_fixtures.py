"""Running flowvane in a network namespace of its own, with a configuration folder of
the test's (the bundled software configuration by default) and the project's stand-in
for the series tool."""

import os
import shutil

import pytest

from conftest import REPO, find_binary
from netns import NetNamespace

RPC_PORT = 9002
BUNDLED_CONFIG = os.path.join(REPO, "config", "virtual")
SERIES_TOOL = os.path.join(REPO, "tests", "tools", "flowvane-get-series")


@pytest.fixture
def netns():
    namespace = NetNamespace("fvs")
    try:
        yield namespace
    finally:
        namespace.close()


@pytest.fixture
def config_dir(tmp_path):
    """A copy of the bundled configuration that a test may edit before starting."""
    path = tmp_path / "config"
    shutil.copytree(BUNDLED_CONFIG, path)
    return path


@pytest.fixture
def run_flowvane(netns, config_dir, start_program, tmp_path):
    """run_flowvane(*options, env=None, wait=True) -> Program, started in the test's
    namespace with KQCONFPATH set to config_dir (env may remove it with None)."""

    def run(*options, env=None, wait=True):
        full_env = {
            "KQCONFPATH": str(config_dir),
            "KQDATACAPTUREPATH": str(tmp_path),
            "KQSTATSPATH": str(tmp_path),
            "FLOWVANE_SERIES_TOOL": SERIES_TOOL,
        }
        full_env.update(env or {})
        unset = [k for k, v in full_env.items() if v is None]
        program = start_program(netns.exec_prefix() + [find_binary("flowvane")] + list(options),
                                env={k: v for k, v in full_env.items() if v is not None}, name="flowvane",
                                unset=unset)
        if wait:
            try:
                # Generous: a sanitizer build starts slowly on a loaded machine.
                netns.wait_for_port(RPC_PORT, program.process, timeout=60.0)
            except (TimeoutError, RuntimeError) as error:
                raise type(error)("%s; flowvane wrote:\n%s" % (error, program.output()[-3000:])) from None
        return program

    return run


@pytest.fixture
def flowvane(run_flowvane, netns):
    """A running flowvane (--stdout) on the bundled configuration, with a client."""
    program = run_flowvane("--stdout")
    client = netns.client(RPC_PORT)
    program.client = client
    try:
        yield program
    finally:
        client.close()
