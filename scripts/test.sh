#!/bin/sh
# Installs the build needs, then builds and runs every test twice: in a normal
# optimised build and in an ASan+UBSan build. Exits non-zero on any failure.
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
echo "all tests passed"
