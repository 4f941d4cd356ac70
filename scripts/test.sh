#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the system tests.
set -uo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/install-deps.sh || exit 1
bash scripts/build.sh test || exit 1
echo "build finished after $(( $(date +%s) - start )) s"

status=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The unit tests spend much of their time waiting on the stack thread, timers and sockets: the
# fuzz targets build meanwhile at the lowest priority, so they take only the cores left idle.
fuzz_build=
if [ -f scripts/fuzz.sh ]; then
  mkdir -p build
  nice -n 19 bash scripts/fuzz.sh build >build/fuzz-build.log 2>&1 &
  fuzz_build=$!
fi
# A test that fails is run once more (FV_TEST_RETRIES=0: never), so that a rare stall of a
# loaded machine does not fail the run; every retry stays in the log ("Test Failed" above a
# pass), and a fault that fails twice still fails it.
retries=${FV_TEST_RETRIES:-1}
( cd build/test && ctest --output-on-failure -j "$(nproc)" --timeout 600 --repeat "until-pass:$(( retries + 1 ))" ) || status=1

# A short, bounded fuzzing run of the RPC decoder, the frame reader and the IPv6 receive path over their corpus.
if [ -n "$fuzz_build" ]; then
  if wait "$fuzz_build"; then
    cat build/fuzz-build.log
    FV_FUZZ_SECONDS=${FV_FUZZ_SECONDS:-20} bash scripts/fuzz.sh || status=1
  else
    cat build/fuzz-build.log
    echo "building the fuzz targets failed" >&2
    status=1
  fi
fi

if [ -d tests/system ] && ls tests/system/test_*.py >/dev/null 2>&1; then
  # The system tests mostly wait on protocol timers of kernel peers and daemons, so they run in
  # parallel workers (each test keeps to namespaces, links and folders of its own, and every
  # fixture is a test's own, so tests are dealt out one by one). FV_TEST_WORKERS=1 runs them
  # one after another.
  workers=${FV_TEST_WORKERS:-$(( $(nproc) < 2 ? 2 : ($(nproc) > 4 ? 4 : $(nproc)) ))}
  parallel=()
  if [ "$workers" -gt 1 ]; then parallel=(-n "$workers"); fi
  FV_BUILD_DIR="$PWD/build/test" /usr/bin/python3 -m pytest -q -p no:cacheprovider --durations=30 \
    -rR --reruns "$retries" "${parallel[@]}" tests/system
  rc=$?
  # 5: no test collected, which is not a failure of the tree.
  if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then status=1; fi
fi
echo "tests finished after $(( $(date +%s) - start )) s"
exit $status
