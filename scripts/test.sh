#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a clang build that runs the fuzzers briefly. Every stage
# runs even after an earlier one failed; the exit status is non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs=$(nproc)
test_timeout=600
fuzz_seconds=20
failed=()
summaries=()

bash scripts/setup.sh || exit 1

configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DRUDOVAD_TESTS=ON "$@" &&
        cmake --build "$dir" --parallel "$jobs"
}

run_tests() {
    local dir=$1
    local log="$dir/ctest-output.log"
    ctest --test-dir "$dir" --output-on-failure --timeout "$test_timeout" \
        --parallel "$jobs" </dev/null 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    summaries+=("$dir: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
    return "$status"
}

stage() {
    local name=$1
    shift
    echo
    echo "== $name =="
    local started=$SECONDS
    if "$@"; then
        echo "== $name: passed ($((SECONDS - started)) s) =="
    else
        echo "== $name: FAILED ($((SECONDS - started)) s) =="
        failed+=("$name")
    fi
}

normal_build() {
    local extra=()
    [ -f bench/CMakeLists.txt ] && extra+=(-DRUDOVAD_BENCH=ON)
    configure_and_build build -DRUDOVAD_WERROR=ON "${extra[@]}" && run_tests build
}

sanitizer_build() {
    local -x ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
    local -x UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Warnings are enforced by the other two builds; g++ 12 gives false maybe-uninitialized
    # warnings inside <regex> when instrumented, which must not stop the sanitizer run.
    configure_and_build build-asan -DRUDOVAD_WERROR=OFF -DRUDOVAD_SANITIZE=address,undefined &&
        run_tests build-asan
}

# Builds the whole tree with clang as well, so that it stays warning-free under both compilers.
clang_fuzz_build() {
    CC=clang CXX=clang++ configure_and_build build-fuzz -DRUDOVAD_WERROR=ON -DRUDOVAD_FUZZ=ON ||
        return 1
    if [ -f fuzz/run_fuzzers.sh ]; then
        bash fuzz/run_fuzzers.sh build-fuzz "$fuzz_seconds" </dev/null
    else
        echo "no fuzz/run_fuzzers.sh: fuzzers skipped"
    fi
}

stage "normal build and tests (build/)" normal_build
stage "sanitizer build and tests (build-asan/)" sanitizer_build
stage "clang build and fuzzers (build-fuzz/)" clang_fuzz_build

echo
echo "== summary =="
for line in "${summaries[@]}"; do
    echo "$line"
done
if [ ${#failed[@]} -ne 0 ]; then
    printf 'FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "all stages passed"
