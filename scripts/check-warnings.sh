#!/usr/bin/env bash
# Builds the whole tree with its tests and benchmarks under clang (build/clang) with warnings
# as errors, and with --release also GCC's Release build of the tests
# (build/reltests), whose optimizer reports what the Debug builds do not.
# Exits non-zero when a build fails or prints a warning (the linker's too).
# ./test.sh already does the same for the sanitized GCC Debug build.
#
#   scripts/check-warnings.sh [--release]
#
# KASMO_JOBS sets the parallel jobs (default: the build tool's own).
set -euo pipefail
cd "$(dirname "$0")/.."

release=0
for arg in "$@"; do
    case $arg in
        --release) release=1 ;;
        -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
        *) echo "check-warnings: unknown option $arg" >&2; exit 2 ;;
    esac
done

launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=()
if [[ -n ${KASMO_JOBS:-} ]]; then jobs=(-j "$KASMO_JOBS"); fi

failed=0
# check <name> <build folder> <cmake options...>: configures and builds every
# target and the benchmarks, going on past failures so one run lists them all.
check() {
    local name=$1 dir=$2
    shift 2
    local log="$dir/check-warnings.log"
    echo "check-warnings: $name in $dir"
    cmake -S . -B "$dir" -G Ninja -DKASMO_TESTS=ON -DKASMO_WERROR=ON "${launcher[@]}" "$@" > /dev/null
    local status=0
    cmake --build "$dir" "${jobs[@]}" --target all bench -- -k 0 2>&1 | tee "$log" || status=$?
    local warnings
    warnings=$(grep -c 'warning:' "$log" || true)
    if ((status != 0 || warnings != 0)); then
        echo "check-warnings: $name: build status $status, $warnings warning lines (see $log)" >&2
        grep 'warning:\|error:' "$log" | sort | uniq >&2 || true
        failed=1
    fi
}

CC=clang CXX=clang++ check "clang Debug" build/clang -DCMAKE_BUILD_TYPE=Debug
if ((release)); then
    CC=gcc CXX=g++ check "gcc Release tests" build/reltests -DCMAKE_BUILD_TYPE=Release
fi
if ((failed)); then exit 1; fi
echo "check-warnings: no warnings"
