#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh test     -> build/test     (sanitizers, line tables only, unit tests, test tools; benchmarks
#                                              are compiled so they keep building, never run)
#   scripts/build.sh release  -> build/release  (optimised programs)
# FV_BUILD_DIR overrides the folder, FV_TARGETS builds only the named targets.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-test}
jobs=${FV_JOBS:-$(nproc)}
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/flowvane-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
# Relative paths in the cache keys, so that another clone of the tree (CI's) hits the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
mkdir -p "$CCACHE_DIR"
case "$flavour" in
  test)
    # -Og: under the sanitizers GCC generates code at -Og in two thirds of the CPU time of -O1,
    # and the instrumented code runs about as fast (the unit tests take as long).
    args=(-DCMAKE_BUILD_TYPE=Debug -DFV_SANITIZE=ON -DFV_BUILD_TESTS=ON -DFV_BUILD_BENCH=ON
          "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" "-DCMAKE_C_FLAGS_DEBUG=-Og -g1") ;;
  release)
    args=(-DCMAKE_BUILD_TYPE=Release -DFV_SANITIZE=OFF -DFV_BUILD_TESTS=OFF -DFV_BUILD_BENCH=ON) ;;
  *) echo "unknown flavour: $flavour (test or release)" >&2; exit 2 ;;
esac
dir=${FV_BUILD_DIR:-build/$flavour}
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" ${FV_TARGETS:+--target $FV_TARGETS}
