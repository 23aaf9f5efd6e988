#!/usr/bin/env bash
# Walks Kasmo Edit at random as a person would, for as long as asked: each
# walk takes a fresh seed, and a failing one prints its seed and the steps
# that lead to the failure (run that seed again with KASMO_WALK_SEED).
#
#   scripts/random-walk.sh [--walks N] [--steps N] [--late MS] [--runner PATH] [--build DIR]
#
# --late has each unit answer its requests MS of the program's clock late
# (under the 5 s the program waits), so edits pile up behind its answers.
# --runner runs another build's KasmoEditRunner (a Release one, say:
# build/release/app/runner/KasmoEditRunner, configured with the tests on);
# the test itself comes from --build (default build/test).
set -euo pipefail
cd "$(dirname "$0")/.."
walks=10 steps=500 late=0 runner="" build=build/test
while [[ $# -gt 0 ]]; do
  case "$1" in
    --walks) walks=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --late) late=$2; shift 2 ;;
    --runner) runner=$(realpath "$2"); shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--walks N] [--steps N] [--late MS] [--runner PATH] [--build DIR]" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target app_tests KasmoEditRunner >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/lsan.supp:print_suppressions=0}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kasmo-walk.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failed=0 total=0
for ((i = 0; i < walks; i++)); do
  seed=$(( (RANDOM << 30) ^ (RANDOM << 15) ^ RANDOM ^ 10#$(date +%N) % 1000000 + 1 ))
  log="$scratch/walk-$seed.log"
  mkdir -p "$scratch/home-$seed"
  if HOME="$scratch/home-$seed" TMPDIR="$scratch/home-$seed" KASMO_WALK_SEED=$seed KASMO_WALK_STEPS=$steps KASMO_WALK_LATE_MS=$late \
     KASMO_TRY_RUNNER="$runner" "$build/app/app_tests" --gtest_filter='KasmoEditRandomWalk.*' >"$log" 2>&1; then
    echo "seed $seed: $steps steps clean"
    total=$((total + steps))
  else
    failed=$((failed + 1))
    echo "seed $seed: FAILED"
    sed -n '/Failure/,/^\[  FAILED/p' "$log" | head -80
  fi
  rm -rf "$scratch/home-$seed"
done
echo "walks: $walks, failed: $failed, clean steps: $total"
[[ $failed -eq 0 ]]
