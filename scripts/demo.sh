#!/usr/bin/env bash
# Builds the library, the query tool and the simulated machine, then shows what the library
# reports for the simulated two-GPU machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
# A new build tree leaves the tests out, as the demo installs nothing they need; a tree that is
# already configured keeps its choice.
tests_choice=()
[ -f build/CMakeCache.txt ] || tests_choice=(-DRUDOVAD_TESTS=OFF)
cmake -S . -B build -G Ninja -DRUDOVAD_WERROR=ON "${tests_choice[@]}"
cmake --build build --parallel "$(nproc)" --target rudovad rudovad-query rudovad-sim

query=(build/sim/rudovad-sim run -- build/tools/rudovad-query --lib build/lib/librudovad.so.1)
echo
echo "== rudovad-query on the simulated machine: the table =="
"${query[@]}"
echo
echo "== the information document (rudovad-query --json) =="
"${query[@]}" --json
echo
echo "== the device summary (rudovad-query --json --summary) =="
"${query[@]}" --json --summary
