"""scripts/run-virtual.sh runs the flowvane program of the folder it built (FV_BUILD_DIR or
build/release), and a failed build or a build without the program is an error.

The script runs in a copy of the tree's scripts and bundled configuration whose install and
build steps are stand-ins: the build stand-in records what it was asked and leaves a fake
flowvane, which prints how it was started, where the test says."""

import os
import shutil
import stat
import subprocess

import pytest

from conftest import REPO

FAKE_BUILD = """#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${FV_BUILD_DIR:-build/$1}
echo "build $1 into $dir"
[ -n "${FAKE_BUILD_FAILS:-}" ] && { echo "ninja: build stopped: subcommand failed." >&2; exit 1; }
if [ -z "${FAKE_BUILD_LEAVES_NO_PROGRAM:-}" ]; then
  mkdir -p "$dir/flowvane"
  printf '#!/bin/sh\\necho "ran $0 $* with KQCONFPATH set: ${KQCONFPATH:+yes}"\\n' > "$dir/flowvane/flowvane"
  chmod +x "$dir/flowvane/flowvane"
fi
"""


def make_executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "tree"
    (root / "scripts").mkdir(parents=True)
    for name in ("run-virtual.sh", "virtual-config.sh"):
        shutil.copy(os.path.join(REPO, "scripts", name), root / "scripts" / name)
    shutil.copytree(os.path.join(REPO, "config", "virtual"), root / "config" / "virtual")
    make_executable(root / "scripts" / "install-deps.sh", "#!/usr/bin/env bash\nexit 0\n")
    make_executable(root / "scripts" / "build.sh", FAKE_BUILD)
    # A program left over from an earlier build in the default folder.
    stale = root / "build" / "release" / "flowvane"
    stale.mkdir(parents=True)
    make_executable(stale / "flowvane", '#!/bin/sh\necho "ran the stale program"\n')
    return root


def run_script(tree, tmp_path, **env):
    full_env = {k: v for k, v in os.environ.items() if k not in ("FV_BUILD_DIR", "KQCONFPATH")}
    full_env.update(env, TMPDIR=str(tmp_path), KQDATACAPTUREPATH=str(tmp_path / "captures"),
                    KQSTATSPATH=str(tmp_path / "stats"))
    return subprocess.run(["bash", str(tree / "scripts" / "run-virtual.sh"), "-x"], capture_output=True,
                          text=True, timeout=60, env=full_env, cwd=str(tmp_path))


@pytest.mark.parametrize("build_dir, ran", [
    (None, "build/release/flowvane/flowvane"),
    ("build/mine", "build/mine/flowvane/flowvane"),
    ("ABSOLUTE", "ABSOLUTE/flowvane/flowvane"),
])
def test_runs_the_program_of_the_folder_it_built(tree, tmp_path, build_dir, ran):
    env = {}
    if build_dir == "ABSOLUTE":
        build_dir = str(tmp_path / "elsewhere")
        ran = ran.replace("ABSOLUTE", build_dir)
    if build_dir:
        env["FV_BUILD_DIR"] = build_dir
    result = run_script(tree, tmp_path, **env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "build release into %s" % (build_dir or "build/release") in result.stdout
    # A relative folder is the tree's, wherever the script is started from.
    assert "ran %s --stdout -x with KQCONFPATH set: yes" % (tree / ran) in result.stdout
    assert "CPU plan: " in result.stdout
    assert "ran the stale program" not in result.stdout
    assert "not part of it yet" not in result.stdout


@pytest.mark.parametrize("env, error", [
    ({"FAKE_BUILD_FAILS": "1"}, "run-virtual.sh: building the tree in build/mine failed"),
    ({"FAKE_BUILD_LEAVES_NO_PROGRAM": "1"}, "run-virtual.sh: the build left no program build/mine/flowvane/flowvane"),
])
def test_a_failed_build_or_a_missing_program_is_an_error(tree, tmp_path, env, error):
    result = run_script(tree, tmp_path, FV_BUILD_DIR="build/mine", **env)
    assert result.returncode != 0
    assert error in result.stderr
    assert "ran " not in result.stdout
