#!/bin/sh
# Installs the build needs, then builds and runs every test twice: in a normal
# optimised build and in an ASan+UBSan build; then the server, client and
# protocol tests under ThreadSanitizer, and each fuzz target for a short while.
# Exits non-zero on any failure.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ "$(id -u)" = 0 ] && [ "${QDLQL_SKIP_DEPS:-0}" != 1 ]; then
  sh scripts/install-deps.sh
fi
jobs=$(nproc 2>/dev/null || echo 4)
export CCACHE_DIR="${CCACHE_DIR:-$top/.ccache}"
for kind in release asan; do
  dir="build/$kind"
  case $kind in
    release) flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo" ;;
    asan) flags="-DCMAKE_BUILD_TYPE=Debug -DQDLQL_SANITIZE=ON -DQDLQL_BUILD_BENCH=OFF" ;;
  esac
  cmake -S . -B "$dir" -G Ninja $flags >/dev/null
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
done

# A ThreadSanitizer build (clang) of the server, client and protocol tests.
CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQDLQL_TSAN=ON -DQDLQL_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target qdlql_server_tests qdlql_client_tests qdlql_protocol_tests
for t in server client protocol; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build/tsan/tests/qdlql_${t}_tests" --gtest_brief=1
done

# Each libFuzzer target (clang) for a short while, from the seed corpus kept in
# fuzz/corpus/<name> (copied: the run adds its finds to the copy only).
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQDLQL_BUILD_FUZZ=ON -DQDLQL_BUILD_TESTS=OFF -DQDLQL_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
fuzz_seconds="${QDLQL_FUZZ_SECONDS:-20}"
rm -rf build/fuzz/corpus build/fuzz/logs
mkdir -p build/fuzz/corpus build/fuzz/logs
pids=""
for bin in build/fuzz/fuzz/qdlql_*_fuzz; do
  name=$(basename "$bin" | sed 's/^qdlql_//; s/_fuzz$//')
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$name" ]; then cp fuzz/corpus/"$name"/* "$corpus"/; fi
  ( cd build/fuzz/logs && ASAN_OPTIONS=detect_leaks=1 "$top/$bin" -max_total_time="$fuzz_seconds" \
      -rss_limit_mb=4096 "$top/$corpus" >"$name.log" 2>&1 ) &
  pids="$pids $!"
done
failed=0
for pid in $pids; do wait "$pid" || failed=1; done
if [ "$failed" != 0 ]; then
  tail -n 40 build/fuzz/logs/*.log
  echo "a fuzz target failed"
  exit 1
fi
echo "all tests passed"
