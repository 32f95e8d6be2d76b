#!/usr/bin/env bash
# Runs clang-tidy with the project's checks (.clang-tidy, docs/style.md) on the C++ sources of
# src/, tools/ and sim/. With a git revision, only the sources changed since it (and those that
# include a changed header are left to the next full run); without one, every source.
#   bash scripts/tidy.sh [BUILD_DIR] [SINCE_REVISION]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir=${1:-build-tidy}
since=${2:-}
jobs=${JOBS:-$(nproc)}

if ! command -v run-clang-tidy >/dev/null 2>&1; then
    echo "tidy: run-clang-tidy not found: install clang-tidy" >&2
    exit 1
fi

cmake -S . -B "$build_dir" -G Ninja -DRUDOVAD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >/dev/null
# The layer include roots are made at configure time; nothing needs building.

files=()
if [ -n "$since" ]; then
    while IFS= read -r file; do
        [ -f "$file" ] && files+=("$file")
    done < <(git diff --name-only --diff-filter=d "$since" -- 'src/*.cpp' 'tools/*.cpp' 'sim/*.cpp')
    if [ ${#files[@]} -eq 0 ]; then
        echo "tidy: no C++ source changed since $since"
        exit 0
    fi
else
    while IFS= read -r file; do
        files+=("$file")
    done < <(git ls-files 'src/*.cpp' 'tools/*.cpp' 'sim/*.cpp')
fi

# run-clang-tidy takes regular expressions; each file's path anchored at its end.
patterns=()
for file in "${files[@]}"; do
    patterns+=("$(printf '%s' "$file" | sed 's/[.[\*^$()+?{|]/\\&/g')\$")
done
echo "tidy: checking ${#files[@]} sources"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -quiet -p "$build_dir" -j "$jobs" "${patterns[@]}" >"$log" 2>&1 || status=$?
grep -v -e '^[0-9]* warnings\? generated' -e '^Suppressed [0-9]* warnings' \
    -e '^Use -header-filter' -e '^clang-tidy' "$log" || true
if [ "$status" -eq 0 ]; then
    echo "tidy: no finding"
fi
exit "$status"
