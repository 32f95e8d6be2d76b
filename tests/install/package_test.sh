#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the three Debian packages: their contents, control files and dependencies (dpkg-deb),
# the library's soname and symbols against the symbols file; then unpacks them into a
# temporary root, builds the consumer program against that root with pkg-config and with
# find_package(rudovad) and runs it and the packaged rudovad-query on the simulated machine;
# runs the packaged rudovad-query in a sandbox without lspci; last runs lintian on the packages
# and fails on any error or warning.
# Arguments: SOURCE_DIR BUILD_DIR PACKAGE_DIR. BUILD_DIR is a tested build tree (it provides the
# simulated machine and the reference programs); PACKAGE_DIR holds the .debs of scripts/package.sh.
set -euo pipefail
source_dir=$(realpath "$1") build_dir=$(realpath "$2") package_dir=$(realpath "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
consumer_source=$here/consumer/consumer.c
consumer_project=$here/consumer
sim=$build_dir/sim/rudovad-sim
# shellcheck source-path=SCRIPTDIR source=consumer_checks.sh
source "$here/consumer_checks.sh"

version=$(sed -n 's/^project(rudovad VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
libdir=lib/$multiarch
[ -n "$version" ] || fail "no project version in $source_dir/CMakeLists.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

deb_of() {
    local deb=$package_dir/${1}_${version}_${arch}.deb
    [ -f "$deb" ] || fail "no package $deb"
    echo "$deb"
}
runtime=$(deb_of librudovad1)
development=$(deb_of librudovad-dev)
tools=$(deb_of rudovad-tools)

contents() { dpkg-deb --contents "$1" | awk '{ print $6 ($7 == "->" ? " -> " $8 : "") }'; }
expect_entry() {
    contents "$1" | grep -qxF "$2" || fail "$(basename "$1") lacks $2"
}
expect_no_entry() {
    if dpkg-deb --contents "$1" | awk '{ print $6 }' | grep -E "$2" >&2; then
        fail "$(basename "$1") holds files matching $2"
    fi
}
expect_depends() {
    dpkg-deb --field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "$2" ||
        fail "$(basename "$1") does not depend on $2: $(dpkg-deb --field "$1" Depends)"
}
expect_field() {
    [ "$(dpkg-deb --field "$1" "$2")" = "$3" ] ||
        fail "$(basename "$1") has $2: '$(dpkg-deb --field "$1" "$2")', expected '$3'"
}
expect_docs() {
    expect_entry "$1" "./usr/share/doc/$2/copyright"
    expect_entry "$1" "./usr/share/doc/$2/changelog.gz"
}

# librudovad1: the versioned library, its soname link, shlibs, symbols and the ldconfig trigger;
# lspci, which it finds the GPUs with, as a dependency; installable beside other architectures.
expect_entry "$runtime" "./usr/$libdir/librudovad.so.$version"
expect_entry "$runtime" "./usr/$libdir/librudovad.so.1 -> librudovad.so.$version"
expect_no_entry "$runtime" '^\./usr/(include|bin)/|librudovad\.so$'
expect_docs "$runtime" librudovad1
expect_depends "$runtime" pciutils
expect_field "$runtime" Multi-Arch same
expect_field "$runtime" Recommends dpkg-dev
dpkg-deb --control "$runtime" "$work/runtime-control"
[ "$(cat "$work/runtime-control/shlibs")" = "librudovad 1 librudovad1 (>= $version)" ] ||
    fail "unexpected shlibs: $(cat "$work/runtime-control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$work/runtime-control/triggers" || fail "no ldconfig trigger"
for script in preinst postinst prerm postrm; do
    [ ! -e "$work/runtime-control/$script" ] || fail "librudovad1 has a $script script"
done
dpkg-deb --extract "$runtime" "$work/runtime"
library=$work/runtime/usr/$libdir/librudovad.so.$version
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = librudovad.so.1 ] || fail "soname is $soname"
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }' | sort | xargs)
declared=$(sed -n 's/^ \([a-z_]*\)@Base .*/\1/p' "$work/runtime-control/symbols" | sort | xargs)
[ "$exported" = "idev_get_device idev_get_info idev_get_vendor_name idev_protocol_version" ] ||
    fail "the packaged library exports: $exported"
