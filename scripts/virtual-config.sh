#!/usr/bin/env bash
# Writes the configuration of the two software interfaces (config/virtual) into a folder,
# with the CPU plan the machine allows: when it has the cores, every packet thread gets one
# of its own (beside the main thread's and a stack worker's; core 0 stays the system's), and
# the threads poll; otherwise the bundled plan puts every thread on core 0, where idle threads
# back off. Prints which plan it chose.
#   scripts/virtual-config.sh <folder> [<cpu list, e.g. 0-7 or 0,2-5; the cores this shell may use>]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$1
list=${2:-$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)}

cores=()
IFS=, read -ra ranges <<< "$list"
for range in "${ranges[@]}"; do
  first=${range%-*}
  last=${range#*-}
  for ((core = first; core <= last; core++)); do
    [ "$core" -ne 0 ] && cores+=("$core")
  done
done

mkdir -p "$folder"
cp config/virtual/port_cfg.xml config/virtual/preferences.xml "$folder"/
# master, one stack worker, and a receive and a transmit thread for each interface
needed=6
if [ "${#cores[@]}" -lt "$needed" ]; then
  cp config/virtual/flowvane_cfg.xml "$folder"/
  echo "CPU plan: the bundled one, every thread on core 0 (a core for each thread takes" \
       "$((needed + 1)) cores with core 0, this shell may use $((${#cores[@]} + 1)))"
  exit 0
fi

master=${cores[0]}
rx0=${cores[1]} tx0=${cores[2]} rx1=${cores[3]} tx1=${cores[4]}
stack=$(IFS=,; echo "${cores[*]:5}")
plan="  <cpuconfiguration mastercore=\"$master\">
    <node id=\"0\" stackcores=\"$stack\">
      <port name=\"virtual0\" rxcores=\"$rx0\" txcores=\"$tx0\"/>
      <port name=\"virtual1\" rxcores=\"$rx1\" txcores=\"$tx1\"/>
    </node>
  </cpuconfiguration>"
awk -v plan="$plan" '/<cpuconfiguration/ {print plan; skip = 1} !skip {print} /<\/cpuconfiguration>/ {skip = 0}' \
  config/virtual/flowvane_cfg.xml > "$folder"/flowvane_cfg.xml
echo "CPU plan: a core for each thread: master $master, stack $stack, virtual0 receive $rx0" \
     "transmit $tx0, virtual1 receive $rx1 transmit $tx1"
