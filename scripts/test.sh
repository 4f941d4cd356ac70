#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the bounded fuzzing run, then the system tests.
# Each phase ends with a line "phase <name>: <seconds> s" and the run with a summary of them all,
# so that a CI log shows where the time went.
set -uo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
summary=()
# phase NAME SINCE: the seconds from SINCE (date +%s) to now, printed and kept for the summary.
phase() {
  local line
  line="phase $1: $(( $(date +%s) - $2 )) s"
  echo "$line"
  summary+=("$line")
}

since=$(date +%s)
bash scripts/install-deps.sh || exit 1
phase install "$since"
since=$(date +%s)
bash scripts/build.sh test || exit 1
phase build "$since"
echo "build finished after $(( $(date +%s) - start )) s"

status=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The unit tests and the system tests spend much of their time waiting on the stack thread,
# timers, sockets and daemons: the fuzz targets build meanwhile at the lowest priority, so they
# take only the cores left idle. On few cores the build outlasts the unit tests; the system
# tests start regardless and the fuzzing runs after them, on a quiet machine (each fuzzer runs
# for a fixed wall time, so it must not share its cores).
fuzz_build=
if [ -f scripts/fuzz.sh ]; then
  mkdir -p build
  ( began=$(date +%s)
    nice -n 19 bash scripts/fuzz.sh build >build/fuzz-build.log 2>&1
    rc=$?
    echo "fuzz targets built in $(( $(date +%s) - began )) s (in the background)" >>build/fuzz-build.log
    exit $rc ) &
  fuzz_build=$!
fi
# A test that fails is run once more (FV_TEST_RETRIES=0: never), so that a rare stall of a
# loaded machine does not fail the run; every retry stays in the log ("Test Failed" above a
# pass), and a fault that fails twice still fails it.
retries=${FV_TEST_RETRIES:-1}
since=$(date +%s)
( cd build/test && ctest --output-on-failure -j "$(nproc)" --timeout 600 --repeat "until-pass:$(( retries + 1 ))" ) || status=1
phase unit "$since"

if [ -d tests/system ] && ls tests/system/test_*.py >/dev/null 2>&1; then
  # The system tests mostly wait on protocol timers of kernel peers and daemons, so they run in
  # parallel workers (each test keeps to namespaces, links and folders of its own, and every
  # fixture is a test's own, so tests are dealt out one by one). Four workers keep even two
  # cores busy while most tests wait; more would only crowd core 0, which every server of the
  # bundled plans shares. FV_TEST_WORKERS=1 runs them one after another.
  workers=${FV_TEST_WORKERS:-4}
  parallel=()
  if [ "$workers" -gt 1 ]; then parallel=(-n "$workers"); fi
  since=$(date +%s)
  FV_BUILD_DIR="$PWD/build/test" /usr/bin/python3 -m pytest -q -p no:cacheprovider --durations=30 \
    -rR --reruns "$retries" "${parallel[@]}" tests/system
  rc=$?
  # 5: no test collected, which is not a failure of the tree.
  if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then status=1; fi
  phase system "$since"
fi

# A short, bounded fuzzing run of the RPC decoder, the frame reader, the receive paths and the
# servers over their corpus.
if [ -n "$fuzz_build" ]; then
  since=$(date +%s)
  wait "$fuzz_build"
  rc=$?
  cat build/fuzz-build.log
  phase fuzz-build-wait "$since"
  if [ $rc -eq 0 ]; then
    since=$(date +%s)
    FV_FUZZ_SECONDS=${FV_FUZZ_SECONDS:-20} bash scripts/fuzz.sh || status=1
    phase fuzz "$since"
  else
    echo "building the fuzz targets failed" >&2
    status=1
  fi
fi

phase total "$start"
echo "time by phase:"
printf '  %s\n' "${summary[@]}"
echo "tests finished after $(( $(date +%s) - start )) s"
exit $status
