#!/usr/bin/env bash
# A compiler launcher that records each step's CPU time (user + system) and its
# output in $KASMO_CPU_LOG, for scripts/build-times.py --cpu on a busy machine:
#   KASMO_CPU_LOG=$PWD/build/ci/cpu.log cmake -S . -B build/ci \
#     -DCMAKE_CXX_COMPILER_LAUNCHER=$PWD/scripts/cpu-time.sh \
#     -DCMAKE_CXX_LINKER_LAUNCHER=$PWD/scripts/cpu-time.sh ...
out=unknown
prev=
for a in "$@"; do
    [[ $prev == -o ]] && out=$a
    prev=$a
done
exec /usr/bin/time -a -o "${KASMO_CPU_LOG:-/dev/null}" -f "%U %S %e $out" "$@"
