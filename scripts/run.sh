#!/usr/bin/env bash
# Installs what is needed, builds a release tree, lays out the installed
# folders under ./run and runs the services until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWEP_BUILD_TESTS=OFF -DKWEP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target perisvc systeminfo lullpatch hpatchz lullstop certseed Dara \
  CAM_COMM_PLIX lensplug pphost capturekit kcprops kcmsgbox framescan cardread pixcodec murv onnxrun cvrun ompack ocrprobe \
  facematch docbridge replaydesk scanprobe camprobe lenstune camcheck

# The built file of a target, wherever its folder put it.
built() { find "$build" -name "$1" \( -type f -o -type l \) -not -path '*/CMakeFiles/*' | head -n 1; }

root=${RUN_DIR:-run}
[[ $root = /* ]] || root=$(pwd)/$root
mkdir -p "$root/Device" "$root/Program"
install -m 755 "$build/perisvc/perisvc" "$build/perisvc/systeminfo" "$root/Device/"
# The updater lies one level above perisvc's folder.
install -m 755 "$build/lullpatch/lullpatch" "$build/tools/hpatchz" "$root/"
# The small utilities lie beside it: the browser's installation runs them.
install -m 755 "$build/tools/lullstop" "$build/tools/certseed" "$root/"
install -m 644 "$build/tools/Dara.dll" "$root/"
# Camera drivers lie under Plugins/camera/<brand> in the browser's program folder; perisvc loads
# its vendor libraries from its own brand folders, so the PLIX driver goes there too. The camera
# maker's Optidrive.dll is installed beside each by the maker's package.
for dir in "$root/Program/Plugins/camera/PLIX" "$root/Device/PLIX"; do
  mkdir -p "$dir"
  install -m 644 "$build/camera/driver/CAM_COMM_PLIX.dll" "$dir/"
done
# The camera programs run from the driver's folder; the camera plug-in and the browser's other
# libraries lie in the program folder (pphost plays the browser for the plug-in).
install -m 755 "$(built camprobe)" "$(built lenstune)" "$root/Device/PLIX/"
install -m 755 "$(built pphost)" "$root/Program/"
install -m 644 "$(built lensplug.dll)" "$(built libdocbridge.so)" "$(built libfacematch.so)" "$root/Program/"
# The camera core library with the frame detector beside it, the recognition libraries and the
# runner plug-ins; cardread's model files go into the same folder (they come with the cameras).
core="$root/Program/capturekit"
mkdir -p "$core"
for file in libcapturekit.so framescan.dll libcardread.so libpixcodec.so libmurv.so onnxrun.dll cvrun.dll; do
  install -m 644 "$(built "$file")" "$core/"
done
install -m 755 "$(built scanprobe)" "$(built ocrprobe)" "$(built ompack)" "$(built kcprops)" "$(built kcmsgbox)" "$core/"
mkdir -p "$root/tools"
install -m 755 "$(built camcheck)" "$(built replaydesk)" "$root/tools/"
[ -f "$root/lullpatch.ini" ] || printf '[SET]\nLOG=1\n' > "$root/lullpatch.ini"

# lullpatch runs hidden until it is ended; a new copy ends the older ones.
"$root/lullpatch" >/dev/null 2>&1 &
updater=$!
echo "lullpatch started (pid $updater) in $root (log: $root/lullpatch.log, switch: $root/lullpatch.ini)"

cd "$root/Device"
# The buffer pool's per-request console lines are left out.
./perisvc > >(grep --line-buffered -vE '^(GetBuffer|ReleaseBuffer)') 2>&1 &
pid=$!
trap 'kill -TERM "$pid" "$updater" 2>/dev/null || true' INT TERM
echo "perisvc started (pid $pid) in $root/Device"
echo "  configuration: $root/Device/device.ini (HUB Port is the WebSocket address, default 127.0.0.1:8090)"
echo "  logs:          $root/Device/Log/"
echo "Press Ctrl-C to stop."
set +e
wait "$pid"
rc=$?
# wait returns early when the trap runs; wait again for the real exit.
kill -0 "$pid" 2>/dev/null && { wait "$pid"; rc=$?; }
kill -TERM "$updater" 2>/dev/null || true
echo "perisvc ended with exit code $rc"
exit "$rc"
