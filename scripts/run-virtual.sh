#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts flowvane on its two
# software ("virtual") interfaces with the bundled configuration in config/virtual.
# On a machine with the cores for it every packet thread gets a core of its own
# (scripts/virtual-config.sh chooses and says which plan); KQCONFPATH names a
# configuration of your own instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
if [ ! -x build/release/flowvane/flowvane ]; then
  echo "Built the tree; the flowvane program is not part of it yet."
  exit 0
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
exec build/release/flowvane/flowvane --stdout "$@"
