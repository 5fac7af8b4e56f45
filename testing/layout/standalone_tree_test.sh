#!/usr/bin/env bash
# Lays out the installed tree with the build's install rules (as scripts/run.sh does) and checks
# that it stands alone: no run path of a program or library leaves the tree, every library they
# need resolves inside it or on the system, every picture-decoding library has its decoding worker
# beside it, and, once the tree is moved elsewhere, ocrprobe,
# scanprobe, kchost, pphost and camcheck run from it, loading nothing (dlopen included) from the
# build tree or the dependency folder.
#
#   standalone_tree_test.sh <build> <edge model folder> <fake camera plug-in folder> <fake CAM_COMM_WORB>
set -euo pipefail
build=$(realpath "$1") models=$(realpath "$2") plugins=$(realpath "$3") fake_worb=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/run
unset LD_LIBRARY_PATH
cmake --install "$build" --prefix "$tree" >/dev/null
failed=0
fail() { echo "FAIL: $*"; failed=1; }
system_file() { [[ $1 == /lib/* || $1 == /lib64/* || $1 == /usr/lib/* || $1 == /usr/lib64/* ]]; }

# Run paths and the libraries each file needs.
elves=0
while IFS= read -r -d '' file; do
  readelf -h "$file" >/dev/null 2>&1 || continue
  elves=$((elves + 1))
  while IFS= read -r path; do
    IFS=: read -ra entries <<< "$path"
    for entry in "${entries[@]}"; do
      [[ $entry == '$ORIGIN' ]] || fail "${file#"$tree"/}: run path entry '$entry'"
    done
  done < <(readelf -d "$file" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]$/\1/p')
  while read -r name arrow target _; do
    [[ $arrow == '=>' ]] || continue
    if [[ $target == not ]]; then fail "${file#"$tree"/}: $name not found"
    elif [[ $target != "$tree"/* ]] && ! system_file "$target"; then fail "${file#"$tree"/}: $name from $target"
    fi
  done < <(ldd "$file" 2>/dev/null || true)
done < <(find "$tree" -type f -print0)
[ "$elves" -ge 25 ] || fail "only $elves programs and libraries laid out"
# Every library that decodes pictures starts its decoding worker from its own folder.
for worker in Device/PLIX/kitdecode Program/Plugins/camera/PLIX/kitdecode Program/capturekit/kitdecode \
              Program/facedecode; do
  [ -x "$tree/$worker" ] || fail "$worker missing"
done

# The tree is moved before anything runs from it: nothing may depend on where it was laid out.
mv "$tree" "$work/moved"
tree=$work/moved

# Runs a program with the loader's trace; every object it loaded must lie in the tree or on the system.
traced() {
  local name=$1
  shift
  local status=0
  LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld-$name" "$@" > "$work/out-$name" 2>&1 || status=$?
  local loaded
  loaded=$(cat "$work/ld-$name".* 2>/dev/null | sed -n 's/.*calling init: //p' | sort -u)
  [ -n "$loaded" ] || fail "$name: no loader trace"
  while IFS= read -r object; do
    # The fake cameras' GStreamer plug-in is the test's own.
    [[ -z $object || $object == "$tree"/* || $object == "$plugins"/* ]] || system_file "$object" ||
      fail "$name loaded $object"
  done <<< "$loaded"
  echo "$status" > "$work/status-$name"
}
status() { cat "$work/status-$1"; }
output() { cat "$work/out-$1"; }

core=$tree/Program/capturekit
cp "$models"/*.dat "$core/"
# A light document on a dark ground, as a binary PPM picture.
/usr/bin/python3 - "$work/doc.ppm" <<'PY'
import sys
w, h = 640, 480
rows = bytearray()
for y in range(h):
    for x in range(w):
        rows += b"\xff\xff\xff" if 160 <= x < 480 and 120 <= y < 320 else b"\x00\x00\x00"
open(sys.argv[1], "wb").write(b"P6 %d %d 255\n" % (w, h) + rows)
PY

mkdir -p "$work/scan"
traced ocrprobe "$core/ocrprobe" "$work/doc.ppm" detect_edge --model-dir "$core" --runner onnxrun --flags 4 --count 1
[[ $(status ocrprobe) == 0 && $(output ocrprobe) == *'"init":0'*'"code":0'* ]] || fail "ocrprobe: $(status ocrprobe) $(output ocrprobe)"
traced scanprobe env -C "$work/scan" "$core/scanprobe" 'VID_1DFC&PID_8888' "$work/doc.ppm"
[[ $(status scanprobe) == 0 && $(output scanprobe) == *'yqs_init r: 0,'*'yqs_frame_detect r: 0'* && -s $work/scan/cropImage.jpg ]] ||
  fail "scanprobe: $(status scanprobe) $(output scanprobe)"

# kchost beside the camera core, with a fake camera: opening it also loads framescan.dll.
[ ! -f "$plugins/registry.bin" ] || cp "$plugins/registry.bin" "$work/registry.bin"
echo 'kind=video;vid=1dfc;pid=8513;name=Doc Camera;formats=YUY2 640x480;pattern=smpte' > "$work/cameras.txt"
traced kchost env -C "$work" GST_PLUGIN_PATH="$plugins" GST_REGISTRY="$work/registry.bin" GST_REGISTRY_FORK=no \
  KWEP_FAKE_CAMERAS="$work/cameras.txt" "$core/kchost" KcInit KcGetCameraCount "window main 320 240" \
  "KcSetArrivalCB 0" "KcOpenCamera 0 main" "wait-arrival 5000" "sleep 1500" KcUninit
[[ $(status kchost) == 0 && $(output kchost) == *'KcOpenCamera 0 main: 0'*'wait-arrival 5000: 1'* ]] ||
  fail "kchost: $(status kchost) $(output kchost)"
grep -q "calling init: $core/framescan.dll" "$work"/ld-kchost.* || fail "kchost: framescan.dll not loaded from the tree"

# pphost with the plug-in beside it.
traced pphost sh -c "printf '%s\n' '{\"cmd\":\"stats\"}' '{\"cmd\":\"shutdown\"}' | '$tree/Program/pphost'"
[[ $(status pphost) == 0 && $(output pphost) == *'"stats"'* ]] || fail "pphost: $(status pphost) $(output pphost)"

# camcheck beside a (fake) second-brand driver; it runs until it is closed.
cp "$fake_worb" "$tree/Device/WORB/CAM_COMM_WORB.dll"
traced camcheck env -C "$tree/Device/WORB" QT_QPA_PLATFORM=offscreen timeout 5 ./camcheck
[[ $(status camcheck) == 124 ]] || fail "camcheck ended by itself: $(status camcheck) $(output camcheck)"

[ "$failed" = 0 ] && echo "the laid-out tree stands alone ($elves programs and libraries)"
exit "$failed"
