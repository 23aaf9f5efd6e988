#!/usr/bin/env bash
# Runs one test command (the arguments) with a home, XDG data, config and
# runtime folders and TMPDIR of its own, so no test reads or writes the
# developer's: under $KASMO_TEST_SCRATCH, which ./test.sh makes for its run,
# else under the temporary folder. They go when the command ends; a command
# that left a file in its home or temporary folder fails, naming it.
# The cache folder ($XDG_CACHE_HOME: fontconfig's) is the run's, shared by
# its tests, where there is a run folder.
set -u
base=${KASMO_TEST_SCRATCH:-${TMPDIR:-/tmp}}
dir=$(mktemp -d "$base/kasmo-test.XXXXXX") || exit 125
cleanup() {
    # A test may have made folders read-only.
    chmod -R u+rwx "$dir" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
cache=$dir/cache
[[ -n ${KASMO_TEST_SCRATCH:-} ]] && cache=$KASMO_TEST_SCRATCH/cache
mkdir -p "$dir/home" "$dir/tmp" "$dir/run" "$cache" && chmod 700 "$dir/run" || exit 125

export HOME=$dir/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config XDG_STATE_HOME=$HOME/.local/state
export XDG_CACHE_HOME=$cache XDG_RUNTIME_DIR=$dir/run TMPDIR=$dir/tmp
unset XDG_DOCUMENTS_DIR XDG_PUBLICSHARE_DIR

"$@"
status=$?

# Files only: the toolkit makes its folders (gtk-3.0, .local/share) as it
# likes. GTK's list of recent files and WebKit's website data (a folder named
# after the program) are the toolkits', not the test's.
left=$(cd "$dir" && find home tmp ! -type d \
    ! -path home/.local/share/recently-used.xbel ! -path 'home/.local/share/app_update_webkit/*' \
    2>/dev/null | sort | head -20)
if [[ -n $left ]]; then
    echo "test-env: the test left these in its home or temporary folder:" >&2
    echo "$left" | sed 's/^/  /' >&2
    ((status == 0)) && status=1
fi
exit "$status"
