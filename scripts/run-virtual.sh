#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts flowvane on its two
# software ("virtual") interfaces with the bundled configuration in config/virtual.
# On a machine with the cores for it every packet thread gets a core of its own
# (scripts/virtual-config.sh chooses and says which plan); KQCONFPATH names a
# configuration of your own instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# build.sh puts the release build in FV_BUILD_DIR when that is set: the program run is the one
# of the folder just built.
build_dir=${FV_BUILD_DIR:-build/release}
if ! bash scripts/build.sh release; then
  echo "run-virtual.sh: building the tree in $build_dir failed" >&2
  exit 1
fi
program=$build_dir/flowvane/flowvane
if [ ! -x "$program" ]; then
  echo "run-virtual.sh: the build left no program $program" >&2
  exit 1
fi
if [ -z "${KQCONFPATH:-}" ]; then
  KQCONFPATH=$(mktemp -d "${TMPDIR:-/tmp}/flowvane-virtual.XXXXXX")
  bash scripts/virtual-config.sh "$KQCONFPATH"
else
  echo "CPU plan: the one in $KQCONFPATH/flowvane_cfg.xml"
fi
export KQCONFPATH
export KQDATACAPTUREPATH=${KQDATACAPTUREPATH:-/tmp/flowvane-captures}
export KQSTATSPATH=${KQSTATSPATH:-/tmp/flowvane-stats}
mkdir -p "$KQDATACAPTUREPATH" "$KQSTATSPATH"
exec "$program" --stdout "$@"
