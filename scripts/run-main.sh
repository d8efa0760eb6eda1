#!/bin/sh
# The main job: builds the project, writes a sample recorder folder, adds a user,
# serves the folder with qdlql-host on a free loopback port and logs in to it
# with qdlql. Everything it writes lives in one temporary folder, removed at the
# end. Exits with qdlql's status.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Build: the dependencies first when run as root (a fresh Debian machine).
if [ "$(id -u)" = 0 ] && [ "${QDLQL_SKIP_DEPS:-0}" != 1 ]; then
  sh scripts/install-deps.sh
fi
jobs=${QDLQL_JOBS:-$(nproc 2>/dev/null || echo 4)}
cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release -j "$jobs" --target qdlql qdlql-host qdlql-samples QDLQLServer QdCrypto QdDBMan
bin="$root/build/release/bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/qdlql-main.XXXXXX")
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Nothing of the user's is touched: settings, registry and kernel objects are
# the run's own.
mkdir -p "$work/windows" "$work/config" "$work/home"
export QDLQL_WINDOWS_DIR="$work/windows"
export QDLQL_CONFIG_DIR="$work/config"
export QDLQL_OBJECT_NAMESPACE="qdlql-main-$$"
export XDG_CONFIG_HOME="$work/home"

echo "== sample recorder folder"
"$bin/qdlql-samples" "$work/recorder"

user=operator
password="main-job-$$-$(date +%s)"
echo "== account $user"
printf '%s\n' "$password" | "$bin/qdlql-host" adduser --accounts "$work/accounts" --password-stdin "$user"

# A free loopback port: a host that cannot bind its port exits at once.
echo "== qdlql-host"
port=""
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$(( 20000 + ($$ * 7 + attempt * 7919) % 40000 ))
  "$bin/qdlql-host" serve --port "$candidate" --recorder "$work/recorder" --accounts "$work/accounts" \
    2>"$work/host.log" &
  host_pid=$!
  tries=0
  while [ $tries -lt 50 ]; do
    if grep -q "serving on port" "$work/host.log" 2>/dev/null; then port=$candidate; break; fi
    if ! kill -0 "$host_pid" 2>/dev/null; then break; fi
    sleep 0.1
    tries=$((tries + 1))
  done
  [ -n "$port" ] && break
  kill -TERM "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
done
if [ -z "$port" ]; then
  echo "run-main: qdlql-host did not start:" >&2
  cat "$work/host.log" >&2
  exit 1
fi
echo "serving $work/recorder on 127.0.0.1:$port"

echo "== qdlql login 127.0.0.1:$port $user"
status=0
printf '%s\n' "$password" | "$bin/qdlql" login "127.0.0.1:$port" "$user" --password-stdin || status=$?

recording="$work/recorder/CAM01/20090102/Event20090102080000000.Avi"
recording_path="C:$(printf '%s' "$recording" | tr '/' '\\')"
echo "== qdlql avi-save 127.0.0.1:$port $user <CAM01 recording> --from 2 --to 3 --frames"
if [ "$status" = 0 ]; then
  printf '%s\n' "$password" | "$bin/qdlql" avi-save "127.0.0.1:$port" "$user" "$recording_path" \
    --from 2 --to 3 --frames "$work/frames" --password-stdin || status=$?
  ls "$work/frames" | head -3
fi

echo "== stopping qdlql-host"
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=""
cat "$work/host.log"
echo "qdlql exit status: $status"
exit "$status"
