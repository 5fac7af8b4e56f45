#!/usr/bin/env bash
# Installs what is needed, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, runs the tests that measure memory and processor
# time from a plain build, then fuzzes the parsers and readers.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# Object files are cached by path relative to the tree, so every checkout shares them.
export CCACHE_BASEDIR="$(pwd)" CCACHE_NOHASHDIR=1
jobs=$(nproc)
build=${BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKWEP_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

# playwright-core for the browser tests, which drive Debian's chromium: never a downloaded browser.
browser_tests=testing/browser
if [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
   [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
  (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0
# Dialog programs run without a screen.
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The suite includes standalone_tree: the installed tree laid out from this build and run from there.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300

# The tests that measure what a picture costs (resident sizes, processor time) skip themselves
# under the sanitizers, whose shadow memory and slower code stand beside everything measured: a
# plain build of the picture readers and their faces runs them.
plain=${PLAIN_BUILD_DIR:-build/plain}
cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKWEP_BUILD_BENCH=OFF >/dev/null
cmake --build "$plain" -j "$jobs" --target picture_bounds_tests imaging_tests
ctest --test-dir "$plain" --output-on-failure --no-tests=error -j "$jobs" --timeout 600 \
  -R '^(Faces/PictureBounds\.|PictureBoundsOfAList\.|Jpeg2000Measure\.CountsWhatOpenJpegHolds$)'

./scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
