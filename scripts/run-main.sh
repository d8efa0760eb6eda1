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
cmake --build build/release -j "$jobs" --target qdlql qdlql-host qdlql-samples qdlql-storage QDLQLServer QdCrypto QdDBMan \
  QdPort QenNetDbMgrDll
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
# Its log databases go into "Database"; the recorder's own log files keep their
# "DataBase" folder beside it.
mkdir -p "$work/recorder/DataBase"
"$bin/qdlql-samples" "$work/recorder" --log-databases --force  # into the folder just written
user=operator
password="main-job-$$-$(date +%s)"
echo "== account $user"
printf '%s\n' "$password" | "$bin/qdlql-host" adduser --accounts "$work/accounts" --password-stdin "$user"

# The host's program folder is where its library lies: the host runs from a copy
# of the run's own, whose "QenObjectIndex.ini" names the sample object index.
program="$work/program"
mkdir -p "$program"
cp "$bin/qdlql-host" "$bin/libQDLQLServer.so" "$program/"
for f in "$bin"/*.so "$bin/QDLQLServer.xml"; do
  [ -e "$program/$(basename "$f")" ] || ln -s "$f" "$program/$(basename "$f")"
done
win_recorder="C:$(printf '%s' "$work/recorder" | tr / '\\\\')"
printf '[ObjectIndex]\nSavePath=%s\n' "$win_recorder" >"$program/QenObjectIndex.ini"

# A free loopback port: a host that cannot bind its port exits at once.
echo "== qdlql-host"
port=""
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$(( 20000 + ($$ * 7 + attempt * 7919) % 40000 ))
  "$program/qdlql-host" serve --port "$candidate" --recorder "$work/recorder" --accounts "$work/accounts" \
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
echo "== qdlql login 127.0.0.1:1 $user (nobody listens: exit status 1 and the OS reason)"
login_status=0
printf '%s\n' "$password" | "$bin/qdlql" login 127.0.0.1:1 "$user" --password-stdin --connect-timeout 2000 ||
  login_status=$?
echo "exit status $login_status"

echo "== qdlql records 127.0.0.1:$port $user (the system log of a morning: one class, source 2)"
printf '%s\n' "$password" | "$bin/qdlql" records "127.0.0.1:$port" "$user" --password-stdin \
  --from 20240301080000 --to 20240301100000 --class 0x2 --ids 2 || status=$?
echo "== qdlql records 127.0.0.1:$port $user --kind pos --text Milk --csv (an hour of POS records)"
printf '%s\n' "$password" | "$bin/qdlql" records "127.0.0.1:$port" "$user" --password-stdin \
  --kind pos --from 20240302120000 --to 20240302130000 --text Milk --csv || status=$?
echo "== qdlql-host list, then SIGHUP (the host re-reads its account file and serves on)"
"$program/qdlql-host" list --accounts "$work/accounts" || status=$?
kill -HUP "$host_pid"
tries=0
until grep -q "re-read" "$work/host.log" 2>/dev/null || [ $tries -ge 50 ]; do sleep 0.1; tries=$((tries + 1)); done
grep "re-read" "$work/host.log" || { echo "run-main: no SIGHUP re-read in the host log" >&2; status=1; }

echo "== qdlql cameras 127.0.0.1:$port $user"
printf '%s\n' "$password" | "$bin/qdlql" cameras "127.0.0.1:$port" "$user" --password-stdin || status=$?
echo "== qdlql days 127.0.0.1:$port $user 1 200901"
printf '%s\n' "$password" | "$bin/qdlql" days "127.0.0.1:$port" "$user" 1 200901 --password-stdin || status=$?
echo "== qdlql events 127.0.0.1:$port $user 1 20090102"
printf '%s\n' "$password" | "$bin/qdlql" events "127.0.0.1:$port" "$user" 1 20090102 --password-stdin ||
  status=$?

# What the server tells about itself and its logs.
year=$(date +%Y)
echo "== qdlql server 127.0.0.1:$port $user"
printf '%s\n' "$password" | "$bin/qdlql" server "127.0.0.1:$port" "$user" --password-stdin || status=$?
echo "== qdlql logs 127.0.0.1:$port $user $year --add backup"
printf '%s\n' "$password" | "$bin/qdlql" logs "127.0.0.1:$port" "$user" "$year" --add backup \
  --target 'D:\Backup\demo' --cameras 1,2 --count 3 --password-stdin || status=$?
echo "== qdlql logs --read Backup$year.log"
"$bin/qdlql" logs --read "$work/recorder/DataBase/Backup$year.log" || status=$?
echo "== qdlql logview $work/recorder --screenshot (the backup log viewer, rendered without a display)"
"$bin/qdlql" logview "$work/recorder" --screenshot "$root/build/release/logview-backup.png" || status=$?
echo "== qdlql ls 127.0.0.1:$port $user $work/recorder"
printf '%s\n' "$password" | "$bin/qdlql" ls "127.0.0.1:$port" "$user" "$work/recorder" --password-stdin || status=$?

echo "== qdlql put and get: a file up to the recorder folder and back"
head -c 300000 /dev/urandom >"$work/upload.bin"
printf '%s\n' "$password" | "$bin/qdlql" put "127.0.0.1:$port" "$user" "$work/upload.bin" \
  "$work/recorder/upload.bin" --password-stdin || status=$?
printf '%s\n' "$password" | "$bin/qdlql" get "127.0.0.1:$port" "$user" "$work/recorder/upload.bin" \
  "$work/download.bin" --password-stdin || status=$?
if cmp -s "$work/upload.bin" "$work/download.bin"; then echo "the file came back unchanged"; else
  echo "run-main: the downloaded file differs" >&2; status=1; fi

echo "== qdlql ls 127.0.0.1:$port $user /etc (outside the served folders: refused)"
if printf '%s\n' "$password" | "$bin/qdlql" ls "127.0.0.1:$port" "$user" /etc --password-stdin; then
  echo "run-main: /etc was listed" >&2; status=1; fi
# Audio: a recording of the sample folder, as the server names it (drive C: is /),
# saved from its second 2 to its second 7 as a playable WAV file.
wav_native=$(find "$work/recorder" -name '*.Wav' | sort | head -n 1)
wav_name=$(basename "$wav_native" .Wav)
wav_stamp=$(echo "${wav_name#Event}" | cut -c1-12)
wav_path="C:$(echo "$wav_native" | tr '/' '\\')"
printf '%s\n' "== qdlql audio 127.0.0.1:$port $user $wav_path --from ${wav_stamp}02 --to ${wav_stamp}07"
if [ "$status" = 0 ]; then
  printf '%s\n' "$password" | "$bin/qdlql" audio "127.0.0.1:$port" "$user" "$wav_path" --password-stdin \
    --from "${wav_stamp}02" --to "${wav_stamp}07" --output "$work/audio.wav" || status=$?
  if [ "$status" = 0 ] && command -v soxi >/dev/null 2>&1; then soxi "$work/audio.wav"; fi
fi

recording="$work/recorder/CAM01/20090102/Event20090102080000000.Avi"
recording_path="C:$(printf '%s' "$recording" | tr '/' '\\')"
echo "== qdlql avi-save 127.0.0.1:$port $user <CAM01 recording> --from 2 --to 3 --frames"
if [ "$status" = 0 ]; then
  printf '%s\n' "$password" | "$bin/qdlql" avi-save "127.0.0.1:$port" "$user" "$recording_path" \
    --from 2 --to 3 --frames "$work/frames" --password-stdin || status=$?
  ls "$work/frames" | head -3
fi

# Object-index snapshots of camera 1: its snapshot files, and a day's snapshots
# saved as JPEG files.
echo "== qdlql snapshots 127.0.0.1:$port $user 1 --list"
printf '%s\n' "$password" | "$bin/qdlql" snapshots "127.0.0.1:$port" "$user" 1 --list --password-stdin || status=$?
echo "== qdlql snapshots 127.0.0.1:$port $user 1 20090102 --output $work/snapshots"
mkdir -p "$work/snapshots"
printf '%s\n' "$password" | "$bin/qdlql" snapshots "127.0.0.1:$port" "$user" 1 20090102 --output "$work/snapshots" \
  --password-stdin || status=$?
if command -v file >/dev/null 2>&1 && [ -f "$work/snapshots/0001-person_0.jpg" ]; then
  file "$work/snapshots/0001-person_0.jpg"
fi

echo "== qdlql shell 127.0.0.1:$port $user: days, events and a frame of an event over one login"
if [ "$status" = 0 ]; then
  printf '%s\ndays 1 200901\nevents 1 20090102\navi-frame %s 30 --output %s\nquit\n' "$password" \
    "$recording_path" "$work/shell-frame30.jpg" |
    "$bin/qdlql" shell "127.0.0.1:$port" "$user" --password-stdin || status=$?
fi

# Protection and deletion: the first event of camera 1 on 2 January is
# protected, the rest of that day deleted with its recordings, the protection
# removed again.
ev_native=$(find "$work/recorder/CAM01/20090102" -name 'Event*.Avi' | sort | head -n 1)
ev_stamp=$(basename "$ev_native" .Avi | cut -c6-19)
echo "== qdlql protect 127.0.0.1:$port $user 1 $ev_stamp"
printf '%s\n' "$password" | "$bin/qdlql" protect "127.0.0.1:$port" "$user" 1 "$ev_stamp" --password-stdin ||
  status=$?
echo "== qdlql delete 127.0.0.1:$port $user 1 --day 20090102 --yes"
printf '%s\n' "$password" | "$bin/qdlql" delete "127.0.0.1:$port" "$user" 1 --day 20090102 --yes \
  --password-stdin || status=$?
echo "== qdlql unprotect 127.0.0.1:$port $user 1 $ev_stamp"
printf '%s\n' "$password" | "$bin/qdlql" unprotect "127.0.0.1:$port" "$user" 1 "$ev_stamp" --password-stdin ||
  status=$?
echo "== qdlql events 127.0.0.1:$port $user 1 20090102 (what is left)"
printf '%s\n' "$password" | "$bin/qdlql" events "127.0.0.1:$port" "$user" 1 20090102 --password-stdin ||
  status=$?

# The storage system: qdlql-storage serves the sample folder as host "north", and
# a storage-mode qdlql-host (loopback only) checks its logins through it.
echo "== qdlql storage (servers, hosts, cameras, dates and events through qdlql-storage and a storage-mode qdlql-host)"
printf '%s\n' "$password" | "$bin/qdlql-storage" adduser --accounts "$work/storage-accounts" "$user"
storage_port=$(( port + 1 ))
nvr_port=$(( port + 2 ))
"$bin/qdlql-storage" serve --port "$storage_port" --accounts "$work/storage-accounts" \
  --host "north=$work/recorder" 2>"$work/storage.log" &
storage_pid=$!
"$bin/qdlql-host" serve --storage --port "$nvr_port" --accounts "$work/accounts" \
  --storage-address "127.0.0.1:$storage_port" 2>"$work/nvr-host.log" &
nvr_pid=$!
tries=0
while [ $tries -lt 50 ]; do
  if grep -q "serving on port" "$work/nvr-host.log" 2>/dev/null &&
     grep -q "listening on port" "$work/storage.log" 2>/dev/null; then break; fi
  sleep 0.1
  tries=$((tries + 1))
done
printf '%s\n' "$password" | "$bin/qdlql" storage "127.0.0.1:$nvr_port" "$user" --password-stdin || status=$?
kill -TERM "$nvr_pid" "$storage_pid" 2>/dev/null || true
wait "$nvr_pid" 2>/dev/null || true
wait "$storage_pid" 2>/dev/null || true

echo "== stopping qdlql-host"
kill -TERM "$host_pid"
wait "$host_pid" || true
host_pid=""
cat "$work/host.log"
echo "qdlql exit status: $status"
exit "$status"
