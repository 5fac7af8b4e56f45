#!/usr/bin/env bash
# Runs the libFuzzer targets for the given number of seconds each (default 30).
# Needs clang; without it the run is skipped with a note.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, skipping"
  exit 0
fi

build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKWEP_BUILD_TESTS=OFF -DKWEP_BUILD_BENCH=OFF -DKWEP_BUILD_FUZZ=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target json_parse_fuzz ws_server_fuzz lullpatch_routes_fuzz facematch_load_fuzz \
  replaydesk_record_fuzz picture_decode_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_target NAME CORPUS [OPTIONS...]: fuzzes a temp copy of fuzz/corpus/CORPUS
# with libFuzzer's options added; a failing input is kept in $build/artifacts,
# since the temp dir goes.
run_target() {
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "fuzz/corpus/$2"/* "$dir"/ 2>/dev/null || true
  # A copy in a folder of its own: lullpatch's routes write beside the program.
  mkdir -p "$work/bin-$1"
  cp "$build/fuzz/$1" "$work/bin-$1/"
  echo "fuzz: $1 for ${seconds}s"
  if ! (cd "$work/bin-$1" && "./$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "${@:3}" -artifact_prefix="$dir.art-" "$dir" 2>"$dir.log"); then
    tail -n 60 "$dir.log"
    mkdir -p "$build/artifacts"
    cp "$dir".art-* "$build/artifacts/" 2>/dev/null && echo "fuzz: failing input in $build/artifacts/"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$dir.log" || tail -n 2 "$dir.log"
  grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$dir.log" || true
}

run_target json_parse_fuzz json
# UB in the server layer should fail the run, not scroll by in the log.
# The entropic schedule's bookkeeping costs these large targets most of their
# time (about 30 against 500 inputs a second here), so the plain one is used.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_target ws_server_fuzz ws -entropic=0
# Routes and command words. Their download and rollback threads allocate
# beside the input, which would set off libFuzzer's per-input leak check (a
# stop-the-world scan) on nearly every input; leaks are still reported at exit.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_target lullpatch_routes_fuzz lullpatch -entropic=0 -detect_leaks=0
# facematch's picture loader and WSQ decoder; the shared reference WSQ pictures join the seeds
# when they are there (each seed's first byte picks the colour mode asked for).
wsq=../shared/testdata/wsq
[ -d "$wsq" ] || wsq=../../shared/testdata/wsq
mkdir -p "$work/facematch_load_fuzz"
cp "$wsq"/*.wsq "$work/facematch_load_fuzz"/ 2>/dev/null || true
run_target facematch_load_fuzz picture
# The image kit's readers as the kit and pixcodec read, each call within a budget of 96 MiB: a
# library that allocates beyond what its reader took from the budget (a single block over 128 MB)
# is a finding.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_target picture_decode_fuzz kit -malloc_limit_mb=128
# replaydesk's record files as they arrive in archives from other terminals, and the terminal
# screen they are played into.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_target replaydesk_record_fuzz replay
