#!/usr/bin/env bash
# Builds an optimised tree and runs the benchmark programs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWEP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
"$build/bench/json_bench" "$@"
# WebSocket load on perisvc and on a bare echo server over the same layer;
# the time limit ends it (and, through it, the servers) should anything hang.
timeout -k 5 110 "$build/bench/ws_load" --run-suite "$build/perisvc/perisvc" "$build/bench/ws_echo"
# lullpatch's loopback HTTP service (route latency) and its driver package
# downloads against curl's command-line tool. Both start lullpatch, which ends
# any other running lullpatch; their own limits and these end them.
timeout -k 5 150 "$build/bench/local_http_load" "$build/lullpatch/lullpatch" --seconds 5
timeout -k 5 300 "$build/bench/driver_download_bench" "$build/lullpatch/lullpatch" --mb 64 --runs 5
# Merging a 50 MB file with a small patch through lullpatch's merge (hpatchz beside it) against
# bspatch, and the MD5 of a 200 MB file against md5sum.
timeout -k 5 400 "$build/bench/update_files_bench" --hpatchz "$build/tools/hpatchz" --merge-mb 50 --md5-mb 200 --runs 3
# Per-call overhead of the runner plug-ins onnxrun and cvrun (through murv) against ONNX Runtime
# and OpenCV dnn called directly on the same small and medium models.
timeout -k 5 300 "$build/bench/runner_overhead" --maker recognition/runners/tests/make_models.py \
  --ompack "$build/recognition/runners/ompack" --rounds 31
# lensplug's preview loop (2592x1944 -> 648x486 and 640x480 -> 640x480) through the host library,
# beside a bare copy-and-scale loop over the same frames.
timeout -k 5 300 "$build/bench/lensplug_preview_bench" --frames 300
# capturekit's frame pipeline at 2592x1944 and 1280x960 against a bare videotestsrc ! appsink.
timeout -k 5 120 "$build/bench/capture_bench" --seconds 5
# facematch's picture loader against OpenCV's imdecode on the same 2-megapixel JPEG and PNG, and
# its WSQ decoder on a reference file when the shared test data is there.
wsq=../shared/testdata/wsq/jnbis_sample.wsq
[ -f "$wsq" ] || wsq=../../shared/testdata/wsq/jnbis_sample.wsq
"$build/bench/facematch_decode_bench" $([ -f "$wsq" ] && echo "--wsq=$wsq")
# Pictures whose headers declare far more than any reader decodes, or whose coding makes their
# decoder work or hold far beyond their size, through KcImagesMix, KcCombineMainSub, im_decode and
# facematch's loader: each call's time, processor time and peak memory, beside ordinary pictures.
timeout -k 5 2400 "$build/bench/hostile_pictures_bench"
# An ordinary camera JPEG and a small BMP through the same faces: a process's first call and the
# next ones.
timeout -k 5 600 "$build/bench/picture_speed_bench"
# capturekit's KcImagesMix of 16 camera pictures and KcCombineMainSub up to 2^28 pixels: each
# call's time and peak memory, within 1 GiB.
timeout -k 5 600 "$build/bench/picture_calls_bench"
# What a decoding worker spends on each coding mode of each format at a few sizes (and on two
# camera-sized pictures), against the processor time the kit's and facematch's workers allow.
timeout -k 5 900 "$build/bench/decode_times_bench" --camera
