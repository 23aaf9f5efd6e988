#!/usr/bin/env bash
# Runs test commands N times on two cores while the other cores compile, as a
# busy CI machine does, and prints each run's failures.
#
#   scripts/stress-2core.sh [-n runs] [-c test cpus] [-l load cpus | --no-load]
#                           [-t load target] [-o log folder] [command ...]
#
# Each command is one argument, a shell command line run from the source
# root, e.g. "build/test/app/app_tests --gtest_filter=KasmoEdit*". A test
# executable runs with the sanitizer settings of ./test.sh and a home and
# temporary folder of its own (scripts/test-env.sh). Without a command it
# runs ./test.sh (which gives its tests their folders itself), whose ctest
# then runs as many tests at once as it has cores: two.
#
# The load: a copy of the sources configured in a scratch build folder (no
# compiler cache), its load target (default corelib) built and cleaned again
# in a loop on the load cpus (default: every cpu but the test ones) until
# the runs end. Logs of every run stay in the log folder.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=20
test_cpus=0,1
load_cpus=
load=1
load_target=corelib
logs=

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
while (($#)); do
    case $1 in
        -n) runs=$2; shift 2 ;;
        -c) test_cpus=$2; shift 2 ;;
        -l) load_cpus=$2; shift 2 ;;
        --no-load) load=0; shift ;;
        -t) load_target=$2; shift 2 ;;
        -o) logs=$2; shift 2 ;;
        -h|--help) usage ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[[ $runs =~ ^[0-9]+$ ]] && ((runs > 0)) || usage
commands=("$@")
((${#commands[@]})) || commands=(./test.sh)

# "0,2-4" -> "0 2 3 4"
expand() {
    local part out=()
    IFS=, read -ra parts <<<"$1"
    for part in "${parts[@]}"; do
        if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
            out+=($(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"))
        elif [[ $part =~ ^[0-9]+$ ]]; then
            out+=("$part")
        else
            echo "stress-2core: not a cpu list: $1" >&2
            exit 2
        fi
    done
    echo "${out[@]}"
}
read -ra tests_on <<<"$(expand "$test_cpus")"
if [[ -z $load_cpus ]]; then
    others=()
    for ((c = 0; c < $(nproc --all); ++c)); do
        [[ " ${tests_on[*]} " == *" $c "* ]] || others+=("$c")
    done
    load_cpus=$(IFS=,; echo "${others[*]}")
fi
[[ -n $load_cpus ]] || load=0
((load)) && read -ra load_on <<<"$(expand "$load_cpus")"

[[ -n $logs ]] || logs=$(mktemp -d "${TMPDIR:-/tmp}/stress-2core.XXXXXX")
mkdir -p "$logs"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/stress-2core-load.XXXXXX")
load_pid=
test_pid=
cleanup() {
    # The load's and a test run's process groups, by the ids of the
    # processes that lead them.
    for pid in $test_pid $load_pid; do
        kill -TERM -- "-$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

if ((load)); then
    # A real compiler load: no cache, so every round compiles.
    # In a process group of its own (job control), ended by its leader's id.
    set -m
    env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
        taskset -c "$load_cpus" bash -c '
            cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKASMO_TESTS=OFF >"$2.log" 2>&1 || exit 1
            while :; do
                ninja -C "$2" -j"$3" "$4" >>"$2.log" 2>&1 || exit 1
                ninja -C "$2" -t clean >/dev/null 2>&1
            done' load "$root" "$scratch/build" "${#load_on[@]}" "$load_target" &
    load_pid=$!
    set +m
    echo "load: $load_target built in a loop on cpus $load_cpus (${#load_on[@]} jobs)"
fi
echo "tests on cpus $test_cpus, $runs runs; logs in $logs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/lsan.supp:print_suppressions=0}

# What failed in a log: gtest's failed tests, ctest's failed entries.
failures() {
    grep -E '^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)$' "$1" | sed -E 's/^\[  FAILED  \] ([^ ]+) .*/\1/'
    sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$1" |
        grep -E '^[[:space:]]+[0-9]+ - ' | sed -E 's/^[[:space:]]+[0-9]+ - //'
}

declare -A tally=()
failed_runs=0
cd "$root" || exit 1
for ((run = 1; run <= runs; ++run)); do
    if ((load)) && ! kill -0 "$load_pid" 2>/dev/null; then
        echo "stress-2core: the load stopped; see $scratch/build.log" >&2
        cat "$scratch/build.log" >&2
        exit 1
    fi
    said=()
    for i in "${!commands[@]}"; do
        cmd=${commands[$i]}
        log=$logs/run$run-$i.log
        start=$SECONDS
        # A group of its own, so an interrupted run ends with all it started.
        set -m
        # The test command makes its tests' folders itself; inside another
        # home its sockets' paths would pass the 107 bytes a socket may have.
        wrap=scripts/test-env.sh
        [[ $cmd == ./test.sh* || $cmd == .ci/run* ]] && wrap=
        taskset -c "$test_cpus" $wrap bash -c "$cmd" >"$log" 2>&1 &
        test_pid=$!
        set +m
        wait "$test_pid"
        status=$?
        test_pid=
        mapfile -t failed < <(failures "$log")
        name=${cmd%% *}
        name=${name##*/}
        for f in "${failed[@]}"; do
            said+=("$name: $f")
            tally["$name: $f"]=$((${tally["$name: $f"]:-0} + 1))
        done
        if ((status != 0 && ${#failed[@]} == 0)); then
            said+=("$name: exit status $status with no test named (see $log)")
            tally["$name: exit status $status"]=$((${tally["$name: exit status $status"]:-0} + 1))
        fi
        echo "run $run/$runs: $name took $((SECONDS - start)) s, status $status"
    done
    if ((${#said[@]})); then
        ((++failed_runs))
        printf 'run %d/%d failed:\n' "$run" "$runs"
        printf '  %s\n' "${said[@]}"
    fi
done

echo "$failed_runs of $runs runs failed"
for k in "${!tally[@]}"; do echo "  ${tally[$k]} x $k"; done | sort -rn
((failed_runs == 0))
