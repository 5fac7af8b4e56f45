#!/usr/bin/env bash
# Installs what is needed, builds a release tree, lays out the installed
# folders under ./run and runs the services until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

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

# A Ctrl-C or TERM while the services start is carried out as soon as they are watched.
WATCH_STOP_REQUESTED=
trap 'WATCH_STOP_REQUESTED=1' INT TERM HUP
# Once a service runs, no message decides what happens next: one that cannot be written (the
# terminal gone, a closed pipe, a full disk) neither ends this script nor stops the watching.
# SIGPIPE is caught, not ignored, so the services start with its default.
trap : PIPE

# lullpatch runs hidden until it is ended; a new copy ends the older ones.
"$root/lullpatch" >/dev/null 2>&1 &
updater=$!
echo "lullpatch started (pid $updater) in $root (log: $root/lullpatch.log, switch: $root/lullpatch.ini)" || :

cd "$root/Device"
# The buffer pool's per-request console lines are left out.
./perisvc > >(grep --line-buffered -vE '^(GetBuffer|ReleaseBuffer)') 2>&1 &
pid=$!
{
  echo "perisvc started (pid $pid) in $root/Device"
  echo "  configuration: $root/Device/device.ini (HUB Port is the WebSocket address, default 127.0.0.1:8090)"
  echo "  logs:          $root/Device/Log/"
  echo "Press Ctrl-C to stop."
} || :

# Both services are watched and each one's end is reported; when perisvc ends, or on Ctrl-C or
# TERM, both are ended (killed after a few seconds if they do not end). The exit status is
# perisvc's, or 1 when a service outlives SIGKILL or cannot be watched.
source "$here/scripts/watch_services.sh"
rc=0
watch_services "$pid" "$updater" "$root" || rc=$?
exit "$rc"
