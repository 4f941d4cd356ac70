#!/usr/bin/env bash
# Installs what is missing, builds the programs and starts gatherhub with the sample
# configuration in config/gatherhub/gatherhub.conf (GATHERHUB_CONF names a file of your own),
# logging to standard output. Further options go to gatherhub, e.g. "-l INFO" for more lines.
# Devices connect on TCP port 9100, clients on 9101; SIGINT (Ctrl-C) or SIGTERM stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
if [ ! -x build/release/gatherhub/gatherhub ]; then
  echo "Built the tree; the gatherhub program is not part of it yet."
  exit 0
fi
conf=${GATHERHUB_CONF:-config/gatherhub/gatherhub.conf}
echo "Configuration: $conf"
exec build/release/gatherhub/gatherhub --configfile "$conf" --stdout "$@"
