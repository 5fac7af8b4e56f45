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
cmake --build "$build" -j "$(nproc)" --target json_parse_fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/json/* "$work"/ 2>/dev/null || true
echo "fuzz: json_parse_fuzz for ${seconds}s"
"$build/fuzz/json_parse_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/" "$work" 2>"$work/log" || { tail -n 60 "$work/log"; exit 1; }
tail -n 2 "$work/log"
