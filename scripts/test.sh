#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, clang-tidy's checks of the sources, the
# Debian packages and their test, a build under AddressSanitizer and UndefinedBehaviorSanitizer, a clang build that runs the
# fuzzers briefly, and a ThreadSanitizer build of the thread stress test. Every stage
# runs even after an earlier one failed; the exit status is non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

jobs=$(nproc)
test_timeout=600
fuzz_seconds=20
failed=()
summaries=()

bash scripts/setup.sh --test || exit 1

configure_and_build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DRUDOVAD_TESTS=ON "$@" &&
        cmake --build "$dir" --parallel "$jobs"
}

# Builds dir, then runs its tests; a failed build is noted in the summary too.
build_and_test() {
    local dir=$1
    shift
    if ! configure_and_build "$dir" "$@"; then
        summaries+=("$dir: build failed, tests not run")
        return 1
    fi
    run_tests "$dir"
}

# Runs dir's tests; the tests labelled $ctest_exclude (if set) are left out.
run_tests() {
    local dir=$1
    local log="$dir/ctest-output.log"
    ctest --test-dir "$dir" --output-on-failure --timeout "$test_timeout" \
        --parallel "$jobs" ${ctest_exclude:+-LE "$ctest_exclude"} </dev/null 2>&1 | tee "$log"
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
    build_and_test build -DRUDOVAD_WERROR=ON "${extra[@]}"
}

# The checks of docs/style.md that clang-tidy makes, on every source of src/, tools/ and sim/.
tidy_check() {
    if JOBS=$jobs bash scripts/tidy.sh build-tidy </dev/null; then
        summaries+=("build-tidy: clang-tidy found nothing")
    else
        summaries+=("build-tidy: clang-tidy FAILED")
        return 1
    fi
}

# The Debian packages, built by scripts/package.sh in build-deb/ and tested against the normal
# build's simulated machine and reference programs.
package_build() {
    if [ ! -x build/sim/rudovad-sim ] ||
        [ ! -x build/tests/install/rudovad_consumer_build_tree ]; then
        summaries+=("build-deb: the normal build is missing, packages not tested")
        return 1
    fi
    if ! JOBS=$jobs bash scripts/package.sh build-deb </dev/null; then
        summaries+=("build-deb: packages not built")
        return 1
    fi
    if bash tests/install/package_test.sh . build build-deb/packages </dev/null; then
        summaries+=("build-deb: package test passed (contents, dependencies, consumer, lintian)")
    else
        summaries+=("build-deb: package test FAILED")
        return 1
    fi
}

sanitizer_build() {
    local -x ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
    local -x UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    # Warnings are enforced by the other two builds; g++ 12 gives false maybe-uninitialized
    # warnings inside <regex> when instrumented, which must not stop the sanitizer run. The load
    # tests (many clients, a fleet of machines) ran in the normal build; here they would only be
    # slower.
    local ctest_exclude=load
    build_and_test build-asan -DRUDOVAD_WERROR=OFF -DRUDOVAD_SANITIZE=address,undefined
}

# Builds the whole tree with clang as well, so that it stays warning-free under both compilers.
clang_fuzz_build() {
    if ! CC=clang CXX=clang++ configure_and_build build-fuzz -DRUDOVAD_WERROR=ON \
        -DRUDOVAD_FUZZ=ON; then
        summaries+=("build-fuzz: clang build failed, fuzzers not run")
        return 1
    fi
    if [ ! -f fuzz/run_fuzzers.sh ]; then
        summaries+=("build-fuzz: clang build passed; no fuzz/run_fuzzers.sh, fuzzers skipped")
        return 0
    fi
    if bash fuzz/run_fuzzers.sh build-fuzz "$fuzz_seconds" </dev/null; then
        summaries+=("build-fuzz: clang build passed; fuzzers ran ${fuzz_seconds} s each, no crash")
    else
        summaries+=("build-fuzz: fuzzers FAILED")
        return 1
    fi
}

# Only the thread stress test, under ThreadSanitizer: the library, the simulated machine and the
# test are built, nothing else. g++, because clang 14's static ThreadSanitizer runtime cannot be
# linked into the shared library (linked with --no-undefined) and its shared one crashes at start.
thread_sanitizer_build() {
    local -x TSAN_OPTIONS=halt_on_error=1
    if ! cmake -S . -B build-tsan -G Ninja -DRUDOVAD_TESTS=ON -DRUDOVAD_WERROR=ON \
        -DRUDOVAD_SANITIZE=thread ||
        ! cmake --build build-tsan --parallel "$jobs" --target reliability_threads_tests; then
        summaries+=("build-tsan: build failed, thread stress test not run")
        return 1
    fi
    if ctest --test-dir build-tsan --output-on-failure --timeout "$test_timeout" -L threads \
        </dev/null; then
        summaries+=("build-tsan: thread stress test passed, no ThreadSanitizer report")
    else
        summaries+=("build-tsan: thread stress test FAILED")
        return 1
    fi
}

stage "normal build and tests (build/)" normal_build
stage "clang-tidy on the sources (build-tidy/)" tidy_check
stage "Debian packages and their test (build-deb/)" package_build
stage "sanitizer build and tests (build-asan/)" sanitizer_build
stage "clang build and fuzzers (build-fuzz/)" clang_fuzz_build
stage "thread stress test under ThreadSanitizer (build-tsan/)" thread_sanitizer_build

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
