#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts flowvane on its two
# software ("virtual") interfaces with the bundled configuration in config/virtual.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
if [ ! -x build/release/flowvane/flowvane ]; then
  echo "Built the tree; the flowvane program is not part of it yet."
  exit 0
fi
export KQCONFPATH=${KQCONFPATH:-$PWD/config/virtual}
export KQDATACAPTUREPATH=${KQDATACAPTUREPATH:-/tmp/flowvane-captures}
export KQSTATSPATH=${KQSTATSPATH:-/tmp/flowvane-stats}
mkdir -p "$KQDATACAPTUREPATH" "$KQSTATSPATH"
exec build/release/flowvane/flowvane --stdout "$@"
