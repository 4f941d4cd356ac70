#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time over its corpus under tests/fuzz/corpus/ (new finds are kept
# in build/fuzz/corpus, the checked-in corpus stays as it is).
#   FV_FUZZ_SECONDS (default 20) bounds each run; FV_FUZZ_JOBS (default: the cores) targets
#   run side by side, each fuzzer being one single-threaded process.
#   "scripts/fuzz.sh build" only builds the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FV_FUZZ_SECONDS:-20}
dir=${FV_FUZZ_BUILD_DIR:-build/fuzz}
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/flowvane-ccache}
mkdir -p "$CCACHE_DIR"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFV_SANITIZE=OFF \
  -DFV_BUILD_TESTS=ON -DFV_BUILD_BENCH=OFF -DFV_BUILD_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
  "-DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" >/dev/null
declare -A corpus=([fuzz_deserialize]=deserialize [fuzz_frames]=frames [fuzz_ipv6_receive]=ipv6
                  [fuzz_dhcp_messages]=dhcp [fuzz_tcp_receive]=tcp [fuzz_igmp_receive]=igmp
                  [fuzz_telnet_receive]=telnet [fuzz_http_server]=http [fuzz_dhcpv6_messages]=dhcpv6 [fuzz_ppp_receive]=ppp
                  [fuzz_http_multi_server]=httpmulti)
cmake --build "$dir" -j "${FV_JOBS:-$(nproc)}" --target "${!corpus[@]}"
if [ "${1:-}" = build ]; then exit 0; fi
parallel=${FV_FUZZ_JOBS:-$(nproc)}
for target in "${!corpus[@]}"; do
  work="$dir/corpus/${corpus[$target]}"
  mkdir -p "$work"
  rm -f "$dir/$target.status"
  echo "fuzzing $target for $seconds s"
  # rss_limit bounds memory per input: a body may announce up to 100 MB.
  ( set +e
    ASAN_OPTIONS=detect_leaks=1 "$dir/tests/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/$target-" "$work" "tests/fuzz/corpus/${corpus[$target]}" \
      >"$dir/$target.log" 2>&1
    echo $? >"$dir/$target.status" ) &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
done
wait
status=0
for target in "${!corpus[@]}"; do
  if [ "$(cat "$dir/$target.status" 2>/dev/null)" != 0 ]; then
    echo "$target failed; see $dir/$target.log" >&2
    tail -40 "$dir/$target.log" >&2
    status=1
  fi
done
exit $status