[ "$declared" = "$exported" ] || fail "the symbols file declares $declared, the library exports $exported"
echo "ok: librudovad1 (soname $soname, symbols $exported)"

# librudovad-dev: header, link, pkg-config file, CMake package; the same version of the library.
for entry in ./usr/include/rudovad.h "./usr/$libdir/librudovad.so -> librudovad.so.1" \
    "./usr/$libdir/pkgconfig/rudovad.pc" "./usr/$libdir/cmake/rudovad/rudovadConfig.cmake" \
    "./usr/$libdir/cmake/rudovad/rudovadConfigVersion.cmake" \
    "./usr/$libdir/cmake/rudovad/rudovadTargets.cmake"; do
    expect_entry "$development" "$entry"
done
expect_no_entry "$development" '\.so\.[0-9]|^\./usr/bin/'
expect_docs "$development" librudovad-dev
expect_depends "$development" "librudovad1 (= $version)"
# Under /usr the .pc names /usr itself, which pkg-config leaves out of the flags as the system's.
dpkg-deb --fsys-tarfile "$development" | tar -xO "./usr/$libdir/pkgconfig/rudovad.pc" \
    >"$work/rudovad.pc"
grep -qx 'prefix=/usr' "$work/rudovad.pc" || fail "the packaged rudovad.pc: $(head -1 "$work/rudovad.pc")"
system_flags=$(PKG_CONFIG_LIBDIR=$work pkg-config --cflags --libs rudovad | xargs)
[ "$system_flags" = "-lrudovad" ] || fail "pkg-config gives '$system_flags' for the packaged .pc"
echo "ok: librudovad-dev"

# rudovad-tools: the programs this tree builds, each one's service unit when it has one, manual
# pages compressed; an exact dependency on the library, which the programs load with dlopen.
for program in rudovad-query rudovad-flash rudovad-exporter; do
    if [ -x "$build_dir/tools/$program" ]; then
        expect_entry "$tools" "./usr/bin/$program"
    fi
