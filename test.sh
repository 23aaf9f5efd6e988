#!/usr/bin/env bash
# Installs what is missing, builds the sanitized Debug build and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
BUILD=${KASMO_TEST_BUILD:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKASMO_SANITIZE=ON -DKASMO_WERROR=ON
cmake --build "$BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# Uninstrumented libraries (fontconfig, Pango, GTK) keep process-long caches.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/lsan.supp:print_suppressions=0}
# Every test gets a home, XDG and temporary folders of its own
# (scripts/test-env.sh) in this run's folder, which goes with the run.
KASMO_TEST_SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/kasmo-tests.XXXXXX")
export KASMO_TEST_SCRATCH
trap 'chmod -R u+rwx "$KASMO_TEST_SCRATCH" 2>/dev/null; rm -rf "$KASMO_TEST_SCRATCH"' EXIT
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" --timeout 600
