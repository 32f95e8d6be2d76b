# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Shell functions shared by install_test.sh and package_test.sh: build the consumer program
# against an installed tree, run it on the simulated machine, and compare what it reports with
# the same program built in the build tree. Sourced, not run; the sourcing script sets sim (the
# rudovad-sim program), consumer_source (consumer.c) and consumer_project (its CMake project).

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The consumer, built with the compiler and linker flags pkg-config gives for PREFIX alone (no
# other rudovad.pc, such as an installed package's, can be found). SYSROOT, when given, is the
# unpacked system root PREFIX lies in (a .pc of a system install names /usr itself).
build_with_pkg_config() {
    local prefix=$1 libdir=$2 version=$3 output=$4 sysroot=${5:-}
    local -x PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
    unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
    if [ -n "$sysroot" ]; then
        local -x PKG_CONFIG_SYSROOT_DIR=$sysroot
    fi
    local found
    found=$(pkg-config --modversion rudovad) || fail "pkg-config finds no rudovad in $prefix"
    [ "$found" = "$version" ] || fail "pkg-config reports version $found, expected $version"
    local cflags libs libdir_found
    cflags=$(pkg-config --cflags rudovad)
    libs=$(pkg-config --libs rudovad)
    libdir_found=$(pkg-config --variable=libdir rudovad)
    # shellcheck disable=SC2086 # the flags are words
    "${CC:-cc}" -std=c99 -Wall -Wextra -Werror $cflags "$consumer_source" -o "$output" $libs \
        -ldl -Wl,-rpath,"$libdir_found" || fail "the consumer does not build with pkg-config"
}

# The consumer, built by its CMake project with find_package(rudovad) from PREFIX.
build_with_cmake() {
    local prefix=$1 libdir=$2 build_dir=$3
    cmake -S "$consumer_project" -B "$build_dir" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
        >"$build_dir.log" 2>&1 || { cat "$build_dir.log" >&2; fail "find_package(rudovad) fails"; }
    local found
    found=$(sed -n 's/^rudovad_DIR:PATH=//p' "$build_dir/CMakeCache.txt")
    [ "$found" = "$prefix/$libdir/cmake/rudovad" ] ||
        fail "find_package found $found, not the package in $prefix/$libdir/cmake/rudovad"
    cmake --build "$build_dir" >>"$build_dir.log" 2>&1 ||
        { cat "$build_dir.log" >&2; fail "the consumer does not build with find_package"; }
}

# Runs PROGRAM on the simulated machine; its first line names the library it runs with, which
# must lie under LIBRARY_DIR; the rest must equal what the build tree's consumer printed.
check_consumer_run() {
    local program=$1 library_dir=$2 reference=$3 what=$4
    local output=$program.out
    "$sim" run -- "$program" >"$output" || fail "$what: the consumer failed on the machine"
    local library
    library=$(sed -n '1s/^library: //p' "$output")
    library=$(realpath "$library")
    case "$library" in
        "$(realpath "$library_dir")"/*) ;;
        *) fail "$what: runs with $library, not with the library in $library_dir" ;;
    esac
    diff <(tail -n +2 "$reference") <(tail -n +2 "$output") >&2 ||
        fail "$what: the documents differ from the build tree's"
    echo "ok: $what (library $library)"
}

# What the build tree's consumer prints: the reference for the installed ones. It must hold
# both documents, so that an empty answer on both sides cannot pass.
make_reference() {
    local build_consumer=$1 reference=$2
    "$sim" run -- "$build_consumer" >"$reference" || fail "the build tree's consumer failed"
    grep -q '^vendor: qorv$' "$reference" || fail "the build tree's consumer found no vendor"
    grep -q '^info: \[{' "$reference" || fail "the build tree's consumer has no information"
    grep -q '^device: \[{' "$reference" || fail "the build tree's consumer has no summary"
}

# The installed rudovad-query must load the library installed beside it and print what the
# build tree's prints.
check_installed_query() {
    local installed_query=$1 build_query=$2 library=$3 work=$4
    "$sim" run -- "$build_query" --json >"$work/query.reference" ||
        fail "the build tree's rudovad-query failed"
    LD_DEBUG=files "$sim" run -- "$installed_query" --json >"$work/query.out" \
        2>"$work/query.loader" || fail "the installed rudovad-query failed"
    grep -q "file=$library \[0\]; *dynamically loaded" "$work/query.loader" ||
        fail "the installed rudovad-query did not load $library"
    diff "$work/query.reference" "$work/query.out" >&2 ||
        fail "the installed rudovad-query prints other documents than the build tree's"
    echo "ok: installed rudovad-query loads $library"
}
