#!/usr/bin/env bash
# Builds the fuzz tree and runs every target (or those named) for a while,
# each from a copy of its seeds, a few at a time; then prints one table of
# what each found and how fast it ran. Exits 1 when any target found a fault.
#
#   fuzz/campaign.sh [-t seconds] [-j parallel] [-b build dir] [-n] [target...]
#
# -t: seconds per target (default 90); -j: targets at once (default 3);
# -b: the clang fuzz build (default build/fuzz, configured when missing);
# -n: no build, run what is there. The work folder (copies of the seeds,
# the inputs that found faults, each run's log) is kept and named at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=90
parallel=3
build=build/fuzz
make=1
while getopts "t:j:b:n" opt; do
    case $opt in
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    b) build=$OPTARG ;;
    n) make=0 ;;
    *) sed -n '2,11p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

if [[ $make == 1 ]]; then
    if [[ ! -f $build/CMakeCache.txt ]]; then
        CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DKASMO_FUZZ=ON -DKASMO_TESTS=OFF
    fi
    cmake --build "$build" -j"${KASMO_BUILD_JOBS:-3}"
fi

if [[ $# -gt 0 ]]; then
    targets=("$@")
else
    targets=()
    for src in fuzz/*_fuzz.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-campaign.XXXXXX")
# UBSan stops at its first report, as in the sanitized test build; the
# libraries built without sanitizers keep their caches for the whole process.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/lsan.supp:print_suppressions=0}

# One target: its seeds copied, libFuzzer for the time given with a time-out
# per input, and a wall-clock limit in case it never comes back.
run() {
    local t=$1 dir=$work/$1
    mkdir -p "$dir/corpus" "$dir/found" "$dir/home" "$dir/tmp"
    cp -R "fuzz/corpus/$t/." "$dir/corpus/"
    local status=0
    # A home and temporary folder of its own, removed after it: what a target
    # writes (settings, staging folders) never reaches the user's.
    HOME=$dir/home TMPDIR=$dir/tmp XDG_DATA_HOME=$dir/home/.local/share XDG_CONFIG_HOME=$dir/home/.config \
    XDG_STATE_HOME=$dir/home/.local/state XDG_CACHE_HOME=$dir/home/.cache XDG_RUNTIME_DIR=$dir/tmp \
        timeout -k 10 $((seconds + 120)) "$build/fuzz/$t" -max_total_time="$seconds" \
        -timeout="${KASMO_FUZZ_INPUT_TIMEOUT:-30}" -print_final_stats=1 \
        -artifact_prefix="$dir/found/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
    chmod -R u+rwx "$dir/home" "$dir/tmp" 2>/dev/null || true
    rm -rf "$dir/home" "$dir/tmp"
    echo "$status" >"$dir/status"
}

running=0
for t in "${targets[@]}"; do
    if [[ ! -x $build/fuzz/$t ]]; then
        echo "no such target: $build/fuzz/$t" >&2
        exit 2
    fi
    if ((running >= parallel)); then
        wait -n || true
        running=$((running - 1))
    fi
    echo "running $t" >&2
    run "$t" &
    running=$((running + 1))
done
wait

count() { find "$work/$1/found" -maxdepth 1 -name "$2-*" | wc -l; }
faults=0
printf '%-40s %8s %9s %5s %8s %8s  %s\n' target crashes time-outs leaks inputs/s inputs status
for t in "${targets[@]}"; do
    dir=$work/$t
    crashes=$(( $(count "$t" crash) + $(count "$t" oom) ))
    timeouts=$(count "$t" timeout)
    leaks=$(count "$t" leak)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    code=$(cat "$dir/status")
    status=ok
    if [[ $code == 124 || $code == 137 ]]; then
        status="killed after $((seconds + 120)) s"
        timeouts=$((timeouts + 1))
    elif ((crashes + timeouts + leaks > 0)); then
        status=fault
    elif [[ $code != 0 || -z $rate ]]; then
        status="exit $code"
    fi
    [[ $status == ok ]] || faults=$((faults + 1))
    printf '%-40s %8s %9s %5s %8s %8s  %s\n' "$t" "$crashes" "$timeouts" "$leaks" "${rate:--}" "${units:--}" "$status"
done
echo "logs and inputs found: $work"
((faults == 0))