done
if [ -f "$source_dir/packaging/rudovad-exporter.service" ] ||
    [ -f "$source_dir/packaging/systemd/rudovad-exporter.service" ]; then
    expect_entry "$tools" ./usr/lib/systemd/system/rudovad-exporter.service
    # The unit's maintainer scripts, as Debian's helpers write them: not enabled on install,
    # restarted on upgrade, stopped on removal, links removed on purge, systemd reloaded.
    dpkg-deb --control "$tools" "$work/tools-control"
    unit="'rudovad-exporter.service'"
    for expected in "postinst:deb-systemd-helper update-state $unit" \
        "postinst:deb-systemd-invoke try-restart $unit" "postinst:systemctl --system daemon-reload" \
        "prerm:deb-systemd-invoke stop $unit" "postrm:deb-systemd-helper purge $unit" \
        "postrm:systemctl --system daemon-reload"; do
        script=${expected%%:*} line=${expected#*:}
        grep -qF "$line" "$work/tools-control/$script" ||
            fail "rudovad-tools $script lacks: $line"
    done
    # Enabled again only where it was enabled before; never started by the package.
    grep -B2 'deb-systemd-helper enable' "$work/tools-control/postinst" | grep -q 'was-enabled' ||
        fail "the postinst enables the exporter where nobody enabled it"
    if grep -q 'deb-systemd-invoke start' "$work/tools-control/postinst"; then
        fail "the postinst starts the exporter"
    fi
    for script in postinst prerm postrm; do
        sh -n "$work/tools-control/$script" || fail "rudovad-tools $script is not valid sh"
    done
    # The defaults file the unit reads its arguments from is the administrator's to change.
    expect_entry "$tools" ./etc/default/rudovad-exporter
    grep -qx /etc/default/rudovad-exporter "$work/tools-control/conffiles" ||
        fail "rudovad-tools does not mark /etc/default/rudovad-exporter as a conffile"
    dpkg-deb --fsys-tarfile "$tools" |
        tar -xO ./usr/lib/systemd/system/rudovad-exporter.service |
        grep -q '^ExecStart=/usr/bin/rudovad-exporter' ||
        fail "the packaged service unit does not start /usr/bin/rudovad-exporter"
fi
expect_entry "$tools" ./usr/bin/rudovad-capture
expect_entry "$tools" ./usr/share/man/man1/rudovad-capture.1.gz
expect_no_entry "$tools" '^\./usr/share/man/.+\.[0-9][a-z]*$|^\./usr/(include|lib/[^s])'
expect_docs "$tools" rudovad-tools
expect_depends "$tools" "librudovad1 (= $version)"
# The README and the exporter's examples, for those who have only the package.
expect_entry "$tools" ./usr/share/doc/rudovad-tools/README.md.gz
for example in rudovad-dashboard.json provisioning.yml prometheus.yml rudovad-alerts.yml; do
    expect_entry "$tools" "./usr/share/doc/rudovad-tools/examples/$example"
done
echo "ok: rudovad-tools ($(contents "$tools" | grep -c '^\./usr/bin/.') programs)"

# The unpacked packages as a system root: the same consumer builds and runs against it.
root=$work/root
for deb in "$runtime" "$development" "$tools"; do
    dpkg-deb --extract "$deb" "$root"
done
make_reference "$build_dir/tests/install/rudovad_consumer_build_tree" "$work/reference"
build_with_pkg_config "$root/usr" "$libdir" "$version" "$work/consumer-pkg-config" "$root"
check_consumer_run "$work/consumer-pkg-config" "$root/usr/$libdir" "$work/reference" \
    "consumer built with pkg-config against the packages"
build_with_cmake "$root/usr" "$libdir" "$work/consumer-cmake"
check_consumer_run "$work/consumer-cmake/rudovad-consumer" "$root/usr/$libdir" "$work/reference" \
    "consumer built with find_package(rudovad) against the packages"
check_installed_query "$root/usr/bin/rudovad-query" "$build_dir/tools/rudovad-query" \
    "$root/usr/$libdir/librudovad.so.1" "$work"

# The packages on a system without pciutils: the host's libraries, none of its programs (its
# /usr/bin and /usr/sbin are empty), the unpacked packages at /opt/rudovad. The tool says which
# program is missing and how to get it, with status 3, instead of "no supported GPU found".
set +e
bwrap --ro-bind /usr /usr --tmpfs /usr/bin --tmpfs /usr/sbin --tmpfs /usr/local \
    --symlink usr/lib /lib --symlink usr/lib64 /lib64 --symlink usr/bin /bin \
    --symlink usr/sbin /sbin --ro-bind /etc /etc --ro-bind "$root" /opt/rudovad --proc /proc \
    --dev /dev --tmpfs /tmp --unshare-all --die-with-parent --clearenv \
    --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /opt/rudovad/usr/bin/rudovad-query >"$work/bare.out" 2>"$work/bare.err"
bare_status=$?
set -e
[ "$bare_status" -eq 3 ] || fail "rudovad-query without lspci: status $bare_status, $(cat "$work/bare.err")"
grep -qx 'rudovad-query: lspci not found: install pciutils' "$work/bare.err" ||
    fail "rudovad-query without lspci says: $(cat "$work/bare.err")"
[ ! -s "$work/bare.out" ] || fail "rudovad-query without lspci printed: $(cat "$work/bare.out")"
echo "ok: without lspci the packaged rudovad-query says 'lspci not found: install pciutils' (status 3)"

# lintian: every finding is shown; an error or a warning fails the test.
lintian_status=0
lintian --fail-on error,warning --display-info "$runtime" "$development" "$tools" 2>&1 |
    grep -v '^running with root privileges' || lintian_status=${PIPESTATUS[0]}
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings"
echo "package test passed"
