#!/usr/bin/env bash
# Installs what is missing, builds the Release build and starts Kasmo Edit.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKASMO_TESTS=OFF
cmake --build build/release
if [[ -x build/release/app/KasmoEdit ]]; then
  exec build/release/app/KasmoEdit "$@"
fi
echo "run.sh: everything built; the Kasmo Edit program itself is not built yet."
