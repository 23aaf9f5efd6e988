#!/usr/bin/env bash
# Builds the ThreadSanitizer tree and runs every test executable in it, each
# whole in one process with a home and temporary folder of its own
# (scripts/test-env.sh), a few at a time; then prints one table of how each
# ended and how many reports ThreadSanitizer made. Exits 1 when any executable
# failed or was reported.
#
#   scripts/tsan.sh [-j parallel] [-b build dir] [-t seconds] [-n] [executable...]
#
# -j: executables at once (default 3); -b: the TSan build (default build/tsan,
# configured with ccache when missing, built with KASMO_BUILD_JOBS jobs,
# default 4); -t: wall-clock bound of one executable (default 3600); -n: no
# build, run what is there. Names (platform_usb_tests, json_fuzz_replay) run
# only those. The work folder (each executable's log) is kept and named at
# the end; tsan.supp names the uninstrumented libraries whose reports are not
# ours.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

parallel=3
build=build/tsan
limit=3600
make=1
while getopts "j:b:t:n" opt; do
    case $opt in
    j) parallel=$OPTARG ;;
    b) build=$OPTARG ;;
    t) limit=$OPTARG ;;
    n) make=0 ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

if [[ $make == 1 ]]; then
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKASMO_TSAN=ON \
            -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    fi
    cmake --build "$build" -j"${KASMO_BUILD_JOBS:-4}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tsan-run.XXXXXX")
# Each executable's folders go in the run's folder (as under ./test.sh) and
# are removed when it ends.
export KASMO_TEST_SCRATCH=$work/scratch
mkdir -p "$KASMO_TEST_SCRATCH"
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/tsan.supp:second_deadlock_stack=1}

# Every executable ctest runs, once: the command of its entries without their
# suite filter, with the entries' folder and environment. One line each:
# name, folder, environment (its settings apart by 0x1E), then the command,
# the fields apart by 0x1F (not whitespace: an empty field stays a field).
ctest --test-dir "$build" --show-only=json-v1 >"$work/entries.json"
python3 - "$work/entries.json" "$(cd "$build" && pwd)" >"$work/executables" <<'PY'
import json, os, sys
build = sys.argv[2] + "/"
seen = {}
for t in json.load(open(sys.argv[1]))["tests"]:
    command = [a for a in t["command"] if not a.startswith("--gtest_filter=")]
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    exe = command[1] if command[0].endswith("test-env.sh") and len(command) > 1 else command[0]
    key = tuple(command)
    if key in seen:
        continue
    # An executable of the tree by its name, anything else (a script) by its entry's.
    name = os.path.basename(exe) if exe.startswith(build) else t["name"]
    if any(n == name for n, _, _, _ in seen.values()):
        name = t["name"]
    env = "\x1e".join(props.get("ENVIRONMENT", []))
    seen[key] = (name, props.get("WORKING_DIRECTORY", os.getcwd()), env, command)
for name, folder, env, command in seen.values():
    print("\x1f".join([name, folder, env] + command))
PY

declare -A wanted=()
for n in "$@"; do wanted[$n]=1; done

run() {
    local name=$1 folder=$2 env=$3 dir=$work/$1
    shift 3
    mkdir -p "$dir"
    local started=$SECONDS status=0
    local -a vars=()
    [[ -n $env ]] && IFS=$'\x1e' read -r -a vars <<<"$env"
    (cd "$folder" && env "${vars[@]}" timeout -k 10 "$limit" "$@") >"$dir/log" 2>&1 || status=$?
    echo "$status $((SECONDS - started))" >"$dir/status"
}

names=()
running=0
while IFS=$'\x1f' read -r -a fields; do
    name=${fields[0]}
    if ((${#wanted[@]} > 0)) && [[ -z ${wanted[$name]:-} ]]; then
        continue
    fi
    names+=("$name")
    if ((running >= parallel)); then
        wait -n || true
        running=$((running - 1))
    fi
    echo "running $name" >&2
    run "$name" "${fields[1]}" "${fields[2]}" "${fields[@]:3}" &
    running=$((running + 1))
done <"$work/executables"
wait
if ((${#names[@]} == 0)); then
    echo "no such executable in $build: $*" >&2
    exit 2
fi

faults=0
printf '%-44s %7s %8s  %s\n' executable reports seconds status
for name in "${names[@]}"; do
    dir=$work/$name
    read -r code seconds <"$dir/status"
    reports=$(grep -c '^WARNING: ThreadSanitizer' "$dir/log" || true)
    status=ok
    if [[ $code == 124 || $code == 137 ]]; then
        status="killed after $limit s"
    elif ((reports > 0)); then
        status="reported (exit $code)"
    elif [[ $code != 0 ]]; then
        status="exit $code"
    fi
    [[ $status == ok ]] || faults=$((faults + 1))
    printf '%-44s %7s %8s  %s\n' "$name" "$reports" "$seconds" "$status"
done
rm -rf "$KASMO_TEST_SCRATCH"
echo "logs: $work"
((faults == 0))
