#!/usr/bin/env bash
# Installs what is needed, builds a release tree, lays out the installed
# folders under ./run and runs the services until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWEP_BUILD_TESTS=OFF -DKWEP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target run_layout

# The install rules lay out the tree; every program and library in it finds its libraries beside
# itself, so the tree also runs when copied elsewhere (CMakeLists.txt names every folder).
root=${RUN_DIR:-run}
[[ $root = /* ]] || root=$(pwd)/$root
cmake --install "$build" --prefix "$root" >/dev/null
# The browser's user-data folder, where lullpatch keeps client.json (the browser's installation
# makes it).
mkdir -p "$root/UserData"
[ -f "$root/lullpatch.ini" ] || printf '[SET]\nLOG=1\n' > "$root/lullpatch.ini"

# lullpatch runs hidden until it is ended; a new copy ends the older ones.
"$root/lullpatch" >/dev/null 2>&1 &
updater=$!
echo "lullpatch started (pid $updater) in $root (log: $root/lullpatch.log, switch: $root/lullpatch.ini)"

cd "$root/Device"
# The buffer pool's per-request console lines are left out.
./perisvc > >(grep --line-buffered -vE '^(GetBuffer|ReleaseBuffer)') 2>&1 &
pid=$!
stopping=
trap 'stopping=1; kill -TERM "$pid" "$updater" 2>/dev/null || true' INT TERM
echo "perisvc started (pid $pid) in $root/Device"
echo "  configuration: $root/Device/device.ini (HUB Port is the WebSocket address, default 127.0.0.1:8090)"
echo "  logs:          $root/Device/Log/"
echo "Press Ctrl-C to stop."

# How a process ended, from its wait status.
ended() { if (( $1 > 128 )); then echo "by signal $(( $1 - 128 ))"; else echo "with exit code $1"; fi; }
set +e
# Both services are watched and the first to end is reported at once; wait also returns when the
# trap runs, and then goes on waiting for both.
service_runs=1 updater_runs=1 rc=0
while (( service_runs || updater_runs )); do
  pids=()
  (( service_runs )) && pids+=("$pid")
  (( updater_runs )) && pids+=("$updater")
  gone=
  wait -n -p gone "${pids[@]}"
  status=$?
  if [ "${gone:-}" = "$updater" ]; then
    updater_runs=0
    echo "lullpatch (pid $updater) ended $(ended "$status")"
    [ -n "$stopping" ] || (( ! service_runs )) || echo "  perisvc keeps running; $root/lullpatch starts the updater again"
  elif [ "${gone:-}" = "$pid" ]; then
    service_runs=0
    rc=$status
    echo "perisvc ended $(ended "$status")"
    (( updater_runs )) && kill -TERM "$updater" 2>/dev/null
  fi
done
exit "$rc"
