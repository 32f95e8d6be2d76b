#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build tree into a temporary prefix (given at install time, not the configured
# one), moves it elsewhere, and builds the consumer program against it with pkg-config and with
# find_package(rudovad); both must run with the installed library on the simulated machine and
# report what the build tree's consumer reports; the installed rudovad-capture must capture the
# simulated machine so that it replays byte for byte.
# Arguments: BUILD_DIR LIBDIR VERSION BUILD_CONSUMER SIM BUILD_QUERY
set -euo pipefail
build_dir=$1 libdir=$2 version=$3 build_consumer=$4 sim=$5 build_query=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
consumer_source=$here/consumer/consumer.c
consumer_project=$here/consumer
# shellcheck source-path=SCRIPTDIR source=consumer_checks.sh
source "$here/consumer_checks.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/staged" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
# Relocatable: everything must still work from where the tree ends up.
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

for file in "bin/rudovad-query" "bin/rudovad-flash" "bin/rudovad-capture" \
    "share/man/man1/rudovad-capture.1" "share/man/man1/rudovad-query.1" "include/rudovad.h" \
    "$libdir/librudovad.so.$version" "$libdir/librudovad.so.1" "$libdir/librudovad.so" \
    "$libdir/pkgconfig/rudovad.pc" "$libdir/cmake/rudovad/rudovadConfig.cmake" \
    "$libdir/cmake/rudovad/rudovadConfigVersion.cmake" "share/doc/rudovad/LICENSE" \
    "share/doc/rudovad/examples/rudovad-dashboard.json" "share/doc/rudovad/examples/prometheus.yml" \
    "share/doc/rudovad/examples/rudovad-alerts.yml"; do
    [ -e "$prefix/$file" ] || fail "the install lacks $file"
done
[ "$(readlink "$prefix/$libdir/librudovad.so")" = librudovad.so.1 ] ||
    fail "librudovad.so does not link to librudovad.so.1"
grep -rl "$work/staged" "$prefix" && fail "installed files name the prefix they were installed to"

make_reference "$build_consumer" "$work/reference"

build_with_pkg_config "$prefix" "$libdir" "$version" "$work/consumer-pkg-config"
check_consumer_run "$work/consumer-pkg-config" "$prefix/$libdir" "$work/reference" \
    "consumer built with pkg-config"

build_with_cmake "$prefix" "$libdir" "$work/consumer-cmake"
check_consumer_run "$work/consumer-cmake/rudovad-consumer" "$prefix/$libdir" "$work/reference" \
    "consumer built with find_package(rudovad)"

check_installed_query "$prefix/bin/rudovad-query" "$build_query" \
    "$prefix/$libdir/librudovad.so.1" "$work"
# The installed capture program on the simulated machine, with the library beside it: the
# capture replays as taken, keeps the addresses and names the kernel it was taken on.
"$sim" run -- "$prefix/bin/rudovad-capture" --anonymize "$work/capture.json" 2>"$work/capture.err" ||
    { cat "$work/capture.err" >&2; fail "the installed rudovad-capture failed"; }
"$sim" check-capture --lib "$prefix/$libdir/librudovad.so.1" "$work/capture.json" >&2 ||
    fail "the installed rudovad-capture's capture does not replay byte for byte"
grep -q '"bdf": "0000:03:00.0"' "$work/capture.json" || fail "the capture lost the PCI addresses"
grep -qF "\"kernelRelease\": \"$(uname -r)\"" "$work/capture.json" ||
    fail "the capture does not record the kernel release $(uname -r)"
grep -qF "\"library\": \"$prefix/$libdir/librudovad.so.1 (protocol $version)\"" "$work/capture.json" ||
    fail "the capture does not name the installed library"
# Taken again on a machine with more packages than the driver's: only the driver's lines stay.
python3 -c '
import json, sys
machine = json.load(open(sys.argv[1]))
packages = machine["packages"]
packages["rawDpkgListing"] += "ii  openssh-server  1:9.2p1-2  amd64  secure shell server\n"
packages["rawRpmListing"] = "openssh-8.7p1-1.el9.x86_64\nqorvgpu-kmod-24.1.3-1.el9.x86_64\n"
json.dump(machine, open(sys.argv[2], "w"))
' "$work/capture.json" "$work/more-packages.json"
"$sim" run --machine "$work/more-packages.json" -- "$prefix/bin/rudovad-capture" \
    "$work/again.json" 2>"$work/capture.err" ||
    { cat "$work/capture.err" >&2; fail "the installed rudovad-capture failed"; }
python3 -c '
import json, sys
packages = json.load(open(sys.argv[1]))["packages"]
rows = packages["rawDpkgListing"].split("+++-", 1)[1].splitlines()[1:]
assert rows and all("qorvgpu" in row for row in rows), packages["rawDpkgListing"]
assert packages["rawRpmListing"] == "qorvgpu-kmod-24.1.3-1.el9.x86_64\n", packages["rawRpmListing"]
' "$work/again.json" || fail "the capture holds package lines outside the driver's"
echo "ok: the installed rudovad-capture's capture replays byte for byte, keeps the addresses," \
    "records the kernel release and keeps only the driver's package lines"
echo "install test passed"
