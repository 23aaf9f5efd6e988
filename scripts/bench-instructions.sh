#!/usr/bin/env bash
# Instructions per iteration of one Google Benchmark, by callgrind: the
# benchmark runs twice (two minimum times), collecting only inside its own
# function, and the difference in instructions is divided by the difference
# in calls of the one function it calls once per iteration, so that the
# fixture, the warm-up and the iteration-count probing cancel out. The
# figure repeats to the instruction, whatever the machine's load.
#
#   scripts/bench-instructions.sh BENCH_PROGRAM BENCHMARK CALLEE
#   scripts/bench-instructions.sh build/bench/bench/variant_serial_bench MsgPackUnpack_Variant readMsgPack
#   scripts/bench-instructions.sh build/bench/bench/variant_serial_bench MsgPackUnpack_MsgPackC msgpack_unpack
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 BENCH_PROGRAM BENCHMARK CALLEE" >&2
  exit 2
fi
program=$1 benchmark=$2 callee=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Calls of callee (named alone, or with its parameter list) in a profile.
calls() {
  awk -v c="$callee" '
    /^cfn=/ { name = substr($0, 5); want = name == c || index(name, c "(") == 1; next }
    /^calls=/ { if (want) { split($0, a, /[= ]/); n += a[2] } want = 0; next }
    END { print n + 0 }' "$1"
}

# Prints "instructions calls" for one run of at least $1 seconds.
run() {
  valgrind --tool=callgrind --compress-strings=no --callgrind-out-file="$out/$1" \
    --toggle-collect="*${benchmark}(*" "$program" --benchmark_filter="^${benchmark}\$" \
    --benchmark_min_time="$1" >"$out/$1.log" 2>&1
  echo "$(awk '/^(summary|totals):/ { print $2; exit }' "$out/$1") $(calls "$out/$1")"
}

read -r shortIr shortCalls < <(run 0.05)
read -r longIr longCalls < <(run 0.2)
if [[ $longCalls -le $shortCalls ]]; then
  echo "$benchmark: no calls of $callee counted" >&2
  exit 1
fi
echo "$benchmark: $(( (longIr - shortIr) / (longCalls - shortCalls) )) instructions per call of $callee"
